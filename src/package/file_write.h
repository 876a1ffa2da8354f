// Writing a user's file safely: atomically where that keeps the file what it was, through its
// symbolic links, with its mode, owner, group and hard links kept, and an optional backup.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace tavrin::package {

// Why a write failed: an errno value, the file concerned, and a reason for people.
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(int error_number, std::string path, const std::string &reason)
        : std::runtime_error(reason), error_number(error_number), path(std::move(path)) {}
    int error_number;
    std::string path;
};

struct WriteOptions {
    // Keep the previous content as TARGET.bak, with TARGET's mode, owner and group.
    bool keep_backup = false;
};

struct WriteOutcome {
    std::string target; // the file written: `path` with its symbolic links followed
    std::string backup; // TARGET.bak when one was made, else empty
    // True when the existing file was rewritten in place (it has other hard links, or a new
    // file could not be given its owner and group); false when a new file replaced it.
    bool in_place = false;
};

// Writes `content` to `path`, following symbolic links to the file they name (a loop of links,
// or more than 40 of them, is an error). A file with one link is replaced in one step: the
// content goes to a temporary file beside it (`.NAME.tavrin-PID-RANDOM.tmp`, mode 0600 until it
// gets the file's mode, owner and group), is flushed to disk and renamed over it, so a reader
// sees the old or the new content and never a part. A file with other hard links is written in
// place, so that every link sees the new content, while a journal beside it
// (`.NAME.tavrin-PID-RANDOM.journal`) holds its previous and new content: a failed write puts
// the previous content back, and one cut short by the death of the process is put back by the
// next write (see recover_interrupted_writes), which this one starts with. A file whose
// permissions forbid writing is refused, also for root. A new file gets 0666 less the umask.
// Throws FileWriteError; on failure `path` keeps its previous content.
WriteOutcome write_file(const std::string &path, std::string_view content,
                        const WriteOptions &options = {});

// `path` with its symbolic links followed to the file they name (which need not exist).
std::string final_target(const std::string &path);

// Why write_file would refuse the existing file at `path` as it stands (read-only, not a regular
// file, a loop of links), or empty when it would not refuse it.
std::string write_refusal(const std::string &path);

// Puts back the previous content of `path` where an in-place write of a process now gone was cut
// short, from its journal, and removes the journals of writes that ended. A file changed since
// by anyone else is left as it is, with its journal. Gives how many files it put back.
int recover_interrupted_writes(const std::string &path);

// Removes the temporary files that writers of `path` (and of its backup) left when they died:
// those of the pattern above whose process is gone, and the `.orig` copies of the previous
// content that earlier versions made, once the file or its backup holds the same. Gives how many
// it removed; errors are ignored, as the files are only litter.
int remove_stale_temporaries(const std::string &path);

// ---- the same for Python values ----------------------------------------------------------

// `write_file(os.fsencode(path), text encoded as UTF-8)`; `text` is a str or bytes. Failures
// raise OSError with the errno (so PermissionError, FileNotFoundError, ...), the reason as
// strerror and the file as filename; a str that UTF-8 cannot encode raises UnicodeEncodeError
// before anything is written. Gives the outcome.
WriteOutcome write_user_file(py::handle path, py::handle text, const WriteOptions &options = {});

// `write_refusal(os.fsencode(path))`, as a str (empty when none).
py::str user_file_write_refusal(py::handle path);

// `remove_stale_temporaries(os.fsencode(path))`.
int remove_stale_user_temporaries(py::handle path);

// `recover_interrupted_writes(os.fsencode(path))`; failures raise OSError as above.
int recover_interrupted_user_writes(py::handle path);

} // namespace tavrin::package

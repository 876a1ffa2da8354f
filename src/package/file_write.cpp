// Writing a user's file safely: atomically where that keeps the file what it was, through its
// symbolic links, with its mode, owner, group and hard links kept, and an optional backup.
#include "package/file_write.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrin::package {

namespace {

constexpr int kMaxLinks = 40; // as the kernel follows them
constexpr const char *kMarker = ".tavrin-";

std::string reason_for(int error_number, const std::string &step) {
    return std::string(std::strerror(error_number)) + " (" + step + ")";
}

[[noreturn]] void fail(int error_number, const std::string &path, const std::string &step) {
    throw FileWriteError(error_number, path, reason_for(error_number, step));
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string read_link(const std::string &link) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = readlink(link.c_str(), target.data(), target.size());
        if (n < 0) {
            fail(errno, link, "reading the symbolic link");
        }
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// An open descriptor, closed at the end of the scope unless closed before.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // close(2) reports write errors that a network file system kept back.
    void close(const std::string &path) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            fail(errno, path, "closing it");
        }
    }

private:
    int fd_;
};

// A file this writer made, removed at the end of the scope unless kept.
class MadeFile {
public:
    MadeFile() = default;
    ~MadeFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    MadeFile(const MadeFile &) = delete;
    MadeFile &operator=(const MadeFile &) = delete;
    void made(std::string path) { path_ = std::move(path); }
    const std::string &path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

// `.NAME.tavrin-PID-RANDOM<suffix>` beside `target`, created exclusively with `mode` (the umask
// applies); the name says which process made it, so that a later run can tell litter.
int create_beside(const std::string &target, const char *suffix, mode_t mode, MadeFile &made) {
    static const char digits[] = "0123456789abcdef";
    std::random_device random;
    const std::string stem =
        directory_of(target) + "/." + name_of(target) + kMarker + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail;
        for (int i = 0; i < 8; ++i) {
            tail += digits[random() % 16];
        }
        std::string path = stem + tail + suffix;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            made.made(std::move(path));
            return fd;
        }
        if (errno != EEXIST) {
            fail(errno, target, "creating a temporary file in " + directory_of(target));
        }
    }
    fail(EEXIST, target, "creating a temporary file in " + directory_of(target));
}

void write_all(int fd, std::string_view data, const std::string &path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, path, "writing it");
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

void flush_to_disk(int fd, const std::string &path) {
    if (::fsync(fd) != 0) {
        fail(errno, path, "flushing it to disk");
    }
}

// So that a rename survives a crash; file systems that cannot sync a directory are left be.
void flush_directory(const std::string &directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string read_all(const std::string &path) {
    Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        fail(errno, path, "reading its previous content");
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, path, "reading its previous content");
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

// Gives the file open on `fd` the owner, group and mode bits of `old`; false when the owner or
// group could not be given (the process may not), in which case the mode is given all the same.
bool take_identity(int fd, const struct stat &old, const std::string &path) {
    struct stat now{};
    if (::fstat(fd, &now) != 0) {
        fail(errno, path, "reading the temporary file's status");
    }
    bool owned = true;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        owned = false;
        // A member of the file's group may still give the group.
        if (now.st_gid != old.st_gid) {
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
    }
    // After chown, which clears the set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        fail(errno, path, "setting the file's mode");
    }
    return owned;
}

// Writes `content` to a new file beside `target` and renames it over `target`. With `old`, the
// new file gets its mode, owner and group first; when `must_own` and the owner or group cannot
// be given, nothing is written and the answer is false.
bool replace(const std::string &target, std::string_view content, const struct stat *old,
             bool must_own) {
    MadeFile temporary;
    Descriptor out(create_beside(target, ".tmp", old ? 0600 : 0666, temporary));
    if (old != nullptr && !take_identity(out.get(), *old, target) && must_own) {
        return false;
    }
    write_all(out.get(), content, target);
    flush_to_disk(out.get(), target);
    out.close(target);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        fail(errno, target, "renaming the temporary file over it");
    }
    temporary.keep();
    flush_directory(directory_of(target));
    return true;
}

// Puts `content` into the existing file itself, from its first byte, as one sequence of writes.
void overwrite(int fd, std::string_view content, const std::string &path) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        fail(errno, path, "seeking to its start");
    }
    write_all(fd, content, path);
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
        fail(errno, path, "truncating it");
    }
    flush_to_disk(fd, path);
}

// The journal of an in-place write: which file (device and inode) and its previous and new
// content, so that a later writer can tell a write cut short from one that ended, or from a
// file someone changed since, and put the previous content back into every link.
struct Journal {
    unsigned long long device = 0, inode = 0;
    std::string previous, content;
};

constexpr const char *kJournalHead = "tavrin in-place write 1\n";

std::string journal_text(const struct stat &old, std::string_view previous,
                         std::string_view content) {
    std::string text = kJournalHead;
    text += std::to_string(static_cast<unsigned long long>(old.st_dev)) + " " +
            std::to_string(static_cast<unsigned long long>(old.st_ino)) + " " +
            std::to_string(previous.size()) + " " + std::to_string(content.size()) + "\n";
    text += previous;
    text += content;
    return text;
}

std::optional<Journal> read_journal(const std::string &text) {
    const std::string head = kJournalHead;
    if (text.compare(0, head.size(), head) != 0) {
        return std::nullopt;
    }
    const size_t line_end = text.find('\n', head.size());
    if (line_end == std::string::npos) {
        return std::nullopt;
    }
    Journal journal;
    unsigned long long previous_size = 0, content_size = 0;
    // Four numbers, each ended by a blank or the line's end, and nothing else on the line.
    const char *at = text.c_str() + head.size();
    for (unsigned long long *number :
         {&journal.device, &journal.inode, &previous_size, &content_size}) {
        char *end = nullptr;
        errno = 0;
        *number = std::strtoull(at, &end, 10);
        if (end == at || errno != 0 || (*end != ' ' && *end != '\n')) {
            return std::nullopt;
        }
        at = end + 1;
    }
    if (at != text.c_str() + line_end + 1 ||
        text.size() - line_end - 1 != previous_size + content_size) {
        return std::nullopt;
    }
    journal.previous = text.substr(line_end + 1, previous_size);
    journal.content = text.substr(line_end + 1 + previous_size);
    return journal;
}

// Whether `now` is what writing `content` over `previous` from the first byte leaves at some
// moment before the end: the new content's first k bytes, then the previous content's rest
// (none once k passes its end), without the final truncation.
bool cut_short(std::string_view now, std::string_view previous, std::string_view content) {
    if (now.size() > previous.size()) {
        return now.size() <= content.size() && content.substr(0, now.size()) == now;
    }
    if (now.size() != previous.size()) {
        return false;
    }
    size_t same_start = 0;
    while (same_start < now.size() && same_start < content.size() &&
           now[same_start] == content[same_start]) {
        ++same_start;
    }
    size_t same_end = now.size();
    while (same_end > 0 && now[same_end - 1] == previous[same_end - 1]) {
        --same_end;
    }
    return same_end <= same_start;
}

// Writes `content` into `target` itself, keeping its inode and with it every hard link. A
// journal beside it (`.NAME.tavrin-PID-RANDOM.journal`, renamed into place once complete on
// disk) holds the previous and the new content while the write lasts, so that a writer killed
// midway leaves what the next one puts back (`recover_interrupted_writes`); a failed write puts
// the previous content back at once.
void write_in_place(const std::string &target, std::string_view content, std::string_view previous,
                    const struct stat &old) {
    MadeFile journal;
    {
        MadeFile draft;
        Descriptor out(create_beside(target, ".tmp", 0600, draft));
        take_identity(out.get(), old, target);
        write_all(out.get(), journal_text(old, previous, content), draft.path());
        flush_to_disk(out.get(), draft.path());
        out.close(draft.path());
        const std::string &made = draft.path();
        std::string committed = made.substr(0, made.size() - 4) + ".journal";
        if (::rename(made.c_str(), committed.c_str()) != 0) {
            fail(errno, target, "setting up its journal");
        }
        draft.keep();
        journal.made(std::move(committed));
        flush_directory(directory_of(target));
    }
    Descriptor file(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) {
        fail(errno, target, "opening it for writing");
    }
    std::optional<FileWriteError> failure;
    try {
        overwrite(file.get(), content, target);
        file.close(target);
        return;
    } catch (FileWriteError &e) {
        failure.emplace(e);
    }
    try {
        overwrite(file.get(), previous, target);
    } catch (FileWriteError &) {
        const std::string kept = journal.path();
        journal.keep();
        throw FileWriteError(failure->error_number, target,
                             std::string(failure->what()) +
                                 "; the file may be incomplete: the next save puts its previous "
                                 "content back from " +
                                 kept);
    }
    throw FileWriteError(std::move(*failure));
}

// The process id in `.NAME.tavrin-PID-RANDOM...` after the prefix, or 0.
long writer_of(std::string_view rest) {
    const std::string text(rest);
    char *end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    return pid > 0 && *end == '-' ? pid : 0;
}

// A writer that is gone, or this process, which writes one file at a time.
bool writer_gone(long pid) {
    return pid == static_cast<long>(::getpid()) ||
           (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

// The names in `directory` that start with `prefix` and end with `suffix`, with the writer's id.
std::vector<std::pair<std::string, long>>
files_of(const std::string &directory, const std::string &prefix, std::string_view suffix) {
    std::vector<std::pair<std::string, long>> found;
    DIR *listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return found;
    }
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.size() < prefix.size() + suffix.size() ||
            name.substr(0, prefix.size()) != prefix ||
            name.substr(name.size() - suffix.size()) != suffix) {
            continue;
        }
        const long pid = writer_of(name.substr(prefix.size()));
        if (pid != 0) {
            found.emplace_back(directory + "/" + std::string(name), pid);
        }
    }
    ::closedir(listing);
    return found;
}

bool regular_file(const std::string &path, struct stat &st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Refuses a file that is not a regular file, or that the process may not write: by its mode bits
// also for root, who could write it all the same but would overrule what the mode says.
void check_writable(const std::string &target, const struct stat &st) {
    if (S_ISDIR(st.st_mode)) {
        throw FileWriteError(EISDIR, target, "it is a directory");
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileWriteError(EINVAL, target, "it is not a regular file");
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if ((st.st_mode & 0222) == 0) {
        throw FileWriteError(EACCES, target,
                             std::string("the file is read-only (mode ") + mode +
                                 "); make it writable to save it");
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES) {
            throw FileWriteError(EACCES, target,
                                 std::string("this user may not write the file (mode ") + mode +
                                     ")");
        }
        fail(errno, target, "checking that it may be written");
    }
}

} // namespace

std::string final_target(const std::string &path) {
    std::string current = path;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (int hops = 0;; ++hops) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        if (!seen.insert({st.st_dev, st.st_ino}).second) {
            throw FileWriteError(ELOOP, path, "its symbolic links form a loop");
        }
        if (hops == kMaxLinks) {
            throw FileWriteError(ELOOP, path, "too many levels of symbolic links");
        }
        std::string link = read_link(current);
        if (link[0] != '/') {
            link.insert(0, directory_of(current) + "/");
        }
        current = std::move(link);
    }
}

WriteOutcome write_file(const std::string &path, std::string_view content,
                        const WriteOptions &options) {
    WriteOutcome outcome;
    outcome.target = final_target(path);
    const std::string &target = outcome.target;
    recover_interrupted_writes(target);
    struct stat old{};
    if (::stat(target.c_str(), &old) != 0) {
        if (errno != ENOENT) {
            fail(errno, target, "reading its status");
        }
        replace(target, content, nullptr, false);
        return outcome;
    }
    check_writable(target, old);
    const bool linked = old.st_nlink > 1;
    std::optional<std::string> previous;
    if (options.keep_backup || linked) {
        previous = read_all(target);
    }
    if (options.keep_backup) {
        outcome.backup = target + ".bak";
        replace(outcome.backup, *previous, &old, false);
    }
    if (!linked && replace(target, content, &old, true)) {
        return outcome;
    }
    if (!previous) {
        previous = read_all(target);
    }
    write_in_place(target, content, *previous, old);
    outcome.in_place = true;
    return outcome;
}

std::string write_refusal(const std::string &path) {
    try {
        const std::string target = final_target(path);
        struct stat st{};
        if (::stat(target.c_str(), &st) == 0) {
            check_writable(target, st);
        }
    } catch (FileWriteError &e) {
        return e.what();
    }
    return {};
}

int recover_interrupted_writes(const std::string &path) {
    const std::string target = final_target(path);
    auto journals = files_of(directory_of(target), "." + name_of(target) + kMarker, ".journal");
    // The newest first: an older journal of the same file then finds the content it wrote.
    std::vector<std::pair<time_t, std::string>> newest_first;
    for (const auto &[journal, pid] : journals) {
        struct stat st{};
        if (writer_gone(pid) && regular_file(journal, st)) {
            newest_first.emplace_back(st.st_mtime, journal);
        }
    }
    std::sort(newest_first.rbegin(), newest_first.rend());
    int restored = 0;
    for (const auto &[when, journal_path] : newest_first) {
        const std::optional<Journal> journal = read_journal(read_all(journal_path));
        struct stat st{};
        if (!journal || !regular_file(target, st) || st.st_dev != journal->device ||
            st.st_ino != journal->inode) {
            continue; // not one of ours, or the file was replaced since: the user's to judge
        }
        const std::string now = read_all(target);
        if (now != journal->content && now != journal->previous) {
            if (!cut_short(now, journal->previous, journal->content)) {
                continue; // changed since by someone else: left as it is, and the journal too
            }
            Descriptor file(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
            if (file.get() < 0) {
                fail(errno, target, "opening it to put back its content before a cut-short write");
            }
            overwrite(file.get(), journal->previous, target);
            file.close(target);
            ++restored;
        }
        ::unlink(journal_path.c_str());
    }
    return restored;
}

int remove_stale_temporaries(const std::string &path) {
    std::string target;
    try {
        target = final_target(path);
    } catch (FileWriteError &) {
        target = path;
    }
    const std::string directory = directory_of(target);
    const std::string prefix = "." + name_of(target) + kMarker;
    int removed = 0;
    for (const std::string &stem : {prefix, "." + name_of(target) + ".bak" + kMarker}) {
        for (const auto &[file, pid] : files_of(directory, stem, ".tmp")) {
            struct stat st{};
            if (pid != static_cast<long>(::getpid()) && writer_gone(pid) &&
                regular_file(file, st) && ::unlink(file.c_str()) == 0) {
                ++removed;
            }
        }
    }
    // Earlier versions copied the previous content to `.orig` files that a killed writer left:
    // litter once the file or its backup holds the same content, else the only copy left.
    std::optional<std::string> now, backup;
    for (const auto &[file, pid] : files_of(directory, prefix, ".orig")) {
        struct stat st{};
        if (pid == static_cast<long>(::getpid()) || !writer_gone(pid) || !regular_file(file, st)) {
            continue;
        }
        try {
            const std::string copy = read_all(file);
            if (!now) {
                now = read_all(target);
            }
            if (!backup) {
                backup = regular_file(target + ".bak", st) ? read_all(target + ".bak") : "";
            }
            if ((copy == *now || copy == *backup) && ::unlink(file.c_str()) == 0) {
                ++removed;
            }
        } catch (FileWriteError &) {
            continue; // unreadable: left as it is
        }
    }
    return removed;
}

// ---- the same for Python values ----------------------------------------------------------

WriteOutcome write_user_file(py::handle path, py::handle text, const WriteOptions &options) {
    static const rt::Name encode("encode");
    const std::string file = rt::fs_encoded(path);
    py::object data = py::isinstance<py::bytes>(text)
                          ? py::reinterpret_borrow<py::object>(text)
                          : rt::call_method(text, encode, py::str("utf-8"));
    if (!py::isinstance<py::bytes>(data)) {
        rt::raise(PyExc_TypeError, "the text to write must be str or bytes");
    }
    const py::bytes bytes = py::reinterpret_borrow<py::bytes>(data);
    const std::string_view content = bytes;
    std::optional<FileWriteError> failure;
    WriteOutcome outcome;
    try {
        outcome = write_file(file, content, options);
    } catch (FileWriteError &e) {
        failure = e;
    }
    if (failure) {
        rt::raise_os_error(failure->error_number, failure->what(), failure->path);
    }
    return outcome;
}

py::str user_file_write_refusal(py::handle path) {
    return rt::fs_decoded(write_refusal(rt::fs_encoded(path)));
}

int remove_stale_user_temporaries(py::handle path) {
    return remove_stale_temporaries(rt::fs_encoded(path));
}

int recover_interrupted_user_writes(py::handle path) {
    const std::string file = rt::fs_encoded(path);
    std::optional<FileWriteError> failure;
    int restored = 0;
    try {
        restored = recover_interrupted_writes(file);
    } catch (FileWriteError &e) {
        failure = e;
    }
    if (failure) {
        rt::raise_os_error(failure->error_number, failure->what(), failure->path);
    }
    return restored;
}

} // namespace tavrin::package

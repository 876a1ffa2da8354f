// Writing a user's file safely: atomically where that keeps the file what it was, through its
// symbolic links, with its mode, owner, group and hard links kept, and an optional backup.
#include "package/file_write.h"

#include "runtime/runtime.h"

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

// Writes `content` into `target` itself, keeping its inode and with it every hard link. The
// previous content is copied beside it first unless a backup already holds it, and written back
// if the write fails.
void write_in_place(const std::string &target, std::string_view content,
                    const std::string &previous, const struct stat &old, bool backed_up) {
    MadeFile copy;
    if (!backed_up) {
        Descriptor out(create_beside(target, ".orig", 0600, copy));
        take_identity(out.get(), old, target);
        write_all(out.get(), previous, copy.path());
        flush_to_disk(out.get(), copy.path());
        out.close(copy.path());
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
        const std::string kept = backed_up ? target + ".bak" : copy.path();
        copy.keep();
        throw FileWriteError(failure->error_number, target,
                             std::string(failure->what()) +
                                 "; the file may be incomplete, its previous content is in " +
                                 kept);
    }
    throw FileWriteError(std::move(*failure));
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
    write_in_place(target, content, *previous, old, options.keep_backup);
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

int remove_stale_temporaries(const std::string &path) {
    std::string target;
    try {
        target = final_target(path);
    } catch (FileWriteError &) {
        target = path;
    }
    const std::string directory = directory_of(target);
    const std::string prefixes[] = {"." + name_of(target) + kMarker,
                                    "." + name_of(target) + ".bak" + kMarker};
    DIR *listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.size() < 4 || name.substr(name.size() - 4) != ".tmp") {
            continue;
        }
        for (const std::string &prefix : prefixes) {
            if (name.substr(0, prefix.size()) != prefix) {
                continue;
            }
            // PID-RANDOM.tmp: litter when that process is gone.
            const std::string rest(name.substr(prefix.size()));
            char *end = nullptr;
            const long pid = std::strtol(rest.c_str(), &end, 10);
            if (pid <= 0 || *end != '-' || (::kill(static_cast<pid_t>(pid), 0) == 0) ||
                errno != ESRCH) {
                break;
            }
            const std::string file = directory + "/" + std::string(name);
            struct stat st{};
            if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::unlink(file.c_str()) == 0) {
                ++removed;
            }
            break;
        }
    }
    ::closedir(listing);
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

} // namespace tavrin::package

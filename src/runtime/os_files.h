// What Python's `os` gives for files: path names as the system calls take them, and OSError.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace tavrin::rt {

// `os.fsencode(path)` for a str, bytes or os.PathLike, as bytes for the system calls; a name with
// a NUL byte is a ValueError, as the `os` functions make it.
std::string fs_encoded(py::handle path);

// `os.fsdecode(bytes)`: text from the system, undecodable bytes kept as surrogate escapes.
py::str fs_decoded(const std::string &bytes);

// Raises `OSError(error_number, reason, filename)`, which Python makes the subclass the errno
// calls for (PermissionError, FileNotFoundError, ...). `reason` and `filename` are bytes in the
// file system encoding, decoded as `os.fsdecode` would.
[[noreturn]] void raise_os_error(int error_number, const std::string &reason,
                                 const std::string &filename);

} // namespace tavrin::rt

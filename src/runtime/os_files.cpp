// What Python's `os` gives for files: path names as the system calls take them, and OSError.
#include "runtime/os_files.h"

#include "runtime/calls.h"
#include "runtime/errors.h"

#include <cstring>

namespace tavrin::rt {

std::string fs_encoded(py::handle path) {
    // PyOS_FSPath accepts str, bytes or an os.PathLike and raises TypeError otherwise; a str is
    // then encoded, so from here on `name` is always bytes.
    py::object name = owned(into_python([&] { return PyOS_FSPath(path.ptr()); }));
    if (PyUnicode_Check(name.ptr())) {
        name = owned(PyUnicode_EncodeFSDefault(name.ptr()));
    }
    std::string bytes(PyBytes_AS_STRING(name.ptr()),
                      static_cast<size_t>(PyBytes_GET_SIZE(name.ptr())));
    // A system call reads the name only up to its first NUL, so "a\0b" would open "a"; refusing it
    // keeps the name exact.
    if (bytes.find('\0') != std::string::npos) {
        raise(PyExc_ValueError, "embedded null byte");
    }
    return bytes;
}

py::str fs_decoded(const std::string &bytes) {
    return py::reinterpret_steal<py::str>(
        owned(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())))
            .release());
}

void raise_os_error(int error_number, const std::string &reason, const std::string &filename) {
    // OSError called with an errno picks its subclass from that number; the decoded filename
    // becomes the error's filename attribute.
    py::object error =
        call(PyExc_OSError, py::int_(error_number), fs_decoded(reason), fs_decoded(filename));
    raise_instance(error);
}

} // namespace tavrin::rt

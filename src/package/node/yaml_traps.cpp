// The ways YAML 1.1 reads a plain scalar otherwise than its author likely meant: one table, read
// by every report that names them (notes, the validate command, the page).
#include "package/node/yaml_traps.h"

#include "runtime/runtime.h"

#include <cctype>
#include <string>

namespace tavrin::package::node {

using namespace rt;

namespace {

bool is_number(py::handle value) {
    return (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) &&
           !py::isinstance<py::bool_>(value);
}

// `1:30` (90) and `12:30:15`: YAML 1.1 reads colon-separated digits in base 60.
bool is_sexagesimal(const std::string &text, py::handle value) {
    return is_number(value) && text.find(':') != std::string::npos;
}

// `0755` (493): YAML 1.1 reads digits after a leading zero as octal.
bool is_octal(const std::string &text, py::handle value) {
    size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value) &&
           text.size() > at + 1 && text[at] == '0' &&
           std::isdigit(static_cast<unsigned char>(text[at + 1]));
}

// `3.10` (3.1), `1e3`, `0x1F`, `1_000`: a number written otherwise than it reads back.
bool is_altered_number(const std::string &text, py::handle value) {
    if (!is_number(value)) {
        return false;
    }
    size_t dot = text.find('.');
    bool version = dot != std::string::npos && dot > 0 && dot + 1 < text.size();
    for (size_t i = 0; version && i < text.size(); ++i) {
        version = i == dot || std::isdigit(static_cast<unsigned char>(text[i]));
    }
    return version || py::str(py::repr(value)).cast<std::string>() != text;
}

bool is_boolean(const std::string &, py::handle value) {
    return py::isinstance<py::bool_>(value);
}

bool is_null(const std::string &, py::handle value) {
    return value.is_none();
}

// A key read as any number is no name.
bool is_number_key(const std::string &, py::handle value) {
    return is_number(value);
}

struct Trap {
    bool (*matches)(const std::string &text, py::handle value);
    const char *reading;     // as a value; {0}: the text as written, {1}: the value read
    const char *key_reading; // as a key
    bool number_accepted;    // a trap even where the model takes the number
};

// Most specific first: the first trap that matches names the reading.
const Trap kTraps[] = {
    {is_boolean, "YAML reads the unquoted {0} as the boolean {1}",
     "YAML reads the unquoted key {0} as the boolean {1}", false},
    {is_null, "YAML reads the unquoted {0} as null", "YAML reads the unquoted key {0} as null",
     false},
    {is_sexagesimal, "YAML 1.1 reads {0} as the base-60 number {1}",
     "YAML 1.1 reads the key {0} as the base-60 number {1}", true},
    {is_octal, "YAML 1.1 reads {0} as the octal number {1}",
     "YAML 1.1 reads the key {0} as the octal number {1}", true},
    {is_altered_number, "YAML reads {0} as the number {1}", nullptr, false},
    {is_number_key, nullptr, "YAML reads the key {0} as the number {1}", false},
};

} // namespace

py::object yaml_trap(py::handle text, py::handle value, TrapPlace place) {
    if (!py::isinstance<py::str>(text)) {
        return py::object();
    }
    const std::string written = text.cast<std::string>();
    for (const Trap &trap : kTraps) {
        const char *reading = place == TrapPlace::Key ? trap.key_reading : trap.reading;
        if (reading == nullptr || (place == TrapPlace::Number && !trap.number_accepted) ||
            !trap.matches(written, value)) {
            continue;
        }
        if (written.empty() && place == TrapPlace::Text) {
            return py::str("the value is empty, which YAML reads as null; write \"\" for empty "
                           "text");
        }
        py::str said = py::str(reading).format(text, py::repr(value));
        switch (place) {
        case TrapPlace::Text:
            return py::str("{}; write it as \"{}\" to keep it as text").format(said, text);
        case TrapPlace::Key:
            return py::str("{}; write it as \"{}\": to use it as a name").format(said, text);
        case TrapPlace::Number:
            return py::str("{}; write {} to mean that number, or \"{}\" for text")
                .format(said, py::repr(value), text);
        }
    }
    return py::object();
}

} // namespace tavrin::package::node

// What JSON, YAML and the page can carry: text that is valid Unicode, nested to a bounded depth.
#include "package/node/sendable.h"

#include "runtime/runtime.h"
#include "runtime/text.h"

#include <utility>
#include <vector>

namespace tavrin::package::node {

using namespace rt;

namespace {

// The walk stops taking values once this many errors are gathered. The check runs only before each
// pop, so one dict with several bad keys can still push the list past ten.
constexpr size_t kMostErrors = 10;

// `pattern.format(*args)`, through the call layer.
template <class... Args> py::str formatted(const char *pattern, const Args &...args) {
    static const Name format("format");
    return call_method(py::str(pattern), format, args...);
}

// The first lone surrogate in `text`, or 0.
Py_UCS4 lone_surrogate(py::handle text) {
    TextView view(text);
    // Scans code point by code point and returns the first in D800–DFFF. 0 can stand for "none"
    // because it is never a surrogate.
    for (Py_ssize_t i = 0; i < view.size(); ++i) {
        if (view[i] >= 0xD800 && view[i] <= 0xDFFF) {
            return view[i];
        }
    }
    return 0;
}

py::str surrogate_message(const char *what, Py_UCS4 code) {
    // The code is shown as at least four uppercase hex digits; 0xDC80 reads "U+DC80".
    return formatted("{} is not valid Unicode: it holds a lone surrogate (U+{:04X}), which UTF-8 "
                     "cannot encode",
                     py::str(what), py::int_(static_cast<unsigned long>(code)));
}

// One value still to check, with its loc and its depth: the number of containers entered above it,
// 0 for the root.
struct Pending {
    py::object value;
    py::tuple loc;
    int depth;
};

// Shaped like pydantic's errors, so the router can hand the list to RequestValidationError
// unchanged.
py::dict error(py::handle loc, py::handle message) {
    py::dict e;
    e["type"] = "value_error";
    e["loc"] = loc;
    e["msg"] = message;
    return e;
}

} // namespace

py::list unsendable(py::handle data, py::handle prefix) {
    py::list errors;
    // An explicit stack: the data may be nested far deeper than native frames allow.
    std::vector<Pending> stack;
    // The prefix becomes the root's loc, so each loc is the prefix followed by the path. With
    // ("body",), index 2 then key "a" gives ("body", 2, "a").
    stack.push_back({py::reinterpret_borrow<py::object>(data),
                     py::tuple(py::reinterpret_borrow<py::object>(prefix)), 0});
    while (!stack.empty() && py::len(errors) < kMostErrors) {
        Pending here = std::move(stack.back());
        stack.pop_back();
        const py::handle value = here.value;
        if (is_str(value)) {
            if (Py_UCS4 code = lone_surrogate(value)) {
                errors.append(error(here.loc, surrogate_message("the text", code)));
            }
            continue;
        }
        const bool mapping = py::isinstance<py::dict>(value);
        // Only str, dict, list and tuple are looked at; numbers, None, bools and any other type
        // pass unchecked.
        if (!mapping && !py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value)) {
            continue;
        }
        // A container at depth kMaxNesting is reported once at its own loc and not entered, so
        // nothing beneath it is checked.
        if (here.depth >= kMaxNesting) {
            errors.append(error(here.loc, formatted("the value nests more than {} levels deep, "
                                                    "deeper than it can be written",
                                                    py::int_(kMaxNesting))));
            continue;
        }
        std::vector<Pending> children;
        if (mapping) {
            for_each_item(value, [&](py::handle key, py::handle item) {
                py::tuple loc = py::reinterpret_steal<py::tuple>(
                    add(here.loc, py::make_tuple(py::reinterpret_borrow<py::object>(key)))
                        .release());
                if (is_str(key)) {
                    if (Py_UCS4 code = lone_surrogate(key)) {
                        // A bad key is reported at the mapping's loc, not the key's. The early
                        // return also skips the value under that key.
                        errors.append(error(here.loc, surrogate_message("a key", code)));
                        return;
                    }
                }
                children.push_back({py::reinterpret_borrow<py::object>(item), loc, here.depth + 1});
            });
        } else {
            Py_ssize_t index = 0;
            // Lists and tuples give int indexes counted from 0 into the loc.
            for_each(value, [&](py::handle item) {
                py::tuple loc = py::reinterpret_steal<py::tuple>(
                    add(here.loc, py::make_tuple(index++)).release());
                children.push_back({py::reinterpret_borrow<py::object>(item), loc, here.depth + 1});
            });
        }
        // Reversed, so that the first place in the data is reported first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    return errors;
}

py::str first_unsendable(py::handle data) {
    py::list errors = unsendable(data, py::tuple());
    // An empty str means the data can be sent.
    if (py::len(errors) == 0) {
        return py::str("");
    }
    py::dict first = errors[0];
    py::tuple loc = first["loc"];
    static const Name join("join");
    py::object where = py::str("the document");
    // Loc parts are joined with "."; ("servers", 0, "name") gives "servers.0.name: …". An empty
    // loc reads "the document".
    if (py::len(loc) > 0) {
        py::list parts;
        for (py::handle part : loc) {
            parts.append(str_of(part));
        }
        where = call_method(py::str("."), join, parts);
    }
    return formatted("{}: {}", where, py::object(first["msg"]));
}

} // namespace tavrin::package::node

// Module bodies that run statement by statement, with numbered lines for tracebacks.
#pragma once

#include "runtime/function.h"

#include <initializer_list>

namespace tavrin::rt {

// The line numbers of module bodies. Every module of the package has a `__file__` of the form
// <package dir>/tavrin/<name>.py, and no such file exists: the module is the C++ body that stands
// for it. Each number given to `at()` (and the few fixed lines elsewhere, such as the line a
// deprecation warning names) is the line that statement would have in that notional Python file;
// a gap between two numbers stands for blank lines or the rest of a multi-line statement. The
// numbers are behaviour, not bookkeeping: tracebacks, warnings and the tests show them. So they
// never follow the C++ source, and moving code around keeps them as they are.
class ModuleBody {
public:
    explicit ModuleBody(py::handle module);

    // Marks the statement that runs next; a failure reports this line of the module's file.
    ModuleBody &at(int line) {
        line_ = line;
        return *this;
    }
    int line() const { return line_; }

    py::dict ns() const { return ns_; }

    void set(const char *name, py::handle value);
    py::object get(const char *name) const;

    // `import a.b` binds `a`; returns the module `a.b`.
    py::object import(const char *dotted);
    // `from module import n1, n2` (level 1 for `from .module import ...`), with the
    // interpreter's ImportError for a missing name. Binds each name and returns the module.
    py::object from_import(const char *module, std::initializer_list<const char *> names,
                           int level = 0);
    // `def name(...)`: a builder for a function whose globals are this module's.
    FunctionBuilder def(const char *name, Impl impl) const;

private:
    py::dict ns_;
    int line_ = 0;
};

using BodyFn = void (*)(ModuleBody &);

// Runs `body` on `module`: a failing statement gets a traceback entry naming the module's
// __file__ and the statement's line, and the exception propagates.
void run_body(py::handle module, BodyFn body);

} // namespace tavrin::rt

// Module bodies that run statement by statement, with numbered lines for tracebacks.
#pragma once

#include "runtime/function.h"

#include <initializer_list>

namespace tavrin::rt {

class ModuleBody {
public:
    explicit ModuleBody(py::handle module);

    // Marks the statement that runs next; a failure reports this line of the module's file.
    ModuleBody &at(int line) {
        line_ = line;
        return *this;
    }
    int line() const { return line_; }

    py::handle module() const { return module_; }
    py::dict ns() const { return ns_; }
    const std::string &name() const { return name_; }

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
    py::handle module_;
    py::dict ns_;
    std::string name_;
    int line_ = 0;
};

using BodyFn = void (*)(ModuleBody &);

// Runs `body` on `module`: a failing statement gets a traceback entry naming the module's
// __file__ and the statement's line, and the exception propagates.
void run_body(py::handle module, BodyFn body);

} // namespace tavrin::rt

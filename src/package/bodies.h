// The bodies of the package and its submodules, each in the file named for its module.
#pragma once

#include "runtime/module_body.h"

namespace tavrin::package {

void package_body(rt::ModuleBody &m);
void node_body(rt::ModuleBody &m);
void leaf_body(rt::ModuleBody &m);
void cli_body(rt::ModuleBody &m);
void decorators_body(rt::ModuleBody &m);
void utils_body(rt::ModuleBody &m);
// The command line, a private module loaded only by the command.
void command_body(rt::ModuleBody &m);

} // namespace tavrin::package

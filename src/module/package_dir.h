// Where the extension file lies, and the file names its modules carry.
#pragma once

#include <string>

namespace tavrin::module {

// D/tavrin, D being the absolute directory of the extension file.
const std::string &package_dir();
// D/tavrin/<leaf>.py, written with the platform separator: a module's __file__.
std::string module_file(const std::string &leaf);

} // namespace tavrin::module

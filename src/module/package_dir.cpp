// Where the extension file lies, and the file names its modules carry.
#include "module/package_dir.h"

#include <Python.h>
#include <dlfcn.h>

#include <filesystem>

extern "C" PyObject *PyInit_tavrin(void);

namespace tavrin::module {

const std::string &package_dir() {
    static const std::string dir = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<void *>(&PyInit_tavrin), &info);
        std::filesystem::path file = info.dli_fname ? info.dli_fname : "";
        return (std::filesystem::absolute(file).parent_path() / "tavrin").string();
    }();
    return dir;
}

std::string module_file(const std::string &leaf) {
    return (std::filesystem::path(package_dir()) / (leaf + ".py")).string();
}

} // namespace tavrin::module

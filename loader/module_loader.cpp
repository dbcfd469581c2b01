// Loads a module of the project from the program's own folder (module_loader.h).
#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace krf_module {

namespace {

// The dynamic loader's words for the last failure (which name the module).
std::string loader_error(const std::string& path, const char* entry_symbol)
{
    const char* error = dlerror();
    return error ? error : path + ": no " + entry_symbol;
}

}  // namespace

// The program's folder (its file as the kernel has it) and the modules'
// place from there, each leading "../" taking one folder off.
bool module_path(const char* file, std::string& path, std::string& error)
{
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof program) {
        error = std::string("/proc/self/exe: ") + std::strerror(length < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    std::string folder(program, static_cast<std::size_t>(length));
    folder.erase(std::min(folder.rfind('/'), folder.size()));
    std::string_view rest = KRF_MODULE_DIR_FROM_PROGRAM;
    while (rest.starts_with("../") && folder.rfind('/') != std::string::npos) {
        folder.erase(folder.rfind('/'));
        rest.remove_prefix(3);
    }
    path = folder + "/" + std::string(rest) + "/" + file;
    return true;
}

const void* module_load(const char* file, const char* entry_symbol, std::string& path, std::string& error)
{
    if (!module_path(file, path, error)) return nullptr;
    // A module binds every name at once (it is linked with -z now, as every
    // object of the project), so one that does not fit the program fails
    // here, in the dynamic loader's words, and not in the middle of a run;
    // the libraries it pulls in bind their calls on first use, as at a
    // program's start (binding all of libav's at once costs about 1.5 ms).
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        error = loader_error(path, entry_symbol);
        return nullptr;
    }
    dlerror();
    const auto entry_function = reinterpret_cast<const void* (*)()>(dlsym(module, entry_symbol));
    if (!entry_function) {
        error = loader_error(path, entry_symbol);
        return nullptr;
    }
    return entry_function();
}

}  // namespace krf_module

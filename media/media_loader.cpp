// Loads the media module on first use (media_module.h): krfmake's and
// krfexport's converter_media, whose calls dlopen it the first time an input
// is not FLI/FLC. The module is found beside the program as installed (and
// as built: the build tree keeps the same layout), from the program's own
// file, never through a search path, so that nothing in the environment or
// the working folder chooses the code a conversion runs.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "converter.h"
#include "media_build.h"
#include "media_module.h"

namespace krfmake {

namespace {

const KrfMediaEntry* media_entry = nullptr;

[[noreturn]] void refuse(const char* name, const std::string& why)
{
    fatal_error(std::string("Unable to convert ") + name + ": the media input did not load: " + why);
}

// The dynamic loader's words for the last failure (which name the module).
std::string loader_error(const std::string& path)
{
    const char* error = dlerror();
    return error ? error : path + ": no " KRF_MEDIA_ENTRY_SYMBOL;
}

// The module's path: the program's folder (its file as the kernel has it,
// every symlink resolved) and the module's place from there, each leading
// "../" taking one folder off.
std::string module_path(const char* name)
{
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof program)
        refuse(name, std::string("/proc/self/exe: ") + std::strerror(length < 0 ? errno : ENAMETOOLONG));
    std::string folder(program, static_cast<std::size_t>(length));
    folder.erase(std::min(folder.rfind('/'), folder.size()));
    std::string_view rest = KRF_MEDIA_MODULE_FROM_PROGRAM;
    while (rest.starts_with("../") && folder.rfind('/') != std::string::npos) {
        folder.erase(folder.rfind('/'));
        rest.remove_prefix(3);
    }
    return folder + "/" + std::string(rest);
}

const KrfMediaEntry& loaded_entry(const char* name)
{
    if (media_entry) return *media_entry;
    const std::string path = module_path(name);
    // The module binds every name at once (it is linked with -z now, as
    // every object of the project), so one that does not fit the program
    // fails here, in the dynamic loader's words, and not in the middle of a
    // conversion; the libraries it pulls in bind their calls on first use,
    // as at a program's start (binding all of libav's at once costs about
    // 1.5 ms). It stays loaded for the rest of the process.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) refuse(name, loader_error(path));
    dlerror();
    const auto entry_function = reinterpret_cast<const KrfMediaEntry* (*)()>(dlsym(module, KRF_MEDIA_ENTRY_SYMBOL));
    if (!entry_function) refuse(name, loader_error(path));
    const KrfMediaEntry* entry = entry_function();
    if (!entry || entry->version != KRF_MEDIA_ENTRY_VERSION || entry->size < sizeof(KrfMediaEntry) || !entry->build ||
        std::strcmp(entry->build, KRF_MEDIA_BUILD) != 0 || !entry->open || !entry->convert)
        refuse(name, path + " is of another build than the program");
    media_entry = entry;
    return *media_entry;
}

void open_from_module(const char* name) { loaded_entry(name).open(name); }

// Only ever after open_from_module, which loaded the module or ended the run.
void convert_from_module() { media_entry->convert(); }

const ConverterMedia module_functions = {open_from_module, convert_from_module};

}  // namespace

void media_install_module() { converter_media = &module_functions; }

}  // namespace krfmake

// Loads the media module on first use (media_module.h): krfmake's and
// krfexport's converter_media, whose calls load it (module_loader.h) the
// first time an input is not FLI/FLC.
#include <cstring>
#include <string>

#include "converter.h"
#include "media_build.h"
#include "media_module.h"
#include "module_loader.h"

namespace krfmake {

namespace {

const KrfMediaEntry* media_entry = nullptr;

[[noreturn]] void refuse(const char* name, const std::string& why)
{
    fatal_error(std::string("Unable to convert ") + name + ": the media input did not load: " + why);
}

const KrfMediaEntry& loaded_entry(const char* name)
{
    if (media_entry) return *media_entry;
    std::string path, error;
    const auto* entry = static_cast<const KrfMediaEntry*>(
        krf_module::module_load("krf-media.so", KRF_MEDIA_ENTRY_SYMBOL, path, error));
    if (!entry && !error.empty()) refuse(name, error);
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

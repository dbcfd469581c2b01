// The media input as a module of its own (krf-media.so), so that krfmake and
// krfexport start without libavformat, libavcodec, libswscale and
// libimagequant: they load it on the first input that is not FLI/FLC (or
// KRF, for krfexport), and an FLI/FLC conversion never does.
//
// The module holds media/ (media.h) and the FLI/FLC and KRF layouts its
// palette files need; everything else it uses is the program's own: the
// converter's state and calls of namespace krfmake (converter.h) and the exit
// list (dos_atexit), which the program exports to it (program_symbols.list).
// So a module fits only the program it was built with, and its table says so.
//
// Entry of the module (media_module.cpp)
//   krf_media_entry   the one symbol the module exports: its table, which the
//                     program checks before it calls anything in it.
//
// Loading (media_loader.cpp, linked into krfmake and krfexport)
//   media_install_module  called by main() of krfmake and krfexport before
//                     the run: sets converter_media to calls that load the
//                     module on first use, from the program's own folder
//                     (/proc/self/exe, symlinks resolved, then
//                     module_loader.h); never from PATH, the
//                     working folder or the environment. A module that is
//                     missing, does not load or is of another build ends
//                     the run (fatal_error) with one line that says so.
#pragma once

#include <cstdint>

// Raised whenever the table's layout or the meaning of a field changes.
#define KRF_MEDIA_ENTRY_VERSION 1u
#define KRF_MEDIA_ENTRY_SYMBOL "krf_media_entry"

extern "C" {

struct KrfMediaEntry {
    std::uint32_t version;  // KRF_MEDIA_ENTRY_VERSION
    std::uint32_t size;     // sizeof(KrfMediaEntry)
    // KRF_MEDIA_BUILD (media_build.h, made by the build): the project's
    // version and a digest of the headers through which the module reaches
    // into the program. Both sides must have the same.
    const char* build;
    void (*open)(const char* name);  // media_open (media.h)
    void (*convert)(void);           // media_convert (media.h)
};

const KrfMediaEntry* krf_media_entry(void);

}  // extern "C"

namespace krfmake {

void media_install_module();

}  // namespace krfmake

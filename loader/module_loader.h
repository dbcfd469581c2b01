// The project's modules (krf-media.so, krf-video.so): shared objects of their
// own that a program loads on first use, so that it starts without the
// libraries that only they need. A module lies in the package's private
// folder (KRF_MODULE_DIR_FROM_PROGRAM, from the programs' folder; the build
// tree keeps the same layout) and is found from the program's own file
// (/proc/self/exe, every symlink resolved), never through a search path, so
// that nothing in the environment or the working folder chooses the code a
// program runs.
//
// Each module exports one symbol, a function that returns its table; the
// caller checks the table's version, size and build before it calls
// anything in it, and words its own failure from the reason given here.
//
// module_path(file, path, error)
//                   the module's path from the program's file; false with
//                   the reason ("/proc/self/exe: ...").
// module_load(file, entry_symbol, path, error)
//                   loads the module (once: it stays loaded for the rest of
//                   the process) and returns what its entry function
//                   returns; nullptr with the reason, in the dynamic
//                   loader's words where it gives them. `path` is the
//                   module's path either way, when it could be found.
#pragma once

#include <string>

namespace krf_module {

bool module_path(const char* file, std::string& path, std::string& error);
const void* module_load(const char* file, const char* entry_symbol, std::string& path, std::string& error);

}  // namespace krf_module

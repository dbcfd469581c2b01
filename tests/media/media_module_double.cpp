// Media modules that do not fit the program, for krfmake's refusals
// (media_module_test): built once per kind, by the macro given.
//   MEDIA_MODULE_NO_ENTRY       exports no table
//   MEDIA_MODULE_OTHER_VERSION  a table of another version
//   MEDIA_MODULE_OTHER_BUILD    a table of this version from another build
// Their calls are never made: the program refuses the module first.
#include <cstdlib>

#include "media_build.h"
#include "media_module.h"

#ifndef MEDIA_MODULE_NO_ENTRY
namespace {

void never_open(const char*) { std::abort(); }
void never_convert() { std::abort(); }

#ifdef MEDIA_MODULE_OTHER_VERSION
constexpr KrfMediaEntry media_entry = {KRF_MEDIA_ENTRY_VERSION + 1, sizeof(KrfMediaEntry), KRF_MEDIA_BUILD, never_open,
                                       never_convert};
#else
constexpr KrfMediaEntry media_entry = {KRF_MEDIA_ENTRY_VERSION, sizeof(KrfMediaEntry), "0.0/0000000000000000",
                                       never_open, never_convert};
#endif

}  // namespace

extern "C" const KrfMediaEntry* krf_media_entry(void) { return &media_entry; }
#else
extern "C" int krf_media_module_double(void) { return 0; }
#endif

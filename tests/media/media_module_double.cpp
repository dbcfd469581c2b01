// Media modules that do not fit the program, for krfmake's refusals
// (media_module_test): built once per kind, by the macro given.
//   MEDIA_MODULE_NO_ENTRY       exports no table
//   MEDIA_MODULE_OTHER_VERSION  a table of another version
//   MEDIA_MODULE_OTHER_BUILD    a table of this version from another build
//   MEDIA_MODULE_UNBOUND_CALL   a table that fits, over a call of the
//                               program's that the program does not have
// Their calls are never made: the program refuses the module first.
#include <cstdlib>

#include "media_build.h"
#include "media_module.h"

#ifndef MEDIA_MODULE_NO_ENTRY
namespace krfmake {
void media_double_call_of_no_program();
}

namespace {

void never_open(const char*)
{
#ifdef MEDIA_MODULE_UNBOUND_CALL
    krfmake::media_double_call_of_no_program();
#endif
    std::abort();
}

void never_convert() { std::abort(); }

#ifdef MEDIA_MODULE_OTHER_VERSION
constexpr std::uint32_t version = KRF_MEDIA_ENTRY_VERSION + 1;
#else
constexpr std::uint32_t version = KRF_MEDIA_ENTRY_VERSION;
#endif
#ifdef MEDIA_MODULE_OTHER_BUILD
constexpr const char* build = "0.0/0000000000000000";
#else
constexpr const char* build = KRF_MEDIA_BUILD;
#endif

constexpr KrfMediaEntry media_entry = {version, sizeof(KrfMediaEntry), build, never_open, never_convert};

}  // namespace

extern "C" const KrfMediaEntry* krf_media_entry(void) { return &media_entry; }
#else
extern "C" int krf_media_module_double(void) { return 0; }
#endif

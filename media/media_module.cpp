// The media module's entry (media_module.h): its table, the one symbol that
// its version script exports.
#include "media.h"
#include "media_build.h"
#include "media_module.h"

namespace {

constexpr KrfMediaEntry media_entry = {
    KRF_MEDIA_ENTRY_VERSION, sizeof(KrfMediaEntry), KRF_MEDIA_BUILD, krfmake::media_open, krfmake::media_convert,
};

}  // namespace

extern "C" const KrfMediaEntry* krf_media_entry(void) { return &media_entry; }

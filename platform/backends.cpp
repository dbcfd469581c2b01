// The host backends by name: the one table that KRF_VIDEO (VpcConfig::video)
// chooses from. A new backend is its file, its line here and its library in
// CMake.
//
// The backends beyond the headless one (and the page's canvas, always there
// in the web build) are weak references: a program has those whose library
// it links (krfshow the SDL window; krfexport and krfthumb, which run
// headless, none, and so start without SDL), and a line whose backend is not
// linked in is passed over.
#include <string_view>

#include "host_backend.h"

extern const HostBackend sdl_backend __attribute__((weak));
#if !defined(__EMSCRIPTEN__)
extern const HostBackend canvas_backend __attribute__((weak));
#endif
extern const HostBackend test_double_backend __attribute__((weak));

namespace {

const HostBackend* const host_backend_table[] = {
    &headless_backend,
    &sdl_backend,
    &canvas_backend,
    &test_double_backend,  // the tests' double of a windowed backend (tests/platform), in no program
};

}  // namespace

const HostBackend* host_backend_named(std::string_view name)
{
    for (const HostBackend* backend : host_backend_table)
        if (backend && name == backend->name) return backend;
    return nullptr;
}

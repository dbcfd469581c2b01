// The page's entry points into the programs, called from the page's workers
// (player.js, convert.js) by ccall:
// each runs one program as its main would, with its command line, its
// standard output going to the page's print, and returns its exit code.
//
//   krf_page_play(path, options, scale, virtual_time, key_at_ms, headless,
//                 once_images, paused)
//                       krfshow <path> <options...> on the page's canvas
//                       (canvas_backend): scale as KRF_SCALE, virtual_time as
//                       KRF_VIRTUAL_TIME=1, key_at_ms >= 0 as KRF_KEY_AT_MS;
//                       headless: no canvas (decoding and timing only, for the
//                       benchmarks); once_images > 0: the run ends after that
//                       many images of its first pass (the file's image
//                       records: one pass); paused: it pauses at its first
//                       image. Waits yield to the browser, so player.js calls it
//                       async.
//   krf_page_stop()     a key goes down: the player under way ends the
//                       normal way (the page chose another file).
//   krf_page_pause(on)  the player holds the image it shows (from the end of
//                       the hold under way), or goes on.
//   krf_page_step()     paused: the next image, then paused again.
//   krf_page_position() the images shown in the pass under way.
// They go to Module.onPosition(images, holding) as they change, with whether
// the player waits in a pause, after each image and at each end of a pause.
//
// A pause holds the player between two images, where it resets its timer:
// it sleeps there (page.js draws the picture again at a resize, and ends the
// pause for Escape, which then ends the run), and the ticks that the pause
// held back arrive before the reset, so that the next image gets its whole
// hold.
//   krf_page_convert(fli, krf)  krfmake <fli> <krf>
//   krf_page_export(krf, out, image)
//                       krfexport <krf> <out> on its headless virtual PC:
//                       NAME.flc, NAME.gif, NAME.apng, or NAME.png, image
//                       `image` (from 1) of the first pass alone.
//   krf_page_info(krf)  krfinfo <krf>
//
// No C++ exception leaves the module: one that ends a program (a header that
// asks for more memory than the module can have gives std::length_error or
// std::bad_alloc) ends it as its fatal errors do, with a message, the exit
// functions run (krfmake's removal of its hidden output) and exit code 255.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdio>

#include <exception>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter.h"
#include "dos.h"
#include "exporter.h"
#include "inspect.h"
#include "player.h"
#include "timer.h"
#include "vpc.h"

namespace {

// argv for a program: the words of `command`, each a string of its own.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;

    explicit CommandLine(std::vector<std::string> given) : words(std::move(given))
    {
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

// The module's C library starts with a umask of 0777, under which krfmake's
// output would be made with no permission at all: the page's programs run
// under the usual 022, as a login shell gives them.
struct UsualUmask {
    UsualUmask() { umask(022); }
} usual_umask;

// The canvas backend's sleep: to a time of performance.now(), yielding to the
// browser; an event of the page (a key, a resize, Module.canvas_wake) ends it early.
extern "C" void canvas_js_sleep_until(double deadline_ms);

// The message of a C++ exception that ends a program.
const char* exception_message(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) || dynamic_cast<const std::length_error*>(&error))
        return "Not enough memory";
    return error.what();
}

// `program` under dos_run, its C++ exceptions ending it through dos_exit.
template <int (*program)(int, char**)>
int guarded(int argc, char** argv)
{
    try {
        return program(argc, argv);
    } catch (const std::exception& error) {
        dos_print_message(exception_message(error));
        dos_exit(255);
    }
}

// The page's hold on the player under way.
struct Playback {
    int told_images = -1;      // the position that the page was told last
    bool told_holding = false;
    bool paused = false;
    bool step = false;         // paused after the next image
    unsigned once_images = 0;  // > 0: the run ends after this many images of its first pass
    bool ending = false;       // the key that ends it is down
    unsigned images_at_reset = 0;  // the pass's images at the timer's last reset
    bool holding = false;      // the player waits in a pause
};

Playback playback;

// A pause looks at its state at least this often (page.js wakes it at once).
constexpr double PAUSE_WAKE_MS = 100;

// The images shown of the pass under way and whether the player waits in a
// pause, told to Module.onPosition as they change (player.js hands them on
// to the page).
EM_JS(void, page_js_position, (int images, int holding), {
    if (Module['onPosition']) Module['onPosition'](images, holding);
});

void tell_position()
{
    const int images = static_cast<int>(krfshow::player.pass_images);
    if (images == playback.told_images && playback.holding == playback.told_holding) return;
    playback.told_images = images;
    playback.told_holding = playback.holding;
    page_js_position(images, playback.holding ? 1 : 0);
}

void hold_between_images(TimerEvent event)
{
    // The player holds what it presented last: the page learns its position.
    if (event == TimerEvent::wait_begin) tell_position();
    if (event != TimerEvent::reset || playback.ending) return;
    // The reset after an image record (not after a palette record, nor the
    // one before the first record). With one image a pass, every reset that
    // has it counts: the next pass's image looks as the same count.
    const unsigned images = krfshow::player.pass_images;
    const bool after_image = images != playback.images_at_reset || images == 1;
    playback.images_at_reset = images;
    if (!after_image) return;
    if (playback.once_images > 0 && images >= playback.once_images) {
        playback.ending = true;
        vpc_key_hold(vpc_time_ms(), KEY_ESCAPE, -1);
        return;
    }
    if (playback.step) {
        playback.step = false;
        playback.paused = true;
    }
    if (!playback.paused) return;
    // The player's own key checks alone take the keys in (a key is down
    // until one of them has seen it), so the pause only sleeps; page.js ends
    // it for Escape, which the player then sees.
    playback.holding = true;
    tell_position();
    while (playback.paused) canvas_js_sleep_until(emscripten_get_now() + PAUSE_WAKE_MS);
    playback.holding = false;
    tell_position();
    // The ticks that the pause held back arrive now, before the reset.
    release_time_slice();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int krf_page_play(const char* path, const char* options, const char* scale, int virtual_time,
                                       double key_at_ms, int headless, int once_images, int paused)
{
    std::vector<std::string> words{"krfshow", path};
    std::istringstream option_words(options);
    for (std::string word; option_words >> word;) words.push_back(word);
    CommandLine command(std::move(words));

    VpcConfig config;
    config.video = headless ? "headless" : "canvas";
    config.scale = scale_mode_from_setting(scale);
    config.virtual_time = virtual_time != 0;
    config.time_limit_ms = 0;
    config.log = false;
    config.escape_at_ms = key_at_ms >= 0 ? key_at_ms : -1;
    vpc_start(config);
    playback = Playback{};
    playback.once_images = once_images > 0 ? static_cast<unsigned>(once_images) : 0;
    // Paused at the first image: a step from before it.
    playback.step = paused != 0;
    timer_set_observer(hold_between_images);
    const int code = dos_run(guarded<krfshow::krfshow_main>, command.argc(), command.argv.data());
    timer_set_observer(nullptr);
    playback = Playback{};
    vpc_stop();
    return code;
}

EMSCRIPTEN_KEEPALIVE void krf_page_pause(int on)
{
    playback.paused = on != 0;
    playback.step = false;
}

EMSCRIPTEN_KEEPALIVE void krf_page_step()
{
    playback.step = true;
    playback.paused = false;
}

EMSCRIPTEN_KEEPALIVE int krf_page_position() { return static_cast<int>(krfshow::player.pass_images); }

EMSCRIPTEN_KEEPALIVE void krf_page_stop()
{
    playback.paused = playback.step = false;
    vpc_key_hold(vpc_time_ms(), KEY_ESCAPE, -1);
}

EMSCRIPTEN_KEEPALIVE int krf_page_convert(const char* fli, const char* krf)
{
    CommandLine command({"krfmake", fli, krf});
    return dos_run(guarded<krfmake::krfmake_main>, command.argc(), command.argv.data());
}

EMSCRIPTEN_KEEPALIVE int krf_page_export(const char* krf, const char* out, int image)
{
    CommandLine command({"krfexport", krf, out});
    krfexport::set_still_image(image > 0 ? static_cast<unsigned>(image) : 1);
    vpc_start(krfexport::krfexport_config());
    const int code = dos_run(guarded<krfexport::krfexport_main>, command.argc(), command.argv.data());
    vpc_stop();
    return code;
}

EMSCRIPTEN_KEEPALIVE int krf_page_info(const char* krf)
{
    CommandLine command({"krfinfo", krf});
    try {
        return krfinfo::krfinfo_main(command.argc(), command.argv.data());
    } catch (const std::exception& error) {
        std::puts(exception_message(error));
        return 255;
    }
}

}  // extern "C"

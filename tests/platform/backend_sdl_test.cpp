// The SDL backend on SDL's dummy video driver: host keys as set 1 bytes, the
// window's picture at 4:3, the refresh limit, redrawing what changed, and
// window key events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "scaler.h"
#include "vpc_test_support.h"

namespace {

TEST(SdlKeys, HostKeysBecomeSetOneBytes)
{
    struct Case {
        int sdl_scancode;  // USB HID usage, as SDL numbers its scancodes
        bool pressed;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {4, true, {0x1E}},                                 // A
        {4, false, {0x9E}},
        {41, true, {0x01}},                                // Escape
        {80, true, {0xE0, 0x4B}},                          // cursor left
        {80, false, {0xE0, 0xCB}},
        {228, true, {0xE0, 0x1D}},                         // right Ctrl
        {88, true, {0xE0, 0x1C}},                          // keypad Enter
        {72, true, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},  // Pause
        {72, false, {}},
        {225, true, {0x2A}},                               // left Shift
        {58, true, {0x3B}},                                // F1
    };
    for (const Case& c : cases)
        EXPECT_EQ(sdl_key_bytes(c.sdl_scancode, c.pressed), c.bytes) << "scancode " << c.sdl_scancode;
}

// A virtual PC with an SDL window on SDL's dummy video driver, which needs no
// X server, in mode 13h, where the window opens. `observer` sees the mode
// set's present too.
void start_sdl_in_mode_13h(bool virtual_time = true, VpcPresentObserver observer = nullptr)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    VpcConfig config;
    config.video = "sdl";
    config.virtual_time = virtual_time;
    vpc_start(config);
    if (observer) vpc_set_present_observer(std::move(observer));
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
}

void stop_sdl()
{
    vpc_stop();
    unsetenv("SDL_VIDEODRIVER");
}

// With no display to ask, the window cannot open at the first graphics mode:
// the run goes on headless, with one notice that says how it ends, and the
// pictures still reach the observer, with no refresh limit.
TEST(SdlBackend, NoDisplayFallsBackOnHeadless)
{
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        unsetenv(name);
    }
    VpcConfig config;
    config.video = "sdl";
    vpc_start(config);
    int presents = 0;
    vpc_set_present_observer([&](const VpcFrame&) { ++presents; });
    Registers regs;
    regs.eax = 0x0013;
    testing::internal::CaptureStderr();
    int386(0x10, regs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krfshow: no display for a window; playing without one (Ctrl+C ends)\n");
    EXPECT_EQ(presenter.host, &headless_backend);
    EXPECT_EQ(presents, 1);
    linear_to_pointer(0xA0000)[0] = 1;
    poll_host_events();
    EXPECT_EQ(presents, 2);
    int w = 0, h = 0;
    EXPECT_TRUE(vpc_host_picture(w, h).empty());

    regs.eax = 0x0003;
    int386(0x10, regs);
    regs.eax = 0x0013;
    testing::internal::CaptureStderr();
    int386(0x10, regs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "one notice a run";
    vpc_stop();

    // A run with a scripted key says when that key ends it.
    config.escape_at_ms = 5000;
    vpc_start(config);
    regs.eax = 0x0013;
    testing::internal::CaptureStderr();
    int386(0x10, regs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krfshow: no display for a window; playing without one for 5000 ms (KRF_KEY_AT_MS; Ctrl+C ends sooner)\n");
    vpc_stop();
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

// The window's picture, read back from the renderer.
TEST(SdlBackend, ShowsTheModeThroughTheDacAtFourToThree)
{
    start_sdl_in_mode_13h();
    std::uint8_t* screen = linear_to_pointer(0xA0000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) screen[y * 320 + x] = static_cast<std::uint8_t>(x < 160 ? 1 : (y < 100 ? 2 : 3));
    outp(0x3C8, 1);
    for (std::uint8_t v : {63, 0, 0, 0, 63, 0, 0, 0, 63}) outp(0x3C9, v);

    int w = 0, h = 0;
    std::vector<std::uint32_t> picture;
    for (int i = 0; i < 50 && (picture.empty() || picture[w / 4] != 0xFF0000); ++i) {
        struct timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
        poll_host_events();  // presents at most once per refresh
        picture = vpc_host_picture(w, h);
    }
    ASSERT_GT(w, 0);
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(w) * h);
    // The 4:3 picture, as large as fits and centred.
    int pw = w, ph = w * 3 / 4;
    if (ph > h) {
        ph = h;
        pw = h * 4 / 3;
    }
    const int left = (w - pw) / 2, top = (h - ph) / 2;
    auto at = [&](double fx, double fy) {
        return picture[static_cast<std::size_t>(top + fy * ph) * w + static_cast<std::size_t>(left + fx * pw)];
    };
    EXPECT_EQ(at(0.25, 0.5), 0xFF0000u) << "index 1, (63, 0, 0)";
    EXPECT_EQ(at(0.75, 0.25), 0x00FF00u) << "index 2, (0, 63, 0)";
    EXPECT_EQ(at(0.75, 0.75), 0x0000FFu) << "index 3, (0, 0, 63)";
    EXPECT_EQ(at(0.0, 0.0), 0xFF0000u);
    EXPECT_EQ(at(0.999, 0.999), 0x0000FFu);

    Registers regs;
    regs.eax = 0x0003;
    int386(0x10, regs);
    EXPECT_TRUE(vpc_host_picture(w, h).empty()) << "text mode ends the graphics display";
    stop_sdl();
}

// The refresh period of the SDL backend, set by the test: the SDL backend's
// own calls behind it, so that a hold-back does not depend on how fast the
// machine runs the test.
std::int64_t test_refresh_ns = 0;

const HostBackend& sdl_with_test_refresh()
{
    static HostBackend backend = [] {
        HostBackend b = sdl_backend;
        b.refresh_ns = [] { return test_refresh_ns; };
        return b;
    }();
    return backend;
}

// Pictures go to the window at most once per refresh, counted from the last
// picture shown: a check that found nothing new does not hold a change back
// (krfshow's check at the end of a hold would otherwise delay every image
// copied right after it by a refresh).
TEST(SdlBackend, ACheckWithNothingNewDoesNotHoldTheNextPictureBack)
{
    constexpr std::int64_t MS = 1000000;
    int presents = 0;
    test_refresh_ns = 30 * MS;
    start_sdl_in_mode_13h(false, [&](const VpcFrame&) { ++presents; });
    ASSERT_EQ(presents, 1) << "a mode set presents at once";
    ASSERT_TRUE(presenter.host_open);
    presenter.host = &sdl_with_test_refresh();

    struct timespec pause{0, 40 * MS};
    nanosleep(&pause, nullptr);
    poll_host_events();
    EXPECT_EQ(presents, 1) << "nothing changed";
    std::uint8_t* screen = linear_to_pointer(0xA0000);
    screen[100] = 9;
    poll_host_events();
    EXPECT_EQ(presents, 2) << "the change goes out at the next check";

    test_refresh_ns = 3600000 * MS;
    screen[101] = 9;
    poll_host_events();
    EXPECT_EQ(presents, 2) << "within one refresh of the last";
    test_refresh_ns = 1 * MS;
    for (int i = 0; i < 100 && presents < 3; ++i) release_time_slice();
    EXPECT_EQ(presents, 3) << "a change held back goes out at an idle call after the refresh";
    EXPECT_EQ(presenter.presented_pixels[101], 9);
    stop_sdl();
}

// After random changes of lines and of the DAC, what the window shows is,
// pixel for pixel, the picture scaled afresh as a whole: in each KRF_SCALE
// setting, full screen (the dummy driver's 1024 x 768) and windowed, drawn
// into the window's framebuffer and, with SDL_RENDER_DRIVER set, through a
// renderer's texture.
TEST(SdlBackend, RedrawingTheChangedLinesGivesTheWholePicture)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    test_refresh_ns = 0;  // every change presented at the next check
    for (bool renderer : {false, true})
        for (ScaleMode mode : {ScaleMode::sharp, ScaleMode::integer, ScaleMode::nearest})
            for (bool windowed : {false, true}) {
                SCOPED_TRACE(std::string(scale_mode_name(mode)) + (windowed ? ", windowed" : ", full screen") +
                             (renderer ? ", renderer" : ", framebuffer"));
                if (renderer)
                    setenv("SDL_RENDER_DRIVER", "software", 1);
                else
                    unsetenv("SDL_RENDER_DRIVER");
                VpcConfig config;
                config.video = "sdl";
                config.scale = mode;
                config.windowed = windowed;
                vpc_start(config);
                Registers regs;
                regs.eax = 0x0013;
                int386(0x10, regs);
                ASSERT_TRUE(presenter.host_open);
                presenter.host = &sdl_with_test_refresh();
                std::uint8_t* screen = linear_to_pointer(0xA0000);
                std::mt19937 random(windowed ? 5 : 6);
                for (int step = 0; step < 16; ++step) {
                    // Runs of lines, a few colours so that neighbours are often alike.
                    for (int y = static_cast<int>(random() % 8); y < 200; y += 1 + static_cast<int>(random() % 40))
                        for (int end = std::min(200, y + 1 + static_cast<int>(random() % 4)); y < end; ++y)
                            for (int x = static_cast<int>(random() % 7); x < 320; x += 1 + static_cast<int>(random() % 5))
                                screen[y * 320 + x] = static_cast<std::uint8_t>(random() % 4);
                    if (step % 5 == 4) {
                        outp(0x3C8, static_cast<std::uint8_t>(random() % 4));
                        for (int i = 0; i < 3; ++i) outp(0x3C9, static_cast<std::uint8_t>(random() % 64));
                    }
                    poll_host_events();
                    int w = 0, h = 0;
                    const std::vector<std::uint32_t> shown = vpc_host_picture(w, h);
                    ASSERT_EQ(shown.size(), static_cast<std::size_t>(w) * h);
                    ASSERT_GT(w, 0);

                    std::vector<std::uint32_t> rgb(320 * 200);
                    const std::span<const DacEntry, 256> dac = vpc_dac();
                    for (std::size_t i = 0; i < rgb.size(); ++i) {
                        const DacEntry& e = dac[screen[i]];
                        rgb[i] = std::uint32_t{dac_eight_bits(e.red)} << 16 | std::uint32_t{dac_eight_bits(e.green)} << 8 |
                                 dac_eight_bits(e.blue);
                    }
                    Scaler scaler;
                    scaler_prepare(scaler, mode, 320, 200, w, h);
                    std::vector<std::uint32_t> whole(shown.size());
                    scaler_render(scaler, ScalePicture{320, 200, rgb.data()}, whole.data(), static_cast<std::size_t>(w));
                    for (std::size_t i = 0; i < whole.size(); ++i)
                        ASSERT_EQ(shown[i], whole[i] & 0xFFFFFF) << "step " << step << " at " << i % w << ", " << i / w;
                }
                vpc_stop();
            }
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("SDL_VIDEODRIVER");
}

void push_key(SDL_Scancode scancode, bool down, bool repeat = false)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Host key events through the window: make codes, the keyboard's repeats as
// more make codes, a quick tap's release held back until the program has
// polled twice with the key down, and a closed window holding Escape down.
TEST(SdlBackend, WindowKeysArriveAsTheKeyboardSendsThem)
{
    start_sdl_in_mode_13h();
    install_irq1_recorder();

    push_key(SDL_SCANCODE_A, true);
    push_key(SDL_SCANCODE_A, true, true);
    push_key(SDL_SCANCODE_LEFT, true);
    push_key(SDL_SCANCODE_LEFT, false);
    push_key(SDL_SCANCODE_A, false);
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x1E, 0x1E, 0xE0, 0x4B})) << "releases held back";
    poll_host_events();
    EXPECT_EQ(irq1_bytes.size(), 4u) << "still down at the second poll";
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x1E, 0x1E, 0xE0, 0x4B, 0xE0, 0xCB, 0x9E}));

    // A key held long enough goes up at once.
    push_key(SDL_SCANCODE_B, true);
    poll_host_events();
    poll_host_events();
    irq1_bytes.clear();
    push_key(SDL_SCANCODE_B, false);
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0xB0}));

    irq1_bytes.clear();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    poll_host_events();
    EXPECT_EQ(irq1_bytes, (std::vector<std::uint8_t>{0x01})) << "closing the window holds Escape down";
    stop_sdl();
}

}  // namespace

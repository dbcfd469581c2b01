// Settings of a real krfshow run from the environment (see vpc.h for each),
// and the named card profiles that tests and KRF_VBE choose from.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_backend.h"
#include "vpc.h"

VpcConfig vpc_config_unattended()
{
    VpcConfig config;
    config.video = "headless";
    config.virtual_time = true;
    config.log = false;
    config.time_limit_ms = 0;
    return config;
}

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A setting whose value is none of those it takes: one line on standard
// error, naming the variable, its value and what the run takes instead.
void bad_setting(const char* name, const std::string& value, const char* takes, const char* instead)
{
    std::fprintf(stderr, "krfshow: %s=%s %s; %s\n", name, value.c_str(), takes, instead);
}

// "1" on, "0" or unset off.
bool switch_setting(const char* name, const char* instead)
{
    const std::string value = env(name);
    if (value.empty() || value == "0") return false;
    if (value == "1") return true;
    bad_setting(name, value, "is not 1 or 0", instead);
    return false;
}

// The time of the scripted key: a number of milliseconds from 0 to
// KEY_AT_MS_MAX (some 24 days); anything else scripts no key.
constexpr double KEY_AT_MS_MAX = 2147483647;

double key_at_ms_setting()
{
    const char* const name = "KRF_KEY_AT_MS";
    const std::string value = env(name);
    if (value.empty()) return -1;
    const char* text = value.c_str();
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    const bool number = end != text && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0])) &&
                        !std::isnan(ms);
    if (!number) {
        bad_setting(name, value, "is not a number of milliseconds", "no key is scripted");
        return -1;
    }
    if (!(ms >= 0 && ms <= KEY_AT_MS_MAX)) {
        bad_setting(name, value, "is out of range (0 to 2147483647 ms)", "no key is scripted");
        return -1;
    }
    return ms;
}

}  // namespace

VpcConfig vpc_config_from_environment()
{
    VpcConfig config;
    config.log = false;
    config.catch_sigint = true;
    config.time_limit_ms = 0;
    // KRF_VIDEO names a backend of the program's table (backends.cpp); a
    // window (sdl) when unset or unknown.
    const std::string video = env("KRF_VIDEO");
    const bool known = video.empty() || video == "sdl" || host_backend_named(video);
    if (!known) bad_setting("KRF_VIDEO", video, "is not sdl or headless", "playing with sdl");
    config.video = known && !video.empty() ? video : "sdl";
    config.windowed = switch_setting("KRF_WINDOWED", "playing full screen");
    config.scale = scale_mode_from_setting(env("KRF_SCALE"));
    config.capture = env("KRF_CAPTURE");
    const bool virtual_time = switch_setting("KRF_VIRTUAL_TIME", "playing in real time");
    config.virtual_time = config.video == "headless" && virtual_time;
    config.escape_at_ms = key_at_ms_setting();
    const std::string vbe = env("KRF_VBE");
    if (vbe == "none") {
        config.vbe = vbe_profile_none();
    } else if (vbe == "1.2") {
        config.vbe = vbe_profile_1_2();
    } else if (vbe == "nolfb") {
        config.vbe = vbe_profile_no_lfb();
    } else if (!vbe.empty() && vbe != "2.0") {
        bad_setting("KRF_VBE", vbe, "is not 2.0, 1.2, nolfb or none", "VBE 2.0");
    }
    return config;
}

VbeProfile vbe_profile_none()
{
    VbeProfile profile;
    profile.answers_info = false;
    profile.answers_modes = false;
    return profile;
}

VbeProfile vbe_profile_1_2()
{
    VbeProfile profile;
    // Major version in the high byte, minor in the low one: 0x0102 is 1.2.
    profile.version = 0x0102;
    profile.oem_string = "Virtual PC VBE 1.2";
    profile.protected_mode_interface = false;
    for (auto& mode : profile.modes) mode.linear = false;
    return profile;
}

VbeProfile vbe_profile_no_lfb()
{
    VbeProfile profile;
    for (auto& mode : profile.modes) mode.linear = false;
    return profile;
}

// Searches in list order and returns a pointer into the caller's profile, so changes through it
// alter that profile and it must not outlive it; null when no mode has the number.
VbeModeProfile* vbe_profile_mode(VbeProfile& profile, std::uint16_t number)
{
    for (auto& mode : profile.modes)
        if (mode.number == number) return &mode;
    return nullptr;
}

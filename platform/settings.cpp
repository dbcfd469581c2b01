// Settings of a real krfshow run from the environment (see vpc.h for each),
// and the named card profiles that tests and KRF_VBE choose from.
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

VpcConfig vpc_config_from_environment()
{
    VpcConfig config;
    config.log = false;
    config.catch_sigint = true;
    config.time_limit_ms = 0;
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    // A window unless KRF_VIDEO names another backend of the program's.
    const std::string video = env("KRF_VIDEO");
    config.video = host_backend_named(video) ? video : "sdl";
    config.windowed = env("KRF_WINDOWED") == "1";
    config.scale = scale_mode_from_setting(env("KRF_SCALE"));
    config.capture = env("KRF_CAPTURE");
    config.virtual_time = config.video == "headless" && env("KRF_VIRTUAL_TIME") == "1";
    if (const std::string at = env("KRF_KEY_AT_MS"); !at.empty()) config.escape_at_ms = std::atof(at.c_str());
    const std::string vbe = env("KRF_VBE");
    if (vbe == "none") config.vbe = vbe_profile_none();
    if (vbe == "1.2") config.vbe = vbe_profile_1_2();
    if (vbe == "nolfb") config.vbe = vbe_profile_no_lfb();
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

VbeModeProfile* vbe_profile_mode(VbeProfile& profile, std::uint16_t number)
{
    for (auto& mode : profile.modes)
        if (mode.number == number) return &mode;
    return nullptr;
}

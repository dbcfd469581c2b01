// A backend chosen by its name alone: the tests' double, which only its file
// and its line of the backends' table bring in, is what KRF_VIDEO names, is
// opened at the first graphics mode, is shown each changed picture with its
// changed lines, and is closed at vpc_stop.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend_double.h"
#include "dos.h"
#include "vpc.h"

namespace {

TEST(BackendByName, TheDoubleIsChosenOpenedShownAndClosed)
{
    setenv("KRF_VIDEO", "double", 1);
    VpcConfig config = vpc_config_from_environment();
    unsetenv("KRF_VIDEO");
    EXPECT_EQ(config.video, "double");
    config.virtual_time = true;
    config.catch_sigint = false;
    config.time_limit_ms = 60000;

    double_record = {};
    vpc_start(config);
    EXPECT_EQ(double_record.opened, 0) << "it opens at the first graphics mode";
    Registers regs;
    regs.eax = 0x0013;
    int386(0x10, regs);
    EXPECT_EQ(double_record.opened, 1);
    ASSERT_EQ(double_record.shown.size(), 1u);
    EXPECT_TRUE(double_record.shown[0].all_changed);

    outp(0x3C8, 7);
    for (std::uint8_t v : {63, 32, 0}) outp(0x3C9, v);
    poll_host_events();
    linear_to_pointer(0xA0000)[320 * 5 + 2] = 7;
    poll_host_events();
    ASSERT_EQ(double_record.shown.size(), 3u);
    const DoubleShown& last = double_record.shown.back();
    EXPECT_FALSE(last.all_changed);
    ASSERT_EQ(last.changed.size(), 1u);
    EXPECT_EQ(last.changed[0].begin, 5);
    EXPECT_EQ(last.changed[0].end, 6);
    EXPECT_EQ(last.picture[320 * 5 + 2], 0xFF8200u);
    EXPECT_GT(double_record.polls, 0);

    int width = 0, height = 0;
    EXPECT_EQ(vpc_host_picture(width, height), last.picture) << "what the host shows is the backend's";
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    vpc_stop();
    EXPECT_EQ(double_record.closed, 1);
}

TEST(BackendByName, ANameThatNoBackendHasIsAWindow)
{
    for (const char* name : {"", "canvas", "no such backend"}) {
        setenv("KRF_VIDEO", name, 1);
        EXPECT_EQ(vpc_config_from_environment().video, "sdl") << name;
    }
    unsetenv("KRF_VIDEO");
}

}  // namespace

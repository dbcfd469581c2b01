// option_value, the one reader of an option's value that krfmake, krfshow and
// krfexport share.
#include <gtest/gtest.h>

#include <cstdint>

#include "options.h"

namespace {

struct ValueCase {
    const char* text;
    std::int32_t value;
};

TEST(Options, ValueFromTheThirdCharacter)
{
    const ValueCase cases[] = {
        {"-S300", 300},
        {"-p007", 7},
        {"-S", 0},
        {"-", 0},
        {"", 0},
        {"-Sx", 'x' - 48},                     // no character is refused
        {"-P-5", -3 * 10 + 5},                 // '-' is worth -3
        {"-S4294967297", 1},                   // 32-bit arithmetic wraps
        {"-S2147483648", INT32_MIN},
        {"-V1 ", 1 * 10 + (' ' - 48)},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(option_value(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace

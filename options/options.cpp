#include "options.h"

#include <cstring>

std::int32_t option_value(const char* text)
{
    // The text after the option letter, each character worth its code minus
    // 48, in 32-bit arithmetic that wraps: "-S300" gives 300, "-Sx" 72.
    std::uint32_t value = 0;
    if (text[0] && text[1])
        for (const char* c = text + 2; *c; ++c)
            value = value * 10 + static_cast<std::uint32_t>(static_cast<unsigned char>(*c) - 48);
    return static_cast<std::int32_t>(value);
}

bool option_is_help(const char* text) { return std::strcmp(text, "-h") == 0 || std::strcmp(text, "--help") == 0; }

bool option_help_asked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (option_is_help(argv[i])) return true;
    return false;
}

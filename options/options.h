// The programs' options: one argument each, '-' and a letter in either case,
// then a decimal value. krfmake, krfshow and krfexport read them alike.
//
//   option_value  the decimal value of an option, from its third character:
//                 each character worth its code minus 48, in 32-bit
//                 arithmetic that wraps; no character is refused.
#pragma once

#include <cstdint>

std::int32_t option_value(const char* text);

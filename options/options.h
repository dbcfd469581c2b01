// The programs' options: one argument each, '-' and a letter in either case,
// then a decimal value. krfmake, krfshow and krfexport read them alike.
// -h and --help are every program's.
//
//   option_value  the decimal value of an option, from its third character:
//                 each character worth its code minus 48, in 32-bit
//                 arithmetic that wraps; no character is refused.
//   option_is_help  whether an argument is "-h" or "--help" (the whole
//                 argument): the usual first try of a user, which every
//                 program answers with its usage text and exit code 0; a
//                 file of that name is ./-h.
//   option_help_asked  whether any argument after the program's name is one
//                 (krfmake, krfshow, krfexport: their files stand first).
#pragma once

#include <cstdint>

std::int32_t option_value(const char* text);
bool option_is_help(const char* text);
bool option_help_asked(int argc, char** argv);

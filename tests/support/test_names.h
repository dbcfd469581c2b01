// A GoogleTest parameter name from a file name: every character that is not a
// letter or a digit becomes '_' ("animpro_L-BULLET.CEL" -> "animpro_L_BULLET_CEL").
#pragma once

#include <cctype>
#include <string>

inline std::string test_name_of(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

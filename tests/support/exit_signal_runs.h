// A program under test started as a shell starts it, for the tests that end
// it by one of the four exit signals mid-run: the signals at their defaults
// (but `ignored`, as nohup leaves SIGHUP), none blocked, standard output
// thrown away. exit_signal_cases names the four.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

struct ExitSignalCase {
    const char* name;
    int signal;
};

inline void PrintTo(const ExitSignalCase& c, std::ostream* out) { *out << c.name; }

extern const ExitSignalCase exit_signal_cases[4];

// argv[0] is the program's path; the child's pid.
pid_t start_as_shell_does(const std::vector<std::string>& argv, int ignored = 0);

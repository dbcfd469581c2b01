// A program under test started as a shell starts it, for the tests that end
// it by an exit signal mid-run: the signals at their defaults (but `ignored`,
// as nohup leaves SIGHUP), none blocked, no core file, standard output thrown
// away. exit_signal_cases names the signals tried: the four of a terminal
// and a pipe, and the others whose default ends the process (SIGQUIT's with
// a core), a CPU time limit's, and the lowest and the highest real-time one
// (SIGRTMAX is above 64 where the system has more real-time signals).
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

extern const std::vector<ExitSignalCase> exit_signal_cases;

// argv[0] is the program's path; the child's pid.
pid_t start_as_shell_does(const std::vector<std::string>& argv, int ignored = 0);

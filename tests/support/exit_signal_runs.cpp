/*
 * Forks and execs a program with its signal dispositions, signal mask and core limit set in the
 * child, so the caller's own stay as they were.
 */
#include "exit_signal_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

const std::vector<ExitSignalCase> exit_signal_cases = {
    {"sigterm", SIGTERM}, {"sigint", SIGINT},     {"sighup", SIGHUP},   {"sigpipe", SIGPIPE},
    {"sigquit", SIGQUIT}, {"sigalrm", SIGALRM},   {"sigusr1", SIGUSR1}, {"sigusr2", SIGUSR2},
    {"sigxcpu", SIGXCPU}, {"sigvtalrm", SIGVTALRM}, {"sigprof", SIGPROF}, {"sigrtmin", SIGRTMIN},
    {"sigrtmax", SIGRTMAX}};

pid_t start_as_shell_does(const std::vector<std::string>& argv, int ignored)
{
    // execv wants writable char pointers; these point into the copied strings, which must
    // therefore outlive the call.
    std::vector<std::string> strings = argv;
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across execv, so whatever the test runner ignored would
        // otherwise reach the program.
        for (const ExitSignalCase& c : exit_signal_cases) signal(c.signal, c.signal == ignored ? SIG_IGN : SIG_DFL);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(pointers[0], pointers.data());
        // Reached only when execv fails.
        _exit(127);
    }
    return pid;
}

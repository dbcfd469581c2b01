// Process exit with a list of functions run at exit, as the runtime library
// gives it. dos_exit unwinds instead of calling exit(), so that open files and
// buffers are released on the way and a test can run a whole program in-process.
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "dos.h"
#include "dos_core.h"

namespace {

std::vector<void (*)()>& exit_functions()
{
    static std::vector<void (*)()> functions;
    return functions;
}

// The registered functions, the last registered first; each is taken off the
// list before it runs, so that one that ends the program itself (dos_exit)
// leaves only those before it to run.
void run_exit_functions()
{
    auto& functions = exit_functions();
    while (!functions.empty()) {
        auto function = functions.back();
        functions.pop_back();
        function();
    }
}

}  // namespace

void dos_atexit(void (*function)()) { exit_functions().push_back(function); }

// A fresh virtual PC is a fresh program: nothing registered yet.
void dos_exit_functions_clear() { exit_functions().clear(); }

[[noreturn]] void dos_exit(int code)
{
    run_exit_functions();
    std::fflush(stdout);
    throw DosExit{code};
}

int dos_run(int (*program)(int argc, char** argv), int argc, char** argv)
{
    int code;
    try {
        code = program(argc, argv);
        run_exit_functions();
    } catch (const DosExit& exit) {
        code = exit.code;
    }
    std::fflush(stdout);
    return code;
}

void dos_print_message(const char* message)
{
    std::fputs(message, stdout);
    const std::size_t length = std::strlen(message);
    if (length > 0 && message[length - 1] != '\n' && isatty(STDOUT_FILENO)) std::fputc('\n', stdout);
}

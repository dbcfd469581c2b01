// krfmake in-process, for a program that converts its input on the way to
// its own output (krfexport).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "converter.h"
#include "dos.h"
#include "exit_signals.h"

namespace krfmake {

namespace {

// The last line of what krfmake printed: its message, when it stopped.
std::string last_line(const std::string& name)
{
    std::ifstream in(name);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

}  // namespace

FolderConversion krfmake_in_folder(const char* program, const char* input, const std::vector<std::string>& options,
                                   std::string& folder)
{
    FolderConversion result;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + program + ".XXXXXX";
    {
        ExitSignalsBlocked blocked;
        if (!mkdtemp(pattern.data())) return {255, "", "Unable to create output file"};
        folder = pattern;
        // Held, not armed: krfmake arms and disarms its own output in it.
        exit_signals_hold_folder(folder);
    }
    result.krf = folder + "/animation.krf";
    const std::string log = folder + "/krfmake.txt";

    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved_stdout < 0 || log_fd < 0 || dup2(log_fd, STDOUT_FILENO) < 0) {
        if (log_fd >= 0) close(log_fd);
        if (saved_stdout >= 0) close(saved_stdout);
        return {255, "", "Unable to create output file"};
    }
    close(log_fd);
    std::vector<std::string> arguments = {"krfmake", input, result.krf};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    result.exit_code = dos_run(krfmake_main, static_cast<int>(arguments.size()), argv.data());
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    if (result.exit_code != 0) result.message = last_line(log);
    return result;
}

}  // namespace krfmake

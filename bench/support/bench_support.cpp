/*
 * Keeps the output of measured programs out of a benchmark's tables, and finds its input files and
 * working folder. In-process runs are silenced by swapping descriptor 1 for the whole process,
 * child processes by file actions that leave the parent's descriptors alone.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "converter.h"
#include "program_run.h"

extern char** environ;

QuietStdout::QuietStdout()
{
    // Text already buffered must reach the real output before descriptor 1 changes, or it would be
    // lost.
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
}

QuietStdout::~QuietStdout()
{
    // What the quiet code left in the buffer is pushed out while descriptor 1 is still /dev/null;
    // restoring first would print it.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

int run_quietly(const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings = arguments;
    // These pointers lead into `strings`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (spawned == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int convert_quietly(const std::string& flic, const std::string& krf)
{
    QuietStdout quiet;
    return run_program(krfmake::krfmake_main, "krfmake", {flic, krf});
}

std::vector<std::string> bench_samples(const std::string& folder, const std::string& only)
{
    std::vector<std::string> samples;
    std::error_code error;
    // With `error` passed, a folder that cannot be opened yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const bool checksums = name.ends_with(".md5") || name.ends_with(".framemd5") || name.ends_with(".md");
        if (entry.is_regular_file() && !checksums && name.find(only) != std::string::npos)
            samples.push_back(entry.path().string());
    }
    std::sort(samples.begin(), samples.end());
    return samples;
}

std::string bench_temp_folder(const std::string& stem)
{
    // mkdtemp replaces the X's in place, so `folder` then holds the real path.
    std::string folder = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (mkdtemp(folder.data())) return folder;
    std::perror("mkdtemp");
    return "";
}

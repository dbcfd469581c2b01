// The exit signals' handler and its prepared path. Everything the handler
// calls is async-signal-safe: unlink, open, getdents64, unlinkat, close,
// rmdir, signal and raise; the path is a copy made before it is published.
#include "exit_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

constexpr int exit_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
struct sigaction saved_actions[std::size(exit_signals)];
bool handlers_installed;

std::string armed_path;                   // owned here; published through signal_path
const char* volatile signal_path;         // what the handler removes, or null
volatile sig_atomic_t signal_path_is_folder;
std::string held_folder;                  // owned here; published through signal_folder
const char* volatile signal_folder;       // removed by the handler after signal_path, or null

// The files in a folder of our own, then the folder. Entries are read with
// getdents64 into a buffer on the stack (readdir may allocate); passes repeat
// until one finds nothing to remove, since removing entries while reading the
// folder may let a read pass over some.
extern "C" void remove_output_on_signal(int signal_number)
{
    if (const char* path = signal_path) {
        if (signal_path_is_folder) output_remove_folder(path);
        else unlink(path);
    }
    if (const char* folder = signal_folder) output_remove_folder(folder);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The handler runs with all four blocked, so that a second signal waits
// for the first one's removal and then ends the process by the default.
void install_handlers()
{
    for (std::size_t i = 0; i < std::size(exit_signals); ++i) {
        sigaction(exit_signals[i], nullptr, &saved_actions[i]);
        if (saved_actions[i].sa_handler != SIG_DFL || (saved_actions[i].sa_flags & SA_SIGINFO)) continue;
        struct sigaction action = {};
        action.sa_handler = remove_output_on_signal;
        sigemptyset(&action.sa_mask);
        for (int s : exit_signals) sigaddset(&action.sa_mask, s);
        sigaction(exit_signals[i], &action, nullptr);
    }
    handlers_installed = true;
}

// The signals back to what they were, once nothing is left to remove.
void restore_handlers_when_idle()
{
    if (!handlers_installed || signal_path || signal_folder) return;
    for (std::size_t i = 0; i < std::size(exit_signals); ++i) sigaction(exit_signals[i], &saved_actions[i], nullptr);
    handlers_installed = false;
}

// The folder's next entries, with the system call that a signal handler may make.
ssize_t read_folder_entries(int folder, char* entries, std::size_t size)
{
#if defined(__EMSCRIPTEN__)  // the web build's C library has it under its older name
    return getdents(folder, reinterpret_cast<dirent*>(entries), size);
#else
    return getdents64(folder, entries, size);
#endif
}

}  // namespace

void output_remove_folder_entries(int folder)
{
    alignas(8) char entries[4096];
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(folder, 0, SEEK_SET) != 0) break;
        for (ssize_t n; (n = read_folder_entries(folder, entries, sizeof entries)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                unsigned short length;
                std::memcpy(&length, entries + at + offsetof(dirent64, d_reclen), sizeof length);
                const char* name = entries + at + offsetof(dirent64, d_name);
                const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                if (!dots && unlinkat(folder, name, 0) == 0) removed = true;
                if (length == 0) break;
                at += length;
            }
        }
    }
}

void output_remove_folder(const char* path)
{
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        output_remove_folder_entries(folder);
        close(folder);
    }
    rmdir(path);
}

ExitSignalsBlocked::ExitSignalsBlocked()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : exit_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_mask_);
}

ExitSignalsBlocked::~ExitSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_mask_, nullptr); }

void exit_signals_arm(const std::string& path, ExitSignalsPath kind)
{
    signal_path = nullptr;
    armed_path = path;
    signal_path_is_folder = kind == ExitSignalsPath::folder;
    signal_path = armed_path.c_str();
    if (!handlers_installed) install_handlers();
}

void exit_signals_disarm()
{
    signal_path = nullptr;
    armed_path.clear();
    restore_handlers_when_idle();
}

void exit_signals_hold_folder(const std::string& folder)
{
    signal_folder = nullptr;
    held_folder = folder;
    signal_folder = held_folder.c_str();
    if (!handlers_installed) install_handlers();
}

void exit_signals_release_folder()
{
    signal_folder = nullptr;
    held_folder.clear();
    restore_handlers_when_idle();
}

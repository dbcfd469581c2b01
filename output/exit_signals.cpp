// The exit signals' handler and its prepared path. Everything the handler
// calls is async-signal-safe: unlink, open, getdents64, unlinkat, close,
// rmdir, signal and raise; the path is a copy made before it is published.
#include "exit_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

// Every signal whose default ends the process and that comes from outside:
// kill's, the terminal's, a closed pipe's, the timers', a CPU time limit's
// (SIGXCPU), the user's and the real-time ones. Left out are SIGXFSZ, which
// the writers ignore so that a write past the file-size limit fails with
// EFBIG and their error path runs (temp_output.h), and the faults of the
// program's own code (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS): after one of them its memory, the armed path with it, is not to
// be trusted with a removal.
constexpr int fixed_exit_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

// The signals above and SIGRTMIN to SIGRTMAX, each once.
sigset_t exit_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : fixed_exit_signals) sigaddset(&set, s);
#if defined(SIGRTMIN) && defined(SIGRTMAX) && !defined(__EMSCRIPTEN__)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
#endif
    return set;
}

// One above the highest signal number of the system: SIGRTMAX, read at run
// time, is below it (64 on x86 and ARM, 127 on MIPS).
#if defined(_NSIG)
constexpr int SIGNAL_LIMIT = _NSIG;
#elif defined(NSIG)
constexpr int SIGNAL_LIMIT = NSIG;
#else
constexpr int SIGNAL_LIMIT = 65;  // the web build's C library: no real-time signals
#endif
struct sigaction saved_actions[SIGNAL_LIMIT];
bool handlers_installed;

bool is_exit_signal(const sigset_t& set, int s) { return sigismember(&set, s) == 1; }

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

// The handler runs with all of them blocked, so that a second signal waits
// for the first one's removal and then ends the process by the default.
void install_handlers()
{
    const sigset_t set = exit_signal_set();
    for (int s = 1; s < SIGNAL_LIMIT; ++s) {
        if (!is_exit_signal(set, s)) continue;
        sigaction(s, nullptr, &saved_actions[s]);
        if (saved_actions[s].sa_handler != SIG_DFL || (saved_actions[s].sa_flags & SA_SIGINFO)) continue;
        struct sigaction action = {};
        action.sa_handler = remove_output_on_signal;
        action.sa_mask = set;
        sigaction(s, &action, nullptr);
    }
    handlers_installed = true;
}

// The signals back to what they were, once nothing is left to remove.
void restore_handlers_when_idle()
{
    if (!handlers_installed || signal_path || signal_folder) return;
    const sigset_t set = exit_signal_set();
    for (int s = 1; s < SIGNAL_LIMIT; ++s)
        if (is_exit_signal(set, s)) sigaction(s, &saved_actions[s], nullptr);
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
    const sigset_t set = exit_signal_set();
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

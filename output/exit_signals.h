// The signals that end a run from outside: every one whose default ends the
// process, SIGTERM (kill), SIGINT (Ctrl+C), SIGQUIT, SIGHUP (a closed
// terminal), SIGPIPE (standard output a pipe whose reader has gone), SIGALRM,
// SIGXCPU (a CPU time limit), SIGUSR1 and the others, the real-time ones
// too; not SIGXFSZ, which the writers ignore (temp_output.h), nor the
// faults of the program's own code. While an output is being written under a temporary name, their
// handler removes it and ends the process by the same signal, so that an
// existing target stays and the shell still sees 128 + the signal. A signal
// that the caller ignores (as nohup does) stays ignored, and one that the
// program handles itself (krfshow's SIGINT, which ends a run as a key does)
// keeps its handler.
//
// The temporary path is named and forgotten only while the signals are
// blocked, so that the handler never sees it half-written and never removes
// a name that a rename has just put in place:
//
//   { ExitSignalsBlocked blocked; create the file; exit_signals_arm(...); }
//   ... write ...
//   { ExitSignalsBlocked blocked; rename or remove it; exit_signals_disarm(); }
//
// ExitSignalsBlocked      blocks those signals for its lifetime; one that
//                         comes meanwhile is taken when it ends.
// exit_signals_arm(path, kind)
//                         with the signals blocked, once the file or folder
//                         exists: the handler takes each signal that is at
//                         its default and removes `path` (a folder with the files
//                         in it). A second call names another path.
// exit_signals_disarm()   with the signals blocked, once the path is gone or
//                         renamed: the path is forgotten and the signals go
//                         back to what they were. Harmless when not armed.
// exit_signals_hold_folder(folder), exit_signals_release_folder()
//                         the same for a folder of the program's own in which
//                         another writer arms and disarms its own output
//                         (krfexport's conversion by krfmake): while held,
//                         the handler removes it after the armed path, and
//                         disarming leaves the handlers in place.
#pragma once

#include <signal.h>

#include <string>

enum class ExitSignalsPath { file, folder };

class ExitSignalsBlocked {
public:
    ExitSignalsBlocked();
    ~ExitSignalsBlocked();
    ExitSignalsBlocked(const ExitSignalsBlocked&) = delete;
    ExitSignalsBlocked& operator=(const ExitSignalsBlocked&) = delete;

private:
    sigset_t saved_mask_;
};

void exit_signals_arm(const std::string& path, ExitSignalsPath kind);
void exit_signals_disarm();
void exit_signals_hold_folder(const std::string& folder);
void exit_signals_release_folder();
// Removes a folder's entries and then the folder; async-signal-safe, so the
// handler uses it too. The _entries form empties the folder open as `folder`.
void output_remove_folder(const char* path);
void output_remove_folder_entries(int folder);

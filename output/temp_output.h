// A temporary output beside its target: what krfmake, krfexport, krfthumb,
// krfdemo and the video writer write under a hidden name in the target's
// folder and rename over the target only once it is complete, so that a
// failed run leaves neither a partial file nor a damaged earlier one behind.
// The C library only.
//
// The hidden name is "." + name + ".XXXXXX" (mkstemp's template), the name
// shortened so that the whole fits in the folder's longest name: whenever the
// file system takes the target's name, it takes the hidden one.
//
//   if (const char* refusal = output_refusal(target, input_fd)) stop with it;
//   fd = output_create_armed(target, temp)     (or output_create_file / _folder)
//   ... write through fd, never by reopening temp ...
//   if (!output_is_ours(temp, fd)) stop; close fd
//   { ExitSignalsBlocked blocked; output_place(temp, target); exit_signals_disarm(); }
//
// or, for a file built whole in memory, all of that in one call:
//
//   if (const char* refusal = output_refusal(target, input_fd)) stop with it;
//   if (!output_write_file(target, bytes)) stop;
//
// Whoever may write the target's folder may replace the hidden file while it
// is written (by a symlink to a file of someone else's, say): the file is only
// ever written through the descriptor that created it, and is put in place only
// while its name still leads to that file. A file grown past the process's
// file-size limit fails its write with EFBIG instead of ending the process by
// SIGXFSZ, so that the writer's error path runs.
//
// output_is_input(target, input_fd)
//                         whether `target` leads to the file open as
//                         input_fd (-1: no input), under its own name or
//                         another, or through a link.
// output_refusal(target, input_fd)
//                         before anything is created: null when the output
//                         may go to `target`, else the message that refuses
//                         it. A target that exists must be a regular file
//                         that the user may write (a rename would replace it
//                         even without that: "Unable to create output file"),
//                         and not the file open as input_fd, under another
//                         name or through a link ("Input and output are the
//                         same file"); input_fd is -1 for a caller without an
//                         input. A name longer than its folder takes is
//                         refused too.
// output_create_file(target, temp)
//                         creates the hidden file beside `target` with the
//                         existing target's mode, else 0666 less the umask;
//                         `temp` gets its name. The open descriptor, or -1
//                         (also for a target's name longer than its folder
//                         takes, which the rename would refuse). From the
//                         first call on, SIGXFSZ is ignored unless the
//                         program handles it.
// output_create_armed(target, temp)
//                         output_create_file with the exit signals blocked,
//                         and the file armed for them (exit_signals.h) as soon
//                         as it exists; `temp` is set only when it does.
// output_create_folder(target, temp)
//                         creates a hidden folder (mode 0700) beside `target`
//                         for the files of a numbered pattern; its name is
//                         made from the target's with each '%' turned into
//                         '_', so that the folder's name is no pattern. Its
//                         descriptor (O_DIRECTORY), or -1; the files in it are
//                         made and renamed relative to that descriptor.
// output_is_ours(temp, fd)
//                         `temp` still names the regular file open as `fd`
//                         (no symlink or other file put in its place).
// output_place(temp, target)
//                         renames the complete temporary file over `target`.
// output_write_all(fd, bytes)
//                         writes every byte through fd, again after a signal
//                         interrupted a write; false where a write fails or
//                         writes nothing (a full disk, the file-size limit).
// output_write_file(target, bytes)
//                         `bytes` as the file `target`, after the caller's
//                         output_refusal: written whole into an armed hidden
//                         file beside it, closed, and renamed over `target`
//                         while the hidden name still leads to that file.
//                         False when any step fails; the hidden file is then
//                         removed and an existing target stays as it was.
//                         krfdemo's FLC and krfthumb's PNG.
// output_folder_of(name), output_base_of(name)
//                         the folder part of a name ("" or up to its last
//                         '/', included) and what follows it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

bool output_is_input(const std::string& target, int input_fd);
const char* output_refusal(const std::string& target, int input_fd);
int output_create_file(const std::string& target, std::string& temp);
int output_create_armed(const std::string& target, std::string& temp);
int output_create_folder(const std::string& target, std::string& temp);
bool output_is_ours(const std::string& temp, int fd);
bool output_place(const std::string& temp, const std::string& target);
bool output_write_all(int fd, std::span<const std::uint8_t> bytes);
bool output_write_file(const std::string& target, std::span<const std::uint8_t> bytes);
std::string output_folder_of(const std::string& name);
std::string output_base_of(const std::string& name);

// The hidden file or folder beside a target, its checks and its rename.
#include "temp_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "exit_signals.h"

namespace {

// An empty folder is what output_folder_of gives for a bare name, so the current directory is
// asked. pathconf returns -1 both on failure and for no limit; NAME_MAX then stands in.
std::size_t longest_name(const std::string& folder)
{
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Checked apart from the hidden name, whose stem is cut to fit: a target too long would otherwise
// fail only at the rename, after all the writing.
bool name_fits(const std::string& target)
{
    return output_base_of(target).size() <= longest_name(output_folder_of(target));
}

// "." + stem + ".XXXXXX" in the target's folder, the stem cut to fit.
bool hidden_name(const std::string& target, const std::string& stem, std::string& temp)
{
    constexpr std::size_t added = 8;  // "." before, ".XXXXXX" after
    const std::string folder = output_folder_of(target);
    const std::size_t name_max = longest_name(folder);
    if (name_max <= added) return false;
    // With a limit of 255 the stem keeps at most 247 bytes: 1 + 247 + 7 = 255. The target's own
    // folder keeps the later rename within one directory.
    temp = folder + "." + stem.substr(0, std::min(stem.size(), name_max - added)) + ".XXXXXX";
    return true;
}

// A write past RLIMIT_FSIZE then fails with EFBIG, which the writers report.
void ignore_file_size_signal()
{
    struct sigaction current;
    if (sigaction(SIGXFSZ, nullptr, &current) != 0) return;
    // Only the default action is replaced, so a handler or an ignore already set stays.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) return;
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

// The slash stays with the folder, so folder + base gives the name back: "out/a.gif" splits into
// "out/" and "a.gif", "a.gif" into "" and "a.gif".
std::string output_folder_of(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string output_base_of(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Device and inode are compared, not names, so a link to the input or another spelling of its path
// is found too.
bool output_is_input(const std::string& target, int input_fd)
{
    struct stat named, input;
    return input_fd >= 0 && stat(target.c_str(), &named) == 0 && fstat(input_fd, &input) == 0 &&
           named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

const char* output_refusal(const std::string& target, int input_fd)
{
    static const char refused[] = "Unable to create output file";
    struct stat existing;
    if (stat(target.c_str(), &existing) != 0) return name_fits(target) ? nullptr : refused;
    // Writing the output over the input would destroy the input.
    if (output_is_input(target, input_fd)) return "Input and output are the same file";
    if (!S_ISREG(existing.st_mode)) return refused;
    // The target is replaced by a rename, which the folder's permissions
    // allow; a target that the user may not write is refused, as opening it
    // for writing would be.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return refused;
    return nullptr;
}

int output_create_file(const std::string& target, std::string& temp)
{
    mode_t mode;
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0) {
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
        mode = existing.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (!name_fits(target) || !hidden_name(target, output_base_of(target), temp)) return -1;
    ignore_file_size_signal();
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // mkostemp creates the file as 0600, and fchmod does not apply the umask, hence the masking
    // above.
    fchmod(fd, mode);
    return fd;
}

int output_create_armed(const std::string& target, std::string& temp)
{
    // Blocked from before the creation until the path is armed, so that no exit signal can fall
    // between them and leave the file behind.
    ExitSignalsBlocked blocked;
    std::string created;
    const int fd = output_create_file(target, created);
    if (fd >= 0) {
        temp = created;
        exit_signals_arm(temp, ExitSignalsPath::file);
    }
    return fd;
}

int output_create_folder(const std::string& target, std::string& temp)
{
    std::string stem = output_base_of(target);
    // A numbered pattern's '%' stays out of the folder's name: "f%03d.png" gives
    // ".f_03d.png.XXXXXX".
    std::replace(stem.begin(), stem.end(), '%', '_');
    if (!hidden_name(target, stem, temp) || !mkdtemp(temp.data())) return -1;
    ignore_file_size_signal();
    // The folder just made, not whatever took its name since.
    const int fd = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folder;
    // mkdtemp makes the folder 0700 for the effective user, so another owner or any group or other
    // bit means a different folder. On success the caller owns the descriptor.
    if (fd >= 0 && fstat(fd, &folder) == 0 && folder.st_uid == geteuid() && (folder.st_mode & 077) == 0) return fd;
    if (fd >= 0) close(fd);
    rmdir(temp.c_str());
    return -1;
}

bool output_write_all(int fd, std::span<const std::uint8_t> bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part: after 4096 of 10000 bytes the next starts at 4096. An empty
        // span succeeds without a write.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool output_write_file(const std::string& target, std::span<const std::uint8_t> bytes)
{
    std::string temp;
    const int fd = output_create_armed(target, temp);
    if (fd < 0) return false;
    bool written = output_write_all(fd, bytes) && output_is_ours(temp, fd);
    // close stands first so that it runs even after a failed write; its own failure also keeps the
    // file from being placed.
    written = close(fd) == 0 && written;
    // Held until the return, so the rename or removal and the disarming are one step to the
    // handler.
    ExitSignalsBlocked blocked;
    const bool placed = written && output_place(temp, target);
    if (!placed) unlink(temp.c_str());
    exit_signals_disarm();
    return placed;
}

bool output_is_ours(const std::string& temp, int fd)
{
    // lstat does not follow a symbolic link, so one standing at the temporary name fails the
    // regular-file test.
    struct stat open_file, named;
    return fstat(fd, &open_file) == 0 && lstat(temp.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

bool output_place(const std::string& temp, const std::string& target)
{
    return std::rename(temp.c_str(), target.c_str()) == 0;
}

// The hidden file or folder beside a target, its checks and its rename.
#include "temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "exit_signals.h"

namespace {

std::size_t longest_name(const std::string& folder)
{
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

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
    temp = folder + "." + stem.substr(0, std::min(stem.size(), name_max - added)) + ".XXXXXX";
    return true;
}

}  // namespace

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

const char* output_refusal(const std::string& target, int input_fd)
{
    static const char refused[] = "Unable to create output file";
    struct stat existing;
    if (stat(target.c_str(), &existing) != 0) return name_fits(target) ? nullptr : refused;
    // Writing the output over the input would destroy the input.
    struct stat input;
    if (input_fd >= 0 && fstat(input_fd, &input) == 0 && input.st_dev == existing.st_dev &&
        input.st_ino == existing.st_ino)
        return "Input and output are the same file";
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
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (!name_fits(target) || !hidden_name(target, output_base_of(target), temp)) return -1;
    const int fd = mkstemp(temp.data());
    if (fd < 0) return -1;
    fchmod(fd, mode);
    return fd;
}

int output_create_armed(const std::string& target, std::string& temp)
{
    ExitSignalsBlocked blocked;
    std::string created;
    const int fd = output_create_file(target, created);
    if (fd >= 0) {
        temp = created;
        exit_signals_arm(temp, ExitSignalsPath::file);
    }
    return fd;
}

bool output_create_folder(const std::string& target, std::string& temp)
{
    std::string stem = output_base_of(target);
    std::replace(stem.begin(), stem.end(), '%', '_');
    return hidden_name(target, stem, temp) && mkdtemp(temp.data()) != nullptr;
}

bool output_place(const std::string& temp, const std::string& target)
{
    return std::rename(temp.c_str(), target.c_str()) == 0;
}

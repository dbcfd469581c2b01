/*
 * Picks the identity that a permission test's child runs as, puts the program where that identity
 * can run it, and checks the reach of files beforehand. other_user sets the switches flag from the
 * effective uid, and the flag steers the rest: without it nothing is copied, no identity changes
 * and reach is checked in the test's own process. With it, ProgramCopy does its work while still
 * root, and only a forked child should call become_other_user, because the change cannot be undone
 * and the parent needs its rights to remove the copy.
 */
#include "other_user.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "peers.h"

OtherUser other_user()
{
    OtherUser user;
    const uid_t self = geteuid();
    if (self != 0) {
        user.uid = self;
        user.gid = getegid();
        user.name = "the test's own user (uid " + std::to_string(self) + ")";
        return user;
    }
    const passwd* nobody = getpwnam("nobody");
    // The fallback id serves systems whose user database has no such entry.
    user.uid = nobody ? nobody->pw_uid : 65534;
    user.gid = nobody ? nobody->pw_gid : 65534;
    user.switches = true;
    user.name = "nobody (uid " + std::to_string(user.uid) + ")";
    return user;
}

bool become_other_user(const OtherUser& user)
{
    if (!user.switches) return true;
    // The order matters: setgroups and setgid need the rights that setuid gives up, so the uid
    // goes last. Emptying the group list drops root's supplementary groups, which could still open
    // files to the child.
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) return false;
    return geteuid() != 0;
}

// path_ starts as the original and changes only in the last statement, so an early return leaves
// path() usable. folder_ is set as soon as the folder exists, so the destructor removes a
// half-made copy too.
ProgramCopy::ProgramCopy(const OtherUser& user, const std::string& program) : program_(program), path_(program)
{
    if (!user.switches) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "krf-program-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    // The program in bin/ and the modules it loads where it finds them from
    // there, as the package lays them out.
    namespace fs = std::filesystem;
    const std::string copy = folder_ + "/bin/" + fs::path(program).filename().string();
    const fs::path modules = fs::path(program).parent_path() / KRF_MODULE_DIR_FROM_PROGRAM;
    const fs::path copied_modules = (fs::path(folder_) / "bin" / KRF_MODULE_DIR_FROM_PROGRAM).lexically_normal();
    std::error_code error;
    // mkdtemp creates the folder with mode 0700, which would shut the other user out.
    if (chmod(folder_.c_str(), 0755) != 0 || !fs::create_directories(copied_modules, error) ||
        !fs::copy_file(program, copy, error) || chmod(copy.c_str(), 0755) != 0)
        return;  // the program where it is: require_reach says whether the user reaches it
    // The umask may have narrowed the folders just created, so each gets its mode explicitly, from
    // the innermost up to but not including folder_.
    for (fs::path folder = copied_modules; folder.string().size() > folder_.size(); folder = folder.parent_path())
        chmod(folder.c_str(), 0755);
    chmod((folder_ + "/bin").c_str(), 0755);
    for (const fs::directory_entry& module : fs::directory_iterator(modules, error)) {
        const fs::path target = copied_modules / module.path().filename();
        if (module.path().extension() != ".so" || !fs::copy_file(module.path(), target, error) ||
            chmod(target.c_str(), 0644) != 0)
            return;
    }
    path_ = copy;
}

ProgramCopy::~ProgramCopy()
{
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

std::string ProgramCopy::description() const
{
    if (path_ == program_) return path_;
    return std::filesystem::path(program_).filename().string() + " (a copy at " + path_ + ")";
}

namespace {

// access(2) as the user, in a child that becomes it.
bool reaches(const OtherUser& user, const Reach& reach)
{
    if (!user.switches) return access(reach.path.c_str(), reach.mode) == 0;
    const pid_t pid = fork();
    if (pid < 0) return false;
    // access checks the real uid, which setuid called as root changes along with the effective
    // one. _exit keeps the child from running the test process's exit handlers or flushing its
    // buffered output a second time.
    if (pid == 0) _exit(become_other_user(user) && access(reach.path.c_str(), reach.mode) == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string require_reach(const OtherUser& user, const std::vector<Reach>& paths)
{
    for (const Reach& reach : paths) {
        if (reaches(user, reach)) continue;
        return skip_unless_ci(reach.path + " is out of reach of " + user.name +
                              ", who must run the test's program (a folder above it is closed to other users; "
                              "TMPDIR names where the tests' files go, /tmp when unset)");
    }
    return "";
}

// Another user for the tests that must see a file's permissions bind: as
// root, whom no permission binds, a child process becomes `nobody`; as any
// other user the child stays the test's own user, whom the owner's bits bind.
// What such a child runs and reads must be within that user's reach: a
// checkout under root's home (mode 0700) is not, so the program it runs is
// a copy in a folder that every user may enter.
//
// other_user         the user the child runs as, and how a message names it
// become_other_user  in the child (after fork): setgroups, setgid, setuid;
//                    false when that fails or root's rights remain
// ProgramCopy        the program as the other user can run it: as root a
//                    copy in bin/ of a fresh folder of the temporary folder,
//                    with the modules it loads beside it as installed
//                    (each level at least r-x for everybody), removed with
//                    it; otherwise the program where it is
// require_reach      "" when the other user may search every folder up to
//                    each path and read it (execute it, for a program);
//                    otherwise the reason that the test skips itself with,
//                    and in CI (CI=true) a failure of the test as well, as
//                    require_peer does for a missing peer
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool switches = false;  // the test runs as root, the child as this user
    std::string name;       // "nobody (uid 65534)", "the test's own user (uid 1000)"
};

OtherUser other_user();
bool become_other_user(const OtherUser& user);

class ProgramCopy {
public:
    ProgramCopy(const OtherUser& user, const std::string& program);
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    const std::string& path() const { return path_; }
    // "krfexport (a copy at FOLDER/bin/krfexport)", FOLDER a temporary folder, or the path alone.
    std::string description() const;

private:
    std::string program_;
    std::string folder_;  // "" when no copy was made
    std::string path_;
};

struct Reach {
    std::string path;
    int mode;  // access(2)'s R_OK, W_OK, X_OK
};

std::string require_reach(const OtherUser& user, const std::vector<Reach>& paths);

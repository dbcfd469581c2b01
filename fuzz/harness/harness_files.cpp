/*
 * Gives the harnesses a rewritable in-memory input with a path, and a temporary folder whose
 * contents can be listed and emptied. Both constructors abort on failure, so later calls can rely
 * on an open descriptor and an existing folder. The destructor and clear() work from the names
 * that entries() returns.
 */
#include "harness_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

MemoryFile::MemoryFile(const char* name)
{
    fd_ = memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    // The path leads through this process's descriptor table, so it names the file only while fd_
    // stays open.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

bool MemoryFile::assign(std::span<const std::uint8_t> bytes)
{
    // Without this, an input shorter than the one before would keep the old tail.
    if (ftruncate(fd_, 0) != 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

HarnessFolder::HarnessFolder(const char* prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    dir_ = pattern;
}

HarnessFolder::~HarnessFolder()
{
    clear();
    rmdir(dir_.c_str());
}

std::vector<std::string> HarnessFolder::entries() const
{
    std::vector<std::string> names;
    DIR* dir = opendir(dir_.c_str());
    // A name that is no file keeps a lost folder from passing for an empty one.
    if (!dir) return {"(folder gone)"};
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

void HarnessFolder::clear() const
{
    for (const std::string& name : entries()) unlink(path(name).c_str());
}

std::vector<std::uint8_t> harness_read_file(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    std::uint8_t buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

// Files for the harnesses: the input as a memory-backed file that the
// programs open by name, and a private folder for what they write.
//
//   MemoryFile       a memfd, rewritten for every input; path() names it for
//                    fopen (/proc/self/fd/N, opened afresh at offset 0).
//   HarnessFolder    a folder made once per process under $TMPDIR (or /tmp)
//                    and removed with its files when the process ends
//                    normally; entries() lists what it holds now.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class MemoryFile {
public:
    explicit MemoryFile(const char* name);
    // False when the bytes could not be written whole.
    bool assign(std::span<const std::uint8_t> bytes);
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

class HarnessFolder {
public:
    explicit HarnessFolder(const char* prefix);
    ~HarnessFolder();
    HarnessFolder(const HarnessFolder&) = delete;
    HarnessFolder& operator=(const HarnessFolder&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> entries() const;
    void clear() const;

private:
    std::string dir_;
};

std::vector<std::uint8_t> harness_read_file(const std::string& path);

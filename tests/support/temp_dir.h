// Files for tests: a fresh folder that is removed with its files, and whole
// files written in one call (read_file_bytes in krf_reader.h reads them back);
// write_all writes `count` bytes to a descriptor (a FIFO that a program under
// test reads), false when the reader has gone.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `bytes` as the file `name` in the folder and returns its path.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::string dir_;
};

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool file_exists(const std::string& path);
bool write_all(int fd, const std::uint8_t* bytes, std::size_t count);

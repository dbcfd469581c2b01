/*
 * Creates and removes test folders under the system's temporary directory and writes whole buffers
 * to files or descriptors.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "krftest-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
}

TempDir::~TempDir() { std::filesystem::remove_all(dir_); }

std::string TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    write_bytes(path(name), bytes);
    return path(name);
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

bool write_all(int fd, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        // write may take only part of the bytes: if 4 of 10 go, the next round starts at byte 4
        // with 6 left.
        const ssize_t n = write(fd, bytes, count);
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}


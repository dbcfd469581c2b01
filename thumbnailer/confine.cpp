// The thumbnail made in a child process that seccomp confines: whatever a
// hostile file makes of the decoders, the child can only compute, write its
// result and its message, and end. See thumbnailer.h.
#include <errno.h>
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "byte_io.h"
#include "dos.h"
#include "player.h"
#include "temp_output.h"
#include "thumbnailer.h"

namespace krfthumb {

using namespace krfshow;

namespace {

// What the child sends: width and height (32 bits each, little-endian),
// then the pixels in 0xRRGGBB, 32 bits each, row after row.
constexpr std::size_t RESULT_HEADER_SIZE = 8;
constexpr std::size_t LARGEST_RESULT = RESULT_HEADER_SIZE + std::size_t{4} * THUMBNAIL_LARGEST_SIDE * THUMBNAIL_LARGEST_SIDE;

// The child's work, handed through globals to its dos_run.
struct ChildWork {
    std::span<const std::uint8_t> input;
    int longer_side = 0;
    int result_fd = -1;
};
ChildWork child_work;

int child_entry(int, char**)
{
    const ThumbnailImage image = thumbnail_of(child_work.input, child_work.longer_side);
    std::uint8_t header[RESULT_HEADER_SIZE];
    put_le32(header, static_cast<std::uint32_t>(image.width));
    put_le32(header + 4, static_cast<std::uint32_t>(image.height));
    const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                                               image.pixels.size() * sizeof image.pixels[0]);
    if (!output_write_all(child_work.result_fd, header) || !output_write_all(child_work.result_fd, pixels))
        return 255;
    return 0;
}

[[noreturn]] void run_child(std::span<const std::uint8_t> input, int longer_side, int result_fd)
{
    // Ended with krfthumb, whatever ends it.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(255);
    // A child that the filter ends, or a fault, leaves no core file: a hostile
    // file is not to fill the disk with the thumbnailer's memory.
    prctl(PR_SET_DUMPABLE, 0);
    // Standard output gets its buffer now: its first write would otherwise
    // ask the system what the descriptor is, a call the filter refuses.
    static char output_buffer[4096];
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    if (!thumbnail_confine(result_fd)) {
        std::fputs("Unable to confine the thumbnail's decoding", stdout);
        std::fflush(stdout);
        _exit(255);
    }
    child_work = {input, longer_side, result_fd};
    char name[] = "krfthumb";
    char* argv[] = {name, nullptr};
    const int code = dos_run(child_entry, 1, argv);
    std::fflush(stdout);
    _exit(code);
}

std::string signal_name(int signal_number)
{
    const char* abbreviation = sigabbrev_np(signal_number);
    return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal_number);
}

}  // namespace

bool thumbnail_confine(int result_fd)
{
    if (!THUMBNAIL_CONFINED) return true;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return false;
    bool added = true;
    // An argument equal to a value, every field of the comparison given (the
    // library's SCMP_An macros leave the second datum to the initializer).
    auto equals = [](unsigned argument, scmp_datum_t value) { return scmp_arg_cmp{argument, SCMP_CMP_EQ, value, 0}; };
    auto allow = [&](int call) { added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0; };
    // Memory, as the allocator and the C++ runtime ask for it.
    for (int call : {SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise),
                     SCMP_SYS(mprotect)})
        allow(call);
    // Time and signals as the C library uses them, and the end.
    for (int call : {SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(futex), SCMP_SYS(rt_sigprocmask),
                     SCMP_SYS(rt_sigreturn), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allow(call);
    // Writes to the message's standard output and standard error and to the
    // result's pipe, nowhere else; a descriptor may be closed.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO, result_fd})
        added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, equals(0, static_cast<scmp_datum_t>(fd))) == 0;
    allow(SCMP_SYS(close));
    // isatty on them: a message on a terminal ends with a line end.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 2,
                                          equals(0, static_cast<scmp_datum_t>(fd)),
                                          equals(1, static_cast<scmp_datum_t>(TCGETS))) == 0;
    const bool loaded = added && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

ThumbnailImage thumbnail_confined(std::span<const std::uint8_t> input, int longer_side)
{
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) fatal_error("Unable to start the thumbnail's decoding");
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) fatal_error("Unable to start the thumbnail's decoding");
    if (child == 0) {
        close(result[0]);
        run_child(input, longer_side, result[1]);
    }
    close(result[1]);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(result[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // No more than the largest thumbnail: a child gone wrong costs no more memory.
        if (bytes.size() + got > LARGEST_RESULT) {
            kill(child, SIGKILL);
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(result[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // The child has said why it stopped.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) dos_exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) fatal_error("The thumbnail's decoding ended by " + signal_name(WTERMSIG(status)));

    ThumbnailImage image;
    if (bytes.size() >= RESULT_HEADER_SIZE) {
        ByteReader header(std::span<const std::uint8_t>(bytes.data(), RESULT_HEADER_SIZE));
        image.width = static_cast<int>(header.u32());
        image.height = static_cast<int>(header.u32());
    }
    const bool sized = image.width >= 1 && image.height >= 1 && std::max(image.width, image.height) == longer_side;
    if (!sized || bytes.size() != RESULT_HEADER_SIZE + std::size_t(image.width) * image.height * 4)
        fatal_error("The thumbnail's decoding gave no image");
    image.pixels.resize(std::size_t(image.width) * image.height);
    std::memcpy(image.pixels.data(), bytes.data() + RESULT_HEADER_SIZE, image.pixels.size() * 4);
    return image;
}

}  // namespace krfthumb

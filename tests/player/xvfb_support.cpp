/*
 * Starts and reaps child processes, brings up a private X server as one of them, and reads that
 * server's screen and window tree through Xlib. XvfbServer owns its Process and learns the display
 * number through a pipe the child inherits, then connects to it. Failures in the constructors
 * leave a state to be asked for, not an exception: started() is false or display() is null, and
 * error() works out the reason from how far the start got.
 */
#include "xvfb_support.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                 const std::string& out, const std::string& err)
{
    // The extra entries come first, so a lookup that takes the first match, as glibc's getenv
    // does, prefers them to an inherited duplicate.
    std::vector<std::string> env_strings = extra_env;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    // These arrays point into the strings' own buffers, so env_strings and arg_strings must stay
    // unchanged until the spawn has returned.
    std::vector<char*> env, args;
    for (std::string& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_strings = argv;
    for (std::string& s : arg_strings) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process()
{
    // running() also reaps a child that has already ended, so the signal can't reach a process
    // that has since been given the same pid.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Process::stop()
{
    if (!running()) return;
    kill(pid_, SIGTERM);
    // A child that ignores SIGTERM is still running after this; the destructor then kills it.
    wait_for(5s);
}

bool Process::running()
{
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Death by a signal is coded as shells do it: SIGKILL, 9, gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !exited_;
}

int Process::wait_for(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    // A timeout leaves the child running, and -1 also stands for one that never started.
    return exited_ ? code_ : -1;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    // A missing file gives the same empty string as an empty one.
    text << in.rdbuf();
    return text.str();
}

XvfbServer::XvfbServer(int width, int height, const std::string& log_prefix) : log_prefix_(log_prefix)
{
    // Xvfb picks a display number that nobody uses and writes it to the pipe
    // once it listens (-displayfd): no guessing from lock files, which other
    // runs may leave behind or hide in a /tmp of their own.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    fcntl(ready[1], F_SETFD, 0);  // the write end goes to Xvfb
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, log_prefix_ + ".out", log_prefix_ + ".err");
    // While this copy stayed open, read() could not report end of file when Xvfb exits.
    close(ready[1]);
    std::string number;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         server_->started() && std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos;) {
        pollfd wait{ready[0], POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        char bytes[16];
        const ssize_t got = read(ready[0], bytes, sizeof bytes);
        if (got <= 0) break;  // Xvfb ended before it listened
        number.append(bytes, static_cast<std::size_t>(got));
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) return;
    // "91\n" becomes "91", and the display name ":91".
    number.resize(number.find('\n'));
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ && (DisplayWidth(display_, DefaultScreen(display_)) != width ||
                     DisplayHeight(display_, DefaultScreen(display_)) != height)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XvfbServer::~XvfbServer()
{
    // The connection has to close while the server still lives, since Xlib's default reaction to a
    // lost connection is to exit the whole process.
    if (display_) XCloseDisplay(display_);
    if (server_) server_->stop();
}

std::string XvfbServer::error() const
{
    if (!server_ || !server_->started()) return "Xvfb could not be started";
    if (name_.empty()) return "Xvfb did not start: " + file_text(log_prefix_ + ".err");
    return "Xvfb on " + name_ + " does not answer with a screen of the size asked for";
}

std::vector<std::uint32_t> grab(Display* display, int width, int height)
{
    // The rectangle must lie within the root window, or the server answers with a BadMatch error.
    XImage* shot = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot) return {};
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = XGetPixel(shot, x, y) & 0xFFFFFF;
    XDestroyImage(shot);
    return pixels;
}

int windows_named(Display* display, const char* name)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int found = 0;
    // Only direct children of the root are looked at; a failed query counts as no windows.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
        char* window_name = nullptr;
        if (XFetchName(display, children[i], &window_name) && window_name) {
            found += std::string(window_name) == name;
            XFree(window_name);
        }
    }
    if (children) XFree(children);
    return found;
}

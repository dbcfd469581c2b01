#include "xvfb_support.h"

#include <X11/Xutil.h>
#include <fcntl.h>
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

bool on_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                 const std::string& out, const std::string& err)
{
    std::vector<std::string> env_strings = extra_env;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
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
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Process::stop()
{
    if (!running()) return;
    kill(pid_, SIGTERM);
    wait_for(5s);
}

bool Process::running()
{
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !exited_;
}

int Process::wait_for(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return exited_ ? code_ : -1;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

XvfbServer::XvfbServer(int width, int height, const std::string& log_prefix) : log_prefix_(log_prefix)
{
    // A display number whose lock file names no live process (Xvfb itself
    // clears a stale one). Another run may take the same number at the same
    // time: then this Xvfb ends at once, and the next number is tried.
    for (int n = 91; n < 300 && !display_; ++n) {
        const std::string n_text = std::to_string(n);
        std::ifstream lock("/tmp/.X" + n_text + "-lock");
        long holder = 0;
        if (lock && lock >> holder && holder > 0 && (kill(static_cast<pid_t>(holder), 0) == 0 || errno == EPERM))
            continue;
        name_ = ":" + n_text;
        server_ = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", name_, "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, log_prefix_ + ".out", log_prefix_ + ".err");
        if (!server_->started()) return;
        for (int i = 0; i < 100 && !display_ && server_->running(); ++i) {
            std::this_thread::sleep_for(100ms);
            display_ = XOpenDisplay(name_.c_str());
        }
        const bool ours = display_ && server_->running() && DisplayWidth(display_, DefaultScreen(display_)) == width &&
                          DisplayHeight(display_, DefaultScreen(display_)) == height;
        if (display_ && !ours) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
        if (!display_ && server_->running()) return;  // it runs and does not answer
    }
}

XvfbServer::~XvfbServer()
{
    if (display_) XCloseDisplay(display_);
    if (server_) server_->stop();
}

std::string XvfbServer::error() const
{
    if (name_.empty()) return "no free X display";
    if (!server_ || !server_->started()) return "Xvfb could not be started";
    return "Xvfb did not start: " + file_text(log_prefix_ + ".err");
}

std::vector<std::uint32_t> grab(Display* display, int width, int height)
{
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

// Running programs in a real X server (Xvfb) for the tests of krfshow's
// window: child processes, a private Xvfb, screenshots and window lookups.
//
//   Process                a child with extra environment variables, its
//                          standard output and error in files; killed if it
//                          is still running when the object goes
//   file_text(path)        a whole text file
//   XvfbServer             Xvfb on a display number it picks itself, at a given
//                          screen size, with a connection to it; ended with
//                          SIGTERM
//   grab(display, w, h)    the root window's pixels, 0xRRGGBB, row after row
//   windows_named(d, name) the top-level windows called `name`
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const std::string& out,
            const std::string& err);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    bool running();
    // SIGTERM, so that it can clean up (Xvfb removes its socket and lock
    // file), and up to 5 s for it to end.
    void stop();
    // The exit code once it has ended within `timeout`, -1 otherwise.
    int wait_for(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

std::string file_text(const std::string& path);

// Xvfb at width x height x 24, its output in log_prefix.out and .err.
// display() is null when it did not start (error() says why).
class XvfbServer {
public:
    XvfbServer(int width, int height, const std::string& log_prefix);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    Display* display() const { return display_; }
    const std::string& name() const { return name_; }  // ":91" and so on
    std::string error() const;

private:
    std::string name_, log_prefix_;
    std::unique_ptr<Process> server_;
    Display* display_ = nullptr;
};

std::vector<std::uint32_t> grab(Display* display, int width, int height);
int windows_named(Display* display, const char* name);

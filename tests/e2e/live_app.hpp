// Drives a running taskheat the way a user does: start it in the background, find its
// window, move and click the pointer and type with xdotool, send the window manager's
// close request, read the console output so far and the window's pixels.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.hpp"

extern char** environ;

namespace live_app {

inline double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline void sleep_seconds(double s) {
    timespec ts{static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

inline std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set_env,
    const std::vector<std::string>& unset_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : unset_env) drop |= (u == key);
        for (const auto& s : set_env) drop |= (s.first == key);
        if (!drop) env.push_back(entry);
    }
    for (const auto& s : set_env) env.push_back(s.first + "=" + s.second);
    return env;
}

// Forks and execs `program`; returns the pid, with the read ends of its stdout and stderr.
// A positive `out_pipe_size` sets the capacity of the stdout pipe before the start.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, int* out_fd, int* err_fd, int out_pipe_size = 0) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) return -1;
    if (out_pipe_size > 0) fcntl(out_pipe[0], F_SETPIPE_SZ, out_pipe_size);
    if (pipe(err_pipe) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return -1;
    }
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // Default INT and HUP whoever ran the tests (nohup, a background job): the tests check them.
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    *out_fd = out_pipe[0];
    *err_fd = err_pipe[0];
    return pid;
}

// One taskheat running in the background on the test's display.
class App {
  public:
    explicit App(const std::vector<std::string>& args = {},
                 const std::vector<std::pair<std::string, std::string>>& set_env = {},
                 const std::vector<std::string>& unset_env = {},
                 const std::string& program = test_support::taskheat_binary(), int out_pipe_size = 0) {
        pid_ = spawn(program, args, environment_with(set_env, unset_env), &out_fd_, &err_fd_, out_pipe_size);
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() {
        kill_now();
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() { return !exited(); }

    // Leaves standard output unread (as a stalled reader) until `reading` is set again.
    void read_out(bool reading) { reading_out_ = reading; }

    // Closes the reading end of its standard output, as a reader that has gone away.
    void close_out() {
        drain();
        if (out_fd_ >= 0) close(out_fd_);
        out_fd_ = -1;
    }

    // Bytes written to standard output that nobody has read yet (while it is left unread).
    int unread_out() const {
        int bytes = 0;
        return out_fd_ >= 0 && ioctl(out_fd_, FIONREAD, &bytes) == 0 ? bytes : 0;
    }

    // Everything written so far.
    const std::string& out() {
        drain();
        return out_;
    }
    // Standard error less the descriptor note (test_support::without_descriptor_note); all_err
    // is as written.
    std::string err() {
        drain();
        return test_support::without_descriptor_note(err_);
    }
    const std::string& all_err() {
        drain();
        return err_;
    }

    // Waits until stdout holds `text` at least `times` times; false on time-out. Every time-out
    // here is stretched by the machine's slack (test_support::slack_factor).
    bool wait_for_out(const std::string& text, double timeout = 10.0, int times = 1) {
        double deadline = now_seconds() + test_support::with_slack(timeout);
        while (count(out(), text) < times) {
            if (now_seconds() > deadline || exited()) return count(out(), text) >= times;
            sleep_seconds(0.02);
        }
        return true;
    }

    // The exit status once the process has ended, -1 while it runs or when killed by a signal.
    int wait_exit(double timeout = 10.0) {
        double deadline = now_seconds() + test_support::with_slack(timeout);
        while (!exited()) {
            if (now_seconds() > deadline) return -1;
            drain();
            sleep_seconds(0.02);
        }
        drain();
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    void kill_now() {
        if (pid_ > 0 && !reaped_) {
            test_support::signal_child(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
    }

    static int count(const std::string& haystack, const std::string& needle) {
        int n = 0;
        for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
            ++n;
        return n;
    }

  private:
    bool exited() {
        if (pid_ <= 0) return true;
        if (reaped_) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }

    void drain() {
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            int fd = i == 0 ? (reading_out_ ? out_fd_ : -1) : err_fd_;
            if (fd < 0) continue;
            for (;;) {
                ssize_t got = read(fd, buf, sizeof buf);
                if (got <= 0) break;
                (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
            }
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool reading_out_ = true;
    std::string out_;
    std::string err_;
};

inline std::string window_name(Display* d, Window w) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(d, w, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

// The viewable top-level window with this title, or 0 after the time-out.
inline Window find_window(Display* d, const std::string& title, double timeout = 10.0) {
    double deadline = now_seconds() + test_support::with_slack(timeout);
    do {
        Window root_return, parent, *children = nullptr;
        unsigned int n = 0;
        Window found = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n && !found; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                    window_name(d, children[i]) == title)
                    found = children[i];
            }
            if (children) XFree(children);
        }
        if (found) return found;
        sleep_seconds(0.05);
    } while (now_seconds() < deadline);
    return 0;
}

inline const char* app_title = "taskheat - util_tilekit";

struct Geometry {
    int x = 0, y = 0;
    unsigned int width = 0, height = 0;
};

inline Geometry window_geometry(Display* d, Window w) {
    Geometry g;
    Window root;
    unsigned int border = 0, depth = 0;
    XGetGeometry(d, w, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
    return g;
}

// Sends what a window manager sends when the user clicks the close button.
inline void send_close_request(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

// One pixel of the window as 0xRRGGBB (TrueColor, 24 bits).
inline std::uint32_t pixel_at(Display* d, Window w, int x, int y) {
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFu;
    std::uint32_t p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return p;
}

// The pixel once it shows `want`, or what it shows when the (stretched) time-out has passed:
// a frame that is due is drawn a moment after the report that announced it.
inline std::uint32_t pixel_soon(Display* d, Window w, int x, int y, std::uint32_t want,
                                double timeout = 3.0) {
    double deadline = now_seconds() + test_support::with_slack(timeout);
    std::uint32_t got = pixel_at(d, w, x, y);
    while (got != want && now_seconds() < deadline) {
        sleep_seconds(0.02);
        got = pixel_at(d, w, x, y);
    }
    return got;
}

inline std::uint32_t rgb(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

// Runs xdotool with the given words; true when it succeeded.
inline bool xdotool(const std::vector<std::string>& words) {
    int out_fd = -1, err_fd = -1;
    pid_t pid = spawn("/usr/bin/xdotool", words, environment_with({}, {}), &out_fd, &err_fd);
    if (pid <= 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    close(out_fd);
    close(err_fd);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Moves the pointer to window coordinates (x, y) of `w`.
inline bool move_to(Display* d, Window w, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    // Not "--sync": it waits for a motion that never comes when the pointer is already there.
    if (!xdotool({"mousemove", std::to_string(rx), std::to_string(ry)})) return false;
    double deadline = now_seconds() + test_support::with_slack(2.0);
    do {
        Window root_return, child_return;
        int px = 0, py = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root_return, &child_return, &px, &py, &wx, &wy, &mask);
        if (px == rx && py == ry) return true;
        sleep_seconds(0.01);
    } while (now_seconds() < deadline);
    return false;
}

inline bool click_at(Display* d, Window w, int x, int y, int button = 1) {
    return move_to(d, w, x, y) && xdotool({"click", std::to_string(button)});
}

inline bool key(const std::string& keysym_name) { return xdotool({"key", keysym_name}); }
using test_support::PrivateXvfb;

}  // namespace live_app

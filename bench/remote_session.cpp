// Child processes, the proxy's counts, and the benchmark's own view of the Xvfb.
#include "bench/remote_session.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Runs the measured program, with or without a delaying proxy in front of it, and watches it from
// outside over a separate X connection. A Session holds all the state: start_session fills in the
// children, the window and its Damage object, and pump turns waiting X events and program output
// into counters and times. The wait functions are loops around pump. Pointer and key input is
// faked through XTEST on that same separate connection, so it does not pass through the proxy.
// open_local must come first; end_session clears the Session for another start but keeps the
// connection.
extern char** environ;

namespace taskheat_bench {

namespace {

const char* const window_title = "taskheat - util_tilekit";
const char* const report_start = "--- sample ";

std::vector<std::string> merged_environment(const std::vector<std::string>& env) {
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The key keeps its '=', so "DISPLAY=" is not mistaken for a longer name that begins the
        // same way.
        std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : env) replaced |= added.compare(0, key.size(), key) == 0;
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), env.begin(), env.end());
    return merged;
}

// One line of the child's stdout, waiting up to `timeout`; empty on time-out or end.
std::string read_line(int fd, double timeout) {
    std::string line;
    double deadline = monotonic_seconds() + timeout;
    while (monotonic_seconds() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Short waits let the loop look at its deadline at least about every 50 ms while nothing
        // arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        char c = 0;
        // One byte at a time, because nothing is buffered between calls and bytes after the
        // newline belong to the next reader.
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

// Finds "key=value" among the words of a line and returns the value as a number, and as a string
// through `text` when asked. In "requests=12 round_trips=3" the key round_trips gives 3. A missing
// key gives 0 and leaves `text` untouched.
double word_value(const std::string& line, const std::string& key, std::string* text = nullptr) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word.compare(0, key.size() + 1, key + "=") != 0) continue;
        if (text) *text = word.substr(key.size() + 1);
        return std::strtod(word.c_str() + key.size() + 1, nullptr);
    }
    return 0;
}

bool title_is(Display* d, Window w) {
    char* name = nullptr;
    bool same = XFetchName(d, w, &name) && name && std::strcmp(name, window_title) == 0;
    if (name) XFree(name);
    return same;
}

// The program's viewable top-level window, 0 while there is none.
Window find_window(Display* d) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        // Only direct children of the root are examined. The cheap visibility test comes before
        // the title is fetched, and a window that has just vanished fails the first call.
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && title_is(d, children[i]))
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// Drains the program's stdout until nothing is left, which relies on start_session having made the
// descriptor non-blocking. An unfinished line stays in s.partial and is completed by a later call.
void read_app_output(Session& s) {
    char buffer[8192];
    for (;;) {
        ssize_t got = read(s.app.out, buffer, sizeof buffer);
        if (got <= 0) return;
        s.partial.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = s.partial.find('\n')) != std::string::npos;) {
            if (s.partial.compare(0, std::strlen(report_start), report_start) == 0) {
                ++s.reports;
                // This is the time the line was read here, so it can lag behind the time it was
                // printed.
                s.last_report_at = monotonic_seconds();
            }
            s.partial.erase(0, end + 1);
        }
    }
}

void read_x_events(Session& s) {
    while (XPending(s.local)) {
        XEvent event;
        XNextEvent(s.local, &event);
        if (event.type == s.damage_event) {
            ++s.damages;
            s.last_damage_at = monotonic_seconds();
        }
    }
}

// A window that goes away under a request is no reason to end the benchmark.
int note_error(Display* d, XErrorEvent* e) {
    char text[128] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::fprintf(stderr, "bench_remote: X error on its own connection: %s (request %d)\n", text,
                 e->request_code);
    return 0;
}

// XTEST motion takes root coordinates, while callers give positions inside the program's window.
void to_root(Session& s, int x, int y, int& rx, int& ry) {
    Window child;
    XTranslateCoordinates(s.local, s.window, DefaultRootWindow(s.local), x, y, &rx, &ry, &child);
}

}  // namespace

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Child start_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Child child;
    int in[2], out[2];
    if (pipe(in) != 0) return child;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return child;
    }
    // The arrays are built before fork, so the child only has to rearrange descriptors and exec.
    // They point into argv and environment, which must stay unchanged until then.
    std::vector<std::string> environment = merged_environment(env);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // A copy of in[1] left open in the child would keep its own stdin from ever reaching end
        // of file.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        execve(args[0], args.data(), envp.data());
        // A failed exec shows up only as an early end of output; the caller still gets a positive
        // pid.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    child.in = in[1];
    child.out = out[0];
    // Without this, a child started later would inherit these ends; the program, for one, would
    // hold the proxy's pipes open.
    fcntl(child.in, F_SETFD, FD_CLOEXEC);
    fcntl(child.out, F_SETFD, FD_CLOEXEC);
    return child;
}

void end_child(Child& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
    }
    if (child.in >= 0) close(child.in);
    if (child.out >= 0) close(child.out);
    // Clears the pid and descriptors, so that a later call cannot signal or close something that
    // has since reused the numbers.
    child = Child{};
}

bool open_local(Session& s, std::string& error, const char* display) {
    s.local = XOpenDisplay(display);
    if (!s.local) {
        error = "cannot open the display (is DISPLAY set?)";
        return false;
    }
    int damage_error = 0, test_event = 0, test_error = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(s.local, &s.damage_event, &damage_error) ||
        !XTestQueryExtension(s.local, &test_event, &test_error, &major, &minor)) {
        error = "the X server lacks DAMAGE or XTEST";
        return false;
    }
    // The query returns the extension's event base; the sum is the event type that read_x_events
    // compares with.
    s.damage_event += XDamageNotify;
    XSetErrorHandler(note_error);
    return true;
}

void close_local(Session& s) {
    if (s.local) XCloseDisplay(s.local);
    s.local = nullptr;
}

bool start_proxy(Session& s, double delay, double rate, std::string& display, std::string& error) {
    char seconds[32], bits[32];
    std::snprintf(seconds, sizeof seconds, "%g", delay);
    std::snprintf(bits, sizeof bits, "%.0f", rate);
    s.proxy = start_child({X_PROXY_BINARY, "--delay", seconds, "--rate", bits}, {});
    // The program's DISPLAY comes from this line, so nothing else can start before the proxy has
    // answered.
    std::string line = read_line(s.proxy.out, 10);
    if (line.compare(0, 8, "display ") != 0) {
        error = "the proxy did not start (does the Xvfb listen on TCP?)";
        return false;
    }
    display = line.substr(8);
    return true;
}

bool start_session(Session& s, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   double delay, std::string& error, double rate) {
    std::vector<std::string> app_env = env;
    // A negative delay means no proxy: the program uses the DISPLAY in env, or else the inherited
    // one.
    if (delay >= 0) {
        std::string display;
        if (!start_proxy(s, delay, rate, display, error)) return false;
        app_env.push_back("DISPLAY=" + display);
    }
    const char* binary = std::getenv("TASKHEAT_REMOTE_BINARY");
    std::vector<std::string> argv = {binary && *binary ? binary : TASKHEAT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    s.started_at = monotonic_seconds();
    s.app = start_child(argv, app_env);
    fcntl(s.app.out, F_SETFL, O_NONBLOCK);
    double deadline = monotonic_seconds() + 60;
    while (!s.window && monotonic_seconds() < deadline) {
        pump(s, 0.05);
        s.window = find_window(s.local);
    }
    // The children are still running at this point, so end_session is needed after a failure as
    // well.
    if (!s.window) {
        error = "taskheat showed no window";
        return false;
    }
    // Raw rectangles report each change as it happens. The other levels hold back events until the
    // damage is subtracted, which is not done here.
    s.damage = XDamageCreate(s.local, s.window, XDamageReportRawRectangles);
    // Waits until the server has created the Damage object, so changes after the return are
    // counted.
    XSync(s.local, False);
    return true;
}

void end_session(Session& s) {
    if (!s.local) return;
    // Destroyed before the program ends: its window takes the Damage along when it goes.
    if (s.damage) XDamageDestroy(s.local, s.damage);
    XSync(s.local, False);
    end_child(s.app);
    end_child(s.proxy);
    XSync(s.local, False);
    // Late events of the old window are taken off the queue before the reset, or the next session
    // would count them.
    read_x_events(s);
    Display* local = s.local;
    int damage_event = s.damage_event;
    s = Session{};
    s.local = local;
    s.damage_event = damage_event;
}

// Waits up to `seconds`, but returns as soon as a report or a window change has been counted. With
// 0 seconds it still reads once what is waiting.
void pump(Session& s, double seconds) {
    double deadline = monotonic_seconds() + seconds;
    int reports = s.reports;
    std::uint64_t damages = s.damages;
    do {
        read_x_events(s);
        read_app_output(s);
        if (s.reports != reports || s.damages != damages) return;
        // poll sees only the socket, not events Xlib has already queued, so the queue must be
        // emptied first, as above.
        pollfd fds[2] = {{ConnectionNumber(s.local), POLLIN, 0}, {s.app.out, POLLIN, 0}};
        double left = deadline - monotonic_seconds();
        if (left <= 0) break;
        // Rounded up: 0.4 ms left would otherwise become a wait of 0 and a busy loop.
        poll(fds, s.app.out >= 0 ? 2 : 1, static_cast<int>(left * 1000) + 1);
    } while (monotonic_seconds() < deadline);
    read_x_events(s);
    read_app_output(s);
}

// `reports` is the total since the session started, not a number of further reports.
bool wait_reports(Session& s, int reports, double timeout) {
    double deadline = monotonic_seconds() + timeout;
    while (s.reports < reports && monotonic_seconds() < deadline) pump(s, 0.05);
    return s.reports >= reports;
}

bool wait_settled(Session& s, double quiet, double timeout) {
    double start = monotonic_seconds();
    for (;;) {
        pump(s, 0.05);
        double now = monotonic_seconds();
        // Quiet time runs from the latest of this call's start, the last window change and the
        // last bytes the proxy sent on. With a start at 100.0, a change at 100.3 and quiet 0.5,
        // success comes no earlier than 100.8.
        double last = std::max(start, std::max(s.last_damage_at, proxy_counts(s).last_to_server));
        if (now - last >= quiet) return true;
        if (now - start >= timeout) return false;
    }
}

ProxyCounts proxy_counts(Session& s) {
    ProxyCounts c;
    // One "count" line asks for one line of answer. Without a proxy the counts keep their initial
    // values.
    if (s.proxy.pid <= 0 || write(s.proxy.in, "count\n", 6) != 6) return c;
    std::string line = read_line(s.proxy.out, 10);
    c.bytes_to_server = word_value(line, "bytes_to_server");
    c.bytes_from_server = word_value(line, "bytes_from_server");
    c.requests = word_value(line, "requests");
    c.round_trips = word_value(line, "round_trips");
    c.events = word_value(line, "events");
    c.last_to_server = word_value(line, "last_to_server");
    word_value(line, "round_trip_opcodes", &c.round_trip_opcodes);
    return c;
}

void move_pointer(Session& s, int x, int y) {
    int rx = 0, ry = 0;
    to_root(s, x, y, rx, ry);
    XTestFakeMotionEvent(s.local, DefaultScreen(s.local), rx, ry, CurrentTime);
    // XSync returns once the server has handled the motion, so a time taken after the call does
    // not precede it.
    XSync(s.local, False);
}

void click(Session& s, int x, int y) {
    // The button event carries no position and acts wherever the pointer is.
    move_pointer(s, x, y);
    XTestFakeButtonEvent(s.local, 1, True, CurrentTime);
    XTestFakeButtonEvent(s.local, 1, False, CurrentTime);
    XSync(s.local, False);
}

void type_key(Session& s, const char* keysym_name) {
    // No modifier is held, so a keysym that needs Shift would type the plain symbol of its key.
    KeyCode code = XKeysymToKeycode(s.local, XStringToKeysym(keysym_name));
    XTestFakeKeyEvent(s.local, code, True, CurrentTime);
    XTestFakeKeyEvent(s.local, code, False, CurrentTime);
    XSync(s.local, False);
}

}  // namespace taskheat_bench

// One taskheat on a network display in miniature: the counting proxy (bench/x_proxy) with
// a fixed delay between the program and the benchmark's Xvfb, and a connection of the
// benchmark's own straight to that Xvfb that moves the pointer, clicks and types (XTest)
// and sees every change of the window (DAMAGE), at the time the server made it.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace taskheat_bench {

// A look the network benchmarks measure: its name (the suffix of its figures), the program's
// arguments and what it adds to the environment ("NAME=value").
struct Look {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

inline const Look rounded_look = {"rounded", {"--theme", "github-dark"}, {"MOSSKIT_ROUNDED=on"}};
inline const Look flat_look = {"flat", {"--theme", "github-dark"}, {"MOSSKIT_ROUNDED=off"}};
inline const Look no_theme_look = {"no_theme", {}, {}};

inline std::string figure_name(const char* stem, const Look& look) {
    return std::string(stem) + "_" + look.name;
}

// A child process with a pipe to its stdin and one from its stdout.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

// Forks and execs `argv`, with `env` ("NAME=value") added to the environment or replacing
// what is there; stderr stays the benchmark's.
Child start_child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
void end_child(Child& child);

// What the proxy has counted since it started (see traffic_line for the words).
struct ProxyCounts {
    double bytes_to_server = 0;
    double bytes_from_server = 0;
    double requests = 0;
    double round_trips = 0;
    double events = 0;
    double last_to_server = 0;  // monotonic time of the last bytes handed to the server
    std::string round_trip_opcodes;
};

struct Session {
    Display* local = nullptr;  // straight to the Xvfb, never through the proxy
    int damage_event = 0;      // the event type of DamageNotify
    Child proxy;               // pid -1 when the program talks to the Xvfb directly
    Child app;
    Window window = 0;
    unsigned long damage = 0;
    std::string partial;  // an unfinished line of the program's stdout
    int reports = 0;      // console reports of live samples so far
    double last_report_at = 0;
    double last_damage_at = 0;
    std::uint64_t damages = 0;
    double started_at = 0;  // monotonic time just before the program was started
};

// Opens the benchmark's own connection to the Xvfb named `display` (by DISPLAY when null);
// false without DAMAGE or XTest.
bool open_local(Session& s, std::string& error, const char* display = nullptr);

// Starts the proxy alone, with `delay` seconds each way and a `rate` as below, and gives the
// value of DISPLAY that reaches the Xvfb through it.
bool start_proxy(Session& s, double delay, double rate, std::string& display, std::string& error);

// Starts taskheat with `args` and `env`, through a proxy with `delay` seconds each way when
// `delay` >= 0 or directly otherwise, and waits until its window is mapped and watched.
// A `rate` above 0 limits each direction of the proxy to that many bits a second.
bool start_session(Session& s, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   double delay, std::string& error, double rate = 0);
void end_session(Session& s);
void close_local(Session& s);

// Reads what arrives (console reports, window changes) for up to `seconds`, returning as
// soon as a report or a change came in.
void pump(Session& s, double seconds);
bool wait_reports(Session& s, int reports, double timeout);
// Waits until neither the window nor the traffic to the server has changed for `quiet`
// seconds; false on time-out.
bool wait_settled(Session& s, double quiet, double timeout);

ProxyCounts proxy_counts(Session& s);

// Input on the Xvfb, in window coordinates; each returns once the server has taken it.
void move_pointer(Session& s, int x, int y);
void click(Session& s, int x, int y);
void type_key(Session& s, const char* keysym_name);

double monotonic_seconds();

}  // namespace taskheat_bench

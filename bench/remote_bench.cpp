// taskheat on a network display: the real program talks to the benchmark's Xvfb (which must
// listen on TCP; scripts/bench starts it so) through the counting proxy with a fixed delay
// each way, in the rounded look, the flat look and with no theme. Figures:
//   x_*_per_frame_LOOK: round trips, requests and bytes each way per frame of idle watching
//     (one frame per live sample, counted by the console reports), 40 ms delay;
//   samples_per_minute_40ms_LOOK over the same frames;
//   keystroke_s_LOOK: a digit typed into the Top: entry until the window changes, 40 ms;
//   motion_settle_s_LOOK: watching stopped, 10 s of pointer motion over the chart and the
//     buttons, then the time from the last motion until the window stops changing, 10 ms;
//   watch_cpu_rounded_vs_flat: CPU time of taskheat and of its Xvfb together over 30 s of
//     live watching on a local display, rounded against flat, both at the same time.
// The window's changes are seen through DAMAGE on a connection of the benchmark's own.
// TASKHEAT_REMOTE_BINARY names another taskheat build to measure (the build before a change).
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/remote_session.hpp"

namespace {

using namespace taskheat_bench;

const Look& rounded = rounded_look;
const Look& flat = flat_look;
const Look& no_theme = no_theme_look;

// Window coordinates from the fixed layout.
constexpr int stop_x = 350, stop_y = 562;
constexpr int entry_x = 125, entry_y = 562;
constexpr int plot_left = 100, plot_right = 880, plot_top = 100,
              plot_bottom = 250;  // inside the chart's axes
constexpr int buttons_left = 160, buttons_right = 600, buttons_y = 562;

constexpr int warm_up_reports = 3;  // start-up, the first frames and the caches
constexpr int least_frames = 5;
constexpr double live_seconds = 20;
constexpr int keystrokes = 3;
constexpr double motion_seconds = 10;
constexpr double motion_step = 0.01;  // a motion event every 10 ms, as a mouse sends them
constexpr double settle_cap = 20;     // past this the motion settle counts as "never"
constexpr double quiet = 0.5;         // no change for this long: settled
constexpr double watch_seconds = 30;

bool fail(const Look& look, const std::string& what) {
    std::fprintf(stderr, "bench_remote (%s): %s\n", look.name, what.c_str());
    return false;
}

// Idle watching at 40 ms: the traffic of the steady-state frames and the sample rate, then
// Stop, a click into the Top: entry and the keystrokes.
bool live_and_keystrokes(Session& s, const Look& look) {
    std::string error;
    if (!start_session(s, look.args, look.env, 0.040, error)) return fail(look, error);
    if (!wait_reports(s, warm_up_reports, 120)) return fail(look, "too few live samples");
    int first = s.reports;
    double start = s.last_report_at;
    ProxyCounts a = proxy_counts(s);
    double deadline = monotonic_seconds() + 180;
    while ((s.reports < first + least_frames || s.last_report_at - start < live_seconds) &&
           monotonic_seconds() < deadline)
        pump(s, 0.1);
    ProxyCounts b = proxy_counts(s);
    int frames = s.reports - first;
    if (frames < least_frames) return fail(look, "too few live samples");
    double n = frames;
    report_figure(figure_name("x_roundtrips_per_frame", look), (b.round_trips - a.round_trips) / n, "trips");
    report_figure(figure_name("x_requests_per_frame", look), (b.requests - a.requests) / n, "requests");
    report_figure(figure_name("x_bytes_to_server_per_frame", look),
                  (b.bytes_to_server - a.bytes_to_server) / n, "B");
    report_figure(figure_name("x_bytes_from_server_per_frame", look),
                  (b.bytes_from_server - a.bytes_from_server) / n, "B");
    report_figure(figure_name("samples_per_minute_40ms", look), n / (s.last_report_at - start) * 60, "/min");
    std::printf("%s: round trips so far by request: %s\n", look.name, b.round_trip_opcodes.c_str());

    click(s, stop_x, stop_y);
    click(s, entry_x, entry_y);  // focuses the entry
    if (!wait_settled(s, quiet, 120)) return fail(look, "the window never settled after Stop");
    std::vector<double> times;
    for (int i = 0; i < keystrokes; ++i) {
        std::uint64_t damages = s.damages;
        type_key(s, "5");
        double typed = monotonic_seconds();
        while (s.damages == damages && monotonic_seconds() - typed < 60) pump(s, 1);
        if (s.damages == damages) return fail(look, "a keystroke changed nothing");
        times.push_back(s.last_damage_at - typed);
        type_key(s, "BackSpace");
        if (!wait_settled(s, quiet, 120)) return fail(look, "the window never settled after a key");
    }
    report_figure(figure_name("keystroke_s", look), median(times), "s");
    return true;
}

// Where the pointer is `t` seconds into the motion: a second along the row of buttons, then
// a second across the chart's plot, again and again. It ends over the plot, where every
// motion moves the crosshair, so the last motion changes the window.
void motion_point(double t, int& x, int& y) {
    double phase = std::fmod(t, 2.0);
    if (phase < 1) {
        x = buttons_left + static_cast<int>((buttons_right - buttons_left) * phase);
        y = buttons_y;
    } else {
        x = plot_left + static_cast<int>((plot_right - plot_left) * (phase - 1));
        y = plot_top + static_cast<int>((plot_bottom - plot_top) * (phase - 1));
    }
}

bool motion_settle(Session& s, const Look& look) {
    std::string error;
    if (!start_session(s, look.args, look.env, 0.010, error)) return fail(look, error);
    if (!wait_reports(s, 1, 120)) return fail(look, "no live sample");
    click(s, stop_x, stop_y);
    if (!wait_settled(s, quiet, 120)) return fail(look, "the window never settled after Stop");
    ProxyCounts before = proxy_counts(s);
    double start = monotonic_seconds(), now = start, last_motion = start;
    std::uint64_t damages_at_last = s.damages;
    // An even number of seconds: the last second is the one over the plot.
    while ((now = monotonic_seconds()) - start < motion_seconds) {
        int x = 0, y = 0;
        motion_point(now - start, x, y);
        move_pointer(s, x, y);
        last_motion = monotonic_seconds();
        damages_at_last = s.damages;
        double next = now + motion_step;
        while (monotonic_seconds() < next) pump(s, next - monotonic_seconds());
    }
    bool settled = wait_settled(s, 1.0, settle_cap);
    double settle = settled ? std::max(0.0, s.last_damage_at - last_motion) : settle_cap;
    ProxyCounts after = proxy_counts(s);
    std::printf("%s: %.0f events to the client, %llu window changes after the last motion%s\n", look.name,
                after.events - before.events, static_cast<unsigned long long>(s.damages - damages_at_last),
                settled ? "" : ", still changing when given up");
    report_figure(figure_name("motion_settle_s", look), settle, "s");
    return true;
}

// The X server's process id, as scripts/with-xvfb passes it on.
pid_t server_pid() {
    const char* pid = std::getenv("XVFB_PID");
    return pid ? static_cast<pid_t>(std::atol(pid)) : -1;
}

// A second Xvfb of the benchmark's own: the two looks are watched at the same time, each with
// a server of its own, so that both sample the same /proc under the same load.
struct SecondServer {
    pid_t pid = -1;
    std::string display;  // ":N", empty when it did not start
};

SecondServer start_second_server() {
    SecondServer server;
    int fds[2];
    if (pipe(fds) != 0) return server;
    server.pid = fork();
    if (server.pid == 0) {
        dup2(fds[1], 3);
        close(fds[0]);
        int quiet_stderr = open("/dev/null", O_WRONLY);
        if (quiet_stderr >= 0) dup2(quiet_stderr, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    double deadline = monotonic_seconds() + 10;
    char c = 0;
    while (monotonic_seconds() < deadline && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c == '\n' && !number.empty()) server.display = ":" + number;
    return server;
}

void end_second_server(SecondServer& server) {
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }
}

struct CpuWatch {
    Session* session;
    pid_t server;
    double app_start = 0, server_start = 0;
};

bool cpu_now(const CpuWatch& w, double& app, double& server) {
    app = process_cpu_seconds(w.session->app.pid);
    server = process_cpu_seconds(w.server);
    return app >= 0 && server >= 0;
}

// CPU of taskheat and its Xvfb together over live watching on a local display, % of a core:
// the rounded look on the benchmark's Xvfb and the flat look on a second one, side by side.
bool watch_cpu(Session& a, Session& b, SecondServer& second, double percent[2]) {
    std::string error;
    if (second.display.empty() || !open_local(b, error, second.display.c_str()))
        return fail(flat, "no second Xvfb: " + error);
    if (!start_session(a, rounded.args, rounded.env, -1, error)) return fail(rounded, error);
    std::vector<std::string> flat_env = flat.env;
    flat_env.push_back("DISPLAY=" + second.display);
    if (!start_session(b, flat.args, flat_env, -1, error)) return fail(flat, error);
    if (!wait_reports(a, 2, 60) || !wait_reports(b, 2, 60)) return fail(rounded, "no live sample");
    CpuWatch watches[2] = {{&a, server_pid()}, {&b, second.pid}};
    double start = monotonic_seconds();
    for (CpuWatch& w : watches)
        if (!cpu_now(w, w.app_start, w.server_start))
            return fail(rounded, "no CPU times of taskheat and Xvfb");
    while (monotonic_seconds() - start < watch_seconds) {
        pump(a, 0.25);
        pump(b, 0.25);
    }
    double elapsed = monotonic_seconds() - start;
    for (int i = 0; i < 2; ++i) {
        const Look& look = i == 0 ? rounded : flat;
        double app = 0, server = 0;
        if (!cpu_now(watches[i], app, server)) return fail(look, "no CPU times of taskheat and Xvfb");
        app -= watches[i].app_start;
        server -= watches[i].server_start;
        percent[i] = (app + server) / elapsed * 100;
        std::printf("%s: taskheat %.3f s, Xvfb %.3f s of CPU in %.1f s\n", look.name, app, server, elapsed);
        report_figure(figure_name("watch_cpu_with_server_percent", look), percent[i], "%");
    }
    return true;
}

}  // namespace

int main() {
    Session s;
    std::string error;
    if (!open_local(s, error)) {
        std::fprintf(stderr, "bench_remote: %s\n", error.c_str());
        return 1;
    }
    // Each measurement leaves its session running when it gives up; end it either way.
    bool ok = true;
    auto measure = [&](bool done) {
        end_session(s);
        ok = done && ok;
        return done;
    };
    for (const Look* look : {&rounded, &flat, &no_theme}) measure(live_and_keystrokes(s, *look));
    for (const Look* look : {&rounded, &flat, &no_theme}) measure(motion_settle(s, *look));
    Session other;
    SecondServer second = start_second_server();
    double cpu[2] = {0, 0};
    bool watched = watch_cpu(s, other, second, cpu);
    end_session(other);
    close_local(other);
    end_second_server(second);
    if (measure(watched) && cpu[1] > 0) report_figure("watch_cpu_rounded_vs_flat", cpu[0] / cpu[1], "x");
    close_local(s);
    return ok ? 0 : 1;
}

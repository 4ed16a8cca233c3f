// taskheat on a slow network display: the counting proxy with 40 ms each way and, where a
// figure says so, a link of 1 Mbit/s in each direction, in the rounded look, the flat look
// and with no theme. The window's pixels are read from the server directly every 10 ms, so
// a change counts only when the picture really changed. Figures, each with _LOOK:
//   start_complete_1mbit_s: exec until the window first shows the picture it settles on once
//     watching is stopped (see first_complete);
//   start_bytes_to_server: bytes the proxy had handed to the server by then;
//   samples_per_minute_1mbit: live samples a minute on that link after start-up;
//   x_bytes_per_move: bytes to the server per pointer move that moves the crosshair;
//   motion_settle_1mbit_s: watching stopped, 10 s of motion over the chart, then the time
//     from the last motion until the pixels hold still for 0.5 s;
//   first_keystroke_s: the first digit typed into the Top: entry of a fresh start until the
//     window shows it, 40 ms, no rate limit, median of 5 starts;
//   key_settle_1mbit_vs_rtt: watching stopped, a digit typed into the focused Top: entry at
//     1 Mbit/s, from the press to the last change of the window's pixels, over the link's
//     round trip (80 ms), median of 5 digits, each taken back by a BackSpace;
//   x_bytes_per_sample_hidden: bytes to the server per live sample while the window is
//     unmapped (no window manager, so no ping replies).
// TASKHEAT_REMOTE_BINARY names another taskheat build to measure (the build before a change).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/remote_session.hpp"

namespace {

using namespace taskheat_bench;

const Look looks[] = {rounded_look, flat_look, no_theme_look};

// Window coordinates from the fixed layout.
constexpr int refresh_x = 210, refresh_y = 562;
constexpr int stop_x = 350, stop_y = 562;
constexpr int entry_x = 125, entry_y = 562;
constexpr int plot_left = 100, plot_right = 880, plot_top = 100, plot_bottom = 250;

constexpr double delay = 0.040;
constexpr double slow_link = 1e6;  // bits a second, each way
constexpr double still = 0.5;      // pixels unchanged this long: the window has settled
constexpr double settle_cap = 30;  // past this a settle counts as "never"
constexpr double read_step = 0.010;
constexpr double motion_seconds = 10;
constexpr double motion_step = 0.01;
constexpr double sample_seconds = 20;
constexpr int moves = 20;
constexpr int keystroke_starts = 5;
constexpr int hidden_samples = 5;
constexpr int settled_keys = 5;

bool fail(const Look& look, const std::string& what) {
    std::fprintf(stderr, "bench_link (%s): %s\n", look.name, what.c_str());
    return false;
}

// The window's pixels as the server holds them now, hashed; 0 when they cannot be read.
std::uint64_t pixels_now(Session& s) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(s.local, s.window, &a)) return 0;
    XImage* image = XGetImage(s.local, s.window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return 0;
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    auto bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
    for (std::size_t i = 0; i < bytes; ++i)
        hash = (hash ^ static_cast<unsigned char>(image->data[i])) * 1099511628211ull;
    XDestroyImage(image);
    return hash;
}

// Reads the pixels every 10 ms until they have held still for `still` seconds; returns the
// time of their last change (`since` when they never changed), or -1 past the cap.
double last_pixel_change(Session& s, double since) {
    std::uint64_t last = pixels_now(s);
    double changed_at = since;
    double start = monotonic_seconds();
    for (;;) {
        pump(s, read_step);
        double now = monotonic_seconds();
        std::uint64_t pixels = pixels_now(s);
        if (pixels != last) {
            last = pixels;
            changed_at = now;
        }
        if (now - std::max(changed_at, start) >= still) return changed_at;
        if (now - start >= settle_cap) return -1;
    }
}

// When the window first showed the picture it settles on. Watching is stopped at once, so
// that the picture settles at all, and the pointer leaves the window, so that no hover
// stays; the settled picture is the one that held still for a second with no traffic left
// on the link, and the figure the first moment the window showed it.
// `bytes` is what had gone to the server by then.
double first_complete(Session& s, double& bytes) {
    click(s, stop_x, stop_y);
    move_pointer(s, -10, -10);
    struct Seen {
        double at;
        std::uint64_t pixels;
        double bytes;
    };
    std::vector<Seen> seen;
    double start = monotonic_seconds();
    for (;;) {
        pump(s, read_step);
        double now = monotonic_seconds();
        std::uint64_t pixels = pixels_now(s);
        ProxyCounts counts = proxy_counts(s);
        if (seen.empty() || seen.back().pixels != pixels)
            seen.push_back({now, pixels, counts.bytes_to_server});
        double quiet_since = std::max(seen.back().at, counts.last_to_server);
        if (now - quiet_since >= 1.0) break;
        if (now - start >= settle_cap) return -1;
    }
    for (const Seen& at : seen)
        if (at.pixels == seen.back().pixels) {
            bytes = at.bytes;
            return at.at;
        }
    return -1;
}

// Start-up on the slow link, then the sample rate there.
bool start_and_samples(Session& s, const Look& look) {
    std::string error;
    if (!start_session(s, look.args, look.env, delay, error, slow_link)) return fail(look, error);
    double bytes = 0;
    double complete = first_complete(s, bytes);
    report_figure(figure_name("start_complete_1mbit_s", look),
                  complete < 0 ? settle_cap : complete - s.started_at, "s");
    if (complete >= 0) report_figure(figure_name("start_bytes_to_server", look), bytes, "B");
    click(s, refresh_x, refresh_y);  // watching again
    move_pointer(s, -10, -10);
    if (!wait_reports(s, s.reports + 1, 120)) return fail(look, "no live sample");
    int first = s.reports;
    double start = s.last_report_at;
    double deadline = monotonic_seconds() + 180;
    while (s.last_report_at - start < sample_seconds && monotonic_seconds() < deadline) pump(s, 0.1);
    if (s.reports - first < 2) return fail(look, "too few live samples");
    report_figure(figure_name("samples_per_minute_1mbit", look),
                  (s.reports - first) / (s.last_report_at - start) * 60, "/min");
    return true;
}

// Moves inside the plot, where each one moves the crosshair, then 10 s of motion over it.
bool moves_and_settle(Session& s, const Look& look) {
    std::string error;
    if (!start_session(s, look.args, look.env, delay, error, slow_link)) return fail(look, error);
    if (!wait_reports(s, 1, 120)) return fail(look, "no live sample");
    click(s, stop_x, stop_y);
    if (!wait_settled(s, still, 120)) return fail(look, "the window never settled after Stop");
    ProxyCounts before = proxy_counts(s);
    for (int i = 0; i < moves; ++i) {
        move_pointer(s, plot_left + 30 * (i + 1), (plot_top + plot_bottom) / 2);
        pump(s, 0.1);
    }
    if (!wait_settled(s, still, 120)) return fail(look, "the window never settled after the moves");
    ProxyCounts after = proxy_counts(s);
    report_figure(figure_name("x_bytes_per_move", look),
                  (after.bytes_to_server - before.bytes_to_server) / moves, "B");

    double start = monotonic_seconds(), now = start, last_motion = start;
    while ((now = monotonic_seconds()) - start < motion_seconds) {
        double phase = (now - start) / motion_seconds;
        // Five sweeps across the plot, from top to bottom: every motion moves the crosshair.
        double sweep = std::fmod(phase * 5, 1.0);
        int x = plot_left + static_cast<int>((plot_right - plot_left) * sweep);
        int y = plot_top + static_cast<int>((plot_bottom - plot_top) * phase);
        move_pointer(s, x, y);
        last_motion = monotonic_seconds();
        double next = now + motion_step;
        while (monotonic_seconds() < next) pump(s, next - monotonic_seconds());
    }
    double changed = last_pixel_change(s, last_motion);
    report_figure(figure_name("motion_settle_1mbit_s", look),
                  changed < 0 ? settle_cap : changed - last_motion, "s");
    return true;
}

// The first key of a fresh start, typed once the window has settled after Stop and the
// click that focuses the entry.
bool first_keystroke(Session& s, const Look& look, double& seconds) {
    std::string error;
    if (!start_session(s, look.args, look.env, delay, error)) return fail(look, error);
    if (!wait_reports(s, 1, 120)) return fail(look, "no live sample");
    click(s, stop_x, stop_y);
    click(s, entry_x, entry_y);
    if (!wait_settled(s, still, 120)) return fail(look, "the window never settled after Stop");
    std::uint64_t damages = s.damages;
    type_key(s, "5");
    double typed = monotonic_seconds();
    while (s.damages == damages && monotonic_seconds() - typed < 60) pump(s, 1);
    if (s.damages == damages) return fail(look, "the keystroke changed nothing");
    seconds = s.last_damage_at - typed;
    return true;
}

// Each digit waits for the window to settle, so that only its own frame is on the link.
bool key_settle(Session& s, const Look& look) {
    std::string error;
    if (!start_session(s, look.args, look.env, delay, error, slow_link)) return fail(look, error);
    if (!wait_reports(s, 1, 120)) return fail(look, "no live sample");
    click(s, stop_x, stop_y);
    click(s, entry_x, entry_y);
    std::vector<double> settles;
    for (int i = 0; i < settled_keys; ++i) {
        if (!wait_settled(s, still, 120)) return fail(look, "the window never settled");
        std::uint64_t damages = s.damages;
        double typed = monotonic_seconds();
        type_key(s, "5");
        if (!wait_settled(s, still, 120)) return fail(look, "the window never settled after a key");
        if (s.damages == damages) return fail(look, "the key changed nothing");
        settles.push_back((s.last_damage_at - typed) / (2 * delay));
        type_key(s, "BackSpace");
    }
    report_figure(figure_name("key_settle_1mbit_vs_rtt", look), median(settles), "x");
    return true;
}

bool hidden_samples_traffic(Session& s, const Look& look) {
    std::string error;
    if (!start_session(s, look.args, look.env, delay, error)) return fail(look, error);
    if (!wait_reports(s, 2, 120)) return fail(look, "no live sample");
    XUnmapWindow(s.local, s.window);
    XSync(s.local, False);
    if (!wait_reports(s, s.reports + 1, 60)) return fail(look, "no live sample after unmapping");
    ProxyCounts before = proxy_counts(s);
    int first = s.reports;
    if (!wait_reports(s, first + hidden_samples, 120)) return fail(look, "too few live samples while hidden");
    ProxyCounts after = proxy_counts(s);
    report_figure(figure_name("x_bytes_per_sample_hidden", look),
                  (after.bytes_to_server - before.bytes_to_server) / (s.reports - first), "B");
    return true;
}

}  // namespace

int main() {
    Session s;
    std::string error;
    if (!open_local(s, error)) {
        std::fprintf(stderr, "bench_link: %s\n", error.c_str());
        return 1;
    }
    bool ok = true;
    auto measure = [&](bool done) {
        end_session(s);
        ok = done && ok;
    };
    for (const Look& look : looks) {
        measure(start_and_samples(s, look));
        measure(moves_and_settle(s, look));
        std::vector<double> keys;
        for (int i = 0; i < keystroke_starts; ++i) {
            double seconds = 0;
            bool done = first_keystroke(s, look, seconds);
            measure(done);
            if (done) keys.push_back(seconds);
        }
        if (!keys.empty()) report_figure(figure_name("first_keystroke_s", look), median(keys), "s");
        measure(key_settle(s, look));
        measure(hidden_samples_traffic(s, look));
    }
    close_local(s);
    return ok ? 0 : 1;
}

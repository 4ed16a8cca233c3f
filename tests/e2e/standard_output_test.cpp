// Standard output as a desktop treats it: a reader that goes away must not take the
// window or the log's shutdown row with it, and one that stops reading must never make
// the window wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

constexpr int refresh_x = 210, example_x = 520, row_y = 562;  // the buttons' row
constexpr int stalled_pipe_size = 4096;
const std::string example_ok = "example: ok (5 samples, synthetic CPU histories)";
const std::string report_header = "    PID   %CPU  COMMAND                          HISTORY";

std::vector<std::uint32_t> pixels_of(Display* d, Window w, int x, int y, int width, int height) {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)));
    XDestroyImage(image);
    return pixels;
}

// The status line's pixels.
std::vector<std::uint32_t> status_pixels(Display* d, Window w) { return pixels_of(d, w, 20, 40, 920, 26); }

std::vector<std::uint32_t> window_pixels(Display* d, Window w) {
    Geometry g = window_geometry(d, w);
    return pixels_of(d, w, 0, 0, static_cast<int>(g.width), static_cast<int>(g.height));
}

// Polls until the status line's pixels do (or do not) equal `reference`.
bool status_becomes(Display* d, Window w, const std::vector<std::uint32_t>& reference, bool equal) {
    double deadline = now_seconds() + test_support::with_slack(10.0);
    do {
        if ((status_pixels(d, w) == reference) == equal) return true;
        sleep_seconds(0.05);
    } while (now_seconds() < deadline);
    return false;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// taskheat | head -3: after three lines the reader goes; the window keeps working, the
// close request still ends the run with status 0 and the log with one shutdown row.
TEST(StandardOutput, ReaderThatGoesAwayLeavesTheWindowWorking) {
    std::string log = test_support::make_temp_dir() + "/run.csv";
    test_support::Connection connection;
    Display* display = connection.display;
    ASSERT_NE(display, nullptr);
    App app({"--logging", log, "--interval", "0.5"});
    Window window = find_window(display, app_title);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(app.wait_for_out("\n", 10.0, 3));
    app.close_out();

    // Two more samples fail to print (each report comes before the frame that shows it, and
    // the status line changes with every sample); the process must still be there.
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint32_t> shown = status_pixels(display, window);
        ASSERT_TRUE(status_becomes(display, window, shown, false)) << "sample " << i + 1;
    }
    ASSERT_TRUE(app.running()) << app.err();

    // The window answers a click: the example data stop the live samples, so the status
    // line changes once and then stays.
    std::vector<std::uint32_t> live = status_pixels(display, window);
    ASSERT_TRUE(click_at(display, window, example_x, row_y));
    std::vector<std::uint32_t> before, after;
    double deadline = now_seconds() + test_support::with_slack(10.0);
    do {
        before = status_pixels(display, window);
        sleep_seconds(1.5);
        after = status_pixels(display, window);
    } while ((before != after || after == live) && now_seconds() < deadline);
    EXPECT_TRUE(before == after);
    EXPECT_FALSE(after == live);

    send_close_request(display, window);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(app.err(), "");
    std::vector<std::string> rows = lines_of(test_support::read_file(log));
    ASSERT_GE(rows.size(), 3u);
    int shutdowns = 0;
    for (const std::string& row : rows) shutdowns += row.find(",shutdown,") != std::string::npos;
    EXPECT_EQ(shutdowns, 1);
    EXPECT_NE(rows.back().find(",taskheat,shutdown,"), std::string::npos) << rows.back();
}

// Checks that `out` is a run of whole texts: reports (title, header, rows of the report's
// shape) and the example data's closing line, each ending with its line feed.
void expect_whole_reports(const std::string& out, int& reports, int& example_lines) {
    static const std::regex title(R"(--- sample [0-9]+: top 10 by CPU% ---)");
    static const std::regex row(R"([ 0-9]{7} [ 0-9.]{6}  .{32} .*)");
    reports = 0;
    example_lines = 0;
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    std::vector<std::string> lines = lines_of(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == example_ok) {
            ++example_lines;
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, title)) << "line " << i << ": " << line;
        ASSERT_LT(i + 1, lines.size());
        ASSERT_EQ(lines[++i], report_header) << "line " << i;
        int rows = 0;
        while (i + 1 < lines.size() && lines[i + 1].rfind("--- sample ", 0) != 0 &&
               lines[i + 1] != example_ok) {
            ++i;
            EXPECT_TRUE(std::regex_match(lines[i], row)) << "line " << i << ": " << lines[i];
            ++rows;
        }
        EXPECT_GE(rows, 1) << "line " << i;
        EXPECT_LE(rows, 10) << "line " << i;
        ++reports;
    }
}

// Whatever a "warning: N reports dropped" line on standard error says, or -1 without one.
long dropped_in_warning(const std::string& err) {
    std::smatch m;
    static const std::regex warning(R"(warning: ([0-9]+) reports dropped: standard output was not read\n)");
    if (!std::regex_match(err, m, warning)) return -1;
    return std::stol(m[1]);
}

// A 4 KiB pipe that is not read for 20 s: clicks are still handled and an uncovered window
// is repainted at once. Then the reader goes on: whole reports only, and the warning
// says how many were dropped while the queue was full.
TEST(StandardOutput, StalledReaderNeverMakesTheWindowWait) {
    test_support::Connection connection;
    Display* display = connection.display;
    ASSERT_NE(display, nullptr);
    App app({}, {}, {}, test_support::taskheat_binary(), stalled_pipe_size);
    Window window = find_window(display, app_title);
    ASSERT_NE(window, 0u);

    // The look of the status line in the example state, taken while the output is read.
    ASSERT_TRUE(click_at(display, window, example_x, row_y));
    ASSERT_TRUE(app.wait_for_out(example_ok));
    std::vector<std::uint32_t> mock = status_pixels(display, window);

    app.read_out(false);
    double stalled_at = now_seconds();
    ASSERT_TRUE(click_at(display, window, refresh_x, row_y));
    ASSERT_TRUE(status_becomes(display, window, mock, false));
    // Live reports (900 bytes or so each) fill the pipe until the next one no longer fits:
    // from here on the writer is blocked.
    double full_by = now_seconds() + test_support::with_slack(20.0);
    while (app.unread_out() <= stalled_pipe_size - 800 && now_seconds() < full_by) sleep_seconds(0.1);
    ASSERT_GT(app.unread_out(), stalled_pipe_size - 800) << "the live reports did not fill the pipe";

    int example_clicks = 0;
    while (now_seconds() - stalled_at < 20.0 || example_clicks < 12) {
        ASSERT_TRUE(click_at(display, window, example_x, row_y));
        ASSERT_TRUE(status_becomes(display, window, mock, true)) << "example click " << example_clicks;
        ++example_clicks;
        if (example_clicks == 6) {
            // Nothing changes in the example state: cover and uncover, then the same pixels.
            ASSERT_TRUE(move_to(display, window, -10, -10));
            std::vector<std::uint32_t> shown = window_pixels(display, window);
            Geometry g = window_geometry(display, window);
            XSetWindowAttributes a{};
            a.override_redirect = True;
            a.background_pixel = BlackPixel(display, DefaultScreen(display));
            Window cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, g.width + 40,
                                         g.height + 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &a);
            XMapRaised(display, cover);
            XSync(display, False);
            sleep_seconds(0.3);
            XDestroyWindow(display, cover);
            XSync(display, False);
            double deadline = now_seconds() + test_support::with_slack(5.0);
            while (window_pixels(display, window) != shown && now_seconds() < deadline) sleep_seconds(0.05);
            EXPECT_TRUE(window_pixels(display, window) == shown) << "the uncovered window was not repainted";
        }
        ASSERT_TRUE(click_at(display, window, refresh_x, row_y));
        ASSERT_TRUE(status_becomes(display, window, mock, false)) << "refresh click " << example_clicks;
    }

    // Back to the example state, where no more reports come; then the reader goes on,
    // and once the output has caught up, the window is closed.
    ASSERT_TRUE(click_at(display, window, example_x, row_y));
    ASSERT_TRUE(status_becomes(display, window, mock, true));
    ++example_clicks;
    double unstalled_at = now_seconds();
    app.read_out(true);
    std::size_t seen = 0;
    do {
        seen = app.out().size();
        sleep_seconds(1.0);
    } while (app.out().size() != seen);
    std::printf("stalled for %.1f s, %d example clicks\n", unstalled_at - stalled_at, example_clicks);
    send_close_request(display, window);
    ASSERT_EQ(app.wait_exit(), 0);
    int reports = 0, example_lines = 0;
    expect_whole_reports(app.out(), reports, example_lines);
    long dropped = dropped_in_warning(app.err());
    EXPECT_GT(dropped, 0) << app.err();
    // Every example click asked for six texts, and some live samples ran in between.
    EXPECT_GE(dropped + reports + example_lines, 6L * (example_clicks + 1)) << app.err();
}

// Nobody reads at all: closing the window still ends the run, after at most a second
// spent on what is queued, and the warning counts what was not written.
TEST(StandardOutput, ExitWaitsAtMostASecondForAReaderThatNeverReads) {
    test_support::Connection connection;
    Display* display = connection.display;
    ASSERT_NE(display, nullptr);
    double began = now_seconds();
    App app({}, {}, {}, test_support::taskheat_binary(), stalled_pipe_size);
    Window window = find_window(display, app_title);
    ASSERT_NE(window, 0u);
    app.read_out(false);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(click_at(display, window, example_x, row_y));
    // Live samples, a second or more apart, may come before the first click takes effect.
    long live_at_most = static_cast<long>(now_seconds() - began) + 2;
    sleep_seconds(0.5);
    send_close_request(display, window);
    EXPECT_EQ(app.wait_exit(), 0);
    long dropped = dropped_in_warning(app.err());
    EXPECT_GT(dropped, 0) << app.err();
    EXPECT_LE(dropped, 24 + live_at_most) << app.err();
    // Four clicks asked for 24 texts: what did not reach the pipe (the one cut short at
    // exit included) is counted.
    app.read_out(true);
    const std::string& out = app.out();
    long started = App::count(out, "--- sample ") + App::count(out, example_ok);
    EXPECT_GE(dropped + started, 24) << out;
}

}  // namespace

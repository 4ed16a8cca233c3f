// The monitor's commands as a user gives them: live samples about once a second, Stop,
// Refresh, the example data with its five reports, and the keys that fire buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

// Window coordinates of the controls (the layout is fixed).
constexpr int row_y = 562;
constexpr int refresh_x = 210, stop_x = 350, example_x = 520, entry_x = 128;
constexpr int outside_x = 700, outside_y = 650;  // inside the window, on no widget

const std::string report_header = "    PID   %CPU  COMMAND                          HISTORY\n";
const std::string stopped = "taskheat: stopped after ";
const std::string example_ok = "example: ok (5 samples, synthetic CPU histories)\n";

struct Session {
    test_support::Connection connection;  // closed after the app is killed
    Display* display = connection.display;
    App app;
    Window window = 0;

    explicit Session(const std::vector<std::string>& args = {}) : app(args) {
        if (display) window = find_window(display, app_title);
    }
    ~Session() { app.kill_now(); }
    bool ready() const { return display && window; }
    int samples() { return App::count(app.out(), "--- sample "); }
    void click(int x, int y) { EXPECT_TRUE(click_at(display, window, x, y)); }
    void wait(double seconds) { sleep_seconds(seconds); }
};

// A press inside a button released outside it: focuses the button without firing it.
void focus_without_firing(Session& s, int x) {
    ASSERT_TRUE(move_to(s.display, s.window, x, row_y));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(move_to(s.display, s.window, outside_x, outside_y));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
}

// The example table: pid, name and the share of each of the five samples.
struct ExampleRow {
    int pid;
    const char* name;
    double share[5];
};
// clang-format off
const ExampleRow example_rows[] = {
    {1234, "chrome",  {44.0, 46.2, 43.5, 47.1, 45.3}},
    {5678, "cc1plus", {5.0, 22.4, 95.8, 81.2, 30.6}},
    {910,  "mysqld",  {2.1, 1.8, 2.4, 2.0, 2.2}},
    {1112, "python3", {10.0, 25.5, 40.2, 55.8, 70.1}},
    {1314, "Xorg",    {5.5, 4.9, 6.1, 5.2, 5.8}},
};
// clang-format on

// Ranking of sample `i` (0-based) as the example table orders it, by share then pid.
std::vector<const ExampleRow*> example_ranking(int i) {
    std::vector<const ExampleRow*> ranked;
    for (const ExampleRow& row : example_rows) ranked.push_back(&row);
    std::sort(ranked.begin(), ranked.end(), [i](const ExampleRow* a, const ExampleRow* b) {
        return a->share[i] != b->share[i] ? a->share[i] > b->share[i] : a->pid < b->pid;
    });
    return ranked;
}

// One block character of the console sparkline, "▁" to "█".
std::string block(double share) {
    int index = static_cast<int>(share / 100.0 * 7.999);
    return std::string{'\xE2', '\x96', static_cast<char>(0x81 + index)};
}

// The five reports and the confirmation that the example table implies.
std::string expected_example_output(long rows) {
    std::string text;
    char line[256];
    for (int i = 0; i < 5; ++i) {
        std::snprintf(line, sizeof line, "--- sample %d: top %ld by CPU%% ---\n", i + 1, rows);
        text += line + report_header;
        std::vector<const ExampleRow*> ranked = example_ranking(i);
        for (long r = 0; r < rows && r < 5; ++r) {
            std::snprintf(line, sizeof line, "%7d %6.1f  %-32.32s ", ranked[r]->pid, ranked[r]->share[i],
                          ranked[r]->name);
            text += line;
            for (int k = 0; k <= i; ++k) text += block(ranked[r]->share[k]);
            text += "\n";
        }
    }
    return text + example_ok;
}

// Everything printed after `mark` (an earlier length of the output).
std::string since(Session& s, size_t mark) { return s.app.out().substr(mark); }

}  // namespace

TEST(Commands, ExampleTableSpotChecks) {
    // The oracle itself against the results the example table is known to give.
    EXPECT_EQ(example_ranking(2)[0]->pid, 5678);
    EXPECT_EQ(example_ranking(4)[0]->pid, 1112);
    EXPECT_EQ(block(12.5), "\xE2\x96\x81");
    EXPECT_EQ(block(95.8), "\xE2\x96\x88");
}

TEST(Commands, LiveSamplesComeAboutOnceASecond) {
    Session s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    ASSERT_TRUE(s.app.wait_for_out("--- sample 1: ", 5.0));
    // The first sample after the start-up refresh: every process is new, so none has a share.
    EXPECT_EQ(s.app.out().rfind("--- sample 1: top 10 by CPU% ---\n" + report_header, 0), 0u) << s.app.out();
    // Timed from the last look that did not find the next report yet: that report came after
    // it, however late this test gets to look on a busy machine.
    const int next = s.samples() + 1;
    double start = now_seconds();
    const double deadline = start + test_support::with_slack(5.0);
    for (double t = start; s.samples() < next; t = now_seconds()) {
        start = t;
        ASSERT_LT(t, deadline) << s.app.out();
        sleep_seconds(0.02);
    }
    ASSERT_TRUE(s.app.wait_for_out("--- sample ", 10.0, next + 4)) << s.app.out();
    const double took = now_seconds() - start;
    // Four periods from one report's sample to the fourth after it, less however long the
    // first of them took (its report ends it): far more than a program that samples at every
    // event or twice a second would take.
    EXPECT_GT(took, 2.5);
    EXPECT_LT(took, test_support::with_slack(7.0));
}

TEST(Commands, PointerMotionDoesNotPostponeSampling) {
    Session s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    ASSERT_TRUE(s.app.wait_for_out("--- sample 1: ", 5.0));
    int before = s.samples();
    double until = now_seconds() + 2.5;
    for (int i = 0; now_seconds() < until || s.samples() == before; ++i) {
        ASSERT_TRUE(move_to(s.display, s.window, 100 + (i % 2) * 40, 200 + (i % 3) * 10));
        ASSERT_LT(now_seconds(), until + 20.0) << "no sample during continuous motion";
    }
}

TEST(Commands, StopReportsOnceThenNothingUntilRefreshStartsOver) {
    Session s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    ASSERT_TRUE(s.app.wait_for_out("--- sample 2: ", 6.0));
    size_t mark = s.app.out().size();
    s.click(stop_x, row_y);
    ASSERT_TRUE(s.app.wait_for_out(stopped, 5.0)) << s.app.out();
    std::string stop_output = since(s, mark);
    // The report of the last sample, then the summary line, and nothing else.
    ASSERT_EQ(stop_output.rfind("--- sample ", 0), 0u) << stop_output;
    size_t summary_at = stop_output.find(stopped);
    EXPECT_EQ(App::count(stop_output, "--- sample "), 1);
    EXPECT_NE(stop_output.find(report_header), std::string::npos);
    std::string summary = stop_output.substr(summary_at);
    EXPECT_EQ(summary.back(), '\n');
    EXPECT_EQ(App::count(summary, "\n"), 1);
    EXPECT_NE(summary.find(" samples; "), std::string::npos) << summary;
    EXPECT_NE(summary.find("; peak top "), std::string::npos) << summary;
    int count = 0;
    ASSERT_EQ(std::sscanf(stop_output.c_str(), "--- sample %d:", &count), 1);
    EXPECT_EQ(summary.rfind(stopped + std::to_string(count) + " samples; ", 0), 0u) << summary;

    // Stopped: no samples, and a second Stop is silent.
    size_t stopped_mark = s.app.out().size();
    s.wait(2.2);
    s.click(stop_x, row_y);
    s.wait(0.5);
    EXPECT_EQ(since(s, stopped_mark), "");

    // Refresh begins again from sample 1.
    s.click(refresh_x, row_y);
    ASSERT_TRUE(s.app.wait_for_out("--- sample 1: ", 5.0, 2)) << since(s, stopped_mark);
    EXPECT_EQ(since(s, stopped_mark).rfind("--- sample 1: top 10 by CPU% ---\n", 0), 0u);
}

TEST(Commands, ExampleDataPrintsFiveReportsForTheTopCount) {
    Session s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    struct Case {
        std::vector<std::string> keys;  // typed into the focused top-count entry first
        long rows;
    };
    const Case cases[] = {
        {{}, 10},                              // the entry as created, "10"
        {{"BackSpace", "BackSpace", "3"}, 3},  // "3"
        {{"BackSpace"}, 1},                    // empty: one row
        {{"0"}, 1},                            // "0": one row
    };
    for (const Case& c : cases) {
        if (!c.keys.empty()) {
            s.click(entry_x, row_y);  // focuses the entry with the caret at the end
            for (const std::string& k : c.keys) ASSERT_TRUE(key(k));
        }
        size_t mark = s.app.out().size();
        int confirmations = App::count(s.app.out(), example_ok);
        s.click(example_x, row_y);
        ASSERT_TRUE(s.app.wait_for_out(example_ok, 5.0, confirmations + 1)) << since(s, mark) << s.app.err();
        std::string got = since(s, mark);
        // A live sample may have been printed before the click; the example output ends the text.
        std::string expected = expected_example_output(c.rows);
        ASSERT_GE(got.size(), expected.size()) << got;
        EXPECT_EQ(got.substr(got.size() - expected.size()), expected) << "rows " << c.rows;
    }
    // Example state: no live samples, Stop does nothing.
    size_t mark = s.app.out().size();
    s.click(stop_x, row_y);
    s.wait(2.2);
    EXPECT_EQ(since(s, mark), "");

    // Refresh drops the example records and watches live again from sample 1.
    s.click(refresh_x, row_y);
    ASSERT_TRUE(s.app.wait_for_out("--- sample 1: ", 5.0, App::count(s.app.out(), "--- sample 1: ") + 1))
        << since(s, mark);
    std::string live = since(s, mark);
    EXPECT_EQ(live.rfind("--- sample 1: top 1 by CPU% ---\n" + report_header, 0), 0u) << live;
    EXPECT_EQ(live.find("python3                          \xE2"), std::string::npos) << live;
}

TEST(Commands, PressReleasedOutsideRunsNothingButFocusesTheButton) {
    Session s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    ASSERT_TRUE(s.app.wait_for_out("--- sample 1: ", 5.0));
    focus_without_firing(s, stop_x);
    // Still watching: the next sample comes, and no stop summary.
    int before = s.samples();
    EXPECT_TRUE(s.app.wait_for_out("--- sample ", 3.0, before + 1));
    EXPECT_EQ(s.app.out().find(stopped), std::string::npos);

    // The focused Stop button ignores keypad Enter and fires on Return.
    ASSERT_TRUE(move_to(s.display, s.window, outside_x, outside_y));
    ASSERT_TRUE(key("KP_Enter"));
    s.wait(0.5);
    EXPECT_EQ(s.app.out().find(stopped), std::string::npos);
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(s.app.wait_for_out(stopped, 3.0));
}

TEST(Commands, SpaceFiresTheFocusedExampleButton) {
    Session s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    focus_without_firing(s, example_x);
    s.wait(0.3);
    EXPECT_EQ(s.app.out().find(example_ok), std::string::npos);
    ASSERT_TRUE(key("KP_Enter"));
    s.wait(0.5);
    EXPECT_EQ(s.app.out().find(example_ok), std::string::npos);
    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(s.app.wait_for_out(example_ok, 3.0));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(s.app.wait_for_out(example_ok, 3.0, 2));
}

TEST(Commands, DraggingOverTheTopCountSelectsItForReplacing) {
    Session s;
    ASSERT_TRUE(s.ready()) << s.app.err();
    ASSERT_TRUE(move_to(s.display, s.window, entry_x, row_y));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(move_to(s.display, s.window, 100, row_y));
    ASSERT_TRUE(move_to(s.display, s.window, 78, row_y));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(key("2"));  // replaces the selected "10"
    size_t mark = s.app.out().size();
    s.click(example_x, row_y);
    ASSERT_TRUE(s.app.wait_for_out(example_ok, 5.0));
    std::string got = since(s, mark);
    std::string expected = expected_example_output(2);
    ASSERT_GE(got.size(), expected.size()) << got;
    EXPECT_EQ(got.substr(got.size() - expected.size()), expected);
}

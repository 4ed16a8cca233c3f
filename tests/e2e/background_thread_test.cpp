// The background thread as a user meets it: the real binary on the test Xvfb with
// "--logging" and "--screenshot", its four endings, its signals and its idle cost.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/live_app.hpp"
#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// The exact first line of a log, compared as a whole. The row checks below match its five columns
// by position, so a change of columns here needs is_sample_row and is_shutdown_row to follow.
const std::string header = "timestamp,app,event,process_count,procs_running";

// std::getline drops the newline and adds no empty line after a final one, so "a\nb" and "a\nb\n"
// both give two lines. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each line of a log falls into exactly one of the four counts. `other` collects cut, merged or
// foreign lines, so a well-formed log leaves it at zero.
struct LogCounts {
    int headers = 0, samples = 0, shutdowns = 0, other = 0;
    bool ends_with_shutdown = false;
};

// The size test rejects an empty field and a lone minus: for "-" with signed_ok, start is 1 and so
// is the size. "-1" passes with signed_ok and fails without it, because the search then begins at
// the '-'.
bool all_digits(const std::string& s, bool signed_ok) {
    std::size_t start = signed_ok && !s.empty() && s[0] == '-' ? 1 : 0;
    return s.size() > start && s.find_first_not_of("0123456789", start) == std::string::npos;
}

// A row's fields after its timestamp, which must look like 2026-03-01T12:00:05Z.
bool row_fields(const std::string& line, std::string& rest) {
    // This checks the shape, not the calendar, so a month of 99 would pass. The closing comma
    // belongs to the form, which makes `rest` begin at the app column.
    const std::string form = "0000-00-00T00:00:00Z,";  // 0: any digit
    if (line.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i])
            return false;
    rest = line.substr(form.size());
    return true;
}

// For "...Z,taskheat,sample,3,1" the values are "3,1", split at the first comma. A further comma
// would land in the second part and fail the digit check. The process count must be unsigned,
// while procs_running may carry a minus.
bool is_sample_row(const std::string& line) {
    std::string rest;
    const std::string lead = "taskheat,sample,";
    if (!row_fields(line, rest) || rest.compare(0, lead.size(), lead) != 0) return false;
    std::string values = rest.substr(lead.size());
    std::size_t comma = values.find(',');
    return comma != std::string::npos && all_digits(values.substr(0, comma), false) &&
           all_digits(values.substr(comma + 1), true);
}

// A shutdown row keeps all five columns but leaves both numbers empty, hence the two closing
// commas.
bool is_shutdown_row(const std::string& line) {
    std::string rest;
    return row_fields(line, rest) && rest == "taskheat,shutdown,,";
}

LogCounts count_rows(const std::string& text) {
    LogCounts c;
    std::vector<std::string> lines = lines_of(text);
    for (const std::string& line : lines) {
        if (line == header)
            ++c.headers;
        else if (is_sample_row(line))
            ++c.samples;
        else if (is_shutdown_row(line))
            ++c.shutdowns;
        else
            ++c.other;
    }
    // The raw text is checked for its final newline because lines_of hides whether the last row
    // was finished. The test for empty text comes first, as back() needs an element in both the
    // text and the lines.
    c.ends_with_shutdown = !text.empty() && text.back() == '\n' && is_shutdown_row(lines.back());
    return c;
}

// `samples` sample rows; with `fewest` as well, from `fewest` to `samples` of them.
void expect_rows(const std::string& path, int samples, int shutdowns = 1, int fewest = -1) {
    std::string text = read_file(path);
    LogCounts c = count_rows(text);
    EXPECT_EQ(lines_of(text).front(), header);
    EXPECT_EQ(c.headers, 1) << text;
    // The default of -1 asks for the exact count; zero or more turns `samples` into an upper
    // bound. expect_rows(log, 4, 1, 1) thus accepts one to four sample rows.
    if (fewest < 0) {
        EXPECT_EQ(c.samples, samples) << text;
    } else {
        EXPECT_GE(c.samples, fewest) << text;
        EXPECT_LE(c.samples, samples) << text;
    }
    EXPECT_EQ(c.shutdowns, shutdowns) << text;
    EXPECT_EQ(c.other, 0) << text;
    EXPECT_TRUE(c.ends_with_shutdown) << text;
}

bool png_size(const std::string& path, int& w, int& h) { return !decode_png_rgb(path, w, h).empty(); }

// /proc/<pid>/status "SigCgt" as a mask: which signals the process catches.
unsigned long long caught_signals(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("SigCgt:\t");
    // The 8 skips "SigCgt:" and its tab, and the mask is the 16 hexadecimal digits after it. If
    // the line is not found the result is 0, which reads as a process that catches no signal.
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8, 16), nullptr, 16);
}

// Signal n is bit n - 1, so SIGINT (2) is mask 0x2 and SIGTERM (15) is 0x4000; a process that
// catches both has at least 0x4002 set.
bool catches(unsigned long long mask, int signal_number) { return (mask >> (signal_number - 1)) & 1; }

// utime + stime, in clock ticks, of every thread but the main one.
long long other_threads_ticks(pid_t pid, int& threads) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    long long ticks = 0;
    threads = 0;
    DIR* d = opendir(dir.c_str());
    // A process that has gone gives -1 with `threads` at 0, so callers that compare two readings
    // must check the thread count as well.
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        // Thread directories have numeric names; this skips "." and "..".
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        // The main thread is counted here before the next line skips its ticks, so `threads`
        // covers the whole process while the sum does not. The main thread is the one whose id
        // equals the pid.
        ++threads;
        if (std::string(e->d_name) == std::to_string(pid)) continue;
        std::string stat = read_file(dir + "/" + e->d_name + "/stat");
        // The command name in field 2 may itself hold spaces or parentheses, so splitting starts
        // after the last ')'. Skipping two characters passes the parenthesis and the space and
        // lands on field 3.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {  // from (3) state on
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        ticks += utime + stime;
    }
    closedir(d);
    return ticks;
}

// Polls the log by counting it afresh every 20 ms. Only complete sample rows count, not the
// header, and the rows are looked at before the clock, so a log that is ready on the last look
// still succeeds.
bool wait_for_rows(const std::string& path, int samples, double timeout = 10.0) {
    double deadline = live_app::now_seconds() + with_slack(timeout);
    while (count_rows(read_file(path)).samples < samples) {
        if (live_app::now_seconds() > deadline) return false;
        live_app::sleep_seconds(0.02);
    }
    return true;
}

}  // namespace

TEST(BackgroundThread, SamplesEveryIntervalThenScreenshotAtTwoSeconds) {
    std::string dir = make_temp_dir();
    std::string log = dir + "/logs/run.csv";
    std::string shot = dir + "/shots/win.png";
    // The clock starts before the process does, so start-up time can only lengthen `took`. That is
    // why the lower bound of 2.0 needs no tolerance while the upper one gets slack.
    double start = live_app::now_seconds();
    RunResult r = run_taskheat({"--logging", log, "--interval", "0.5", "--screenshot", shot});
    double took = live_app::now_seconds() - start;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "screenshot written to " + shot + "\n");
    EXPECT_GE(took, 2.0);
    EXPECT_LT(took, with_slack(15.0));
    // Rows at 0, 0.5, 1.0 and 1.5 seconds; at 2.0 the screenshot ends the run. A sample that a
    // busy machine delays restarts the schedule from then, so there may be fewer, never more.
    expect_rows(log, 4, 1, 1);
    int w = 0, h = 0;
    ASSERT_TRUE(png_size(shot, w, h));
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 680);
    // The size matches pixels stored without compression: 680 rows of 1 + 960 * 3 bytes make
    // 1959080, 30 stored blocks add 5 bytes each, the zlib wrapper 6, and the PNG signature and
    // chunks 57. A size computed this way does not depend on the picture's content, but does
    // change with the window's default size.
    EXPECT_EQ(read_file(shot).size(), 1959293u);
}

TEST(BackgroundThread, LongIntervalGivesOneSampleAndOneShutdownAcrossRuns) {
    std::string dir = make_temp_dir();
    std::string log = dir + "/run.csv";
    // Both runs share one path, so the run number is also the total of sample rows and of shutdown
    // rows expected after it, while the header count stays at one.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Ten seconds is longer than the two before the screenshot, so just the sample taken at
        // the start fits into a run. The options are given here in their "=" form.
        RunResult r = run_taskheat({"--logging=" + log, "--interval=10", "--screenshot=" + dir + "/s.png"});
        EXPECT_EQ(r.status, 0);
        // The log is append-only: the second run adds its rows under the same header.
        expect_rows(log, run, run);
    }
}

TEST(BackgroundThread, ScreenshotMessageFollowsVerbosity) {
    std::string dir = make_temp_dir();
    struct Case {
        std::vector<std::string> extra;
        bool message;
    } const cases[] = {{{"--quiet"}, false}, {{"--verbose"}, true}, {{}, true}};
    for (const Case& c : cases) {
        // The names come out as v1q, v1m and v0m, so a picture left by one case cannot pass for
        // the picture of the next.
        std::string shot = dir + "/v" + std::to_string(c.extra.size()) + (c.message ? "m" : "q") + ".png";
        std::vector<std::string> args = {"--screenshot", shot};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = run_taskheat(args);
        EXPECT_EQ(r.status, 0) << shot;
        // With --quiet standard error must be empty, yet the size check below still demands a
        // readable picture: the option silences the message, not the capture.
        EXPECT_EQ(r.err, c.message ? "screenshot written to " + shot + "\n" : "") << shot;
        int w = 0, h = 0;
        EXPECT_TRUE(png_size(shot, w, h)) << shot;
    }
}

TEST(BackgroundThread, FailedScreenshotEndsWithOneAndAShutdownRow) {
    std::string dir = make_temp_dir();
    write_file(dir + "/plain", "a file, not a directory");
    // Writes to /dev/full fail with "no space left", which gives a failing write without filling a
    // disk. The link reaches the same device through an ordinary-looking name.
    ASSERT_EQ(symlink("/dev/full", (dir + "/full.png").c_str()), 0);
    // Two targets are the full device, directly and through the link; the third has a plain file
    // where a directory is needed.
    const std::string shots[] = {"/dev/full", dir + "/full.png", dir + "/plain/win.png"};
    for (const std::string& shot : shots) {
        SCOPED_TRACE(shot);
        std::string log = dir + "/fail.csv";
        // The log is appended to, so without this the second case would find two samples and two
        // shutdown rows where expect_rows wants one of each.
        std::remove(log.c_str());
        RunResult r = run_taskheat({"--logging", log, "--interval", "10", "--screenshot", shot});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: cannot write screenshot " + shot + "\n");
        expect_rows(log, 1);
    }
    // The device must still be a character device afterwards, which shows that the failed runs did
    // not remove it or put a regular file in its place.
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(BackgroundThread, UnusableLogEndsWithTwoBeforeTheWindow) {
    std::string dir = make_temp_dir();
    std::string other = dir + "/other.csv";
    const std::string contents = "timestamp,app,event,files\n2026-01-01T00:00:00Z,other,sample,4\n";
    write_file(other, contents);
    write_file(dir + "/plain", "x");
    // A NUL in the first line is quoted as '?' like any control byte; the message goes on after it.
    std::string with_nul = dir + "/nul.csv";
    // The length 5 is needed: built from the pointer alone, the string would stop at the leading
    // NUL and come out empty, leaving a matching header.
    const std::string nul_line = header + std::string("\0tail", 5);
    write_file(with_nul, nul_line + "\n");
    struct Case {
        std::string path;
        std::string err;
    } const cases[] = {
        {other, "error: logging file " + other +
                    " exists with different header 'timestamp,app,event,files', expected '" + header +
                    "'; refusing to append/truncate\n"},
        {with_nul, "error: logging file " + with_nul + " exists with different header '" + header + "?tail" +
                       "', expected '" + header + "'; refusing to append/truncate\n"},
        {dir + "/plain/run.csv",
         "error: cannot open logging file " + dir + "/plain/run.csv: Not a directory\n"},
    };
    for (const Case& c : cases) {
        // A screenshot is requested too, so that its absence after the loop shows that the run
        // stopped before taking one.
        RunResult r = run_taskheat({"--logging", c.path, "--screenshot", dir + "/never.png"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");  // no window, so no sample report either
    }
    EXPECT_EQ(read_file(other), contents);
    EXPECT_NE(access((dir + "/never.png").c_str(), F_OK), 0);
}

TEST(BackgroundThread, SignalsEndAnIdleWaitAtOnce) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    for (int sig : {SIGINT, SIGTERM}) {
        // "inf" has no end, and 1e300 is finite but far beyond a 64-bit count of nanoseconds,
        // which ends near 9.2e9 seconds. Both must behave as a wait that does not fall due.
        for (const char* interval : {"inf", "1e300"}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " " + interval);
            std::string log = make_temp_dir() + "/idle.csv";
            log_shape::Background app(taskheat_binary(), {"--logging", log, "--interval", interval});
            ASSERT_GT(app.pid(), 0);
            // The first row shows that sampling has begun, so the CPU measurement below starts
            // after that work and not in the middle of start-up.
            ASSERT_TRUE(wait_for_rows(log, 1));
            ASSERT_NE(live_app::find_window(d, live_app::app_title), 0u);
            pid_t pid = app.pid();
            unsigned long long caught = caught_signals(pid);
            EXPECT_TRUE(catches(caught, SIGINT));
            EXPECT_TRUE(catches(caught, SIGTERM));

            // Waiting for a sample that never falls due costs no CPU time.
            int threads = 0;
            long long before = other_threads_ticks(pid, threads);
            live_app::sleep_seconds(1.5);
            long long after = other_threads_ticks(pid, threads);
            // Besides asking for a second thread, this guards the tick check: two failed readings
            // would both be -1 and their difference, 0, would look idle.
            EXPECT_GE(threads, 2);
            // At the usual 100 ticks a second, 10 ticks are 0.1 of the 1.5 seconds slept. A thread
            // that polled without pause would use about 150.
            EXPECT_LE(after - before, 10) << "ticks spent by the background thread while idle";

            double sent = live_app::now_seconds();
            test_support::signal_child(pid, sig);
            ASSERT_TRUE(app.wait_end(5.0));
            EXPECT_LT(live_app::now_seconds() - sent, with_slack(2.0));
            // Exit status 0 shows that the signal was handled as a request to end; the default
            // action would have killed the process instead.
            EXPECT_EQ(app.exit_status(), 0);
            expect_rows(log, 1);
        }
    }
    // With only a screenshot pending, a signal ends the run before it is taken.
    std::string shot = make_temp_dir() + "/never.png";
    log_shape::Background app(taskheat_binary(), {"--screenshot", shot});
    ASSERT_NE(live_app::find_window(d, live_app::app_title), 0u);
    // The signal has to arrive before the two-second mark, so nothing is waited for between
    // finding the window and sending it.
    test_support::signal_child(app.pid(), SIGTERM);
    ASSERT_TRUE(app.wait_end(5.0));
    EXPECT_EQ(app.exit_status(), 0);
    EXPECT_NE(access(shot.c_str(), F_OK), 0);
}

TEST(BackgroundThread, ClosingTheWindowWritesTheShutdownRow) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    std::string log = make_temp_dir() + "/close.csv";
    live_app::App app({"--logging", log, "--interval", "0.2"});
    ASSERT_TRUE(app.started());
    Window w = live_app::find_window(d, live_app::app_title);
    ASSERT_NE(w, 0u);
    // Three rows at 0.2 seconds prove that the sampling repeats before the window is closed. More
    // may be written before the request takes effect, hence a lower bound below and not an exact
    // count.
    ASSERT_TRUE(wait_for_rows(log, 3));
    live_app::send_close_request(d, w);
    EXPECT_EQ(app.wait_exit(5.0), 0) << app.err();
    LogCounts c = count_rows(read_file(log));
    EXPECT_GE(c.samples, 3);
    EXPECT_EQ(c.shutdowns, 1);
    EXPECT_TRUE(c.ends_with_shutdown);
}

#ifdef __SANITIZE_THREAD__
constexpr int sanitizer_threads = 1;
#else
constexpr int sanitizer_threads = 0;
#endif

// The counterpart of SignalsEndAnIdleWaitAtOnce: with neither option there are no handlers for the
// two signals and no background thread to stop.
TEST(BackgroundThread, WithoutLoggingOrScreenshotSignalsKeepTheirDefault) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        log_shape::Background app(taskheat_binary(), {});
        ASSERT_GT(app.pid(), 0);
        ASSERT_NE(live_app::find_window(d, live_app::app_title), 0u);
        pid_t pid = app.pid();
        unsigned long long caught = caught_signals(pid);
        EXPECT_FALSE(catches(caught, SIGINT));
        EXPECT_FALSE(catches(caught, SIGTERM));
        int threads = 0;
        // Called for the thread count alone; the ticks it returns are not needed.
        other_threads_ticks(pid, threads);
        // The main thread and the standard output writer, no background thread (ThreadSanitizer
        // runs one of its own in every process it watches).
        EXPECT_EQ(threads, 2 + sanitizer_threads);
        test_support::signal_child(pid, sig);
        ASSERT_TRUE(app.wait_end(5.0));
        EXPECT_EQ(app.end_signal(), sig);  // ended by the signal itself, not by an exit status
    }
}

// The close request and the screenshot's moment can meet: whichever wins, the run ends with
// one shutdown row, and the capture never touches a closed display.
TEST(BackgroundThread, CloseRequestAsTheScreenshotFallsDueEndsCleanly) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    // The screenshot may have ended the run already: the close request then meets no window.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::string dir = make_temp_dir();
    // The times count from before the launch, while the program's own two seconds start a little
    // later. The moments therefore reach from shortly before 2.0 to somewhat after it, to let
    // either side win.
    for (double at : {1.9, 1.97, 2.0, 2.01, 2.03, 2.08}) {
        SCOPED_TRACE(at);
        std::string log = dir + "/race.csv", shot = dir + "/race.png";
        // The log is reused for all moments and appended to, so it is removed to keep the expected
        // shutdown count at one.
        unlink(log.c_str());
        double started = live_app::now_seconds();
        live_app::App app({"--screenshot", shot, "--logging", log, "--interval", "10"});
        ASSERT_TRUE(app.started());
        Window w = live_app::find_window(d, live_app::app_title);
        ASSERT_NE(w, 0u);
        // Subtracting the time already spent on starting and on finding the window keeps `at`
        // relative to the launch.
        live_app::sleep_seconds(started + at - live_app::now_seconds());
        live_app::send_close_request(d, w);
        // XSync sends out what is queued and waits for the server, so an error about a window
        // already gone reaches the handler set above before the test goes on.
        XSync(d, False);
        // The screenshot first, or the close request first: then the missing capture is a failure.
        int status = app.wait_exit(10.0);
        EXPECT_TRUE(status == 0 ||
                    (status == 1 && app.err() == "error: window closed before the screenshot was taken\n"))
            << status << ": " << app.err();
        // The exit status depends on who won, but the end of the log does not: one shutdown row,
        // in last place.
        LogCounts c = count_rows(read_file(log));
        EXPECT_EQ(c.shutdowns, 1);
        EXPECT_TRUE(c.ends_with_shutdown);
    }
}

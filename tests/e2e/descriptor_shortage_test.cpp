// Too few descriptors to read /proc: the monitor says so once on standard error, whatever
// the verbosity, and keeps sampling; a limit lowered while it runs is followed, so that new
// processes are read, the kept files shrink to the new limit and logging goes on through a
// rotation to its shutdown row.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/hostile_run.hpp"
#include "tests/e2e/live_app.hpp"

using namespace live_app;
using hostile_run::log_rows;
using hostile_run::wait_until;

namespace {

const std::string warning = "warning: cannot read processes: Too many open files\n";

// taskheat started by a shell that sets both descriptor limits first, so that the program
// cannot raise its soft limit past them.
std::vector<std::string> under_limit(int limit, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                                      test_support::taskheat_binary()};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Open descriptors of another process.
int open_descriptors(pid_t pid) {
    int count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Sets the descriptor limits of `pid` as `prlimit --nofile=SOFT:HARD --pid PID` does, with
// util-linux's tool where it is installed; true when they were set.
bool set_descriptor_limit(pid_t pid, rlim_t soft, rlim_t hard) {
    if (access("/usr/bin/prlimit", X_OK) == 0) {
        auto number = [](rlim_t value) {
            return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
        };
        test_support::RunResult run = test_support::run_program(
            "/usr/bin/prlimit",
            {"--nofile=" + number(soft) + ":" + number(hard), "--pid", std::to_string(pid)});
        return run.status == 0;
    }
    rlimit limit{soft, hard};
    return prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

rlimit descriptor_limit(pid_t pid) {
    rlimit limit{};
    prlimit(pid, RLIMIT_NOFILE, nullptr, &limit);
    return limit;
}

// The reports printed from `from` on.
std::vector<std::string> reports_after(const std::string& out, std::size_t from) {
    std::vector<std::string> reports;
    const std::string start = "--- sample ";
    for (std::size_t at = out.find(start, from); at != std::string::npos;) {
        std::size_t next = out.find(start, at + 1);
        if (next == std::string::npos) break;  // the last one may not be whole yet
        reports.push_back(out.substr(at, next - at));
        at = next;
    }
    return reports;
}

// Rows of a report below its two heading lines.
int process_rows(const std::string& report) { return App::count(report, "\n") - 2; }

bool lists_pid(const std::string& report, pid_t pid) {
    char row[16];
    std::snprintf(row, sizeof row, "\n%7d ", static_cast<int>(pid));
    return report.find(row) != std::string::npos;
}

// Waits until `count` whole reports have been printed from `from` on.
bool wait_for_reports(App& app, std::size_t from, int count, double timeout) {
    return wait_until(
               [&] {
                   return !app.running() || static_cast<int>(reports_after(app.out(), from).size()) >= count;
               },
               test_support::with_slack(timeout)) &&
           app.running();
}

// Processes of this test that do nothing until they are killed; reaped when it goes.
struct Children {
    std::vector<pid_t> pids;
    ~Children() {
        for (pid_t pid : pids) test_support::signal_child(pid, SIGKILL);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
    void add_idle(int count) {
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                for (;;) pause();
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    // A shell that keeps one CPU busy.
    pid_t add_spinner() {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) pids.push_back(pid);
        return pid;
    }
};

// Whether every process row of the report shows 0.0: nothing was measured.
bool nothing_measured(const std::string& report) {
    std::istringstream lines(report);
    int line_number = 0;
    for (std::string line; std::getline(lines, line);)
        if (++line_number > 2 && line.substr(8, 6) != "   0.0") return false;
    return true;
}

bool listed_after(App& app, std::size_t from, const std::vector<pid_t>& pids) {
    for (const std::string& report : reports_after(app.out(), from))
        for (pid_t pid : pids)
            if (lists_pid(report, pid)) return true;
    return false;
}

// Until its first report is printed (true) or it has ended: the window is made before.
bool started(App& app) {
    return wait_until([&] { return !app.running() || app.out().find("--- sample 1: ") != std::string::npos; },
                      test_support::with_slack(20.0)) &&
           app.running();
}

TEST(DescriptorShortage, TooFewAtStartAreNamedOnceAndSamplingGoesOn) {
    // A sanitizer's runtime needs a pipe of its own now and then; without a free descriptor
    // it reports faults that are not there.
    if (test_support::built_with_sanitizer()) GTEST_SKIP() << "no room for the sanitizer's runtime";
    // From the lowest limit up to the first that lets processes be read: the lowest ones stop
    // the start (the libraries cannot be loaded), then the display takes the last descriptor
    // and the folder cannot be opened, then no stat file can be. What this process passes
    // down decides where each begins.
    int warned = 0;
    bool read_processes = false;
    for (int limit = 4; limit <= 16 && !read_processes; ++limit) {
        // Both at once: what one limit does does not depend on the other run.
        const char* verbosities[] = {"--quiet", "--verbose"};
        std::unique_ptr<App> apps[2];
        for (int i = 0; i < 2; ++i)
            apps[i] = std::make_unique<App>(under_limit(limit, {verbosities[i]}),
                                            std::vector<std::pair<std::string, std::string>>{},
                                            std::vector<std::string>{}, "/bin/sh");
        for (int i = 0; i < 2; ++i) {
            App& app = *apps[i];
            SCOPED_TRACE("ulimit -n " + std::to_string(limit) + " " + verbosities[i]);
            ASSERT_TRUE(app.started());
            if (!started(app)) {
                EXPECT_GT(app.wait_exit(), 0) << app.err();
                continue;
            }
            ASSERT_TRUE(wait_for_reports(app, 0, 2, 10.0)) << app.err();
            bool short_of_descriptors = App::count(app.err(), warning) > 0;
            bool listed = false;
            for (const std::string& report : reports_after(app.out(), 0)) listed |= process_rows(report) > 0;
            // An empty table is never left without a word.
            EXPECT_TRUE(listed || short_of_descriptors) << app.out() << app.err();
            if (short_of_descriptors) {
                ++warned;
                // It keeps sampling, and trying, without saying it again.
                ASSERT_TRUE(wait_for_reports(app, app.out().size(), 1, 10.0)) << app.err();
                EXPECT_EQ(App::count(app.err(), warning), 1) << app.err();
                EXPECT_EQ(App::count(app.err(), "warning: "), 1) << app.err();
            }
            read_processes = read_processes || listed;
            EXPECT_EQ(App::count(app.err(), "error"), 0) << app.err();
            EXPECT_TRUE(app.running()) << app.err();
        }
    }
    EXPECT_TRUE(read_processes) << "no limit up to 16 let processes be read";
    EXPECT_GE(warned, 2) << "no limit left too few descriptors to read processes";
}

TEST(DescriptorShortage, ALimitLoweredToNothingIsNamedOnceAndOneRaisedAgainIsRead) {
    App app({"--quiet"});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for_out("--- sample 2: ", 20.0)) << app.err();
    rlimit ample = descriptor_limit(app.pid());
    // The soft limit only: the hard one stays, so that it may be raised again.
    ASSERT_TRUE(set_descriptor_limit(app.pid(), 3, ample.rlim_max));
    ASSERT_TRUE(wait_until([&] { return !app.running() || App::count(app.err(), warning) > 0; },
                           test_support::with_slack(10.0)))
        << app.err();
    ASSERT_TRUE(app.running()) << app.err();
    // A process started now cannot be read; the ones known before show nothing measured.
    std::size_t short_from = app.out().size();
    Children children;
    std::vector<pid_t> spinners = {children.add_spinner(), children.add_spinner()};
    ASSERT_TRUE(wait_for_reports(app, short_from, 2, 10.0)) << app.err();
    for (const std::string& report : reports_after(app.out(), short_from))
        EXPECT_TRUE(nothing_measured(report)) << report;
    EXPECT_FALSE(listed_after(app, short_from, spinners));
    EXPECT_EQ(App::count(app.err(), warning), 1) << app.err();

    ASSERT_TRUE(set_descriptor_limit(app.pid(), ample.rlim_cur, ample.rlim_max));
    std::size_t raised_from = app.out().size();
    EXPECT_TRUE(wait_until([&] { return listed_after(app, raised_from, spinners) || !app.running(); },
                           test_support::with_slack(30.0)))
        << "the busy process was never listed";
    EXPECT_TRUE(app.running()) << app.err();
    EXPECT_EQ(App::count(app.err(), warning), 1) << app.err();
    EXPECT_EQ(App::count(app.err(), "error"), 0) << app.err();
}

TEST(DescriptorShortage, ALimitLoweredWhileRunningIsFollowed) {
    const rlim_t lowered = 100;
    std::string dir = test_support::make_temp_dir();
    std::string log = dir + "/run.csv";
    App app({"--quiet", "--logging", log, "--interval", "0.05"});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for_out("--- sample 2: ", 20.0)) << app.err();
    ASSERT_GT(descriptor_limit(app.pid()).rlim_cur, 2 * lowered) << "the limit is low already";

    // Enough processes for the kept files to pass the new limit well: one each at least.
    Children children;
    if (open_descriptors(app.pid()) < static_cast<int>(lowered) + 40)
        children.add_idle(static_cast<int>(lowered) + 60);
    ASSERT_TRUE(wait_until([&] { return open_descriptors(app.pid()) >= static_cast<int>(lowered) + 40; },
                           test_support::with_slack(20.0)))
        << open_descriptors(app.pid()) << " descriptors open";

    ASSERT_TRUE(set_descriptor_limit(app.pid(), lowered, lowered));
    // Rotated at once, the log's next row most likely looks for a descriptor before the next
    // sample has given any back.
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    std::size_t lowered_from = app.out().size();
    // Two, for a machine loaded so that one shares a CPU with others.
    std::vector<pid_t> spinners = {children.add_spinner(), children.add_spinner()};

    EXPECT_TRUE(wait_until([&] { return open_descriptors(app.pid()) <= static_cast<int>(lowered); },
                           test_support::with_slack(20.0)))
        << open_descriptors(app.pid()) << " descriptors open";
    EXPECT_TRUE(wait_until([&] { return listed_after(app, lowered_from, spinners) || !app.running(); },
                           test_support::with_slack(30.0)))
        << "the busy process was never listed";
    EXPECT_TRUE(wait_until([&] { return log_rows(log, "sample") >= 2 || !app.running(); },
                           test_support::with_slack(20.0)));
    ASSERT_TRUE(app.running()) << app.err();

    test_support::signal_child(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
    EXPECT_EQ(app.err(), "");
    // The rows up to the reopen stay in the moved file; the path ends with the shutdown row.
    std::string rotated = test_support::read_file(log + ".1");
    std::string now = test_support::read_file(log);
    EXPECT_GE(log_rows(log + ".1", "sample"), 1);
    EXPECT_EQ(log_rows(log + ".1", "shutdown"), 0);
    EXPECT_GE(log_rows(log, "sample"), 2);
    EXPECT_EQ(log_rows(log, "shutdown"), 1);
    const std::string shutdown = ",taskheat,shutdown,,\n";
    EXPECT_EQ(now.rfind(shutdown), now.size() - shutdown.size()) << now;
    const std::string header = "timestamp,app,event,process_count,procs_running\n";
    for (const std::string* text : {&rotated, &now}) {
        EXPECT_EQ(text->rfind(header, 0), 0u) << *text;
        EXPECT_EQ(App::count(*text, "\n"), App::count(*text, ",taskheat,") + 1) << *text;
    }
}

}  // namespace

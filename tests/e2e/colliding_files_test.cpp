// Output files that collide: a screenshot and a log naming one file, and a log that is also
// standard output. A path that names the log only once it is open is a screenshot target
// (screenshot_target_test.cpp).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/live_app.hpp"
#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// Every time bound of this file is multiplied by this, for slow machines and sanitizer builds.
constexpr double deadline_slack = 4.0;

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(CollidingFiles, AScreenshotOverTheLogIsRefusedWithNothingTouched) {
    std::string dir = make_temp_dir();
    const std::string log_text = log_shape::header + "\n2026-01-01T00:00:00Z,taskheat,sample,3,1\n";
    write_file(dir + "/run.csv", log_text);
    ASSERT_EQ(link((dir + "/run.csv").c_str(), (dir + "/hard.csv").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/run.csv").c_str(), (dir + "/soft.csv").c_str()), 0);
    struct Case {
        std::string logging, screenshot;
    } const cases[] = {
        {dir + "/run.csv", dir + "/run.csv"},          // one existing file, one path
        {dir + "/hard.csv", dir + "/run.csv"},         // a second name of it
        {dir + "/soft.csv", dir + "/run.csv"},         // a link to it
        {dir + "/new/x.png", dir + "//new/./x.png"},   // neither exists yet: the same place
        {dir + "/gone/../y.png", dir + "/y.png"},      // through a folder that does not exist
        {dir + "/dangling.csv", dir + "/target.csv"},  // a link to a file not made yet
    };
    ASSERT_EQ(symlink("target.csv", (dir + "/dangling.csv").c_str()), 0);
    const std::vector<std::string> before = names_in(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logging + " " + c.screenshot);
        RunResult r = run_taskheat({"--logging", c.logging, "--screenshot", c.screenshot});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "error: the screenshot and the logging file are the same file\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(dir + "/run.csv"), log_text);
    EXPECT_EQ(names_in(dir), before);  // no folder, log or picture made
    EXPECT_FALSE(exists(dir + "/gone"));
}

// With --logging /dev/stdout and standard output a file, rows and reports share the file's
// one offset: every line arrives whole, none overwritten.
TEST(CollidingFiles, ALogThatIsStandardOutputKeepsEveryLine) {
    std::string dir = make_temp_dir();
    std::string out = dir + "/out.txt";
    live_app::App app(
        {"-c", "exec \"$0\" --logging /dev/stdout --interval 0.2 > \"$1\"", taskheat_binary(), out}, {}, {},
        "/bin/sh");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(log_shape::wait_until(
        [&] { return read_file(out).find("--- sample 2:") != std::string::npos; }, 30.0 * deadline_slack));
    test_support::signal_child(app.pid(), SIGTERM);
    ASSERT_EQ(app.wait_exit(10.0 * deadline_slack), 0);

    std::string text = read_file(out);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    int headers = 0, samples = 0, shutdowns = 0, reports = 0;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::string kind = log_shape::line_shape(line);
        EXPECT_TRUE(!first || kind == "H") << line;  // written before anything else
        first = false;
        if (kind == "H") {
            ++headers;
        } else if (kind == "S") {
            ++samples;
        } else if (kind == "D") {
            ++shutdowns;
        } else if (line.rfind("--- sample ", 0) == 0) {
            std::string lead = "--- sample " + std::to_string(++reports) + ": top ";
            EXPECT_TRUE(line.starts_with(lead) && line.ends_with(" by CPU% ---")) << line;
        } else {
            // A report's column heads or one of its rows: a right-aligned pid, then its share.
            bool heads = line.rfind("    PID   %CPU  COMMAND", 0) == 0;
            std::size_t digit = line.find_first_not_of(' ');
            bool row = line.size() > 16 && digit != std::string::npos && digit < 7 &&
                       line.find_first_not_of("0123456789", digit) == 7 && line[7] == ' ';
            EXPECT_TRUE(heads || row) << "a line cut or overwritten: '" << line << "'";
        }
    }
    EXPECT_EQ(headers, 1);
    EXPECT_GE(samples, 1);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_GE(reports, 2);
}

}  // namespace

// Started with standard input, output or error closed, as `>&-` or a careless parent leaves
// them: the X connection must never take one of their numbers, or the reports would be
// written into the protocol stream and the run would hang on its first frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// taskheat through a shell that first runs `prelude` and then closes descriptors with
// `redirections`.
RunResult run_with_closed(const std::string& prelude, const std::string& redirections,
                          const std::vector<std::string>& args, const std::string& shell = "/bin/sh",
                          std::vector<std::string> words = {}) {
    words.insert(words.end(), {"-c", prelude + "exec \"$0\" \"$@\" " + redirections, taskheat_binary()});
    words.insert(words.end(), args.begin(), args.end());
    RunOptions options;
    options.timeout_seconds = 30.0;  // a run that hangs is killed long after a sound one ended
    return run_program(shell, words, options);
}

TEST(StandardDescriptors, AScreenshotRunWithAnyOfThemClosedEndsWithItsPicture) {
    struct Case {
        const char* redirections;
        bool error_shown;  // standard error is still the test's
    } const cases[] = {
        {">&-", true}, {"2>&-", false}, {"<&-", true}, {">&- 2>&-", false}, {"<&- >&- 2>&-", false},
    };
    // Side by side, so that the table takes one run's time.
    std::string dir = make_temp_dir();
    auto shot_of = [&](std::size_t i) { return dir + "/shot" + std::to_string(i) + ".png"; };
    std::vector<std::future<RunResult>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
            return run_with_closed("", cases[i].redirections, {"--screenshot", shot_of(i)});
        }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.redirections);
        RunResult r = runs[i].get();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.error_shown ? "screenshot written to " + shot_of(i) + "\n" : "");
        int width = 0, height = 0;
        EXPECT_FALSE(decode_png_rgb(shot_of(i), width, height).empty());
        EXPECT_EQ(width, 960);
        EXPECT_EQ(height, 680);
    }
}

TEST(StandardDescriptors, OneThatCannotBeFilledEndsTheRunBeforeConnecting) {
    // A /dev/null that cannot be written, in a mount namespace of the run's own.
    const std::vector<std::string> unshare = {"-m", "--propagation", "private"};
    std::vector<std::string> probe = unshare;
    probe.push_back("/bin/true");
    if (run_program("/usr/bin/unshare", probe).status != 0) GTEST_SKIP() << "no mount namespace to be had";
    std::string dir = make_temp_dir();
    std::string stand_in = dir + "/null";
    write_file(stand_in, "");
    std::string shot = dir + "/shot.png";
    std::vector<std::string> words = unshare;
    words.push_back("/bin/sh");
    RunResult r = run_with_closed("mount --bind -o ro " + stand_in + " /dev/null && ", ">&-",
                                  {"--screenshot", shot}, "/usr/bin/unshare", words);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: cannot open /dev/null: " + std::string(std::strerror(EROFS)) + "\n");
    EXPECT_NE(access(shot.c_str(), F_OK), 0);
}

}  // namespace

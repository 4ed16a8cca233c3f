// A screenshot that cannot have the memory for its picture: the run says so, writes no file
// and still ends its log with the shutdown row. The limit is set for the child alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/e2e/live_app.hpp"
#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// Every time bound of this file is multiplied by this, for slow machines and sanitizer builds.
constexpr double deadline_slack = 4.0;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // their runtimes map far more memory than any such limit
#else
constexpr bool sanitized = false;
#endif

// The largest window the options allow: its picture alone takes 7680 * 4320 * 3 bytes.
const std::string largest = "7680x4320";
constexpr long long picture_bytes = 7680LL * 4320 * 3;

// The private data (heap and the like) a running taskheat of the largest size uses.
long long data_bytes_of_a_run() {
    live_app::App app({"--geometry", largest});
    if (!app.started() || !app.wait_for_out("--- sample 2:", 30.0 * deadline_slack)) return -1;
    std::string status = read_file("/proc/" + std::to_string(app.pid()) + "/status");
    std::size_t at = status.find("VmData:");
    return at == std::string::npos ? -1 : std::stoll(status.substr(at + 7)) * 1024;
}

TEST(ScreenshotMemory, APictureWithoutMemorySaysSoAndWritesNoFile) {
    if (sanitized) GTEST_SKIP() << "a data limit cannot hold a sanitizer's runtime";
    long long running = data_bytes_of_a_run();
    ASSERT_GT(running, 0);
    // Room for the run and its samples, far from room for the picture.
    long long limit = running + picture_bytes / 2;

    std::string dir = make_temp_dir();
    std::string shot = dir + "/big.png";
    std::string log = dir + "/run.csv";
    RunOptions options;
    options.timeout_seconds = 60.0 * deadline_slack;
    RunResult r = run_program("/usr/bin/prlimit",
                              {"--data=" + std::to_string(limit), "--", taskheat_binary(), "--geometry",
                               largest, "--logging", log, "--interval", "inf", "--screenshot", shot},
                              options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "error: not enough memory for screenshot\n");
    EXPECT_NE(access(shot.c_str(), F_OK), 0);
    EXPECT_EQ(log_shape::shape(read_file(log)), "H\nS\nD\n");
}

}  // namespace

// A parent that leaves a thousand descriptors open: the display connection and the
// screenshot's wake-up then have numbers past 1023, and the monitor must still wait on them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tests/e2e/hostile_run.hpp"
#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

constexpr int first_free = 1100;  // every descriptor below this is taken before taskheat starts

// taskheat started by a shell that fills descriptors 3 to first_free - 1 with /dev/null.
std::vector<std::string> behind_open_descriptors(const std::vector<std::string>& args) {
    std::string script = "ulimit -n 4096 || exit 99; i=3; while [ $i -lt " + std::to_string(first_free) +
                         " ]; do eval \"exec $i</dev/null\"; i=$((i + 1)); done; exec \"$0\" \"$@\"";
    std::vector<std::string> words = {"-c", script, test_support::taskheat_binary()};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The highest-numbered socket the process holds: its display connection.
int highest_socket(pid_t pid) {
    int highest = -1;
    for (int fd = first_free; fd < first_free + 64; ++fd) {
        char target[64] = {};
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0)
            highest = fd;
    }
    return highest;
}

bool enough_descriptors() {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 4096);
}

TEST(ManyDescriptors, ConnectionPast1023KeepsSamplingAndCloses) {
    if (!enough_descriptors()) GTEST_SKIP() << "the hard descriptor limit is below 4096";
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    App app(behind_open_descriptors({}), {}, {}, "/bin/bash");
    ASSERT_TRUE(app.started());
    Window w = find_window(d, app_title, 20.0);
    ASSERT_NE(w, 0u) << app.err();
    EXPECT_GE(highest_socket(app.pid()), 1024);
    ASSERT_TRUE(app.wait_for_out("--- sample 2: ", 30.0)) << app.err();
    send_close_request(d, w);
    EXPECT_EQ(app.wait_exit(20.0), 0) << app.err();
    EXPECT_EQ(app.err(), "");
}

TEST(ManyDescriptors, ScreenshotWakeUpPast1023IsTaken) {
    if (!enough_descriptors()) GTEST_SKIP() << "the hard descriptor limit is below 4096";
    std::string shot = test_support::make_temp_dir() + "/many.png";
    App app(behind_open_descriptors({"--screenshot", shot}), {}, {}, "/bin/bash");
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.wait_exit(30.0), 0) << app.err();
    EXPECT_EQ(app.err(), "screenshot written to " + shot + "\n");
    int width = 0, height = 0;
    EXPECT_FALSE(test_support::decode_png_rgb(shot, width, height).empty());
    EXPECT_EQ(width, 960);
}

}  // namespace

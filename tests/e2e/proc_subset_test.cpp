// /proc mounted with subset=pid has no /proc/stat, so no CPU share can be measured: the
// monitor says so once on standard error and goes on listing the processes.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

TEST(ProcSubset, WithoutProcStatTheMonitorSaysSoOnceAndKeepsSampling) {
    const std::string warning = "warning: cannot read /proc/stat: CPU shares are not available\n";
    // A pid and mount namespace of its own, its /proc mounted with only the process folders.
    App app({"--pid", "--fork", "--kill-child", "--mount", "--propagation", "private", "/bin/sh", "-c",
             "mount -t proc -o subset=pid proc /proc && exec \"$0\" \"$@\"", test_support::taskheat_binary()},
            {}, {}, "/usr/bin/unshare");
    ASSERT_TRUE(app.started());
    bool sampled = app.wait_for_out("--- sample 4", 30.0);
    if (!sampled && !app.running() && app.err().find("mount") != std::string::npos)
        GTEST_SKIP() << "cannot mount /proc with subset=pid here: " << app.err();
    ASSERT_TRUE(sampled) << app.err();
    EXPECT_EQ(App::count(app.err(), warning), 1) << app.err();
    EXPECT_EQ(App::count(app.err(), "warning:"), 1) << app.err();
}

}  // namespace

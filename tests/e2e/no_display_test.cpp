/*
 * Runs taskheat without a display and pins its exit status and both output streams exactly.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

using namespace test_support;

TEST(NoDisplay, ReportsAndExitsWithOne) {
    RunOptions options;
    // An inherited DISPLAY could let the run start normally.
    options.unset_env = {"DISPLAY"};
    RunResult r = run_taskheat({}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "taskheat: cannot open display\n");
}

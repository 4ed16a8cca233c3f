// The watch states the commands move the model through: live and running after Refresh,
// live and stopped after Stop, neither with the example data, and Refresh again from any.
#include <gtest/gtest.h>

#include <string>

#include "app/commands.hpp"
#include "app/monitor_model.hpp"
#include "app/sampler.hpp"
#include "app/sampler_cache.hpp"
#include "tests/app/built_window.hpp"
#include "tests/support/fake_proc.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

TEST(WatchState, RefreshStopAndExample) {
    test_support::FakeProc proc;
    proc.total(1000);
    proc.process({.pid = 2, .name = "two", .utime = 1, .stime = 1});
    Application& app = test_window::built_app();
    app.model = MonitorState();
    MonitorState& state = app.model;
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.live);
    EXPECT_FALSE(stop_watch(state));

    start_live_watch(state, proc.root);
    EXPECT_TRUE(state.running && state.live);
    EXPECT_EQ(state.previous_total, 1000u);
    take_live_sample(state, app.sampler, proc.root);
    EXPECT_TRUE(stop_watch(state));
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(state.live);

    // Stopped: Stop again changes nothing.
    MonitorState before = state;
    EXPECT_FALSE(stop_watch(state));
    EXPECT_EQ(state.running, before.running);
    EXPECT_EQ(state.live, before.live);
    EXPECT_EQ(state.sample_count, before.sample_count);

    // Example state, from a stopped live watch: both clear; Stop still does nothing, the
    // command prints nothing; reset keeps the flags.
    testing::internal::CaptureStdout();
    show_example_data(app);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("example: ok (5 samples, synthetic CPU histories)\n"), std::string::npos) << out;
    EXPECT_FALSE(state.running || state.live);
    EXPECT_FALSE(stop_watch(state));
    testing::internal::CaptureStdout();
    stop_command(app);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(state.running || state.live);
    reset_monitor(state);
    EXPECT_FALSE(stop_watch(state));
    EXPECT_FALSE(state.running || state.live);

    // Refresh from any state starts over.
    take_live_sample(state, app.sampler, proc.root);
    ASSERT_FALSE(state.records.empty());
    refresh_command(app);
    EXPECT_TRUE(state.running && state.live);
    EXPECT_EQ(state.sample_count, 0u);
    EXPECT_TRUE(state.records.empty());
    forget_kept_files(app.sampler);
}

}  // namespace
}  // namespace taskheat

// A low descriptor limit, as `ulimit -n` gives it: the monitor keeps sampling every process
// and, when asked to be verbose, says once that it reads the rest by opening their files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

const std::string note =
    "note: descriptor limit reached; further processes are read by opening their files\n";

int process_count() {
    int count = 0;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
        closedir(dir);
    }
    return count;
}

// taskheat started by a shell that sets both limits first, so raising the soft limit
// cannot lift it.
std::vector<std::string> under_limit(int limit, const std::string& verbosity) {
    std::vector<std::string> args = {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                                     test_support::taskheat_binary()};
    if (!verbosity.empty()) args.push_back(verbosity);
    return args;
}

TEST(DescriptorLimit, LowLimitKeepsSamplingAndIsNotedOnceWhenVerbose) {
    // 80 descriptors leave 16 to keep: far fewer than the processes of any machine.
    ASSERT_GT(process_count(), 16);
    struct Case {
        const char* verbosity;
        int notes;
    };
    for (const Case& c : {Case{"--verbose", 1}, Case{"", 0}, Case{"--quiet", 0}}) {
        App app(under_limit(80, c.verbosity), {}, {}, "/bin/sh");
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(app.wait_for_out("--- sample 3: ", 10.0)) << c.verbosity << app.err();
        // Every report lists its ten rows: nothing was lost to the limit.
        std::string out = app.out();
        std::size_t third = out.find("--- sample 3: ");
        std::size_t end = out.find("--- sample 4: ", third);
        std::string report = out.substr(third, end == std::string::npos ? std::string::npos : end - third);
        EXPECT_GE(App::count(report, "\n"), 12) << report;
        EXPECT_EQ(App::count(app.all_err(), note), c.notes) << c.verbosity << ": " << app.all_err();
        EXPECT_EQ(app.all_err().size(), note.size() * static_cast<std::size_t>(c.notes)) << app.all_err();
    }
}

TEST(DescriptorLimit, AmpleLimitSaysNothing) {
    // Two kept files per process, with room for the population to double while it runs; the
    // hard limit may be raised only with CAP_SYS_RESOURCE, and below it half that room will do.
    int processes = process_count();
    rlim_t limit = std::max<rlim_t>(4096, 4 * static_cast<rlim_t>(processes) + 1024);
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < limit) {
        rlimit raised{now.rlim_cur, limit};
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) limit = now.rlim_max;
    }
    if (limit < 2 * static_cast<rlim_t>(processes) + 1024)
        GTEST_SKIP() << processes << " processes need more descriptors than the hard limit of "
                     << now.rlim_max << ", which this process may not raise";
    App app(under_limit(static_cast<int>(limit), "--verbose"), {}, {}, "/bin/sh");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for_out("--- sample 2: ", 10.0)) << app.err();
    EXPECT_EQ(App::count(app.all_err(), note), 0)
        << limit << " descriptors for " << processes << " processes: " << app.all_err();
}

}  // namespace

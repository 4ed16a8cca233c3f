// A user at its process limit (`prlimit --nproc`, as under a full pids cgroup) cannot start
// the program's threads: the run must end at once with its error and the log's shutdown row,
// before the window is shown, never hang without the thread that takes the screenshot.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// Whether any process runs with `uid` as one of its user ids: the limit counts them all.
bool uid_in_use(uid_t uid) {
    DIR* proc = opendir("/proc");
    if (!proc) return true;
    bool used = false;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream ids(line.substr(4));  // real, effective, saved, file system
            for (unsigned long long id; ids >> id;) used |= id == uid;
            break;
        }
    }
    closedir(proc);
    return used;
}

// A user id that no process has, far above any account: the limit then counts this run alone.
uid_t unused_uid() {
    for (uid_t uid = 3000000000u + static_cast<uid_t>(getpid()) % 100000u * 100u;; ++uid)
        if (!uid_in_use(uid)) return uid;
}

TEST(ThreadLimit, AThreadThatCannotStartEndsTheRunWithItsErrorAndTheShutdownRow) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    // Root is not held to the process limit, so the run is made as an unused user id, from a
    // copy of the binary that it may execute.
    const uid_t uid = unused_uid();
    const std::string id = std::to_string(uid);
    std::string dir = make_temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string binary = dir + "/taskheat";
    write_file(binary, read_file(taskheat_binary()));
    ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
    std::string work = dir + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(chown(work.c_str(), uid, uid), 0);

    const std::string message = "error: cannot start a thread: " + std::string(std::strerror(EAGAIN)) + "\n";
    struct Case {
        const char* name;
        int processes;  // the limit: the main thread, and the background thread at 2
        bool logging;   // with --logging and --screenshot
    } const cases[] = {
        {"no background thread", 1, true},
        {"no console writer beside the background thread", 2, true},
        {"no console writer in a plain run", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = work + "/" + c.name + ".csv";
        std::string shot = work + "/" + c.name + ".png";
        std::vector<std::string> args = {"--nproc=" + std::to_string(c.processes),
                                         "/usr/bin/setpriv",
                                         "--reuid=" + id,
                                         "--regid=" + id,
                                         "--clear-groups",
                                         binary};
        if (c.logging) args.insert(args.end(), {"--logging", log, "--interval", "1e9", "--screenshot", shot});
        RunResult r = run_program("/usr/bin/prlimit", args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");  // ended before the first report
        EXPECT_NE(access(shot.c_str(), F_OK), 0);
        if (!c.logging) continue;
        // The background thread may have written its first row before the run ended.
        std::string rows = log_shape::shape(read_file(log));
        EXPECT_TRUE(rows == "H\nD\n" || (c.processes == 2 && rows == "H\nS\nD\n")) << rows;
    }
}

}  // namespace

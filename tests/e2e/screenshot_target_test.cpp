// What a screenshot does to the thing its path names: the kernel decides what may be opened
// (permissions, links, its own protections in sticky folders), a file is rewritten in place
// with its inode, owner and mode, a FIFO or pipe gets the whole picture however slowly it is
// read, and the log or a full disk never loses what it held.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/live_app.hpp"
#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

const uid_t nobody = 65534;
const uid_t someone_else = 65533;  // a third user, who owns neither the folders nor the runs

std::string link_text(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

int sysctl_value(const std::string& name) {
    std::string text = read_file("/proc/sys/fs/" + name);
    return text.empty() ? -1 : std::stoi(text);
}

// A file as it was: inode, owner, mode, and its bytes (a link's text for a link).
struct Snapshot {
    bool exists = false;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    std::string contents;
};

Snapshot snapshot(const std::string& path) {
    Snapshot s;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.inode = st.st_ino;
    s.owner = st.st_uid;
    s.mode = st.st_mode;
    if (S_ISREG(st.st_mode)) s.contents = read_file(path);
    if (S_ISLNK(st.st_mode)) s.contents = link_text(path);
    return s;
}

bool decodes(const std::string& path) {
    int w = 0, h = 0;
    return !decode_png_rgb(path, w, h).empty() && w > 0 && h > 0;
}

// What must be true of a watched path once the run has ended.
enum class After {
    unchanged,         // the same file, bytes, owner and mode
    picture_in_place,  // the same inode, owner and mode, now holding a whole PNG
};

// Reads a FIFO the way a slow consumer does: a few kilobytes, a pause, again, until the writer
// closes it; the bytes go to `into`. Opened before the run, so that the FIFO has its reader.
struct SlowReader {
    int fd = -1;
    std::thread thread;

    void start(const std::string& fifo, const std::string& into) {
        fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        thread = std::thread([this, into] {
            std::string got;
            char buf[4096];
            double deadline = live_app::now_seconds() + with_slack(60.0);
            while (live_app::now_seconds() < deadline) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n == 0) break;  // the writer has closed it (no writer yet shows no POLLHUP)
                if (n > 0) got.append(buf, std::size_t(n));
                live_app::sleep_seconds(0.001);
            }
            // Close-on-exec, as the runs still starting must not inherit it.
            int out = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            EXPECT_EQ(write(out, got.data(), got.size()), ssize_t(got.size()));
            close(out);
        });
    }
    void finish() {
        if (thread.joinable()) thread.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~SlowReader() { finish(); }
};

enum class RunAs { root, nobody, pipeline };

// One row's world, made by its set-up: what to run and what to look at afterwards.
struct Scene {
    std::string folder;  // nothing may appear in it or vanish from it
    std::string target;  // given to --screenshot
    RunAs run_as = RunAs::root;
    std::vector<std::string> more_args;
    RunOptions options;
    std::vector<std::pair<std::string, After>> watched;
    std::string received;                  // where a FIFO's or pipe's reader put the picture
    std::function<void()> finish = [] {};  // after the run: stops a reader, checks a log
};

struct Row {
    const char* name;
    int status;
    std::string err;  // "P" stands for the target; empty: the usual message for the status
    std::function<Scene(const std::string& dir)> set_up;
};

// The setting every row shares: a folder of rows, and a copy of the binary that nobody may
// run (the build folder may be closed to other users).
struct Setting {
    std::string dir = make_temp_dir();
    std::string binary = dir + "/taskheat";
    Setting() {
        chmod(dir.c_str(), 0755);
        write_file(binary, read_file(taskheat_binary()));
        chmod(binary.c_str(), 0755);
    }
};

std::string folder_of(const std::string& folder, uid_t owner, mode_t mode) {
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(chown(folder.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
}

void file_of(const std::string& path, const std::string& contents, uid_t owner, mode_t mode) {
    write_file(path, contents);
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
}

RunResult run_scene(const Setting& setting, const Scene& scene) {
    std::vector<std::string> args = {"--screenshot", scene.target};
    args.insert(args.end(), scene.more_args.begin(), scene.more_args.end());
    RunOptions options = scene.options;
    options.timeout_seconds = 30.0;
    switch (scene.run_as) {
        case RunAs::root:
            return run_program(setting.binary, args, options);
        case RunAs::nobody:
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", setting.binary});
            return run_program("/usr/bin/setpriv", args, options);
        case RunAs::pipeline:
            // As typed at a shell: descriptor 3 is the pipe to cat, standard output goes elsewhere.
            args.insert(args.begin(), {"-c",
                                       "out=$1; shift; \"$0\" \"$@\" 3>&1 >/dev/null | cat > \"$out\"; "
                                       "exit \"${PIPESTATUS[0]}\"",
                                       setting.binary, scene.received});
            return run_program("/bin/bash", args, options);
    }
    return {};
}

std::string expected_err(const Row& row, const Scene& scene) {
    std::string err = row.err;
    if (err.empty())
        err = row.status == 0 ? "screenshot written to P\n" : "error: cannot write screenshot P\n";
    if (std::size_t at = err.find('P'); at != std::string::npos) err.replace(at, 1, scene.target);
    return err;
}

// Runs the rows side by side, so that the table takes little more than its slowest row.
void run_rows(const Setting& setting, const std::vector<Row>& rows) {
    std::vector<Scene> scenes;
    std::vector<std::vector<Snapshot>> before;
    std::vector<std::vector<std::string>> listed;
    std::vector<std::future<RunResult>> runs;
    // Every scene is set up before the first run starts: a file the set-up has open would
    // otherwise be inherited by a run and shift its descriptor numbers.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scenes.push_back(row.set_up(setting.dir + "/" + std::to_string(scenes.size())));
        const Scene& scene = scenes.back();
        before.emplace_back();
        for (const auto& [path, after] : scene.watched) before.back().push_back(snapshot(path));
        listed.push_back(names_in(scene.folder));
    }
    for (const Scene& scene : scenes)
        runs.push_back(
            std::async(std::launch::async, [&setting, scene] { return run_scene(setting, scene); }));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const Scene& scene = scenes[i];
        SCOPED_TRACE(row.name);
        RunResult r = runs[i].get();
        scene.finish();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, expected_err(row, scene));
        EXPECT_EQ(names_in(scene.folder), listed[i]);  // nothing left beside the target, nothing lost
        for (std::size_t k = 0; k < scene.watched.size(); ++k) {
            const auto& [path, after] = scene.watched[k];
            SCOPED_TRACE(path);
            const Snapshot& was = before[i][k];
            Snapshot now = snapshot(path);
            if (!was.exists || !now.exists) {
                ADD_FAILURE() << (was.exists ? "gone after the run" : "never made");
                continue;
            }
            EXPECT_EQ(now.inode, was.inode);
            EXPECT_EQ(now.owner, was.owner);
            EXPECT_EQ(now.mode, was.mode);
            if (after == After::unchanged) {
                EXPECT_TRUE(now.contents == was.contents) << now.contents.size() << " bytes now";
            } else {
                EXPECT_TRUE(decodes(path));
            }
        }
        if (!scene.received.empty()) {
            EXPECT_TRUE(decodes(scene.received)) << "the picture read from it";
        }
    }
}

// The descriptor number that the log gets in a run with a log and a screenshot: a short run
// beside the table shows it in /proc.
int log_descriptor_number(const std::string& binary) {
    std::string dir = make_temp_dir();
    std::string log = dir + "/probe.csv";
    live_app::App app({"--logging", log, "--interval", "10", "--screenshot", dir + "/probe.png"}, {}, {},
                      binary);
    int found = -1;
    double deadline = live_app::now_seconds() + with_slack(10.0);
    while (found < 0 && app.running() && live_app::now_seconds() < deadline) {
        for (int fd = 3; fd < 64 && found < 0; ++fd)
            if (link_text("/proc/" + std::to_string(app.pid()) + "/fd/" + std::to_string(fd)) == log)
                found = fd;
        live_app::sleep_seconds(0.01);
    }
    return found;
}

const std::string old_picture = "the previous picture";

std::vector<Row> target_rows(const Setting& setting) {
    const bool regular_protected = sysctl_value("protected_regular") >= 1;
    return {
        {"the log's own descriptor", 1, "error: the screenshot and the logging file are the same file\n",
         [&setting](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             std::string log = s.folder + "/run.csv";
             const std::string old_rows = log_shape::header + "\n2026-01-01T00:00:00Z,taskheat,sample,3,1\n";
             write_file(log, old_rows);
             int fd = log_descriptor_number(setting.binary);
             EXPECT_GE(fd, 3);
             s.target = "/dev/fd/" + std::to_string(fd);
             s.more_args = {"--logging", log, "--interval", "10"};
             s.finish = [log, old_rows] {
                 std::string rows = read_file(log);
                 EXPECT_TRUE(rows.starts_with(old_rows)) << "the log's rows are gone";
                 if (rows.starts_with(old_rows)) {
                     EXPECT_EQ(log_shape::shape(rows), "H\nS\nS\nD\n");
                 }
             };
             return s;
         }},
        {"a read-only file of one's own", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, nobody, 0755);
             s.target = s.folder + "/shot.png";
             file_of(s.target, old_picture, nobody, 0444);
             s.run_as = RunAs::nobody;
             s.watched = {{s.target, After::unchanged}};
             return s;
         }},
        {"another user's file in one's own folder", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, nobody, 0755);
             s.target = s.folder + "/shot.png";
             file_of(s.target, old_picture, 0, 0644);
             s.run_as = RunAs::nobody;
             s.watched = {{s.target, After::unchanged}};
             return s;
         }},
        {"a hard link", 0, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/shot.png";
             file_of(s.target, old_picture, 0, 0640);
             EXPECT_EQ(link(s.target.c_str(), (s.folder + "/other name.png").c_str()), 0);
             s.watched = {{s.target, After::picture_in_place},
                          {s.folder + "/other name.png", After::picture_in_place}};
             return s;
         }},
        // The kernel's fs.protected_regular decides whether another user's file may be opened
        // here: its answer stands, whichever it is.
        {"another user's 0666 file in a sticky folder", regular_protected ? 1 : 0, "",
         [regular_protected](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 01777);
             s.target = s.folder + "/shot.png";
             file_of(s.target, old_picture, someone_else, 0666);
             s.run_as = RunAs::nobody;
             s.watched = {{s.target, regular_protected ? After::unchanged : After::picture_in_place}};
             return s;
         }},
        {"a link to a file", 0, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/link.png";
             file_of(s.folder + "/target.png", old_picture, 0, 0600);
             EXPECT_EQ(symlink("target.png", s.target.c_str()), 0);
             s.watched = {{s.target, After::unchanged}, {s.folder + "/target.png", After::picture_in_place}};
             return s;
         }},
        {"a loop of links", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/loop.png";
             EXPECT_EQ(symlink("round.png", s.target.c_str()), 0);
             EXPECT_EQ(symlink("loop.png", (s.folder + "/round.png").c_str()), 0);
             s.watched = {{s.target, After::unchanged}, {s.folder + "/round.png", After::unchanged}};
             return s;
         }},
        {"a FIFO read slowly", 0, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/shot.fifo";
             EXPECT_EQ(mkfifo(s.target.c_str(), 0600), 0);
             s.received = make_temp_dir() + "/received.png";
             auto reader = std::make_shared<SlowReader>();
             reader->start(s.target, s.received);
             s.finish = [reader] { reader->finish(); };
             return s;
         }},
        {"a FIFO without a reader", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/shot.fifo";
             EXPECT_EQ(mkfifo(s.target.c_str(), 0600), 0);
             return s;
         }},
        // A reader that stays and takes nothing: the write gives up once nothing has moved
        // for a while, rather than holding the run for ever.
        {"a FIFO whose reader never reads", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/shot.fifo";
             EXPECT_EQ(mkfifo(s.target.c_str(), 0600), 0);
             int reader = open(s.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             EXPECT_GE(reader, 0);
             s.finish = [reader] { close(reader); };
             return s;
         }},
        {"a pipe through /dev/fd/3", 0, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = "/dev/fd/3";
             s.run_as = RunAs::pipeline;
             s.received = make_temp_dir() + "/received.png";
             return s;
         }},
        // A file-size limit fails as a full disk does: before the old picture is touched.
        {"a full disk over an old picture", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/old.png";
             file_of(s.target, old_picture, 0, 0644);
             s.options.file_size_limit = 100000;  // far below the picture's 1.9 MB
             s.watched = {{s.target, After::unchanged}};
             return s;
         }},
        {"a full disk for a new picture", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = s.folder + "/new.png";
             s.options.file_size_limit = 100000;
             return s;
         }},
        {"a full device", 1, "",
         [](const std::string& dir) {
             Scene s;
             s.folder = folder_of(dir, 0, 0755);
             s.target = "/dev/full";
             return s;
         }},
    };
}

TEST(ScreenshotTarget, EveryTargetGetsWhatTheKernelAllowsAndNothingElse) {
    if (geteuid() != 0) GTEST_SKIP() << "the targets of other users need root to set up";
    Setting setting;
    run_rows(setting, target_rows(setting));
}

// A link that another user planted in a sticky folder, followed by root: the kernel refuses
// it under fs.protected_symlinks, and the screenshot takes that answer.
TEST(ScreenshotTarget, ALinkPlantedInAStickyFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "the planted link needs root to set up";
    if (sysctl_value("protected_symlinks") < 1)
        GTEST_SKIP() << "fs.protected_symlinks is 0 on this machine: the kernel follows every link, "
                        "so nothing refuses the planted one";
    Setting setting;
    run_rows(setting, {{"a planted link to a root-only file", 1, "", [](const std::string& dir) {
                            Scene s;
                            s.folder = folder_of(dir, 0, 01777);
                            std::string secret = folder_of(dir + "-secret", 0, 0700) + "/secret";
                            file_of(secret, old_picture, 0, 0600);
                            s.target = s.folder + "/shot.png";
                            EXPECT_EQ(symlink(secret.c_str(), s.target.c_str()), 0);
                            EXPECT_EQ(lchown(s.target.c_str(), someone_else, someone_else), 0);
                            s.watched = {{s.target, After::unchanged}, {secret, After::unchanged}};
                            return s;
                        }}});
}

// A stop signal while the picture waits for a FIFO's reader ends the run at once, as a stop
// does, instead of waiting the stalled write out.
TEST(ScreenshotTarget, AStopSignalEndsAStalledWrite) {
    std::string dir = make_temp_dir();
    std::string fifo = dir + "/shot.fifo";
    std::string log = dir + "/run.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    live_app::App app({"--logging", log, "--interval", "10", "--screenshot", fifo});
    ASSERT_TRUE(app.started());
    int queued = 0;
    auto writing = [&] { return ioctl(reader, FIONREAD, &queued) == 0 && queued > 0; };
    double deadline = live_app::now_seconds() + with_slack(20.0);
    while (!writing() && app.running() && live_app::now_seconds() < deadline) live_app::sleep_seconds(0.01);
    ASSERT_GT(queued, 0) << "the picture never began";
    test_support::signal_child(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(10.0), 0);
    EXPECT_EQ(app.err(), "");
    EXPECT_EQ(log_shape::shape(read_file(log)), "H\nS\nD\n");
    close(reader);
}

}  // namespace

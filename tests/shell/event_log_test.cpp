// The CSV event log: opening rules, the header check, row layout and the shutdown row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cctype>
#include <string>
#include <vector>

#include "shell/event_log.hpp"
#include "tests/support/test_support.hpp"

using namespace mosskit;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

namespace {

const std::vector<std::string> columns = {"process_count", "procs_running"};
const std::string header = "timestamp,app,event,process_count,procs_running";

// True when `text` at `at` holds a timestamp such as 2026-03-01T12:00:05Z.
bool timestamp_at(const std::string& text, std::size_t at) {
    const std::string form = "0000-00-00T00:00:00Z";  // 0: any digit
    if (text.size() < at + form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        char c = text[at + i];
        if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != form[i]) return false;
    }
    return true;
}

// The text with every UTC timestamp of the row format replaced by T.
std::string with_plain_timestamps(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (timestamp_at(text, at)) {
            out += 'T';
            at += 20;
        } else {
            out += text[at++];
        }
    }
    return out;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(EventLog, AppendsUnderOneHeader) {
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;  // with timestamps as T
    };
    const std::string rows = "T,taskheat,sample,12,3\nT,taskheat,shutdown,,\n";
    const Case cases[] = {
        {"new file", false, "", header + "\n" + rows},
        {"empty file", true, "", header + "\n" + rows},
        {"header", true, header + "\n", header + "\n" + rows},
        {"header with CR", true, header + "\r\n", header + "\r\n" + rows},
        {"earlier rows", true, header + "\nT,taskheat,shutdown,,\n",
         header + "\nT,taskheat,shutdown,,\n" + rows},
        // A file that ends inside a line (an editor's save, a row cut short) gets one line
        // feed first, so that our first row never runs into it.
        {"last line without LF", true, header + "\nT,taskheat,sample,1,1",
         header + "\nT,taskheat,sample,1,1\n" + rows},
        {"header without LF", true, header, header + "\n" + rows},
        {"header with CR, no LF", true, header + "\r", header + "\r\n" + rows},
        {"cut row", true, header + "\nT,taskheat,sam", header + "\nT,taskheat,sam\n" + rows},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".csv";
        if (c.exists) write_file(path, c.before);
        EventLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "taskheat", columns, error)) << error;
        EXPECT_EQ(log.state, LogState::open);
        log.write_row("sample", {"12", "3"});
        write_shutdown_row(log);
        EXPECT_EQ(log.state, LogState::shut_down);
        EXPECT_FALSE(log.is_open());
        EXPECT_EQ(with_plain_timestamps(read_file(path)), c.after);
    }
}

TEST(EventLog, RefusesADifferentHeaderAndLeavesTheFileAlone) {
    struct Case {
        std::string before;
        std::string shown;  // the first line as the message quotes it
    };
    const Case cases[] = {
        {"timestamp,app,event,files\n2026-01-01T00:00:00Z,other,sample,4\n", "timestamp,app,event,files"},
        {"timestamp,app,event,procs_running,process_count\n",
         "timestamp,app,event,procs_running,process_count"},
        {"timestamp,app,event,process_count,procs_running,extra\r\n",
         "timestamp,app,event,process_count,procs_running,extra"},
        {"\n" + header + "\n", ""},
        // A NUL does not end the line: what follows it still makes the header differ.
        {header + std::string("\0tail\n", 6), header + "?tail"},
        // The line reaches a terminal: its control bytes must not retitle or clear it.
        {"\x1b]0;owned\x07" + header + "\n", "?]0;owned?" + header},
        {"\x1b[2J\x1b[H\tdate,caf\xc3\xa9\x7f\n", "?[2J?[H?date,caf\xc3\xa9?"},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::string path = dir + "/other.csv";
        write_file(path, c.before);
        EventLog log;
        std::string error;
        EXPECT_FALSE(log.open(path, "taskheat", columns, error));
        EXPECT_EQ(error, "logging file " + path + " exists with different header '" + c.shown +
                             "', expected '" + header + "'; refusing to append/truncate");
        EXPECT_FALSE(log.is_open());
        EXPECT_EQ(log.state, LogState::not_opened);
        write_shutdown_row(log);
        EXPECT_EQ(read_file(path), c.before);
    }
}

TEST(EventLog, RefusesAFirstLineLongerThanItsBufferThatOnlyBeginsLikeTheHeader) {
    // The first 4095 bytes reduce to the header once the CRs are stripped; the line goes on.
    std::string before = header + std::string(4095 - header.size(), '\r') + "x\n";
    std::string path = make_temp_dir() + "/long.csv";
    write_file(path, before);
    EventLog log;
    std::string error;
    EXPECT_FALSE(log.open(path, "taskheat", columns, error));
    EXPECT_EQ(error.rfind("logging file " + path + " exists with different header '", 0), 0u) << error;
    EXPECT_EQ(read_file(path), before);
}

TEST(EventLog, RowFieldsFollowTheColumns) {
    std::string path = make_temp_dir() + "/rows.csv";
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "taskheat", columns, error)) << error;
    log.write_row("sample", {"7"});
    log.write_row("sample", {});
    log.write_row("sample", {"1", "2", "3"});
    write_shutdown_row(log);
    write_shutdown_row(log);              // a second call writes nothing
    log.write_row("sample", {"8", "9"});  // nor does a row after the shutdown
    EXPECT_EQ(with_plain_timestamps(read_file(path)), header +
                                                          "\nT,taskheat,sample,7,\n"
                                                          "T,taskheat,sample,,\n"
                                                          "T,taskheat,sample,1,2\n"
                                                          "T,taskheat,shutdown,,\n");

    // Each row is on disk as soon as it is written.
    EventLog live;
    ASSERT_TRUE(live.open(path, "taskheat", columns, error)) << error;
    live.write_row("sample", {"5", "6"});
    std::string text = with_plain_timestamps(read_file(path));
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "T,taskheat,sample,5,6\n");
    write_shutdown_row(live);
}

TEST(EventLog, CreatesParentDirectories) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/logs/2026/run.csv";
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "taskheat", columns, error)) << error;
    write_shutdown_row(log);
    EXPECT_TRUE(is_directory(dir + "/logs"));
    EXPECT_EQ(with_plain_timestamps(read_file(path)), header + "\nT,taskheat,shutdown,,\n");

    // Relative paths: "." is never created, a bare name creates nothing.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ensure_parent_directories("./out/run.csv");
    ensure_parent_directories("a//b/c.csv");
    ensure_parent_directories("plain.csv");
    ensure_parent_directories("/root-level.csv");
    EXPECT_TRUE(is_directory("out"));
    EXPECT_TRUE(is_directory("a/b"));
    EXPECT_NE(access("plain.csv", F_OK), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

// The path is the user's: quoted safe for the terminal, and cut after 200 characters.
TEST(EventLog, UnopenablePathIsQuotedSafely) {
    std::string dir = make_temp_dir();
    write_file(dir + "/plain", "a file, not a directory");
    const std::string tail(300, 'p');
    EventLog log;
    std::string error;
    EXPECT_FALSE(log.open(dir + "/plain/\x1b[2J" + tail, "taskheat", columns, error));
    std::string shown = (dir + "/plain/?[2J" + tail).substr(0, 200) + "...";
    EXPECT_EQ(error, "cannot open logging file " + shown + ": " + std::strerror(ENOTDIR));
}

TEST(EventLog, UnopenablePathReportsTheSystemError) {
    std::string dir = make_temp_dir();
    write_file(dir + "/plain", "a file, not a directory");
    struct Case {
        std::string path;
        int error_number;
    };
    const Case cases[] = {
        {dir + "/plain/run.csv", ENOTDIR},
        {dir, EISDIR},
    };
    for (const Case& c : cases) {
        EventLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, "taskheat", columns, error));
        EXPECT_EQ(error, "cannot open logging file " + c.path + ": " + std::strerror(c.error_number));
        EXPECT_FALSE(log.is_open());
        EXPECT_EQ(log.state, LogState::not_opened);
        EXPECT_EQ(log.app, "taskheat");
        EXPECT_EQ(log.columns, columns);
    }
}

TEST(EventLog, ARegularFileHasOneWriterAtATime) {
    std::string path = make_temp_dir() + "/shared.csv";
    EventLog first;
    std::string error;
    ASSERT_TRUE(first.open(path, "taskheat", columns, error)) << error;
    first.write_row("sample", {"1", "1"});
    std::string before = read_file(path);

    EventLog second;
    EXPECT_FALSE(second.open(path, "taskheat", columns, error));
    EXPECT_EQ(error, "logging file " + path + " is in use by another process");
    EXPECT_FALSE(second.is_open());
    write_shutdown_row(second);
    EXPECT_EQ(read_file(path), before);

    // Once the first writer is done the file is free again.
    write_shutdown_row(first);
    EventLog third;
    EXPECT_TRUE(third.open(path, "taskheat", columns, error)) << error;
    write_shutdown_row(third);
    EXPECT_EQ(with_plain_timestamps(read_file(path)),
              header + "\nT,taskheat,sample,1,1\nT,taskheat,shutdown,,\nT,taskheat,shutdown,,\n");
}

TEST(EventLog, RowsFollowTheFileAtThePathAfterARotation) {
    struct Case {
        const char* name;
        void (*rotate)(const std::string& path);
        std::string rotated;  // what the old file keeps, when it was moved away
        std::string now;      // what the path holds at the end
    };
    const std::string first = header + "\nT,taskheat,sample,1,1\n";
    const std::string rest = "T,taskheat,sample,2,2\nT,taskheat,shutdown,,\n";
    const Case cases[] = {
        {"moved", [](const std::string& p) { ASSERT_EQ(rename(p.c_str(), (p + ".1").c_str()), 0); }, first,
         header + "\n" + rest},
        {"removed", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, "", header + "\n" + rest},
        {"truncated", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }, "",
         header + "\n" + rest},
        {"replaced by an empty file",
         [](const std::string& p) {
             ASSERT_EQ(rename(p.c_str(), (p + ".1").c_str()), 0);
             write_file(p, "");
         },
         first, header + "\n" + rest},
        {"replaced by one of ours",
         [](const std::string& p) {
             ASSERT_EQ(rename(p.c_str(), (p + ".1").c_str()), 0);
             write_file(p, header + "\nT,x");
         },
         first, header + "\nT,x\n" + rest},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".csv";
        EventLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "taskheat", columns, error)) << error;
        log.write_row("sample", {"1", "1"});
        c.rotate(path);
        log.write_row("sample", {"2", "2"});
        write_shutdown_row(log);
        EXPECT_EQ(with_plain_timestamps(read_file(path)), c.now);
        EXPECT_EQ(with_plain_timestamps(read_file(path + ".1")), c.rotated);

        // The lock went with the log: the new file was held, and is free now.
        EventLog next;
        EXPECT_TRUE(next.open(path, "taskheat", columns, error)) << error;
        next.close_file();
    }
}

TEST(EventLog, ARotationToAFileItMustRefuseEndsTheLog) {
    std::string path = make_temp_dir() + "/run.csv";
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "taskheat", columns, error)) << error;
    log.write_row("sample", {"1", "1"});
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    const std::string foreign = "timestamp,app,event,files\n";
    write_file(path, foreign);

    testing::internal::CaptureStderr();
    log.write_row("sample", {"2", "2"});
    write_shutdown_row(log);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: logging file " + path +
                  " exists with different header 'timestamp,app,event,files', expected '" + header +
                  "'; refusing to append/truncate\n");
    EXPECT_FALSE(log.is_open());
    EXPECT_EQ(read_file(path), foreign);
    EXPECT_EQ(with_plain_timestamps(read_file(path + ".1")), header + "\nT,taskheat,sample,1,1\n");
}

namespace {

// Every descriptor this process may still open, taken until an open fails for want of one.
std::vector<int> take_every_free_descriptor() {
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    return taken;
}

// Runs `body` in a child with a soft descriptor limit of 64 and its standard error in
// `err_path`: the limit and the descriptors it takes stay out of this process. The child's
// exit status, or -1 when it did not exit.
template <typename Body>
int in_child_with_few_descriptors(const std::string& err_path, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0) _exit(90);
        close(err);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(91);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(EventLog, AReopenWithoutAFreeDescriptorKeepsTheOpenFileAndTriesAgain) {
    struct Case {
        const char* name;
        bool freed_before_the_end;  // a descriptor comes free before the shutdown row
        std::string rotated;        // what the moved file holds at the end
        std::string now;            // what the path holds, "-" for no file
    };
    const std::string first = header + "\nT,taskheat,sample,1,1\nT,taskheat,sample,2,2\n";
    const Case cases[] = {
        {"a descriptor comes free", true, first, header + "\nT,taskheat,sample,3,3\nT,taskheat,shutdown,,\n"},
        {"none comes free", false, first + "T,taskheat,sample,3,3\nT,taskheat,shutdown,,\n", "-"},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".csv";
        std::string err = path + ".err";
        int status = in_child_with_few_descriptors(err, [&] {
            EventLog log;
            std::string error;
            if (!log.open(path, "taskheat", columns, error)) return 1;
            log.write_row("sample", {"1", "1"});
            if (rename(path.c_str(), (path + ".1").c_str()) != 0) return 2;
            std::vector<int> taken = take_every_free_descriptor();
            if (taken.empty() || errno != EMFILE) return 3;
            log.write_row("sample", {"2", "2"});
            if (!log.is_open()) return 4;
            if (c.freed_before_the_end) close(taken.back());
            log.write_row("sample", {"3", "3"});
            write_shutdown_row(log);
            return 0;
        });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(read_file(err), "");
        EXPECT_EQ(with_plain_timestamps(read_file(path + ".1")), c.rotated);
        struct stat st {};
        if (c.now == "-")
            EXPECT_NE(stat(path.c_str(), &st), 0) << "a file was made at the path";
        else
            EXPECT_EQ(with_plain_timestamps(read_file(path)), c.now);
    }
}

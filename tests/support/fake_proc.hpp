// A /proc tree in a temp folder, written the way the kernel writes it, whose counters a test
// moves between samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace test_support {

// One process's stat line: the fields a sample reads, the rest as a sleeping process has them.
struct ProcessStat {
    int pid = 1;
    std::string name = "";    // (2) comm; empty: "p<pid>"
    char state = 'S';         // (3)
    std::uint64_t utime = 0;  // (14)
    std::uint64_t stime = 0;  // (15)
    int threads = 1;          // (20) num_threads
    // (22) starttime; when empty the line is cut before it, as an old kernel's short line.
    std::optional<std::uint64_t> start_time = 500;
};

// The kernel's line from (1) pid on, up to (24) rss when it has a start time.
std::string stat_line(const ProcessStat& process);

struct FakeProc {
    std::string root;  // a fresh temp folder

    FakeProc();
    // <root>/stat as given.
    void stat_text(const std::string& text) const;
    // <root>/stat with the total of the CPU line, and with `created` the processes created since boot.
    void total(std::uint64_t ticks, std::optional<std::uint64_t> created = std::nullopt) const;
    // <root>/<pid>/stat holding the process's line.
    void process(const ProcessStat& process) const;
    // <root>/<pid>/stat as given, such as a line cut short.
    void process_text(int pid, const std::string& text) const;
    void sched(int pid, const std::string& text) const;  // <root>/<pid>/schedstat
    void end(int pid) const;                             // the process's folder removed
    std::string dir(int pid) const;
};

}  // namespace test_support

// Reads the Linux process file system: total CPU time, one reading per process,
// the two values of the CSV sample rows, and the CPU share formula.
// Every reading is taken fresh; nothing is cached between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taskheat {

// One process at one sample.
struct ProcessReading {
    std::int32_t pid = 0;
    char name[256] = {};      // command name, at most 255 bytes, terminated
    std::uint64_t ticks = 0;  // user time + system time, in clock ticks
};

// The visitor gets a reading that is valid only during the call.
using ProcessVisitor = std::function<void(const ProcessReading&)>;

// Sum of the counters on the aggregate CPU line of <proc_root>/stat, leaving out
// guest and guest_nice (already inside user and nice); 0 when unreadable.
std::uint64_t read_total_ticks(const std::string& proc_root = "/proc");

// Walks <proc_root> once, in directory order, handing over every process whose
// stat file could be read and parsed. Hands over nothing when the folder cannot be opened.
void for_each_process_reading(const ProcessVisitor& visitor, const std::string& proc_root = "/proc");

// Parses the text of one <pid>/stat file (as read, at most 1023 bytes) into `reading`.
// The name may hold any byte but NUL, newlines included. False when the text is malformed.
bool parse_process_stat(std::string_view text, std::int32_t pid, ProcessReading& reading);

// Share of all CPUs together, in percent, between two readings of a process; no value
// when total_delta is 0. Whether there was an earlier reading is the caller's to know:
// 0 ticks is a real reading too.
std::optional<double> cpu_share(std::uint64_t ticks, std::uint64_t previous_ticks, std::uint64_t total_delta);

// The CSV log values {process_count, procs_running} as decimal texts, read from /proc.
// Uses only local buffers: safe on the background logging thread.
std::vector<std::string> read_log_values();
// The same, read from another root folder.
std::vector<std::string> read_log_values_from(const std::string& proc_root);

}  // namespace taskheat

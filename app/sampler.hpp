// Reads the Linux process file system: total CPU time, one reading per process,
// the two values of the CSV sample rows, and the CPU share formula.
// A caller may keep a process's stat file open between samples; every reading is still
// fresh, as the kernel writes the text anew on each read.
#pragma once

#include <cerrno>
#include <cstddef>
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
    // (22) starttime, in clock ticks after boot: tells a reused pid from its old process.
    // 0 when the line ends before it.
    std::uint64_t start_time = 0;
    char state = 0;             // (3), 'R' while running
    std::uint64_t threads = 0;  // (20) num_threads; 0 when the line ends before it
};

// The text of <pid>/schedstat: time on a CPU in ns, time waiting for one, and how often the
// process was put on one. A process that has not run since leaves it as it was, while its
// stat file costs the kernel about three times as much to write.
struct SchedStat {
    char text[64] = {};
    std::size_t length = 0;  // 0: nothing read
};

// The visitor gets a reading that is valid only during the call.
using ProcessVisitor = std::function<void(const ProcessReading&)>;

// Sum of the first eight counters on the aggregate CPU line of <proc_root>/stat (user,
// nice, system, idle, iowait, irq, softirq, steal): guest and guest_nice are already inside
// user and nice, and what a later kernel appends is not known to be time; 0 when unreadable.
std::uint64_t read_total_ticks(const std::string& proc_root = "/proc");

// Clock ticks since boot on the clock of a process's (22) starttime: CLOCK_BOOTTIME in
// nanoseconds divided by 10^9 / _SC_CLK_TCK, rounded down, as the kernel converts it.
std::uint64_t boot_clock_ticks();
// CLOCK_BOOTTIME in nanoseconds; 0 when it cannot be read.
std::uint64_t boot_clock_ns();
// Nanoseconds on that clock in clock ticks, as boot_clock_ticks converts them.
std::uint64_t clock_ticks_of(std::uint64_t nanoseconds);

// What a sample reads of <proc_root>/stat: the total above, and the "processes" counter
// of processes and threads created since boot. While that counter stands still no pid can
// have appeared. No value when the line is missing or lies past the first 16 KiB.
// `moment` is boot_clock_ticks() read right after the file, so that the two describe the
// same instant: a process that started after it was not there for the total.
struct CpuCounters {
    std::uint64_t total_ticks = 0;
    std::optional<std::uint64_t> created;
    std::uint64_t moment = 0;
    std::uint64_t moment_ns = 0;  // the same reading of the clock in nanoseconds; 0: unknown
    // Why the file could not be read (ENOENT under /proc's subset=pid); 0 when it was.
    int read_errno = 0;
};

CpuCounters read_cpu_counters(const std::string& proc_root = "/proc");

// Walks <proc_root> once, in directory order, handing over every process whose
// stat file could be read and parsed. Hands over nothing when the folder cannot be opened.
void for_each_process_reading(const ProcessVisitor& visitor, const std::string& proc_root = "/proc");

// Whether the mount of a proc file system on device major:minor shows every process, from
// the text of a mountinfo file: no "hidepid" option but 0 or off, and no "subset". False
// when no mount of that device is listed.
bool mount_shows_every_process(std::string_view mountinfo, unsigned major, unsigned minor);

// An open listing of <proc_root>, walked one process entry at a time with getdents64, whose
// records are kept here between calls.
struct ProcessListing {
    int dir_fd = -1;
    bool procfs = false;                // the kernel's own; a copy or a test's tree is not
    std::int32_t last_pid = INT32_MAX;  // the walk ends at the first entry past it
    std::size_t filled = 0;             // bytes of `records` that getdents64 filled
    std::size_t at = 0;                 // the next record to walk
    bool ended = false;                 // getdents64 returned no more
    alignas(8) char records[32768];
};

// False (and nothing to close) when the folder cannot be opened.
bool open_process_listing(ProcessListing& listing, const std::string& proc_root);
// Whether the listed folder's mount shows every process, found in /proc/self/mountinfo by
// the device of the open folder (a path would miss bind mounts and chroots). False for a
// folder that is not the kernel's own, and when the mount cannot be found.
bool listing_shows_every_process(const ProcessListing& listing);
// Whether the listed folder is the kernel's /proc of this process's own pid namespace: its
// "self" is this process, and the NSpid line of self/status names one pid (more when the
// folder belongs to an outer namespace). The newest pid (read_newest_pid) is given out in
// the reader's namespace, so only then does it say where the folder's new entries are.
bool listing_in_own_pid_namespace(const ProcessListing& listing);
// The next entry that names a process, in directory order; false after the last.
bool next_listed_pid(ProcessListing& listing, std::int32_t& pid);
// Walks the kernel's /proc again from its first process whose pid is `first` or above, and
// ends the walk after `last`. procfs keeps the entry of pid P at offset 258 + P (its first
// process entry is at 256, after it come "self" and "thread-self") and lists the pids in
// increasing order. False (and the walk unchanged) for a folder that is not the kernel's.
bool seek_listing(ProcessListing& listing, std::int32_t first, std::int32_t last = INT32_MAX);
void close_process_listing(ProcessListing& listing);

// The newest pid given out in the reader's pid namespace, the fifth field of the listed
// folder's loadavg ("0.10 0.20 0.30 2/230 4242"); no value when it cannot be read.
std::optional<std::int32_t> read_newest_pid(const ProcessListing& listing);
// The highest pid plus one, from the listed folder's sys/kernel/pid_max; no value when it
// cannot be read.
std::optional<std::int32_t> read_pid_max(const ProcessListing& listing);
// After allocation passes pid_max it starts again here (the kernel's RESERVED_PIDS).
constexpr std::int32_t first_pid_after_wrap = 300;

// What reads ran into for lack of descriptors. The reads of a sample fill it; the sample
// hands it up whole, and each of its facts is told once (see first_told).
struct DescriptorShortage {
    bool limit_reached = false;  // a file had to be closed after its read, for lack of room
    // EMFILE or ENFILE: a process could not be read for lack of descriptors, even after the
    // kept ones were given back; 0 when none.
    int short_errno = 0;
};

// How many stat files may stay open: descriptors numbered from `keep_below` on are
// closed after their read, so that X, the log and a screenshot always find one free. And
// what the reads ran into: `shortage` over all of them, the rest set by each read afresh.
struct DescriptorBudget {
    int keep_below = 0;
    DescriptorShortage shortage;
    int open_errno = 0;  // EMFILE or ENFILE: this read's open failed for lack of descriptors
    // A process that had not gone (no ENOENT, no ESRCH) could not be read.
    bool missed = false;
};

constexpr int descriptor_reserve = 64;

// Whether an open failed for lack of descriptors, the process's own or the system's.
inline bool short_of_descriptors(int error_number) {
    return error_number == EMFILE || error_number == ENFILE;
}

// Raises the soft limit of open descriptors to the hard limit; false when refused.
bool raise_descriptor_limit();
// The budget under the current soft limit, less descriptor_reserve.
DescriptorBudget descriptor_budget();

// Reads the stat file of the listed `pid` into `reading`. `kept_fd` is the descriptor
// kept from an earlier read, or -1: it is read again from offset 0, and closed and opened
// afresh when that fails (the process has gone, the pid may be a new one's). On return
// it holds the descriptor to keep (or -1). False when the process could not be read.
bool read_listed_process(const ProcessListing& listing, std::int32_t pid, int& kept_fd,
                         DescriptorBudget& budget, ProcessReading& reading);

// Reads the schedstat file of `pid` into `stat`, kept open like the stat file. False when it
// cannot be read or does not count the times scheduled in (a kernel built without), and
// when it had to be opened afresh: only a text read through a descriptor kept since the
// last reading is known to belong to the same process.
bool read_sched_stat(const ProcessListing& listing, std::int32_t pid, int& kept_fd, DescriptorBudget& budget,
                     SchedStat& stat);

// Closes a kept descriptor and sets it to -1; nothing when it is -1 already.
void close_kept_file(int& kept_fd);

// Parses the text of one <pid>/stat file (as read, at most 1023 bytes) into `reading`.
// The name may hold any byte but NUL, newlines included. False when the text is malformed.
bool parse_process_stat(std::string_view text, std::int32_t pid, ProcessReading& reading);

// Share of all CPUs together, in percent, between two readings of a process; no value
// when total_delta is 0. Whether there was an earlier reading is the caller's to know:
// 0 ticks is a real reading too. For a process started since the last sample, every tick
// it used falls in the interval: its previous_ticks are 0. `interval_ratio` is the time
// between the process's two readings over the time between the two readings of the total
// (1 when they are not known): a process read later in a long walk than last time is
// measured against the machine's ticks over its own interval, total_delta x the ratio.
std::optional<double> cpu_share(std::uint64_t ticks, std::uint64_t previous_ticks, std::uint64_t total_delta,
                                double interval_ratio = 1.0);

// The CSV log values {process_count, procs_running} as decimal texts, read from /proc.
// Uses only local buffers: safe on the background logging thread.
std::vector<std::string> read_log_values();
// The same, read from another root folder.
std::vector<std::string> read_log_values_from(const std::string& proc_root);

}  // namespace taskheat

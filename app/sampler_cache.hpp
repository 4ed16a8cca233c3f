// What the live sample keeps between samples to read /proc faster: the stat and schedstat
// files of the processes it read, and what the last listing of the folder found. None of it
// changes what a sample shows, and the model never sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/pid_index.hpp"
#include "app/sampler.hpp"

namespace taskheat {

// Every full_read_interval-th sample of a watch reads every stat file, skipping no quiet
// process, and reads the mount's options again.
constexpr std::uint32_t full_read_interval = 10;
// The folder is listed in full at least once in listing_interval samples, even when no
// process was created. Counted from the last full listing, so it drifts apart from the full
// reads.
constexpr std::uint32_t listing_interval = 10;

// The files kept for one process read at the last sample (-1: none kept), and the
// schedstat text read just before its last stat reading, which found it `quiet`: one
// thread, not running. `sched_usable` ends when it had no such file (a kernel without).
struct KeptFiles {
    std::int32_t pid = 0;
    int stat_fd = -1;
    int sched_fd = -1;
    SchedStat sched;
    bool quiet = false;
    bool sched_usable = true;
    bool read = false;  // read at the current sample
};

// What a listing of the kernel's /proc leaves for a later one to start from: the newest pid
// given out just before it, the processes-created counter read before that sample, and the
// most pids its processes held after it (their threads', groups' and sessions').
struct ListingMark {
    std::int32_t newest_pid = 0;
    std::uint64_t created = 0;
    std::uint64_t pids_in_use = 0;
};

struct SamplerCache {
    std::vector<KeptFiles> processes;  // those read at the last sample, in first-read order
    PidIndex index;                    // pid -> position in `processes`
    // The processes-created counter before the last sample of `listed_root`, when
    // `processes` holds every process there was, and the samples since it was last listed.
    std::optional<std::uint64_t> listed_created;
    std::string listed_root;
    std::uint32_t samples_since_listing = 0;  // since the last full listing
    // The mount of `listed_root` shows every process (no hidepid): only then can a process
    // not appear without being created.
    bool every_process_visible = false;
    // `listed_root` is the /proc of this process's pid namespace, where the newest pid tells
    // where new processes are listed.
    bool own_pid_namespace = false;
    // The marks of the last listing and of the one before. A listing from a cursor starts
    // after the older one's newest pid: a pid given out just before a listing may not be in
    // the folder yet (its fork not finished), and so the next listing still looks for it.
    std::optional<ListingMark> last_mark;
    std::optional<ListingMark> older_mark;
    std::int32_t pid_max = 0;  // of `listed_root`, read once; 0 until read, or unreadable
    // A listed process that had not gone could not be read at the last sample (short of
    // descriptors, a read error): only a full listing finds it again.
    bool missed_listed = false;
    // At or above every descriptor kept since they were last fitted to the limit.
    int kept_fd_ceiling = -1;
    // What samples have run into for lack of descriptors, and so been told; never cleared.
    DescriptorShortage shortage_told;
    // Set once a sample found no readable <proc_root>/stat; never cleared.
    bool cpu_counters_missing_told = false;
};

// Called for every process a sample read, in the order read: with its reading, or with
// none when it has not run since the reading handed over at the previous sample; and with
// the moment it was read (CLOCK_BOOTTIME in nanoseconds, 0: unknown).
using SampledProcessVisitor =
    std::function<void(std::int32_t pid, const ProcessReading* reading, std::uint64_t read_ns)>;

// The moment a process was read, in CLOCK_BOOTTIME nanoseconds, given its pid (a test's
// clock answers by pid). Empty: boot_clock_ns() on the kernel's /proc, and 0 (unknown)
// on any other tree, whose files stand still while they are walked.
using ReadClock = std::function<std::uint64_t(std::int32_t pid)>;

// How a sample found its processes: the last sample's read again (or none, when the folder
// did not open), the folder listed in full, or those read again and the folder listed only
// where new processes can be.
enum class FolderListing { none, full, from_cursor };

struct SampledProcesses {
    FolderListing listing = FolderListing::full;
    // What this sample was the first to run into for lack of descriptors.
    DescriptorShortage shortage;
};

// Reads the processes of <proc_root> for one live sample, choosing between listing the
// folder, reading the last sample's processes again (no process created since, on the
// kernel's own /proc mounted to show every process), doing that and listing the folder only
// from the pids given out since (the same /proc, of this process's pid namespace) and, for
// a quiet process whose schedstat text stands, not reading its stat file. `counters` were read just before;
// `sample_number` counts the watch's samples, and 0 starts the cache afresh, as a reset
// model holds none of the processes it knows. Files of processes not read are given back.
SampledProcesses read_sampled_processes(SamplerCache& cache, const std::string& proc_root,
                                        const CpuCounters& counters, std::uint32_t sample_number,
                                        const SampledProcessVisitor& visitor, const ReadClock& clock = {});

// What is told once: whether `now` holds what `told` does not, noting it as told.
bool first_told(bool& told, bool now);
// The facts of `now` not told before (the rest cleared), noting them as told.
DescriptorShortage first_told(DescriptorShortage& told, const DescriptorShortage& now);

// Gives back every kept descriptor and forgets the listing; the flags stay.
void forget_kept_files(SamplerCache& cache);

// Gives back the kept descriptors that the current soft limit, less descriptor_reserve,
// leaves no room for: a limit lowered while the program runs (prlimit) is followed at the
// next sample, and the files the rest of the program opens find room.
void fit_kept_files_to_limit(SamplerCache& cache);

}  // namespace taskheat

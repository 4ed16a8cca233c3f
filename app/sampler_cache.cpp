// The live sample's shortcuts through /proc: kept files read again in place, the last
// sample's processes read again instead of a listing, and quiet processes left unread.
// Main thread only.
#include "app/sampler_cache.hpp"

#include <algorithm>
#include <cstring>

namespace taskheat {
namespace {

void give_back_files(KeptFiles& kept) {
    close_kept_file(kept.stat_fd);
    close_kept_file(kept.sched_fd);
}

// The listing walks the processes in about the order they were first read, which is the
// order of `processes`: the entry after the last one found is the likely next one, and
// checking it first saves the index lookup. Null for a pid read at no earlier sample.
KeptFiles* next_kept(SamplerCache& cache, std::size_t expected, std::int32_t pid) {
    std::vector<KeptFiles>& processes = cache.processes;
    if (expected < processes.size() && processes[expected].pid == pid) return &processes[expected];
    auto found = cache.index.find(pid);
    return found == cache.index.end() ? nullptr : &processes[found->second];
}

// One thread, and not running: its schedstat text then moves whenever it runs again.
bool is_quiet(const ProcessReading& reading) { return reading.threads == 1 && reading.state != 'R'; }

// What one sample reads with: the folder, the descriptors it may keep (and what the reads
// ran into for lack of them), and whether a quiet process may be left unread.
struct SampleRead {
    SamplerCache& cache;
    const ProcessListing& listing;
    DescriptorBudget budget;
    bool may_skip = false;
    const SampledProcessVisitor& visitor;
    bool missed = false;            // a process that had not gone could not be read
    std::uint64_t pids_in_use = 0;  // by the processes read, one for each thread
    const ReadClock& clock;
};

// The moment `pid` was read, just now.
std::uint64_t read_moment(const SampleRead& read, std::int32_t pid) {
    if (read.clock) return read.clock(pid);
    return read.listing.procfs ? boot_clock_ns() : 0;
}

// The pids a process may hold: one for each of its threads, and those of its process group
// and session, which stay in use after their leaders have ended.
std::uint64_t pids_held(const ProcessReading& reading) {
    return std::max<std::uint64_t>(reading.threads, 1) + 2;
}

void note_kept(SamplerCache& cache, const KeptFiles& kept) {
    cache.kept_fd_ceiling = std::max({cache.kept_fd_ceiling, kept.stat_fd, kept.sched_fd});
}

// Gives back the kept descriptors from `keep_below` on; whether it gave back any.
bool give_back_from(SamplerCache& cache, int keep_below) {
    bool given = false;
    for (KeptFiles& kept : cache.processes) {
        for (int* fd : {&kept.stat_fd, &kept.sched_fd}) {
            if (*fd < keep_below) continue;
            close_kept_file(*fd);
            given = true;
        }
    }
    cache.kept_fd_ceiling = std::min(cache.kept_fd_ceiling, keep_below - 1);
    return given;
}

// An open failed for lack of descriptors: the limit is read again and the kept files it
// leaves no room for are given back, or all of them when that frees none, so that plain
// reads can go on. Whether any was given back, and so whether trying again can help.
bool free_descriptors(SamplerCache& cache, DescriptorBudget& budget) {
    budget.keep_below = descriptor_budget().keep_below;
    if (give_back_from(cache, budget.keep_below)) return true;
    budget.keep_below = 0;
    budget.shortage.limit_reached = true;
    return give_back_from(cache, 0);
}

// Reads the stat file of `pid` through `kept_fd`, trying once more after making room when
// it failed for lack of descriptors.
bool read_stat(SampleRead& read, std::int32_t pid, int& kept_fd, ProcessReading& reading) {
    if (read_listed_process(read.listing, pid, kept_fd, read.budget, reading)) return true;
    int error_number = read.budget.open_errno;
    if (error_number == 0) {
        read.missed = read.missed || read.budget.missed;
        return false;
    }
    read.budget.open_errno = 0;
    read.budget.missed = false;
    if (free_descriptors(read.cache, read.budget)) {
        if (read_listed_process(read.listing, pid, kept_fd, read.budget, reading)) return true;
        // Given back and still short: the second failure is the one to name.
        error_number = read.budget.open_errno;
    }
    if (error_number != 0) read.budget.shortage.short_errno = error_number;
    read.missed = read.missed || error_number != 0 || read.budget.missed;
    return false;
}

// A quiet process whose schedstat text is as it was just before its last stat reading has
// not run since: that reading stands, and the stat file, three times dearer for the kernel
// to write, is not read. Hands the process to the visitor when it could be read.
void read_kept_process(SampleRead& read, KeptFiles& kept) {
    // Opening the schedstat file each time would cost more than it saves: it is read only
    // beside a kept stat file.
    SchedStat now;
    bool tried = kept.sched_usable && kept.stat_fd >= 0;
    bool comparable = tried && read_sched_stat(read.listing, kept.pid, kept.sched_fd, read.budget, now);
    // A file that found no descriptor says nothing of the kernel.
    if (tried && read.budget.open_errno != 0) tried = false;
    if (comparable && read.may_skip && kept.quiet && now.length == kept.sched.length &&
        std::memcmp(now.text, kept.sched.text, now.length) == 0) {
        kept.read = true;
        read.pids_in_use += 3;  // quiet: one thread, its group and session
        read.visitor(kept.pid, nullptr, read_moment(read, kept.pid));
        return;
    }
    ProcessReading reading;
    if (!read_stat(read, kept.pid, kept.stat_fd, reading)) return;
    std::uint64_t read_ns = read_moment(read, kept.pid);
    if (tried && now.length == 0) {
        kept.sched_usable = false;
        close_kept_file(kept.sched_fd);
    }
    kept.sched = now;
    kept.quiet = is_quiet(reading);
    kept.read = true;
    read.pids_in_use += pids_held(reading);
    note_kept(read.cache, kept);
    read.visitor(kept.pid, &reading, read_ns);
}

// Reads every listed process not read yet at this sample, through the files kept for it
// where there are any. An entry is made only for a process that could be read.
void read_listed_processes(SamplerCache& cache, SampleRead& read, ProcessListing& listing) {
    std::size_t expected = 0;
    std::int32_t pid = 0;
    while (next_listed_pid(listing, pid)) {
        if (KeptFiles* kept = next_kept(cache, expected, pid)) {
            if (!kept->read) read_kept_process(read, *kept);
            expected = static_cast<std::size_t>(kept - cache.processes.data()) + 1;
            continue;
        }
        ProcessReading reading;
        int fd = -1;
        if (!read_stat(read, pid, fd, reading)) continue;
        std::uint64_t read_ns = read_moment(read, pid);
        KeptFiles& added = cache.processes.emplace_back();
        cache.index[pid] = cache.processes.size() - 1;
        added.pid = pid;
        added.stat_fd = fd;
        added.quiet = is_quiet(reading);
        added.read = true;
        read.pids_in_use += pids_held(reading);
        note_kept(cache, added);
        read.visitor(pid, &reading, read_ns);
    }
}

// No process was created since the last sample read them all: the processes now are those
// it read that are still there, and procfs answers ESRCH for those that have gone. Reads
// them again without listing the folder.
void reread_kept_processes(SamplerCache& cache, SampleRead& read) {
    for (KeptFiles& kept : cache.processes) read_kept_process(read, kept);
}

// Whether the last sample's processes are every process of the listing's folder now. Only
// the kernel's /proc is trusted with that: a copy of it, a test's tree, can change at will.
// Under hidepid a process appears without a fork when its credentials or its dumpable flag
// change, so only a mount that shows every process is.
bool kept_hold_every_process(const SamplerCache& cache, const ProcessListing& listing,
                             const std::string& proc_root, const std::optional<std::uint64_t>& created) {
    return listing.procfs && cache.every_process_visible && created && cache.listed_created == created &&
           cache.listed_root == proc_root && cache.samples_since_listing + 1 < listing_interval &&
           !cache.missed_listed;
}

// Where a listing from the cursor walks: from after the older mark's newest pid to the end
// and, when allocation has wrapped past pid_max since, from the start up to the newest pid.
struct CursorRanges {
    std::int32_t from = 0;
    std::optional<std::int32_t> wrapped_up_to;
};

// The ranges in which every process created since the older mark is listed; none where only
// a full listing is sound. After a wrap the pids from first_pid_after_wrap up are given out
// again in turn, skipping those in use: coming round past the mark again takes at least as
// many creations as there are such pids less those held at the mark. Beyond that count the
// pids given out since can no longer be told.
std::optional<CursorRanges> cursor_ranges(const SamplerCache& cache, const ProcessListing& listing,
                                          const std::string& proc_root, const CpuCounters& counters,
                                          std::int32_t newest) {
    if (!listing.procfs || !cache.every_process_visible || !cache.own_pid_namespace) return std::nullopt;
    if (cache.listed_root != proc_root || !cache.older_mark || !counters.created || newest < 0)
        return std::nullopt;
    if (cache.missed_listed || cache.pid_max <= 0 || cache.samples_since_listing + 1 >= listing_interval)
        return std::nullopt;
    const ListingMark& mark = *cache.older_mark;
    if (*counters.created < mark.created) return std::nullopt;
    std::int64_t free_pids = static_cast<std::int64_t>(cache.pid_max) - first_pid_after_wrap -
                             static_cast<std::int64_t>(mark.pids_in_use);
    if (*counters.created - mark.created > static_cast<std::uint64_t>(std::max<std::int64_t>(free_pids, 0)))
        return std::nullopt;
    CursorRanges ranges;
    ranges.from = mark.newest_pid + 1;
    if (newest < mark.newest_pid) ranges.wrapped_up_to = newest;
    return ranges;
}

// Reads the last sample's processes again (those that have gone answer ESRCH) and lists the
// folder only in `ranges`; false, with nothing read, when the folder cannot be walked from
// the cursor, and a full listing must be made.
bool read_from_cursor(SamplerCache& cache, SampleRead& read, ProcessListing& listing,
                      const CursorRanges& ranges) {
    if (!seek_listing(listing, ranges.from)) return false;
    reread_kept_processes(cache, read);
    read_listed_processes(cache, read, listing);
    if (ranges.wrapped_up_to) {
        if (seek_listing(listing, 1, *ranges.wrapped_up_to))
            read_listed_processes(cache, read, listing);
        else
            read.missed = true;  // the next sample lists in full
    }
    return true;
}

// Notes where this listing left off, when the next one may start from it.
void note_listing_mark(SamplerCache& cache, const ProcessListing& listing, const CpuCounters& counters,
                       std::int32_t newest, const SampleRead& read) {
    if (!listing.procfs || !cache.every_process_visible || !cache.own_pid_namespace || newest < 0 ||
        !counters.created) {
        cache.last_mark.reset();
        cache.older_mark.reset();
        return;
    }
    cache.older_mark = cache.last_mark;
    cache.last_mark = ListingMark{newest, *counters.created, read.pids_in_use};
}

// The mount's options are read once per folder and again on every full read, so that a
// remount is noticed within full_read_interval samples.
void check_visibility(SamplerCache& cache, const ProcessListing& listing, const std::string& proc_root,
                      std::uint32_t sample_number) {
    if (!listing.procfs) return;
    if (sample_number % full_read_interval != 0 && cache.listed_root == proc_root) return;
    cache.every_process_visible = listing_shows_every_process(listing);
    cache.own_pid_namespace = listing_in_own_pid_namespace(listing);
    if (cache.listed_root != proc_root) cache.pid_max = 0;
    if (cache.pid_max <= 0) cache.pid_max = read_pid_max(listing).value_or(0);
}

// Processes this sample did not read (gone, or no longer readable) give their files back
// and leave; the rest keep their order and their index entries.
void drop_unread(SamplerCache& cache) {
    keep_in_order(cache.processes, cache.index, [](KeptFiles& kept) {
        if (!kept.read) {
            give_back_files(kept);
            return false;
        }
        kept.read = false;
        return true;
    });
}

}  // namespace

bool first_told(bool& told, bool now) {
    bool first = now && !told;
    told = told || now;
    return first;
}

DescriptorShortage first_told(DescriptorShortage& told, const DescriptorShortage& now) {
    DescriptorShortage first;
    first.limit_reached = first_told(told.limit_reached, now.limit_reached);
    if (told.short_errno == 0) first.short_errno = told.short_errno = now.short_errno;
    return first;
}

void forget_kept_files(SamplerCache& cache) {
    for (KeptFiles& kept : cache.processes) give_back_files(kept);
    cache.processes.clear();
    cache.index.clear();
    cache.listed_created.reset();
    cache.listed_root.clear();
    cache.samples_since_listing = 0;
    cache.every_process_visible = false;
    cache.own_pid_namespace = false;
    cache.last_mark.reset();
    cache.older_mark.reset();
    cache.pid_max = 0;
    cache.missed_listed = false;
    cache.kept_fd_ceiling = -1;
}

void fit_kept_files_to_limit(SamplerCache& cache) {
    int keep_below = descriptor_budget().keep_below;
    if (cache.kept_fd_ceiling >= keep_below) give_back_from(cache, keep_below);
}

SampledProcesses read_sampled_processes(SamplerCache& cache, const std::string& proc_root,
                                        const CpuCounters& counters, std::uint32_t sample_number,
                                        const SampledProcessVisitor& visitor, const ReadClock& clock) {
    if (sample_number == 0) forget_kept_files(cache);
    SampledProcesses sampled;
    ProcessListing listing;
    SampleRead read{.cache = cache,
                    .listing = listing,
                    .budget = descriptor_budget(),
                    .may_skip = sample_number % full_read_interval != 0,
                    .visitor = visitor,
                    .missed = false,
                    .pids_in_use = 0,
                    .clock = clock};
    if (cache.kept_fd_ceiling >= read.budget.keep_below) give_back_from(cache, read.budget.keep_below);
    bool opened = open_process_listing(listing, proc_root);
    if (!opened && short_of_descriptors(errno)) {
        int error_number = errno;
        if (free_descriptors(cache, read.budget)) opened = open_process_listing(listing, proc_root);
        if (!opened && short_of_descriptors(errno)) error_number = errno;
        if (!opened) read.budget.shortage.short_errno = error_number;
    }
    if (opened)
        check_visibility(cache, listing, proc_root, sample_number);
    else
        cache.every_process_visible = false;  // known again once the folder opens
    if (!opened) {
        sampled.listing = FolderListing::none;  // nothing was read
        cache.last_mark.reset();
        cache.older_mark.reset();
    } else if (kept_hold_every_process(cache, listing, proc_root, counters.created)) {
        reread_kept_processes(cache, read);
        sampled.listing = FolderListing::none;
        ++cache.samples_since_listing;
    } else {
        // Read before the listing: a process created after it is found by the next one.
        std::int32_t newest = listing.procfs ? read_newest_pid(listing).value_or(-1) : -1;  // -1: unknown
        std::optional<CursorRanges> ranges = cursor_ranges(cache, listing, proc_root, counters, newest);
        if (ranges && read_from_cursor(cache, read, listing, *ranges)) {
            sampled.listing = FolderListing::from_cursor;
            ++cache.samples_since_listing;
        } else {
            read_listed_processes(cache, read, listing);
            cache.samples_since_listing = 0;
        }
        note_listing_mark(cache, listing, counters, newest, read);
    }
    cache.missed_listed = opened && read.missed;
    // Read before the processes were: one created while they were being read moves it.
    // A folder that could not be opened left nothing read: the next sample lists.
    cache.listed_created = opened ? counters.created : std::nullopt;
    close_process_listing(listing);
    cache.listed_root = proc_root;
    drop_unread(cache);

    sampled.shortage = first_told(cache.shortage_told, read.budget.shortage);
    return sampled;
}

}  // namespace taskheat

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

// What one sample reads with: the folder, the descriptors it may keep, and whether a quiet
// process may be left unread.
struct SampleRead {
    SamplerCache& cache;
    const ProcessListing& listing;
    DescriptorBudget budget;
    bool may_skip = false;
    const SampledProcessVisitor& visitor;
    int short_errno = 0;  // a read failed for lack of descriptors, even after giving some back
};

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
bool make_room(SamplerCache& cache, DescriptorBudget& budget) {
    budget.keep_below = descriptor_budget().keep_below;
    if (give_back_from(cache, budget.keep_below)) return true;
    budget.keep_below = 0;
    budget.reached = true;
    return give_back_from(cache, 0);
}

// Reads the stat file of `pid` through `kept_fd`, trying once more after making room when
// it failed for lack of descriptors.
bool read_stat(SampleRead& read, std::int32_t pid, int& kept_fd, ProcessReading& reading) {
    read.budget.short_errno = 0;
    if (read_listed_process(read.listing, pid, kept_fd, read.budget, reading)) return true;
    int error_number = read.budget.short_errno;
    if (error_number == 0) return false;
    read.budget.short_errno = 0;
    if (make_room(read.cache, read.budget)) {
        if (read_listed_process(read.listing, pid, kept_fd, read.budget, reading)) return true;
        // Given back and still short: the second failure is the one to name.
        error_number = read.budget.short_errno;
    }
    if (error_number != 0) read.short_errno = error_number;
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
    read.budget.short_errno = 0;
    bool comparable = tried && read_sched_stat(read.listing, kept.pid, kept.sched_fd, read.budget, now);
    // A file that found no descriptor says nothing of the kernel.
    if (read.budget.short_errno != 0) tried = false;
    if (comparable && read.may_skip && kept.quiet && now.length == kept.sched.length &&
        std::memcmp(now.text, kept.sched.text, now.length) == 0) {
        kept.read = true;
        read.visitor(kept.pid, nullptr);
        return;
    }
    ProcessReading reading;
    if (!read_stat(read, kept.pid, kept.stat_fd, reading)) return;
    if (tried && now.length == 0) {
        kept.sched_usable = false;
        close_kept_file(kept.sched_fd);
    }
    kept.sched = now;
    kept.quiet = is_quiet(reading);
    kept.read = true;
    note_kept(read.cache, kept);
    read.visitor(kept.pid, &reading);
}

// Reads every listed process, through the files kept for it where there are any. An entry
// is made only for a process that could be read.
void read_listed_processes(SamplerCache& cache, SampleRead& read, ProcessListing& listing) {
    std::size_t expected = 0;
    std::int32_t pid = 0;
    while (next_listed_pid(listing, pid)) {
        if (KeptFiles* kept = next_kept(cache, expected, pid)) {
            read_kept_process(read, *kept);
            expected = static_cast<std::size_t>(kept - cache.processes.data()) + 1;
            continue;
        }
        ProcessReading reading;
        int fd = -1;
        if (!read_stat(read, pid, fd, reading)) continue;
        KeptFiles& added = cache.processes.emplace_back();
        cache.index[pid] = cache.processes.size() - 1;
        added.pid = pid;
        added.stat_fd = fd;
        added.quiet = is_quiet(reading);
        added.read = true;
        note_kept(cache, added);
        read.visitor(pid, &reading);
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
           cache.listed_root == proc_root && cache.samples_since_listing + 1 < listing_interval;
}

// The mount's options are read once per folder and again on every full read, so that a
// remount is noticed within full_read_interval samples.
void check_visibility(SamplerCache& cache, const ProcessListing& listing, const std::string& proc_root,
                      std::uint32_t sample_number) {
    if (!listing.procfs) return;
    if (sample_number % full_read_interval == 0 || cache.listed_root != proc_root)
        cache.every_process_visible = listing_shows_every_process(listing);
}

// Processes this sample did not read (gone, or no longer readable) give their files back
// and leave; the rest keep their order and their index entries.
void drop_unread(SamplerCache& cache) {
    std::vector<KeptFiles>& processes = cache.processes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        KeptFiles& entry = processes[i];
        if (!entry.read) {
            give_back_files(entry);
            cache.index.erase(entry.pid);
            continue;
        }
        entry.read = false;
        if (kept != i) {
            processes[kept] = entry;
            cache.index[entry.pid] = kept;
        }
        ++kept;
    }
    processes.resize(kept);
}

}  // namespace

void forget_kept_files(SamplerCache& cache) {
    for (KeptFiles& kept : cache.processes) give_back_files(kept);
    cache.processes.clear();
    cache.index.clear();
    cache.listed_created.reset();
    cache.listed_root.clear();
    cache.samples_since_listing = 0;
    cache.every_process_visible = false;
    cache.kept_fd_ceiling = -1;
}

void fit_kept_files_to_limit(SamplerCache& cache) {
    int keep_below = descriptor_budget().keep_below;
    if (cache.kept_fd_ceiling >= keep_below) give_back_from(cache, keep_below);
}

SampledProcesses read_sampled_processes(SamplerCache& cache, const std::string& proc_root,
                                        const CpuCounters& counters, std::uint32_t sample_number,
                                        const SampledProcessVisitor& visitor) {
    if (sample_number == 0) forget_kept_files(cache);
    SampledProcesses sampled;
    ProcessListing listing;
    SampleRead read{cache, listing, descriptor_budget(), sample_number % full_read_interval != 0, visitor};
    if (cache.kept_fd_ceiling >= read.budget.keep_below) give_back_from(cache, read.budget.keep_below);
    bool opened = open_process_listing(listing, proc_root);
    if (!opened && short_of_descriptors(errno)) {
        int error_number = errno;
        if (make_room(cache, read.budget)) opened = open_process_listing(listing, proc_root);
        if (!opened && short_of_descriptors(errno)) error_number = errno;
        if (!opened) read.short_errno = error_number;
    }
    if (opened)
        check_visibility(cache, listing, proc_root, sample_number);
    else
        cache.every_process_visible = false;  // known again once the folder opens
    if (!opened) {
        sampled.listed = false;  // nothing was read
    } else if (kept_hold_every_process(cache, listing, proc_root, counters.created)) {
        reread_kept_processes(cache, read);
        sampled.listed = false;
        ++cache.samples_since_listing;
    } else {
        read_listed_processes(cache, read, listing);
        cache.samples_since_listing = 0;
    }
    // Read before the processes were: one created while they were being read moves it.
    // A folder that could not be opened left nothing read: the next sample lists.
    cache.listed_created = listing.dir ? counters.created : std::nullopt;
    close_process_listing(listing);
    cache.listed_root = proc_root;
    drop_unread(cache);

    sampled.descriptor_limit_first_reached = read.budget.reached && !cache.descriptor_limit_reached;
    cache.descriptor_limit_reached = cache.descriptor_limit_reached || read.budget.reached;
    if (read.short_errno != 0 && !cache.short_of_descriptors_reported) {
        sampled.short_of_descriptors = std::strerror(read.short_errno);
        cache.short_of_descriptors_reported = true;
    }
    return sampled;
}

}  // namespace taskheat

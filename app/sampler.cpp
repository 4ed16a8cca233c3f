// The only reader of /proc, with stack buffers. A stat file kept open is read again with
// pread from offset 0, which saves the path lookup, open and close that cost as much as
// the read itself; the kernel formats the text anew on every read.
#include "app/sampler.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace taskheat {
namespace {

constexpr std::size_t read_buffer_size = 1024;  // at most 1023 bytes are read
constexpr std::size_t name_limit = 255;

// Reads up to size - 1 bytes of the file at `dir_fd`/`path` in one read; -1 on failure.
long read_head(int dir_fd, const char* path, char* buffer, std::size_t size) {
    int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t got = read(fd, buffer, size - 1);
    close(fd);
    if (got <= 0) return -1;
    buffer[got] = '\0';
    return static_cast<long>(got);
}

// Leading decimal digits of `text`; a token without digits counts as 0.
std::uint64_t leading_number(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool is_all_digits(const char* text) {
    if (*text == '\0') return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Directory names are kernel pids; anything beyond a 32-bit pid is not one.
bool pid_from_name(const char* text, std::int32_t& pid) {
    if (!is_all_digits(text) || std::strlen(text) > 10) return false;
    std::uint64_t value = leading_number(text);
    if (value > 0x7fffffffu) return false;
    pid = static_cast<std::int32_t>(value);
    return true;
}

// "<pid>/<leaf>", relative to the listed folder, in a 64-byte buffer.
void process_path(std::int32_t pid, const char* leaf, char* path) {
    char digits[16];
    int count = 0;
    auto value = static_cast<std::uint32_t>(pid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; ++i) path[i] = digits[count - 1 - i];
    path[count] = '/';
    std::strcpy(path + count + 1, leaf);
}

// The process of a listed pid has ended (and maybe been reaped) since the listing.
bool process_gone(int error_number) { return error_number == ENOENT || error_number == ESRCH; }

// Reads a process's file through its kept descriptor, or opens it afresh when there is none
// or the read fails (gone: ESRCH; the pid may now name another process), keeping the new
// descriptor while the budget allows. Returns the length read (0 on failure); `reopened`
// tells whether it was opened now.
std::size_t read_kept(const ProcessListing& listing, std::int32_t pid, const char* leaf, int& kept_fd,
                      DescriptorBudget& budget, char* buffer, std::size_t size, bool& reopened) {
    budget.open_errno = 0;
    budget.missed = false;
    ssize_t got = kept_fd >= 0 ? pread(kept_fd, buffer, size - 1, 0) : -1;
    reopened = got <= 0;
    if (reopened) {
        close_kept_file(kept_fd);
        char path[64];
        process_path(pid, leaf, path);
        int fd = openat(listing.dir_fd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (short_of_descriptors(errno)) budget.open_errno = errno;
            budget.missed = !process_gone(errno);
            return 0;
        }
        got = read(fd, buffer, size - 1);
        if (got <= 0) budget.missed = got == 0 || !process_gone(errno);
        if (got <= 0 || fd >= budget.keep_below) {
            budget.shortage.limit_reached = budget.shortage.limit_reached || got > 0;
            close(fd);
        } else {
            kept_fd = fd;
        }
        if (got <= 0) return 0;
    }
    buffer[got] = '\0';
    return static_cast<std::size_t>(got);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

namespace {

// The number of the first "<label> <number>" line of /proc/stat text: the label, blanks,
// an optional sign and decimal digits, read up to the first non-digit and held at the
// ends of the range. `text` holds whole lines only.
std::optional<std::int64_t> labelled_value(std::string_view text, std::string_view label) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() <= label.size() || line.substr(0, label.size()) != label) continue;
        std::size_t i = label.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == label.size()) continue;
        bool negative = i < line.size() && line[i] == '-';
        if (i < line.size() && (line[i] == '-' || line[i] == '+')) ++i;
        if (i == line.size() || line[i] < '0' || line[i] > '9') continue;
        constexpr std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
        std::uint64_t magnitude = 0;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            magnitude = std::min(magnitude * 10 + static_cast<std::uint64_t>(line[i] - '0'), limit + 1);
        if (negative) return magnitude > limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        return static_cast<std::int64_t>(std::min(magnitude, limit));
    }
    return std::nullopt;
}

// Reads the whole file at `path` into `text`; false when it cannot be opened or read.
bool read_whole_file(const char* path, std::string& text) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[8192];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return got == 0;
}

std::uint64_t cpu_line_total(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    // Token 0 is the label; tokens 1 to 8 are user to steal. Counters 9 and 10 (guest,
    // guest_nice) are already part of user and nice, so adding them would count a guest's
    // time twice, and a counter a later kernel appends is not known to be more time.
    constexpr int last_counter = 8;
    std::uint64_t sum = 0;
    int token = 0;
    std::size_t i = 0;
    while (i < line.size() && token <= last_counter) {
        while (i < line.size() && is_blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (start == i) break;
        if (token != 0) sum += leading_number(line.substr(start, i - start));
        ++token;
    }
    return sum;
}

}  // namespace

CpuCounters read_cpu_counters(const std::string& proc_root) {
    // The interrupt line before the counter grows with the machine; 16 KiB holds it on all
    // but the largest, which simply list /proc every time.
    std::string path = proc_root + "/stat";
    char buffer[16384];
    errno = 0;
    long got = read_head(AT_FDCWD, path.c_str(), buffer, sizeof buffer);
    int read_errno = got < 0 ? (errno != 0 ? errno : EIO) : 0;
    std::uint64_t moment_ns = boot_clock_ns();
    std::uint64_t moment = clock_ticks_of(moment_ns);
    if (got < 0) return {0, std::nullopt, moment, moment_ns, read_errno};
    std::string_view text(buffer, static_cast<std::size_t>(got));
    // A line after the last newline may be cut, its number too.
    std::string_view lines = text.substr(0, text.rfind('\n') + 1);
    std::int64_t created = labelled_value(lines, "processes").value_or(-1);
    if (created < 0) return {cpu_line_total(text), std::nullopt, moment, moment_ns, 0};
    return {cpu_line_total(text), static_cast<std::uint64_t>(created), moment, moment_ns, 0};
}

std::uint64_t boot_clock_ns() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t clock_ticks_of(std::uint64_t nanoseconds) {
    long per_second = sysconf(_SC_CLK_TCK);
    if (per_second <= 0) return 0;
    return nanoseconds / (1000000000u / static_cast<std::uint64_t>(per_second));
}

std::uint64_t boot_clock_ticks() { return clock_ticks_of(boot_clock_ns()); }

std::uint64_t read_total_ticks(const std::string& proc_root) {
    return read_cpu_counters(proc_root).total_ticks;
}

bool parse_process_stat(std::string_view text, std::int32_t pid, ProcessReading& reading) {
    // The name is between the first '(' and the last ')': it may itself hold
    // spaces, parentheses and newlines, the fields after it never do.
    if (text.empty()) return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* open = static_cast<const char*>(std::memchr(begin, '(', text.size()));
    const char* close = static_cast<const char*>(memrchr(begin, ')', text.size()));
    if (!open || !close || open > close) return false;
    std::string_view name(open + 1, static_cast<std::size_t>(close - open - 1));
    const char* p = close + 1;
    if (const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p)))
        end = static_cast<const char*>(newline);

    // Token 0 is (3) state; token 11 is (14) utime, token 12 is (15) stime, token 17 is (20)
    // num_threads, token 19 is (22) starttime; short lines may lack the last two.
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    std::uint64_t start_time = 0;
    std::uint64_t threads = 0;
    char state = 0;
    for (int token = 0; token <= 19; ++token) {
        while (p < end && *p == ' ') ++p;
        if (p == end) {
            if (token <= 12) return false;
            break;
        }
        std::string_view field(p, static_cast<std::size_t>(end - p));
        if (token == 0) state = *p;
        if (token == 11) utime = leading_number(field);
        if (token == 17) threads = leading_number(field);
        if (token == 12) stime = leading_number(field);
        if (token == 19) start_time = leading_number(field);
        while (p < end && *p != ' ') ++p;
    }

    std::size_t length = name.size() < name_limit ? name.size() : name_limit;
    reading.pid = pid;
    std::memcpy(reading.name, name.data(), length);
    reading.name[length] = '\0';
    reading.ticks = utime + stime;
    reading.start_time = start_time;
    reading.state = state;
    reading.threads = threads;
    return true;
}

bool open_process_listing(ProcessListing& listing, const std::string& proc_root) {
    listing.dir_fd = open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    listing.filled = listing.at = 0;
    listing.ended = false;
    listing.last_pid = INT32_MAX;
    struct statfs fs {};
    listing.procfs =
        listing.dir_fd >= 0 && fstatfs(listing.dir_fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    return listing.dir_fd >= 0;
}

namespace {

// The `index`-th space-separated field of a mountinfo line; empty past the last.
std::string_view field_of(std::string_view line, int index) {
    std::size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = line.find(' ', at);
        if (at == std::string_view::npos) return {};
        ++at;
    }
    return line.substr(at, line.find(' ', at) - at);
}

// A comma-separated option list hides processes: hidepid=1/2 (before Linux 5.8),
// noaccess, invisible or ptraceable (after), or any subset.
bool options_hide_processes(std::string_view options) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        std::string_view option = options.substr(0, comma);
        if (option.substr(0, 8) == "hidepid=") {
            std::string_view value = option.substr(8);
            if (value != "0" && value != "off") return true;
        }
        if (option.substr(0, 7) == "subset=") return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool mount_shows_every_process(std::string_view mountinfo, unsigned major, unsigned minor) {
    // "36 35 0:24 / /proc rw,nosuid shared:13 - proc proc rw,hidepid=invisible": the
    // device is field 2; the file system's own options are the third field after the "-".
    char device[32];
    std::snprintf(device, sizeof device, "%u:%u", major, minor);
    bool found = false;
    while (!mountinfo.empty()) {
        std::size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        if (field_of(line, 2) != device) continue;
        std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos) continue;
        std::string_view after = line.substr(separator + 3);
        if (options_hide_processes(field_of(line, 5)) || options_hide_processes(field_of(after, 2)))
            return false;
        found = true;
    }
    return found;
}

bool listing_shows_every_process(const ProcessListing& listing) {
    struct stat folder {};
    if (!listing.procfs || fstat(listing.dir_fd, &folder) != 0) return false;
    std::string text;
    return read_whole_file("/proc/self/mountinfo", text) &&
           mount_shows_every_process(text, major(folder.st_dev), minor(folder.st_dev));
}

bool next_listed_pid(ProcessListing& listing, std::int32_t& pid) {
    while (listing.dir_fd >= 0 && !listing.ended) {
        if (listing.at >= listing.filled) {
            ssize_t got = getdents64(listing.dir_fd, listing.records, sizeof listing.records);
            listing.ended = got <= 0;
            listing.filled = got > 0 ? static_cast<std::size_t>(got) : 0;
            listing.at = 0;
            continue;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(listing.records + listing.at);
        listing.at += entry->d_reclen;
        if (!pid_from_name(entry->d_name, pid)) continue;
        // procfs lists pids in increasing order: past the last one wanted, the walk is over.
        if (pid > listing.last_pid) {
            listing.ended = true;
            return false;
        }
        return true;
    }
    return false;
}

bool seek_listing(ProcessListing& listing, std::int32_t first, std::int32_t last) {
    constexpr off_t first_process_offset = 258;  // 256, then "self" and "thread-self"
    if (!listing.procfs || first < 0) return false;
    if (lseek(listing.dir_fd, first_process_offset + first, SEEK_SET) < 0) return false;
    listing.filled = listing.at = 0;
    listing.ended = false;
    listing.last_pid = last;
    return true;
}

void close_process_listing(ProcessListing& listing) {
    if (listing.dir_fd >= 0) close(listing.dir_fd);
    listing.dir_fd = -1;
    listing.filled = listing.at = 0;
    listing.ended = true;
}

namespace {

// The number of a small file under the listed folder, at field `index` (from 0, fields
// separated by blanks or '/'); no value when it cannot be read or is not a pid.
std::optional<std::int32_t> listed_number(const ProcessListing& listing, const char* path, int index) {
    char buffer[128];
    if (listing.dir_fd < 0 || read_head(listing.dir_fd, path, buffer, sizeof buffer) < 0) return std::nullopt;
    const char* p = buffer;
    for (int field = 0; field < index; ++field) {
        while (*p && *p != ' ' && *p != '/' && *p != '\n') ++p;
        if (!*p) return std::nullopt;
        ++p;
    }
    std::size_t length = std::strspn(p, "0123456789");
    if (length == 0 || length > 10) return std::nullopt;
    std::uint64_t value = leading_number(std::string_view(p, length));
    if (value > 0x7fffffffu) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int32_t> read_newest_pid(const ProcessListing& listing) {
    // "0.10 0.20 0.30 2/230 4242": the running/total pair counts as two fields here.
    return listed_number(listing, "loadavg", 5);
}

std::optional<std::int32_t> read_pid_max(const ProcessListing& listing) {
    return listed_number(listing, "sys/kernel/pid_max", 0);
}

bool listing_in_own_pid_namespace(const ProcessListing& listing) {
    if (!listing.procfs) return false;
    char self[32];
    ssize_t length = readlinkat(listing.dir_fd, "self", self, sizeof self - 1);
    if (length <= 0) return false;  // this process is not in the folder's namespace
    self[length] = '\0';
    std::int32_t pid = 0;
    if (!pid_from_name(self, pid) || pid != getpid()) return false;
    char buffer[4096];
    if (read_head(listing.dir_fd, "self/status", buffer, sizeof buffer) < 0) return false;
    const char* line = std::strstr(buffer, "\nNSpid:");
    if (!line) return true;  // a kernel before namespaces were shown there: the pid matched
    line += 7;
    std::string_view rest(line, std::strcspn(line, "\n"));
    // One pid after the label: "\t4242".
    std::size_t digits = rest.find_first_of("0123456789");
    if (digits == std::string_view::npos) return false;
    std::size_t after = rest.find_first_not_of("0123456789", digits);
    return after == std::string_view::npos ||
           rest.find_first_of("0123456789", after) == std::string_view::npos;
}

bool raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

DescriptorBudget descriptor_budget() {
    DescriptorBudget budget;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return budget;  // keeps nothing
    rlim_t top = limit.rlim_cur < static_cast<rlim_t>(INT_MAX) ? limit.rlim_cur : INT_MAX;
    budget.keep_below = top > descriptor_reserve ? static_cast<int>(top - descriptor_reserve) : 0;
    return budget;
}

void close_kept_file(int& kept_fd) {
    if (kept_fd >= 0) close(kept_fd);
    kept_fd = -1;
}

bool read_listed_process(const ProcessListing& listing, std::int32_t pid, int& kept_fd,
                         DescriptorBudget& budget, ProcessReading& reading) {
    char buffer[read_buffer_size];
    bool reopened = false;
    std::size_t got = read_kept(listing, pid, "stat", kept_fd, budget, buffer, sizeof buffer, reopened);
    if (got == 0) return false;
    if (parse_process_stat(std::string_view(buffer, got), pid, reading)) return true;
    close_kept_file(kept_fd);
    budget.missed = true;
    return false;
}

bool read_sched_stat(const ProcessListing& listing, std::int32_t pid, int& kept_fd, DescriptorBudget& budget,
                     SchedStat& stat) {
    bool reopened = false;
    stat.length =
        read_kept(listing, pid, "schedstat", kept_fd, budget, stat.text, sizeof stat.text, reopened);
    // Without scheduler statistics the kernel writes "0 0 0" for every process.
    const char* last = static_cast<const char*>(memrchr(stat.text, ' ', stat.length));
    bool counts = last && leading_number(std::string_view(last + 1)) > 0;
    if (!counts) stat.length = 0;
    return counts && !reopened;
}

void for_each_process_reading(const ProcessVisitor& visitor, const std::string& proc_root) {
    ProcessListing listing;
    if (!open_process_listing(listing, proc_root)) return;
    DescriptorBudget keep_none;  // every file is closed after its read
    ProcessReading reading;
    std::int32_t pid = 0;
    while (next_listed_pid(listing, pid)) {
        int fd = -1;
        if (read_listed_process(listing, pid, fd, keep_none, reading)) visitor(reading);
    }
    close_process_listing(listing);
}

std::optional<double> cpu_share(std::uint64_t ticks, std::uint64_t previous_ticks, std::uint64_t total_delta,
                                double interval_ratio) {
    if (total_delta == 0 || !(interval_ratio > 0.0)) return std::nullopt;
    // A lower count means the pid now belongs to a younger process.
    std::uint64_t delta = ticks > previous_ticks ? ticks - previous_ticks : 0;
    return static_cast<double>(delta) * 100.0 / (static_cast<double>(total_delta) * interval_ratio);
}

namespace {

// The log counts every entry whose name begins with a digit ('123abc' too), where a sample
// takes only the names that are a pid: the log's column keeps its own, older rule.
unsigned long count_process_entries(const std::string& proc_root) {
    DIR* dir = opendir(proc_root.c_str());
    if (!dir) return 0;
    unsigned long count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    closedir(dir);
    return count;
}

// The whole file: on a large machine the line lies past what a sample reads of it.
long long read_procs_running(const std::string& proc_root) {
    std::string text;
    read_whole_file((proc_root + "/stat").c_str(), text);
    return labelled_value(text, "procs_running").value_or(0);
}

}  // namespace

std::vector<std::string> read_log_values_from(const std::string& proc_root) {
    return {std::to_string(count_process_entries(proc_root)), std::to_string(read_procs_running(proc_root))};
}

std::vector<std::string> read_log_values() { return read_log_values_from("/proc"); }

}  // namespace taskheat

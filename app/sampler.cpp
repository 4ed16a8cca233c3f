// The only reader of /proc. Plain open/read/close with stack buffers: one sample
// touches every <pid>/stat once, so the walk must cost little more than that.
#include "app/sampler.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::uint64_t read_total_ticks(const std::string& proc_root) {
    std::string path = proc_root + "/stat";
    char buffer[read_buffer_size];
    long got = read_head(AT_FDCWD, path.c_str(), buffer, sizeof buffer);
    if (got < 0) return 0;
    std::string_view line(buffer, static_cast<std::size_t>(got));
    line = line.substr(0, line.find('\n'));
    // Token 0 is the label; counters 9 and 10 (guest, guest_nice) are already
    // part of user and nice, so adding them would count a guest's time twice.
    std::uint64_t sum = 0;
    int token = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (start == i) break;
        if (token != 0 && token != 9 && token != 10) sum += leading_number(line.substr(start, i - start));
        ++token;
    }
    return sum;
}

bool parse_process_stat(std::string_view text, std::int32_t pid, ProcessReading& reading) {
    // The name is between the first '(' and the last ')': it may itself hold
    // spaces, parentheses and newlines, the fields after it never do.
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) return false;
    std::string_view name = text.substr(open + 1, close - open - 1);
    std::string_view rest = text.substr(close + 1);
    rest = rest.substr(0, rest.find('\n'));

    // Token 0 is (3) state; token 11 is (14) utime, token 12 is (15) stime.
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    int token = 0;
    std::size_t i = 0;
    while (token <= 12) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i >= rest.size()) return false;
        std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ') ++i;
        if (token == 11) utime = leading_number(rest.substr(start, i - start));
        if (token == 12) stime = leading_number(rest.substr(start, i - start));
        ++token;
    }

    std::size_t length = name.size() < name_limit ? name.size() : name_limit;
    reading.pid = pid;
    std::memcpy(reading.name, name.data(), length);
    reading.name[length] = '\0';
    reading.ticks = utime + stime;
    return true;
}

void for_each_process_reading(const ProcessVisitor& visitor, const std::string& proc_root) {
    DIR* dir = opendir(proc_root.c_str());
    if (!dir) return;
    int dir_fd = dirfd(dir);
    ProcessReading reading;
    while (dirent* entry = readdir(dir)) {
        std::int32_t pid = 0;
        if (!pid_from_name(entry->d_name, pid)) continue;
        // Relative to the open folder: the digits are already the pid's name.
        char path[64];
        std::size_t digits = std::strlen(entry->d_name);
        std::memcpy(path, entry->d_name, digits);
        std::memcpy(path + digits, "/stat", sizeof "/stat");
        // One read of the head of the file: a name holding a newline stays whole.
        char buffer[read_buffer_size];
        long got = read_head(dir_fd, path, buffer, sizeof buffer);
        if (got < 0) continue;  // the process has gone
        if (!parse_process_stat(std::string_view(buffer, static_cast<std::size_t>(got)), pid, reading))
            continue;
        visitor(reading);
    }
    closedir(dir);
}

std::optional<double> cpu_share(std::uint64_t ticks, std::uint64_t previous_ticks,
                                std::uint64_t total_delta) {
    if (total_delta == 0) return std::nullopt;
    // A lower count means the pid now belongs to a younger process.
    std::uint64_t delta = ticks > previous_ticks ? ticks - previous_ticks : 0;
    return static_cast<double>(delta) * 100.0 / static_cast<double>(total_delta);
}

namespace {

unsigned long count_process_entries(const std::string& proc_root) {
    DIR* dir = opendir(proc_root.c_str());
    if (!dir) return 0;
    unsigned long count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    closedir(dir);
    return count;
}

long read_procs_running(const std::string& proc_root) {
    std::string path = proc_root + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return 0;
    long value = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        long parsed = 0;
        if (std::sscanf(line, "procs_running %ld", &parsed) == 1) {
            value = parsed;
            break;
        }
    }
    std::fclose(file);
    return value;
}

}  // namespace

std::vector<std::string> read_log_values_from(const std::string& proc_root) {
    return {std::to_string(count_process_entries(proc_root)), std::to_string(read_procs_running(proc_root))};
}

std::vector<std::string> read_log_values() { return read_log_values_from("/proc"); }

}  // namespace taskheat

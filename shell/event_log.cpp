// The CSV event log: header check on open, rows written whole or reported, exactly one
// shutdown row.
#include "shell/event_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "shell/console_name.hpp"

namespace mosskit {

namespace {

// What a line written to the log is: a header cut short is taken back, a row is not.
enum class LineKind { row, header };

// How long a terminal that took part of a row gets for the rest.
constexpr int partial_row_wait_ms = 100;

std::string utc_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

void make_directory(const std::string& prefix) {
    if (prefix.empty() || prefix == ".") return;
    mkdir(prefix.c_str(), 0777);  // it may exist already; a real problem shows when the file opens
}

// Written whole, also when the text holds a NUL.
void print_to_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string cannot_open(const std::string& path, int error_number) {
    return "cannot open logging file " + console_safe_value(path) + ": " + std::strerror(error_number);
}

// Up to `size` bytes from `offset`; fewer only at the end of the file.
std::size_t read_at(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The first line (at most 4095 bytes) without its trailing CR/LF; false for an empty file.
// A NUL inside the line does not end it, and a line cut at the limit is not a whole one.
bool read_first_line(int fd, std::string& line, bool& whole) {
    char buffer[4096];
    std::size_t got = read_at(fd, buffer, sizeof buffer, 0);
    std::size_t limit = got < 4095 ? got : 4095;
    const void* feed = std::memchr(buffer, '\n', limit);
    if (feed) {
        line.assign(buffer, static_cast<const char*>(feed) - buffer + 1);
        whole = true;
    } else {
        line.assign(buffer, limit);
        whole = got <= 4095 || buffer[4095] == '\n';
    }
    if (line.empty()) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return true;
}

// True, with the refusal in `error`, when the file starts with another first line than ours.
bool header_differs(int fd, const std::string& path, const std::string& expected, bool& present,
                    std::string& error) {
    std::string line;
    bool whole = true;
    present = read_first_line(fd, line, whole);
    if (!present || (whole && line == expected)) return false;
    // The line is the file's, not ours: it must not drive the terminal of whoever reads this.
    error = "logging file " + console_safe_value(path) + " exists with different header '" +
            console_safe_name(line) + "', expected '" + expected + "'; refusing to append/truncate";
    return true;
}

// True when the file is not empty and its last byte is not a line feed.
bool ends_inside_a_line(int fd, off_t size) {
    char last = '\n';
    return size > 0 && read_at(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// The first failure is reported once; the log then stays closed for the rest of the run.
void fail(EventLog& log, int error_number) {
    print_to_stderr("error: cannot write logging file " + console_safe_value(log.path) + ": " +
                    std::strerror(error_number) + "\n");
    log.close_file();
    log.state = LogState::failed;
}

// A regular file gets every byte, or the failure is reported. A header cut short is
// taken back (the file was empty before it), so that the next run starts the file afresh
// instead of refusing it.
bool write_to_file(EventLog& log, const std::string& text, LineKind kind) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(log.file, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error_number = n < 0 ? errno : EIO;
            if (kind == LineKind::header && ftruncate(log.file, 0) != 0) {
                // The write failure below is what the user needs to hear about.
            }
            fail(log, error_number);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A terminal may take part of a row; the rest gets a moment before the row counts as lost.
bool finish_partial_row(EventLog& log, const std::string& text, std::size_t done) {
    while (done < text.size()) {
        pollfd writable{log.file, POLLOUT, 0};
        if (poll(&writable, 1, partial_row_wait_ms) <= 0) return false;
        ssize_t n = ::write(log.file, text.data() + done, text.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            fail(log, n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A stream takes a row at once or not at all: the window never waits for a reader, and
// a pipe takes a row (far below PIPE_BUF) in one piece.
void write_to_stream(EventLog& log, const std::string& text) {
    ssize_t n = 0;
    do {
        n = ::write(log.file, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(text.size())) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        fail(log, errno);
        return;
    }
    if (n > 0 && finish_partial_row(log, text, static_cast<std::size_t>(n))) return;
    if (!log.is_open()) return;
    ++log.dropped_rows;
    log.line_feed_due = n > 0;  // a cut row must not run into the next one
}

// One header or row, on a fresh line when the file ended inside one.
void write_line(EventLog& log, const std::string& line, LineKind kind) {
    std::string text = log.line_feed_due ? "\n" + line : line;
    if (log.stream) {
        log.line_feed_due = false;
        write_to_stream(log, text);
    } else if (write_to_file(log, text, kind)) {
        log.line_feed_due = false;
    }
}

// Whether an open failed for want of a descriptor, the process's own or the system's: a
// shortage that passes, unlike a path that cannot be opened.
bool short_of_descriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

// Anything but a regular file is opened for writing only, without blocking, so that a
// FIFO without a reader fails at once (ENXIO) instead of holding up the start.
bool open_stream(EventLog& log, const std::string& expected, std::string& error, int& open_errno) {
    int fd = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        open_errno = errno;
        error = cannot_open(log.path, open_errno);
        return false;
    }
    log.file = fd;
    log.stream = true;
    log.state = LogState::open;
    write_line(log, expected + "\n", LineKind::header);
    return true;
}

bool readable(int fd) { return (fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY; }

// When the log is the file standard output already writes (--logging /dev/stdout > out.txt),
// rows go through standard output's own open file: one shared offset, so reports and rows
// follow each other instead of overwriting each other. Otherwise `fd` as it is.
int shared_with_standard_output(int fd) {
    struct stat log_file {};
    struct stat out {};
    if (fstat(fd, &log_file) != 0 || fstat(STDOUT_FILENO, &out) != 0) return fd;
    if (log_file.st_dev != out.st_dev || log_file.st_ino != out.st_ino) return fd;
    int shared = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (shared < 0) return fd;
    ::close(fd);
    return shared;
}

// A regular file is held under an exclusive lock for the whole run, taken before the header
// check, so that two runs never both find it empty and both write the header. `open_errno`
// is the error of an open that failed, 0 when the file was refused.
bool open_regular(EventLog& log, const std::string& expected, std::string& error, int& open_errno) {
    const std::string& path = log.path;
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        int open_error = errno;
        open_errno = open_error;
        // A file we may read but not write is still checked: a foreign header says more.
        int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        bool present = false;
        bool differs = in >= 0 && header_differs(in, path, expected, present, error);
        if (in >= 0) ::close(in);
        if (!differs) error = cannot_open(path, open_error);
        return false;
    }
    fd = shared_with_standard_output(fd);
    // Where locks are not supported at all the log still works, unguarded.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        error = "logging file " + console_safe_value(path) + " is in use by another process";
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) st.st_size = 0;
    // Standard output's open file may be write-only: the header is then read through an open
    // of our own, taken under the lock.
    int reader = readable(fd) ? fd : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reader < 0 && short_of_descriptors(errno)) {
        // Unchecked, the header might be written a second time.
        open_errno = errno;
        error = cannot_open(path, open_errno);
        ::close(fd);
        return false;
    }
    bool present = false;
    bool differs = reader >= 0 && header_differs(reader, path, expected, present, error);
    bool cut_line = reader >= 0 && ends_inside_a_line(reader, st.st_size);
    if (reader >= 0 && reader != fd) ::close(reader);
    if (differs) {
        ::close(fd);
        return false;
    }
    log.file = fd;
    log.state = LogState::open;
    log.line_feed_due = cut_line;
    if (!present) write_line(log, expected + "\n", LineKind::header);
    return true;
}

// Only a regular file is read for the header check: a read-open of a FIFO would wait for
// a writer.
bool open_path(EventLog& log, std::string& error, int& open_errno) {
    log.stream = log.line_feed_due = false;
    open_errno = 0;
    const std::string expected = log_header(log.columns);
    ensure_parent_directories(log.path);
    struct stat st {};
    if (stat(log.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return open_stream(log, expected, error, open_errno);
    return open_regular(log, expected, error, open_errno);
}

// Before each row. A log renamed or removed by a rotation is left with the rows it got, and
// the path is opened afresh as at start; a log truncated in place gets its header again.
// When no descriptor is free for the new file (a limit lowered while others are held), rows
// go on into the open file and the next row tries again.
void follow_rotation(EventLog& log) {
    if (log.stream) return;
    struct stat open_file {};
    struct stat named {};
    if (fstat(log.file, &open_file) != 0) return;
    if (stat(log.path.c_str(), &named) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return;  // cannot tell: stay with the open file
    } else if (named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino) {
        if (open_file.st_size == 0) {
            log.line_feed_due = false;
            write_line(log, log_header(log.columns) + "\n", LineKind::header);
        }
        return;
    }
    int rotated = log.file;
    const bool was_due = log.line_feed_due;
    log.file = -1;
    std::string error;
    int open_errno = 0;
    if (!open_path(log, error, open_errno)) {
        if (short_of_descriptors(open_errno)) {
            log.file = rotated;
            log.stream = false;
            log.line_feed_due = was_due;
            return;
        }
        print_to_stderr("error: " + error + "\n");
        log.state = LogState::failed;
    }
    ::close(rotated);  // its lock goes with it; the new file holds its own
}

}  // namespace

std::string log_header(const std::vector<std::string>& columns) {
    std::string header = "timestamp,app,event";
    for (const auto& column : columns) header += "," + column;
    return header;
}

void ensure_parent_directories(const std::string& path) {
    std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) return;
    std::string prefix;
    for (std::size_t i = 0; i < last; ++i) {
        if (path[i] == '/') {
            make_directory(prefix);
            prefix += '/';
        } else {
            prefix += path[i];
        }
    }
    make_directory(prefix);
}

void EventLog::close_file() {
    if (file >= 0) ::close(file);
    file = -1;
    state = LogState::shut_down;
}

bool EventLog::open(const std::string& log_path, const std::string& name,
                    const std::vector<std::string>& column_names, std::string& error) {
    path = log_path;
    app = name;
    columns = column_names;
    state = LogState::not_opened;
    int open_errno = 0;
    return open_path(*this, error, open_errno);
}

void EventLog::write_row(const std::string& event, const std::vector<std::string>& values) {
    if (!is_open()) return;
    follow_rotation(*this);
    if (!is_open()) return;
    std::string line = utc_timestamp() + "," + app + "," + event;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        line += ',';
        if (i < values.size()) line += values[i];
    }
    line += '\n';
    write_line(*this, line, LineKind::row);
}

EventLog& event_log() {
    static EventLog* log = new EventLog;  // never destroyed: the detached thread may outlive exit handlers
    return *log;
}

std::mutex& log_lock() {
    static std::mutex* lock = new std::mutex;  // never destroyed, for the same reason
    return *lock;
}

void write_shutdown_row(EventLog& log) {
    std::lock_guard<std::mutex> hold(log_lock());
    if (log.is_open()) {
        log.write_row("shutdown", {});
        if (log.is_open()) log.close_file();  // a failed row has closed it already
    }
    if (log.dropped_rows > 0) {
        print_to_stderr("warning: " + std::to_string(log.dropped_rows) + " log rows dropped: logging file " +
                        console_safe_value(log.path) + " was not read\n");
        log.dropped_rows = 0;
    }
}

void write_shutdown_row() { write_shutdown_row(event_log()); }

}  // namespace mosskit

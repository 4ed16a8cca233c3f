// The CSV event log: header check on open, flushed rows, exactly one shutdown row.
#include "shell/event_log.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace mosskit {

namespace {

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

// The first line (at most 4095 bytes) without its trailing CR/LF; false for an unreadable
// or empty file. Read byte by byte, not with fgets: a NUL inside the line must not hide the
// rest of it, and a line cut at the limit must not pass for a whole one.
bool read_first_line(const std::string& path, std::string& line, bool& whole) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    line.clear();
    whole = false;
    int c = 0;
    while (line.size() < 4095 && (c = std::getc(in)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    if (c == '\n' || c == EOF) {
        whole = true;
    } else {
        int after = std::getc(in);
        whole = after == '\n' || after == EOF;
    }
    std::fclose(in);
    if (line.empty()) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return true;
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

bool EventLog::open(const std::string& path, const std::string& name,
                    const std::vector<std::string>& column_names, std::string& error) {
    app = name;
    columns = column_names;
    const std::string expected = log_header(columns);
    ensure_parent_directories(path);

    std::string first_line;
    bool whole = true;
    bool header_present = false;
    if (read_first_line(path, first_line, whole)) {
        if (!whole || first_line != expected) {
            error = "logging file " + path + " exists with different header '" + first_line +
                    "', expected '" + expected + "'; refusing to append/truncate";
            return false;
        }
        header_present = true;
    }

    file = std::fopen(path.c_str(), "ab");
    if (!file) {
        error = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    closed = false;
    if (!header_present) {
        std::fputs((expected + "\n").c_str(), file);
        std::fflush(file);
    }
    return true;
}

void EventLog::write_row(const std::string& event, const std::vector<std::string>& values) {
    if (!file) return;
    std::string line = utc_timestamp() + "," + app + "," + event;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        line += ',';
        if (i < values.size()) line += values[i];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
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
    if (!log.file || log.closed) return;
    log.write_row("shutdown", {});
    std::fclose(log.file);
    log.file = nullptr;
    log.closed = true;
}

void write_shutdown_row() { write_shutdown_row(event_log()); }

}  // namespace mosskit

// The append-only CSV event log: one header line per file, then rows from every run.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace mosskit {

struct EventLog {
    std::FILE* file = nullptr;         // none before opening, after a failed open and after closing
    std::string app;                   // written into every row
    std::vector<std::string> columns;  // the application's extra columns, in order
    bool closed = true;                // false from a successful open until the shutdown row

    // Opens `path` for appending after checking that its header, if any, is ours.
    bool open(const std::string& path, const std::string& name, const std::vector<std::string>& columns,
              std::string& error);

    // Appends one row and flushes; nothing without an open file. The caller holds log_lock().
    void write_row(const std::string& event, const std::vector<std::string>& values);
};

// The process-wide log and its lock; both live until the process ends, so the
// detached background thread may still use them while the process exits.
EventLog& event_log();
std::mutex& log_lock();

// Under log_lock(): the "shutdown" row, then the file is closed. Later calls do nothing.
void write_shutdown_row(EventLog& log);
void write_shutdown_row();  // the process-wide log; fits atexit

// Creates the directories leading to `path`, ignoring errors.
void ensure_parent_directories(const std::string& path);

// "timestamp,app,event" and a comma and each column name.
std::string log_header(const std::vector<std::string>& columns);

}  // namespace mosskit

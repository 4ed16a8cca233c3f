// The append-only CSV event log: one header line per file, then rows from every run.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace mosskit {

// Where a log is in its life. Only an open log takes rows; it is never reopened after it
// failed or was shut down.
enum class LogState {
    not_opened,  // before the open, and after an open that was refused
    open,        // `file` is the descriptor rows go to
    failed,      // a write or a reopen failed and was reported
    shut_down,   // the shutdown row was written and the file closed
};

struct EventLog {
    int file = -1;                     // the descriptor while open, else -1
    std::string path;                  // as given, for the messages
    std::string app;                   // written into every row
    std::vector<std::string> columns;  // the application's extra columns, in order
    LogState state = LogState::not_opened;

    // A FIFO, a terminal or the like: no header check, and a row it cannot take at once is
    // dropped rather than waited for.
    bool stream = false;
    bool line_feed_due = false;  // the file ends inside a line: the next write starts a fresh one
    long dropped_rows = 0;       // rows a stream could not take

    // Opens `path` for appending after checking that its header, if any, is ours. A regular
    // file stays locked until the log is closed: a second open of it, in this process or
    // another, is refused. A header that cannot be written is reported on stderr and leaves
    // the log failed, not refused. When the file is the one standard output writes, rows go
    // through standard output's own open file, so that both share one offset.
    bool open(const std::string& path, const std::string& name, const std::vector<std::string>& columns,
              std::string& error);

    // Appends one row; nothing without an open file. A file moved away or removed since the
    // last row is left as it is and the path opened afresh; a file truncated in place gets
    // its header again. The caller holds log_lock().
    void write_row(const std::string& event, const std::vector<std::string>& values);

    bool is_open() const { return state == LogState::open; }

    // Closes the descriptor without writing anything; the log is then shut down.
    void close_file();
};

// The process-wide log and its lock; both live until the process ends, so the
// detached background thread may still use them while the process exits.
EventLog& event_log();
std::mutex& log_lock();

// Under log_lock(): the "shutdown" row, then the file is closed, then the warning about
// dropped rows, if any. Later calls do nothing.
void write_shutdown_row(EventLog& log);
void write_shutdown_row();  // the process-wide log; fits atexit

// Creates the directories leading to `path`, ignoring errors.
void ensure_parent_directories(const std::string& path);

// "timestamp,app,event" and a comma and each column name.
std::string log_header(const std::vector<std::string>& columns);

}  // namespace mosskit

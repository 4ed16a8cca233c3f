// What the e2e log tests share: a log's lines by kind, a run that logs for about a second,
// and a run in the background that a test signals and watches.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/live_app.hpp"
#include "tests/support/test_support.hpp"

namespace log_shape {

using test_support::RunOptions;
using test_support::RunResult;

inline const std::string header = "timestamp,app,event,process_count,procs_running";

inline bool timestamp_at(const std::string& text, std::size_t at) {
    const std::string form = "0000-00-00T00:00:00Z";  // 0: any digit
    if (text.size() < at + form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        char c = text[at + i];
        if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != form[i]) return false;
    }
    return true;
}

inline bool digits(const std::string& s, std::size_t from, std::size_t to) {
    if (to <= from) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// One line as its kind: H the header, S a sample row, D a shutdown row; any other line with
// its timestamps as T.
inline std::string line_shape(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line_shape(line.substr(0, line.size() - 1)) + "\r";
    if (line == header) return "H";
    if (timestamp_at(line, 0)) {
        std::string rest = line.substr(20);
        if (rest == ",taskheat,shutdown,,") return "D";
        const std::string lead = ",taskheat,sample,";
        std::size_t comma = rest.find(',', lead.size());
        if (rest.compare(0, lead.size(), lead) == 0 && comma != std::string::npos &&
            digits(rest, lead.size(), comma) &&
            digits(rest, comma + 1 + (rest[comma + 1] == '-' ? 1 : 0), rest.size()))
            return "S";
    }
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        if (timestamp_at(line, at)) {
            out += 'T';
            at += 20;
        } else {
            out += line[at++];
        }
    }
    return out;
}

// The whole text line by line; line feeds are kept, so a missing one shows.
inline std::string shape(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        out += line_shape(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        out += '\n';
        at = end + 1;
    }
    return out;
}

// A run that logs for about a second (unless `options` says otherwise) from the moment it
// catches SIGTERM, and is then ended by it, as a user ends it.
inline RunResult run_logging(const std::string& path, RunOptions options = {},
                             const std::string& interval = "10",
                             const std::string& program = test_support::taskheat_binary(),
                             std::vector<std::string> prefix = {}) {
    if (options.stop_after_seconds <= 0) options.stop_after_seconds = 1.0;
    options.timeout_seconds = 15.0;
    prefix.insert(prefix.end(), {"--logging", path, "--interval", interval});
    return test_support::run_program(program, prefix, options);
}

inline std::string read_available(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The number of lines of one kind in a shape().
inline int count_lines(const std::string& shaped, const std::string& kind) {
    int n = 0;
    std::string rest = "\n" + shaped;
    for (std::size_t at = rest.find("\n" + kind + "\n"); at != std::string::npos;
         at = rest.find("\n" + kind + "\n", at + 1))
        ++n;
    return n;
}

// Polls until `done` holds; false after `timeout` seconds, stretched by the machine's slack.
template <typename Condition>
bool wait_until(Condition done, double timeout = 10.0) {
    double deadline = live_app::now_seconds() + test_support::with_slack(timeout);
    while (!done()) {
        if (live_app::now_seconds() > deadline) return false;
        live_app::sleep_seconds(0.005);
    }
    return true;
}

// A program running in the background: its pid for signals, its stderr so far, its end.
class Background {
  public:
    Background(const std::string& program, const std::vector<std::string>& args) {
        pid_ = live_app::spawn(program, args, live_app::environment_with({}, {}), &out_, &err_);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        if (pid_ > 0 && !ended_) {
            test_support::signal_child(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    pid_t pid() const { return pid_; }
    const std::string& err() {
        drain();
        return err_text_;
    }
    bool ended() {
        drain();
        if (!ended_ && pid_ > 0) ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return ended_;
    }
    // False when it is still running after `timeout` seconds.
    bool wait_end(double timeout) {
        return wait_until([&] { return ended(); }, timeout);
    }
    int exit_status() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    int end_signal() const { return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    // The exit status, or -1 when it did not exit by itself within `timeout` seconds.
    int wait_exit(double timeout = 10.0) { return wait_end(timeout) ? exit_status() : -1; }

  private:
    void drain() {
        char buffer[65536];
        while (out_ >= 0 && read(out_, buffer, sizeof buffer) > 0) {
        }
        for (ssize_t n; err_ >= 0 && (n = read(err_, buffer, sizeof buffer)) > 0;)
            err_text_.append(buffer, static_cast<std::size_t>(n));
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string err_text_;
};

}  // namespace log_shape

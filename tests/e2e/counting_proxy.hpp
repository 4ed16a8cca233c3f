// The counting X proxy of the benchmarks (bench/x_proxy) for the tests, under
// scripts/with-xvfb --tcp so that its X server lives as long as it does: its display, and the
// totals it has counted so far.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/live_app.hpp"

namespace counting_proxy {

using live_app::now_seconds;

using Counts = std::map<std::string, std::string>;

// The proxy under scripts/with-xvfb --tcp, so that its X server lives as long as it does.
class Proxy {
  public:
    explicit Proxy(const std::string& delay = "0", const std::string& rate = "0") {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::string script = std::string(TASKHEAT_SOURCE_DIR) + "/scripts/with-xvfb";
            std::string proxy = std::string(TASKHEAT_BUILD_DIR) + "/bench/x_proxy";
            execl(script.c_str(), script.c_str(), "--tcp", proxy.c_str(), "--delay", delay.c_str(), "--rate",
                  rate.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        std::string line = read_line();
        if (line.rfind("display ", 0) == 0) display_ = line.substr(8);
    }
    ~Proxy() {
        if (to_ >= 0) {
            ssize_t ignored = write(to_, "quit\n", 5);
            (void)ignored;
            close(to_);
        }
        if (from_ >= 0) close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // "127.0.0.1:M", empty when the proxy or its server did not start.
    const std::string& display() const { return display_; }

    Counts counts() {
        Counts counts;
        if (write(to_, "count\n", 6) != 6) return counts;
        std::istringstream words(read_line());
        for (std::string word; words >> word;) {
            std::size_t eq = word.find('=');
            if (eq != std::string::npos) counts[word.substr(0, eq)] = word.substr(eq + 1);
        }
        return counts;
    }

  private:
    std::string read_line() {
        std::string line;
        double deadline = now_seconds() + test_support::with_slack(20);
        char c = 0;
        while (now_seconds() < deadline) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(from_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string display_;
};

inline std::int64_t number(const Counts& c, const std::string& key) {
    auto it = c.find(key);
    return it == c.end() ? -1 : std::strtoll(it->second.c_str(), nullptr, 10);
}

// How often `name` appears in a list such as "GetGeometry:3,GetInputFocus:1".
inline std::int64_t per_opcode(const Counts& c, const std::string& key, const std::string& name) {
    auto it = c.find(key);
    if (it == c.end()) return -1;
    std::string list = "," + it->second;
    std::size_t at = list.find("," + name + ":");
    return at == std::string::npos ? 0 : std::strtoll(list.c_str() + at + name.size() + 2, nullptr, 10);
}

}  // namespace counting_proxy

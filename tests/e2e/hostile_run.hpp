// What the tests of hostile runs share: how much slower than a quiet machine a bound may be
// met, and the rows of a log counted by their event.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/live_app.hpp"
#include "tests/support/test_support.hpp"

namespace hostile_run {

// Bounds such as "within 0.2 s" are checked this many times over: CI may be two loaded cores
// running a sanitizer build several times slower.
constexpr double timing_slack = 10.0;

// Rows of a taskheat log with this event ("sample", "shutdown").
inline int log_rows(const std::string& path, const std::string& event) {
    return live_app::App::count(test_support::read_file(path), ",taskheat," + event + ",");
}

// Polls `done` every 10 ms until it holds or `timeout` seconds have passed.
template <typename Condition>
bool wait_until(Condition done, double timeout) {
    double deadline = live_app::now_seconds() + timeout;
    while (!done()) {
        if (live_app::now_seconds() > deadline) return done();
        live_app::sleep_seconds(0.01);
    }
    return true;
}

// Memory the process holds now (VmRSS), and at most so far (VmHWM), in kB; -1 when unknown.
inline long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// An AddressSanitizer build keeps freed memory in a quarantine that would count as use.
inline std::vector<std::pair<std::string, std::string>> small_quarantine(int megabytes = 8) {
    const char* given = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS",
             std::string(given ? given : "") + ":quarantine_size_mb=" + std::to_string(megabytes)}};
}

}  // namespace hostile_run

// The floor a live sample is set against, as a program of its own: once a second it lists
// the folder once and opens, reads and closes every <pid>/stat, and says "--- pass N" on
// standard output after each pass. Usage: bench_floor_walk [ROOT [SECONDS]].
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/process_fixture.hpp"

int main(int argc, char** argv) {
    std::string root = argc > 1 ? argv[1] : "/proc";
    double interval = argc > 2 ? std::atof(argv[2]) : 1.0;
    if (interval <= 0) return 2;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long pass = 1;; ++pass) {
        taskheat_bench::FloorFiles files = taskheat_bench::list_floor_files(root);
        long bytes = taskheat_bench::read_floor_files(files);
        taskheat_bench::close_floor_files(files);
        std::printf("--- pass %ld (%ld bytes)\n", pass, bytes);
        std::fflush(stdout);
        // Paced from the start, as a sampling timer is, not from the end of each pass.
        long step = static_cast<long>(interval * 1e9);
        next.tv_nsec += step % 1000000000L;
        next.tv_sec += step / 1000000000L + next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
    }
}

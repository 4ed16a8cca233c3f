// What watching costs: the real taskheat runs on the X server named by DISPLAY
// (scripts/bench starts a private Xvfb), and its own CPU time over 30 seconds of live
// watching is read from /proc/<pid>/stat, as a percentage of one core.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/sampler.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace taskheat_bench;

constexpr double settle_seconds = 3;
constexpr double watch_seconds = 30;

double watch_percent = -1;

pid_t start_taskheat() {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);  // the console report of every sample
    }
    execl(TASKHEAT_BINARY, TASKHEAT_BINARY, "--theme", "github-dark", static_cast<char*>(nullptr));
    _exit(127);
}

// User plus system time of the process, in clock ticks; false once it has gone.
bool process_ticks(pid_t pid, std::uint64_t& ticks) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    char text[1024] = {};
    std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    taskheat::ProcessReading reading;
    if (!taskheat::parse_process_stat(std::string_view(text, got), pid, reading)) return false;
    ticks = reading.ticks;
    return true;
}

bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

void sleep_for(double seconds) { usleep(static_cast<useconds_t>(seconds * 1e6)); }

void watch(benchmark::State& bench) {
    for (auto _ : bench) {
        pid_t pid = start_taskheat();
        if (pid < 0) break;
        sleep_for(settle_seconds);  // start-up, first frames and the first samples
        std::uint64_t before = 0, after = 0;
        double start = wall_seconds();
        bool ok = still_running(pid) && process_ticks(pid, before);
        sleep_for(watch_seconds);
        ok = ok && still_running(pid) && process_ticks(pid, after);
        double elapsed = wall_seconds() - start;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (!ok) {
            bench.SkipWithError("taskheat did not keep running (is DISPLAY set?)");
            break;
        }
        double seconds = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
        watch_percent = seconds / elapsed * 100.0;
        bench.SetIterationTime(elapsed);
    }
    if (watch_percent >= 0) bench.counters["cpu_percent"] = watch_percent;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("watch_30s", watch)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    if (!run_benchmarks(argc, argv) || watch_percent < 0) return 1;
    report_figure("watch_cpu_percent", watch_percent, "%");
    return 0;
}

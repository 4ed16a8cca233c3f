// What watching costs, measured as a user would: the real taskheat runs on the X server
// named by DISPLAY (scripts/bench starts a private Xvfb) for 30 seconds of live watching,
// and its CPU time (every thread, kernel time included) is divided by the reports it
// printed, one a sample. The floor of the same run is opening, reading and closing every
// stat file once. That at the machine's own population and with 2,000 idle processes more;
// with those, also what top, htop and btop cost per refresh where they are installed.
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/process_fixture.hpp"

namespace {

using namespace taskheat_bench;

constexpr double settle_seconds = 3;
constexpr double watch_seconds = 30;
constexpr int idle_children = 2000;

int count_reports(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return 0;
    int count = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, "--- sample ", 11) == 0) ++count;
    std::fclose(file);
    return count;
}

pid_t start_taskheat(const std::string& console) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int in = open("/dev/null", O_RDONLY);
    int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);  // the console report of every sample
    execl(TASKHEAT_BINARY, TASKHEAT_BINARY, "--theme", "github-dark", static_cast<char*>(nullptr));
    _exit(127);
}

void sleep_for(double seconds) { usleep(static_cast<useconds_t>(seconds * 1e6)); }

// One floor pass over the /proc of now, in CPU time of this thread.
double floor_seconds() {
    FloorFiles files = list_floor_files("/proc");
    double start = thread_seconds();
    benchmark::DoNotOptimize(read_floor_files(files));
    double took = thread_seconds() - start;
    close_floor_files(files);
    return took;
}

struct ProgramFigures {
    bool ok = false;
    double cpu_percent = 0;    // of one core, over the whole watch
    double ms_per_report = 0;  // CPU time per live sample, median of the rounds
    double vs_floor = 0;       // the same over the floor, each round against its own floor
    double floor_ms = 0;       // median of all floor passes
    int reports = 0;
};

constexpr int rounds = 3;  // a busy spell of the machine falls on one round, not on all

// taskheat watching for watch_seconds in `rounds` rounds, with a floor pass every second
// meanwhile; each round's CPU time per report is set against that round's floor.
ProgramFigures watch_program() {
    ProgramFigures figures;
    std::string dir = make_shm_dir("taskheat-bench-watch");
    std::string console = dir + "/console.txt";
    pid_t pid = start_taskheat(console);
    if (pid < 0) return figures;
    sleep_for(settle_seconds);  // start-up, first frames and the first samples
    double cpu_start = process_cpu_seconds(pid);
    double start = wall_seconds();
    std::vector<double> per_report, ratios, all_floors;
    bool measured = cpu_start >= 0;
    for (int round = 0; round < rounds && measured; ++round) {
        double cpu_before = process_cpu_seconds(pid);
        int reports_before = count_reports(console);
        double round_start = wall_seconds();
        std::vector<double> floors;
        while (wall_seconds() - round_start < watch_seconds / rounds) {
            floors.push_back(floor_seconds());
            sleep_for(1.0 - 0.5 * static_cast<double>(floors.size() % 2));  // off the sampling beat
        }
        double cpu = process_cpu_seconds(pid) - cpu_before;
        int reports = count_reports(console) - reports_before;
        measured = cpu_before >= 0 && cpu >= 0 && reports > 0;
        if (!measured) break;
        figures.reports += reports;
        per_report.push_back(cpu * 1e3 / reports);
        ratios.push_back(per_report.back() / (median(floors) * 1e3));
        all_floors.insert(all_floors.end(), floors.begin(), floors.end());
    }
    double cpu_end = process_cpu_seconds(pid);
    double elapsed = wall_seconds() - start;
    bool running = waitpid(pid, nullptr, WNOHANG) == 0;
    signal_child(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    remove_tree(dir);
    if (!running || !measured || cpu_end < 0) return figures;
    figures.cpu_percent = (cpu_end - cpu_start) / elapsed * 100.0;
    figures.ms_per_report = median(per_report);
    figures.vs_floor = median(ratios);
    figures.floor_ms = median(all_floors) * 1e3;
    figures.ok = true;
    return figures;
}

// CPU seconds (user + system) of a peer that ran for `seconds` and was then ended.
// Terminal programs get a pseudo-terminal of 200 by 50 whose output is read and dropped.
double peer_cpu_seconds(const std::vector<std::string>& argv, double seconds, bool terminal,
                        const std::string& home) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int master = -1;
    winsize size{50, 200, 0, 0};
    pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, &size) : fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("TERM", "xterm-256color", 1);
        if (!terminal) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    double end = wall_seconds() + seconds;
    int status = 0;
    rusage usage{};
    bool exited = false;
    char buffer[65536];
    while (!exited) {
        if (master >= 0) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(master, &readable);
            timeval wait{0, 20000};
            if (select(master + 1, &readable, nullptr, nullptr, &wait) > 0 &&
                read(master, buffer, sizeof buffer) < 0)
                break;
        } else {
            sleep_for(0.02);
        }
        if (wall_seconds() >= end) kill(pid, SIGKILL);
        exited = wait4(pid, &status, WNOHANG, &usage) == pid;
    }
    if (!exited) wait4(pid, &status, 0, &usage);
    if (master >= 0) close(master);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return -1;
    auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

bool installed(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What one more refresh of a peer costs: two runs of different length, refreshing every
// half second, so that start-up and the first full scan drop out of the difference.
double peer_ms_per_refresh(const std::string& name, const std::string& home) {
    constexpr double short_run = 4, long_run = 14, delay = 0.5;
    auto run = [&](double seconds) {
        if (name == "top") {
            int iterations = static_cast<int>(seconds / delay);
            return peer_cpu_seconds({"top", "-b", "-w", "512", "-d", "0.5", "-n", std::to_string(iterations)},
                                    seconds + 5, false, home);
        }
        if (name == "htop") return peer_cpu_seconds({"htop", "-d", "5"}, seconds, true, home);
        return peer_cpu_seconds({"btop", "--utf-force"}, seconds, true, home);
    };
    double a = run(short_run), b = run(long_run);
    if (a < 0 || b < 0 || b <= a) return -1;
    return (b - a) * 1e3 / ((long_run - short_run) / delay);
}

// btop reads its refresh interval from its configuration file only.
std::string peer_home() {
    std::string home = make_shm_dir("taskheat-bench-peers");
    std::string config = home + "/.config/btop";
    mkdir((home + "/.config").c_str(), 0755);
    mkdir(config.c_str(), 0755);
    if (std::FILE* file = std::fopen((config + "/btop.conf").c_str(), "w")) {
        std::fputs("update_ms = 500\n", file);
        std::fclose(file);
    }
    return home;
}

ProgramFigures idle_run, crowded_run;
double peer_ms[3] = {-1, -1, -1};
const char* const peers[3] = {"top", "htop", "btop"};

void watch(benchmark::State& bench) {
    for (auto _ : bench) {
        idle_run = watch_program();
        std::vector<pid_t> children = start_idle_children(idle_children);
        crowded_run = watch_program();
        std::string home = peer_home();
        for (int i = 0; i < 3; ++i)
            if (installed(peers[i])) peer_ms[i] = peer_ms_per_refresh(peers[i], home);
        remove_tree(home);
        end_children(children);
        if (!idle_run.ok || !crowded_run.ok) {
            bench.SkipWithError("taskheat did not keep running (is DISPLAY set?)");
            break;
        }
        bench.SetIterationTime(2 * watch_seconds);
    }
    bench.counters["cpu_percent"] = idle_run.cpu_percent;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("watch_30s", watch)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    if (!run_benchmarks(argc, argv) || !idle_run.ok || !crowded_run.ok) return 1;
    report_figure("watch_cpu_percent", idle_run.cpu_percent, "%");
    report_figure("program_ms_per_sample_idle", idle_run.ms_per_report, "ms");
    report_figure("program_ms_per_sample_real_vs_floor_idle", idle_run.vs_floor, "x");
    report_figure("program_ms_per_sample_2000", crowded_run.ms_per_report, "ms");
    report_figure("program_ms_per_sample_real_vs_floor_2000", crowded_run.vs_floor, "x");
    for (int i = 0; i < 3; ++i) {
        if (peer_ms[i] < 0) {
            std::printf("%s: not installed or not measurable, skipped\n", peers[i]);
            continue;
        }
        report_figure(std::string(peers[i]) + "_ms_per_refresh_2000", peer_ms[i], "ms");
        report_figure(std::string("peers_vs_taskheat_") + peers[i], peer_ms[i] / crowded_run.ms_per_report,
                      "x");
    }
    std::printf("floor: %.3f ms idle, %.3f ms with %d more processes; %d and %d reports\n", idle_run.floor_ms,
                crowded_run.floor_ms, idle_children, idle_run.reports, crowded_run.reports);
    return 0;
}

// A live sample against its floor as a user runs them, side by side: the real taskheat (the
// whole process, every thread) and a floor program (bench_floor_walk: one listing, then
// open, read and close every stat file), both once a second over the same processes, their
// CPU time per sample set against each other round by round; top -b -d 1 beside them where
// it is installed. Over 256 and 10,000 idle processes in a private pid namespace with about
// 100 forks a second, and over the machine as it is. With 10,000 processes and one-thread
// busy loops, also how far a sample's rows go above what their threads can use, and the
// largest sum of a sample's rows (the sampler run in this program, inside the namespace).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/monitor_model.hpp"
#include "bench/bench_support.hpp"
#include "bench/process_fixture.hpp"

namespace {

using namespace taskheat_bench;

constexpr int rounds = 3;  // a busy spell of the machine falls on one round, not on all
constexpr double round_seconds = 10;
constexpr double settle_seconds = 3;
constexpr int busy_loops = 4;
constexpr int row_samples = 30;

void sleep_for(double seconds) {
    timespec wait{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// The taskheat to measure: TASKHEAT_BENCH_TASKHEAT names another build (an older one, to
// compare), else the one built beside this program.
std::string taskheat_binary() {
    const char* other = std::getenv("TASKHEAT_BENCH_TASKHEAT");
    return other && *other ? other : TASKHEAT_BINARY;
}

// The last four CPUs this process may use: the programs measured side by side share them.
cpu_set_t shared_cpus() {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 4; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return chosen;
}

// A program with its standard output in `console`, on the shared CPUs; it dies with its
// parent.
pid_t start_program(const std::vector<std::string>& argv, const std::string& console) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    cpu_set_t cpus = shared_cpus();
    sched_setaffinity(0, sizeof cpus, &cpus);
    int in = open("/dev/null", O_RDONLY);
    int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Lines of `path` that begin with `marker`: one per sample, pass or refresh.
int count_marked(const std::string& path, const char* marker) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return 0;
    int count = 0;
    char line[4096];
    std::size_t length = std::strlen(marker);
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, marker, length) == 0) ++count;
    std::fclose(file);
    return count;
}

// About 100 processes a second that end at once, as a desktop forks them.
pid_t start_churn() {
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        pid_t child = fork();
        if (child == 0) _exit(0);
        if (child > 0) waitpid(child, nullptr, 0);
        sleep_for(0.01);
    }
}

std::vector<pid_t> start_busy_loops(int count) {
    std::vector<pid_t> loops;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) asm volatile("" ::: "memory");
        }
        if (pid > 0) loops.push_back(pid);
    }
    return loops;
}

bool installed(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

struct Program {
    std::string name;
    std::vector<std::string> argv;
    const char* marker;  // begins the line printed once per sample
    pid_t pid = -1;
    std::string console;
};

// taskheat, the floor and top side by side for `rounds` rounds: each round's CPU time per
// sample of each, over the floor's of the same round. Writes "name value" lines to `out`.
void measure_side_by_side(FILE* out, const std::string& dir) {
    std::vector<Program> programs = {
        {"taskheat", {taskheat_binary(), "--theme", "github-dark"}, "--- sample ", -1, ""},
        {"floor", {FLOOR_BINARY, "/proc", "1"}, "--- pass ", -1, ""},
    };
    if (installed("top"))
        programs.push_back({"top", {"top", "-b", "-d", "1", "-w", "512"}, "top - ", -1, ""});
    for (Program& program : programs) {
        program.console = dir + "/" + program.name + ".txt";
        program.pid = start_program(program.argv, program.console);
    }
    sleep_for(settle_seconds);
    std::map<std::string, std::vector<double>> ms, vs_floor;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> cpu_before, cpu_after;
        std::vector<int> marks_before, marks_after;
        for (Program& program : programs) {
            cpu_before.push_back(process_cpu_seconds(program.pid));
            marks_before.push_back(count_marked(program.console, program.marker));
        }
        sleep_for(round_seconds);
        for (Program& program : programs) {
            cpu_after.push_back(process_cpu_seconds(program.pid));
            marks_after.push_back(count_marked(program.console, program.marker));
        }
        std::map<std::string, double> per_sample;
        for (std::size_t i = 0; i < programs.size(); ++i) {
            int marks = marks_after[i] - marks_before[i];
            if (cpu_before[i] < 0 || cpu_after[i] < 0 || marks <= 0) continue;
            per_sample[programs[i].name] = (cpu_after[i] - cpu_before[i]) * 1e3 / marks;
            ms[programs[i].name].push_back(per_sample[programs[i].name]);
        }
        if (per_sample.count("floor"))
            for (auto& [name, value] : per_sample)
                if (name != "floor") vs_floor[name].push_back(value / per_sample["floor"]);
    }
    for (auto& [name, values] : ms) std::fprintf(out, "%s_ms %.6g\n", name.c_str(), median(values));
    for (auto& [name, values] : vs_floor)
        if (values.size() == rounds) std::fprintf(out, "%s_vs_floor %.6g\n", name.c_str(), median(values));
    for (Program& program : programs) signal_child(program.pid, SIGTERM);
    for (Program& program : programs) waitpid(program.pid, nullptr, 0);
}

// num_threads, (20) of <pid>/stat; 1 when it cannot be read.
int threads_of(std::int32_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file) return 1;
    char line[1024] = {};
    std::size_t got = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[got] = '\0';
    const char* p = std::strrchr(line, ')');
    int threads = 1;
    // After ')': (3) state ... (20) num_threads is the 18th field.
    if (p) {
        std::istringstream fields(p + 1);
        std::string field;
        for (int i = 0; i < 18 && fields >> field; ++i)
            if (i == 17) threads = std::max(1, std::atoi(field.c_str()));
    }
    return threads;
}

// Live samples once a second with every row ranked: the worst excess of a row over its
// threads x 100 / CPUs, and the largest sum of a sample's rows.
void measure_rows(FILE* out) {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<pid_t> loops = start_busy_loops(busy_loops);
    taskheat::MonitorState state;
    taskheat::SamplerCache cache;
    taskheat::start_live_watch(state);
    double worst = -1e9, largest_sum = 0;
    for (int i = 0; i <= row_samples; ++i) {
        sleep_for(1.0);
        taskheat::LiveSample sample = taskheat::take_live_sample(state, cache, "/proc");
        if (i == 0) continue;  // measured from the start of the watch, not a sample
        double sum = 0;
        for (const taskheat::ProcessRecord* record : sample.ranking) {
            if (!record->seen) continue;
            sum += record->cpu_percent;
            double one_thread = 100.0 / static_cast<double>(cpus);
            if (record->cpu_percent <= one_thread) {
                worst = std::max(worst, record->cpu_percent - one_thread);
                continue;
            }
            worst = std::max(worst, record->cpu_percent - threads_of(record->pid) * one_thread);
        }
        largest_sum = std::max(largest_sum, sum);
    }
    end_children(loops);
    std::fprintf(out, "max_row_over_thread_bound %.6g\nmax_sample_sum %.6g\ncpus %ld\n", worst, largest_sum,
                 cpus);
}

// Runs `scenario` in a child, in a private pid and mount namespace of its own (with its
// own /proc) when `private_namespace`, and returns the "name value" lines it wrote.
std::map<std::string, double> run_scenario(bool private_namespace,
                                           const std::function<void(FILE*)>& scenario) {
    std::map<std::string, double> figures;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return figures;
    pid_t outer = fork();
    if (outer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(pipe_ends[0]);
        if (private_namespace && (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
                                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
            std::fprintf(stderr, "no private pid and mount namespace: %s\n", std::strerror(errno));
            _exit(3);
        }
        pid_t init = fork();
        if (init == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (private_namespace &&
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                _exit(3);
            FILE* out = fdopen(pipe_ends[1], "w");
            scenario(out);
            std::fclose(out);
            _exit(0);
        }
        waitpid(init, nullptr, 0);
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    signal_child(outer, SIGKILL);
    waitpid(outer, nullptr, 0);
    std::istringstream lines(text);
    std::string name;
    double value = 0;
    while (lines >> name >> value) figures[name] = value;
    return figures;
}

// `idle` idle processes and the churn, then what `measure` finds.
std::function<void(FILE*)> populated(int idle, const std::function<void(FILE*)>& measure) {
    return [idle, measure](FILE* out) {
        std::vector<pid_t> children = start_idle_children(idle);
        pid_t churn = start_churn();
        measure(out);
        signal_child(churn, SIGKILL);
        waitpid(churn, nullptr, 0);
        end_children(children);
    };
}

std::map<std::string, std::map<std::string, double>> results;

void sample_vs_floor(benchmark::State& bench) {
    for (auto _ : bench) {
        std::string dir = make_shm_dir("taskheat-bench-floor");
        auto side_by_side = [dir](FILE* out) { measure_side_by_side(out, dir); };
        results["256_churn"] = run_scenario(true, populated(256, side_by_side));
        results["10000_churn"] = run_scenario(true, populated(10000, [&](FILE* out) {
                                                  side_by_side(out);
                                                  measure_rows(out);
                                              }));
        results["machine"] = run_scenario(false, side_by_side);
        remove_tree(dir);
        if (!results["256_churn"].count("taskheat_vs_floor")) {
            bench.SkipWithError("no figures (root for a private pid namespace, and DISPLAY, are needed)");
            break;
        }
        bench.SetIterationTime(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("sample_vs_floor", sample_vs_floor)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    if (!run_benchmarks(argc, argv)) return 1;
    bool complete = true;
    for (const char* population : {"256_churn", "10000_churn", "machine"}) {
        std::map<std::string, double>& figures = results[population];
        if (!figures.count("taskheat_vs_floor")) {
            std::printf("%s: no figures\n", population);
            complete = false;
            continue;
        }
        report_figure(std::string("sample_vs_floor_") + population, figures["taskheat_vs_floor"], "x");
        if (figures.count("top_vs_floor"))
            report_figure(std::string("top_vs_floor_") + population, figures["top_vs_floor"], "x");
        std::printf("%s: taskheat %.3f ms, floor %.3f ms, top %.3f ms a sample\n", population,
                    figures["taskheat_ms"], figures["floor_ms"],
                    figures.count("top_ms") ? figures["top_ms"] : -1.0);
    }
    std::map<std::string, double>& crowded = results["10000_churn"];
    if (crowded.count("max_sample_sum")) {
        report_figure("max_row_over_thread_bound_10000", crowded["max_row_over_thread_bound"], "points");
        report_figure("max_sample_sum_10000", crowded["max_sample_sum"], "%");
        std::printf("rows measured on %.0f CPUs, %d one-thread busy loops\n", crowded["cpus"], busy_loops);
    } else {
        complete = false;
    }
    return complete ? 0 : 1;
}

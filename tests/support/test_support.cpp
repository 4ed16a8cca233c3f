/*
 * Runs child programs and private X servers for the tests and collects what they produce: output,
 * exit status, files and decoded pictures. run_program prepares everything before the fork, then
 * drains both output pipes in one poll loop that also enforces the deadline and sends the optional
 * stop signal, and finally reaps the child. PrivateXvfb starts its server in the constructor and
 * ends it in the destructor, so connections to it should be closed first. Waits are measured on
 * the monotonic clock, and the slack factor for slow machines is worked out once per process.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace test_support {

namespace {

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Inherited entries named in either list are dropped before the set ones are appended, so an
// overridden variable does not appear twice. A name in both lists ends up set.
std::vector<std::string> build_environment(const RunOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : options.unset_env) drop |= (u == key);
        for (const auto& s : options.set_env) drop |= (s.first == key);
        if (!drop) env.push_back(entry);
    }
    for (const auto& s : options.set_env) env.push_back(s.first + "=" + s.second);
    return env;
}

// The sanitizer this program (and the taskheat built beside it) was built with.
#if defined(__SANITIZE_THREAD__)
constexpr double sanitizer_slowdown = 6.0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double sanitizer_slowdown = 4.0;
#else
constexpr double sanitizer_slowdown = 1.0;
#endif

}  // namespace

// Relies on a plain build having a factor of exactly 1.0 and each sanitizer a larger one.
bool built_with_sanitizer() { return sanitizer_slowdown > 1.0; }

// The child waits until SIGALRM ends it, so it goes away by itself even if the test dies first.
// With 0 seconds no alarm is set and it waits until signalled. The caller owns the pid and must
// reap it; -1 means the fork failed.
int fork_idle_child(unsigned seconds) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        pause();
        _exit(0);
    }
    return pid;
}

namespace {

// Multiplies the factors for sanitizer, few CPUs and load: a plain build on 4 CPUs with a load of
// 8 gives 1.0 * 1.5 * 2.0 = 3.0. A TASKHEAT_TEST_SLACK that starts with a number of at least 1
// replaces the estimate; "0.5" is ignored.
double estimate_slack() {
    if (const char* given = getenv("TASKHEAT_TEST_SLACK")) {
        char* end = nullptr;
        double value = strtod(given, &end);
        if (end != given && value >= 1.0) return value;
    }
    // The CPUs this process may run on, which taskset or a container may have narrowed.
    cpu_set_t cpus;
    int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    if (cores < 1) cores = 1;
    double few_cores = cores <= 2 ? 2.0 : cores <= 4 ? 1.5 : 1.0;
    // Runnable tasks per CPU over the last minute (more than one: they wait their turn).
    double load = 0;
    // If the file can't be read the load stays 0 and the load factor 1.0.
    std::ifstream loadavg("/proc/loadavg");
    loadavg >> load;
    double online = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    // The load covers the whole machine, so it is divided by all online CPUs even when this
    // process may use fewer: load 8 with 16 online and 2 allowed is 0.5 per CPU, which adds no
    // slack. The factor is capped at 3.
    double per_cpu = load / (online > cores ? cores : (online > 0 ? online : 1));
    double loaded = per_cpu > 1.0 ? (per_cpu < 3.0 ? per_cpu : 3.0) : 1.0;
    return sanitizer_slowdown * few_cores * loaded;
}

// Whether the process has a handler for the signal: /proc/<pid>/status "SigCgt", a mask.
bool catches_signal(pid_t pid, int signal_number) {
    // Signal n is bit n - 1 of the hexadecimal mask, so SIGTERM (15) is 0x4000. The prefix is 8
    // characters long, which is where the number starts. A process that is gone counts as not
    // catching.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:\t", 0) == 0)
            return (std::stoull(line.substr(8), nullptr, 16) >> (signal_number - 1)) & 1;
    return false;
}

}  // namespace

double slack_factor() {
    // Worked out at the first call and then kept, so all timeouts in one run are stretched alike
    // even if the load changes.
    static const double factor = estimate_slack();
    return factor;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    RunResult result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec, so that programs run from several threads at once do not hold each
    // other's pipes open; dup2 clears the flag on the child's own copies.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0)
        return result;

    // Built before the fork: with several threads running, the child could hang on an allocator
    // lock held by another thread. The pointer arrays borrow from program, args and env, which
    // stay alive until the exec.
    std::vector<std::string> env = build_environment(options);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        // What the program inherits is the test's choice, not that of whoever ran the tests
        // (nohup, a background job).
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        if (options.stop_after_seconds > 0) signal(options.stop_signal, SIG_DFL);  // caught only once it runs
        // A negative limit means none; 0 is a real limit. With SIGXFSZ ignored, a write past the
        // limit fails with EFBIG instead of killing the program.
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // stays ignored across execve, whatever the program does
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            // 126 marks a limit that could not be set, 127 below a program that could not be
            // started.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its copies of the write ends, or the output pipes would not report
    // end of file after the program closes its own.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!options.stdin_text.empty()) {
        ssize_t ignored = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
        (void)ignored;
    }
    // Gives the program end of file on its input, also when there was no text to send.
    close(in_pipe[1]);

    double started = now_seconds();
    double deadline = started + with_slack(options.timeout_seconds);
    // Starts out true when no stop was asked for, which disables the whole stop branch below.
    bool stop_sent = options.stop_after_seconds <= 0;
    double stop_at = -1;  // known once the program catches the signal
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        double left = deadline - now_seconds();
        // The kill is followed by the common waitpid, so a timed-out run normally reports SIGKILL
        // as its signal too.
        if (left <= 0) {
            result.timed_out = true;
            signal_child(pid, SIGKILL);
            break;
        }
        if (!stop_sent) {
            // The delay counts from the moment the handler is seen, because an earlier signal
            // would take its default action and end the program. Until then the check repeats
            // about every 10 ms.
            if (stop_at < 0 && catches_signal(pid, options.stop_signal))
                stop_at = now_seconds() + options.stop_after_seconds;
            double until_stop = stop_at < 0 ? 0.01 : stop_at - now_seconds();
            if (stop_at >= 0 && until_stop <= 0) {
                signal_child(pid, options.stop_signal);
                stop_sent = true;
                continue;
            }
            if (until_stop < left) left = until_stop;
        }
        // The extra millisecond rounds up: 0.4 ms left would otherwise become a zero timeout and
        // spin.
        int n = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            // End of file comes once every holder of the write end has closed it, descendants of
            // the program included. Setting the descriptor to -1 makes poll skip the entry from
            // then on.
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.err = without_descriptor_note(result.err);
    // A child either exited or was killed, so one of the two fields is set and the other keeps its
    // default.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string without_descriptor_note(const std::string& err) {
    static const std::string note =
        "note: descriptor limit reached; further processes are read by opening their files\n";
    std::string kept = err;
    // The search goes on from the place of the erased note, so several in a row are all removed.
    for (std::size_t at = kept.find(note); at != std::string::npos; at = kept.find(note, at))
        kept.erase(at, note.size());
    return kept;
}

// Sorted, as readdir promises no order. A folder that can't be opened gives an empty list, just
// like an empty folder.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// kill treats 0 as the caller's own process group and -1 as every process it may signal, so the -1
// of a failed fork must not get through; it is answered like a process that doesn't exist.
int signal_child(pid_t pid, int signal_number) {
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return kill(pid, signal_number);
}

const std::string& taskheat_help_text() {
    static const std::string text =
        "usage: taskheat [common options] [app options]\n"
        "app options: none (GUI app; common options above)\n"
        "common options:\n"
        "  --help                 show this help and exit 0 (no GUI)\n"
        "  --version              print app name + version and exit 0\n"
        "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
        "  --theme=<name>         same; MOSSKIT_THEME env fallback, CLI wins\n"
        "  --geometry WxH         window size, 200x150..7680x4320\n"
        "  --fullscreen           fullscreen window\n"
        "  --screenshot FILE.png  capture own window after settle, then exit\n"
        "  --verbose / --quiet    log verbosity\n"
        "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
        "                         MOSSKIT_RENDER_MODE env fallback)\n"
        "  --prerender            retained + warm caches on first frame\n"
        "  --logging FILE.csv     CSV log (append; header timestamp,app,event,process_count,procs_running)\n"
        "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    return text;
}

std::string taskheat_binary() { return TASKHEAT_BINARY; }

RunResult run_taskheat(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(taskheat_binary(), args, options);
}

std::string fixture_path(const std::string& name) { return std::string(TASKHEAT_FIXTURES) + "/" + name; }

// A missing file reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier contents. The folder must exist: it is not created, and a failed write is not
// reported.
void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

// Returns tightly packed rows of three bytes per pixel, so 200 x 250 gives 150,000 bytes. If the
// header can't be read, width and height stay untouched; if the pixels fail later, the size is set
// but the result is empty.
std::vector<unsigned char> decode_png_rgb(const std::string& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    // Set between the two read calls, since both the buffer size and the conversion depend on it.
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

// mkdtemp fills in the X's in place, hence the writable string. An empty result means no folder
// was made; removing the folder is left to the caller.
std::string make_temp_dir() {
    std::string templ = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/taskheat-test-XXXXXX";
    char* made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string();
}

// The failure recorded here does not stop the test, so callers still have to check for null.
Display* open_test_display() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) ADD_FAILURE() << "no X display (tests must run under scripts/with-xvfb)";
    return display;
}

Connection::Connection() : display(open_test_display()) {}

Connection::Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}

Connection::~Connection() {
    if (display) XCloseDisplay(display);
}

// With -displayfd the server picks a free display number and writes it to descriptor 3, so
// parallel runs don't collide. Entry i of the list becomes screen i. If starting fails, the
// display name stays empty.
PrivateXvfb::PrivateXvfb(const std::vector<std::string>& screens, const std::vector<std::string>& options) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        args.push_back("-screen");
        args.push_back(std::to_string(i));
        args.push_back(screens[i]);
    }
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // The read end may itself be descriptor 3: dup2 then replaces it, and it must not be
        // closed afterwards, or the server's only copy of the write end goes with it.
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        if (fds[0] != 3) close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // Without this close, a server that died or could not be started would not show as end of
    // file, and the loop would wait out the whole deadline.
    close(fds[1]);
    // The server writes its display number and a newline once it accepts clients.
    std::string got;
    char buf[64];
    double deadline = now_seconds() + with_slack(10.0);
    // The number may arrive in pieces, so reading goes on until the newline; "5" and then a
    // newline make the name ":5". The 100 ms poll lets the deadline be checked again.
    while (pid_ > 0 && got.find('\n') == std::string::npos && now_seconds() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (got.find('\n') != std::string::npos) display_name_ = ":" + got.substr(0, got.find('\n'));
}

PrivateXvfb::~PrivateXvfb() {
    // Skipped when the fork failed, as kill with -1 would reach far beyond the server. The wait
    // reaps it, so no zombie stays behind.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace test_support

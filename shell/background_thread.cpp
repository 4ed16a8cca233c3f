// The background thread: sample rows on a schedule, the screenshot, and the orderly
// end on SIGINT, SIGTERM or SIGHUP. It sleeps on a semaphore that the signal handlers post:
// unlike a pipe it needs no descriptor, so a signal wakes it under any descriptor limit.
#include "shell/background_thread.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "shell/console_name.hpp"
#include "shell/console_output.hpp"
#include "shell/event_log.hpp"
#include "shell/file_identity.hpp"
#include "shell/screenshot.hpp"

namespace mosskit {

namespace {

// Touched by the signal handlers, so plain constant-initialised objects.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> stop_flag{0};
sem_t wake_semaphore;
std::atomic<bool> started{false};
int stop_fd = -1;  // an eventfd, set before the handlers are installed

// What the thread needs from the options and the application, copied at start.
struct ThreadConfig {
    std::string screenshot_path;
    std::string logging_path;
    double interval_seconds = 5.0;
    int verbosity = 0;
    LogValuesReader read_log_values;
};

ThreadConfig& config() {
    static ThreadConfig* c = new ThreadConfig;  // never destroyed: the thread may outlive exit handlers
    return *c;
}

void on_stop_signal(int) {
    int saved = errno;
    stop_flag.store(1);
    if (started.load())
        sem_post(&wake_semaphore);  // async-signal-safe; past its maximum one more is not needed
    if (stop_fd >= 0) {
        std::uint64_t one = 1;
        ssize_t ignored = write(stop_fd, &one, sizeof one);  // a counter at its maximum is readable
        (void)ignored;
    }
    errno = saved;
}

void install_stop_handler(int signal_number) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

// The shell's way of saying "not for this process" (nohup, a background job): an INT or
// HUP that was ignored when the program started stays ignored.
bool ignored_at_start(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void install_stop_handler_unless_ignored(int signal_number) {
    if (!ignored_at_start(signal_number)) install_stop_handler(signal_number);
}

void shutdown_row_at_exit() { write_shutdown_row(); }

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

void write_sample_row() {
    std::lock_guard<std::mutex> hold(log_lock());
    EventLog& log = event_log();
    if (!log.is_open()) return;  // the shutdown row came first, or a write failed
    std::vector<std::string> values;
    if (config().read_log_values) values = config().read_log_values();
    log.write_row("sample", values);
}

// Sleeps until the elapsed time reaches `wake` seconds or a signal handler posted the
// semaphore; without such a moment (infinite, out of range) only a signal ends the wait. The
// deadline is the whole millisecond at which the elapsed time, truncated as it is, reaches
// `wake`: waking earlier would find nothing due and turn the wait into a spin.
void wait_until(const timespec& start, double wake) {
    long long millisecond = first_millisecond_at(wake);
    timespec deadline = start;
    bool bounded = millisecond >= 0;
    if (bounded) {
        deadline.tv_sec += static_cast<time_t>(millisecond / 1000);
        deadline.tv_nsec += static_cast<long>(millisecond % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        int result =
            bounded ? sem_clockwait(&wake_semaphore, CLOCK_MONOTONIC, &deadline) : sem_wait(&wake_semaphore);
        if (result != 0 && errno == EINTR) continue;
        return;
    }
}

// A stop signal ends the run in order, as one that was asked for.
constexpr int stop_status = 0;

// The immediate endings skip exit handlers, so the log and the reports still queued
// for standard output are finished here first.
[[noreturn]] void end_process(int status) {
    write_shutdown_row();
    finish_console_output();
    _exit(status);
}

// One ending at a time: a signal that arrives while the main thread writes the screenshot
// waits for it, so no half-written PNG is left behind; the capture before it is not covered,
// since it waits on the server. Never unlocked: whoever takes it ends the process.
std::mutex ending_mutex;

[[noreturn]] void fail_run_locked(const std::string& message) {
    // Written whole: the message may be long (a log file's first line, quoted).
    std::string line = "error: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    end_process(1);
}

[[noreturn]] void end_process_once(int status) {
    ending_mutex.lock();
    end_process(status);
}

// The main thread takes the screenshot; this thread only says when.
int due_fds[2] = {-1, -1};
std::atomic<bool> screenshot_due{false};

void create_due_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    due_fds[0] = fds[0];
    due_fds[1] = fds[1];
}

void request_screenshot() {
    screenshot_due.store(true);
    char byte = 1;
    ssize_t ignored = write(due_fds[1], &byte, 1);
    (void)ignored;
}

void* thread_entry(void*) { background_thread_main(); }

// The log as it is open now: a screenshot path such as /dev/fd/N may name it only now.
FileIdentity open_log_identity() {
    std::lock_guard<std::mutex> hold(log_lock());
    return event_log().is_open() ? identity_of(event_log().file) : FileIdentity{};
}

}  // namespace

bool stop_requested() { return stop_flag.load() != 0; }

int screenshot_due_fd() { return due_fds[0]; }

int stop_signal_fd() { return stop_fd; }

void fail_run(const std::string& message) {
    ending_mutex.lock();
    fail_run_locked(message);
}

void take_due_screenshot(const FramePictureReader& read_picture) {
    if (!screenshot_due.load()) return;
    const ThreadConfig& c = config();
    std::string error;
    // Outside the ending lock: another client may hold the server (XGrabServer) for as long
    // as it likes, and a stop signal meanwhile ends the run without the picture.
    FramePicture picture = read_picture();
    std::vector<std::uint8_t> rgb;
    bool captured = capture_frame_rgb(picture, rgb, error);
    ending_mutex.lock();
    // A capture or a write that failed once a stop signal had come is that signal's ending.
    if (!captured && stop_requested()) end_process(stop_status);
    if (!captured) fail_run_locked(error);
    PngWriteRules rules{open_log_identity(), stop_fd};
    if (!write_png(c.screenshot_path, picture.width, picture.height, rgb.data(), error, rules)) {
        if (stop_requested()) end_process(stop_status);
        std::fprintf(stderr, "error: %s\n", error.c_str());
        end_process(1);
    }
    if (c.verbosity >= 0)
        std::fprintf(stderr, "%s\n",
                     ("screenshot written to " + console_safe_value(c.screenshot_path)).c_str());
    end_process(0);
}

void fail_if_screenshot_pending() {
    if (!config().screenshot_path.empty()) fail_run("window closed before the screenshot was taken");
}

bool background_thread_started() { return started.load(); }

void take_stop_signals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        if (!ignored_at_start(signal_number)) sigaddset(&blocked, signal_number);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

double wake_up_time(const Schedule& schedule) {
    if (schedule.screenshot && schedule.logging) return std::min(screenshot_delay_seconds, schedule.next);
    if (schedule.screenshot) return screenshot_delay_seconds;
    if (schedule.logging) return schedule.next;
    return std::numeric_limits<double>::infinity();
}

void advance_after_sample(Schedule& schedule, double elapsed) {
    schedule.next += schedule.interval_seconds;
    if (elapsed >= schedule.next) schedule.next = elapsed + schedule.interval_seconds;
}

double elapsed_seconds(const timespec& start, const timespec& now) {
    long long nanoseconds =
        (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    return double(nanoseconds / 1000000) / 1000.0;
}

long long first_millisecond_at(double seconds) {
    // Beyond about 285,000 years there is no such moment for a 64-bit count of nanoseconds.
    if (!(seconds < 9e12)) return -1;
    if (seconds <= 0) return 0;
    auto millisecond = static_cast<long long>(std::ceil(seconds * 1000.0));
    // The product rounds: step to the exact first one, as elapsed_seconds computes it.
    while (millisecond > 0 && double(millisecond - 1) / 1000.0 >= seconds) --millisecond;
    while (double(millisecond) / 1000.0 < seconds) ++millisecond;
    return millisecond;
}

[[noreturn]] void background_thread_main() {
    timespec t0 = monotonic_now();
    const ThreadConfig& c = config();
    Schedule schedule{!c.screenshot_path.empty(), !c.logging_path.empty(), c.interval_seconds, 0.0};
    if (schedule.logging) {
        write_sample_row();
        schedule.next = schedule.interval_seconds;
    }
    while (!stop_requested()) {
        double elapsed = elapsed_seconds(t0, monotonic_now());
        if (schedule.screenshot && elapsed >= screenshot_delay_seconds) {
            // The screenshot ends the run: no more rows, only a signal until the main thread
            // has written it.
            request_screenshot();
            schedule.screenshot = false;
            schedule.logging = false;
        }
        if (schedule.logging && elapsed >= schedule.next) {
            write_sample_row();
            advance_after_sample(schedule, elapsed);
        }
        double wake = wake_up_time(schedule);
        if (wake > elapsed) wait_until(t0, wake);
    }
    end_process_once(stop_status);
}

ThreadStart start_background_thread(const AppDescriptor& app, LogValuesReader read_log_values,
                                    std::string& error) {
    const AppOptions& options = app_options();
    if (options.screenshot_path.empty() && options.logging_path.empty()) return ThreadStart::started;
    ThreadConfig& c = config();
    c.screenshot_path = options.screenshot_path;
    c.logging_path = options.logging_path;
    // Timing has millisecond resolution: a shorter interval would only be a busy loop.
    c.interval_seconds =
        options.interval_seconds >= min_interval_seconds ? options.interval_seconds : min_interval_seconds;
    c.verbosity = options.verbosity;
    c.read_log_values = std::move(read_log_values);

    if (!distinct_output_files(c.logging_path, c.screenshot_path, error)) return ThreadStart::refused;
    if (!c.logging_path.empty()) {
        if (!event_log().open(c.logging_path, app.name, app.log_columns, error)) return ThreadStart::refused;
        std::atexit(shutdown_row_at_exit);
    }
    sem_init(&wake_semaphore, 0, 0);
    started.store(true);
    if (!c.screenshot_path.empty()) {
        create_due_pipe();
        stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    install_stop_handler(SIGTERM);
    install_stop_handler_unless_ignored(SIGINT);
    install_stop_handler_unless_ignored(SIGHUP);  // the terminal closed: end as on SIGTERM

    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    int result = pthread_create(&thread, &attributes, thread_entry, nullptr);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        // At the process limit (a full pids cgroup): without the thread nothing would take
        // the screenshot, write the rows or answer a stop signal.
        error = std::string("cannot start a thread: ") + std::strerror(result);
        return ThreadStart::no_thread;
    }
    return ThreadStart::started;
}

}  // namespace mosskit

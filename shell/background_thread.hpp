// The one background thread behind "--logging" and "--screenshot": sample rows on a
// schedule, the moment of the window's screenshot, and an orderly end on a signal.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "shell/app_options.hpp"
#include "shell/screenshot.hpp"

namespace mosskit {

// One value text per log column, in column order. Runs on the background thread
// with log_lock() held, so it must not take that lock itself.
using LogValuesReader = std::function<std::vector<std::string>()>;

// How start_background_thread went: each failure ends the run with a status of its own.
enum class ThreadStart {
    started,    // or nothing to start, without a screenshot or a log
    refused,    // the log cannot be opened, or is the screenshot's file: nothing was started (status 2)
    no_thread,  // the log is open and the handlers are in place, but the thread is not (status 1)
};

// Called once on the main thread, right after the main window exists and before it
// is mapped; reads app_options(). Does nothing without a screenshot or a log path.
// Opens the log, installs the SIGINT, SIGTERM and SIGHUP handlers and starts the detached
// thread. `app` supplies the name and columns of the log; both are copied. On failure
// `error` is filled and the caller ends the process: with fail_run once the log is open.
ThreadStart start_background_thread(const AppDescriptor& app, LogValuesReader read_log_values,
                                    std::string& error);

// The thread's body; never returns (it ends the process, or ends with it).
[[noreturn]] void background_thread_main();

// Readable once the screenshot is due, -1 without one: the main thread waits on it beside
// the display connection, so the capture is taken between its frames.
int screenshot_due_fd();

// What the window shows, asked of the application only once the screenshot is due.
using FramePictureReader = std::function<FramePicture()>;

// Called by the main thread between frames: once the screenshot is due, writes the picture
// of the finished frame as the PNG, reports it, writes the shutdown row and ends the process
// with status 0, or 1 on failure. Returns at once, sending nothing, while none is due. A stop
// signal ends the run during the capture, which waits on the server, and during a write that
// gives up for it (stop_signal_fd); it waits only for a write that goes on.
void take_due_screenshot(const FramePictureReader& read_picture);

// Called by the main thread when its window has gone: a screenshot that was asked for and not
// taken is a failure, so this ends the process with status 1 and "error: window closed before
// the screenshot was taken", the shutdown row written. Returns at once without a screenshot.
void fail_if_screenshot_pending();

// Ends the process at once with status 1 and "error: MESSAGE" on standard error, the log's
// shutdown row written first (when it is open). A stop signal's ending that came first
// finishes alone.
[[noreturn]] void fail_run(const std::string& message);

// Set by the signal handlers, read by the thread.
bool stop_requested();

// Readable once a stop signal has come, -1 when there is none (no screenshot, or no descriptor
// to be had): a wait of the screenshot's write on a slow reader watches it too and gives up.
int stop_signal_fd();

// True once start_background_thread has started the thread.
bool background_thread_started();

// Makes SIGTERM, SIGINT and SIGHUP the program's own: unblocks those the parent left blocked,
// which would otherwise stay pending for ever, except one it left ignored (nohup, a
// background job). Call first in main, before any thread exists, so every thread inherits it.
void take_stop_signals();

// The schedule's arithmetic, in seconds since the thread started.
struct Schedule {
    bool screenshot = false;
    bool logging = false;
    double interval_seconds = 5.0;
    double next = 0.0;  // when the next sample row is due
};

inline constexpr double screenshot_delay_seconds = 2.0;
// Shorter intervals are taken as this: at most 1,000 rows a second.
inline constexpr double min_interval_seconds = 0.001;

// When the thread next has something to do.
double wake_up_time(const Schedule& schedule);

// Moves `next` on by one interval after a sample taken at `elapsed`; a sample that
// fell behind restarts the schedule from `elapsed` instead of catching up in a burst.
void advance_after_sample(Schedule& schedule, double elapsed);

// Seconds since `start`, truncated to whole milliseconds.
double elapsed_seconds(const timespec& start, const timespec& now);

// The first whole millisecond m for which m / 1000.0 >= `seconds`: the moment the truncated
// elapsed time reaches it. -1 when there is none (infinite, NaN or out of range).
long long first_millisecond_at(double seconds);

}  // namespace mosskit

// The recording X error handler and the traps around calls that have a fallback.
#include "shell/x_errors.hpp"

#include <array>
#include <mutex>

namespace mosskit {

namespace {

struct RecordedError {
    Display* display = nullptr;
    unsigned long serial = 0;
};

// A small ring: traps are short and errors rare, so recent entries are all a trap needs.
struct ErrorLog {
    std::mutex lock;
    std::array<RecordedError, 64> ring{};
    unsigned long next = 0;
    unsigned long ignored = 0;
};

ErrorLog& error_log() {
    static ErrorLog log;
    return log;
}

// Runs on whichever thread reads the error off the connection; it must not call Xlib.
int record_x_error(Display* display, XErrorEvent* event) {
    ErrorLog& log = error_log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.ring[log.next % log.ring.size()] = {display, event->serial};
    ++log.next;
    ++log.ignored;
    return 0;
}

}  // namespace

void install_x_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(record_x_error); });
}

XErrorTrap begin_x_error_trap(Display* display) {
    install_x_error_handler();
    XLockDisplay(display);
    return {display, NextRequest(display)};
}

bool end_x_error_trap(const XErrorTrap& trap) {
    unsigned long end = NextRequest(trap.display);
    bool failed = false;
    {
        ErrorLog& log = error_log();
        std::lock_guard<std::mutex> guard(log.lock);
        for (RecordedError& e : log.ring) {
            if (e.display != trap.display || e.serial < trap.first_serial || e.serial >= end) continue;
            failed = true;
            e = {};
            --log.ignored;
        }
    }
    XUnlockDisplay(trap.display);
    return failed;
}

bool take_x_error(Display* display, unsigned long serial) {
    ErrorLog& log = error_log();
    std::lock_guard<std::mutex> guard(log.lock);
    for (RecordedError& e : log.ring) {
        if (e.display != display || e.serial != serial) continue;
        e = {};
        --log.ignored;
        return true;
    }
    return false;
}

unsigned long ignored_x_error_count() {
    ErrorLog& log = error_log();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.ignored;
}

}  // namespace mosskit

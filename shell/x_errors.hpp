// X protocol errors without ending the process. Xlib's default handler exits on any
// error, yet XGetImage of a window partly off screen fails with BadMatch as a matter of
// course; the calls that have a fallback wrap themselves in a trap and see the failure.
#pragma once

#include <X11/Xlib.h>

namespace mosskit {

// Installs the recording error handler; call once, right after XOpenDisplay and before
// the first drawing request. Repeated calls do nothing. Errors outside a trap are
// ignored. A lost connection still ends the program through Xlib's IO error handler.
void install_x_error_handler();

// Covers the requests sent between begin_x_error_trap and end_x_error_trap. The display
// stays locked in between (XLockDisplay nests), so another thread's requests cannot fall
// into the range.
struct XErrorTrap {
    Display* display = nullptr;
    unsigned long first_serial = 0;
};

// Installs the handler too if that has not happened yet.
XErrorTrap begin_x_error_trap(Display* display);

// True when one of the trapped requests failed. Requests with a reply have had their
// errors read by the time they return; for others the caller XSyncs before ending.
bool end_x_error_trap(const XErrorTrap& trap);

// True when the request of this serial, sent outside any trap, failed: a caller that waits
// for an event the request would cause stops waiting. The error then counts as handled.
bool take_x_error(Display* display, unsigned long serial);

// Count of protocol errors ignored outside any trap, for diagnostics and tests.
unsigned long ignored_x_error_count();

}  // namespace mosskit

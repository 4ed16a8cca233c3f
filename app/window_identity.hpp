// What the desktop knows the window by (ICCCM and EWMH): its class, names, process, machine,
// command, size hints and icon, and the window-manager protocols it answers.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace taskheat {

// Where and how large main creates the window, for the size hints.
struct WindowRequest {
    int x = 0, y = 0;
    unsigned int width = 0, height = 0;
    bool size_from_user = false;  // --geometry gave the size
    bool fullscreen = false;      // no size hints at all then
};

// The smallest window --geometry accepts, and so the smallest the window manager may make.
inline constexpr int min_window_width = 200;
inline constexpr int min_window_height = 150;

// Sets, before the window is mapped: WM_CLASS "taskheat" "Taskheat", _NET_WM_NAME `title`,
// WM_ICON_NAME and _NET_WM_ICON_NAME "taskheat", _NET_WM_PID, WM_CLIENT_MACHINE, WM_COMMAND,
// WM_HINTS, WM_NORMAL_HINTS (not when fullscreen), _NET_WM_ICON and WM_PROTOCOLS with
// WM_DELETE_WINDOW and _NET_WM_PING. Returns the atoms the event loop needs.
struct WindowAtoms {
    Atom wm_delete_window = 0;
    Atom frame_marker = 0;  // the property each frame ends by replacing with nothing
};
WindowAtoms set_window_identity(Display* display, Window window, const std::string& title,
                                const WindowRequest& request, int argc, char** argv);

// Sends a window manager's _NET_WM_PING back to the root window, as the protocol asks; true
// when the message was a ping (answered), false for any other message.
bool answer_ping(Display* display, const XClientMessageEvent& message);

// Ctrl+Q and Ctrl+W close the window, as the window manager's close button does.
bool is_close_key(XKeyEvent& event);

}  // namespace taskheat

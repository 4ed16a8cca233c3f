// The window's identity for window managers, taskbars and tools such as xdotool, set in one
// go before mapping: a manager reads most of these only when the window first appears.
#include "app/window_identity.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "app/icon.hpp"

namespace taskheat {

namespace {

const char* const program_name = "taskheat";
const char* const program_class = "Taskheat";

enum AtomIndex {
    wm_delete_window,
    net_wm_ping,
    net_wm_name,
    net_wm_icon_name,
    net_wm_pid,
    net_wm_icon,
    utf8_string,
    frame_marker,
    atom_count
};

// Interned in one request: every XInternAtom of its own would wait for a reply.
void intern_atoms(Display* display, Atom (&atoms)[atom_count]) {
    char* names[] = {const_cast<char*>("WM_DELETE_WINDOW"), const_cast<char*>("_NET_WM_PING"),
                     const_cast<char*>("_NET_WM_NAME"),     const_cast<char*>("_NET_WM_ICON_NAME"),
                     const_cast<char*>("_NET_WM_PID"),      const_cast<char*>("_NET_WM_ICON"),
                     const_cast<char*>("UTF8_STRING"),      const_cast<char*>("_TASKHEAT_FRAME_DRAWN")};
    XInternAtoms(display, names, atom_count, False, atoms);
}

void set_utf8(Display* display, Window window, Atom property, Atom utf8, const std::string& text) {
    XChangeProperty(display, window, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Format-32 properties travel as longs in Xlib, whatever the size of a long.
void set_cardinals(Display* display, Window window, Atom property, const std::vector<long>& values) {
    XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void set_client_machine(Display* display, Window window) {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return;
    char* list[] = {host};
    XTextProperty text{};
    if (!XStringListToTextProperty(list, 1, &text)) return;
    XSetWMClientMachine(display, window, &text);
    XFree(text.value);
}

void set_hints(Display* display, Window window, const WindowRequest& request) {
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(display, window, &wm);
    if (request.fullscreen) return;  // simply a window of nearly the screen's size
    XSizeHints size{};
    size.flags = PPosition | (request.size_from_user ? USSize : PSize) | PMinSize;
    size.x = request.x;
    size.y = request.y;
    size.width = static_cast<int>(request.width);
    size.height = static_cast<int>(request.height);
    size.min_width = min_window_width;
    size.min_height = min_window_height;
    XSetWMNormalHints(display, window, &size);
}

// Every announced size of the icon, each as width, height and then ARGB pixels row by row.
std::vector<long> icon_property() {
    std::vector<long> values;
    for (int size : announced_icon_sizes) {
        std::vector<std::uint8_t> rgb = icon_rgb(size);
        values.push_back(size);
        values.push_back(size);
        for (std::size_t at = 0; at + 2 < rgb.size(); at += 3) {
            unsigned long argb = 0xFF000000ul | (static_cast<unsigned long>(rgb[at]) << 16) |
                                 (static_cast<unsigned long>(rgb[at + 1]) << 8) | rgb[at + 2];
            values.push_back(static_cast<long>(argb));
        }
    }
    return values;
}

}  // namespace

WindowAtoms set_window_identity(Display* display, Window window, const std::string& title,
                                const WindowRequest& request, int argc, char** argv) {
    Atom atoms[atom_count] = {};
    intern_atoms(display, atoms);

    XClassHint class_hint{};
    class_hint.res_name = const_cast<char*>(program_name);
    class_hint.res_class = const_cast<char*>(program_class);
    XSetClassHint(display, window, &class_hint);
    set_utf8(display, window, atoms[net_wm_name], atoms[utf8_string], title);
    XSetIconName(display, window, program_name);
    set_utf8(display, window, atoms[net_wm_icon_name], atoms[utf8_string], program_name);

    set_cardinals(display, window, atoms[net_wm_pid], {static_cast<long>(getpid())});
    set_client_machine(display, window);
    XSetCommand(display, window, argv, argc);

    set_hints(display, window, request);
    set_cardinals(display, window, atoms[net_wm_icon], icon_property());

    // With WM_DELETE_WINDOW the close button sends a message instead of killing the
    // connection; with _NET_WM_PING the manager can tell a hung window from a busy one.
    Atom protocols[] = {atoms[wm_delete_window], atoms[net_wm_ping]};
    XSetWMProtocols(display, window, protocols, 2);
    return WindowAtoms{atoms[wm_delete_window], atoms[frame_marker]};
}

bool answer_ping(Display* display, const XClientMessageEvent& message) {
    // Xlib keeps every atom it has interned, so these two ask the server nothing.
    if (message.format != 32 || message.message_type != XInternAtom(display, "WM_PROTOCOLS", True) ||
        static_cast<Atom>(message.data.l[0]) != XInternAtom(display, "_NET_WM_PING", True))
        return false;
    XEvent reply{};
    reply.xclient = message;
    reply.xclient.window = DefaultRootWindow(display);  // the window lives on the default screen
    XSendEvent(display, reply.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask,
               &reply);
    XFlush(display);
    return true;
}

bool is_close_key(XKeyEvent& event) {
    // Caps Lock and Num Lock do not matter; Shift, Alt or Super make it another key.
    constexpr unsigned int deciding = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    if ((event.state & deciding) != ControlMask) return false;
    KeySym key = XLookupKeysym(&event, 0);
    return key == XK_q || key == XK_w;
}

}  // namespace taskheat

// Made-up key, button and motion input, sent to a window from the test's own connection as the
// server would deliver it: XSendEvent adds a request but never a round trip.
#pragma once

#include <X11/Xlib.h>

namespace sent_input {

// `input` is the key, button or motion part of `event`, which have the same fields for where
// the input happened.
template <class Input>
void send_input(Display* d, Window w, XEvent& event, Input& input, int type, long mask, int x, int y) {
    input.type = type;
    input.display = d;
    input.window = w;
    input.root = DefaultRootWindow(d);
    input.x = x;
    input.y = y;
    input.same_screen = True;
    XSendEvent(d, w, False, mask, &event);
}

inline void send_click(Display* d, Window w, int x, int y) {
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.button = Button1;
        send_input(d, w, e, e.xbutton, type, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, x, y);
    }
}

inline void send_key(Display* d, Window w, KeyCode code) {
    XEvent e{};
    e.xkey.keycode = code;
    send_input(d, w, e, e.xkey, KeyPress, KeyPressMask, 0, 0);
}

inline void send_motion(Display* d, Window w, int x, int y) {
    XEvent e{};
    send_input(d, w, e, e.xmotion, MotionNotify, PointerMotionMask, x, y);
}

}  // namespace sent_input

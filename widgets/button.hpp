// A push button: fires on a click (press and release inside) or on Return or space once
// it has been focused.
#pragma once

#include "shell/rgb.hpp"
#include "widgets/widget.hpp"

namespace mosskit {

struct Button {
    Widget base;
    bool pressed = false;  // button 1 went down inside and has not come up yet
    bool inner_frame = false;
    int command_id = 0;  // 0: none
    Rgb disabled_rgb{140, 140, 140};
    Callback on_click;
    bool fired = false;  // set on a firing with a command id, never cleared here
    int last_command = 0;
};

// kind "GtkButton", text "Button".
void init_button(Button& button, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                 int y, int width, int height);

void paint(const Button& button);

// Each returns true when the event was for this button (the caller stops offering it).
bool press(Button& button, int x, int y, int pointer_button);
bool release(Button& button, int x, int y, int pointer_button);
bool key(Button& button, KeySym keysym);

// Fires: records the command id, then calls on_click.
void activate(Button& button);

}  // namespace mosskit

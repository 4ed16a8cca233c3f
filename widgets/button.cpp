// Button: a box with a centred caption that fires on a click or on Return or space.
#include "widgets/button.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "draw/boxes.hpp"
#include "draw/styles.hpp"

namespace mosskit {

void init_button(Button& button, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                 int y, int width, int height) {
    init_widget(button.base, display, screen, window, gc, styles, x, y, width, height, "GtkButton", "Button");
    button.pressed = false;
    button.inner_frame = false;
    button.command_id = 0;
    button.disabled_rgb = Rgb{140, 140, 140};
    button.on_click = nullptr;
    button.fired = false;
    button.last_command = 0;
}

namespace {

// A thin frame inset by `inset` on every side, sizes clamped at 0. The GC may still carry a
// wider line from an earlier widget, so the width is set here.
void draw_frame(const Widget& w, unsigned long pixel, int inset) {
    set_line_width(w, 1);
    draw_rectangle(w, pixel, w.x0 + inset, w.y0 + inset, w.x1 - w.x0 - 2 * inset, w.y1 - w.y0 - 2 * inset);
}

}  // namespace

void paint(const Button& button) {
    const Widget& w = button.base;
    if (!w.visible || w.display == nullptr) return;
    Style s = widget_style(w);
    if (!w.enabled) set_text_colour(w, s, button.disabled_rgb);
    if (button.pressed) {
        std::swap(s.fill_pixel, s.alt_fill_pixel);
        s.fill_rgb = s.alt_fill_rgb;
    }
    draw_button_box(w.display, w.window, w.gc, s, w.x0, w.y0, w.x1, w.y1);
    if (button.inner_frame) draw_frame(w, s.outline_pixel, 1);
    draw_label_text(w.display, w.window, w.gc, s, w.x0, w.y0, w.x1, w.y1, w.text);
    if (w.focused) draw_frame(w, s.outline_pixel, 3);
    XFlush(w.display);
}

bool press(Button& button, int x, int y, int pointer_button) {
    if (!accept_press(button.base, x, y, pointer_button == 1)) return false;
    button.pressed = true;
    return true;
}

bool release(Button& button, int x, int y, int pointer_button) {
    if (pointer_button != 1 || !button.pressed) return false;
    button.pressed = false;
    // A release outside cancels the click but still belongs to this button.
    if (button.base.visible && contains(button.base, x, y)) activate(button);
    return true;
}

bool key(Button& button, KeySym keysym) {
    if (!key_reaches(button.base)) return false;
    if (keysym != XK_Return && keysym != XK_space) return false;
    activate(button);
    return true;
}

void activate(Button& button) {
    if (button.command_id != 0) {
        button.fired = true;
        button.last_command = button.command_id;
    }
    notify(button.on_click);
}

}  // namespace mosskit

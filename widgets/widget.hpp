// The leading part shared by every widget record, the hit test and the rules every input
// operation follows. Widget kinds are plain records that start with a `Widget base`.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

#include "draw/frame_drawing.hpp"
#include "draw/styles.hpp"
#include "shell/rgb.hpp"

namespace mosskit {

// A nullary notification; an empty one is skipped.
using Callback = std::function<void()>;

struct Widget {
    Display* display = nullptr;  // borrowed
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;              // borrowed; paint changes foreground, font, line width freely
    StyleList* styles = nullptr;  // borrowed
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;  // x + width
    int y1 = 0;  // y + height
    std::string kind;
    std::string text;
    std::string style_name;  // empty: the style list's current style
    bool visible = true;
    bool enabled = true;
    bool focused = false;  // set by an accepted press, never cleared
};

// Fills the leading part the way every constructor does: bounds from x, y, width, height,
// visible and enabled on, not focused, no style name.
void init_widget(Widget& w, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                 int y, int width, int height, const std::string& kind, const std::string& text);

// Hit test: all four edges are inside; corners are rounded while the rounded look is on.
bool contains(const Widget& w, int x, int y);

// The common part of press acceptance: visible, hit, enabled (in that order).
bool press_reaches(const Widget& w, int x, int y);

// Full acceptance: press_reaches plus the kind's own button rule. Focuses the widget when it
// accepts; changes nothing otherwise.
bool accept_press(Widget& w, int x, int y, bool button_accepted);

// A key operation acts only on a focused, enabled widget.
bool key_reaches(const Widget& w);

// Calls the callback when it is set.
void notify(const Callback& callback);

// The style the widget draws with (find_style on its list and style name); a blank style
// when the widget has no style list.
Style widget_style(const Widget& w);

// The X pixel of a colour on the style list's display and screen.
unsigned long widget_pixel(const Widget& w, const Rgb& colour);

// Makes `colour` the text colour of a style copy (pixel and rgb).
void set_text_colour(const Widget& w, Style& style, const Rgb& colour);

// Ascent + descent, 0 without a font.
int font_height(const XFontStruct* font);
int font_ascent(const XFontStruct* font);   // 0 without a font
int font_descent(const XFontStruct* font);  // 0 without a font

// Sets the GC line width; widgets leave it as they please, so thin lines set it first.
void set_line_width(const Widget& w, int width);

// Baseline of one line centred in the band top .. top + h (division truncating toward zero).
int centred_baseline(int top, int h, int ascent, int descent);

// The drawing calls of draw/frame_drawing.hpp on the widget's drawable and GC: every line,
// rectangle and text a widget draws goes through them, so the frame's copy follows it. Text
// is drawn only with a font and a non-empty text.
void draw_text(const Widget& w, const XFontStruct* font, unsigned long pixel, int x, int y,
               const std::string& text);
void fill_rectangle(const Widget& w, unsigned long pixel, int x, int y, int width, int height);
void draw_rectangle(const Widget& w, unsigned long pixel, int x, int y, int width, int height);
void draw_line(const Widget& w, unsigned long pixel, int x0, int y0, int x1, int y1);
void draw_lines(const Widget& w, unsigned long pixel, const std::vector<XPoint>& points);
// The same confined to a rectangle (draw/frame_drawing.hpp); end_confined when done.
void fill_rectangle(const Widget& w, Confined& confined, unsigned long pixel, int x, int y, int width,
                    int height);
void draw_line(const Widget& w, Confined& confined, unsigned long pixel, int x0, int y0, int x1, int y1);
void draw_lines(const Widget& w, Confined& confined, unsigned long pixel, const std::vector<XPoint>& points);
void end_confined(const Widget& w, Confined& confined);

}  // namespace mosskit

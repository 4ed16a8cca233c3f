// Box and label drawing for the widgets: the anti-aliased rounded look when it is active,
// plain Xlib primitives otherwise. The GC keeps whatever foreground, font and line width
// an operation set; callers set their own before drawing anything else.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "draw/styles.hpp"
#include "shell/rgb.hpp"

namespace mosskit {

// The last fill_box rectangle and whether its image already carries the edge.
struct LastFill {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    bool antialiased = false;
};

const LastFill& last_fill();

// Set when the last draw_panel was drawn anti-aliased; the graph reads and clears it.
bool panel_antialiased();
void set_panel_antialiased(bool value);

// Per channel, rounded to nearest with halves away from zero.
Rgb lighten(Rgb colour, double k);
Rgb darken(Rgb colour, double k);

// Horizontal text inset: larger in the rounded look so text clears the corners.
int text_inset(int font_height);

// Corner radius of a button: always the small factor, clamped to half the smaller side.
int button_corner_radius(int width, int height, int font_height);

// Rectangles are two corners; fills cover x0..x1-1 and y0..y1-1, outlines run along the corners.
void fill_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1, int y1);
void outline_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                 int y1);
void draw_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1, int y1);
void draw_button_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                     int y1);

// A panel in `colour`; with style_fill, white stands for the style's fill. The plain
// fallback fills with the GC's current foreground, which the caller sets beforehand.
void draw_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb colour, bool gradient,
                double opacity_scale, int x0, int y0, int x1, int y1, bool style_fill);

// The text centred in the box, kept inside the insets and shortened with "..." as needed.
void draw_label_text(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                     int y1, const std::string& text);

}  // namespace mosskit

// Box and label drawing: the rounded look through blit_rounded, plain Xlib otherwise.
#include "draw/boxes.hpp"

#include <algorithm>
#include <cmath>

#include "draw/frame_drawing.hpp"
#include "draw/rounded_blit.hpp"
#include "draw/rounded_rect.hpp"
#include "shell/themes.hpp"

namespace mosskit {

namespace {

// One record for the whole process: fill_box writes it, outline_box reads and clears its flag, and
// last_fill shows it to callers.
LastFill& last_fill_record() {
    static LastFill record;
    return record;
}

bool& panel_flag() {
    static bool flag = false;
    return flag;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int round_half_away(double value) { return static_cast<int>(std::lround(value)); }

int clamp_channel(double value) { return std::clamp(round_half_away(value), 0, 255); }

// Radius basis shared by the inset and the button radius.
int radius_basis(int font_height) { return std::min(std::max(rounded_style().base_radius, font_height), 40); }

// Passes on blit_rounded's result; on false the callers draw the plain look instead.
bool blit_style_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                    int y1, int radius, double opacity_scale) {
    const RoundedStyle& look = rounded_style();
    return blit_rounded(display, drawable, gc, x0, y0, x1, y1, radius,
                        lighten(style.fill_rgb, look.highlight), darken(style.fill_rgb, look.shade),
                        style.outline_rgb, opacity_scale, std::nullopt);
}

// The gradient is worked out from fill_rgb, so a style without RGB values takes the plain path
// even when the rounded look is on.
bool antialiased_box(const Style& style) { return rounded_active() && style.has_rgb; }

void record_fill(int x0, int y0, int x1, int y1, bool antialiased) {
    last_fill_record() = LastFill{x0, y0, x1, y1, antialiased};
}

// 64ths of a degree, as X arcs take them.
constexpr int quarter_turn = 90 * 64;

// X measures angles counterclockwise from three o'clock, so the top left quarter starts at 90
// degrees and the bottom left at 180. Each arc is given by the box of its full circle: with x1 =
// 100 and r = 8 the right-hand circles start at 84 and end at x1.
void rounded_corners(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1, int r,
                     bool fill) {
    const auto d = static_cast<unsigned short>(2 * r);
    const auto x = [](int v) { return static_cast<short>(v); };
    const XArc corners[] = {{x(x0), x(y0), d, d, quarter_turn, quarter_turn},
                            {x(x1 - 2 * r), x(y0), d, d, 0, quarter_turn},
                            {x(x1 - 2 * r), x(y1 - 2 * r), d, d, 3 * quarter_turn, quarter_turn},
                            {x(x0), x(y1 - 2 * r), d, d, 2 * quarter_turn, quarter_turn}};
    draw_arcs(display, drawable, gc, corners, 4, fill);
}

// An empty or inverted rectangle would reach the server as a huge unsigned size.
bool degenerate(int w, int h) { return w <= 0 || h <= 0; }

// The blit takes the outline colour too, so success finishes the box. Otherwise the fill must come
// before the outline, which would be painted over and which reads the record the fill leaves.
void boxed_draw(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                int y1, int radius) {
    if (antialiased_box(style) && blit_style_box(display, drawable, gc, style, x0, y0, x1, y1, radius, 1.0))
        return;
    fill_box(display, drawable, gc, style, x0, y0, x1, y1);
    outline_box(display, drawable, gc, style, x0, y0, x1, y1);
}

}  // namespace

const LastFill& last_fill() { return last_fill_record(); }

bool panel_antialiased() { return panel_flag(); }

void set_panel_antialiased(bool value) { panel_flag() = value; }

// Moves each channel the fraction k of its way to 255: 200 with k = 0.2 becomes 211. 0 leaves the
// colour alone and 1 gives white.
Rgb lighten(Rgb colour, double k) {
    auto up = [k](int c) { return clamp_channel(c + (255 - c) * k); };
    return Rgb{up(colour.r), up(colour.g), up(colour.b)};
}

// Takes the fraction k off each channel: 200 with k = 0.22 becomes 156, and 1 gives black.
Rgb darken(Rgb colour, double k) {
    auto down = [k](int c) { return clamp_channel(c - c * k); };
    return Rgb{down(colour.r), down(colour.g), down(colour.b)};
}

// The rounded look needs more room beside the text as its radius grows with the font; 2 pixels is
// the least in either look.
int text_inset(int font_height) {
    if (!rounded_active()) return 2;
    return std::max(2, round_half_away(radius_basis(font_height) * rounded_style().text_inset_factor));
}

// Half the shorter side is the cap, so a 60 x 20 button gets at most 10. The outer max turns the
// negative result of an inverted size into 0.
int button_corner_radius(int width, int height, int font_height) {
    const int r = round_half_away(radius_basis(font_height) * rounded_style().small_radius_factor);
    return std::max(0, std::min(r, std::min(width, height) / 2));
}

void fill_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
              int y1) {
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (antialiased_box(style) && blit_style_box(display, drawable, gc, style, x0, y0, x1, y1,
                                                 corner_radius(w, h, font_height(style)), 0.5)) {
        // outline_box compares these corners exactly, so they are recorded as passed in.
        record_fill(x0, y0, x1, y1, true);
        return;
    }
    // Recorded even if nothing is drawn below, so that an earlier antialiased fill cannot make
    // outline_box skip this box's edge.
    record_fill(x0, y0, x1, y1, false);
    if (degenerate(w, h)) return;
    const int r = style.radius;
    // Two crossing bars leave the four corners to the arcs. For 40 x 20 with r = 8 they are 24 x
    // 20 and 40 x 4. The test is strict: with r = 10 the second bar would have no height, so the
    // box is filled square.
    if (r > 0 && 2 * r < std::min(w, h)) {
        fill_rectangle(display, drawable, gc, style.fill_pixel, x0 + r, y0, w - 2 * r, h);
        fill_rectangle(display, drawable, gc, style.fill_pixel, x0, y0 + r, w, h - 2 * r);
        rounded_corners(display, drawable, gc, x0, y0, x1, y1, r, true);
        return;
    }
    fill_rectangle(display, drawable, gc, style.fill_pixel, x0, y0, w, h);
}

void outline_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                 int y1) {
    // Whether the fill already drew this edge comes through last_fill, not a result: callers
    // make the fill and the outline separate calls (the entry picks its ring in between).
    LastFill& last = last_fill_record();
    const bool carries_edge =
        last.antialiased && last.x0 == x0 && last.y0 == y0 && last.x1 == x1 && last.y1 == y1;
    // The record counts for one outline only; a second one over the same rectangle is drawn.
    last.antialiased = false;
    // A line wider than 1 is drawn even over an edge the blit made.
    if (carries_edge && style.line_width <= 1) return;
    // Unlike the fill, an outline of zero width or height goes on; only inverted corners stop it.
    if (x1 < x0 || y1 < y0) return;
    // rounded_corners takes no pixel value, so its arcs depend on the GC's foreground.
    XSetForeground(display, gc, style.outline_pixel);
    XGCValues values{};
    values.line_width = static_cast<int>(style.line_width);
    XChangeGC(display, gc, GCLineWidth, &values);
    const unsigned long pixel = style.outline_pixel;
    const int r = style.radius;
    if (r <= 0) {
        draw_rectangle(display, drawable, gc, pixel, x0, y0, x1 - x0, y1 - y0);
        return;
    }
    // The straight lines stop r short of each corner, where the arcs take over: from 8 to 92 for
    // x0 = 0, x1 = 100 and r = 8. The right and bottom lines run along x1 and y1 themselves.
    draw_line(display, drawable, gc, pixel, x0 + r, y0, x1 - r, y0);
    draw_line(display, drawable, gc, pixel, x1, y0 + r, x1, y1 - r);
    draw_line(display, drawable, gc, pixel, x0, y0 + r, x0, y1 - r);
    draw_line(display, drawable, gc, pixel, x0 + r, y1, x1 - r, y1);
    rounded_corners(display, drawable, gc, x0, y0, x1, y1, r, false);
}

void draw_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
              int y1) {
    boxed_draw(display, drawable, gc, style, x0, y0, x1, y1,
               corner_radius(x1 - x0, y1 - y0, font_height(style)));
}

void draw_button_box(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                     int y1) {
    boxed_draw(display, drawable, gc, style, x0, y0, x1, y1,
               button_corner_radius(x1 - x0, y1 - y0, font_height(style)));
}

void draw_panel(Display* display, Drawable drawable, GC gc, const Style& style, Rgb colour, bool gradient,
                double opacity_scale, int x0, int y0, int x1, int y1, bool style_fill) {
    // Cleared first, so every way out except a successful blit reports a plain panel.
    set_panel_antialiased(false);
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (rounded_active() && gradient) {
        // White stands for the style's own fill.
        if (style_fill && style.has_rgb && colour.r == 255 && colour.g == 255 && colour.b == 255)
            colour = style.fill_rgb;
        // Without RGB values in the style, the edge is derived from the panel's colour, 22%
        // darker.
        const Rgb edge = style.has_rgb ? style.outline_rgb : darken(colour, 0.22);
        const RoundedStyle& look = rounded_style();
        if (blit_rounded(display, drawable, gc, x0, y0, x1, y1, corner_radius(w, h, font_height(style)),
                         lighten(colour, look.highlight), darken(colour, look.shade), edge, opacity_scale,
                         std::nullopt)) {
            set_panel_antialiased(true);
            return;
        }
    }
    // From here on neither colour nor opacity_scale is used: the caller must have set the GC's
    // foreground.
    if (degenerate(w, h)) return;
    XGCValues values{};  // the caller's foreground, from Xlib's record of the GC
    XGetGCValues(display, gc, GCForeground, &values);
    fill_rectangle(display, drawable, gc, values.foreground, x0, y0, w, h);
}

namespace {

// Plain division cuts toward zero, so -3 / 2 is -1; this gives -2. The step down is needed only
// when there is a remainder and the signs differ. b must not be 0.
int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Centres the text if that leaves at least the inset on each side, else starts it at the inset.
// From 0 to 100 with inset 4, a width of 60 starts at 20; a width of 95 would leave only 2, so it
// starts at 4. The right-hand limit applies only when the text fits between both insets.
int label_x(int x0, int x1, int inset, int tw) {
    const int w = x1 - x0;
    int x = x0 + inset;
    if (w - tw >= 0 && (w - tw) / 2 >= inset) x = x0 + (w - tw) / 2;
    const int right = x1 - inset - tw;
    if (right >= x0 + inset) x = std::min(x, right);
    return x;
}

}  // namespace

void draw_label_text(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0, int x1,
                     int y1, const std::string& text) {
    if (!style.font || text.empty()) return;
    const int inset = text_inset(font_height(style));
    // The text is fitted to the width less an inset at each end, and may come back empty when
    // there is too little room.
    const std::string shown = fit_text(style, text, (x1 - x0) - 2 * inset);
    if (shown.empty()) return;
    const int x = label_x(x0, x1, inset, text_width(style.font, shown));
    // The baseline that centres ascent and descent together. For rows 10 to 30, ascent 12 and
    // descent 4 it is 10 + 28 / 2 = 24, so the text spans 12 to 28 with 2 pixels to spare on each
    // side. Flooring keeps the rounding in one direction when the font is taller than the box.
    const int y = y0 + floor_div(y1 - y0 + style.font->ascent - style.font->descent, 2);
    draw_string(display, drawable, gc, style.font, style.text_pixel, x, y, shown);
}

}  // namespace mosskit

// The widget leading part: construction, hit test, input acceptance and text helpers.
#include "widgets/widget.hpp"

#include "draw/colour_cache.hpp"
#include "draw/frame_drawing.hpp"
#include "draw/rounded_rect.hpp"

namespace mosskit {

// Every field of the record is assigned, so initialising a used Widget again leaves nothing of its
// earlier state behind.
void init_widget(Widget& w, Display* display, int screen, Window window, GC gc, StyleList* styles, int x,
                 int y, int width, int height, const std::string& kind, const std::string& text) {
    w.display = display;
    w.screen = screen;
    w.window = window;
    w.gc = gc;
    w.styles = styles;
    w.x0 = x;
    w.y0 = y;
    // The far edges are x + width and y + height, and contains counts them as inside: x = 10 with
    // width = 100 gives x1 = 110, so x from 10 to 110 passes the box test.
    w.x1 = x + width;
    w.y1 = y + height;
    w.kind = kind;
    w.text = text;
    w.style_name.clear();
    w.visible = true;
    w.enabled = true;
    w.focused = false;
}

bool contains(const Widget& w, int x, int y) {
    if (x < w.x0 || x > w.x1 || y < w.y0 || y > w.y1) return false;
    // Only points within the box get this far, so the rounded test can only take away points near
    // the corners.
    int r = corner_radius(w.x1 - w.x0, w.y1 - w.y0, 0);
    return rounded_hit(x, y, w.x0, w.y0, w.x1, w.y1, r);
}

bool press_reaches(const Widget& w, int x, int y) { return w.visible && contains(w, x, y) && w.enabled; }

bool accept_press(Widget& w, int x, int y, bool button_accepted) {
    // Both tests come before the focus change, so a refused press leaves the widget as it was.
    if (!press_reaches(w, x, y) || !button_accepted) return false;
    w.focused = true;
    return true;
}

bool key_reaches(const Widget& w) { return w.focused && w.enabled; }

void notify(const Callback& callback) {
    // Calling an empty std::function throws std::bad_function_call, hence the test.
    if (callback) callback();
}

Style widget_style(const Widget& w) {
    if (w.styles == nullptr) return Style{};
    // The style comes back by value, so callers can change colours or line width for one paint
    // without touching the list.
    return find_style(*w.styles, w.style_name);
}

unsigned long widget_pixel(const Widget& w, const Rgb& colour) {
    // Colours are allocated where the style list lives; a widget without one has no display
    // worth asking, so it draws in pixel 0.
    if (w.styles == nullptr || w.styles->display == nullptr) return 0;
    return alloc_colour(w.styles->display, w.styles->screen, colour.r, colour.g, colour.b);
}

void set_text_colour(const Widget& w, Style& style, const Rgb& colour) {
    // Pixel and rgb are set together so that both describe the same colour.
    style.text_pixel = static_cast<std::uint32_t>(widget_pixel(w, colour));
    style.text_rgb = colour;
    style.has_rgb = true;
}

// Without a font the metrics are 0, so baseline arithmetic still works when there is no font.
int font_ascent(const XFontStruct* font) { return font ? font->ascent : 0; }
int font_descent(const XFontStruct* font) { return font ? font->descent : 0; }
int font_height(const XFontStruct* font) { return font_ascent(font) + font_descent(font); }

void set_line_width(const Widget& w, int width) {
    XGCValues values;
    values.line_width = width;
    // The GCLineWidth mask makes XChangeGC read that member alone, so the rest of values can stay
    // uninitialised.
    XChangeGC(w.display, w.gc, GCLineWidth, &values);
}

// With top = 10, h = 24, ascent = 11 and descent = 3 the baseline is 10 + 32 / 2 = 26; the text
// then covers 15 to 29, with 5 pixels free on either side.
int centred_baseline(int top, int h, int ascent, int descent) { return top + (h + ascent - descent) / 2; }

void draw_text(const Widget& w, const XFontStruct* font, unsigned long pixel, int x, int y,
               const std::string& text) {
    draw_string(w.display, w.window, w.gc, font, pixel, x, y, text);
}

void fill_rectangle(const Widget& w, unsigned long pixel, int x, int y, int width, int height) {
    // The leading Display* argument picks the drawing layer's overload, so this does not call
    // itself.
    fill_rectangle(w.display, w.window, w.gc, pixel, x, y, width, height);
}

void draw_rectangle(const Widget& w, unsigned long pixel, int x, int y, int width, int height) {
    draw_rectangle(w.display, w.window, w.gc, pixel, x, y, width, height);
}

void draw_line(const Widget& w, unsigned long pixel, int x0, int y0, int x1, int y1) {
    draw_line(w.display, w.window, w.gc, pixel, x0, y0, x1, y1);
}

void draw_lines(const Widget& w, unsigned long pixel, const std::vector<XPoint>& points) {
    draw_lines(w.display, w.window, w.gc, pixel, points.data(), static_cast<int>(points.size()));
}

// The Confined object is passed by non-const reference; hand the same one to each call of a
// sequence and finally to end_confined.
void fill_rectangle(const Widget& w, Confined& confined, unsigned long pixel, int x, int y, int width,
                    int height) {
    fill_rectangle(w.display, w.window, w.gc, confined, pixel, x, y, width, height);
}

void draw_line(const Widget& w, Confined& confined, unsigned long pixel, int x0, int y0, int x1, int y1) {
    draw_line(w.display, w.window, w.gc, confined, pixel, x0, y0, x1, y1);
}

void draw_lines(const Widget& w, Confined& confined, unsigned long pixel, const std::vector<XPoint>& points) {
    draw_lines(w.display, w.window, w.gc, confined, pixel, points.data(), static_cast<int>(points.size()));
}

void end_confined(const Widget& w, Confined& confined) { end_confined(w.display, w.window, w.gc, confined); }

}  // namespace mosskit

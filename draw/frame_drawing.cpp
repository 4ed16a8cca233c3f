// Plain Xlib drawing that notes itself in the frame's client copy.
#include "draw/frame_drawing.hpp"

#include <algorithm>

#include "draw/frame_canvas.hpp"

namespace mosskit {

namespace {

// What the GC draws with, from Xlib's own record of it: asking costs no request.
XGCValues gc_values(Display* display, GC gc) {
    XGCValues values{};
    XGetGCValues(display, gc, GCFunction | GCPlaneMask | GCFillStyle | GCLineWidth | GCJoinStyle, &values);
    return values;
}

// Whether the GC puts exactly its foreground where it draws.
bool paints_foreground(const XGCValues& values) {
    return values.function == GXcopy && values.fill_style == FillSolid && ~values.plane_mask == 0;
}

// How far past its end points a line can reach: half its width and the pixel the server
// may round to, and for joined lines the tip of a miter (the server bevels below 11 degrees,
// so a tip lies within 1 / sin(5.5 degrees), about 10.4, half widths of the joint).
int line_reach(const XGCValues& values, bool joined) {
    const int width = std::max(values.line_width, 1);
    if (joined && values.join_style == JoinMiter) return width * 11 / 2 + 2;
    return width / 2 + 1;
}

// Past any coordinate a drawing can have: X coordinates are 16-bit.
constexpr int line_limit = 1 << 20;

// Clips the GC to the confined area, within the part of the frame being redrawn.
void clip_gc(Display* display, Drawable drawable, GC gc, Confined& confined) {
    if (confined.gc_clipped) return;
    Area clip = confined.area;
    if (const FrameCanvas* canvas = frame_canvas_for(display, drawable); canvas && canvas->redrawn)
        clip = intersection(clip, *canvas->redrawn);
    XRectangle rectangle{static_cast<short>(clip.x0), static_cast<short>(clip.y0),
                         static_cast<unsigned short>(x_extent(clip.width())),
                         static_cast<unsigned short>(x_extent(clip.height()))};
    XSetClipRectangles(display, gc, 0, 0, &rectangle, 1, Unsorted);
    confined.gc_clipped = true;
}

// Notes a line drawing that may reach `bounds` and says whether to send it; one that crosses
// the confined area is noted as far as the area and leaves the GC clipped to it.
bool note_line(Display* display, Drawable drawable, GC gc, Confined& confined, const Area& bounds) {
    const Area seen = intersection(bounds, confined.area);
    if (seen.empty()) return false;
    note_unknown(display, drawable, seen.x0, seen.y0, seen.x1, seen.y1);
    if (!canvas_sends(display, drawable, seen)) return false;
    if (!contains(confined.area, bounds)) clip_gc(display, drawable, gc, confined);
    return true;
}

}  // namespace

unsigned x_extent(int size) { return static_cast<unsigned>(std::max(0, size)); }

void fill_rectangle(Display* display, Drawable drawable, GC gc, unsigned long pixel, int x, int y, int width,
                    int height) {
    if (width <= 0 || height <= 0) return;
    XSetForeground(display, gc, pixel);
    if (paints_foreground(gc_values(display, gc)))
        note_fill(display, drawable, static_cast<std::uint32_t>(pixel), x, y, width, height);
    else
        note_unknown(display, drawable, x, y, x + width, y + height);
    if (!canvas_sends(display, drawable, {x, y, x + width, y + height})) return;
    XFillRectangle(display, drawable, gc, x, y, x_extent(width), x_extent(height));
}

void draw_rectangle(Display* display, Drawable drawable, GC gc, unsigned long pixel, int x, int y, int width,
                    int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    XSetForeground(display, gc, pixel);
    const XGCValues values = gc_values(display, gc);
    const int reach = line_reach(values, true);
    const Area bounds{x - reach, y - reach, x + width + reach + 1, y + height + reach + 1};
    if (paints_foreground(values))
        note_outline(display, drawable, static_cast<std::uint32_t>(pixel), x, y, width, height,
                     values.line_width);
    else
        note_unknown(display, drawable, bounds.x0, bounds.y0, bounds.x1, bounds.y1);
    if (!canvas_sends(display, drawable, bounds)) return;
    XDrawRectangle(display, drawable, gc, x, y, x_extent(width), x_extent(height));
}

void draw_line(Display* display, Drawable drawable, GC gc, unsigned long pixel, int x0, int y0, int x1,
               int y1) {
    Confined anywhere{{-line_limit, -line_limit, line_limit, line_limit}};
    draw_line(display, drawable, gc, anywhere, pixel, x0, y0, x1, y1);
}

void draw_lines(Display* display, Drawable drawable, GC gc, unsigned long pixel, const XPoint* points,
                int count) {
    Confined anywhere{{-line_limit, -line_limit, line_limit, line_limit}};
    draw_lines(display, drawable, gc, anywhere, pixel, points, count);
}

void fill_rectangle(Display* display, Drawable drawable, GC gc, Confined& confined, unsigned long pixel,
                    int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const Area cut = intersection({x, y, x + width, y + height}, confined.area);
    if (cut.empty()) return;
    fill_rectangle(display, drawable, gc, pixel, cut.x0, cut.y0, cut.width(), cut.height());
}

void draw_line(Display* display, Drawable drawable, GC gc, Confined& confined, unsigned long pixel, int x0,
               int y0, int x1, int y1) {
    XSetForeground(display, gc, pixel);
    const int reach = line_reach(gc_values(display, gc), false);
    const Area bounds{std::min(x0, x1) - reach, std::min(y0, y1) - reach, std::max(x0, x1) + reach + 1,
                      std::max(y0, y1) + reach + 1};
    if (!note_line(display, drawable, gc, confined, bounds)) return;
    XDrawLine(display, drawable, gc, x0, y0, x1, y1);
}

void draw_lines(Display* display, Drawable drawable, GC gc, Confined& confined, unsigned long pixel,
                const XPoint* points, int count) {
    if (count <= 0) return;
    XSetForeground(display, gc, pixel);
    const int reach = line_reach(gc_values(display, gc), true);
    int x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (int i = 1; i < count; ++i) {
        x0 = std::min<int>(x0, points[i].x);
        y0 = std::min<int>(y0, points[i].y);
        x1 = std::max<int>(x1, points[i].x);
        y1 = std::max<int>(y1, points[i].y);
    }
    const Area bounds{x0 - reach, y0 - reach, x1 + reach + 1, y1 + reach + 1};
    if (!note_line(display, drawable, gc, confined, bounds)) return;
    XDrawLines(display, drawable, gc, const_cast<XPoint*>(points), count, CoordModeOrigin);
}

void end_confined(Display* display, Drawable drawable, GC gc, Confined& confined) {
    if (!confined.gc_clipped) return;
    confined.gc_clipped = false;
    const FrameCanvas* canvas = frame_canvas_for(display, drawable);
    if (!canvas || !canvas->redrawn) {
        XSetClipMask(display, gc, None);
        return;
    }
    const Area& part = *canvas->redrawn;
    XRectangle rectangle{static_cast<short>(part.x0), static_cast<short>(part.y0),
                         static_cast<unsigned short>(x_extent(part.width())),
                         static_cast<unsigned short>(x_extent(part.height()))};
    XSetClipRectangles(display, gc, 0, 0, &rectangle, 1, Unsorted);
}

void draw_arcs(Display* display, Drawable drawable, GC gc, const XArc* arcs, int count, bool fill) {
    const int reach = fill ? 0 : line_reach(gc_values(display, gc), false);
    for (int i = 0; i < count; ++i) {
        const XArc& a = arcs[i];
        const Area bounds{a.x - reach, a.y - reach, a.x + a.width + reach + 1, a.y + a.height + reach + 1};
        note_unknown(display, drawable, bounds.x0, bounds.y0, bounds.x1, bounds.y1);
        if (!canvas_sends(display, drawable, bounds)) continue;
        if (fill)
            XFillArc(display, drawable, gc, a.x, a.y, a.width, a.height, a.angle1, a.angle2);
        else
            XDrawArc(display, drawable, gc, a.x, a.y, a.width, a.height, a.angle1, a.angle2);
    }
}

void draw_string(Display* display, Drawable drawable, GC gc, const XFontStruct* font, unsigned long pixel,
                 int x, int y, const std::string& text) {
    if (font == nullptr || text.empty() || display == nullptr) return;
    // Measured only where a copy follows the frame: elsewhere nothing needs the ink's extent.
    if (frame_canvas_for(display, drawable)) {
        const Area ink = text_area(font, x, y, text);
        note_unknown(display, drawable, ink.x0, ink.y0, ink.x1, ink.y1);
        if (!canvas_sends(display, drawable, ink)) return;
    }
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, pixel);
    XDrawString(display, drawable, gc, x, y, text.data(), static_cast<int>(text.size()));
}

}  // namespace mosskit

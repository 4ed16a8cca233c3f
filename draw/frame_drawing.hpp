// The plain drawing calls for widgets and boxes: each draws through Xlib and notes what it
// drew in the client copy of the frame when one mirrors the drawable, so that the copy stays
// true without any caller having to remember it. While only part of such a frame is redrawn,
// a drawing that misses that part is noted and not sent. Each sets the foreground (and font)
// it draws with; line width and style stay as the caller set them on the GC.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "draw/area.hpp"

namespace mosskit {

// A width or height as X takes it, unsigned: sizes below 1 draw nothing, where a negative
// one would reach the server as a huge unsigned one.
unsigned x_extent(int size);

// XFillRectangle of (x, y, width, height) in `pixel`.
void fill_rectangle(Display* display, Drawable drawable, GC gc, unsigned long pixel, int x, int y, int width,
                    int height);

// XDrawRectangle of (x, y, width, height) in `pixel`, with the GC's line width.
void draw_rectangle(Display* display, Drawable drawable, GC gc, unsigned long pixel, int x, int y, int width,
                    int height);

// XDrawLine from (x0, y0) to (x1, y1) in `pixel`, with the GC's line width and style.
void draw_line(Display* display, Drawable drawable, GC gc, unsigned long pixel, int x0, int y0, int x1,
               int y1);

// XDrawLines through the points in `pixel`, with the GC's line width, style and joins.
void draw_lines(Display* display, Drawable drawable, GC gc, unsigned long pixel, const XPoint* points,
                int count);

// XFillArc (fill) or XDrawArc of the given arcs, in the GC's current foreground.
void draw_arcs(Display* display, Drawable drawable, GC gc, const XArc* arcs, int count, bool fill);

// XSetFont + XDrawString of `text` at (x, y) in `pixel`; nothing without a font or text.
void draw_string(Display* display, Drawable drawable, GC gc, const XFontStruct* font, unsigned long pixel,
                 int x, int y, const std::string& text);

// Drawing confined to a rectangle (a chart's plot): whatever would reach outside it is cut
// off, on the server and in the frame's copy alike, pixel for pixel as a GC clip cuts it.
// Drawings that stay inside cost nothing extra. Fills are cut on the client; the first line
// that crosses the rectangle clips the GC to it (within the part of the frame being redrawn,
// the only clip the GC may carry), and end_confined gives the GC that clip back.
struct Confined {
    Area area;  // x1, y1 exclusive
    bool gc_clipped = false;
};

void fill_rectangle(Display* display, Drawable drawable, GC gc, Confined& confined, unsigned long pixel,
                    int x, int y, int width, int height);
void draw_line(Display* display, Drawable drawable, GC gc, Confined& confined, unsigned long pixel, int x0,
               int y0, int x1, int y1);
void draw_lines(Display* display, Drawable drawable, GC gc, Confined& confined, unsigned long pixel,
                const XPoint* points, int count);
void end_confined(Display* display, Drawable drawable, GC gc, Confined& confined);

}  // namespace mosskit

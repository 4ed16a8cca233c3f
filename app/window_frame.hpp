// The main window's frame: the off-screen pixmap each frame is painted into and everything
// known of it, its client copy, where each widget drew, the widgets a frame is pending for,
// the marker the frame waits on and what the window shows. app/frames.* moves a frame through it.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <bitset>
#include <cstdint>

#include "draw/area.hpp"
#include "draw/frame_canvas.hpp"
#include "widgets/graph.hpp"

namespace taskheat {

inline constexpr int widget_count = 10;  // the main window's widgets
// Widgets by their place in paint order (bit i: widget i).
using WidgetSet = std::bitset<widget_count>;

// The chart's part of the frame as a whole repaint leaves it without the crosshair, kept on
// the server while it stays true, so that a frame in which only the crosshair changed copies
// it back and draws the crosshair over it: its cost does not grow with what the chart holds.
struct KeptChart {
    Pixmap pixmap = 0;  // of the chart's bounds; made on first use
    int width = 0, height = 0;
    bool valid = false;    // the pixmap holds that part for `chart` as it is now
    mosskit::Graph chart;  // what it was kept of
};

// Each frame ends by replacing this property of the window with nothing; its PropertyNotify
// (or an error for that request) says the server has processed the frame.
struct FrameMarker {
    Atom atom = 0;             // 0: frames end without one
    bool out = false;          // sent and not yet come back
    std::int64_t sent_ms = 0;  // when, on the monotonic clock
    unsigned long serial = 0;  // the request's, to know its error
};

struct WindowFrame {
    // Frames are painted off screen and then copied to the window: the rounded look blends
    // shadows over what is beneath, which must be the plain background every time, not the
    // previous frame's shadow (and the window never shows half a frame).
    Pixmap pixmap = 0;
    GC gc = nullptr;
    int width = 0, height = 0;
    // The client's copy of the frame, over which the rounded boxes are blended.
    mosskit::FrameCanvas canvas;
    // The widgets whose pixels changed since the last frame: none, no frame is due; all, the
    // whole window is.
    WidgetSet pending;
    // What each widget drew in the last frame (paint order), while the frame's copy follows.
    std::array<mosskit::Area, widget_count> drawn{};
    bool drawn_known = false;
    KeptChart kept_chart;
    FrameMarker marker;
    // What StructureNotify said of the window: 0 while its size has not been reported.
    int window_width = 0, window_height = 0;
    bool mapped = false;
    bool obscured = false;  // VisibilityNotify said nothing of the window can be seen
};

// Makes the frame pixmap (width x height, on `window`'s screen), its GC and its copy, and
// attaches the copy; a frame made before on the same display is given back first.
void make_window_frame(WindowFrame& frame, Display* display, int screen, Window window, int width,
                       int height);

// Frees the frame's GC, the kept chart's pixmap and the copy's box copies and GCs; nothing
// draws into the frame afterwards.
void release_window_frame(WindowFrame& frame, Display* display);

}  // namespace taskheat

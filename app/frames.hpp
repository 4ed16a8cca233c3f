// How a frame of the main window goes. Anything that changes what the window shows asks for a
// frame, of the whole window or of one widget, and the requests add up in the frame's pending
// set until the event loop has drained its batch. The frame is drawn once the window can be
// seen and the server has processed the previous frame, which the marker at each frame's end
// says. It is painted whole, or only where the changed widgets draw (for the chart alone, its
// kept picture and the crosshair over it); every drawing is noted in the frame's client copy.
// The painted part is copied to the window, and the frame is kept as the retained copy that
// answers Expose.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "app/main_window.hpp"
#include "shell/screenshot.hpp"
#include "widgets/widget.hpp"

namespace taskheat {

// Asks for a frame of the whole window, which the event loop paints once it has drained the
// queue, so that a burst of events costs one frame. take_frame_request answers and clears
// the request.
void request_frame(MainWindow& w);
bool take_frame_request(MainWindow& w);

// Asks for a frame in which only `widget` looks different (to the rest of what is asked).
void request_widget_frame(MainWindow& w, const mosskit::Widget& widget);

// How long a frame waits for the previous one's marker before it is drawn anyway.
inline constexpr std::int64_t marker_patience_ms = 1000;

// True when a frame is asked for, some of the window can be seen, and the server has
// processed the previous frame (or its marker is overdue). Hidden, nothing is drawn: the
// request waits until the window is seen again.
bool frame_due(const MainWindow& w, std::int64_t now_ms);

// When a frame that waits for the marker is drawn anyway; INT64_MAX when none waits so.
std::int64_t frame_wait_until(const MainWindow& w);

// Unmapped or wholly covered: frames would show nothing.
bool window_hidden(const MainWindow& w);

// Keeps the window's size, map state and visibility from ConfigureNotify, MapNotify,
// UnmapNotify and VisibilityNotify (the layout itself ignores them).
void note_structure(MainWindow& w, const XEvent& event);

// A PropertyNotify of the frame marker: the server has processed the last frame.
void note_property(MainWindow& w, const XPropertyEvent& event);

// An X error for the marker's request counts as its PropertyNotify: true when one ended the
// wait. Call it once the errors read so far have been handled (after XPending).
bool note_marker_error(MainWindow& w);

// Paints the frame: the background, then every widget in creation order (nothing
// before the window is built).
void paint_main_window(MainWindow& w);

// Paints the frame, copies it to the window while mapped, ends it with the marker (sent at
// `now_ms`), flushes and keeps the frame as the retained copy; the request is answered.
// When only some widgets changed, only the part of the frame they drew in is redrawn and
// copied (the other widgets are painted too, but send only what reaches into that part); when
// only the chart changed, its kept picture is copied back and the crosshair drawn over it, so
// a crosshair move costs the crosshair's requests, not the chart's. The pixels are those of a
// whole repaint. Nothing in it waits for a reply.
void render_frame(MainWindow& w, std::int64_t now_ms = 0);

// Paints the frame if a request waits, for a picture of what the window would show now
// (the screenshot of a hidden window).
void bring_frame_up_to_date(MainWindow& w);

// What the window shows, for the screenshot: the finished frame and the background around
// it, at the window's size as StructureNotify said, else as the server says.
mosskit::FramePicture frame_picture(const MainWindow& w);

}  // namespace taskheat

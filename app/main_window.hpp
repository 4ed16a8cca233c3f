// The monitor's one window: its two drawing styles, its ten widgets at fixed places,
// the frame they are painted into and the order each input event is offered in.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/key_map.hpp"
#include "draw/area.hpp"
#include "draw/frame_canvas.hpp"
#include "draw/styles.hpp"
#include "shell/screenshot.hpp"
#include "shell/themes.hpp"
#include "widgets/button.hpp"
#include "widgets/graph.hpp"
#include "widgets/label.hpp"
#include "widgets/list_view.hpp"
#include "widgets/text_entry.hpp"

namespace taskheat {

inline constexpr int widget_count = 10;
// Every widget of the window, as a set of places in paint order (bit i: widget i).
inline constexpr std::uint32_t every_widget = (1u << widget_count) - 1;

// The chart's part of the frame as a whole repaint leaves it without the crosshair, kept on
// the server while it stays true, so that a frame in which only the crosshair changed copies
// it back and draws the crosshair over it: its cost does not grow with what the chart holds.
struct KeptChart {
    Pixmap pixmap = 0;  // of the chart's bounds; made on first use
    int width = 0, height = 0;
    bool valid = false;    // the pixmap holds that part for `chart` as it is now
    mosskit::Graph chart;  // what it was kept of
};

// The X values main creates, the frame and the widgets, in creation (and paint) order.
struct MainWindow {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    Atom wm_delete_window = 0;
    unsigned long background = 0;  // the window's background pixel
    // Frames are painted off screen and then copied whole to the window: the rounded
    // look blends shadows over what is beneath, which must be the plain background every
    // time, not the previous frame's shadow (and the window never shows half a frame).
    Pixmap frame = 0;
    GC frame_gc = nullptr;
    int frame_width = 0, frame_height = 0;
    // What StructureNotify said of the window: 0 while its size has not been reported.
    int window_width = 0, window_height = 0;
    bool mapped = false;
    bool obscured = false;      // VisibilityNotify said nothing of the window can be seen
    bool frame_wanted = false;  // something changed what the window shows since the last frame
    // The widgets whose pixels changed since the last frame, by their place in paint order;
    // 0 counts as every one.
    std::uint32_t changed_widgets = 0;
    // What each widget drew in the last frame (paint order), while the frame's copy follows.
    std::array<mosskit::Area, widget_count> drawn{};
    bool drawn_known = false;
    // Each frame ends by replacing this property of the window with nothing; its
    // PropertyNotify (or an error for that request) says the server has processed the
    // frame. 0: frames end without one.
    Atom frame_marker = 0;
    bool marker_out = false;  // sent and not yet come back
    std::int64_t marker_sent_ms = 0;
    unsigned long marker_serial = 0;  // the request's, to know its error
    KeyMapChanges key_map_changes;    // what other clients changed in the map since its refresh
    // The client's copy of the frame, over which the rounded boxes are blended.
    mosskit::FrameCanvas canvas;
    KeptChart kept_chart;
    const mosskit::Theme* theme = nullptr;  // the chosen theme, or none
    std::unique_ptr<mosskit::StyleList> styles;
    mosskit::Label title;
    mosskit::Label status;
    mosskit::Graph chart;
    mosskit::ListView table;
    mosskit::Label caption;
    mosskit::TextEntry top_entry;
    mosskit::Button refresh_button;
    mosskit::Button stop_button;
    mosskit::Button example_button;
    mosskit::Label summary;
    bool built = false;
};

// Fills `w` from the X values main created, registers the "default" and "dark" styles,
// and creates the ten widgets and the frame they paint into. The buttons do nothing until
// the commands bind them.
void build_main_window(MainWindow& w, Display* display, int screen, Window window, GC gc,
                       unsigned long background, Atom wm_delete_window, const mosskit::Theme* theme);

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

// Asks for a frame of the whole window, which the event loop paints once it has drained the
// queue, so that a burst of events costs one frame. take_frame_request answers and clears
// the request.
void request_frame(MainWindow& w);
bool take_frame_request(MainWindow& w);

// Asks for a frame in which only `widget` looks different (to the rest of what is asked).
void request_widget_frame(MainWindow& w, const mosskit::Widget& widget);

// Whether the frame asked for redraws the whole window.
bool whole_frame_wanted(const MainWindow& w);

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

// Paints the frame if a request waits, for a picture of what the window would show now
// (the screenshot of a hidden window).
void bring_frame_up_to_date(MainWindow& w);

// What the window shows, for the screenshot: the finished frame and the background around
// it, at the window's size as StructureNotify said, else as the server says.
mosskit::FramePicture frame_picture(const MainWindow& w);

// Frees the frame's GC and the canvas's box copies and GCs; nothing draws into the frame
// afterwards.
void release_main_window_frame(MainWindow& w);

// Drops the styles; their fonts stay loaded until the display goes.
void destroy_main_window_styles(MainWindow& w);

// Input dispatch: each returns true when a widget consumed the event (repaint wanted). A
// motion counts only when it changes what is shown: the crosshair moves, comes or goes, or
// a drag moves the selection or the chart. A key the Top: entry takes changes the entry
// alone, which `only` (when given) is then set to, so its frame redraws no more; else nullptr.
bool offer_key(MainWindow& w, XKeyEvent& event, const mosskit::Widget** only = nullptr);
bool offer_press(MainWindow& w, const XButtonEvent& event);
bool offer_release(MainWindow& w, const XButtonEvent& event);
bool offer_motion(MainWindow& w, const XMotionEvent& event);
// The pointer left the window: true when the chart's crosshair has to go.
bool offer_leave(MainWindow& w);

// The one widget a motion can change, so the frame it asks for redraws that alone: the entry
// while it drag-selects, else the chart (its crosshair or its pan).
const mosskit::Widget& motion_widget(const MainWindow& w);

// The number of rows the reports and the table show: the top-count entry's text.
long current_row_count(const MainWindow& w);

// Sets a label's text and clears its highlight range.
void set_label_text(mosskit::Label& label, const std::string& text);

}  // namespace taskheat

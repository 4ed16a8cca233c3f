// Frames of the main window: asked for, paced by the marker, painted whole or for the widgets
// that changed, noted in the client copy, copied to the window and kept for Expose
// (app/frames.hpp tells the way in full).
#include "app/frames.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "draw/area.hpp"
#include "draw/frame_canvas.hpp"
#include "draw/retained_copy.hpp"
#include "shell/x_errors.hpp"

namespace taskheat {

namespace {

void fill_background(MainWindow& w, const mosskit::Area& area) {
    XSetForeground(w.display, w.frame.gc, w.background);
    XFillRectangle(w.display, w.frame.pixmap, w.frame.gc, area.x0, area.y0,
                   static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()));
}

// The frame's copy begins as the background everywhere, and every widget paints over it in
// order, each noting what it drew.
void paint_widgets(MainWindow& w) {
    WindowFrame& frame = w.frame;
    mosskit::begin_frame_canvas(frame.canvas, static_cast<std::uint32_t>(w.background));
    mosskit::take_touched_area(frame.canvas);
    std::size_t i = 0;
    each_widget(w, [&frame, &i](auto& widget) {
        mosskit::paint(widget);
        frame.drawn[i++] = mosskit::take_touched_area(frame.canvas);
    });
    // Without the copy nothing is noted, and what the widgets drew is not known.
    frame.drawn_known = mosskit::frame_canvas_for(w.display, frame.pixmap) != nullptr;
}

bool canvas_attached(const MainWindow& w) { return mosskit::frame_canvas_for(w.display, w.frame.pixmap); }

// Where the `changed` widgets drew in the latest paint: before a frame of only them, where
// it must redraw (whatever else drew there, a neighbour's shadow, is drawn again within it);
// after it, where they draw now.
mosskit::Area changed_area(const WindowFrame& frame, const WidgetSet& changed) {
    mosskit::Area area;
    for (std::size_t i = 0; i < changed.size(); ++i)
        if (changed.test(i)) area = mosskit::united(area, frame.drawn[i]);
    return mosskit::clipped_to(area, frame.width, frame.height);
}

// Redraws `area` of the frame as a whole repaint would: filled, and every widget painted,
// sending only what reaches into it, clipped to it. False when the frame must be painted
// whole after all: a changed widget now draws outside the area, or a box read back.
bool repaint_area(MainWindow& w, const WidgetSet& changed, const mosskit::Area& area) {
    const mosskit::Widget& chart = w.chart.base;
    if (mosskit::overlaps(area, {chart.x0, chart.y0, chart.x1, chart.y1})) w.frame.kept_chart.valid = false;
    XRectangle clip{static_cast<short>(area.x0), static_cast<short>(area.y0),
                    static_cast<unsigned short>(area.width()), static_cast<unsigned short>(area.height())};
    XSetClipRectangles(w.display, w.gc, 0, 0, &clip, 1, Unsorted);
    fill_background(w, area);
    mosskit::redraw_only(w.frame.canvas, area);
    paint_widgets(w);
    mosskit::redraw_everywhere(w.frame.canvas);
    XSetClipMask(w.display, w.gc, None);
    return mosskit::no_box_read_back(w.frame.canvas) &&
           mosskit::contains(area, changed_area(w.frame, changed));
}

bool only_some_changed(const MainWindow& w, const WidgetSet& changed) {
    return changed.any() && !changed.all() && w.frame.drawn_known && canvas_attached(w);
}

// The widget's place in paint order; widget_count when it is none of the window's.
std::size_t place_of(MainWindow& w, const mosskit::Widget& widget) {
    std::size_t place = 0, found = widget_count;
    each_widget(w, [&](auto& candidate) {
        if (&candidate.base == &widget) found = place;
        ++place;
    });
    return found;
}

WidgetSet just(std::size_t place) { return WidgetSet{}.set(place); }

mosskit::Area chart_bounds(const MainWindow& w) {
    const mosskit::Widget& b = w.chart.base;
    return mosskit::clipped_to({b.x0, b.y0, b.x1, b.y1}, w.frame.width, w.frame.height);
}

// Copies the chart's part of the frame, which holds what a whole repaint without the
// crosshair holds there, into the kept picture.
void keep_chart(MainWindow& w) {
    WindowFrame& frame = w.frame;
    KeptChart& kept = frame.kept_chart;
    const mosskit::Area bounds = chart_bounds(w);
    if (bounds.empty()) return;
    if (kept.pixmap && (kept.width != bounds.width() || kept.height != bounds.height())) {
        XFreePixmap(w.display, kept.pixmap);
        kept.pixmap = 0;
    }
    if (!kept.pixmap) {
        kept.pixmap = XCreatePixmap(w.display, frame.pixmap, static_cast<unsigned>(bounds.width()),
                                    static_cast<unsigned>(bounds.height()),
                                    static_cast<unsigned>(DefaultDepth(w.display, w.screen)));
        kept.width = bounds.width();
        kept.height = bounds.height();
    }
    XCopyArea(w.display, frame.pixmap, kept.pixmap, frame.gc, bounds.x0, bounds.y0,
              static_cast<unsigned>(bounds.width()), static_cast<unsigned>(bounds.height()), 0, 0);
    kept.chart = w.chart;
    kept.valid = true;
}

// Runs `work` with the chart's crosshair hidden.
template <typename Work>
bool without_crosshair(MainWindow& w, Work&& work) {
    const bool hovering = w.chart.hovering;
    w.chart.hovering = false;
    const bool done = work();
    w.chart.hovering = hovering;
    return done;
}

// The frame holds what a whole repaint without the crosshair leaves: every widget is noted in
// the frame's copy as such a repaint notes it, and nothing is sent. False when a box read back.
bool note_without_crosshair(MainWindow& w) {
    return without_crosshair(w, [&w] {
        mosskit::redraw_only(w.frame.canvas, {});
        paint_widgets(w);
        mosskit::redraw_everywhere(w.frame.canvas);
        return mosskit::no_box_read_back(w.frame.canvas);
    });
}

// The chart's picture without the crosshair, kept before or painted and kept now. False when
// a whole frame has to be painted.
bool chart_without_crosshair(MainWindow& w) {
    const KeptChart& kept = w.frame.kept_chart;
    if (kept.valid && mosskit::same_picture_but_crosshair(kept.chart, w.chart)) {
        const mosskit::Area bounds = chart_bounds(w);
        XCopyArea(w.display, kept.pixmap, w.frame.pixmap, w.frame.gc, 0, 0,
                  static_cast<unsigned>(bounds.width()), static_cast<unsigned>(bounds.height()), bounds.x0,
                  bounds.y0);
        return note_without_crosshair(w);
    }
    const WidgetSet chart = just(place_of(w, w.chart.base));
    if (!without_crosshair(w, [&] { return repaint_area(w, chart, changed_area(w.frame, chart)); }))
        return false;
    keep_chart(w);
    return true;
}

// A frame in which only the chart changed: its picture without the crosshair with the
// crosshair drawn over it. That is what a whole repaint shows, as no later widget draws where
// the crosshair does (checked). False when the frame has to be painted as any other;
// `painted` is the part that changed.
bool chart_frame(MainWindow& w, mosskit::Area& painted) {
    if (!chart_without_crosshair(w)) return false;
    WindowFrame& frame = w.frame;
    mosskit::take_touched_area(frame.canvas);
    mosskit::paint_crosshair(w.chart);
    const mosskit::Area crosshair = mosskit::take_touched_area(frame.canvas);
    const std::size_t index = place_of(w, w.chart.base);
    for (std::size_t later = index + 1; later < frame.drawn.size(); ++later)
        if (mosskit::overlaps(crosshair, frame.drawn[later])) return false;
    const mosskit::Area bounds = chart_bounds(w);
    if (!mosskit::contains(bounds, crosshair)) return false;
    frame.drawn[index] = mosskit::united(frame.drawn[index], crosshair);
    painted = bounds;
    return true;
}

// Paints what the frame needs and returns the part of it that changed.
mosskit::Area paint_frame(MainWindow& w, const WidgetSet& changed) {
    if (only_some_changed(w, changed)) {
        mosskit::Area area;
        if (changed == just(place_of(w, w.chart.base)) && chart_frame(w, area)) return area;
        area = changed_area(w.frame, changed);
        if (!area.empty() && repaint_area(w, changed, area)) return area;
    }
    paint_main_window(w);
    // Kept now, while the crosshair is away, so that the frame of its coming is cheap too.
    if (!mosskit::crosshair_shown(w.chart) && canvas_attached(w)) keep_chart(w);
    return {0, 0, w.frame.width, w.frame.height};
}

// An unmapped window keeps nothing drawn into it; its Expose on mapping is answered from the
// frame. The size and map state come from StructureNotify, not from a request.
void copy_to_window(MainWindow& w, const mosskit::Area& painted) {
    const WindowFrame& frame = w.frame;
    if (!frame.mapped) return;
    int width = frame.window_width > 0 ? std::min(frame.window_width, frame.width) : frame.width;
    int height = frame.window_height > 0 ? std::min(frame.window_height, frame.height) : frame.height;
    const mosskit::Area shown = mosskit::intersection(painted, {0, 0, width, height});
    if (!shown.empty())
        XCopyArea(w.display, frame.pixmap, w.window, frame.gc, shown.x0, shown.y0,
                  static_cast<unsigned>(shown.width()), static_cast<unsigned>(shown.height()), shown.x0,
                  shown.y0);
}

// Replacing the property with nothing answers with a PropertyNotify after everything before
// it: one frame in flight, and no reply waited for. Not an append, which fails once another
// client has given the property another type or format.
void send_marker(MainWindow& w, std::int64_t now_ms) {
    FrameMarker& marker = w.frame.marker;
    if (!marker.atom) return;
    XLockDisplay(w.display);  // no other thread's request between the serial and its request
    marker.serial = NextRequest(w.display);
    XChangeProperty(w.display, w.window, marker.atom, XA_INTEGER, 32, PropModeReplace, nullptr, 0);
    XUnlockDisplay(w.display);
    marker.out = true;
    marker.sent_ms = now_ms;
}

}  // namespace

void paint_main_window(MainWindow& w) {
    if (!w.built) return;
    w.frame.kept_chart.valid = false;
    fill_background(w, {0, 0, w.frame.width, w.frame.height});
    paint_widgets(w);
}

void render_frame(MainWindow& w, std::int64_t now_ms) {
    const WidgetSet changed = w.frame.pending;
    w.frame.pending.reset();
    if (!w.built) return;
    copy_to_window(w, paint_frame(w, changed));
    send_marker(w, now_ms);
    XFlush(w.display);
    const WindowFrame& frame = w.frame;
    mosskit::keep_retained_copy(w.display, w.window, frame.pixmap, frame.gc, frame.width, frame.height);
}

void request_frame(MainWindow& w) { w.frame.pending.set(); }

bool take_frame_request(MainWindow& w) {
    const bool wanted = w.frame.pending.any();
    w.frame.pending.reset();
    return wanted;
}

void request_widget_frame(MainWindow& w, const mosskit::Widget& widget) {
    // A widget not of the window could have changed anything: the whole window then.
    const std::size_t place = place_of(w, widget);
    if (place < widget_count)
        w.frame.pending.set(place);
    else
        request_frame(w);
}

bool window_hidden(const MainWindow& w) { return !w.frame.mapped || w.frame.obscured; }

bool frame_due(const MainWindow& w, std::int64_t now_ms) {
    if (w.frame.pending.none() || window_hidden(w)) return false;
    const FrameMarker& marker = w.frame.marker;
    return !marker.out || now_ms - marker.sent_ms >= marker_patience_ms;
}

std::int64_t frame_wait_until(const MainWindow& w) {
    const FrameMarker& marker = w.frame.marker;
    if (w.frame.pending.none() || window_hidden(w) || !marker.out)
        return std::numeric_limits<std::int64_t>::max();
    return marker.sent_ms + marker_patience_ms;
}

void note_property(MainWindow& w, const XPropertyEvent& event) {
    // The window manager changes properties of the window too: only the marker counts.
    FrameMarker& marker = w.frame.marker;
    if (marker.atom && event.window == w.window && event.atom == marker.atom) marker.out = false;
}

bool note_marker_error(MainWindow& w) {
    FrameMarker& marker = w.frame.marker;
    if (!marker.out || !mosskit::take_x_error(w.display, marker.serial)) return false;
    marker.out = false;
    return true;
}

void bring_frame_up_to_date(MainWindow& w) {
    if (w.frame.pending.any() && w.built) paint_main_window(w);
}

void note_structure(MainWindow& w, const XEvent& event) {
    switch (event.type) {
        case VisibilityNotify:
            w.frame.obscured = event.xvisibility.state == VisibilityFullyObscured;
            break;
        case ConfigureNotify:
            w.frame.window_width = event.xconfigure.width;
            w.frame.window_height = event.xconfigure.height;
            break;
        case MapNotify:
            w.frame.mapped = true;
            break;
        case UnmapNotify:
            w.frame.mapped = false;
            break;
        default:
            break;
    }
}

mosskit::FramePicture frame_picture(const MainWindow& w) {
    mosskit::FramePicture picture;
    picture.display = w.display;
    picture.frame = w.frame.pixmap;
    picture.frame_width = w.frame.width;
    picture.frame_height = w.frame.height;
    picture.background = w.background;
    // The window was created on the root's visual and colormap.
    picture.visual = DefaultVisual(w.display, w.screen);
    picture.colormap = DefaultColormap(w.display, w.screen);
    picture.width = w.frame.window_width;
    picture.height = w.frame.window_height;
    XWindowAttributes attributes{};
    if (picture.width <= 0 || picture.height <= 0) {
        // No ConfigureNotify yet (none comes without a window manager): ask once.
        bool known = XGetWindowAttributes(w.display, w.window, &attributes) != 0;
        picture.width = known ? attributes.width : w.frame.width;
        picture.height = known ? attributes.height : w.frame.height;
    }
    return picture;
}

}  // namespace taskheat

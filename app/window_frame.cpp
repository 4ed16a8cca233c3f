// The frame's server resources: made with the window, given back before the display closes.
#include "app/window_frame.hpp"

namespace taskheat {

namespace {

void free_kept_chart(WindowFrame& frame, Display* display) {
    if (frame.kept_chart.pixmap) XFreePixmap(display, frame.kept_chart.pixmap);
    frame.kept_chart = KeptChart{};
}

}  // namespace

void make_window_frame(WindowFrame& frame, Display* display, int screen, Window window, int width,
                       int height) {
    // Made again on the same connection (the tests build the window again): give back the
    // frame it had.
    if (frame.pixmap && frame.canvas.display == display) {
        if (frame.gc) XFreeGC(display, frame.gc);
        XFreePixmap(display, frame.pixmap);
        free_kept_chart(frame, display);
    }
    frame.kept_chart = KeptChart{};
    frame.width = width;
    frame.height = height;
    frame.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                 static_cast<unsigned>(DefaultDepth(display, screen)));
    XGCValues values{};
    values.graphics_exposures = False;  // copies from a pixmap are always whole
    frame.gc = XCreateGC(display, frame.pixmap, GCGraphicsExposures, &values);
    mosskit::init_frame_canvas(frame.canvas, display, frame.pixmap, width, height);
    mosskit::attach_frame_canvas(&frame.canvas);
    frame.drawn_known = false;
}

void release_window_frame(WindowFrame& frame, Display* display) {
    if (!frame.gc) return;
    mosskit::release_frame_canvas(frame.canvas);
    free_kept_chart(frame, display);
    XFreeGC(display, frame.gc);
    frame.gc = nullptr;
}

}  // namespace taskheat

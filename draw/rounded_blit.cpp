// Rounded boxes composited into a drawable, over the frame's copy or over pixels read back.
#include "draw/rounded_blit.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "draw/area.hpp"
#include "draw/frame_canvas.hpp"
#include "draw/rounded_rect.hpp"
#include "draw/screen_image.hpp"
#include "shell/themes.hpp"
#include "shell/x_errors.hpp"

namespace mosskit {

namespace {

// Draws a rounded box by blending its cached image over what the drawable already holds.
// blit_rounded turns corners and style into a spec, fetches the image and asks the attached canvas
// to composite it. Without a canvas, or when the canvas refuses, read_back_blit fetches the
// destination, blends on the client and uploads the result; if the read fails too, it draws an
// opaque rendering. The trace pointer is shared by the whole process and consulted only where a
// canvas mirrors the drawable.
std::vector<FrameBox>*& box_trace() {
    static std::vector<FrameBox>* trace = nullptr;
    return trace;
}

bool drawable_size(Display* display, Drawable drawable, int& width, int& height) {
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    XErrorTrap trap = begin_x_error_trap(display);
    Status ok = XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth);
    // The trap is ended first in the condition, so that it is closed even when the call itself
    // reported failure.
    bool failed = end_x_error_trap(trap) || !ok;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return !failed;
}

// XGetImage raises BadMatch for an area outside the drawable or a window that is not viewable; the
// trap turns that into nullptr. The caller destroys a returned image.
XImage* read_area(Display* display, Drawable drawable, const Area& r) {
    XErrorTrap trap = begin_x_error_trap(display);
    XImage* read = XGetImage(display, drawable, r.x0, r.y0, r.width(), r.height(), AllPlanes, ZPixmap);
    if (end_x_error_trap(trap) && read) {
        XDestroyImage(read);
        read = nullptr;
    }
    return read;
}

// A pixel read back, as 0x00RRGGBB.
std::uint32_t read_pixel(XImage* read, bool direct, const PixelFormat* format, int col, int row) {
    std::uint32_t q;
    if (direct) {
        // Rows are stepped by bytes_per_line because they may be padded; memcpy avoids reading a
        // char buffer through an integer pointer.
        const char* at = read->data + static_cast<std::ptrdiff_t>(row) * read->bytes_per_line + col * 4;
        std::memcpy(&q, at, 4);
    } else {
        q = static_cast<std::uint32_t>(XGetPixel(read, col, row));
    }
    return format ? rgb888_of(*format, q) : q;
}

// The image's pixels over the read destination, for the clipped rectangle.
std::vector<std::uint32_t> composite(const RoundedImage& img, int ox, int oy, const Area& clip, XImage* read,
                                     const PixelFormat* format) {
    // Four-byte pixels with the lowest byte first are read straight from memory; other layouts go
    // through the slower XGetPixel.
    bool direct = read->bits_per_pixel == 32 && read->byte_order == LSBFirst;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(clip.width()) * clip.height());
    std::uint32_t* dst = out.data();
    for (int row = 0; row < clip.height(); ++row) {
        // Starts at the image pixel that falls on the clip's left edge: with ox = -5 and clip.x0 =
        // 0, that is column 5.
        const std::uint32_t* src =
            img.pixels.data() + static_cast<std::size_t>(clip.y0 + row - oy) * img.width + (clip.x0 - ox);
        for (int col = 0; col < clip.width(); ++col) {
            std::uint32_t p = src[col];
            *dst++ =
                (p >> 24) == 255 ? p & 0xFFFFFF : blend_over(p, read_pixel(read, direct, format, col, row));
        }
    }
    return out;
}

// Blends over pixels read back from the drawable, whose size is known; an unreadable
// destination (not viewable, partly off screen) gets the box over the assumed backdrop.
bool read_back_blit(Display* display, Drawable drawable, GC gc, const RoundRectSpec& spec,
                    const RoundedImage& img, int ox, int oy, int dw, int dh) {
    // The read must stay inside the drawable, since one pixel beyond it makes the whole XGetImage
    // fail.
    const Area clip = clipped_to({ox, oy, ox + img.width, oy + img.height}, dw, dh);
    if (clip.empty()) return true;
    FrameCanvas* canvas = frame_canvas_for(display, drawable);
    if (XImage* read = read_area(display, drawable, clip)) {
        std::vector<std::uint32_t> out = composite(img, ox, oy, clip, read, converting_format(display));
        XDestroyImage(read);
        if (canvas)
            record_composite(*canvas, img, ox, oy, clip.x0, clip.y0, clip.width(), clip.height(), out.data());
        return put_rgb888_image(display, drawable, gc, out.data(), clip.width(), clip.height(), clip.x0,
                                clip.y0);
    }
    // This image has the same pad as img, so ox and oy fit it too. Its margin is painted as well,
    // in the backdrop colour darkened by the shadow.
    RoundedImage opaque = render_rounded_opaque(spec);
    // The whole rectangle becomes unknown to the copy, so a later box blending over it reads back.
    if (canvas) note_unknown(display, drawable, ox, oy, ox + opaque.width, oy + opaque.height);
    return put_rgb888_image(display, drawable, gc, opaque.pixels.data(), opaque.width, opaque.height, ox, oy);
}

}  // namespace

bool blit_rounded(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1, int radius,
                  Rgb top, Rgb bottom, Rgb edge, double opacity_scale, std::optional<Rgb> backdrop) {
    int w = x1 - x0, h = y1 - y0;
    if (w <= 2 || h <= 2) return false;
    int screen = DefaultScreen(display);
    // Byte-wide channels or wider: a shallower screen cannot show the blends.
    if (!visual_pixel_format(DefaultVisual(display, screen)) || DefaultDepth(display, screen) < 24)
        return false;

    const RoundedStyle& st = rounded_style();
    RoundRectSpec spec;
    spec.width = w;
    spec.height = h;
    // A radius above half the shorter side would put the corner centres past each other; a 60 by
    // 20 box asked for 15 gets 10.
    spec.radius = std::max(std::min(radius, std::min(w, h) >> 1), 0);
    spec.border_width = st.border_width;
    spec.shadow_offset = st.shadow_offset;
    spec.shadow_blur = st.shadow_blur;
    spec.opacity = opacity_scale * st.shadow_alpha;
    spec.top = top;
    spec.bottom = bottom;
    spec.edge = edge;
    spec.backdrop = backdrop.value_or(st.base_colour);
    // The reference points into the cache, which a later miss may empty, so it must not be kept
    // beyond this call.
    const RoundedImage& img = cached_rounded_image(spec);

    int ox = x0 - img.pad, oy = y0 - img.pad;
    if (FrameCanvas* canvas = frame_canvas_for(display, drawable)) {
        // A refusal has drawn nothing, so the box can still be blended from the start below.
        const bool read_back = !composite_on_canvas(*canvas, img, spec, ox, oy);
        if (std::vector<FrameBox>* trace = box_trace())
            trace->push_back({ox, oy, ox + img.width, oy + img.height, read_back});
        if (!read_back) return true;
        // The canvas knows its own size, which spares the XGetGeometry round trip needed without
        // one.
        return read_back_blit(display, drawable, gc, spec, img, ox, oy, canvas->width, canvas->height);
    }
    int dw = 0, dh = 0;
    if (!drawable_size(display, drawable, dw, dh)) return false;
    return read_back_blit(display, drawable, gc, spec, img, ox, oy, dw, dh);
}

void trace_frame_boxes(std::vector<FrameBox>* trace) { box_trace() = trace; }

}  // namespace mosskit

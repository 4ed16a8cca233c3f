// The client's copy of an off-screen frame: every pixel the program filled or blended there
// itself, and where the server drew on its own (text, lines). Rounded boxes are blended over
// this copy instead of over pixels read back from the server, and each finished box is kept
// in a server-side pixmap, so a box that looks as before costs one copy and no pixel upload.
// The copy is the frame's drawings in order rather than an image of it: only the pixels
// beneath translucent box edges are ever asked for, so a frame costs what it draws, not
// what the window measures.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "draw/area.hpp"
#include "draw/box_upload.hpp"
#include "draw/rounded_rect.hpp"

namespace mosskit {

// Pixels x0 to x1 (exclusive) of row y of the frame.
struct FrameSpan {
    int y = 0, x0 = 0, x1 = 0;
    bool empty() const { return x1 <= x0; }
};

// Pixels a box left in the frame: the bounding area of the part it covers, and the spans of
// each row it covers.

struct CoveredPixels {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    std::vector<std::uint32_t> pixels;   // 0x00RRGGBB, the bounding area row by row
    std::vector<FrameSpan> spans;        // row by row, left to right
    std::vector<std::size_t> row_first;  // each row's first span; one more entry at the end
};

// One drawing into the frame, in drawing order.
struct CanvasOp {
    enum class Kind : std::uint8_t { Fill, Unknown, Pixels };
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // clipped to the frame, x1, y1 exclusive
    Kind kind = Kind::Unknown;
    std::uint32_t pixel = 0;                       // Fill: 0x00RRGGBB
    std::shared_ptr<const CoveredPixels> covered;  // Pixels
};

// One blended box kept on the server: what it was blended from, its pixels cut to the part
// of the frame it covers, and the pixmaps that hold them there (shared by every kept box
// with the same pixels).
struct BoxCopy {
    RoundRectSpec spec;
    int ox = 0, oy = 0;                  // where the image's pixel (0, 0) lay in the frame
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the covered part, x1, y1 exclusive
    std::vector<std::uint32_t> under;    // the frame beneath its translucent pixels, in run order
    std::shared_ptr<const CoveredPixels> covered;
    std::vector<char> mask_bits;  // the covered pixels, as XCreateBitmapFromData takes them
    std::uint64_t hash = 0;       // of the pixels and the mask, for finding boxes that look alike
    std::shared_ptr<BoxPixmaps> server;
    std::size_t last_frame = 0;  // the frame that last drew it
};

struct FrameCanvas {
    Display* display = nullptr;
    Drawable drawable = 0;  // the frame pixmap this copy mirrors
    int width = 0;
    int height = 0;
    std::vector<CanvasOp> ops;  // since the frame began; none before the first frame
    GC copy_gc = nullptr;       // made on first use, for masked copies
    std::vector<BoxCopy> copies;
    PieceStore pieces;        // what boxes are built from on the server
    std::size_t frame = 0;    // counts begin_frame_canvas calls
    std::size_t uploads = 0;  // boxes built on the server, for diagnostics and tests
    // While only part of the frame is redrawn: that part (see redraw_only).
    std::optional<Area> redrawn;
    bool redraw_read_back = false;  // a box read the server's pixels back meanwhile
    Area touched;                   // what the drawings since take_touched_area cover
};

// Sets up the copy of a drawable of the given size; nothing is sent to the server.
void init_frame_canvas(FrameCanvas& canvas, Display* display, Drawable drawable, int width, int height);

// Frees the kept box copies and the GC on the canvas's display.
void release_frame_canvas(FrameCanvas& canvas);

// Box drawing consults the attached canvas when it draws into that canvas's drawable;
// nullptr detaches it (boxes are then blended over pixels read back). Main thread only.
void attach_frame_canvas(FrameCanvas* canvas);
FrameCanvas* frame_canvas_for(Display* display, Drawable drawable);

// A frame begins: the whole drawable was just filled with `pixel`.
void begin_frame_canvas(FrameCanvas& canvas, std::uint32_t pixel);

// From now on only the drawings that reach into `area` are sent, and the caller clips its
// own GCs to it; every drawing is still noted, so the copy stays that of the whole frame.
// Sound when the server's frame already holds, outside `area`, what the drawings put there:
// the caller redraws everything that can have changed and everything drawn over it.
void redraw_only(FrameCanvas& canvas, const Area& area);

// Sends every drawing again.
void redraw_everywhere(FrameCanvas& canvas);

// False when a box read the server's pixels back since redraw_only: outside the redrawn part
// those may hold drawings that come later in the frame, so the caller draws the whole frame
// again.
bool no_box_read_back(const FrameCanvas& canvas);

// Whether a drawing within `bounds` goes to the server: always, unless a canvas mirrors the
// drawable and redraws a part of it that `bounds` misses.
bool canvas_sends(Display* display, Drawable drawable, const Area& bounds);

// What the drawings noted since the last call cover (empty for none), and starts anew.
Area take_touched_area(FrameCanvas& canvas);

// What the copy knows the frame holds at (x, y), as 0x00RRGGBB; nullopt where it does not.
std::optional<std::uint32_t> canvas_pixel(const FrameCanvas& canvas, int x, int y);

// What the server drew into a drawable besides the boxes. Each does nothing when no canvas
// mirrors the drawable. Rectangles are x, y, width, height as Xlib takes them.
void note_fill(Display* display, Drawable drawable, std::uint32_t pixel, int x, int y, int width, int height);
// XDrawRectangle's outline; only one-pixel lines around a real area are followed, the rest
// counts as unknown.
void note_outline(Display* display, Drawable drawable, std::uint32_t pixel, int x, int y, int width,
                  int height, int line_width);
// Anything else the server drew within (x0, y0)-(x1, y1), corners exclusive at x1, y1.
void note_unknown(Display* display, Drawable drawable, int x0, int y0, int x1, int y1);
// Where XDrawString of `text` at (x, y) may put ink; empty without a font or text.
Area text_area(const XFontStruct* font, int x, int y, const std::string& text);

// Blends the image, whose pixel (0, 0) lies at (ox, oy), over the canvas and draws the result
// into the canvas's drawable, sending only the pixels it covers. False when a pixel it blends
// over is unknown: nothing was drawn and the caller reads the frame back instead.
bool composite_on_canvas(FrameCanvas& canvas, const RoundedImage& image, const RoundRectSpec& spec, int ox,
                         int oy);

// After a box was blended over pixels read back: the covered pixels are now known.
void record_composite(FrameCanvas& canvas, const RoundedImage& image, int ox, int oy, int x0, int y0,
                      int width, int height, const std::uint32_t* result);

}  // namespace mosskit

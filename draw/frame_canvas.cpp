// The client's copy of the frame, the notes that keep it true, and the boxes blended over it.
#include "draw/frame_canvas.hpp"

#include <algorithm>

#include "draw/area.hpp"
#include "draw/screen_image.hpp"
#include "shell/pixel_format.hpp"

namespace mosskit {

namespace {

FrameCanvas*& attached() {
    static FrameCanvas* canvas = nullptr;
    return canvas;
}

Area clipped(const FrameCanvas& c, int x0, int y0, int x1, int y1) {
    return clipped_to({x0, y0, x1, y1}, c.width, c.height);
}

// A pixel the server was told to draw, as the copy's 0x00RRGGBB.
std::uint32_t copy_word(Display* display, std::uint32_t pixel) {
    const PixelFormat* format = converting_format(display);
    return format ? rgb888_of(*format, pixel) : pixel & 0xFFFFFF;
}

// Past this many drawings in one frame the copy forgets them all: boxes then read back, which
// is slower but still right, and the list cannot grow without bound between frames.
constexpr std::size_t op_limit = 8192;

void push_op(FrameCanvas& c, const Area& a, CanvasOp::Kind kind, std::uint32_t pixel,
             std::shared_ptr<const CoveredPixels> covered = nullptr) {
    if (a.empty()) return;
    c.touched = united(c.touched, a);
    if (c.ops.size() >= op_limit) {
        c.ops.clear();
        kind = CanvasOp::Kind::Unknown;
        covered = nullptr;
        push_op(c, {0, 0, c.width, c.height}, kind, 0);
        return;
    }
    // Whatever a whole-frame drawing hides no longer matters.
    if (kind != CanvasOp::Kind::Pixels && a.x0 == 0 && a.y0 == 0 && a.x1 == c.width && a.y1 == c.height)
        c.ops.clear();
    c.ops.push_back({a.x0, a.y0, a.x1, a.y1, kind, pixel, std::move(covered)});
}

void set_area(FrameCanvas& c, const Area& a, std::uint32_t pixel, bool known) {
    if (known)
        push_op(c, a, CanvasOp::Kind::Fill, copy_word(c.display, pixel));
    else
        push_op(c, a, CanvasOp::Kind::Unknown, 0);
}

// Columns of one row of the frame, `to` exclusive.
struct ColumnRange {
    int from, to;
};

// Resolves pixels from the newest drawing back, among those of `near` (indices into the
// canvas's list, in drawing order); `pending` holds the parts of a row still unresolved.
struct Resolver {
    const FrameCanvas& canvas;
    std::vector<std::size_t> near;
    std::vector<ColumnRange> pending, next;

    // Takes what [lo, hi) of the row holds from `value` into `out`, whose first pixel is at
    // `out_x`; false when the drawing is unknown there.
    template <typename Value>
    bool take(int lo, int hi, int out_x, std::uint32_t* out, bool known, Value value) {
        next.clear();
        for (const ColumnRange& part : pending) {
            const int from = std::max(part.from, lo), to = std::min(part.to, hi);
            if (from >= to) {
                next.push_back(part);
                continue;
            }
            if (!known) return false;
            for (int x = from; x < to; ++x) out[x - out_x] = value(x);
            if (part.from < from) next.push_back({part.from, from});
            if (to < part.to) next.push_back({to, part.to});
        }
        pending.swap(next);
        return true;
    }

    // Pixels [from, to) of row y into `out`; false when one of them is unknown.
    bool row(int y, int from, int to, std::uint32_t* out) {
        pending.assign(1, {from, to});
        for (auto newest = near.rbegin(); newest != near.rend() && !pending.empty(); ++newest) {
            const CanvasOp& op = canvas.ops[*newest];
            if (y < op.y0 || y >= op.y1 || to <= op.x0 || from >= op.x1) continue;
            if (op.kind != CanvasOp::Kind::Pixels) {
                const std::uint32_t pixel = op.pixel;
                if (!take(op.x0, op.x1, from, out, op.kind == CanvasOp::Kind::Fill,
                          [pixel](int) { return pixel; }))
                    return false;
                continue;
            }
            const CoveredPixels& covered = *op.covered;
            const auto line_index = static_cast<std::size_t>(y - covered.y0);
            const std::uint32_t* line =
                covered.pixels.data() + line_index * static_cast<std::size_t>(covered.x1 - covered.x0);
            const int left = covered.x0;
            for (std::size_t s = covered.row_first[line_index]; s < covered.row_first[line_index + 1]; ++s)
                take(covered.spans[s].x0, covered.spans[s].x1, from, out, true,
                     [line, left](int x) { return line[x - left]; });
        }
        return pending.empty();
    }
};

// The drawings that touch `area`, for resolving pixels within it.
Resolver resolver_for(const FrameCanvas& canvas, const Area& area) {
    Resolver resolver{canvas, {}, {}, {}};
    for (std::size_t i = 0; i < canvas.ops.size(); ++i) {
        const CanvasOp& op = canvas.ops[i];
        if (op.x0 < area.x1 && area.x0 < op.x1 && op.y0 < area.y1 && area.y0 < op.y1)
            resolver.near.push_back(i);
    }
    return resolver;
}

// Indexes the spans of a box's covered pixels by row.
void index_rows(CoveredPixels& cp) {
    cp.row_first.assign(static_cast<std::size_t>(cp.y1 - cp.y0) + 1, cp.spans.size());
    for (std::size_t s = cp.spans.size(); s-- > 0;)
        cp.row_first[static_cast<std::size_t>(cp.spans[s].y - cp.y0)] = s;
    // Rows without a span start where the next row does.
    for (std::size_t r = cp.row_first.size() - 1; r-- > 0;)
        cp.row_first[r] = std::min(cp.row_first[r], cp.row_first[r + 1]);
}

// A copy about to be dropped: the last one to use its pixmaps frees them.
void forget_copy(BoxCopy& copy) {
    if (copy.server && copy.server.use_count() == 1) free_box_pixmaps(*copy.server);
    copy.server = nullptr;
}

// Kept copies of the boxes and their pressed or hovered variants; past this the copies that
// the current frame has not drawn are dropped.
constexpr std::size_t copy_limit = 64;

// Before a copy is added: at copy_limit, drops the copies this frame has not drawn, or else
// the oldest.
void drop_copies_over_limit(FrameCanvas& c) {
    if (c.copies.size() < copy_limit) return;
    auto stale = [&c](const BoxCopy& copy) { return copy.last_frame != c.frame; };
    for (BoxCopy& copy : c.copies)
        if (stale(copy)) forget_copy(copy);
    c.copies.erase(std::remove_if(c.copies.begin(), c.copies.end(), stale), c.copies.end());
    if (c.copies.size() < copy_limit) return;
    forget_copy(c.copies.front());  // one frame of this many boxes: drop the oldest
    c.copies.erase(c.copies.begin());
}

// A run of the image clipped to the frame, in frame coordinates; empty when outside.
FrameSpan frame_span(const PixelRun& run, int ox, int oy, const Area& clip) {
    int y = oy + run.row;
    if (y < clip.y0 || y >= clip.y1) return {y, 0, 0};
    return {y, std::max(ox + run.x0, clip.x0), std::min(ox + run.x1, clip.x1)};
}

// The pixels a box leaves in the frame: blended over `under` where translucent, with a
// depth-1 mask of them, one bit per pixel and rows of whole bytes as XCreateBitmapFromData
// takes them.
struct BlendedBox {
    std::shared_ptr<CoveredPixels> covered;
    std::vector<char> mask_bits;
};

BlendedBox blend_box(const RoundedImage& image, int ox, int oy, const Area& clip, const Area& box,
                     const std::vector<std::uint32_t>& under) {
    const int width = box.width(), height = box.height();
    const int stride = (width + 7) / 8;
    BlendedBox blended{std::make_shared<CoveredPixels>(),
                       std::vector<char>(static_cast<std::size_t>(stride) * height, 0)};
    CoveredPixels& covered = *blended.covered;
    covered.x0 = box.x0;
    covered.y0 = box.y0;
    covered.x1 = box.x1;
    covered.y1 = box.y1;
    covered.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    std::size_t next_under = 0;
    for (const PixelRun& run : image.runs) {
        FrameSpan span = frame_span(run, ox, oy, clip);
        if (span.empty()) continue;
        const std::uint32_t* src = image.pixels.data() + static_cast<std::size_t>(run.row) * image.width;
        const auto row = static_cast<std::size_t>(span.y - box.y0);
        std::uint32_t* out = covered.pixels.data() + row * width;
        char* mask_row = blended.mask_bits.data() + row * stride;
        covered.spans.push_back(span);
        for (int x = span.x0; x < span.x1; ++x) {
            const std::uint32_t p = src[x - ox];
            const int column = x - box.x0;
            out[column] = run.translucent ? blend_over(p, under[next_under++]) : p & 0xFFFFFF;
            mask_row[column / 8] = static_cast<char>(mask_row[column / 8] | (1 << (column % 8)));
        }
    }
    index_rows(covered);
    return blended;
}

std::uint64_t content_hash(const CoveredPixels& covered, const std::vector<char>& mask_bits) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over words and mask bytes
    for (std::uint32_t word : covered.pixels) hash = (hash ^ word) * 1099511628211ull;
    for (char byte : mask_bits) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    return hash;
}

// A kept box whose pixels on the server are the same as these, wherever it lies.
std::shared_ptr<BoxPixmaps> same_pixels(const FrameCanvas& c, const BoxCopy& copy) {
    for (const BoxCopy& kept : c.copies)
        if (kept.hash == copy.hash && kept.x1 - kept.x0 == copy.x1 - copy.x0 &&
            kept.y1 - kept.y0 == copy.y1 - copy.y0 && kept.mask_bits == copy.mask_bits &&
            kept.covered->pixels == copy.covered->pixels)
            return kept.server;
    return nullptr;
}

// The rows of the covered part where the box and its shadow run straight down its sides.
void straight_rows(const RoundRectSpec& spec, int oy, int pad, const Area& box, int& y0, int& y1) {
    const int top = oy + pad - box.y0;  // the box's first row, counted from the covered part's
    y0 = top + spec.radius + std::max(spec.shadow_offset, 0);
    y1 = top + spec.height - spec.radius + std::min(spec.shadow_offset, 0);
}

// The box blended over `under`, on the server once for all the kept boxes that look alike.
BoxCopy make_copy(FrameCanvas& c, const RoundedImage& image, const RoundRectSpec& spec, int ox, int oy,
                  const Area& clip, const Area& box, std::vector<std::uint32_t>&& under) {
    BlendedBox blended = blend_box(image, ox, oy, clip, box, under);
    const std::uint64_t hash = content_hash(*blended.covered, blended.mask_bits);
    BoxCopy copy{.spec = spec,
                 .ox = ox,
                 .oy = oy,
                 .x0 = box.x0,
                 .y0 = box.y0,
                 .x1 = box.x1,
                 .y1 = box.y1,
                 .under = std::move(under),
                 .covered = std::move(blended.covered),
                 .mask_bits = std::move(blended.mask_bits),
                 .hash = hash,
                 .server = nullptr,
                 .last_frame = 0};
    copy.server = same_pixels(c, copy);
    if (copy.server) return copy;
    int y0 = 0, y1 = 0;
    straight_rows(spec, oy, image.pad, box, y0, y1);
    const BoxPixels pixels{box.width(), box.height(), copy.covered->pixels.data(), copy.mask_bits.data()};
    copy.server = build_box_pixmaps(c.pieces, pixels, y0, y1);
    ++c.uploads;
    return copy;
}

void draw_copy(FrameCanvas& c, const BoxCopy& copy) {
    Area sent{copy.x0, copy.y0, copy.x1, copy.y1};
    if (c.redrawn) sent = intersection(sent, *c.redrawn);
    if (sent.empty()) return;
    XGCValues values{};
    values.clip_mask = copy.server->mask;
    values.clip_x_origin = copy.x0;
    values.clip_y_origin = copy.y0;
    XChangeGC(c.display, c.copy_gc, GCClipMask | GCClipXOrigin | GCClipYOrigin, &values);
    XCopyArea(c.display, copy.server->pixmap, c.drawable, c.copy_gc, sent.x0 - copy.x0, sent.y0 - copy.y0,
              static_cast<unsigned>(sent.width()), static_cast<unsigned>(sent.height()), sent.x0, sent.y0);
}

BoxCopy* find_copy(FrameCanvas& c, const RoundRectSpec& spec, int ox, int oy, const Area& box,
                   const std::vector<std::uint32_t>& under) {
    for (BoxCopy& copy : c.copies)
        if (copy.ox == ox && copy.oy == oy && copy.x0 == box.x0 && copy.y0 == box.y0 && copy.x1 == box.x1 &&
            copy.y1 == box.y1 && copy.spec == spec && copy.under == under)
            return &copy;
    return nullptr;
}

// The frame's copy takes the box's pixels where it covers.
void apply_copy(FrameCanvas& c, const BoxCopy& copy) {
    push_op(c, {copy.x0, copy.y0, copy.x1, copy.y1}, CanvasOp::Kind::Pixels, 0, copy.covered);
}

void ensure_gc(FrameCanvas& c) {
    if (c.copy_gc) return;
    XGCValues values{};
    values.graphics_exposures = False;  // copies between pixmaps are always whole
    c.copy_gc = XCreateGC(c.display, c.drawable, GCGraphicsExposures, &values);
}

}  // namespace

void init_frame_canvas(FrameCanvas& canvas, Display* display, Drawable drawable, int width, int height) {
    if (canvas.display && canvas.display != display) {
        // Another connection: what the old one held on its server is gone with it.
        canvas.copies.clear();
        canvas.copy_gc = nullptr;
        canvas.pieces = PieceStore{};
    }
    canvas.display = display;
    canvas.drawable = drawable;
    canvas.width = std::max(width, 0);
    canvas.height = std::max(height, 0);
    canvas.ops.clear();
    init_piece_store(canvas.pieces, display, drawable);
}

void release_frame_canvas(FrameCanvas& canvas) {
    if (attached() == &canvas) attached() = nullptr;
    for (BoxCopy& copy : canvas.copies) forget_copy(copy);
    canvas.copies.clear();
    release_piece_store(canvas.pieces);
    if (canvas.copy_gc) XFreeGC(canvas.display, canvas.copy_gc);
    canvas.copy_gc = nullptr;
}

void attach_frame_canvas(FrameCanvas* canvas) { attached() = canvas; }

FrameCanvas* frame_canvas_for(Display* display, Drawable drawable) {
    FrameCanvas* c = attached();
    if (c && c->display == display && c->drawable == drawable) return c;
    return nullptr;
}

void begin_frame_canvas(FrameCanvas& canvas, std::uint32_t pixel) {
    ++canvas.frame;
    set_area(canvas, {0, 0, canvas.width, canvas.height}, pixel, true);
}

std::optional<std::uint32_t> canvas_pixel(const FrameCanvas& canvas, int x, int y) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return std::nullopt;
    Resolver resolver = resolver_for(canvas, {x, y, x + 1, y + 1});
    std::uint32_t pixel = 0;
    if (!resolver.row(y, x, x + 1, &pixel)) return std::nullopt;
    return pixel;
}

void note_fill(Display* display, Drawable drawable, std::uint32_t pixel, int x, int y, int width,
               int height) {
    FrameCanvas* c = frame_canvas_for(display, drawable);
    if (!c || width <= 0 || height <= 0) return;
    set_area(*c, clipped(*c, x, y, x + width, y + height), pixel, true);
}

void note_outline(Display* display, Drawable drawable, std::uint32_t pixel, int x, int y, int width,
                  int height, int line_width) {
    FrameCanvas* c = frame_canvas_for(display, drawable);
    if (!c || width < 0 || height < 0) return;
    // Wide lines, and the lines a flat rectangle degenerates to, join the way the server
    // chooses; only the plain one-pixel frame is followed.
    if (line_width > 1 || width == 0 || height == 0) {
        int half = line_width / 2 + 1;
        note_unknown(display, drawable, x - half, y - half, x + width + half + 1, y + height + half + 1);
        return;
    }
    // The one-pixel outline runs along x .. x + width and y .. y + height, both ends included.
    set_area(*c, clipped(*c, x, y, x + width + 1, y + 1), pixel, true);
    set_area(*c, clipped(*c, x, y + height, x + width + 1, y + height + 1), pixel, true);
    set_area(*c, clipped(*c, x, y, x + 1, y + height + 1), pixel, true);
    set_area(*c, clipped(*c, x + width, y, x + width + 1, y + height + 1), pixel, true);
}

void note_unknown(Display* display, Drawable drawable, int x0, int y0, int x1, int y1) {
    FrameCanvas* c = frame_canvas_for(display, drawable);
    if (!c) return;
    set_area(*c, clipped(*c, x0, y0, x1, y1), 0, false);
}

Area text_area(const XFontStruct* font, int x, int y, const std::string& text) {
    if (!font || text.empty()) return {};
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct ink{};
    XTextExtents(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()), &direction,
                 &ascent, &descent, &ink);
    return {x + std::min<int>(ink.lbearing, 0), y - std::max<int>(ink.ascent, ascent),
            x + std::max<int>(ink.rbearing, ink.width), y + std::max<int>(ink.descent, descent)};
}

void redraw_only(FrameCanvas& canvas, const Area& area) {
    canvas.redrawn = area;
    canvas.redraw_read_back = false;
}

void redraw_everywhere(FrameCanvas& canvas) { canvas.redrawn.reset(); }

bool no_box_read_back(const FrameCanvas& canvas) { return !canvas.redraw_read_back; }

bool canvas_sends(Display* display, Drawable drawable, const Area& bounds) {
    const FrameCanvas* c = frame_canvas_for(display, drawable);
    return !c || !c->redrawn || overlaps(*c->redrawn, bounds);
}

Area take_touched_area(FrameCanvas& canvas) {
    Area touched = canvas.touched;
    canvas.touched = {};
    return touched;
}

bool composite_on_canvas(FrameCanvas& c, const RoundedImage& image, const RoundRectSpec& spec, int ox,
                         int oy) {
    Area clip = clipped(c, ox, oy, ox + image.width, oy + image.height);
    if (clip.empty()) return true;
    // What lies beneath the translucent pixels decides the result; all of it must be known.
    std::vector<std::uint32_t> under;
    Area box{clip.x1, clip.y1, clip.x0, clip.y0};  // bounds of the covered pixels
    Resolver beneath = resolver_for(c, clip);
    for (const PixelRun& run : image.runs) {
        FrameSpan span = frame_span(run, ox, oy, clip);
        if (span.empty()) continue;
        box = {std::min(box.x0, span.x0), std::min(box.y0, span.y), std::max(box.x1, span.x1),
               std::max(box.y1, span.y + 1)};
        if (!run.translucent) continue;
        std::size_t at = under.size();
        under.resize(at + static_cast<std::size_t>(span.x1 - span.x0));
        if (!beneath.row(span.y, span.x0, span.x1, under.data() + at)) {
            if (c.redrawn) c.redraw_read_back = true;  // the caller reads the frame back
            return false;
        }
    }
    if (box.empty()) return true;
    ensure_gc(c);
    BoxCopy* copy = find_copy(c, spec, ox, oy, box, under);
    if (!copy) {
        drop_copies_over_limit(c);
        c.copies.push_back(make_copy(c, image, spec, ox, oy, clip, box, std::move(under)));
        copy = &c.copies.back();
    }
    copy->last_frame = c.frame;
    apply_copy(c, *copy);
    draw_copy(c, *copy);
    return true;
}

void record_composite(FrameCanvas& c, const RoundedImage& image, int ox, int oy, int x0, int y0, int width,
                      int height, const std::uint32_t* result) {
    Area a = clipped(c, x0, y0, x0 + width, y0 + height);
    if (a.empty()) return;
    auto covered = std::make_shared<CoveredPixels>();
    covered->x0 = a.x0;
    covered->y0 = a.y0;
    covered->x1 = a.x1;
    covered->y1 = a.y1;
    covered->pixels.assign(static_cast<std::size_t>(a.width()) * a.height(), 0);
    for (int y = a.y0; y < a.y1; ++y) {
        const std::uint32_t* src = image.pixels.data() + static_cast<std::size_t>(y - oy) * image.width;
        const std::uint32_t* from = result + static_cast<std::size_t>(y - y0) * width;
        std::uint32_t* to = covered->pixels.data() + static_cast<std::size_t>(y - a.y0) * a.width();
        for (int x = a.x0; x < a.x1; ++x) {
            if ((src[x - ox] >> 24) == 0) continue;  // not covered: the frame beneath shows
            to[x - a.x0] = from[x - x0] & 0xFFFFFF;
            FrameSpan* last = covered->spans.empty() ? nullptr : &covered->spans.back();
            if (last && last->y == y && last->x1 == x)
                ++last->x1;
            else
                covered->spans.push_back({y, x, x + 1});
        }
    }
    index_rows(*covered);
    push_op(c, a, CanvasOp::Kind::Pixels, 0, std::move(covered));
}

}  // namespace mosskit

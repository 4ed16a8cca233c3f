// Boxes built on the server from pieces sent once.
#include "draw/box_upload.hpp"

#include <X11/Xutil.h>

#include <cstring>

#include "draw/screen_image.hpp"

namespace mosskit {

namespace {

// Pieces are needed only while a box is built; past this many the store starts afresh, so
// that a run through many looks cannot pile them up on the server.
constexpr std::size_t piece_limit = 256;

// pixel_piece trusts this list to name live pixmaps, so the entries go together with the pixmaps.
// The byte counts in s.sent run on over such a restart.
void free_pieces(PieceStore& s) {
    // The GC may still have one of these as its tile. The X server keeps a pixmap's storage until
    // no resource refers to it.
    for (const StoredPiece& piece : s.pieces) XFreePixmap(s.display, piece.pixmap);
    s.pieces.clear();
}

// A GC works only on drawables of the depth it was made for, hence one made from s.drawable and
// one from a depth-1 bitmap. Any such bitmap will do, and the GC outlives it.
void ensure_gcs(PieceStore& s, Pixmap bitmap) {
    XGCValues values{};
    values.graphics_exposures = False;  // copies between pixmaps are always whole
    // With graphics exposures on, the X default, the server would answer each XCopyArea with a
    // NoExpose event.
    if (!s.gc) s.gc = XCreateGC(s.display, s.drawable, GCGraphicsExposures, &values);
    values.background = 0;  // mask images: 0 bits are not the box's
    if (!s.mask_gc) s.mask_gc = XCreateGC(s.display, bitmap, GCGraphicsExposures | GCBackground, &values);
}

// Bits run from the lowest up, in rows of whole bytes. In a box 12 wide the stride is 2, so pixel
// (10, 3) is bit 2 of byte 3 * 2 + 1 = 7.
bool mine(const BoxPixels& box, int x, int y) {
    const auto stride = static_cast<std::size_t>((box.width + 7) / 8);
    return (box.mask_bits[static_cast<std::size_t>(y) * stride + x / 8] >> (x % 8) & 1) != 0;
}

// The pixels a piece sends: a column, a row, or an area of the box.
std::vector<std::uint32_t> piece_words(const BoxPixels& box, const BoxPiece& piece, int& width, int& height) {
    // A column is sized by its tile rows, not by the area it covers: tile rows 2 .. 29 give 1 x 28
    // words even if the piece fills only rows 5 .. 8. Side pieces that reuse the middle's tile
    // therefore yield the same words, and find_piece matches them.
    const bool column = piece.kind == BoxPiece::Kind::Column;
    const int x0 = column ? piece.tile_x : piece.x0, y0 = column ? piece.tile_y0 : piece.y0;
    width = column ? 1 : piece.x1 - piece.x0;
    height = column                              ? piece.tile_y1 - piece.tile_y0
             : piece.kind == BoxPiece::Kind::Row ? 1
                                                 : piece.y1 - piece.y0;
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(words.data() + static_cast<std::size_t>(y) * width,
                    box.pixels + static_cast<std::size_t>(y0 + y) * box.width + x0,
                    static_cast<std::size_t>(width) * sizeof(std::uint32_t));
    return words;
}

// The mask of an image piece, as XCreateBitmapFromData takes it (rows of whole bytes).
std::vector<char> piece_bits(const BoxPixels& box, const BoxPiece& piece) {
    // Bits are counted from the piece's own left edge, not the box's. For columns 5 .. 14 the
    // stride is 2, and box column 14 becomes bit 1 of byte 1.
    const int width = piece.x1 - piece.x0, stride = (width + 7) / 8;
    std::vector<char> bits(static_cast<std::size_t>(stride) * (piece.y1 - piece.y0), 0);
    for (int y = piece.y0; y < piece.y1; ++y)
        for (int x = piece.x0; x < piece.x1; ++x)
            if (mine(box, x, y)) {
                char& byte = bits[static_cast<std::size_t>(y - piece.y0) * stride + (x - piece.x0) / 8];
                byte = static_cast<char>(byte | 1 << ((x - piece.x0) % 8));
            }
    return bits;
}

// Returns a reference so that the caller can add to the counter in place.
std::size_t& part_bytes(BoxBytes& sent, BoxPiece::Part part) {
    switch (part) {
        case BoxPiece::Part::Gradient:
            return sent.gradients;
        case BoxPiece::Part::Edge:
            return sent.edges;
        case BoxPiece::Part::Corner:
            return sent.corners;
        case BoxPiece::Part::Whole:
            break;
    }
    return sent.whole;
}

// The size must match as well as the words, since 2 x 3 and 3 x 2 pixels make equally long lists.
// Kind and part are not compared, so a row and an image with the same pixels share a pixmap. The
// pointer holds only until s.pieces next changes.
const StoredPiece* find_piece(const PieceStore& s, int width, int height,
                              const std::vector<std::uint32_t>& words) {
    for (const StoredPiece& piece : s.pieces)
        if (piece.width == width && piece.height == height && piece.words == words) return &piece;
    return nullptr;
}

// The pixmap of a piece's pixels, sent unless the store holds the same already.
Pixmap pixel_piece(PieceStore& s, const BoxPixels& box, const BoxPiece& piece) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> words = piece_words(box, piece, width, height);
    // A hit sends nothing and adds nothing to the byte counts.
    if (const StoredPiece* known = find_piece(s, width, height, words)) return known->pixmap;
    const int screen = DefaultScreen(s.display);
    Pixmap pixmap =
        XCreatePixmap(s.display, s.drawable, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<unsigned>(DefaultDepth(s.display, screen)));
    put_rgb888_image(s.display, pixmap, s.gc, words.data(), width, height, 0, 0);
    // Counted at 4 bytes a pixel, and before the move below empties the vector.
    part_bytes(s.sent, piece.part) += words.size() * sizeof(std::uint32_t);
    s.pieces.push_back({width, height, std::move(words), pixmap});
    return pixmap;
}

// An image piece's mask, straight into the box's mask (drawn in the GC's foreground 1 and
// background 0).
void put_mask(PieceStore& s, Pixmap mask, const BoxPixels& box, const BoxPiece& piece) {
    const auto width = static_cast<unsigned>(piece.x1 - piece.x0),
               height = static_cast<unsigned>(piece.y1 - piece.y0);
    std::vector<char> bits = piece_bits(box, piece);
    // The row padding of 8 bits matches the whole-byte rows of piece_bits; a line length of 0 lets
    // Xlib work it out from the width.
    XImage* image = XCreateImage(s.display, DefaultVisual(s.display, DefaultScreen(s.display)), 1, XYBitmap,
                                 0, bits.data(), width, height, 8, 0);
    if (!image) return;
    // XCreateImage fills in the display's own orders, but piece_bits puts the leftmost pixel in
    // the lowest bit. Without these two lines a display that is MSB first would get the mask's
    // bits in the wrong places.
    image->byte_order = LSBFirst;
    image->bitmap_bit_order = LSBFirst;
    XPutImage(s.display, mask, s.mask_gc, image, 0, 0, piece.x0, piece.y0, width, height);
    // XDestroyImage would otherwise free the data along with the structure.
    image->data = nullptr;  // the bits are the vector's
    XDestroyImage(image);
    // Masks are not kept in the store, so the same mask put again is sent and counted again.
    s.sent.masks += bits.size();
}

void tile(PieceStore& s, Drawable into, Pixmap tile_pixmap, const BoxPiece& piece) {
    XGCValues values{};
    values.fill_style = FillTiled;
    values.tile = tile_pixmap;
    // The tile starts at the piece, wherever the piece lies in the box.
    values.ts_x_origin = piece.x0;
    // A column's tile begins at box row tile_y0, which may lie above the piece. With tile_y0 = 2
    // and y0 = 5, the first row drawn is tile row 3, which is box row 5 again.
    values.ts_y_origin = piece.kind == BoxPiece::Kind::Column ? piece.tile_y0 : piece.y0;
    // The GC is left tiled. XCopyArea takes no notice of the fill style, so image pieces can
    // follow without a reset.
    XChangeGC(s.display, s.gc, GCFillStyle | GCTile | GCTileStipXOrigin | GCTileStipYOrigin, &values);
    XFillRectangle(s.display, into, s.gc, piece.x0, piece.y0, static_cast<unsigned>(piece.x1 - piece.x0),
                   static_cast<unsigned>(piece.y1 - piece.y0));
}

// XRectangle has 16-bit fields, so piece coordinates must stay below 32768.
XRectangle rectangle_of(const BoxPiece& piece) {
    return {static_cast<short>(piece.x0), static_cast<short>(piece.y0),
            static_cast<unsigned short>(piece.x1 - piece.x0),
            static_cast<unsigned short>(piece.y1 - piece.y0)};
}

}  // namespace

// Sends nothing to the server. The drawable must still exist whenever a box is built, since new
// pixmaps are created against it.
void init_piece_store(PieceStore& store, Display* display, Drawable drawable) {
    store.display = display;
    store.drawable = drawable;
}

// Needs the display still open. A store that was never given one is left alone, and a second call
// finds nothing to free.
void release_piece_store(PieceStore& store) {
    if (!store.display) return;
    free_pieces(store);
    if (store.gc) XFreeGC(store.display, store.gc);
    if (store.mask_gc) XFreeGC(store.display, store.mask_gc);
    store.gc = nullptr;
    store.mask_gc = nullptr;
}

// These pixmaps are the box's own, not the store's, so they outlast free_pieces. Zeroing the ids
// makes a second call do nothing.
void free_box_pixmaps(BoxPixmaps& box) {
    if (box.pixmap) XFreePixmap(box.display, box.pixmap);
    if (box.mask) XFreePixmap(box.display, box.mask);
    box.pixmap = box.mask = 0;
}

std::shared_ptr<BoxPixmaps> build_box_pixmaps(PieceStore& s, const BoxPixels& box, int straight_y0,
                                              int straight_y1) {
    Display* d = s.display;
    auto built = std::make_shared<BoxPixmaps>();
    built->display = d;
    built->width = box.width;
    built->height = box.height;
    const auto width = static_cast<unsigned>(box.width), height = static_cast<unsigned>(box.height);
    const int screen = DefaultScreen(d);
    // X refuses a pixmap with a side of 0, so the box must be at least 1 x 1.
    built->pixmap =
        XCreatePixmap(d, s.drawable, width, height, static_cast<unsigned>(DefaultDepth(d, screen)));
    built->mask = XCreatePixmap(d, s.drawable, width, height, 1);
    ensure_gcs(s, built->mask);
    // Only here, between boxes: the loop below uses piece pixmaps as it goes. A single box may
    // therefore push the store past the limit until the next build.
    if (s.pieces.size() > piece_limit) free_pieces(s);

    // A new pixmap's contents are undefined, so the mask is cleared first. The foreground then
    // stays 1 for put_mask and for the final fill.
    XSetForeground(d, s.mask_gc, 0);
    XFillRectangle(d, built->mask, s.mask_gc, 0, 0, width, height);
    XSetForeground(d, s.mask_gc, 1);
    std::vector<XRectangle> whole_pieces;  // mask: pieces all of whose pixels are the box's
    for (const BoxPiece& piece : split_box(box, straight_y0, straight_y1)) {
        const Pixmap pixels = pixel_piece(s, box, piece);
        if (piece.kind == BoxPiece::Kind::Image) {
            // Copies the whole rectangle, pixels that are not the box's included; the mask is what
            // keeps those out.
            XCopyArea(d, pixels, built->pixmap, s.gc, 0, 0, static_cast<unsigned>(piece.x1 - piece.x0),
                      static_cast<unsigned>(piece.y1 - piece.y0), piece.x0, piece.y0);
        } else {
            tile(s, built->pixmap, pixels, piece);
        }
        if (!piece.holes) {
            whole_pieces.push_back(rectangle_of(piece));
            continue;
        }
        put_mask(s, built->mask, box, piece);
    }
    // One request covers all the full pieces. It can wait until after the put masks because pieces
    // do not overlap, so neither overwrites the other's bits.
    if (!whole_pieces.empty())
        XFillRectangles(d, built->mask, s.mask_gc, whole_pieces.data(),
                        static_cast<int>(whole_pieces.size()));
    return built;
}

}  // namespace mosskit

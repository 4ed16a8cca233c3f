// A blended box put on the server as a pixmap and a mask, built there from its pieces
// (draw/box_pieces.hpp): each distinct piece crosses the connection once, and the box is
// then tiled and copied together on the server, so that a box costs the bytes of its
// corners and edges rather than of its area.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "draw/box_pieces.hpp"

namespace mosskit {

// Bytes of pixels and masks sent for boxes, by the part of the box they were for.
struct BoxBytes {
    std::size_t gradients = 0;  // middle columns, tiled across
    std::size_t edges = 0;      // straight sides: tiled rows and the columns that vary
    std::size_t corners = 0;
    std::size_t whole = 0;  // boxes that did not split
    std::size_t masks = 0;  // masks of the images with holes
    std::size_t total() const { return gradients + edges + corners + whole + masks; }
};

// One piece as the server holds it: its pixels and its pixmap.
struct StoredPiece {
    int width = 0, height = 0;
    std::vector<std::uint32_t> words;  // 0x00RRGGBB
    Pixmap pixmap = 0;
};

// The pieces sent so far, shared by every box built from them, and the GCs that build.
struct PieceStore {
    Display* display = nullptr;
    Drawable drawable = 0;  // a drawable of the screen's depth, for creating pixmaps
    GC gc = nullptr;        // screen depth; made on first use
    GC mask_gc = nullptr;   // depth 1; made on first use
    std::vector<StoredPiece> pieces;
    BoxBytes sent;
};

void init_piece_store(PieceStore& store, Display* display, Drawable drawable);
// Frees the pieces' pixmaps and the GCs.
void release_piece_store(PieceStore& store);

// A box on the server: its pixels and a depth-1 mask of the pixels that are the box's.
// Shared by the box copies that look alike; the last one to go frees it (free_box_pixmaps),
// never a destructor, which may run after the display is closed.
struct BoxPixmaps {
    Display* display = nullptr;
    Pixmap pixmap = 0;
    Pixmap mask = 0;
    int width = 0, height = 0;
};

void free_box_pixmaps(BoxPixmaps& box);

// Builds the box on the server from its pieces; straight_y0 .. straight_y1 - 1 are the rows
// where its sides should run straight (see split_box).
std::shared_ptr<BoxPixmaps> build_box_pixmaps(PieceStore& store, const BoxPixels& box, int straight_y0,
                                              int straight_y1);

}  // namespace mosskit

// A blended box cut into what it repeats and what it does not, so that the server is sent
// each repeated part once: the columns of its straight middle (a vertical gradient, its top
// and bottom edges and the shadow beneath) as one column tiled across, the columns of its
// straight sides as one row tiled down where they do not change from row to row, and only
// the rest (the corners, the soft side edges over a gradient) as images. Each part is taken
// only where the pixels show it really repeats; no X here.
#pragma once

#include <cstdint>
#include <vector>

namespace mosskit {

// The box's pixels, row by row, and which of them are the box's (bit x % 8 of byte
// y * stride + x / 8, stride (width + 7) / 8); the others are left as the frame has them.
struct BoxPixels {
    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = nullptr;
    const char* mask_bits = nullptr;
};

struct BoxPiece {
    enum class Kind : std::uint8_t {
        Column,  // the pixels of column tile_x, rows tile_y0 .. tile_y1 - 1, tiled across
                 // x0 .. x1 - 1 and down y0 .. y1 - 1 from tile_y0
        Row,     // the pixels of row y0, columns x0 .. x1 - 1, tiled down y0 .. y1 - 1
        Image,   // the area's pixels as they are
    };
    // What the piece is of, for counting the bytes each costs.
    enum class Part : std::uint8_t { Gradient, Edge, Corner, Whole };
    Kind kind = Kind::Image;
    Part part = Part::Whole;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;        // x1, y1 exclusive
    bool holes = false;                        // an Image with pixels that are not the box's: it needs a mask
    int tile_x = 0, tile_y0 = 0, tile_y1 = 0;  // Column: the column that is tiled
};

// Pieces that together draw every pixel of the box exactly once and no other; tiled pieces
// hold only the box's pixels. Rows straight_y0 .. straight_y1 - 1 are where the box's sides
// are expected to run straight (a guess: the pixels decide what is tiled).
std::vector<BoxPiece> split_box(const BoxPixels& box, int straight_y0, int straight_y1);

}  // namespace mosskit

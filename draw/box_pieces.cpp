// Cutting a blended box into tiled columns, tiled rows and images.
#include "draw/box_pieces.hpp"

#include <algorithm>
#include <cstddef>

namespace mosskit {

namespace {

// A middle narrower than this is not worth a tile of its own.
constexpr int min_middle = 3;

struct Box {
    const BoxPixels& p;
    int stride;

    bool mine(int x, int y) const {
        return (p.mask_bits[static_cast<std::size_t>(y) * stride + x / 8] >> (x % 8) & 1) != 0;
    }
    std::uint32_t at(int x, int y) const { return p.pixels[static_cast<std::size_t>(y) * p.width + x]; }
    // The same box pixel, or the same absence of one.
    bool same(int xa, int ya, int xb, int yb) const {
        const bool a = mine(xa, ya);
        return a == mine(xb, yb) && (!a || at(xa, ya) == at(xb, yb));
    }
    bool same_columns(int a, int b) const {
        for (int y = 0; y < p.height; ++y)
            if (!same(a, y, b, y)) return false;
        return true;
    }
    // Whether every pixel of the area is the box's, and whether any is.
    void coverage(int x0, int y0, int x1, int y1, bool& all, bool& any) const {
        all = true;
        any = false;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const bool m = mine(x, y);
                all = all && m;
                any = any || m;
            }
    }
};

// The longest run of equal neighbouring columns, [from, to).
void widest_middle(const Box& box, int& from, int& to) {
    from = to = 0;
    int start = 0;
    for (int x = 1; x <= box.p.width; ++x) {
        if (x < box.p.width && box.same_columns(x, x - 1)) continue;
        if (x - start > to - from) {
            from = start;
            to = x;
        }
        start = x;
    }
}

void add_image(const Box& box, std::vector<BoxPiece>& out, BoxPiece::Part part, int x0, int y0, int x1,
               int y1) {
    if (x1 <= x0 || y1 <= y0) return;
    bool all = false, any = false;
    box.coverage(x0, y0, x1, y1, all, any);
    if (any) out.push_back({BoxPiece::Kind::Image, part, x0, y0, x1, y1, !all});
}

// The middle column tiled across, in runs of rows that are the box's.
void add_middle(const Box& box, std::vector<BoxPiece>& out, int from, int to) {
    for (int y = 0; y < box.p.height;) {
        if (!box.mine(from, y)) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < box.p.height && box.mine(from, end)) ++end;
        out.push_back(
            {BoxPiece::Kind::Column, BoxPiece::Part::Gradient, from, y, to, end, false, from, y, end});
        y = end;
    }
}

// How one column of a side runs through the straight rows: not the box's, one pixel all
// along, the same as the middle column (the gradient), or neither.
enum class Run : std::uint8_t { Absent, Constant, Middle, Varying };

Run column_run(const Box& box, int x, int y0, int y1, const BoxPiece* middle) {
    bool all = false, any = false;
    box.coverage(x, y0, x + 1, y1, all, any);
    if (!any) return Run::Absent;
    if (!all) return Run::Varying;
    bool constant = true, as_middle = middle != nullptr;
    for (int y = y0; y < y1; ++y) {
        constant = constant && box.at(x, y) == box.at(x, y0);
        as_middle = as_middle && box.at(x, y) == box.at(middle->tile_x, y);
    }
    if (constant) return Run::Constant;
    return as_middle ? Run::Middle : Run::Varying;
}

// The tiled middle piece that holds rows y0 .. y1 - 1 whole, if one does.
const BoxPiece* middle_over(const std::vector<BoxPiece>& middle, int y0, int y1) {
    for (const BoxPiece& piece : middle)
        if (piece.y0 <= y0 && y1 <= piece.y1) return &piece;
    return nullptr;
}

// Bytes a piece costs besides its pixels: the requests that create, put, copy and mask an
// image, and those that tile one.
constexpr int image_overhead = 112;
constexpr int tile_overhead = 48;

// How far into a corner row its pixels differ from the middle column's: the image of a
// corner on the left needs columns x0 .. the result - 1, one on the right the result .. x1 - 1.
int corner_reach(const Box& box, int x0, int x1, int y, int middle_x, bool left) {
    if (left) {
        for (int x = x1; x-- > x0;)
            if (!box.same(x, y, middle_x, y)) return x + 1;
        return x0;
    }
    for (int x = x0; x < x1; ++x)
        if (!box.same(x, y, middle_x, y)) return x;
    return x1;
}

// The middle column tiled over columns x0 .. x1 - 1 wherever it is the box's in rows y0 .. y1 - 1.
void add_middle_tiles(std::vector<BoxPiece>& out, const std::vector<BoxPiece>& middle, int x0, int x1, int y0,
                      int y1) {
    if (x1 <= x0) return;
    for (const BoxPiece& m : middle) {
        const int from = std::max(y0, m.y0), to = std::min(y1, m.y1);
        if (from < to)
            out.push_back({BoxPiece::Kind::Column, BoxPiece::Part::Gradient, x0, from, x1, to, false,
                           m.tile_x, m.tile_y0, m.tile_y1});
    }
}

// Rows y0 .. y1 - 1 of a side: where a row is the same as the middle column the middle's tile
// draws it, the rest is an image, in bands of rows as wide as their widest row, the bands
// chosen so that pixels and requests together cost the least.
void add_corner(const Box& box, std::vector<BoxPiece>& out, const std::vector<BoxPiece>& middle, int x0,
                int x1, int y0, int y1, bool left) {
    if (y1 <= y0) return;
    if (middle.empty()) {
        add_image(box, out, BoxPiece::Part::Corner, x0, y0, x1, y1);
        return;
    }
    const int rows = y1 - y0, middle_x = middle.front().tile_x;
    std::vector<int> width(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const int reach = corner_reach(box, x0, x1, y0 + r, middle_x, left);
        width[static_cast<std::size_t>(r)] = left ? reach - x0 : x1 - reach;
    }
    // best[i]: the least cost of rows 0 .. i - 1; from[i]: where its last band starts.
    std::vector<long> best(static_cast<std::size_t>(rows) + 1, 0);
    std::vector<int> from(static_cast<std::size_t>(rows) + 1, 0);
    for (int i = 1; i <= rows; ++i) {
        best[static_cast<std::size_t>(i)] = -1;
        int widest = 0;
        for (int j = i; j-- > 0;) {
            widest = std::max(widest, width[static_cast<std::size_t>(j)]);
            const long cost = best[static_cast<std::size_t>(j)] + static_cast<long>(i - j) * widest * 4 +
                              (widest > 0 ? image_overhead : 0) + (widest < x1 - x0 ? tile_overhead : 0);
            if (best[static_cast<std::size_t>(i)] < 0 || cost < best[static_cast<std::size_t>(i)]) {
                best[static_cast<std::size_t>(i)] = cost;
                from[static_cast<std::size_t>(i)] = j;
            }
        }
    }
    for (int i = rows; i > 0;) {
        const int j = from[static_cast<std::size_t>(i)];
        int widest = 0;
        for (int r = j; r < i; ++r) widest = std::max(widest, width[static_cast<std::size_t>(r)]);
        const int split = left ? x0 + widest : x1 - widest;
        if (left) {
            add_image(box, out, BoxPiece::Part::Corner, x0, y0 + j, split, y0 + i);
            add_middle_tiles(out, middle, split, x1, y0 + j, y0 + i);
        } else {
            add_image(box, out, BoxPiece::Part::Corner, split, y0 + j, x1, y0 + i);
            add_middle_tiles(out, middle, x0, split, y0 + j, y0 + i);
        }
        i = j;
    }
}

// A side of the box: corners above and below the straight rows (see add_corner), and within
// them neighbouring constant columns as one tiled row, columns like the middle with the
// middle's tile, the others as images.
void add_side(const Box& box, std::vector<BoxPiece>& out, const std::vector<BoxPiece>& middle, int x0, int x1,
              int y0, int y1, bool left) {
    if (x1 <= x0) return;
    if (y1 - y0 < 2) {
        add_corner(box, out, middle, x0, x1, 0, box.p.height, left);
        return;
    }
    const BoxPiece* found = middle_over(middle, y0, y1);
    const BoxPiece middle_piece = found ? *found : BoxPiece{};
    add_corner(box, out, middle, x0, x1, 0, y0, left);
    add_corner(box, out, middle, x0, x1, y1, box.p.height, left);
    for (int x = x0; x < x1;) {
        const Run run = column_run(box, x, y0, y1, found ? &middle_piece : nullptr);
        int end = x + 1;
        while (end < x1 && column_run(box, end, y0, y1, found ? &middle_piece : nullptr) == run) ++end;
        if (run == Run::Constant)
            out.push_back({BoxPiece::Kind::Row, BoxPiece::Part::Edge, x, y0, end, y1, false});
        else if (run == Run::Middle)  // the gradient's own tile, as in the middle
            out.push_back({BoxPiece::Kind::Column, BoxPiece::Part::Gradient, x, y0, end, y1, false,
                           middle_piece.tile_x, middle_piece.tile_y0, middle_piece.tile_y1});
        else if (run == Run::Varying)
            add_image(box, out, BoxPiece::Part::Edge, x, y0, end, y1);
        x = end;
    }
}

}  // namespace

std::vector<BoxPiece> split_box(const BoxPixels& pixels, int straight_y0, int straight_y1) {
    std::vector<BoxPiece> out;
    if (pixels.width <= 0 || pixels.height <= 0) return out;
    const Box box{pixels, (pixels.width + 7) / 8};
    int from = 0, to = 0;
    widest_middle(box, from, to);
    if (to - from < min_middle) {
        add_image(box, out, BoxPiece::Part::Whole, 0, 0, pixels.width, pixels.height);
        return out;
    }
    const int y0 = std::clamp(straight_y0, 0, pixels.height);
    const int y1 = std::clamp(straight_y1, y0, pixels.height);
    add_middle(box, out, from, to);
    const std::vector<BoxPiece> middle = out;  // the middle's tiles, which the sides reuse
    add_side(box, out, middle, 0, from, y0, y1, true);
    add_side(box, out, middle, to, pixels.width, y0, y1, false);
    return out;
}

}  // namespace mosskit

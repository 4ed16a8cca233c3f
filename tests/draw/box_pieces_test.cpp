// Boxes cut into tiles and images: redrawing the pieces as the server would gives back every
// pixel of the box and touches no other, whatever the box looks like; a gradient box sends
// its repeated parts once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "draw/box_pieces.hpp"
#include "draw/rounded_rect.hpp"

using namespace mosskit;

namespace {

// A box's pixels and mask, as the frame's copy hands them over.
struct Box {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<char> bits;
    bool mine(int x, int y) const { return bits[y * ((width + 7) / 8) + x / 8] >> (x % 8) & 1; }
    BoxPixels view() const { return {width, height, pixels.data(), bits.data()}; }
};

Box from_image(const RoundedImage& img) {
    Box box{img.width, img.height, std::vector<std::uint32_t>(img.pixels.size(), 0),
            std::vector<char>(static_cast<std::size_t>((img.width + 7) / 8) * img.height, 0)};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint32_t p = img.pixels[y * img.width + x];
            if (p >> 24 == 0) continue;
            box.pixels[y * img.width + x] = blend_over(p, 0x202830);
            box.bits[y * ((img.width + 7) / 8) + x / 8] |= static_cast<char>(1 << (x % 8));
        }
    return box;
}

// Draws the pieces as tiles and copies would; "" when that gives the box exactly.
std::string redraw_differs(const Box& box, const std::vector<BoxPiece>& pieces) {
    std::vector<int> drawn(box.pixels.size(), 0);
    std::vector<std::uint32_t> out(box.pixels.size(), 0);
    for (const BoxPiece& p : pieces)
        for (int y = p.y0; y < p.y1; ++y)
            for (int x = p.x0; x < p.x1; ++x) {
                std::uint32_t v = box.pixels[y * box.width + x];
                bool painted = true;
                if (p.kind == BoxPiece::Kind::Column) {
                    const int row = p.tile_y0 + (y - p.tile_y0) % (p.tile_y1 - p.tile_y0);
                    v = box.pixels[row * box.width + p.tile_x];
                } else if (p.kind == BoxPiece::Kind::Row) {
                    v = box.pixels[p.y0 * box.width + x];
                } else {
                    painted = !p.holes || box.mine(x, y);
                }
                if (!painted) continue;
                ++drawn[y * box.width + x];
                out[y * box.width + x] = v;
            }
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const std::size_t i = y * box.width + x;
            if (drawn[i] != (box.mine(x, y) ? 1 : 0))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " drawn " +
                       std::to_string(drawn[i]) + " times";
            if (drawn[i] && out[i] != box.pixels[i])
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " wrong";
        }
    return "";
}

std::size_t image_pixels(const std::vector<BoxPiece>& pieces) {
    std::size_t n = 0;
    for (const BoxPiece& p : pieces)
        if (p.kind == BoxPiece::Kind::Image) n += static_cast<std::size_t>(p.x1 - p.x0) * (p.y1 - p.y0);
    return n;
}

RoundRectSpec spec_of(int w, int h, int r, double opacity, Rgb top, Rgb bottom) {
    RoundRectSpec s;
    s.width = w;
    s.height = h;
    s.radius = r;
    s.border_width = 1;
    s.shadow_offset = 6;
    s.shadow_blur = 16;
    s.opacity = opacity;
    s.top = top;
    s.bottom = bottom;
    s.edge = {48, 54, 61};
    return s;
}

TEST(BoxPieces, RedrawEveryBoxExactly) {
    struct Case {
        RoundRectSpec spec;
        int straight_y0, straight_y1;  // as a guess, right or wrong
    } cases[] = {
        {spec_of(934, 234, 18, 0.45, {38, 44, 52}, {21, 26, 32}), 48, 226},
        {spec_of(104, 17, 8, 0.225, {38, 44, 52}, {21, 26, 32}), 36, 33},
        {spec_of(60, 40, 8, 0.0, {200, 10, 10}, {10, 10, 200}), 0, 40},
        {spec_of(60, 40, 8, 0.45, {90, 90, 90}, {90, 90, 90}), -5, 500},
        {spec_of(3, 3, 1, 0.45, {90, 90, 90}, {10, 10, 10}), 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spec.width) + "x" + std::to_string(c.spec.height));
        const Box box = from_image(render_rounded_argb(c.spec));
        for (int shift : {0, 3, -7}) {
            const std::vector<BoxPiece> pieces =
                split_box(box.view(), c.straight_y0 + shift, c.straight_y1 + shift);
            EXPECT_EQ(redraw_differs(box, pieces), "");
        }
    }
}

// A box whose pixels change in every column and row splits into nothing smaller.
TEST(BoxPieces, NoiseStaysOneImage) {
    Box box{20, 10, std::vector<std::uint32_t>(200), std::vector<char>(30, static_cast<char>(0xFF))};
    for (std::size_t i = 0; i < box.pixels.size(); ++i)
        box.pixels[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::vector<BoxPiece> pieces = split_box(box.view(), 2, 8);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].part, BoxPiece::Part::Whole);
    EXPECT_EQ(redraw_differs(box, pieces), "");
}

// The chart's box sends its corners and edges, a small part of its area.
TEST(BoxPieces, AGradientBoxSendsLittleAsImages) {
    const Box box = from_image(render_rounded_argb(spec_of(934, 234, 18, 0.45, {38, 44, 52}, {21, 26, 32})));
    const std::vector<BoxPiece> pieces = split_box(box.view(), 48, 226);
    EXPECT_EQ(redraw_differs(box, pieces), "");
    EXPECT_LT(image_pixels(pieces), box.pixels.size() / 50);
}

}  // namespace

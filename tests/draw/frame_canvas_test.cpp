// The client's copy of a frame against what the server really holds: outlines followed pixel
// for pixel, text ink never taken for known, and boxes blended over the copy exactly as over
// pixels read back, reading back themselves only where the copy does not know.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include "tests/draw/draw_fixture.hpp"
// clang-format on

#include "draw/frame_canvas.hpp"
#include "draw/frame_drawing.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "draw/rounded_blit.hpp"
#include "draw/rounded_rect.hpp"
#include "draw/styles.hpp"
#include "shell/themes.hpp"
#include "shell/x_errors.hpp"

using namespace mosskit;

namespace {

// The loops index pixels as y * W + x, and the edge cases below are picked against these limits:
// valid columns are 0 to 239, rows 0 to 159.
constexpr int W = 240, H = 160;
constexpr std::uint32_t background = 0x202830;

// Holds the same frame twice, as a server pixmap and as the client's copy. Member order matters:
// `frame` is built from `d`, and it is destroyed only after the destructor body has released the
// copy that refers to its pixmap.
struct Scene {
    Display* d = draw_test::open_kept_display();
    draw_test::Canvas frame{d, W, H, background};
    FrameCanvas copy;
    Scene() {
        install_x_error_handler();
        init_frame_canvas(copy, d, frame.pixmap, W, H);
        // The note_* calls below get only the display and the pixmap, so the copy has to be
        // attached before them to be found.
        attach_frame_canvas(&copy);
        // Must be the colour the Canvas constructor filled the pixmap with, or the two would
        // differ before anything is drawn.
        begin_frame_canvas(copy, background);
    }
    ~Scene() {
        release_frame_canvas(copy);
        // Waits until the server has handled the queued requests, so an error they cause arrives
        // before the next scene starts.
        XSync(d, False);
    }
    // Counts pixels for which the copy claims a colour the server does not hold. Unknown pixels
    // are not counted, so 0 means no false claim, not that the copy knows the whole frame.
    std::size_t wrong_known_pixels() const {
        std::vector<std::uint32_t> real = frame.pixels();
        std::size_t wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::optional<std::uint32_t> known = canvas_pixel(copy, x, y);
                wrong += known && *known != real[static_cast<std::size_t>(y) * W + x];
            }
        return wrong;
    }
};

TEST(FrameCanvas, FollowsThinOutlinesPixelForPixel) {
    struct Case {
        // An X outline spans w + 1 by h + 1 pixels, so W - 1 by H - 1 at 0,0 touches the last
        // column, 239, and the last row, 159. Other cases start left of the frame, run past its
        // right and bottom edges (200 + 80 = 280), shrink to a point, or use a line wider than one
        // pixel.
        int x, y, w, h, line_width;
    } cases[] = {{10, 10, 50, 30, 0},   {10, 10, 50, 30, 1}, {0, 0, W - 1, H - 1, 1}, {-5, 20, 40, 0, 1},
                 {200, 100, 80, 90, 1}, {30, 40, 0, 0, 0},   {60, 60, 20, 20, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.x << "," << c.y << " " << c.w << "x" << c.h << " lw " << c.line_width);
        Scene s;
        ASSERT_NE(s.d, nullptr);
        XGCValues values{};
        values.line_width = c.line_width;
        values.foreground = 0xC0FFEE;
        XChangeGC(s.d, s.frame.gc, GCLineWidth | GCForeground, &values);
        // The note updates the copy and XDrawRectangle the server, so both need the same geometry,
        // colour and line width.
        note_outline(s.d, s.frame.pixmap, 0xC0FFEE, c.x, c.y, c.w, c.h, c.line_width);
        XDrawRectangle(s.d, s.frame.pixmap, s.frame.gc, c.x, c.y, c.w, c.h);
        EXPECT_EQ(s.wrong_known_pixels(), 0u);
    }
}

TEST(FrameCanvas, TextInkAndPlainFillsNeverLeaveAWrongKnownPixel) {
    Scene s;
    ASSERT_NE(s.d, nullptr);
    XFontStruct* font = load_font(s.d, "-misc-fixed-medium-r-normal--13-*");
    ASSERT_NE(font, nullptr);
    XSetFont(s.d, s.frame.gc, font->fid);
    XSetForeground(s.d, s.frame.gc, 0xFFFFFF);
    struct Case {
        int x, y;
        const char* text;
    } cases[] = {
        {5, 12, "gjpqy|([{"}, {-3, 5, "cut at the corner"}, {100, 150, "Wide WMW text"}, {230, 90, "past"}};
    for (const Case& c : cases) {
        draw_string(s.d, s.frame.pixmap, s.frame.gc, font, 0xFFFFFF, c.x, c.y, c.text);
    }
    note_fill(s.d, s.frame.pixmap, 0x123456, 50, 60, 70, 20);
    XSetForeground(s.d, s.frame.gc, 0x123456);
    XFillRectangle(s.d, s.frame.pixmap, s.frame.gc, 50, 60, 70, 20);
    // Passes when each text pixel is either unknown to the copy or known with the right colour.
    EXPECT_EQ(s.wrong_known_pixels(), 0u);
}

// Boxes with shadows over a frame of fills, a thin outline and text; each is drawn once with
// the copy attached and once reading back, over the same frame, and compared.
TEST(FrameCanvas, BoxesBlendedOverTheCopyMatchReadingBackAndReadBackOnlyOverUnknownPixels) {
    // The style is shared by the whole process, so it is set from defaults here and put back at
    // the end.
    rounded_style() = RoundedStyle{};
    rounded_style().rounded = true;
    struct Case {
        const char* name;
        bool text_beneath;  // text drawn by the server where the box's shadow falls
        bool read_back;
    } cases[] = {{"over fills and an outline", false, false}, {"over text", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 0 holds the frame drawn by reading back, index 1 the one drawn with the copy
        // attached.
        std::vector<std::uint32_t> drawn[2];
        for (int attached = 0; attached < 2; ++attached) {
            Scene s;
            ASSERT_NE(s.d, nullptr);
            if (!attached) attach_frame_canvas(nullptr);
            std::vector<FrameBox> boxes;
            trace_frame_boxes(&boxes);
            note_fill(s.d, s.frame.pixmap, 0x405060, 20, 20, 120, 80);
            XSetForeground(s.d, s.frame.gc, 0x405060);
            XFillRectangle(s.d, s.frame.pixmap, s.frame.gc, 20, 20, 120, 80);
            XSetForeground(s.d, s.frame.gc, 0xA0B0C0);
            // 119 by 79 puts the outline on the fill's outermost pixels: columns 20 and 139, rows
            // 20 and 99.
            note_outline(s.d, s.frame.pixmap, 0xA0B0C0, 20, 20, 119, 79, 1);
            XDrawRectangle(s.d, s.frame.pixmap, s.frame.gc, 20, 20, 119, 79);
            if (c.text_beneath) {
                XFontStruct* font = load_font(s.d, "fixed");
                ASSERT_NE(font, nullptr);
                XSetFont(s.d, s.frame.gc, font->fid);
                draw_string(s.d, s.frame.pixmap, s.frame.gc, font, 0xA0B0C0, 60, 118, "shadow");
            }
            ASSERT_TRUE(blit_rounded(s.d, s.frame.pixmap, s.frame.gc, 30, 30, 130, 100, 18, {90, 100, 110},
                                     {60, 70, 80}, {200, 200, 210}, 1.0, std::nullopt));
            // Overlaps the first box, so it blends over pixels that box left behind.
            ASSERT_TRUE(blit_rounded(s.d, s.frame.pixmap, s.frame.gc, 120, 40, 200, 70, 8, {250, 250, 250},
                                     {230, 230, 230}, {10, 10, 10}, 0.5, std::nullopt));
            // `boxes` is local to this round, so tracing has to stop before it goes out of scope.
            trace_frame_boxes(nullptr);
            if (attached) {
                ASSERT_EQ(boxes.size(), 2u);
                EXPECT_EQ(boxes[0].read_back, c.read_back);
                // Expected in both cases: what the first box drew counts as known, and the text
                // starts at x 60, well left of this box.
                EXPECT_FALSE(boxes[1].read_back);
                EXPECT_EQ(s.wrong_known_pixels(), 0u);
            }
            drawn[attached] = s.frame.pixels();
        }
        // Compared exactly, with no tolerance for rounding in the blend.
        EXPECT_EQ(drawn[0], drawn[1]);
    }
    rounded_style() = RoundedStyle{};
}

}  // namespace

namespace {

// The right and bottom edges are exclusive: an Area of 60, 40, 140, 100 holds columns 60 to 139
// and rows 40 to 99.
bool inside(const Area& a, int x, int y) { return x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1; }

}  // namespace

// Lines, polylines and fills confined to a rectangle leave nothing outside it, on the server
// or in the copy; the GC gets back the clip of the part being redrawn (or none), so what is
// drawn afterwards reaches as far as before.
TEST(FrameCanvas, ConfinedDrawingStaysInItsRectangleAndGivesTheGCItsClipBack) {
    const Area confined_to{60, 40, 140, 100};
    // The second part shares only columns 100 to 139 with the confining rectangle, so both limits
    // have to hold at once.
    const std::optional<Area> parts[] = {std::nullopt, Area{100, 0, W, H}};
    for (const std::optional<Area>& part : parts) {
        SCOPED_TRACE(part ? "part of the frame redrawn" : "whole frame");
        Scene s;
        ASSERT_NE(s.d, nullptr);
        if (part) {
            XRectangle clip{static_cast<short>(part->x0), static_cast<short>(part->y0),
                            static_cast<unsigned short>(part->width()),
                            static_cast<unsigned short>(part->height())};
            XSetClipRectangles(s.d, s.frame.gc, 0, 0, &clip, 1, Unsorted);
            // The GC clip limits the server and this limits the copy; with only the first, the
            // copy could claim pixels the server left alone.
            redraw_only(s.copy, *part);
        }
        XGCValues values{};
        // A thick line inks pixels beside its path, which must be cut at the rectangle too.
        values.line_width = 3;
        XChangeGC(s.d, s.frame.gc, GCLineWidth, &values);
        // One object is passed through all the confined calls and handed to end_confined, which
        // must come before the fill that checks the GC's clip.
        Confined confined{confined_to};
        constexpr std::uint32_t ink = 0xE01010;
        draw_line(s.d, s.frame.pixmap, s.frame.gc, confined, ink, 20, 70, 220, 75);
        const XPoint points[] = {{30, 20}, {90, 60}, {120, 140}, {200, 50}};
        draw_lines(s.d, s.frame.pixmap, s.frame.gc, confined, ink, points, 4);
        // Covers columns 130 to 169 and rows 90 to 119, of which only 130 to 139 by 90 to 99 may
        // be inked.
        fill_rectangle(s.d, s.frame.pixmap, s.frame.gc, confined, ink, 130, 90, 40, 30);
        draw_line(s.d, s.frame.pixmap, s.frame.gc, confined, ink, 0, 0, 30, 10);  // wholly outside
        end_confined(s.d, s.frame.pixmap, s.frame.gc, confined);
        std::vector<std::uint32_t> drawn = s.frame.pixels();
        ASSERT_EQ(drawn.size(), static_cast<std::size_t>(W) * H);
        // Ink counts as within only if it lies in the rectangle and in the part. At x 70 it is
        // within for the whole frame, but outside when the part starts at x 100.
        std::size_t outside = 0, within = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if ((drawn[static_cast<std::size_t>(y) * W + x] & 0xFFFFFF) == ink)
                    ++(inside(confined_to, x, y) && (!part || inside(*part, x, y)) ? within : outside);
        EXPECT_EQ(outside, 0u);
        // Without this, drawing nothing at all would pass.
        EXPECT_GT(within, 0u);
        EXPECT_EQ(s.wrong_known_pixels(), 0u);

        constexpr std::uint32_t after = 0x10E010;
        fill_rectangle(s.d, s.frame.pixmap, s.frame.gc, after, 0, 0, W, H);
        std::vector<std::uint32_t> filled = s.frame.pixels();
        // Counts both missing and surplus pixels. With the part set, x 99 must stay as it was and
        // x 100 must change; a clip left at the rectangle would miss x 150, and a dropped one
        // would colour x 50.
        std::size_t wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                wrong += ((filled[static_cast<std::size_t>(y) * W + x] & 0xFFFFFF) == after) !=
                         (!part || inside(*part, x, y));
        EXPECT_EQ(wrong, 0u) << "the GC's clip afterwards";
        redraw_everywhere(s.copy);
    }
}

// A hostile X session: the window is pushed partly off the screen, covered and uncovered, and
// resized, all in the rounded look, whose client-side compositing reads the window back. The
// program must keep sampling through all of it, never report an X error, and repair the window
// afterwards in every render mode.
#include <gtest/gtest.h>

#include "tests/e2e/live_app.hpp"

using namespace live_app;

namespace {

using test_support::Connection;

// Parts of the layout that never change while the program samples: the title and the faces
// of the three buttons (x, y, width, height in window pixels). The faces leave out the rounded
// corners and the soft shadow around them, which every frame composites over the last one.
struct Area {
    int x, y, width, height;
};
const Area steady_areas[] = {{20, 12, 920, 26}, {168, 548, 84, 28}, {308, 548, 84, 28}, {448, 548, 144, 28}};
// The whole of the three buttons, shadows and corners included.
const Area button_row[] = {{150, 545, 460, 34}};
// The buttons with their edges and the soft shadows around and below them.
const Area button_surroundings[] = {{140, 538, 480, 58}};
// The status line, which names the sample it reports.
const Area status_line[] = {{20, 40, 920, 26}};

template <std::size_t N>
std::vector<std::uint32_t> pixels_of(Display* d, Window w, const Area (&areas)[N]) {
    std::vector<std::uint32_t> pixels;
    for (const Area& a : areas) {
        XImage* image = XGetImage(d, w, a.x, a.y, a.width, a.height, AllPlanes, ZPixmap);
        if (!image) return {};
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
    }
    return pixels;
}

std::vector<std::uint32_t> steady_pixels(Display* d, Window w) { return pixels_of(d, w, steady_areas); }

std::string describe(const std::vector<std::uint32_t>& reference, const std::vector<std::uint32_t>& now) {
    if (now.size() != reference.size()) return "the window could not be read";
    std::size_t differ = 0, first = 0;
    for (std::size_t i = reference.size(); i-- > 0;)
        if (now[i] != reference[i]) {
            ++differ;
            first = i;
        }
    std::size_t offset = first;
    for (const Area& a : steady_areas) {
        std::size_t n = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
        if (offset < n) {
            char text[160];
            std::snprintf(text, sizeof text, "%zu pixels differ, first at (%d, %d): %06x instead of %06x",
                          differ, a.x + static_cast<int>(offset % a.width),
                          a.y + static_cast<int>(offset / a.width), now[first], reference[first]);
            return text;
        }
        offset -= n;
    }
    return "";
}

int distinct_colours(const std::vector<std::uint32_t>& pixels) {
    std::vector<std::uint32_t> sorted = pixels;
    std::sort(sorted.begin(), sorted.end());
    return static_cast<int>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

class Session {
  public:
    Session(Display* d, App& app, Window w) : d_(d), app_(app), w_(w) {}

    // At least one more live sample is reported while the window is in its present state.
    bool keeps_sampling() {
        int seen = samples();
        return app_.wait_for_out("--- sample ", 5.0, seen + 1);
    }

    // Harms the window, lets a sample be drawn in that state, heals it, and gives the program
    // until its next sample to make the steady parts look as before and the status line show
    // that it has moved on: a frame from before the harm must not come back. The next sample's
    // frame would repaint everything and hide a failed repair, so an attempt it overtakes is
    // made again. Empty when repaired; otherwise how it failed.
    template <typename Harm, typename Heal>
    std::string repaired_after(Harm harm, Heal heal, const std::vector<std::uint32_t>& reference) {
        // On a loaded machine with many processes a sample can take most of the period, so
        // the window between two of them is short: many attempts, each cheap.
        for (int attempt = 0; attempt < 12; ++attempt) {
            const std::vector<std::uint32_t> old_status = pixels_of(d_, w_, status_line);
            harm();
            if (!keeps_sampling()) return "sampling stopped";
            sleep_seconds(0.2);  // the sample's frame, drawn while harmed
            int before = samples();
            heal();
            std::vector<std::uint32_t> now;
            double deadline = now_seconds() + test_support::with_slack(0.8);
            bool overtaken = false;
            do {
                now = steady_pixels(d_, w_);
                overtaken = samples() != before;  // read after the pixels: its report precedes its frame
                if (overtaken) break;
                if (now == reference && pixels_of(d_, w_, status_line) != old_status) return "";
                sleep_seconds(0.03);
            } while (now_seconds() < deadline);
            if (!overtaken && now != reference) return describe(reference, now);
            if (!overtaken) return "the status line still shows the sample from before";
        }
        return "every attempt was overtaken by a sample";
    }

    void move(int x, int y) {
        XMoveWindow(d_, w_, x, y);
        XSync(d_, False);
    }
    void resize(unsigned width, unsigned height) {
        XResizeWindow(d_, w_, width, height);
        XSync(d_, False);
    }

    // An override-redirect window of another client over part of the screen.
    Window cover(int x, int y, unsigned width, unsigned height) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0x00FF00FFu;
        Window c = XCreateWindow(d_, DefaultRootWindow(d_), x, y, width, height, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(d_, c);
        XSync(d_, False);
        return c;
    }
    void uncover(Window c) {
        XDestroyWindow(d_, c);
        XSync(d_, False);
    }

  private:
    int samples() { return App::count(app_.out(), "--- sample "); }

    Display* d_;
    App& app_;
    Window w_;
};

}  // namespace

TEST(HostileX, OffScreenCoveredAndResizedWindowKeepsSamplingAndIsRepaired) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    Display* d = c.display;
    const int screen_w = DisplayWidth(d, DefaultScreen(d));
    const int screen_h = DisplayHeight(d, DefaultScreen(d));

    for (const char* mode : {"immediate", "dirty", "retained"}) {
        SCOPED_TRACE(mode);
        App app({"--theme", "github-dark", "--render-mode", mode}, {{"MOSSKIT_ROUNDED", "on"}});
        Window w = find_window(d, app_title);
        ASSERT_NE(w, 0u) << app.err();
        ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.out() << app.err();
        // The report comes before the frame that shows it: the steady parts are taken once
        // they are drawn and stay.
        std::vector<std::uint32_t> reference = steady_pixels(d, w);
        for (double deadline = now_seconds() + test_support::with_slack(3.0); now_seconds() < deadline;) {
            sleep_seconds(0.1);
            std::vector<std::uint32_t> again = steady_pixels(d, w);
            if (again == reference && distinct_colours(reference) > 8) break;
            reference = again;
        }
        ASSERT_GT(distinct_colours(reference), 8) << "the title and buttons should be drawn";
        Session s(d, app, w);

        // Partly off the screen, past the top-left and past the bottom-right corner.
        const std::pair<int, int> off_screen[] = {{-500, -300}, {screen_w - 250, screen_h - 200}};
        for (const auto& [x, y] : off_screen) {
            SCOPED_TRACE("moved to " + std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(s.repaired_after([&] { s.move(x, y); }, [&] { s.move(20, 20); }, reference), "");
        }

        // Covered whole, and covered over the buttons only; frames drawn meanwhile must not
        // spoil the retained copy.
        const Area covers[] = {{0, 0, screen_w, screen_h}, {100, 540, 400, 80}};
        for (const Area& a : covers) {
            SCOPED_TRACE("covered " + std::to_string(a.width) + "x" + std::to_string(a.height));
            Window cover = 0;
            EXPECT_EQ(s.repaired_after([&] { cover = s.cover(a.x, a.y, a.width, a.height); },
                                       [&] { s.uncover(cover); }, reference),
                      "");
        }

        // Shrunk below the layout, then grown past it; the layout stays where it was.
        EXPECT_EQ(s.repaired_after([&] { s.resize(400, 300); }, [&] { s.resize(1100, 760); }, reference), "");
        s.resize(960, 680);
        EXPECT_TRUE(s.keeps_sampling());

        send_close_request(d, w);
        EXPECT_EQ(app.wait_exit(), 0) << app.err();
        EXPECT_EQ(app.err(), "") << "X errors must be handled quietly";
    }
}

// The anti-aliased edges and soft shadows are blended over what lies beneath: that must be
// the plain background every frame, or they darken sample after sample until they are black.
TEST(HostileX, ButtonShadowsLookTheSameFrameAfterFrame) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    App app({"--theme", "github-dark"}, {{"MOSSKIT_ROUNDED", "on"}});
    Window w = find_window(c.display, app_title);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << app.out() << app.err();
    sleep_seconds(0.3);
    const std::vector<std::uint32_t> first = pixels_of(c.display, w, button_surroundings);
    ASSERT_TRUE(app.wait_for_out("--- sample 4: ")) << app.out() << app.err();
    sleep_seconds(0.3);
    EXPECT_EQ(pixels_of(c.display, w, button_surroundings), first);
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
}

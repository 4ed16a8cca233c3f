// The COMMAND cells of the process table read correctly for UTF-8 names: compared pixel
// for pixel with the same cell drawn from a reference Latin-1 string.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "draw/font_text.hpp"
#include "shell/x_errors.hpp"
#include "tests/app/built_window.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

using test_window::built_app;

// The COMMAND column of the table's report rows, from the painted frame.
std::vector<std::uint32_t> command_column(MainWindow& w) {
    paint_main_window(w);
    const mosskit::ListView& t = w.table;
    int x = t.base.x0 + 2 + t.columns[0].width + t.columns[1].width;
    int y = t.base.y0 + t.header_height;
    int width = t.columns[2].width;
    int height = t.base.y1 - y - 2;
    XImage* image = XGetImage(w.display, w.frame.pixmap, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<std::uint32_t> pixels;
    if (!image) return pixels;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)));
    XDestroyImage(image);
    return pixels;
}

TEST(CommandCell, Utf8NamesAreDrawnAsTheirCharacters) {
    Application& app = built_app();
    MainWindow& w = app.window;
    ASSERT_TRUE(w.built);
    // Xvfb's "fixed" at 13 pixels is its ISO8859-1 font; with another the expectation
    // below would be '?' for every accented letter.
    ASSERT_TRUE(mosskit::font_is_latin1(w.display, mosskit::widget_style(w.table.base).font));

    MonitorState& state = app.model;
    reset_monitor(state);
    state.live = true;
    state.sample_count = 1;
    const char* names[] = {"na\xc3\xafve-\xc3\xa9\xc3\xa9", "\xe6\xbc\xa2\xe5\xad\x97 x\x01y", "caf\xc3",
                           "plain"};
    double share = 50.0;
    for (int pid = 1; pid <= 4; ++pid) {
        ProcessRecord& r = find_or_create_record(state, pid);
        std::snprintf(r.name, sizeof r.name, "%s", names[pid - 1]);
        r.cpu_percent = share;
        share -= 10.0;
    }
    refresh_views(app, 10);
    ASSERT_EQ(w.table.rows.size(), 4u);
    std::vector<std::uint32_t> drawn = command_column(w);
    EXPECT_STREQ(state.records[0].name, names[0]);  // the model keeps the name as read

    // The same rows with the reference strings put straight into the cells.
    const char* reference[] = {"na\xefve-\xe9\xe9", "?? x?y", "caf?", "plain"};
    for (int i = 0; i < 4; ++i) w.table.rows[static_cast<std::size_t>(i)][2] = reference[i];
    std::vector<std::uint32_t> expected = command_column(w);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(drawn == expected);

    // The raw UTF-8 bytes would draw other pixels: the comparison can tell them apart.
    w.table.rows[0][2] = names[0];
    EXPECT_FALSE(command_column(w) == expected);
}

}  // namespace
}  // namespace taskheat

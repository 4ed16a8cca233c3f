// The main window in this process: the views the commands fill, the texts they set,
// and which input asks for a repaint.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/event_loop.hpp"
#include "app/frames.hpp"
#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "app/reports.hpp"
#include "shell/x_errors.hpp"
#include "tests/app/built_window.hpp"
#include "tests/support/test_support.hpp"

namespace taskheat {
namespace {

using Rows = std::vector<std::vector<std::string>>;

using test_window::built_app;

// Writes the share straight into the record, without the sampling path: no history entry is added
// and neither top_pid nor the peak is noted. A pid already in the model is overwritten, and
// snprintf cuts a name longer than the record's array.
ProcessRecord& add_record(MonitorState& state, int pid, const char* name, double share) {
    ProcessRecord& record = find_or_create_record(state, pid);
    std::snprintf(record.name, sizeof record.name, "%s", name);
    record.cpu_percent = share;
    return record;
}

// Fills the model by hand, spoils the view state, and then checks that one refresh_views call
// derives all the texts, rows and labels from the model again.
TEST(Views, ChartLabelsEveryTenthEntryAndTableTheTopRows) {
    Application& app = built_app();
    MainWindow& w = app.window;
    MonitorState& state = app.model;
    reset_monitor(state);
    state.live = true;
    for (int i = 0; i < 25; ++i) state.top_history.push_back(i * 1.5);
    state.sample_count = 25;
    append_history(add_record(state, 30, "low", 1.25), 1.25);
    ProcessRecord& high = add_record(state, 40, "high", 60.0);
    // Two history entries give the two-character trend ".+" in the table; pid 20 has no history,
    // so its trend is empty.
    append_history(high, 0.0);
    append_history(high, 60.0);
    add_record(state, 20, "mid", 7.0);
    // A zoomed chart and a row picked last only until the next update.
    w.chart.view_start = 4;
    w.chart.view_count = 5;
    w.chart.auto_range = false;
    w.table.selected = 2;
    w.table.top_row = 1;
    w.summary.highlight_start = 2;

    // The limit of 2 applies after ranking by share: 60.0 and 7.0 get rows, while 1.25 is left out
    // although pid 30 was added first.
    refresh_views(app, 2);
    ASSERT_EQ(w.chart.series.size(), 1u);
    EXPECT_EQ(w.chart.series[0].name, "top %CPU");
    EXPECT_EQ(w.chart.series[0].rgb.r, 200);
    EXPECT_EQ(w.chart.series[0].rgb.g, 30);
    EXPECT_EQ(w.chart.series[0].rgb.b, 30);
    EXPECT_EQ(w.chart.series[0].values, state.top_history);
    EXPECT_EQ(w.chart.view_start, 0.0);
    EXPECT_EQ(w.chart.view_count, 0.0);
    EXPECT_TRUE(w.chart.auto_range);
    ASSERT_EQ(w.chart.x_labels.size(), 25u);
    for (size_t j = 0; j < 25; ++j) {
        // Labels are the entry's index in seconds, on multiples of ten only; the other entries
        // keep an empty label, so that x_labels stays as long as the series.
        std::string expected = j == 0 ? "0s" : j == 10 ? "10s" : j == 20 ? "20s" : "";
        EXPECT_EQ(w.chart.x_labels[j], expected) << j;
    }
    EXPECT_EQ(w.table.rows, (Rows{{"40", "60.0", "high", ".+"}, {"20", "7.0", "mid", ""}}));
    EXPECT_EQ(w.table.selected, 0);
    EXPECT_EQ(w.table.top_row, 0);  // two rows fill none of the slots below row 1
    // The pid and the peak are still at their reset values, because only note_sample_top moves
    // them and this test never calls it. The 60.0 is the share of the highest record.
    EXPECT_EQ(w.summary.base.text, "live: 25 samples; top pid 0 at 60.0% CPU; peak top 0.0%");
    EXPECT_EQ(w.summary.highlight_start, -1);

    refresh_views(app, 50);  // never more rows than records
    EXPECT_EQ(w.table.rows.size(), 3u);
}

TEST(Commands, ExampleDataFillsTheViewsThenStopDoesNothing) {
    Application& app = built_app();
    MainWindow& w = app.window;
    // Planted so that the -1 checked below shows that setting a new text drops the old highlight.
    w.status.highlight_start = 1;
    testing::internal::CaptureStdout();
    show_example_data(app);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string ok = "example: ok (5 samples, synthetic CPU histories)\n";
    ASSERT_GE(out.size(), ok.size());
    // Compares only the tail, since the sample reports are printed before this line. The size
    // check above keeps the unsigned subtraction from wrapping.
    EXPECT_EQ(out.substr(out.size() - ok.size()), ok);
    EXPECT_EQ(out.rfind("--- sample 5: top 10 by CPU% ---\n"), out.find("--- sample 5: "));

    EXPECT_EQ(w.status.base.text, "taskheat (mock data)");
    EXPECT_EQ(w.status.highlight_start, -1);
    EXPECT_EQ(w.table.rows, (Rows{{"1112", "70.1", "python3", ".-=+*"},
                                  {"1234", "45.3", "chrome", "====="},
                                  {"5678", "30.6", "cc1plus", ".:@#-"},
                                  {"1314", "5.8", "Xorg", "....."},
                                  {"910", "2.2", "mysqld", "....."}}));
    // The 70.1 is the last entry of the chart's series and the 95.8 its third: the summary shows
    // the current top beside the highest one so far.
    EXPECT_EQ(w.summary.base.text, "mock: 5 samples; top pid 1112 at 70.1% CPU; peak top 95.8%");
    ASSERT_EQ(w.chart.series.size(), 1u);
    EXPECT_EQ(w.chart.series[0].values, (std::vector<double>{44.0, 46.2, 95.8, 81.2, 70.1}));
    EXPECT_EQ(w.chart.x_labels, (std::vector<std::string>{"0s", "", "", "", ""}));

    // The example data leaves no live watch to stop, so the command must neither print a summary
    // nor replace the status text.
    testing::internal::CaptureStdout();
    stop_command(app);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(w.status.base.text, "taskheat (mock data)");
}

// The table holds 11 rows. Scrolled to the end of 25, it stays there over updates that fill
// it, and comes back to the top when the example data brings only 5.
TEST(Commands, ExampleDataAfterAScrolledTableShowsItsRows) {
    Application& app = built_app();
    MainWindow& w = app.window;
    MonitorState& state = app.model;
    reset_monitor(state);
    state.live = true;
    // Shares run from 10.0 to 12.4, all different, and 25 records are more than the table can show
    // at once.
    for (int pid = 100; pid < 125; ++pid) add_record(state, pid, "busy", pid / 10.0);
    mosskit::set_text(w.top_entry, "25");
    refresh_views(app, 25);
    ASSERT_EQ(w.table.rows.size(), 25u);
    // 14 is the furthest useful scroll position: 25 rows less the 11 that fit. It must survive an
    // update, while the 20 tried below is pulled back to it.
    w.table.top_row = 14;
    refresh_views(app, 25);
    EXPECT_EQ(w.table.top_row, 14);
    w.table.top_row = 20;  // past the end: back to the last full page
    refresh_views(app, 25);
    EXPECT_EQ(w.table.top_row, 14);

    testing::internal::CaptureStdout();
    show_example_data(app);
    // Ends the capture and drops the text; another capture can't begin while this one is open.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.table.rows.size(), 5u);
    EXPECT_EQ(w.table.top_row, 0);
    // Puts the count back to 10, which the "top 10" report headers in the other tests rely on.
    mosskit::set_text(w.top_entry, "10");
}

TEST(Commands, StopKeepsTheRowsAndShowsItsSummaryOnce) {
    Application& app = built_app();
    MainWindow& w = app.window;
    refresh_command(app);
    EXPECT_EQ(w.status.base.text, "watching live...");
    EXPECT_EQ(w.summary.base.text, "(no samples yet)");
    testing::internal::CaptureStdout();
    // Takes and shows one sample directly, so the test need not wait for the event loop. It reads
    // the real processes, so the checks below compare only the fixed beginnings of the texts.
    after_live_sample(app, take_live_sample(app.model, app.sampler));
    std::string report = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the very start, which makes it a "starts with"
    // check.
    EXPECT_EQ(report.rfind("--- sample 1: top 10 by CPU% ---\n", 0), 0u) << report;
    EXPECT_EQ(w.status.base.text.rfind("watching live (sample 1: top pid ", 0), 0u) << w.status.base.text;
    // A copy, so that the comparison after the stop is with the rows as they stood before it.
    Rows rows = w.table.rows;
    ASSERT_FALSE(rows.empty());

    testing::internal::CaptureStdout();
    stop_command(app);
    std::string out = testing::internal::GetCapturedStdout();
    // Built from the model after the stop, so the check also needs stop_command to leave the
    // sampled data in place.
    std::string summary = stop_summary(app.model);
    EXPECT_EQ(out.rfind("--- sample 1: ", 0), 0u) << out;
    ASSERT_GE(out.size(), summary.size() + 1);
    EXPECT_EQ(out.substr(out.size() - summary.size() - 1), summary + "\n");
    EXPECT_EQ(w.status.base.text, "stopped");
    EXPECT_EQ(w.summary.base.text, summary);
    EXPECT_EQ(w.table.rows, rows);

    testing::internal::CaptureStdout();
    stop_command(app);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Sets only the position and the button; the other fields are zero, so there is no window, time or
// modifier state in it.
XButtonEvent button_event(int x, int y, unsigned int button) {
    XButtonEvent e{};
    e.x = x;
    e.y = y;
    e.button = button;
    return e;
}

TEST(Dispatch, OnlyConsumedInputAsksForARepaint) {
    Application& app = built_app();
    MainWindow& w = app.window;
    refresh_command(app);
    // Focus left by earlier input would let a widget consume the Return key below and turn the
    // expected false into true.
    for (mosskit::Widget* widget : {&w.top_entry.base, &w.refresh_button.base, &w.stop_button.base,
                                    &w.example_button.base, &w.chart.base, &w.table.base})
        widget->focused = false;

    XKeyEvent key{};
    key.type = KeyPress;
    key.display = w.display;
    key.window = w.window;
    // Keycodes depend on the server's keyboard mapping, so the code for Return is looked up rather
    // than written as a number.
    key.keycode = XKeysymToKeycode(w.display, XK_Return);
    EXPECT_FALSE(offer_key(w, key));  // nothing focused

    // Pressed on Stop, released outside: repainted, but still watching.
    EXPECT_TRUE(offer_press(w, button_event(350, 562, 1)));
    // Releasing button 3 doesn't end a press made with button 1: it is not consumed and Stop stays
    // pressed.
    EXPECT_FALSE(offer_release(w, button_event(350, 562, 3)));
    EXPECT_TRUE(w.stop_button.pressed);
    EXPECT_TRUE(offer_release(w, button_event(700, 650, 1)));
    EXPECT_FALSE(w.stop_button.pressed);
    EXPECT_TRUE(app.model.running);
    EXPECT_FALSE(offer_release(w, button_event(700, 650, 1)));  // nothing pressed or dragged
}

TEST(Dispatch, MotionAsksForARepaintOnlyWhenTheCrosshairComesMovesOrGoes) {
    MainWindow& w = built_app().window;
    paint_main_window(w);  // the chart's plot as the last paint laid it out
    // Hides a crosshair that may still be showing, so that the first steps start without one.
    offer_leave(w);
    // The steps depend on their order: each expected answer is relative to the pointer position of
    // the step before. The same point (480, 180) asks for a repaint when first reached and not
    // when repeated.
    struct Step {
        int x, y;
        bool repaint;
        const char* what;
    } steps[] = {
        {700, 650, false, "over the background"},    {50, 562, false, "over the caption"},
        {480, 180, true, "onto the plot: it comes"}, {480, 180, false, "the same place again"},
        {481, 180, true, "one pixel along"},         {481, 181, true, "one pixel down"},
        {480, 450, true, "onto the table: it goes"}, {500, 460, false, "along the table"},
        {350, 562, false, "over a button"},
    };
    for (const Step& s : steps) {
        XMotionEvent motion{};
        motion.x = s.x;
        motion.y = s.y;
        EXPECT_EQ(offer_motion(w, motion), s.repaint) << s.what;
        // Compared by address. The motion widget is the chart even with the pointer over the table
        // or a button, because leaving the plot changes the chart's crosshair.
        EXPECT_EQ(&motion_widget(w), &w.chart.base) << s.what;
    }
    EXPECT_FALSE(w.chart.dragging);
    offer_leave(w);
}

TEST(Dispatch, LeavingAsksForARepaintOnlyWhenTheCrosshairWasShowing) {
    MainWindow& w = built_app().window;
    paint_main_window(w);  // the chart's plot as the last paint laid it out
    XMotionEvent motion{};
    motion.x = 480;  // over the chart's plot
    motion.y = 180;
    offer_motion(w, motion);
    EXPECT_TRUE(offer_leave(w));
    EXPECT_FALSE(w.chart.hovering);
    // The first leave already cleared the crosshair, so a second one has nothing to erase.
    EXPECT_FALSE(offer_leave(w));
    motion.y = 450;  // over the table
    offer_motion(w, motion);
    EXPECT_FALSE(offer_leave(w));
}

// A frame of one widget stays one until anything asks for the whole window.
TEST(Dispatch, AWidgetsFrameBecomesWholeOnceTheWholeWindowIsAsked) {
    MainWindow& w = built_app().window;
    // whole_after counts only when widget_first is set; in the last case the whole window was
    // asked for before the chart, and the narrower request must not shrink it.
    struct Case {
        const char* what;
        bool widget_first, whole_after;
        bool whole;
    } cases[] = {
        {"the chart alone", true, false, false},
        {"the chart, then everything", true, true, true},
        {"everything, then the chart", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears a request left pending by an earlier test or case, which would otherwise merge
        // with this one.
        take_frame_request(w);
        if (!c.widget_first) request_frame(w);
        request_widget_frame(w, w.chart.base);
        if (c.widget_first && c.whole_after) request_frame(w);
        // Must be read before take_frame_request, which resets the pending request.
        EXPECT_EQ(w.frame.pending.all(), c.whole);
        EXPECT_TRUE(take_frame_request(w));
        EXPECT_FALSE(w.frame.pending.all());
    }
}

// A burst of input is drained first and then painted once, however many events asked.
TEST(Dispatch, ABurstOfEventsAsksForOneFrame) {
    MainWindow& w = built_app().window;
    paint_main_window(w);
    offer_leave(w);
    take_frame_request(w);
    XEvent event{};
    for (int i = 0; i < 40; ++i) {
        event = XEvent{};
        event.xmotion.type = MotionNotify;
        event.xmotion.display = w.display;
        event.xmotion.window = w.window;
        event.xmotion.x = 400 + i;  // along the plot: the crosshair moves every time
        event.xmotion.y = 150;
        // XPutBackEvent copies the event to the head of the queue, so the moves are handled from x
        // = 439 down to 400. Neighbouring positions still differ, so each one moves the crosshair.
        XPutBackEvent(w.display, &event);
    }
    const std::size_t frames = w.frame.canvas.frame;
    EXPECT_TRUE(drain_events(w));
    // QueuedAlready counts only what Xlib already holds, without reading more from the server, so
    // new input can't disturb the result.
    EXPECT_EQ(XEventsQueued(w.display, QueuedAlready), 0);
    EXPECT_EQ(w.frame.canvas.frame, frames);  // nothing painted while draining
    // The 40 moves merge into one pending request: the first take gets it and the second finds
    // nothing left.
    EXPECT_TRUE(take_frame_request(w));
    EXPECT_FALSE(take_frame_request(w));
    offer_leave(w);
}

}  // namespace
}  // namespace taskheat

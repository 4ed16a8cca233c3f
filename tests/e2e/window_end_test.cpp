// Runs whose window goes away by another hand: destroyed by another client, or put into a
// window of another client that is then destroyed, the run ends as on a close request; a
// screenshot run whose window is closed before the capture says it failed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/e2e/hostile_run.hpp"
#include "tests/e2e/live_app.hpp"

using namespace live_app;
using hostile_run::log_rows;

namespace {

enum class Ending { Destroyed, ParentDestroyed, CloseRequest };

// Takes the window away from the run as `ending` says, from the test's own connection.
void end_window(Display* d, Window w, Ending ending) {
    switch (ending) {
        case Ending::Destroyed:
            XDestroyWindow(d, w);
            break;
        case Ending::ParentDestroyed: {
            Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1000, 720, 0, 0, 0);
            XMapWindow(d, parent);
            XReparentWindow(d, w, parent, 0, 0);
            XSync(d, False);
            XDestroyWindow(d, parent);
            break;
        }
        case Ending::CloseRequest:
            send_close_request(d, w);
            break;
    }
    XSync(d, False);
}

const char* name_of(Ending ending) {
    return ending == Ending::Destroyed         ? "destroyed"
           : ending == Ending::ParentDestroyed ? "parent destroyed"
                                               : "closed";
}

TEST(WindowEnd, ADestroyedWindowEndsTheRunAsOnClose) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    std::string dir = test_support::make_temp_dir();
    for (Ending ending : {Ending::Destroyed, Ending::ParentDestroyed, Ending::CloseRequest}) {
        SCOPED_TRACE(name_of(ending));
        std::string log = dir + "/" + std::to_string(static_cast<int>(ending)) + ".csv";
        App app({"--logging", log, "--interval", "0.2"});
        ASSERT_TRUE(app.started());
        Window w = find_window(d, app_title, 20.0);
        ASSERT_NE(w, 0u) << app.err();
        ASSERT_TRUE(app.wait_for_out("--- sample 1: ", 20.0)) << app.err();
        end_window(d, w, ending);
        EXPECT_EQ(app.wait_exit(20.0), 0) << app.err();
        EXPECT_EQ(app.err(), "");
        EXPECT_EQ(log_rows(log, "shutdown"), 1);
        std::string text = test_support::read_file(log);
        EXPECT_NE(text.find(",taskheat,shutdown,,\n"), std::string::npos);
        EXPECT_EQ(text.size() - text.rfind(",taskheat,shutdown,,\n"),
                  std::string(",taskheat,shutdown,,\n").size());
    }
}

TEST(WindowEnd, AScreenshotRunWhoseWindowGoesFirstFails) {
    test_support::Connection connection;
    Display* d = connection.display;
    ASSERT_NE(d, nullptr);
    std::string dir = test_support::make_temp_dir();
    for (Ending ending : {Ending::CloseRequest, Ending::Destroyed}) {
        SCOPED_TRACE(name_of(ending));
        std::string log = dir + "/shot" + std::to_string(static_cast<int>(ending)) + ".csv";
        std::string shot = dir + "/shot" + std::to_string(static_cast<int>(ending)) + ".png";
        // The capture comes two seconds after the start: a machine so slow that the window
        // is found only after it gets another try.
        int status = 0;
        for (int attempt = 0; attempt < 5 && status == 0; ++attempt) {
            unlink(log.c_str());
            App app({"--screenshot", shot, "--logging", log, "--interval", "10"});
            ASSERT_TRUE(app.started());
            Window w = find_window(d, app_title, 20.0);
            ASSERT_NE(w, 0u) << app.err();
            end_window(d, w, ending);
            status = app.wait_exit(20.0);
            if (status == 0) {
                EXPECT_EQ(app.err(), "screenshot written to " + shot + "\n");  // it came first
                unlink(shot.c_str());
                continue;
            }
            EXPECT_EQ(status, 1);
            EXPECT_EQ(app.err(), "error: window closed before the screenshot was taken\n");
            EXPECT_NE(access(shot.c_str(), F_OK), 0) << "no file";
            EXPECT_EQ(log_rows(log, "sample"), 1);
            EXPECT_EQ(log_rows(log, "shutdown"), 1);
        }
        EXPECT_EQ(status, 1) << "the screenshot was taken first every time";
    }
}

}  // namespace

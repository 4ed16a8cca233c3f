// The counting X proxy of the benchmarks, between this test and an Xvfb of its own that
// listens on TCP: known requests must come out as exactly the bytes, requests, round trips,
// events and errors they are on the wire. Then taskheat itself through the proxy: a frame of
// idle watching waits for no reply and hears nothing from the server but the event that ends
// it, in every look.
#include <gtest/gtest.h>

#include "tests/e2e/counting_proxy.hpp"
#include "tests/e2e/live_app.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using counting_proxy::Counts;
using counting_proxy::number;
using counting_proxy::per_opcode;
using counting_proxy::Proxy;
using live_app::now_seconds;

// What the drawing cases work on: a pixmap, a GC and the root window.
struct Scene {
    Display* display = nullptr;
    Window root = 0;
    Window window = 0;  // ours, unmapped: events sent to it with no mask come to us
    Pixmap pixmap = 0;
    GC gc = nullptr;
    XImage* image = nullptr;  // as large as the pixmap, 32 bits a pixel
};

constexpr int image_width = 400;
constexpr int image_height = 300;  // 480000 bytes: more than a request of 16-bit length holds

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Counts a case adds; -1 leaves the figure unchecked.
struct Expected {
    std::int64_t requests, round_trips, replies, errors, events, to_server, from_server;
};

struct Case {
    const char* what;
    std::function<void(Scene&)> run;
    Expected expected;
};

constexpr std::int64_t image_bytes = std::int64_t{image_width} * image_height * 4;
constexpr int property_bytes = 300000;  // a multiple of 4: no padding

// Every case ends in a request that waits, so all its traffic has passed when it returns.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"one XSync: GetInputFocus, 4 bytes out, a 32-byte reply",
         [](Scene& s) { XSync(s.display, False); },
         {1, 1, 1, 0, 0, 4, 32}},
        {"five XGetGeometry: 8 bytes and a 32-byte reply each",
         [](Scene& s) {
             for (int i = 0; i < 5; ++i) {
                 Window root;
                 int x, y;
                 unsigned w, h, border, depth;
                 XGetGeometry(s.display, s.root, &root, &x, &y, &w, &h, &border, &depth);
             }
         },
         {5, 5, 5, 0, 0, 40, 160}},
        {"a request answered by an error is no round trip",
         [](Scene& s) {
             Window root;
             int x, y;
             unsigned w, h, border, depth;
             XGetGeometry(s.display, 0x1fffffe, &root, &x, &y, &w, &h, &border, &depth);
         },
         {1, 0, 0, 1, 0, 8, 32}},
        {"ListFontsWithInfo: one round trip, answered by a reply per font and a last one",
         [](Scene& s) {
             int count = 0;
             XFontStruct* info = nullptr;
             char** names = XListFontsWithInfo(s.display, "fixed", 1, &count, &info);
             if (names) XFreeFontInfo(names, info, count);
         },
         {1, 1, 2, 0, 0, 8 + 8, -1}},
        {"ten points then XSync: eleven requests, one round trip",
         [](Scene& s) {
             for (int i = 0; i < 10; ++i) XDrawPoint(s.display, s.pixmap, s.gc, i, i);
             XSync(s.display, False);
         },
         // Xlib merges consecutive points into one PolyPoint of 4 bytes a point.
         {2, 1, 1, 0, 0, 12 + 40 + 4, 32}},
        {"an event sent to ourselves, then XSync",
         [](Scene& s) {
             XEvent event{};
             event.xclient.type = ClientMessage;
             event.xclient.window = s.window;
             event.xclient.format = 32;
             XSendEvent(s.display, s.window, False, NoEventMask, &event);
             XSync(s.display, False);
         },
         {2, 1, 1, 0, 1, 44 + 4, 64}},
        {"a PutImage that Xlib cuts into two requests of 16-bit length",
         [](Scene& s) {
             XPutImage(s.display, s.pixmap, s.gc, s.image, 0, 0, 0, 0, image_width, image_height);
             XSync(s.display, False);
         },
         {3, 1, 1, 0, 0, 2 * 24 + image_bytes + 4, 32}},
        {"a ChangeProperty longer than 16 bits of length: BIG-REQUESTS",
         [](Scene& s) {
             std::vector<unsigned char> value(property_bytes, 'x');
             XChangeProperty(s.display, s.window, XA_STRING, XA_STRING, 8, PropModeReplace, value.data(),
                             property_bytes);
             XSync(s.display, False);
         },
         {2, 1, 1, 0, 0, 24 + 4 + property_bytes + 4, 32}},
        {"a GetImage whose reply is longer than 16 bits of length",
         [](Scene& s) {
             XImage* got =
                 XGetImage(s.display, s.pixmap, 0, 0, image_width, image_height, AllPlanes, ZPixmap);
             if (got) XDestroyImage(got);
         },
         {1, 1, 1, 0, 0, 20, 32 + image_bytes}},
    };
    return table;
}

bool make_scene(Scene& s, const std::string& name) {
    s.display = XOpenDisplay(name.c_str());
    if (!s.display) return false;
    XSetErrorHandler(ignore_errors);
    int screen = DefaultScreen(s.display);
    s.root = RootWindow(s.display, screen);
    s.window = XCreateSimpleWindow(s.display, s.root, 0, 0, 10, 10, 0, 0, 0);
    s.pixmap = XCreatePixmap(s.display, s.root, image_width, image_height, 24);
    s.gc = XCreateGC(s.display, s.pixmap, 0, nullptr);
    char* data = static_cast<char*>(std::calloc(image_bytes, 1));
    s.image = XCreateImage(s.display, DefaultVisual(s.display, screen), 24, ZPixmap, 0, data, image_width,
                           image_height, 32, 0);
    // Xlib asks for the extended request length on first need: ask now, outside the counts.
    XExtendedMaxRequestSize(s.display);
    XSync(s.display, False);
    return s.image != nullptr;
}

void end_scene(Scene& s) {
    if (s.image) XDestroyImage(s.image);
    if (s.gc) XFreeGC(s.display, s.gc);
    if (s.display) XCloseDisplay(s.display);
}

TEST(XProxy, CountsExactlyWhatKnownRequestsPutOnTheWire) {
    Proxy proxy;
    ASSERT_FALSE(proxy.display().empty()) << "the proxy or its TCP Xvfb did not start";
    Scene scene;
    ASSERT_TRUE(make_scene(scene, proxy.display()));
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Counts before = proxy.counts();
        c.run(scene);
        Counts after = proxy.counts();
        auto delta = [&](const char* key) { return number(after, key) - number(before, key); };
        EXPECT_EQ(delta("requests"), c.expected.requests);
        EXPECT_EQ(delta("round_trips"), c.expected.round_trips);
        EXPECT_EQ(delta("replies"), c.expected.replies);
        EXPECT_EQ(delta("errors"), c.expected.errors);
        EXPECT_EQ(delta("events"), c.expected.events);
        EXPECT_EQ(delta("bytes_to_server"), c.expected.to_server);
        if (c.expected.from_server >= 0) {
            EXPECT_EQ(delta("bytes_from_server"), c.expected.from_server);
        }
        EXPECT_EQ(number(after, "unmatched"), 0);
        EXPECT_EQ(number(after, "unparsed"), 0);
    }
    end_scene(scene);
}

TEST(XProxy, NamesTheRequestsThatWaitedAndCountsEveryConnection) {
    Proxy proxy;
    ASSERT_FALSE(proxy.display().empty());
    Scene scene;
    ASSERT_TRUE(make_scene(scene, proxy.display()));
    test_support::Connection connection(proxy.display());
    Display* second = connection.display;
    ASSERT_NE(second, nullptr);
    Counts before = proxy.counts();
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    for (int i = 0; i < 3; ++i) XGetGeometry(second, scene.root, &root, &x, &y, &w, &h, &border, &depth);
    XSync(scene.display, False);
    Counts after = proxy.counts();
    EXPECT_EQ(number(after, "connections"), 2);
    EXPECT_EQ(per_opcode(after, "round_trip_opcodes", "GetGeometry") -
                  per_opcode(before, "round_trip_opcodes", "GetGeometry"),
              3);
    EXPECT_EQ(per_opcode(after, "round_trip_opcodes", "GetInputFocus") -
                  per_opcode(before, "round_trip_opcodes", "GetInputFocus"),
              1);
    end_scene(scene);
}

TEST(XProxy, MatchesRepliesAcrossTheWrapOfTheSixteenBitSequenceNumber) {
    Proxy proxy;
    ASSERT_FALSE(proxy.display().empty());
    Scene scene;
    ASSERT_TRUE(make_scene(scene, proxy.display()));
    Counts before = proxy.counts();
    constexpr int no_ops = 70000;
    for (int i = 0; i < no_ops; ++i) XNoOp(scene.display);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(scene.display, scene.root, &root, &x, &y, &w, &h, &border, &depth);
    Counts after = proxy.counts();
    auto delta = [&](const char* key) { return number(after, key) - number(before, key); };
    // Xlib slips in a GetInputFocus of its own now and then to keep track of the wrap.
    std::int64_t syncs = per_opcode(after, "round_trip_opcodes", "GetInputFocus") -
                         per_opcode(before, "round_trip_opcodes", "GetInputFocus");
    EXPECT_EQ(per_opcode(after, "round_trip_opcodes", "GetGeometry") -
                  per_opcode(before, "round_trip_opcodes", "GetGeometry"),
              1);
    EXPECT_EQ(delta("requests"), no_ops + 1 + syncs);
    EXPECT_EQ(delta("round_trips"), 1 + syncs);
    EXPECT_EQ(number(after, "unmatched"), 0);
    end_scene(scene);
}

// Only a lower bound: the delay must be there, however slow the machine is.
TEST(XProxy, HoldsEveryByteForTheDelayInEachDirection) {
    Proxy proxy("0.05");
    ASSERT_FALSE(proxy.display().empty());
    Scene scene;
    ASSERT_TRUE(make_scene(scene, proxy.display()));
    double start = now_seconds();
    XSync(scene.display, False);
    EXPECT_GE(now_seconds() - start, 0.1);
    end_scene(scene);
}

// Only a lower bound again: 30,000 bytes of property data cannot cross a 240,000 bit/s link
// in less than a second, however the segments are timed.
TEST(XProxy, SendsNoFasterThanItsRateAllows) {
    Proxy proxy("0", "240000");
    ASSERT_FALSE(proxy.display().empty());
    Scene scene;
    ASSERT_TRUE(make_scene(scene, proxy.display()));
    XSync(scene.display, False);
    std::vector<unsigned char> data(30000, 'x');
    Atom property = XInternAtom(scene.display, "TASKHEAT_TEST_BULK", False);
    double start = now_seconds();
    XChangeProperty(scene.display, scene.window, property, XA_STRING, 8, PropModeReplace, data.data(),
                    static_cast<int>(data.size()));
    XSync(scene.display, False);
    EXPECT_GE(now_seconds() - start, 1.0);
    Counts counts = proxy.counts();
    EXPECT_GE(number(counts, "bytes_to_server"), 30000);
    end_scene(scene);
}

struct LiveLook {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// One frame per live sample: the counts between the third and the fifth console report are
// two frames of idle watching, after start-up has filled every cache. Each frame ends with a
// marker whose event says the server has processed it; nothing else comes back.
TEST(XProxy, AFrameOfIdleWatchingWaitsForNoReplyInEveryLook) {
    const LiveLook looks[] = {
        {"rounded", {"--theme", "github-dark"}, {{"MOSSKIT_ROUNDED", "on"}}},
        {"flat", {"--theme", "github-dark"}, {{"MOSSKIT_ROUNDED", "off"}}},
        {"no theme", {}, {}},
    };
    Proxy proxy;
    ASSERT_FALSE(proxy.display().empty());
    for (const LiveLook& look : looks) {
        SCOPED_TRACE(look.what);
        auto env = look.env;
        env.push_back({"DISPLAY", proxy.display()});
        live_app::App app(look.args, env, {"MOSSKIT_THEME"});
        ASSERT_TRUE(app.wait_for_out("--- sample ", 60, 3)) << app.err();
        Counts before = proxy.counts();
        ASSERT_TRUE(app.wait_for_out("--- sample ", 60, 5)) << app.err();
        Counts after = proxy.counts();
        auto delta = [&](const char* key) { return number(after, key) - number(before, key); };
        EXPECT_EQ(delta("round_trips"), 0) << "so far: " << after["round_trip_opcodes"];
        EXPECT_EQ(delta("replies"), 0);
        EXPECT_EQ(delta("errors"), 0);
        // What comes back is only the events that tell a frame has been processed, one for
        // each frame's end marker at most (and the marker of a frame before the first count,
        // on its way back then): 32 bytes each, nothing waited for.
        EXPECT_GT(delta("events"), 0) << "no frame said it was processed";
        EXPECT_LE(delta("events"), per_opcode(after, "request_opcodes", "ChangeProperty") -
                                       per_opcode(before, "request_opcodes", "ChangeProperty") + 1);
        EXPECT_EQ(delta("bytes_from_server"), 32 * delta("events"));
        EXPECT_GT(delta("requests"), 0) << "no frame was drawn";
    }
}

}  // namespace

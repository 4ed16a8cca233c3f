// What the desktop learns about the window: its class, names, process, machine, command, size
// hints, icon and protocols, read back with Xlib; the ping answered; the close keys; and the
// window under a real window manager (openbox).
#include <gtest/gtest.h>

#include "tests/e2e/live_app.hpp"

#include <X11/keysym.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "app/icon.hpp"

using namespace live_app;

namespace {

using test_support::Connection;

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A property's items: bytes for format 8, longs (as Xlib hands them out) for format 32.
struct Property {
    Atom type = 0;
    int format = 0;
    std::string bytes;
    std::vector<long> longs;
};

Property read_property(Display* d, Window w, const char* name) {
    Property p;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom(d, name), 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return p;
    p.type = type;
    p.format = format;
    if (data && format == 8) p.bytes.assign(reinterpret_cast<char*>(data), count);
    if (data && format == 32)
        p.longs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data) XFree(data);
    return p;
}

std::string host_name() {
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

std::vector<std::string> command_of(Display* d, Window w) {
    char** argv = nullptr;
    int argc = 0;
    std::vector<std::string> words;
    if (XGetCommand(d, w, &argv, &argc)) {
        for (int i = 0; i < argc; ++i) words.push_back(argv[i]);
        XFreeStringList(argv);
    }
    return words;
}

// The icon's sizes as the property holds them: width, height, then that many ARGB pixels.
std::vector<int> check_icon(const std::vector<long>& values) {
    std::vector<int> sizes;
    std::size_t at = 0;
    while (at + 2 <= values.size()) {
        long width = values[at], height = values[at + 1];
        at += 2;
        EXPECT_EQ(width, height);
        std::size_t count = static_cast<std::size_t>(width * height);
        if (at + count > values.size()) {
            ADD_FAILURE() << "icon of " << width << " pixels cut short";
            break;
        }
        std::vector<std::uint8_t> drawn = taskheat::icon_rgb(static_cast<int>(width));
        EXPECT_EQ(drawn.size(), count * 3) << width;
        for (std::size_t i = 0; i < count && i * 3 + 2 < drawn.size(); ++i) {
            unsigned long argb = static_cast<unsigned long>(values[at + i]) & 0xFFFFFFFFul;
            unsigned long want = 0xFF000000ul | (static_cast<unsigned long>(drawn[i * 3]) << 16) |
                                 (static_cast<unsigned long>(drawn[i * 3 + 1]) << 8) | drawn[i * 3 + 2];
            if (argb != want) {
                ADD_FAILURE() << "icon " << width << " pixel " << i << ": " << std::hex << argb << " not "
                              << want;
                break;
            }
        }
        sizes.push_back(static_cast<int>(width));
        at += count;
    }
    return sizes;
}

// Sends the window a _NET_WM_PING as a window manager does, stamped `stamp`, and waits for
// the answer on the root window; true when it came back with the stamp and the window.
bool ping(Display* d, Window w, long stamp) {
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom(d, "WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(atom(d, "_NET_WM_PING"));
    ev.xclient.data.l[1] = stamp;
    ev.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    double deadline = now_seconds() + test_support::with_slack(10.0);
    bool answered = false;
    while (!answered && now_seconds() < deadline) {
        while (!answered && XPending(d)) {
            XEvent got;
            XNextEvent(d, &got);
            answered = got.type == ClientMessage && got.xclient.window == root &&
                       static_cast<Atom>(got.xclient.data.l[0]) == atom(d, "_NET_WM_PING") &&
                       got.xclient.data.l[1] == stamp && static_cast<Window>(got.xclient.data.l[2]) == w;
        }
        if (!answered) sleep_seconds(0.01);
    }
    XSelectInput(d, root, NoEventMask);
    return answered;
}

// The root's child that holds `inner`: the window manager's frame, or `inner` when unmanaged.
Window frame_of(Display* d, Window inner) {
    Window at = inner;
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, at, &root, &parent, &children, &n)) return inner;
        if (children) XFree(children);
        if (parent == root) return at;
        at = parent;
    }
}

struct HintsCase {
    std::vector<std::string> args;
    bool has_size_hints;
    long size_flag;  // USSize or PSize
    int width, height;
};

}  // namespace

TEST(WindowIdentity, PropertiesNameTheProgramItsProcessAndItsMachine) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    Display* d = c.display;
    std::vector<std::string> args = {"--theme", "nord"};
    App app(args);
    Window w = find_window(d, app_title);
    ASSERT_NE(w, 0u) << app.err();

    XClassHint class_hint{};
    ASSERT_TRUE(XGetClassHint(d, w, &class_hint));
    EXPECT_STREQ(class_hint.res_name, "taskheat");
    EXPECT_STREQ(class_hint.res_class, "Taskheat");
    XFree(class_hint.res_name);
    XFree(class_hint.res_class);

    const std::string host = host_name();  // outlives the table below
    struct Text {
        const char* property;
        const char* type;
        const char* value;
    };
    for (Text t :
         {Text{"_NET_WM_NAME", "UTF8_STRING", "taskheat - util_tilekit"},
          Text{"_NET_WM_ICON_NAME", "UTF8_STRING", "taskheat"}, Text{"WM_ICON_NAME", "STRING", "taskheat"},
          Text{"WM_NAME", "STRING", "taskheat - util_tilekit"},
          Text{"WM_CLIENT_MACHINE", "STRING", host.c_str()}}) {
        Property p = read_property(d, w, t.property);
        EXPECT_EQ(p.type, atom(d, t.type)) << t.property;
        EXPECT_EQ(p.bytes, t.value) << t.property;
    }

    Property pid = read_property(d, w, "_NET_WM_PID");
    EXPECT_EQ(pid.type, XA_CARDINAL);
    EXPECT_EQ(pid.longs, std::vector<long>{app.pid()});

    std::vector<std::string> command = {test_support::taskheat_binary()};
    command.insert(command.end(), args.begin(), args.end());
    EXPECT_EQ(command_of(d, w), command);

    XWMHints* hints = XGetWMHints(d, w);
    ASSERT_NE(hints, nullptr);
    EXPECT_EQ(hints->flags & (InputHint | StateHint), InputHint | StateHint);
    EXPECT_TRUE(hints->input);
    EXPECT_EQ(hints->initial_state, NormalState);
    XFree(hints);

    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(d, w, &protocols, &count));
    std::vector<Atom> listed(protocols, protocols + count);
    XFree(protocols);
    EXPECT_EQ(listed, (std::vector<Atom>{atom(d, "WM_DELETE_WINDOW"), atom(d, "_NET_WM_PING")}));

    Property icon = read_property(d, w, "_NET_WM_ICON");
    EXPECT_EQ(icon.type, XA_CARDINAL);
    EXPECT_EQ(check_icon(icon.longs), (std::vector<int>{16, 32, 48}));

    send_close_request(d, w);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(WindowIdentity, SizeHintsAskForThePlaceTheSizeAndTheSmallestSize) {
    const HintsCase cases[] = {
        {{}, true, PSize, 960, 680},
        {{"--geometry", "300x200"}, true, USSize, 300, 200},
        {{"--geometry=200x150"}, true, USSize, 200, 150},
        // A window of nearly the screen's size, with no size hints at all.
        {{"--fullscreen"}, false, 0, 0, 0},
    };
    Connection c;
    ASSERT_NE(c.display, nullptr);
    for (const HintsCase& hc : cases) {
        std::string label = hc.args.empty() ? "no arguments" : hc.args[0];
        App app(hc.args);
        Window w = find_window(c.display, app_title);
        ASSERT_NE(w, 0u) << label << " " << app.err();
        XSizeHints size{};
        long supplied = 0;
        Status got = XGetWMNormalHints(c.display, w, &size, &supplied);
        EXPECT_EQ(got != 0, hc.has_size_hints) << label;
        // The other properties are there in both cases.
        EXPECT_EQ(read_property(c.display, w, "_NET_WM_PID").longs, std::vector<long>{app.pid()}) << label;
        if (got && hc.has_size_hints) {
            EXPECT_EQ(size.flags & (PPosition | USSize | PSize | PMinSize | USPosition),
                      PPosition | hc.size_flag | PMinSize)
                << label;
            EXPECT_EQ(size.x, 20) << label;
            EXPECT_EQ(size.y, 20) << label;
            EXPECT_EQ(size.width, hc.width) << label;
            EXPECT_EQ(size.height, hc.height) << label;
            EXPECT_EQ(size.min_width, 200) << label;
            EXPECT_EQ(size.min_height, 150) << label;
        }
        send_close_request(c.display, w);
        EXPECT_EQ(app.wait_exit(), 0) << label;
    }
}

TEST(WindowIdentity, PingIsAnsweredToTheRootWindowAndTheRunGoesOn) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    App app;
    Window w = find_window(c.display, app_title);
    ASSERT_NE(w, 0u) << app.err();
    for (long stamp : {1234L, 98765L}) EXPECT_TRUE(ping(c.display, w, stamp)) << stamp;
    EXPECT_TRUE(app.running());
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
}

// Ctrl+Q and Ctrl+W end the run as the close button does: status 0 and the log's shutdown row.
TEST(WindowIdentity, CtrlQAndCtrlWCloseTheWindow) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    for (const char* keys : {"ctrl+q", "ctrl+w", "ctrl+Caps_Lock+q"}) {
        std::string log = test_support::make_temp_dir() + "/run.csv";
        App app({"--logging", log});
        Window w = find_window(c.display, app_title);
        ASSERT_NE(w, 0u) << app.err();
        ASSERT_TRUE(app.wait_for_out("--- sample 1: ")) << keys;
        // Keys go to the window under the pointer (no window manager, focus follows the pointer).
        ASSERT_TRUE(move_to(c.display, w, 600, 600));
        ASSERT_TRUE(xdotool({"key", keys})) << keys;
        EXPECT_EQ(app.wait_exit(), 0) << keys << " " << app.err();
        std::string rows = test_support::read_file(log);
        EXPECT_NE(rows.find(",taskheat,shutdown,,\n"), std::string::npos) << keys << "\n" << rows;
    }
}

// No other key closes: after each, a ping answered proves the key was handled, and the
// window is still there.
TEST(WindowIdentity, OtherKeysDoNotClose) {
    Connection c;
    ASSERT_NE(c.display, nullptr);
    App app;
    Window w = find_window(c.display, app_title);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(move_to(c.display, w, 600, 600));
    long stamp = 1;
    for (const char* keys : {"q", "w", "ctrl+shift+q", "alt+w", "ctrl+e", "Escape", "ctrl+super+q"}) {
        ASSERT_TRUE(xdotool({"key", keys})) << keys;
        EXPECT_TRUE(ping(c.display, w, ++stamp)) << keys;
        EXPECT_TRUE(app.running()) << keys;
    }
    send_close_request(c.display, w);
    EXPECT_EQ(app.wait_exit(), 0);
}

// Under openbox: placed where asked, never smaller than 200x150, found by class and by pid.
TEST(WindowIdentity, UnderAWindowManager) {
    PrivateXvfb server("1280x1024x24");
    ASSERT_FALSE(server.display_name().empty()) << "could not start a second Xvfb";
    Connection c(server.display_name());
    ASSERT_NE(c.display, nullptr);
    Display* d = c.display;
    std::vector<std::pair<std::string, std::string>> on_server = {{"DISPLAY", server.display_name()}};
    App wm({"--sm-disable"}, on_server, {}, "/usr/bin/openbox");
    // Openbox answers map requests only once its start is over, and a window mapped earlier
    // may stay unmanaged: it is ready when it has framed a window of the test's own.
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XFlush(d);
    double deadline = now_seconds() + test_support::with_slack(20.0);
    while (frame_of(d, probe) == probe && now_seconds() < deadline) sleep_seconds(0.05);
    ASSERT_NE(frame_of(d, probe), probe) << "openbox did not start: " << wm.err();
    XDestroyWindow(d, probe);
    XFlush(d);

    App app({}, on_server);
    test_support::RunOptions options;
    options.set_env = on_server;
    auto search = [&](const std::vector<std::string>& words) {
        test_support::RunResult r;
        double until = now_seconds() + test_support::with_slack(10.0);
        do {
            r = test_support::run_program("/usr/bin/xdotool", words, options);
            if (r.status == 0 && !r.out.empty()) break;
            sleep_seconds(0.1);
        } while (now_seconds() < until);
        return r.out;
    };
    std::string by_class = search({"search", "--class", "taskheat"});
    std::string by_pid = search({"search", "--pid", std::to_string(app.pid())});
    ASSERT_FALSE(by_class.empty()) << app.err();
    EXPECT_EQ(by_pid, by_class);
    Window w = std::stoul(by_class);

    // The manager's frame, the root's child that holds the window, sits where the window asked.
    // xdotool may see the window before the manager has framed it.
    Window frame = frame_of(d, w);
    deadline = now_seconds() + test_support::with_slack(10.0);
    while (frame == w && now_seconds() < deadline) {
        sleep_seconds(0.05);
        frame = frame_of(d, w);
    }
    ASSERT_NE(frame, w) << "openbox did not reparent the window: " << wm.err();
    Geometry placed = window_geometry(d, frame);
    EXPECT_EQ(placed.x, 20);
    EXPECT_EQ(placed.y, 20);

    // Asked to shrink to 50x40, the manager stops at the smallest size the window allows.
    XResizeWindow(d, w, 50, 40);
    XFlush(d);
    Geometry g = window_geometry(d, w);
    deadline = now_seconds() + test_support::with_slack(10.0);
    while (g.width == 960 && now_seconds() < deadline) {
        sleep_seconds(0.05);
        g = window_geometry(d, w);
    }
    EXPECT_EQ(g.width, 200u);
    EXPECT_EQ(g.height, 150u);

    send_close_request(d, w);
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
}

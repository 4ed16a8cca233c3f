// taskheat: a small X11 monitor of the processes that use the most CPU.
// Start reading here: main() is the program's whole life, top to bottom.
#include <X11/Xlib.h>

#include <cstdio>

int main(int, char**) {
    // Threads first: the screenshot thread shares this display connection.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("taskheat: cannot open display\n", stderr);
        return 1;
    }
    XCloseDisplay(display);
    return 0;
}

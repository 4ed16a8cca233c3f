// taskheat: a small X11 monitor of the processes that use the most CPU.
// Start reading here: main() is the program's whole life, top to bottom.
#include <X11/Xlib.h>

#include <cstdio>

#include "app/descriptor.hpp"
#include "shell/app_options.hpp"

int main(int argc, char** argv) {
    // Threads first: the screenshot thread shares this display connection.
    XInitThreads();
    switch (mosskit::parse_common_options(argc, argv, taskheat::app_descriptor(), mosskit::app_options())) {
        case mosskit::ParseOutcome::Done:
            return 0;
        case mosskit::ParseOutcome::Failed:
            return 2;
        case mosskit::ParseOutcome::Continue:
            break;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("taskheat: cannot open display\n", stderr);
        return 1;
    }
    XCloseDisplay(display);
    return 0;
}

// Loading, looking up and refreshing the keyboard map.
#include "app/key_map.hpp"

#include <X11/Xutil.h>

namespace taskheat {

void note_mapping_change(KeyMapChanges& changes, const XMappingEvent& event) {
    // Xlib drops or fetches the kind's whole map whatever range a notice names, so the last
    // notice stands for all of them.
    if (event.request == MappingKeyboard) {
        changes.keyboard = true;
        changes.last_keyboard = event;
    } else if (event.request == MappingModifier) {
        changes.modifiers = true;
        changes.last_modifiers = event;
    }
}

void refresh_key_map(Display* display, KeyMapChanges& changes) {
    if (!changes.keyboard && !changes.modifiers) return;
    Window window = 0;
    if (changes.keyboard) {
        XRefreshKeyboardMapping(&changes.last_keyboard);
        window = changes.last_keyboard.window;
    }
    if (changes.modifiers) {
        XRefreshKeyboardMapping(&changes.last_modifiers);
        window = changes.last_modifiers.window;
    }
    changes = {};
    load_key_map(display, window);
}

void load_key_map(Display* display, Window window) {
    int min_keycode = 0, max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);  // from the connection's setup
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow(display);
    event.keycode = static_cast<unsigned>(min_keycode);
    char typed[32] = {};
    look_up_key(event, typed);
}

KeySym look_up_key(XKeyEvent& event, char (&typed)[32]) {
    KeySym keysym = 0;
    int n = XLookupString(&event, typed, sizeof typed - 1, &keysym, nullptr);
    typed[n > 0 ? n : 0] = '\0';
    return keysym;
}

}  // namespace taskheat

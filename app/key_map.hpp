// The keyboard map the key handling looks keys up in: loaded before the first key press, and
// refreshed after other clients change it, once for however many changes came together.
#pragma once

#include <X11/Xlib.h>

namespace taskheat {

// What MappingNotify said changed since the last refresh: the last notice of each kind that
// needs one (pointer changes need none). Under XKB each refresh is a round trip, so a storm of
// changes refreshed one by one fills Xlib's queue faster than it drains; noted, it costs
// nothing until the refresh.
struct KeyMapChanges {
    bool keyboard = false;   // MappingKeyboard
    bool modifiers = false;  // MappingModifier
    XMappingEvent last_keyboard{};
    XMappingEvent last_modifiers{};
};

// Notes a MappingNotify for the next refresh.
void note_mapping_change(KeyMapChanges& changes, const XMappingEvent& event);

// Refreshes each kind that changed, once, with its last notice, and reloads the map; nothing
// when nothing changed. Called when a batch of events ends and before a key is looked up.
void refresh_key_map(Display* display, KeyMapChanges& changes);

// Loads what the key handling's lookups need (under XKB, its keyboard map) with one lookup
// of a made-up key event, so that the first key press waits for no reply.
void load_key_map(Display* display, Window window);

// The one lookup of a key event's symbol and text, for real and made-up events alike.
KeySym look_up_key(XKeyEvent& event, char (&typed)[32]);

}  // namespace taskheat

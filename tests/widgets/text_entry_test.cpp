// Text entry: editing keys from real key events, caret and selection, scrolling, input
// filters, set_text, and what paint shows.
// clang-format off
// gtest before any X header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format on

#include "widgets/text_entry.hpp"

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "draw/styles.hpp"
#include "tests/widgets/canvas_fixture.hpp"

using namespace mosskit;
using widget_test::Canvas;
using widget_test::Snapshot;

namespace {

// The counters live in the fixture and not in the entry, so one test can build several entries and
// still read a single total. googletest makes a new fixture object for each test, so both counts
// start at 0 every time.
class Entry : public Canvas {
  protected:
    // An entry at (20, 20) - (140, 54): with the flat look the text starts at 28 and the
    // inner width is 104.
    TextEntry make(const std::string& text, int width = 120) {
        TextEntry e;
        init_text_entry(e, display, screen, window, gc, styles.get(), 20, 20, width, 34, text, "");
        // Both callbacks capture the fixture, not the local entry. That keeps them valid after the
        // entry is returned by value; a capture of `e` would dangle as soon as this function ends.
        e.on_change = [this] { ++changes; };
        e.on_enter = [this] { ++enters; };
        return e;
    }
    // Goes the way of a real key press: lookup turns the keysym into the keysym and text that an
    // event would carry, and key gets both. The result tells whether the entry consumed the key,
    // which is a separate question from whether its text changed.
    bool type(TextEntry& e, KeySym keysym) {
        TypedKey k = lookup(keysym);
        return key(e, k.keysym, k.text);
    }
    // Tests multiply this width to find positions inside strings such as "abcdef", so their
    // expected values hold only with a fixed-pitch font, where each letter is as wide as an M.
    int cw() { return text_width(font, "M"); }
    int changes = 0;
    int enters = 0;
};

TEST_F(Entry, InitialValues) {
    TextEntry e;
    init_text_entry(e, display, screen, window, gc, styles.get(), 75, 545, 60, 34, "Sample text",
                    "Type here...");
    EXPECT_EQ(e.base.kind, "GtkEntry");
    EXPECT_EQ(e.base.x1, 135);
    EXPECT_EQ(e.placeholder, "Type here...");
    // "Sample text" has 11 characters, so a new entry starts with the caret behind its text and,
    // the anchor being equal, with nothing selected.
    EXPECT_EQ(e.caret, 11);
    EXPECT_EQ(e.anchor, 11);
    EXPECT_TRUE(e.editable);
    EXPECT_TRUE(e.caret_shown);
    EXPECT_EQ(e.background_rgb.g, 255);
    EXPECT_EQ(e.focus_rgb.b, 200);

    set_current_theme(find_theme("github-light"));
    TextEntry themed;
    // The theme is made current before this call because the entry picks up its colours from it
    // here. The text and placeholder are empty and the size is tiny, as only the colours are
    // looked at.
    init_text_entry(themed, display, screen, window, gc, styles.get(), 0, 0, 10, 10, "", "");
    const Theme* t = current_theme();
    auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    EXPECT_TRUE(same(themed.background_rgb, t->colours[0]));
    EXPECT_TRUE(same(themed.caret_rgb, t->colours[1]));
    EXPECT_TRUE(same(themed.disabled_background_rgb, t->colours[2]));
    EXPECT_TRUE(same(themed.focus_rgb, t->colours[3]));
    EXPECT_TRUE(same(themed.selection_rgb, t->colours[4]));
    EXPECT_TRUE(same(themed.placeholder_rgb, t->colours[6]));
    EXPECT_TRUE(same(themed.disabled_text_rgb, t->colours[6]));

    // A theme whose selection equals its panel shows the derived selection instead.
    set_current_theme(find_theme("solarized-dark"));
    TextEntry solarized;
    init_text_entry(solarized, display, screen, window, gc, styles.get(), 0, 0, 10, 10, "", "");
    EXPECT_TRUE(same(solarized.selection_rgb, {0x0f, 0x4b, 0x66}));
}

// Rows fill these fields by position, so the order matters. The fields with defaults stand last: a
// plain row stops after `enters`, while a row that needs max_length must also spell out editable,
// digits_only and case_mode before it.
struct KeyCase {
    const char* name;
    const char* text;
    // The selection lies between these two in either order, and equal values mean none. With
    // "abcd", caret 3 and anchor 1 select "bc", just as caret 1 and anchor 3 do.
    int caret, anchor;
    std::vector<KeySym> keys;
    // Describes only the final key of the row; the results of earlier keys are overwritten in the
    // loop.
    bool last_consumed;
    const char* result;
    int caret_after;
    // Counts calls of on_change, not differences in the text. A letter typed into a digits-only
    // entry leaves "12" as it was but still notifies once, whereas BackSpace at position 0 is
    // consumed without notifying.
    int changes, enters;
    bool editable = true;
    bool digits_only = false;
    CaseMode case_mode = CaseMode::AsTyped;
    int max_length = 0;
};

TEST_F(Entry, EditingKeysFromRealKeyEvents) {
    // A selection is removed before the new character is filtered or measured against the limit.
    // With "1234", selection 1 to 3 and digits only, typing "a" still leaves "14". With "abc"
    // fully selected and a limit of 3, "x" fits because the text is empty by then.
    const KeyCase cases[] = {
        {"type at the end", "abc", 3, 3, {XK_d}, true, "abcd", 4, 1, 0},
        {"type in the middle", "abc", 1, 1, {XK_x, XK_y}, true, "axybc", 3, 2, 0},
        {"shifted character", "ab", 2, 2, {XK_asterisk}, true, "ab*", 3, 1, 0},
        {"space", "ab", 1, 1, {XK_space}, true, "a b", 2, 1, 0},
        {"typing replaces the selection", "abcd", 3, 1, {XK_z}, true, "azd", 2, 1, 0},
        {"BackSpace", "abc", 3, 3, {XK_BackSpace}, true, "ab", 2, 1, 0},
        {"BackSpace at 0 does nothing", "abc", 0, 0, {XK_BackSpace}, true, "abc", 0, 0, 0},
        {"BackSpace deletes the selection", "abcd", 1, 3, {XK_BackSpace}, true, "ad", 1, 1, 0},
        {"Delete", "abc", 1, 1, {XK_Delete}, true, "ac", 1, 1, 0},
        {"Delete at the end does nothing", "abc", 3, 3, {XK_Delete}, true, "abc", 3, 0, 0},
        {"Delete a reversed selection", "abcd", 3, 1, {XK_Delete}, true, "ad", 1, 1, 0},
        {"Left", "abc", 2, 2, {XK_Left}, true, "abc", 1, 0, 0},
        {"Left at 0", "abc", 0, 0, {XK_Left}, true, "abc", 0, 0, 0},
        {"Left collapses to the start", "abcd", 3, 1, {XK_Left}, true, "abcd", 1, 0, 0},
        {"Left again moves on", "abcd", 3, 1, {XK_Left, XK_Left}, true, "abcd", 0, 0, 0},
        {"Right collapses to the end", "abcd", 1, 3, {XK_Right}, true, "abcd", 3, 0, 0},
        {"Right at the end", "abc", 3, 3, {XK_Right}, true, "abc", 3, 0, 0},
        {"Home and End", "abc", 1, 1, {XK_End}, true, "abc", 3, 0, 0},
        {"Home", "abc", 2, 0, {XK_Home}, true, "abc", 0, 0, 0},
        {"Return", "abc", 1, 1, {XK_Return}, true, "abc", 1, 0, 1},
        {"keypad Enter", "abc", 1, 1, {XK_KP_Enter}, true, "abc", 1, 0, 1},
        {"Tab produces no printable text", "abc", 1, 1, {XK_Tab}, false, "abc", 1, 0, 0},
        {"a key without text", "abc", 1, 1, {XK_F1}, false, "abc", 1, 0, 0},
        {"Shift alone", "abc", 1, 1, {XK_Shift_L}, false, "abc", 1, 0, 0},
        {"read-only Return", "abc", 1, 1, {XK_Return}, true, "abc", 1, 0, 1, false},
        {"read-only BackSpace", "abc", 3, 3, {XK_BackSpace}, false, "abc", 3, 0, 0, false},
        {"read-only typing", "abc", 3, 3, {XK_x}, false, "abc", 3, 0, 0, false},
        {"read-only Left", "abc", 3, 3, {XK_Left}, true, "abc", 2, 0, 0, false},
        {"digit accepted", "12", 2, 2, {XK_5}, true, "125", 3, 1, 0, true, true},
        {"letter refused but notified", "12", 2, 2, {XK_a}, true, "12", 2, 1, 0, true, true},
        {"letter deletes the selection", "1234", 1, 3, {XK_a}, true, "14", 1, 1, 0, true, true},
        {"upper case mode", "", 0, 0, {XK_a, XK_B}, true, "AB", 2, 2, 0, true, false, CaseMode::Upper},
        {"lower case mode", "", 0, 0, {XK_A, XK_b, XK_1}, true, "ab1", 3, 3, 0, true, false, CaseMode::Lower},
        {"at the length limit", "abc", 3, 3, {XK_d}, true, "abc", 3, 1, 0, true, false, CaseMode::AsTyped, 3},
        {"limit after the selection is gone",
         "abc",
         0,
         3,
         {XK_x},
         true,
         "x",
         1,
         1,
         0,
         true,
         false,
         CaseMode::AsTyped,
         3},
    };
    for (const KeyCase& c : cases) {
        TextEntry e = make(c.text);
        // Without focus the entry refuses every key, and each row would fail on its first one.
        e.base.focused = true;
        e.caret = c.caret;
        e.anchor = c.anchor;
        e.editable = c.editable;
        e.digits_only = c.digits_only;
        e.case_mode = c.case_mode;
        e.max_length = c.max_length;
        // The counters belong to the fixture and would otherwise carry the calls of earlier rows
        // into this one.
        changes = enters = 0;
        bool consumed = false;
        for (KeySym k : c.keys) consumed = type(e, k);
        EXPECT_EQ(consumed, c.last_consumed) << c.name;
        EXPECT_EQ(e.base.text, c.result) << c.name;
        EXPECT_EQ(e.caret, c.caret_after) << c.name;
        // Only a consumed key has to collapse the selection. A refused one, such as F1 or typing
        // into a read-only entry, is not held to that here.
        if (consumed) {
            EXPECT_EQ(e.anchor, e.caret) << c.name << ": a consumed key leaves no selection";
        }
        EXPECT_EQ(changes, c.changes) << c.name;
        EXPECT_EQ(enters, c.enters) << c.name;
    }
}

TEST_F(Entry, KeysNeedFocusAndEnabled) {
    for (bool focused : {false, true}) {
        TextEntry e = make("abc");
        e.base.focused = focused;
        // The two passes are unfocused but enabled, then focused but disabled, so each condition
        // is shown to block keys by itself. Return is tried as well as a letter because it would
        // reach on_enter even without changing the text.
        e.base.enabled = !focused;  // never both
        // Starts hidden so that a key which got past the focus and enabled checks would give
        // itself away by showing the caret again.
        e.caret_shown = false;
        EXPECT_FALSE(type(e, XK_x));
        EXPECT_FALSE(type(e, XK_Return));
        EXPECT_EQ(e.base.text, "abc");
        EXPECT_FALSE(e.caret_shown);
        EXPECT_EQ(changes + enters, 0);
    }
}

// F1 has no effect on the text and is not consumed, yet it reached a focused, enabled entry. That
// alone brings the caret back, so callers can't read a false result as "nothing changed" and skip
// repainting.
TEST_F(Entry, ARefusedKeyStillShowsTheCaret) {
    TextEntry e = make("abc");
    e.base.focused = true;
    e.caret_shown = false;
    EXPECT_FALSE(type(e, XK_F1));
    EXPECT_TRUE(e.caret_shown);
}

TEST_F(Entry, KeyTextOfSeveralCharacters) {
    struct Case {
        const char* typed;
        bool digits_only;
        bool consumed;
        const char* result;
    };
    // The first character decides whether the key is consumed: a leading tab refuses the whole
    // text, while control characters further on are just dropped. One key adds at most 31
    // characters, so of the 40 digits in the last row 31 arrive behind "ab".
    const Case cases[] = {
        {"xyz", false, true, "abxyz"},
        {"x\ty\x01z", false, true, "abxyz"},
        {"1a2", true, true, "ab12"},
        {"\tx", false, false, "ab"},
        {"", false, false, "ab"},
        {nullptr, false, false, "ab"},
        {"0123456789012345678901234567890123456789", true, true, "ab0123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        TextEntry e = make("ab");
        e.base.focused = true;
        e.digits_only = c.digits_only;
        // A null text must not go to the stream, where inserting a null char pointer is undefined,
        // so the failure message uses a placeholder word. The keysym stays XK_x throughout, as
        // only the text matters here.
        EXPECT_EQ(key(e, XK_x, c.typed), c.consumed) << (c.typed ? c.typed : "(none)");
        EXPECT_EQ(e.base.text, c.result) << (c.typed ? c.typed : "(none)");
    }
}

TEST_F(Entry, SetTextFiltersAndDoesNotNotify) {
    struct Case {
        const char* text;
        bool digits_only;
        CaseMode case_mode;
        int max_length;
        const char* result;
    };
    // set_text applies the digit filter, the case mode and the length limit, but unlike typing it
    // keeps control characters: "a\tb" comes through with its tab.
    const Case cases[] = {
        {"abC1", false, CaseMode::Upper, 0, "ABC1"},   {"abC1", false, CaseMode::Lower, 0, "abc1"},
        {"a1b2", true, CaseMode::AsTyped, 0, "12"},    {"abcde", false, CaseMode::AsTyped, 3, "abc"},
        {"a\tb", false, CaseMode::AsTyped, 0, "a\tb"}, {"", false, CaseMode::AsTyped, 0, ""},
    };
    for (const Case& c : cases) {
        TextEntry e = make("old text");
        e.digits_only = c.digits_only;
        e.case_mode = c.case_mode;
        e.max_length = c.max_length;
        // A leftover scroll from a longer text. If set_text kept it, the new short text would be
        // shifted out of view to the left.
        e.scroll = 50;
        set_text(e, c.text);
        EXPECT_EQ(e.base.text, c.result);
        EXPECT_EQ(e.caret, static_cast<int>(e.base.text.size()));
        EXPECT_EQ(e.anchor, e.caret);
        EXPECT_EQ(e.scroll, 0);
    }
    // Checked once after the loop, since the counter is not reset between rows and a call from any
    // of them would show up here.
    EXPECT_EQ(changes, 0);
}

TEST_F(Entry, PressPlacesTheCaretAtTheNearestPosition) {
    const int tx = 28;
    struct Case {
        int x;
        int caret;
    };
    const int w = cw();
    // One pixel past two characters is still nearest to 2, and one pixel past the middle of the
    // third rounds up to 3. Points left of the text give 0 and points behind it give 6, so a press
    // anywhere in the box yields a valid position.
    const Case cases[] = {
        {21, 0}, {tx + 2 * w + 1, 2}, {tx + 2 * w + w / 2 + 1, 3}, {tx + w * 6, 6}, {139, 6},
    };
    for (const Case& c : cases) {
        TextEntry e = make("abcdef");
        EXPECT_TRUE(press(e, c.x, 30, 1)) << c.x;
        EXPECT_EQ(e.caret, c.caret) << c.x;
        EXPECT_EQ(e.anchor, c.caret) << c.x;
        EXPECT_TRUE(e.base.focused);
        EXPECT_TRUE(e.drag_selecting);
    }
}

TEST_F(Entry, ATieBetweenTwoPositionsKeepsTheSmallerOne) {
    // Without a font characters are 8 pixels wide, so a point can lie exactly between two.
    StyleList empty;
    TextEntry e;
    init_text_entry(e, nullptr, 0, 0, nullptr, &empty, 20, 20, 120, 34, "abc", "");
    // The character edges lie at offsets 0, 8 and 16. Offset 4 is equally far from 0 and 8 and
    // gives position 0; offset 12 ties between 8 and 16 and gives 1; offset 13 is 5 from 8 but
    // only 3 from 16 and gives 2.
    EXPECT_EQ(nearest_position(e, 28 + 4), 0);
    EXPECT_EQ(nearest_position(e, 28 + 12), 1);
    EXPECT_EQ(nearest_position(e, 28 + 13), 2);
}

TEST_F(Entry, PressRules) {
    TextEntry e = make("abcdef");
    e.caret_shown = false;
    // Button 3 inside the box and button 1 to the right of it are both turned down, and neither
    // may take the focus or start a drag. The accepted press comes last because it changes the
    // state those checks look at.
    EXPECT_FALSE(press(e, 60, 30, 3));
    EXPECT_FALSE(e.base.focused);
    EXPECT_FALSE(press(e, 200, 30, 1));
    EXPECT_FALSE(e.drag_selecting);
    EXPECT_TRUE(press(e, 60, 30, 1));
    EXPECT_TRUE(e.caret_shown);

    TextEntry all = make("abcdef");
    all.select_all_on_press = true;
    all.caret = all.anchor = 2;
    // With select_all_on_press the point of the press no longer places the caret: the anchor goes
    // to 0 and the caret to the end, replacing the earlier position 2.
    EXPECT_TRUE(press(all, 60, 30, 1));
    EXPECT_EQ(all.anchor, 0);
    EXPECT_EQ(all.caret, 6);
}

TEST_F(Entry, DragSelectsFromThePressPoint) {
    const int tx = 28, w = cw();
    TextEntry e = make("abcdef");
    ASSERT_TRUE(press(e, tx + w + 1, 30, 1));
    // Dragging moves only the caret; the anchor stays where the press put it, so the selection can
    // turn around when the pointer crosses that point. The result is true only if the caret moved,
    // which lets a caller skip needless repaints.
    EXPECT_TRUE(drag_to(e, tx + 4 * w + 1));
    EXPECT_EQ(e.anchor, 1);
    EXPECT_EQ(e.caret, 4);
    EXPECT_TRUE(drag_to(e, 0));  // left of the box: the start
    EXPECT_EQ(e.caret, 0);
    EXPECT_EQ(e.anchor, 1);
    EXPECT_FALSE(drag_to(e, 1));  // still the start: nothing moved
    // Reports whether a drag was running, so a second call, with nothing left to end, returns
    // false.
    EXPECT_TRUE(end_drag(e));
    EXPECT_FALSE(e.drag_selecting);
    EXPECT_FALSE(end_drag(e));
}

TEST_F(Entry, AlignmentPlacesShortTexts) {
    const int w = text_width(font, "abc");
    struct Case {
        TextAlignment alignment;
        const char* text;
        int x;
    };
    // The inner span runs from 20 + 8 = 28 to 140 - 8 = 132, which is 104 pixels. Centring halves
    // what the text leaves free of it, and right alignment ends the text at 132. An empty or too
    // wide text starts at 28 even when right-aligned, and a wide one is then moved by scroll
    // alone.
    const Case cases[] = {
        {TextAlignment::Left, "abc", 28},
        {TextAlignment::Centre, "abc", 28 + (104 - w) / 2},
        {TextAlignment::Right, "abc", 140 - 8 - w},
        {static_cast<TextAlignment>(5), "abc", 140 - 8 - w},  // a value without a name is right too
        {TextAlignment::Right, "", 28},
        {TextAlignment::Right, "a text far wider than the inner width of the entry", 28},
    };
    for (const Case& c : cases) {
        TextEntry e = make(c.text);
        e.alignment = c.alignment;
        EXPECT_EQ(text_x(e), c.x) << static_cast<int>(c.alignment) << " " << c.text;
    }
}

TEST_F(Entry, ScrollKeepsTheCaretInsideTheInnerWidth) {
    TextEntry e = make("");
    e.base.focused = true;
    set_text(e, "a text far wider than the inner width of the entry");
    // The caret's place on screen: where the text starts, plus the width of the characters before
    // the caret, less what is scrolled away. It must stay between 28 and 132.
    auto caret_x = [&] { return text_x(e) + prefix_width(e, e.caret) - e.scroll; };
    EXPECT_GT(e.scroll, 0);
    EXPECT_EQ(caret_x(), 140 - 8) << "caret at the end sits on the inner right edge";
    // Kept for two comparisons: Left must not change it, since the caret is still in view, and End
    // must bring back exactly this value after the trip to the start of the text.
    int scrolled = e.scroll;
    EXPECT_TRUE(type(e, XK_Left));
    EXPECT_EQ(e.scroll, scrolled) << "a caret still in view does not scroll";
    EXPECT_TRUE(type(e, XK_Home));
    EXPECT_EQ(e.scroll, 0);
    EXPECT_EQ(caret_x(), 28);
    for (int i = 0; i < 30; ++i) type(e, XK_Right);
    EXPECT_LE(caret_x(), 132);
    EXPECT_GE(caret_x(), 28);
    EXPECT_TRUE(type(e, XK_End));
    EXPECT_EQ(e.scroll, scrolled);
}

TEST_F(Entry, RoundedLookWidensTheInset) {
    widget_test::set_rounded(true);
    TextEntry e = make("abc");
    EXPECT_EQ(text_x(e), 20 + 14);
    // The look changes under an entry that already exists, and its text start follows from 34 to
    // 28. The inset must therefore be worked out on each call; one stored at init would be stale.
    setenv("MOSSKIT_ROUNDED", "off", 1);
    EXPECT_EQ(text_x(e), 20 + 8);
}

TEST_F(Entry, WithoutAFontTextMeasuresEightPixelsACharacter) {
    StyleList empty;
    TextEntry e;
    init_text_entry(e, nullptr, 0, 0, nullptr, &empty, 20, 20, 120, 34, "abcdef", "");
    EXPECT_EQ(prefix_width(e, 3), 24);
    // An index past the end counts as the whole text: 99 is cut to 6 characters, and 6 * 8 = 48.
    EXPECT_EQ(prefix_width(e, 99), 48);
    EXPECT_EQ(prefix_width(e, 0), 0);
    EXPECT_EQ(nearest_position(e, 28 + 17), 2);
}

TEST_F(Entry, DirectlyAssignedTextDoesNotBreakPositions) {
    TextEntry e = make("abcdef");
    e.base.focused = true;
    // Writing the text directly skips set_text and leaves the caret behind the end. The key has to
    // cut it to 2 before deleting, so BackSpace removes "b" and leaves the caret at 1; the stale 6
    // would index outside the string.
    e.base.text = "ab";  // caret and anchor still at 6
    EXPECT_TRUE(type(e, XK_BackSpace));
    EXPECT_EQ(e.base.text, "a");
    EXPECT_EQ(e.caret, 1);
    paint(e);
}

// Painting, read back from the server. The entry sits at (20, 20) - (140, 54).
class EntryPaint : public Entry {
  protected:
    // The window is cleared first so that pixels of an earlier case can't be counted as part of
    // this one. The snapshot is larger than the entry, which lets tests also check that nothing
    // was drawn outside the box.
    Snapshot painted(const TextEntry& e) {
        clear();
        paint(e);
        return snap(0, 0, 400, 200);
    }
};

TEST_F(EntryPaint, BoxAndOutlineColours) {
    struct Case {
        bool focused, enabled;
        Rgb inside, edge;
    };
    TextEntry proto = make("");
    const Case cases[] = {
        {false, true, proto.background_rgb, widget_test::outline_rgb},
        {true, true, proto.background_rgb, proto.focus_rgb},
        {false, false, proto.disabled_background_rgb, widget_test::outline_rgb},
    };
    for (const Case& c : cases) {
        TextEntry e = make("");
        e.base.focused = c.focused;
        e.base.enabled = c.enabled;
        Snapshot s = painted(e);
        // The text is empty and this point is far from the caret, so it shows plain background.
        // The two edge points are at x0 and x1 themselves: the outline includes column 140.
        EXPECT_EQ(s.at(100, 37), pixel(c.inside)) << c.focused << c.enabled;
        EXPECT_EQ(s.at(20, 37), pixel(c.edge)) << c.focused << c.enabled;
        EXPECT_EQ(s.at(140, 37), pixel(c.edge)) << c.focused << c.enabled;
    }
}

TEST_F(EntryPaint, CaretIsAOnePixelLineAfterTheFocusRing) {
    TextEntry e = make("");
    e.base.focused = true;
    Snapshot s = painted(e);
    unsigned long caret = pixel(e.caret_rgb);
    // The far edges of a counted area are exclusive, so this is one column of 49 - 26 = 23 rows.
    // The checks after it show that the line doesn't reach up to row 24 and is no wider than
    // column 28.
    EXPECT_EQ(s.count(caret, 28, 26, 29, 49), 23) << "rows y0 + 5 to y1 - 5";
    EXPECT_NE(s.at(28, 24), caret);
    EXPECT_NE(s.at(27, 37), caret);
    EXPECT_NE(s.at(29, 37), caret);
}

TEST_F(EntryPaint, CaretNeedsFocusEnabledAndShown) {
    struct Case {
        bool focused, enabled, shown, drawn;
    };
    for (Case c : {Case{true, true, true, true}, Case{false, true, true, false},
                   Case{true, false, true, false}, Case{true, true, false, false}}) {
        TextEntry e = make("");
        e.base.focused = c.focused;
        e.base.enabled = c.enabled;
        e.caret_shown = c.shown;
        Snapshot s = painted(e);
        EXPECT_EQ(s.at(28, 37) == pixel(e.caret_rgb), c.drawn) << c.focused << c.enabled << c.shown;
    }
}

TEST_F(EntryPaint, SelectionBandBetweenItsEnds) {
    const int w = cw();
    struct Case {
        bool focused, hide;
        bool shown;
    };
    // hide_selection takes effect only while the entry is unfocused; the last case has it set and
    // still shows the band. The anchor is placed behind the caret to cover a selection made
    // backwards.
    for (Case c : {Case{true, false, true}, Case{false, false, true}, Case{false, true, false},
                   Case{true, true, true}}) {
        TextEntry e = make("abcdef");
        e.base.focused = c.focused;
        e.hide_selection = c.hide;
        e.anchor = 4;
        e.caret = 1;
        Snapshot s = painted(e);
        unsigned long sel = pixel(e.selection_rgb);
        int xa = 28 + w, xb = 28 + 4 * w;
        // Counting starts at xa + 1 because a focused entry draws its caret in column xa, over the
        // band. Row 24, checked further down, lies above the caret line, so there the band shows
        // its full width of xb - xa.
        EXPECT_EQ(s.count(sel, xa + 1, 26, xb, 27), c.shown ? xb - xa - 1 : 0) << c.focused << c.hide;
        EXPECT_NE(s.at(xa - 1, 26), sel);
        EXPECT_NE(s.at(xb, 26), sel);
        EXPECT_EQ(s.count(sel, 21, 24, 139, 25), c.shown ? xb - xa : 0) << "band from y0 + 4";
        EXPECT_EQ(s.count(sel, 21, 23, 139, 24), 0);
    }
}

TEST_F(EntryPaint, ScrolledSelectionStaysInsideTheBox) {
    TextEntry e = make("");
    e.base.focused = true;
    set_text(e, "a text far wider than the inner width of the entry");
    // Must follow set_text, which puts both ends of the selection behind the text. The selection's
    // start is now far left of the box, so the band has to be cut to the box and not drawn from
    // where the text begins.
    e.anchor = 0;  // select everything, the start scrolled out on the left
    Snapshot s = painted(e);
    unsigned long sel = pixel(e.selection_rgb);
    EXPECT_EQ(s.count(sel, 0, 0, 23, 200), 0);
    EXPECT_EQ(s.count(sel, 138, 0, 400, 200), 0);
    EXPECT_GT(s.count(sel, 23, 24, 137, 30), 0);
}

TEST_F(EntryPaint, OnlyWholeCharactersInsideTheInnerBandAreDrawn) {
    const int w = cw();
    unsigned long ink = pixel(widget_test::text_rgb);
    // Scrolled to the end: characters that lie left of x0 + 3 are left out entirely.
    TextEntry tail = make("");
    set_text(tail, "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
    Snapshot s = painted(tail);
    EXPECT_EQ(s.count(ink, 0, 0, 20 + 4 - w, 200), 0);
    EXPECT_GT(s.count(ink, 28, 20, 132, 54), 0);
    // At the start: characters from x1 - 3 on are left out.
    type(tail, XK_Home);
    Snapshot h = painted(tail);
    EXPECT_EQ(h.count(ink, 140 - 3 + w, 0, 400, 200), 0);
    EXPECT_GT(h.count(ink, 28, 20, 132, 54), 0);
}

TEST_F(EntryPaint, TextAndPlaceholderKeepToTheBoxInWholeCharacters) {
    // The entry at 75..135: each of these alone would reach far past its right edge.
    const Rgb placeholder_rgb{0, 0, 255};  // a colour no box edge blends to
    struct Case {
        bool rounded, placeholder;
        std::string words;
    };
    // The same words serve as text or as placeholder with the other left empty, since a
    // placeholder appears only when there is no text. The entry stays unfocused, so no caret mixes
    // with the counted ink.
    auto entry = [&](const Case& c, int width, const std::string& content) {
        TextEntry e;
        init_text_entry(e, display, screen, window, gc, styles.get(), 75, 20, width, 34,
                        c.placeholder ? "" : content, c.placeholder ? content : "");
        e.placeholder_rgb = placeholder_rgb;
        e.caret = e.anchor = 0;
        return e;
    };
    // In the rounded look the seventh character would start 4 pixels before the band's end.
    const Case cases[] = {
        {false, true, "Type a number here"},
        {true, true, "Type a number here"},
        {false, false, "TypeANumberHere"},
        {true, false, "TypeANumberHere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rounded ? "rounded" : "flat") +
                     (c.placeholder ? " placeholder" : " text"));
        widget_test::set_rounded(c.rounded);
        const unsigned long ink = pixel(c.placeholder ? placeholder_rgb : widget_test::text_rgb);
        TextEntry narrow = entry(c, 60, c.words);
        Snapshot s = painted(narrow);
        EXPECT_EQ(s.count(ink, 0, 0, 75 + 3, 200), 0);
        EXPECT_EQ(s.count(ink, 135 - 3, 0, 400, 200), 0);
        // What is drawn is the longest start of the words that ends inside the band.
        std::string fits = c.words;
        while (text_x(narrow) + text_width(font, fits) > 135 - 3) fits.pop_back();
        // If nothing fitted, the comparison below would match two entries without ink and prove
        // nothing.
        ASSERT_FALSE(fits.empty());
        // The reference is the fitting part alone in an entry 300 wide, where no edge is near
        // enough to cut it. Only ink against no ink is compared, and only inside the band, because
        // the two boxes have different right edges.
        Snapshot whole = painted(entry(c, 300, fits));
        for (int y = 20; y < 54; ++y)
            for (int x = 75 + 3; x < 135 - 3; ++x)
                ASSERT_EQ(s.at(x, y) == ink, whole.at(x, y) == ink) << x << "," << y << " of " << fits;
    }
}

TEST_F(EntryPaint, PasswordMaskDrawsStars) {
    // Takes the pixels from inside the outline only, so two entries compare equal exactly when
    // their drawn content does.
    auto text_area = [&](const TextEntry& e) {
        Snapshot s = painted(e);
        std::vector<unsigned long> px;
        for (int y = 22; y < 52; ++y)
            for (int x = 22; x < 138; ++x) px.push_back(s.at(x, y));
        return px;
    };
    TextEntry stars = make("***");
    TextEntry plain = make("abc");
    TextEntry masked = make("abc");
    masked.password = true;
    TextEntry revealed = make("abc");
    revealed.password = true;
    revealed.reveal = true;
    EXPECT_EQ(text_area(masked), text_area(stars));
    EXPECT_EQ(text_area(revealed), text_area(plain));
    // Guards the two comparisons above: if "abc" and "***" painted alike, or not at all, both
    // would pass without showing any masking.
    EXPECT_NE(text_area(plain), text_area(stars));
}

TEST_F(EntryPaint, TextAndPlaceholderColours) {
    struct Case {
        const char* text;
        const char* placeholder;
        bool enabled;
        bool text_ink, disabled_ink, placeholder_ink;
    };
    // A disabled text changes colour, but a placeholder keeps its own whether enabled or not. The
    // rows need the three colours to differ; under a theme that gives placeholder and disabled
    // text the same colour, one ink would count as both.
    const Case cases[] = {
        {"abc", "Type here...", true, true, false, false},
        {"abc", "", false, false, true, false},
        {"", "Type here...", true, false, false, true},
        {"", "Type here...", false, false, false, true},
        {"", "", true, false, false, false},
    };
    for (const Case& c : cases) {
        TextEntry e = make(c.text);
        e.placeholder = c.placeholder;
        e.base.enabled = c.enabled;
        Snapshot s = painted(e);
        std::string what = std::string(c.text) + "|" + c.placeholder + "|" + (c.enabled ? "on" : "off");
        EXPECT_EQ(s.count(pixel(widget_test::text_rgb), 21, 21, 139, 53) > 0, c.text_ink) << what;
        EXPECT_EQ(s.count(pixel(e.disabled_text_rgb), 21, 21, 139, 53) > 0, c.disabled_ink) << what;
        EXPECT_EQ(s.count(pixel(e.placeholder_rgb), 21, 21, 139, 53) > 0, c.placeholder_ink) << what;
    }
}

TEST_F(EntryPaint, HiddenEntryDrawsNothing) {
    TextEntry e = make("abc");
    e.base.visible = false;
    Snapshot s = painted(e);
    EXPECT_EQ(s.count(pixel(widget_test::window_rgb), 0, 0, 400, 200), 400 * 200);
}

}  // namespace

// A long text must cost each press, drag, key and paint work in proportion to its length:
// measured positions, not one measurement of every prefix. The answers stay those of
// measuring every prefix anew.
TEST_F(EntryPaint, ALongTextCostsLinearWorkAndKeepsThePositionsOfMeasuringEveryPrefix) {
    std::string text;
    // The length before any typing, used as the unit for the limits below. With 4000 characters
    // each step may measure at most 8000 bytes, against about 8 million for measuring every
    // prefix.
    for (int i = 0; i < 4000; ++i) text += static_cast<char>('!' + i * 7 % 90);
    const std::size_t n = text.size();
    TextEntry e = make("");
    set_text(e, text);
    // The following steps depend on this press: it starts the drag that drag_to continues and
    // gives the focus that the keys need.
    ASSERT_TRUE(press(e, 100, 30, 1));
    // The byte counter keeps running across calls, so the cost of one step is the difference
    // between its values before and after.
    auto asked_by = [](auto&& work) {
        const std::size_t before = text_width_bytes_asked();
        work();
        return text_width_bytes_asked() - before;
    };
    // Measuring every prefix would ask for about n * n / 2 bytes.
    EXPECT_LE(asked_by([&] { drag_to(e, 60); }), 2 * n);
    EXPECT_LE(asked_by([&] { type(e, XK_5); }), 2 * n);
    EXPECT_LE(asked_by([&] { type(e, XK_Home); }), 2 * n);
    EXPECT_LE(asked_by([&] { paint(e); }), 2 * n);
    EXPECT_LE(asked_by([&] { press(e, 120, 30, 1); }), 2 * n);

    // Puts position 3000 at 40 pixels right of the text start, so the points tried below fall deep
    // inside the text, where an error adding up over thousands of widths would show.
    e.scroll = prefix_width(e, 3000) - 40;
    const int tx = text_x(e);
    for (int x : {20, 27, 28, 31, 64, 99, 139}) {
        int best = 0, best_distance = std::abs(x - tx + e.scroll);
        // The slow reference answer, measuring each prefix anew. The strict comparison keeps the
        // smaller position on a tie, as nearest_position does. The loop asks for the current size
        // and not n, because the typed 5 replaced the dragged selection.
        for (int i = 1; i <= static_cast<int>(e.base.text.size()); ++i) {
            int distance = std::abs(text_width(font, e.base.text.substr(0, i)) - (x - tx + e.scroll));
            if (distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        EXPECT_EQ(nearest_position(e, x), best) << x;
    }
    EXPECT_EQ(prefix_width(e, 2500), text_width(font, e.base.text.substr(0, 2500)));
}

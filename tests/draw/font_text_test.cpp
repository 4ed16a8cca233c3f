// UTF-8 text turned into bytes for core fonts, and which loaded fonts count as Latin-1.
// clang-format off
// The fixture brings gtest before any X header: Xlib defines None as a macro.
#include "tests/draw/draw_fixture.hpp"
// clang-format on

#include "draw/font_text.hpp"

#include <string>
#include <utility>

#include "draw/styles.hpp"

namespace mosskit {
namespace {

TEST(FontText, OneBytePerCharacterOfTheFontsCharset) {
    struct Case {
        std::string utf8;
        std::string latin1;  // for a Latin-1 font
        std::string other;   // for any other font
    };
    const Case cases[] = {
        {"plain ~name (1)", "plain ~name (1)", "plain ~name (1)"},
        {"na\xc3\xafve-\xc3\xa9\xc3\xa9", "na\xefve-\xe9\xe9", "na?ve-??"},
        {"\xc2\xa0\xc3\xbf", "\xa0\xff", "??"},                   // the ends of the upper half
        {"\xc4\x80\xe6\xbc\xa2\xf0\x9f\x94\xa5", "???", "???"},   // beyond Latin-1: one '?' each
        {"nl\nhide\x1b[1m\x7f", "nl?hide?[1m?", "nl?hide?[1m?"},  // controls
        {"\xc2\x9b"
         "c1\xc2\x85",
         "?c1?", "?c1?"},
        {"caf\xc3", "caf?", "caf?"},  // cut by the kernel
        {"\xe2\x82x\xff", "??x?", "??x?"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(font_text_from_utf8(c.utf8, true), c.latin1) << c.utf8;
        EXPECT_EQ(font_text_from_utf8(c.utf8, false), c.other) << c.utf8;
    }
}

TEST(FontText, Latin1OnlyForIso8859Encoding1) {
    Display* display = draw_test::open_kept_display();
    ASSERT_NE(display, nullptr);
    const std::pair<const char*, bool> cases[] = {
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", true},
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-15", false},
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso10646-1", false},
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-koi8-r", false},
    };
    for (auto [name, latin1] : cases) {
        XFontStruct* font = load_font(display, name);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_EQ(font_is_latin1(display, font), latin1) << name;
        EXPECT_EQ(font_is_latin1(display, font), latin1) << name << " (asked again)";
    }
    EXPECT_FALSE(font_is_latin1(display, nullptr));
}

}  // namespace
}  // namespace mosskit

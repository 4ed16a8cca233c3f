// The console sanitiser and the column cutter, fed tables of hostile names.
#include "shell/console_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/utf8.hpp"

namespace mosskit {
namespace {

TEST(ConsoleName, ControlsAndBrokenSequencesBecomeQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"nl\nhide", "nl?hide"},
        {"\x1b]0;owned\x07", "?]0;owned?"},
        {"\x1b[2J\x1b[H", "?[2J?[H"},
        {std::string("a\0b", 3), "a?b"},
        {"tab\there\r", "tab?here?"},
        {"del\x7f", "del?"},
        {"csi\x9b"
         "31m",
         "csi?31m"},  // the 8-bit CSI as a raw byte
        {"csi\xc2\x9b"
         "31m",
         "csi?31m"},                       // and as the UTF-8 form of U+009B
        {"c1\xc2\x80\xc2\x9f", "c1??"},    // the whole C1 range
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // U+00A0 is the first to pass
        {"caf\xc3", "caf?"},               // an "é" cut by the kernel
        {"caf\xc3(x)", "caf?(x)"},         // a lead byte without its continuation
        {"\xe2\x82", "??"},                // every byte of a cut sequence
        {"\xa9\xa9", "??"},                // continuation bytes alone
        {"\xc0\xaf", "??"},                // an overlong '/'
        {"\xed\xa0\x80", "???"},           // a surrogate
        {"\xf4\x90\x80\x80", "????"},      // above U+10FFFF
        {"\xff\xfe", "??"},                // never in UTF-8
        {"na\xc3\xafve-\xc3\xa9\xc3\xa9", "na\xc3\xafve-\xc3\xa9\xc3\xa9"},  // "naïve-éé"
        {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97"},            // wide "漢字"
        {"\xf0\x9f\x94\xa5 hot", "\xf0\x9f\x94\xa5 hot"},                    // four bytes
        {"caf\xc3\xa9 ~ (ok)", "caf\xc3\xa9 ~ (ok)"},
        {"", ""},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(console_safe_name(name), safe) << safe;
}

std::string utf8(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Characters that reorder, hide or join what a terminal prints: a process named with a
// right-to-left override must not turn its own row around.
TEST(ConsoleName, InvisibleAndReorderingCharactersBecomeQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"evil\u202e)gnp.exe(", "evil?)gnp.exe("},                 // right-to-left override
        {"\u2066rtl\u2069", "?rtl?"},                              // an isolate and its end
        {"zero\u200bwidth\u200djoin", "zero?width?join"},          // zero-width space and joiner
        {"\ufeffbom", "?bom"},                                     // a byte-order mark
        {"soft\u00adhyphen", "soft?hyphen"},                       // U+00AD, the first of them
        {"line\u2028para\u2029", "line?para?"},                    // the two separators
        {"tag\U000e0041\U000e007f", "tag??"},                      // tag characters
        {"\u0301accent", "?accent"},                               // a mark with nothing to sit on
        {"\u20ddring", "?ring"},                                   // an enclosing mark (Me)
        {"\u0903visarga", "?visarga"},                             // a spacing mark (Mc)
        {"\u202e\u0301", "?\u0301"},                               // after the first character it stays
        {"e\u0301t\u00e9", "e\u0301t\u00e9"},                      // marks on letters stay
        {"\u0915\u094d\u0937", "\u0915\u094d\u0937"},              // a Devanagari conjunct
        {"\u2065\u2010\ufffc\u00a0", "\u2065\u2010\ufffc\u00a0"},  // beside the ranges: unchanged
        {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},  // Arabic letters
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(console_safe_name(name), safe) << safe;
}

// Every format character, one by one, in a name and in a quoted value; the next code point
// after each range passes.
TEST(ConsoleName, EveryFormatCharacterBecomesAQuestionMark) {
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (auto [first, last] : ranges) {
        for (char32_t code = first; code <= last; ++code) {
            EXPECT_EQ(console_safe_name("a" + utf8(code) + "b"), "a?b")
                << std::hex << static_cast<unsigned>(code);
            EXPECT_EQ(console_safe_value(utf8(code)), "?") << std::hex << static_cast<unsigned>(code);
        }
        EXPECT_NE(console_safe_name("a" + utf8(last + 1)), "a?")
            << std::hex << static_cast<unsigned>(last + 1);
    }
}

// A quoted value: safe, and cut after 200 characters (not bytes) with "...".
TEST(ConsoleName, ValuesAreCutAfter200Characters) {
    std::string e200, e201;
    for (int i = 0; i < 200; ++i) e200 += "\xc3\xa9";
    e201 = e200 + "\xc3\xa9";
    const std::pair<std::string, std::string> cases[] = {
        {std::string(200, 'v'), std::string(200, 'v')},
        {std::string(201, 'v'), std::string(200, 'v') + "..."},
        {std::string(131000, 'v'), std::string(200, 'v') + "..."},
        {e200, e200},
        {e201, e200 + "..."},
        {std::string(199, 'v') + "\xe6\xbc\xa2\xe5\xad\x97", std::string(199, 'v') + "\xe6\xbc\xa2..."},
        {std::string(199, 'v') + "\xff\xfe", std::string(199, 'v') + "?..."},
        {"\x1b[2J\xff", "?[2J?"},
        {"", ""},
    };
    for (const auto& [value, quoted] : cases) EXPECT_EQ(console_safe_value(value), quoted) << quoted;
}

TEST(ConsoleName, EveryByteValueAloneIsSafe) {
    for (int byte = 0; byte < 256; ++byte) {
        std::string safe = console_safe_name(std::string(1, static_cast<char>(byte)));
        bool passes = byte >= 0x20 && byte < 0x7f;
        EXPECT_EQ(safe, passes ? std::string(1, static_cast<char>(byte)) : "?") << byte;
    }
}

TEST(ConsoleName, CharacterWidths) {
    const std::pair<char32_t, int> cases[] = {
        {U'a', 1}, {U'\u00e9', 1}, {U'\u6f22', 2}, {U'\uff21', 2}, {U'\u0301', 0}, {U'\U0001f525', 2},
    };
    for (auto [code, width] : cases) EXPECT_EQ(console_char_width(code), width) << static_cast<int>(code);
}

// The cell is always exactly the given number of terminal columns.
TEST(ConsoleColumn, PadsAndCutsByTerminalColumns) {
    const std::pair<std::string, std::string> cases[] = {
        {"sh", "sh" + std::string(8, ' ')},
        {"0123456789abc", "0123456789"},
        {"na\xc3\xafve-\xc3\xa9\xc3\xa9", "na\xc3\xafve-\xc3\xa9\xc3\xa9  "},  // 8 columns, 12 bytes
        {"\xe6\xbc\xa2\xe5\xad\x97", "\xe6\xbc\xa2\xe5\xad\x97      "},        // 2 wide: 4 columns
        {"123456789\xe6\xbc\xa2", "123456789 "},                               // no half of a wide one
        {"abcdefghi\xc3\xa9\xcc\x81x", "abcdefghi\xc3\xa9\xcc\x81"},           // the accent stays on
        {"", std::string(10, ' ')},
    };
    for (const auto& [safe, cell] : cases) EXPECT_EQ(console_column(safe, 10), cell) << safe;
    EXPECT_EQ(console_column("abc", 0), "");
}

TEST(Utf8, StepsOverCharactersAndSingleBadBytes) {
    std::string text = "a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x94\xa5\x80";
    const Utf8Char expected[] = {
        {U'a', 1, true}, {U'\u00e9', 2, true}, {U'\u6f22', 3, true}, {U'\U0001f525', 4, true}, {0, 1, false},
    };
    std::size_t at = 0;
    for (const Utf8Char& e : expected) {
        ASSERT_LT(at, text.size());
        Utf8Char c = next_utf8(text, at);
        EXPECT_EQ(c.valid, e.valid) << at;
        EXPECT_EQ(c.length, e.length) << at;
        if (e.valid) {
            EXPECT_EQ(c.code, e.code) << at;
        }
        at += c.length;
    }
    EXPECT_EQ(at, text.size());
}

}  // namespace
}  // namespace mosskit

// Texts from outside that carry characters a terminal acts on without showing them
// (bidirectional overrides, zero-width characters, a byte-order mark, separators, a mark with
// nothing to sit on): every message that quotes them prints '?' in their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/log_shape.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST(InvisibleText, QuotedValuesShowQuestionMarksForInvisibleCharacters) {
    std::string dir = make_temp_dir();
    // A log saved by an editor that puts a byte-order mark in front of the header.
    write_file(dir + "/bom.csv", "\xef\xbb\xbf" + log_shape::header + "\n");
    struct Case {
        std::vector<std::string> args;
        std::string error_line;
    } const cases[] = {
        {{"--theme",
          "nord\xe2\x80\xae"
          "krad"},
         "error: unknown theme 'nord?krad'\n"},  // right-to-left override
        {{"--geometry", "800\xe2\x80\x8bx600"},
         "error: invalid --geometry '800?x600' (want WxH, 200x150..7680x4320)\n"},  // zero-width space
        {{"--interval",
          "\xe2\x81\xa6"
          "5\xe2\x81\xa9"},
         "error: invalid --interval '?5?' (must be a number > 0)\n"},  // an isolate and its end
        {{"--render-mode", "dirty\xe2\x80\xa8retained"},
         "error: invalid --render-mode 'dirty?retained' (want immediate|dirty|retained)\n"},  // U+2028
        {{"--\xcc\x81x"}, "error: unknown option --\xcc\x81x\n"},  // a mark after "--" sits on the dash
        {{"--theme", "\xcc\x81nord"}, "error: unknown theme '?nord'\n"},  // a mark that begins the name
        {{"--logging", dir + "/bom.csv"},
         "error: logging file " + dir + "/bom.csv exists with different header '?" + log_shape::header +
             "', expected '" + log_shape::header + "'; refusing to append/truncate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error_line);
        RunResult r = run_taskheat(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(first_line(r.err), c.error_line);
    }
}

}  // namespace

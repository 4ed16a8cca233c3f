// The console sanitiser, fed a table of hostile names.
#include "shell/console_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace mosskit {
namespace {

TEST(ConsoleName, ControlBytesBecomeQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"nl\nhide", "nl?hide"},
        {"\x1b]0;owned\x07", "?]0;owned?"},
        {"\x1b[2J\x1b[H", "?[2J?[H"},
        {std::string("a\0b", 3), "a?b"},
        {"tab\there\r", "tab?here?"},
        {"del\x7f", "del?"},
        {"caf\xc3\xa9 ~ (ok)", "caf\xc3\xa9 ~ (ok)"},  // printable and UTF-8 bytes stay
        {"", ""},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(console_safe_name(name), safe) << safe;
}

}  // namespace
}  // namespace mosskit

// The answers that end a run at once (help, version, the theme list) report success only
// when they reached standard output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// The real binary with its standard output sent to `target` by the shell.
RunResult run_with_stdout(const std::string& target, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" >" + target, taskheat_binary()};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/bin/sh", words);
}

}  // namespace

TEST(HelpOutput, AnswerThatCannotBeWrittenEndsWithOne) {
    const std::vector<std::string> answers[] = {{"--help"}, {"-h"}, {"--version"}, {"--theme"}};
    for (const auto& args : answers) {
        SCOPED_TRACE(args[0]);
        RunResult full = run_with_stdout("/dev/full", args);
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err,
                  "error: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n");

        RunResult null = run_with_stdout("/dev/null", args);
        EXPECT_EQ(null.status, 0);
        EXPECT_EQ(null.err, "");
    }
}

// The common command-line parser's record, the theme fallback and the render-mode rules.
#include "shell/app_options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/descriptor.hpp"
#include "tests/support/test_support.hpp"

using namespace mosskit;

namespace {

// What one call of parse leaves behind. The two texts are kept apart because a refusal is expected
// on stderr alone, while a parse that goes on must print nothing on either stream.
struct Parsed {
    ParseOutcome outcome;
    AppOptions options;
    std::string out;
    std::string err;
};

// Runs the real parser on args with a program name in front and hands back everything it did. The
// theme and the rounded style it may set are process-wide and outlive the call, which is why
// callers in a loop over themes must reset them between rows.
Parsed parse(const std::vector<std::string>& args, const AppDescriptor& app = taskheat::app_descriptor()) {
    // The path differs from the application name on purpose: the refusals below expect "usage:
    // demo", so a parser that took the name from argv[0] would be noticed. The other entries point
    // into args, which outlives the call.
    std::vector<const char*> argv = {"/somewhere/else/argv0"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Parsed parsed{ParseOutcome::Continue, {}, {}, {}};
    // googletest allows one capture per stream at a time, so both must be ended before returning
    // or the next parse could not start its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.outcome = parse_common_options(static_cast<int>(argv.size()), argv.data(), app, parsed.options);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

// No value removes the variable, while an empty string sets it to empty. The theme and render-mode
// tables treat these as two different cases.
void set_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Undoes what a parse leaves in the process-wide state.
class AppOptionsTest : public testing::Test {
  protected:
    // Runs before each test as well as after it, so that a theme or look exported in the shell
    // that starts the tests cannot change the expected defaults.
    void SetUp() override {
        unsetenv("MOSSKIT_THEME");
        unsetenv("MOSSKIT_ROUNDED");
        set_current_theme(nullptr);
        rounded_style() = RoundedStyle{};
    }
    void TearDown() override { SetUp(); }
};

// Puts brackets around every item so that empty arguments and blanks show in a failure message:
// {"foo", ""} becomes "[foo][]".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "[" + item + "]";
    return text;
}

}  // namespace

TEST_F(AppOptionsTest, NoArgumentsKeepsTheDefaults) {
    Parsed p = parse({});
    EXPECT_EQ(p.outcome, ParseOutcome::Continue);
    EXPECT_EQ(p.options.theme, nullptr);
    EXPECT_EQ(p.options.width, 0);
    EXPECT_EQ(p.options.height, 0);
    EXPECT_FALSE(p.options.fullscreen);
    EXPECT_EQ(p.options.screenshot_path, "");
    EXPECT_EQ(p.options.verbosity, 0);
    EXPECT_EQ(p.options.logging_path, "");
    // Five seconds is the parser's own default. The exact comparison holds because 5.0 has an
    // exact binary form.
    EXPECT_EQ(p.options.interval_seconds, 5.0);
    EXPECT_EQ(p.options.render_mode, std::nullopt);
    EXPECT_FALSE(p.options.prerender);
    EXPECT_TRUE(p.options.pass_through.empty());
    EXPECT_FALSE(rounded_style().rounded);
    EXPECT_EQ(p.out + p.err, "");
}

TEST_F(AppOptionsTest, AcceptedGeometries) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
    };
    // The first two rows are the smallest and the largest size accepted, both ends included. The
    // last row gives the option twice, once in each spelling, and the later one wins.
    const Case cases[] = {
        {{"--geometry", "200x150"}, 200, 150},
        {{"--geometry=7680x4320"}, 7680, 4320},
        {{"--geometry", " 800x600"}, 800, 600},     // scanf skips blanks before a number
        {{"--geometry", "800x\t600"}, 800, 600},    // also before the height
        {{"--geometry", "+800x+600"}, 800, 600},    // and takes a sign
        {{"--geometry", "0800x000600"}, 800, 600},  // and leading zeros
        {{"--geometry=1024x768", "--geometry", "1200x800"}, 1200, 800},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, ParseOutcome::Continue) << joined(c.args) << p.err;
        EXPECT_EQ(p.options.width, c.width) << joined(c.args);
        EXPECT_EQ(p.options.height, c.height) << joined(c.args);
    }
}

TEST_F(AppOptionsTest, OutOfRangeGeometryNumbersAreRefusedNotWrapped) {
    // Numbers past int would wrap or worse under scanf; they must simply be invalid.
    const std::vector<std::string> values = {"4294968096x600",  "800x4294967896", "2147483648x600",
                                             "-2147483649x600", "800x2147483647", "99999999999999999999x600",
                                             "800x-4294966696"};
    // Several values are chosen to look valid once cut to 32 bits: 4294968096 is 2^32 + 800 and
    // would turn into 800, and -4294966696 is -2^32 + 600 and would turn into 600. 2147483647
    // still fits an int and must fail on the range alone.
    for (const std::string& value : values) {
        Parsed p = parse({"--geometry", value});
        EXPECT_EQ(p.outcome, ParseOutcome::Failed) << value;
        // A refused geometry leaves the field at its default, even when the width was good and
        // only the height was wrong.
        EXPECT_EQ(p.options.width, 0) << value;
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // help text that follows the message is left unchecked here.
        EXPECT_EQ(p.err.rfind("error: invalid --geometry '" + value + "'", 0), 0u) << p.err;
    }
}

TEST_F(AppOptionsTest, ValuesReachTheirFields) {
    Parsed p = parse({"--fullscreen", "--screenshot", "--verbose", "--quiet", "--logging=out/log.csv",
                      "--interval", "0.5", "--render-mode=dirty"});
    ASSERT_EQ(p.outcome, ParseOutcome::Continue) << p.err;
    EXPECT_TRUE(p.options.fullscreen);
    EXPECT_EQ(p.options.screenshot_path, "--verbose");  // the next argument, whatever it looks like
    // Only --quiet counts, since --verbose was taken as the screenshot path. Had it been read as
    // an option too, it would still have lost to the later --quiet.
    EXPECT_EQ(p.options.verbosity, -1);
    EXPECT_EQ(p.options.logging_path, "out/log.csv");
    EXPECT_EQ(p.options.interval_seconds, 0.5);
    EXPECT_EQ(p.options.render_mode, RenderMode::Dirty);

    struct Case {
        std::vector<std::string> args;
        double interval;
    };
    const Case intervals[] = {
        {{"--interval=1e-3"}, 1e-3}, {{"--interval", "2"}, 2.0}, {{"--interval", " 3"}, 3.0}};
    // Exact equality asks the parser for the same double the compiler makes of the literal, also
    // for 1e-3, which has no exact binary form.
    for (const Case& c : intervals) {
        Parsed q = parse(c.args);
        EXPECT_EQ(q.outcome, ParseOutcome::Continue) << joined(c.args);
        EXPECT_EQ(q.options.interval_seconds, c.interval) << joined(c.args);
    }
    // Verbosity is set, not added up: the last of the two options decides, so this gives 1 and not
    // 0.
    EXPECT_EQ(parse({"--quiet", "--verbose"}).options.verbosity, 1);
}

TEST_F(AppOptionsTest, PassThroughCollectsWhatIsNotCommon) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> pass_through;
    };
    // Words without a leading "--" are collected and parsing goes on. From --logic onwards
    // everything is handed over unread, --logic included: --help prints nothing, --bogus is not
    // refused and the theme "x" is not looked up. Order and empty arguments are kept.
    const Case cases[] = {
        {{"foo", "-v", "-", ""}, {"foo", "-v", "-", ""}},
        {{"--logic", "--help"}, {"--logic", "--help"}},
        {{"a", "--logic", "--bogus", "--theme", "x"}, {"a", "--logic", "--bogus", "--theme", "x"}},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, ParseOutcome::Continue) << joined(c.args);
        EXPECT_EQ(p.options.pass_through, c.pass_through) << joined(c.args);
        EXPECT_EQ(p.out + p.err, "");
    }
}

TEST_F(AppOptionsTest, ApplicationOptionsAreAcceptedByNameOrPrefix) {
    AppDescriptor app{"demo", "0.1", "", {"--mine", "--level="}, {}};
    struct Case {
        std::string arg;
        bool accepted;
    };
    // An entry that ends in "=" matches as a prefix, even with nothing after it; an entry without
    // one must match the whole argument. Hence "--level" and "--mine=1" are both refused.
    const Case cases[] = {{"--mine", true},   {"--level=3", true}, {"--level=", true},
                          {"--level", false}, {"--mine=1", false}, {"--minefield", false}};
    for (const Case& c : cases) {
        Parsed p = parse({c.arg}, app);
        EXPECT_EQ(p.outcome, c.accepted ? ParseOutcome::Continue : ParseOutcome::Failed) << c.arg;
        if (c.accepted) {
            EXPECT_EQ(p.options.pass_through, std::vector<std::string>{c.arg});
        } else {
            EXPECT_EQ(p.err.rfind("error: unknown option " + c.arg + "\nusage: demo ", 0), 0u);
        }
    }
}

TEST_F(AppOptionsTest, LoggingIsRefusedWithoutLogColumns) {
    AppDescriptor app{"demo", "0.1", "", {}, {}};
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Support is checked before the value: --interval gives the same message whether its value is
    // missing or is no number.
    const Case cases[] = {
        {{"--logging"}, "--logging not supported by this app"},  // before the missing value
        {{"--logging=x.csv"}, "--logging not supported by this app"},
        {{"--interval"}, "--interval not supported by this app (logging is N/A, see README)"},
        {{"--interval", "abc"}, "--interval not supported by this app (logging is N/A, see README)"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args, app);
        EXPECT_EQ(p.outcome, ParseOutcome::Failed);
        // Compares the whole of stderr, so nothing may be printed between the message and the full
        // help text or after it.
        EXPECT_EQ(p.err, "error: " + c.message + "\n" + build_help_text("demo", "", {}));
    }
}

TEST_F(AppOptionsTest, ThemeFromCommandLineOrEnvironment) {
    struct Case {
        std::optional<std::string> env;
        std::vector<std::string> args;
        ParseOutcome outcome;
        const char* theme;  // nullptr: none
    };
    // The command line goes before the environment, and a theme given there keeps a bad
    // MOSSKIT_THEME from being looked at. An empty variable means no theme. Names are
    // case-sensitive, and a wrong name on the command line fails instead of falling back to a good
    // one in the environment.
    const Case cases[] = {
        {std::nullopt, {"--theme", "nord"}, ParseOutcome::Continue, "nord"},
        {std::nullopt, {"--theme=dracula", "--theme", "monokai"}, ParseOutcome::Continue, "monokai"},
        {"nord", {}, ParseOutcome::Continue, "nord"},
        {"nord", {"--theme", "dracula"}, ParseOutcome::Continue, "dracula"},
        {"", {}, ParseOutcome::Continue, nullptr},
        {"no-such-theme", {"--theme=github-light"}, ParseOutcome::Continue, "github-light"},
        {"no-such-theme", {}, ParseOutcome::Failed, nullptr},
        {"nord", {"--theme", "Nord"}, ParseOutcome::Failed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("MOSSKIT_THEME=" + c.env.value_or("(unset)") + " " + joined(c.args));
        // The fixture resets only around the whole test, so each row has to clear the theme and
        // the style left by the row before.
        SetUp();
        set_env("MOSSKIT_THEME", c.env);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.outcome, c.outcome);
        const Theme* expected = c.theme ? find_theme(c.theme) : nullptr;
        // Compares addresses: the parser must hand out the same theme object that find_theme
        // returns for the name.
        EXPECT_EQ(p.options.theme, expected);
        if (c.outcome == ParseOutcome::Continue) {
            EXPECT_EQ(current_theme(), expected);
            // With MOSSKIT_ROUNDED unset, the rounded look follows from having a theme.
            EXPECT_EQ(rounded_style().rounded, expected != nullptr);
        }
    }
}

TEST_F(AppOptionsTest, ThemeStillColoursWhenTheLookIsSwitchedOff) {
    setenv("MOSSKIT_ROUNDED", "off", 1);
    Parsed p = parse({"--theme", "github-light"});
    EXPECT_EQ(p.outcome, ParseOutcome::Continue);
    EXPECT_EQ(p.options.theme, find_theme("github-light"));
    EXPECT_FALSE(rounded_style().rounded);
}

TEST(HelpText, FollowsTheDescriptor) {
    const std::string common_first = "common options:\n  --help ";
    std::string with_logs = build_help_text("demo", "one line", {"a", "b"});
    EXPECT_EQ(with_logs.rfind("usage: demo [common options] [app options]\none line\n" + common_first, 0),
              0u);
    // taskheat's own text ends with the same three lines but for its columns.
    const mosskit::AppDescriptor& taskheat = taskheat::app_descriptor();
    EXPECT_EQ(build_help_text(taskheat.name, taskheat.description, taskheat.log_columns),
              test_support::taskheat_help_text());
    std::string logs_tail = test_support::taskheat_help_text();
    // Keeps the text from the --prerender line to the end. If that line were ever renamed, find
    // would return npos and substr would throw, so the test cannot pass by accident.
    logs_tail = logs_tail.substr(logs_tail.find("  --prerender"));
    // 27 is the length of "process_count,procs_running": 13 + 1 + 13. It must change together with
    // the application's log columns.
    logs_tail.replace(logs_tail.find("process_count,procs_running"), 27, "a,b");
    EXPECT_EQ(with_logs.substr(with_logs.size() - logs_tail.size()), logs_tail);

    std::string without_logs = build_help_text("demo", "", {});
    // With an empty description the common options follow the usage line directly, with no blank
    // line between them.
    EXPECT_EQ(without_logs.rfind("usage: demo [common options] [app options]\n" + common_first, 0), 0u);
    const std::string no_logs_tail =
        "  --prerender            retained + warm caches on first frame\n"
        "  --logging/--interval   not supported by this app: one-shot file/content\n"
        "operation, no sampled state (see README)\n";
    EXPECT_EQ(without_logs.substr(without_logs.size() - no_logs_tail.size()), no_logs_tail);

    // The common block is the same twelve lines, 676 characters, whatever the application.
    std::size_t block_start = without_logs.find(common_first);
    // The block runs from the "common options:" heading up to the first line about logging, so the
    // --prerender line is part of it. substr takes a length, hence the subtraction.
    std::string block = without_logs.substr(block_start, without_logs.find("  --logging") - block_start);
    EXPECT_EQ(block.size(), 676u);
    EXPECT_NE(with_logs.find(block), std::string::npos);
}

// The render mode is decided once per process, so every case runs in a fresh copy of this
// program that only runs the child test below and reports the mode as its exit status.
const char child_args_variable[] = "RENDER_MODE_CHILD_ARGS";

// Disabled, so that an ordinary run neither runs nor skips it: only the test below asks for it.
TEST(RenderModeChild, DISABLED_ReportsTheModeAsExitStatus) {
    const char* joined_args = std::getenv(child_args_variable);
    if (!joined_args) GTEST_SKIP() << "runs only as a child of RenderMode tests";
    std::vector<std::string> args;
    std::istringstream in(joined_args);
    // One argument per line, as the parent wrote them. The newline at the end adds no extra
    // argument, and an argument cannot itself contain a newline.
    for (std::string arg; std::getline(in, arg);) args.push_back(arg);
    std::vector<const char*> argv = {"taskheat"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Keeps the error and usage text of the row with a bad option out of the test output.
    std::fclose(stderr);
    AppOptions options;
    parse_common_options(static_cast<int>(argv.size()), argv.data(), taskheat::app_descriptor(), options);
    // The outcome of the parse is ignored on purpose, as one row expects it to fail. _exit ends
    // the process at once, before googletest can replace the status with its own result.
    _exit(static_cast<int>(current_render_mode()));
}

TEST(RenderMode, EnvironmentFirstThenTheCommandLine) {
    struct Case {
        std::optional<std::string> env;
        std::vector<std::string> args;
        RenderMode mode;
    };
    // An unset, empty or unknown variable gives Retained, and names are case-sensitive. A mode on
    // the command line beats the variable, and --prerender leads to Retained even after
    // --render-mode immediate. Behind --logic the option is not read, so the variable decides.
    const Case cases[] = {
        {std::nullopt, {}, RenderMode::Retained},
        {"immediate", {}, RenderMode::Immediate},
        {"dirty", {}, RenderMode::Dirty},
        {"retained", {}, RenderMode::Retained},
        {"prerender", {}, RenderMode::Retained},
        {"IMMEDIATE", {}, RenderMode::Retained},
        {"", {}, RenderMode::Retained},
        {"immediate", {"--render-mode", "dirty"}, RenderMode::Dirty},
        {"dirty", {"--render-mode=immediate"}, RenderMode::Immediate},
        {"immediate", {"--render-mode", "retained"}, RenderMode::Retained},
        {"immediate", {"--render-mode", "prerender"}, RenderMode::Retained},
        {std::nullopt, {"--render-mode", "immediate", "--prerender"}, RenderMode::Retained},
        {"dirty", {"--prerender"}, RenderMode::Retained},
        {"immediate", {"--logic", "--render-mode", "dirty"}, RenderMode::Immediate},
        {"dirty",
         {"--render-mode", "immediate", "--bogus"},
         RenderMode::Dirty},  // a failed parse sets nothing
    };
    for (const Case& c : cases) {
        test_support::RunOptions run;
        std::string lines;
        for (const std::string& a : c.args) lines += a + "\n";
        run.set_env.push_back({child_args_variable, lines});
        if (c.env) {
            run.set_env.push_back({"MOSSKIT_RENDER_MODE", *c.env});
        } else {
            // Removed explicitly, so that a mode exported in the shell running the tests cannot
            // decide a row that expects none.
            run.unset_env.push_back("MOSSKIT_RENDER_MODE");
        }
        // On Linux /proc/self/exe names the running binary, wherever it was started from. The
        // filter "RenderModeChild.*" does not match this test, so the child cannot start children
        // of its own, and the second flag is needed because the child test is disabled.
        test_support::RunResult r = test_support::run_program(
            "/proc/self/exe", {"--gtest_filter=RenderModeChild.*", "--gtest_also_run_disabled_tests"}, run);
        EXPECT_EQ(r.status, static_cast<int>(c.mode))
            << "MOSSKIT_RENDER_MODE=" << c.env.value_or("(unset)") << " " << joined(c.args);
    }
}

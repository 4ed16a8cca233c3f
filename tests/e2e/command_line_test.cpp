// The real binary's answers to its command line: texts, streams and exit statuses, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// Serves twice: as the whole standard output of --help and as the tail of each option error on
// standard error.
const std::string help_text = taskheat_help_text();

// Printed on standard output by a bare --theme and on standard error after an unknown name. The
// comparison is exact, so the order of the themes and the column spacing matter as much as the
// words.
const std::string theme_list =
    "Available themes (--theme <name> or MOSSKIT_THEME=<name>):\n"
    "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
    "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
    "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. (dark)\n"
    "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
    "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. (dark)\n"
    "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
    "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
    "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
    "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
    "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
    "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
    "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";

// Runs that get past parsing meet no display and say so.
const std::string no_display = "taskheat: cannot open display\n";

// Option errors are followed by the full help text, unlike unknown themes, which are followed by
// the theme list.
std::string option_error(const std::string& message) { return "error: " + message + "\n" + help_text; }

std::string unknown_theme(const std::string& name) {
    return "error: unknown theme '" + name + "'\n" + theme_list;
}

// One run and all it must produce. In these tables status 0 is a request answered, 1 is a command
// line accepted but stopped for want of a display, and 2 is a command line or theme refused.
struct Case {
    std::vector<std::string> args;
    std::string env_theme;  // MOSSKIT_THEME, unset when empty
    int status;
    std::string out;
    std::string err;
};

// Runs each case in an environment stripped of the variables that could sway it, then compares the
// status and both streams exactly.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        RunOptions options;
        // Without DISPLAY an accepted command line ends at once with no_display, so acceptance can
        // be tested without opening a window. The two MOSSKIT variables are removed so that the
        // developer's own settings do not leak in.
        options.unset_env = {"DISPLAY", "MOSSKIT_RENDER_MODE", "MOSSKIT_ROUNDED"};
        // An empty env_theme removes the variable, so a table cannot express one that is set but
        // empty.
        if (c.env_theme.empty()) {
            options.unset_env.push_back("MOSSKIT_THEME");
        } else {
            options.set_env.push_back({"MOSSKIT_THEME", c.env_theme});
        }
        options.timeout_seconds = 10;
        RunResult r = run_taskheat(c.args, options);
        std::string shown;
        // Brackets keep empty arguments and inner spaces visible in a failure: {"--theme", "x y"}
        // shows as [--theme][x y].
        for (const std::string& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE("args " + shown + " MOSSKIT_THEME=" + c.env_theme);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace

// Arguments are taken from left to right and the first request that ends the run wins, so "--help
// --bogus" is not an error and "--version --help" prints just the version. --theme does not take a
// following argument that starts with "--" as its name, and its list is printed even when
// MOSSKIT_THEME holds an unknown theme.
TEST(CommandLine, RequestsThatEndTheRun) {
    run_cases({
        {{"--help"}, "", 0, help_text, ""},
        {{"-h"}, "", 0, help_text, ""},
        {{"--help", "--bogus"}, "", 0, help_text, ""},
        {{"foo", "--verbose", "-h"}, "", 0, help_text, ""},
        {{"--version"}, "", 0, "taskheat 1.0.0\n", ""},
        {{"--theme"}, "", 0, theme_list, ""},
        {{"--theme", "--verbose"}, "", 0, theme_list, ""},
        {{"--theme", "--"}, "no-such-theme", 0, theme_list, ""},
        {{"--version", "--help"}, "", 0, "taskheat 1.0.0\n", ""},
    });
}

// A bad theme name ends the run before a later --help is reached, and a good --theme does not
// shield a bad one after it. Names are case-sensitive. A valid option overrides even an unknown
// MOSSKIT_THEME, but not when it stands after --logic, where the environment's value is still the
// one used.
TEST(CommandLine, UnknownThemes) {
    run_cases({
        {{"--theme", "bogus"}, "", 2, "", unknown_theme("bogus")},
        {{"--theme=Nord"}, "", 2, "", unknown_theme("Nord")},
        {{"--theme="}, "", 2, "", unknown_theme("")},
        {{"--theme", "bogus", "--help"}, "", 2, "", unknown_theme("bogus")},
        {{"--theme", "nord", "--theme", "x y"}, "", 2, "", unknown_theme("x y")},
        {{}, "no-such-theme", 2, "", unknown_theme("no-such-theme")},
        {{"--logic", "--theme", "nord"}, "no-such-theme", 2, "", unknown_theme("no-such-theme")},
        {{"--theme", "nord"}, "no-such-theme", 1, "", no_display},
        {{"--theme=dracula"}, "nord", 1, "", no_display},
        {{}, "github-light", 1, "", no_display},
    });
}

TEST(CommandLine, GeometryValues) {
    auto invalid = [](const std::string& value) {
        return option_error("invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
    };
    // Both limits are inclusive, and the refused sizes 199, 149, 7681 and 4321 lie one step
    // outside them. 4294968096 is 2^32 + 800, which would turn into a valid 800 if it were cut to
    // 32 bits. A leading space is accepted and a trailing one is not. Unlike --theme, this option
    // takes the next argument as its value even when it starts with "--".
    run_cases({
        {{"--geometry", "200x150"}, "", 1, "", no_display},
        {{"--geometry=7680x4320"}, "", 1, "", no_display},
        {{"--geometry", " 1200x800"}, "", 1, "", no_display},
        {{"--geometry", "199x150"}, "", 2, "", invalid("199x150")},
        {{"--geometry", "200x149"}, "", 2, "", invalid("200x149")},
        {{"--geometry", "7681x600"}, "", 2, "", invalid("7681x600")},
        {{"--geometry", "200x4321"}, "", 2, "", invalid("200x4321")},
        {{"--geometry", "800x600x"}, "", 2, "", invalid("800x600x")},
        {{"--geometry", "800x600 "}, "", 2, "", invalid("800x600 ")},
        {{"--geometry", "800X600"}, "", 2, "", invalid("800X600")},
        {{"--geometry", "800 x600"}, "", 2, "", invalid("800 x600")},
        {{"--geometry", "800"}, "", 2, "", invalid("800")},
        {{"--geometry", "800x"}, "", 2, "", invalid("800x")},
        {{"--geometry", "4294968096x600"}, "", 2, "", invalid("4294968096x600")},
        {{"--geometry="}, "", 2, "", invalid("")},
        {{"--geometry", "--fullscreen"}, "", 2, "", invalid("--fullscreen")},
        {{"--geometry"}, "", 2, "", option_error("--geometry needs WxH")},
    });
}

TEST(CommandLine, IntervalValues) {
    auto invalid = [](const std::string& value) {
        return option_error("invalid --interval '" + value + "' (must be a number > 0)");
    };
    // The value must be a number as a whole, so "5s" fails, and "nan" is refused because it is not
    // greater than 0. An empty value after "=" is an invalid number, while a missing one has its
    // own message.
    run_cases({
        {{"--interval", "0.5"}, "", 1, "", no_display},
        {{"--interval=1e-3"}, "", 1, "", no_display},
        {{"--interval", "0"}, "", 2, "", invalid("0")},
        {{"--interval", "-1"}, "", 2, "", invalid("-1")},
        {{"--interval", "5s"}, "", 2, "", invalid("5s")},
        {{"--interval", "nan"}, "", 2, "", invalid("nan")},
        {{"--interval="}, "", 2, "", invalid("")},
        {{"--interval"}, "", 2, "", option_error("--interval needs seconds")},
    });
}

TEST(CommandLine, OtherValuedOptions) {
    // For files an empty value and a missing one give the same error, and "--verbose" after
    // --screenshot is taken as the file name. "prerender" is accepted as a render mode although
    // the messages list three others. Mode names are case-sensitive.
    run_cases({
        {{"--screenshot", "--verbose"}, "", 1, "", no_display},
        {{"--screenshot="}, "", 2, "", option_error("--screenshot needs a file")},
        {{"--screenshot"}, "", 2, "", option_error("--screenshot needs a file")},
        {{"--logging", "log.csv"}, "", 1, "", no_display},
        {{"--logging="}, "", 2, "", option_error("--logging needs a file")},
        {{"--logging"}, "", 2, "", option_error("--logging needs a file")},
        {{"--render-mode", "prerender"}, "", 1, "", no_display},
        {{"--render-mode", "immediate", "--prerender"}, "", 1, "", no_display},
        {{"--render-mode="}, "", 2, "", option_error("--render-mode needs immediate|dirty|retained")},
        {{"--render-mode"}, "", 2, "", option_error("--render-mode needs immediate|dirty|retained")},
        {{"--render-mode", "fast"},
         "",
         2,
         "",
         option_error("invalid --render-mode 'fast' (want immediate|dirty|retained)")},
        {{"--render-mode=Dirty"},
         "",
         2,
         "",
         option_error("invalid --render-mode 'Dirty' (want immediate|dirty|retained)")},
    });
}

TEST(CommandLine, UnknownAndPassedThroughArguments) {
    // Plain words and single-dash arguments such as "-v" and "-" pass through, while an unknown
    // argument starting with "--" is refused, "--" itself included. Everything after --logic is
    // left unparsed, so a --help or a --geometry without a value there does no harm. Flags take no
    // "=value": the whole argument is then reported as unknown.
    run_cases({
        {{}, "", 1, "", no_display},
        {{"foo", "-v", "-"}, "", 1, "", no_display},
        {{"--fullscreen", "--verbose", "--quiet", "--prerender"}, "", 1, "", no_display},
        {{"--logic", "--help"}, "", 1, "", no_display},
        {{"--logic", "--bogus", "--geometry"}, "", 1, "", no_display},
        {{"--"}, "", 2, "", option_error("unknown option --")},
        {{"--bogus", "--help"}, "", 2, "", option_error("unknown option --bogus")},
        {{"--fullscreen=1"}, "", 2, "", option_error("unknown option --fullscreen=1")},
        {{"--help=yes"}, "", 2, "", option_error("unknown option --help=yes")},
        {{"--logic=1"}, "", 2, "", option_error("unknown option --logic=1")},
        {{"--themes"}, "", 2, "", option_error("unknown option --themes")},
        {{"--geometry", "800x600", "--verbose", "--x"}, "", 2, "", option_error("unknown option --x")},
    });
}

// Values are quoted as the terminal may safely show them: controls and broken bytes as '?',
// and after 200 characters only "...". Up to 200 safe characters they print as given.
TEST(CommandLine, QuotedValuesAreMadeSafeAndCutAfter200Characters) {
    // 131000 characters in all, just below the 131072 bytes Linux allows for a single argument.
    std::string huge = "1" + std::string(130999, 'x');
    // Exactly at the limit, so it prints whole; one more letter in the case that follows it brings
    // the cut and the dots.
    std::string a200(200, 'a');
    std::string e300;
    // Each step adds one two-byte character, so 300 characters are 600 bytes. A cut counted in
    // bytes would come after 100 of them and show up here.
    for (int i = 0; i < 300; ++i) e300 += "\xc3\xa9";
    std::string e198;
    // 198 and not 200, because the two dashes of the unknown option are quoted with it and count
    // towards the 200.
    for (int i = 0; i < 198; ++i) e198 += "\xc3\xa9";
    // A stray byte and a control character each become one '?', and so does the two-byte control
    // \xc2\x9b, while a valid accented letter stays. The literal after \x9b is split because the
    // following '2' would otherwise be read as part of the hexadecimal escape. Names from
    // MOSSKIT_THEME get the same treatment as arguments.
    run_cases({
        {{"--geometry", huge},
         "",
         2,
         "",
         option_error("invalid --geometry '" + huge.substr(0, 200) + "...' (want WxH, 200x150..7680x4320)")},
        {{"--interval", a200},
         "",
         2,
         "",
         option_error("invalid --interval '" + a200 + "' (must be a number > 0)")},
        {{"--interval=" + a200 + "b"},
         "",
         2,
         "",
         option_error("invalid --interval '" + a200 + "...' (must be a number > 0)")},
        {{"--interval", "\xff\x1b[2J1"},
         "",
         2,
         "",
         option_error("invalid --interval '??[2J1' (must be a number > 0)")},
        {{"--render-mode",
          "fast\x9b"
          "2J\xc2\x9b"},
         "",
         2,
         "",
         option_error("invalid --render-mode 'fast?2J?' (want immediate|dirty|retained)")},
        {{"--geometry=na\xc3\xafve"},
         "",
         2,
         "",
         option_error("invalid --geometry 'na\xc3\xafve' (want WxH, 200x150..7680x4320)")},
        {{"--\x1b]0;pwn\x07"}, "", 2, "", option_error("unknown option --?]0;pwn?")},
        {{"--" + e300}, "", 2, "", option_error("unknown option --" + e198 + "...")},
        {{"--theme", "\x1b[31mred\xc3"}, "", 2, "", unknown_theme("?[31mred?")},
        {{}, "\x1b[31mred\r", 2, "", unknown_theme("?[31mred?")},
        {{}, std::string(250, 'z'), 2, "", unknown_theme(std::string(200, 'z') + "...")},
    });
}

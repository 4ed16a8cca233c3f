// The shared command-line parser, its help text and the process-wide render mode.
#include "shell/app_options.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/console_name.hpp"

namespace mosskit {
namespace {

// The fixed middle of the help, placed by build_help_text between the usage lines and the logging
// rows. The geometry limits and mode words are repeated here as plain text, so a change in
// parse_geometry or render_mode_named has to be made here too.
const char common_help_block[] =
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; MOSSKIT_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         MOSSKIT_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n";

// The four words that name a mode, exactly and case-sensitively; "prerender" is Retained.
std::optional<RenderMode> render_mode_named(std::string_view word) {
    if (word == "immediate") return RenderMode::Immediate;
    if (word == "dirty") return RenderMode::Dirty;
    // The word "prerender" selects only the mode; options.prerender is set by the --prerender flag
    // alone.
    if (word == "retained" || word == "prerender") return RenderMode::Retained;
    return std::nullopt;
}

// Any value that names no mode, and no value at all, leave the default.
RenderMode render_mode_from_environment() {
    const char* value = std::getenv("MOSSKIT_RENDER_MODE");
    // An unset variable becomes an empty word, which names no mode and so ends in the default as
    // well.
    return render_mode_named(value ? value : "").value_or(RenderMode::Retained);
}

RenderMode& render_mode_storage() {
    // The environment is read once, on the first call from either the getter or the setter. Later
    // changes to the variable have no effect, and a value set by the command line simply
    // overwrites this one.
    static RenderMode mode = render_mode_from_environment();
    return mode;
}

// Where the argument loop stands, and what it works for.
struct ParseState {
    // `index` is the argument being handled. A handler that takes a separate value moves it onto
    // that value, and the loop's own increment then steps past it. `app` and `options` are
    // references, so results land directly in the caller's object.
    int argc;
    const char* const* argv;
    int index;
    const AppDescriptor& app;
    AppOptions& options;
};

// What one argument does to the loop.
enum class Flow { next, end_loop, done, failed };

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr cuts the count to what is there, so a text shorter than the prefix compares unequal
    // instead of reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// An option with a value matches its bare name or its name followed by "=".
bool matches_valued(std::string_view arg, std::string_view name) {
    // The character after the name decides: "--theme=x" matches "--theme", while "--themes" has an
    // 's' there and goes on to the later rows.
    return arg == name || (starts_with(arg, name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// The text after the first "=", else the next argument (consumed whatever it is), else none.
std::optional<std::string> take_option_value(ParseState& state, std::string_view arg) {
    std::size_t equals = arg.find('=');
    // Only the first "=" splits, so "--screenshot=a=b.png" yields "a=b.png". Nothing after the "="
    // yields an empty string rather than none, which is why several callers test for both.
    if (equals != std::string_view::npos) return std::string(arg.substr(equals + 1));
    if (state.index + 1 >= state.argc) return std::nullopt;
    ++state.index;
    return std::string(state.argv[state.index]);
}

// Prints the message with the full help and turns it into the result that stops the loop, so a
// handler can return it directly.
Flow refuse(const ParseState& state, const std::string& message) {
    report_option_error(state.app, message);
    return Flow::failed;
}

// Reads a decimal int the way scanf's %d does (leading blanks, a sign, digits), but refuses
// a number outside int's range instead of overflowing.
bool scan_int(const char*& p, int& out) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long long magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // The limit is one above INT_MAX so that the digits of -2147483648 still pass. Checking
        // after each digit keeps the magnitude far inside long long however many digits follow.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
    }
    long long value = negative ? -magnitude : magnitude;
    // Catches the one magnitude the loop lets through that fits only with a minus sign: 2147483648
    // without one.
    if (value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

// "WxH" exactly as "%dx%d%c" would take it to two numbers, nothing after the height.
bool parse_geometry(const std::string& value, int& width, int& height) {
    const char* p = value.c_str();
    // The first number must end right at a lower-case 'x'. "800x600" and "800x 600" are accepted,
    // since scan_int skips leading blanks, but "800 x600" is not.
    if (!scan_int(p, width) || *p != 'x') return false;
    ++p;
    if (!scan_int(p, height) || *p != '\0') return false;
    // Both ends of each range are allowed. The outputs are already written when this check fails,
    // so a caller may use them only after a true result.
    return width >= 200 && width <= 7680 && height >= 150 && height <= 4320;
}

Flow report_unknown_theme(const std::string& name) {
    // The name may come from the command line or from MOSSKIT_THEME.
    std::fprintf(stderr, "error: unknown theme '%s'\n", console_safe_value(name).c_str());
    // The list goes to stderr as part of the error; a bare --theme prints the same list to stdout
    // and counts as success.
    print_theme_list(stderr);
    return Flow::failed;
}

// Serves both the command line and MOSSKIT_THEME. The theme becomes current at once, so with
// several --theme options the last one stands.
Flow choose_theme(AppOptions& options, const std::string& name) {
    options.theme = find_theme(name);
    if (!options.theme) return report_unknown_theme(name);
    set_current_theme(options.theme);
    return Flow::next;
}

Flow handle_theme(ParseState& state, std::string_view arg) {
    if (arg == "--theme") {
        bool at_end = state.index + 1 >= state.argc;
        // A following option is not taken as a name: "--theme --verbose" lists the themes and ends
        // the parse.
        if (at_end || starts_with(state.argv[state.index + 1], "--")) {
            print_theme_list(stdout);
            return Flow::done;
        }
    }
    // A value is certain here: either `arg` contains "=", or the test above found a next argument.
    // Removing that test would make this dereference an empty optional.
    return choose_theme(state.options, *take_option_value(state, arg));
}

Flow handle_geometry(ParseState& state, std::string_view arg) {
    std::optional<std::string> value = take_option_value(state, arg);
    if (!value) return refuse(state, "--geometry needs WxH");
    int width = 0;
    int height = 0;
    // Parsed into locals first, so the options change only when both numbers are valid.
    // "--geometry --fullscreen" is refused here, because the second word is taken as the value.
    if (!parse_geometry(*value, width, height)) {
        return refuse(
            state, "invalid --geometry '" + console_safe_value(*value) + "' (want WxH, 200x150..7680x4320)");
    }
    state.options.width = width;
    state.options.height = height;
    return Flow::next;
}

Flow handle_screenshot(ParseState& state, std::string_view arg) {
    std::optional<std::string> value = take_option_value(state, arg);
    if (!value || value->empty()) return refuse(state, "--screenshot needs a file");
    state.options.screenshot_path = *value;
    return Flow::next;
}

Flow handle_logging(ParseState& state, std::string_view arg) {
    // An app supports logging by naming log columns. This is tested before the value is read, so
    // an unsupported app gets this message even when the file is missing too.
    if (state.app.log_columns.empty()) return refuse(state, "--logging not supported by this app");
    std::optional<std::string> value = take_option_value(state, arg);
    if (!value || value->empty()) return refuse(state, "--logging needs a file");
    state.options.logging_path = *value;
    return Flow::next;
}

Flow handle_interval(ParseState& state, std::string_view arg) {
    if (state.app.log_columns.empty()) {
        return refuse(state, "--interval not supported by this app (logging is N/A, see README)");
    }
    std::optional<std::string> value = take_option_value(state, arg);
    if (!value) return refuse(state, "--interval needs seconds");
    char* end = nullptr;
    state.options.interval_seconds = std::strtod(value->c_str(), &end);
    // strtod must have stopped at the very end: "2.5" passes, "5s" does not. An empty value also
    // counts as whole, but it converts to 0 and fails the test for a positive number.
    bool whole = end == value->c_str() + value->size();
    // Written as a negated comparison so that NaN, which strtod accepts and which is not greater
    // than anything, is refused along with zero and negatives.
    if (!whole || !(state.options.interval_seconds > 0)) {
        return refuse(state,
                      "invalid --interval '" + console_safe_value(*value) + "' (must be a number > 0)");
    }
    return Flow::next;
}

Flow handle_render_mode(ParseState& state, std::string_view arg) {
    std::optional<std::string> value = take_option_value(state, arg);
    if (!value || value->empty()) return refuse(state, "--render-mode needs immediate|dirty|retained");
    std::optional<RenderMode> mode = render_mode_named(*value);
    if (!mode) {
        return refuse(state, "invalid --render-mode '" + console_safe_value(*value) +
                                 "' (want immediate|dirty|retained)");
    }
    // Only recorded here; settle_render_mode applies it after the loop, so its position relative
    // to --prerender does not matter.
    state.options.render_mode = mode;
    return Flow::next;
}

bool is_app_option(const AppDescriptor& app, std::string_view arg) {
    for (const std::string& name : app.app_option_names) {
        if (arg == name) return true;
        // A declared name ending in "=" accepts any value after it: "--level=" matches "--level=3"
        // but not "--level". The empty check has to come before back(), which is undefined on an
        // empty string.
        if (!name.empty() && name.back() == '=' && starts_with(arg, name)) return true;
    }
    return false;
}

Flow handle_other_long(ParseState& state, std::string_view arg) {
    if (!is_app_option(state.app, arg)) return refuse(state, "unknown option " + console_safe_value(arg));
    // The argument is kept whole and its value is not looked for. A separate value comes round as
    // the next argument and is passed through after it, unless it looks like an option itself.
    state.options.pass_through.emplace_back(arg);
    return Flow::next;
}

Flow pass_rest_through(ParseState& state) {
    // Starts at the current index, so "--logic" itself is the first argument handed on.
    for (; state.index < state.argc; ++state.index)
        state.options.pass_through.emplace_back(state.argv[state.index]);
    return Flow::end_loop;
}

// Matches one argument against the option rows in their fixed order.
Flow handle_argument(ParseState& state) {
    std::string_view arg = state.argv[state.index];
    // Tested before every other row, so nothing after "--logic" is interpreted, not even --help.
    // Options before it keep their effect, and complete_parse still runs.
    if (arg == "--logic") return pass_rest_through(state);
    if (arg == "--help" || arg == "-h") {
        std::fputs(build_help_text(state.app.name, state.app.description, state.app.log_columns).c_str(),
                   stdout);
        return Flow::done;
    }
    if (arg == "--version") {
        std::printf("%s %s\n", state.app.name.c_str(), state.app.version.c_str());
        return Flow::done;
    }
    if (matches_valued(arg, "--theme")) return handle_theme(state, arg);
    if (matches_valued(arg, "--geometry")) return handle_geometry(state, arg);
    if (arg == "--fullscreen") {
        state.options.fullscreen = true;
        return Flow::next;
    }
    if (matches_valued(arg, "--screenshot")) return handle_screenshot(state, arg);
    if (arg == "--verbose" || arg == "--quiet") {
        // Both flags write the same field, so the later one wins.
        state.options.verbosity = arg == "--verbose" ? 1 : -1;
        return Flow::next;
    }
    if (matches_valued(arg, "--logging")) return handle_logging(state, arg);
    if (matches_valued(arg, "--interval")) return handle_interval(state, arg);
    if (arg == "--prerender") {
        state.options.prerender = true;
        return Flow::next;
    }
    if (matches_valued(arg, "--render-mode")) return handle_render_mode(state, arg);
    // The common options have all been tried by now, so an app option of the same name would not
    // be reached.
    if (starts_with(arg, "--")) return handle_other_long(state, arg);
    // Plain words land here, and so do single-dash arguments other than -h; neither is an error
    // for this parser.
    state.options.pass_through.emplace_back(arg);
    return Flow::next;
}

// The command line wins over MOSSKIT_RENDER_MODE; "--prerender" wins over "--render-mode".
void settle_render_mode(const AppOptions& options) {
    // With neither option given nothing is set, which leaves the mode taken from the environment
    // or the default.
    if (options.prerender) {
        set_current_render_mode(RenderMode::Retained);
    } else if (options.render_mode) {
        set_current_render_mode(*options.render_mode);
    }
}

ParseOutcome complete_parse(AppOptions& options) {
    const char* env_theme = std::getenv("MOSSKIT_THEME");
    // The variable counts only when the command line chose no theme, and an empty one is treated
    // as unset. An unknown name in it fails the whole parse, just as it would on the command line.
    if (!options.theme && env_theme && *env_theme) {
        if (choose_theme(options, env_theme) == Flow::failed) return ParseOutcome::Failed;
    }
    settle_render_mode(options);
    // Has to follow the theme fallback above, which may have just filled in options.theme; the
    // pointer can still be null when no theme was named anywhere.
    apply_rounded_style(options.theme);
    return ParseOutcome::Continue;
}

}  // namespace

AppOptions& app_options() {
    // One object for the whole process, created on first use. The parser fills whichever
    // AppOptions it is given, so this one holds results only if it is passed in.
    static AppOptions options;
    return options;
}

RenderMode current_render_mode() { return render_mode_storage(); }

void set_current_render_mode(RenderMode mode) { render_mode_storage() = mode; }

std::string build_help_text(std::string_view name, std::string_view description,
                            const std::vector<std::string>& log_columns) {
    std::string text = "usage: ";
    text.append(name).append(" [common options] [app options]\n");
    if (!description.empty()) text.append(description).append("\n");
    text += common_help_block;
    if (log_columns.empty()) {
        text +=
            "  --logging/--interval   not supported by this app: one-shot file/content\n"
            "operation, no sampled state (see README)\n";
        return text;
    }
    text += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
    // Each column is appended with its own leading comma to the fixed part: columns "a" and "b"
    // give "timestamp,app,event,a,b".
    for (const std::string& column : log_columns) text.append(",").append(column);
    text += ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    return text;
}

bool flush_standard_output() {
    // A failed write of a line-buffered stdout leaves only the error flag, nothing to flush.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // Saved before the next output call can change it. errno may be 0 when only the stream's error
    // flag reports the failure, and EIO then keeps the message from describing success.
    int error_number = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "error: cannot write standard output: %s\n", std::strerror(error_number));
    return false;
}

ParseOutcome report_option_error(const AppDescriptor& app, std::string_view message) {
    std::string help = build_help_text(app.name, app.description, app.log_columns);
    // The precision argument bounds the message, since a string_view need not end in a zero byte.
    std::fprintf(stderr, "error: %.*s\n%s", static_cast<int>(message.size()), message.data(), help.c_str());
    return ParseOutcome::Failed;
}

ParseOutcome parse_common_options(int argc, const char* const* argv, const AppDescriptor& app,
                                  AppOptions& options) {
    // Starts at 1 to skip the program name.
    ParseState state{argc, argv, 1, app, options};
    for (; state.index < state.argc; ++state.index) {
        Flow flow = handle_argument(state);
        // Done and Failed leave before complete_parse, so the environment theme, render mode and
        // rounded style are not applied. Options handled earlier stay written, and a theme already
        // chosen stays current.
        if (flow == Flow::done) return ParseOutcome::Done;
        if (flow == Flow::failed) return ParseOutcome::Failed;
        if (flow == Flow::end_loop) break;
    }
    return complete_parse(options);
}

}  // namespace mosskit

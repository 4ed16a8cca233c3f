// The command line every application of the toolkit shares: the options, the
// help text, and the process-wide render mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/themes.hpp"

namespace mosskit {

// What the application tells the parser about itself.
struct AppDescriptor {
    std::string name;
    std::string version;
    std::string description;                    // may be empty
    std::vector<std::string> app_option_names;  // "--x", or "--x=" to accept every "--x=..."
    std::vector<std::string> log_columns;       // extra CSV columns; empty: no logging
};

enum class RenderMode : int { Immediate = 0, Dirty = 1, Retained = 2 };

// The parsed common options; one process-wide record, see app_options().
struct AppOptions {
    const Theme* theme = nullptr;
    std::int32_t width = 0;   // 0: not given
    std::int32_t height = 0;  // 0: not given
    bool fullscreen = false;
    std::string screenshot_path;  // empty: no screenshot
    std::int32_t verbosity = 0;   // 1 verbose, -1 quiet
    std::string logging_path;     // empty: no log
    double interval_seconds = 5.0;
    std::optional<RenderMode> render_mode;  // not given: none; "prerender" gives Retained
    bool prerender = false;
    std::vector<std::string> pass_through;
};

// The process's one AppOptions record, holding its defaults until parsed.
AppOptions& app_options();

// The process-wide render mode; decided once from MOSSKIT_RENDER_MODE on first use,
// and changed only through set_current_render_mode (the option parser does so when
// "--render-mode" or "--prerender" was given).
RenderMode current_render_mode();
void set_current_render_mode(RenderMode mode);

enum class ParseOutcome : int { Continue = 0, Done = 1, Failed = 2 };

// Parses argv[1..argc-1] into `options`; Done means exit 0, Failed exit 2.
ParseOutcome parse_common_options(int argc, const char* const* argv, const AppDescriptor& app,
                                  AppOptions& options);

std::string build_help_text(std::string_view name, std::string_view description,
                            const std::vector<std::string>& log_columns);

// After Done: flushes what the parser wrote to stdout. When that cannot be written, says
// so on stderr and returns false, and the application exits with status 1, not 0.
bool flush_standard_output();

// Writes "error: <message>" and the help text to stderr; always returns Failed.
ParseOutcome report_option_error(const AppDescriptor& app, std::string_view message);

}  // namespace mosskit

// The shared command-line parser, its help text and the process-wide render mode.
#include "shell/app_options.hpp"

#include <cstdio>

namespace mosskit {

AppOptions& app_options() {
    static AppOptions options;
    return options;
}

RenderMode& current_render_mode() {
    static RenderMode mode = RenderMode::Retained;
    return mode;
}

std::string build_help_text(std::string_view, std::string_view, const std::vector<std::string>&) { return {}; }

ParseOutcome report_option_error(const AppDescriptor&, std::string_view) { return ParseOutcome::Failed; }

ParseOutcome parse_common_options(int, const char* const*, const AppDescriptor&, AppOptions&) {
    return ParseOutcome::Continue;
}

}  // namespace mosskit

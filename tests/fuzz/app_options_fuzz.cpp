// Fuzzes the common option parser with argument vectors cut from the input at NUL bytes.
// Whatever the arguments, a run that goes on must hold only values the parser may accept.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_options.hpp"

namespace {

constexpr std::size_t max_arguments = 64;

const mosskit::AppDescriptor& taskheat_descriptor() {
    static const mosskit::AppDescriptor app{"taskheat",
                                            "1.0.0",
                                            "app options: none (GUI app; common options above)",
                                            {},
                                            {"process_count", "procs_running"}};
    return app;
}

bool valid_mode(const std::optional<mosskit::RenderMode>& mode) {
    using mosskit::RenderMode;
    return !mode || *mode == RenderMode::Immediate || *mode == RenderMode::Dirty ||
           *mode == RenderMode::Retained;
}

void check_continued(const mosskit::AppOptions& o) {
    bool no_size = o.width == 0 && o.height == 0;
    bool sized = o.width >= 200 && o.width <= 7680 && o.height >= 150 && o.height <= 4320;
    if (!no_size && !sized) std::abort();
    if (!(o.interval_seconds > 0.0)) std::abort();  // also refuses NaN
    if (!valid_mode(o.render_mode)) std::abort();
    if (o.verbosity < -1 || o.verbosity > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("MOSSKIT_THEME");  // the run must depend on the input alone
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"taskheat"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < max_arguments; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < max_arguments) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    mosskit::AppOptions options;  // fresh each time: the process-wide record is written once per run
    auto outcome = mosskit::parse_common_options(static_cast<int>(words.size()), argv.data(),
                                                 taskheat_descriptor(), options);
    if (outcome == mosskit::ParseOutcome::Continue) check_continued(options);
    return 0;
}

// taskheat's name, version and CSV columns for the shared command-line parser.
#include "app/descriptor.hpp"

namespace taskheat {

const mosskit::AppDescriptor& app_descriptor() {
    // No options of its own; the two columns are filled by the sampler.
    static const mosskit::AppDescriptor descriptor{"taskheat",
                                                   "1.0.0",
                                                   "app options: none (GUI app; common options above)",
                                                   {},
                                                   {"process_count", "procs_running"}};
    return descriptor;
}

}  // namespace taskheat

// How taskheat describes itself to the shared command-line parser.
#pragma once

#include "shell/app_options.hpp"

namespace taskheat {

const mosskit::AppDescriptor& app_descriptor();

}  // namespace taskheat

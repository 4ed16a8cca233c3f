// Descriptors 0, 1 and 2 as the program expects them. A parent may start it with any of them
// closed (`>&-`); the next file opened would then take that number, and the reports or the
// error messages would be written into it: into the X connection, say.
#pragma once

#include <string>

namespace mosskit {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed: read-only on 0, write-only
// on 1 and 2. Call first in main, before anything else is opened. False, with `error` set,
// when one of them cannot be opened.
bool fill_standard_descriptors(std::string& error);

}  // namespace mosskit

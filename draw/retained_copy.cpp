// The retained copy of the main window and the repair of exposed areas from it.
#include "draw/retained_copy.hpp"

namespace mosskit {

RetainedCopy& retained_copy() {
    static RetainedCopy copy;
    return copy;
}

void keep_retained_copy(Display*, Window) {}
bool restore_exposed(Window, int, int, int, int) { return false; }

}  // namespace mosskit

// The toolkit's colour value, apart from the theme table so that naming a colour
// does not pull in every theme.
#pragma once

namespace mosskit {

// A colour, each channel 0 to 255.
struct Rgb {
    int r, g, b;
};

}  // namespace mosskit

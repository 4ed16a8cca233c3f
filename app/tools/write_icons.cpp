// Build tool: writes the program's icon as <folder>/<size>x<size>/apps/taskheat.png for
// every installed size, so the icon theme holds exactly the picture the window announces
// (app/CMakeLists.txt installs the same sizes).
#include <cstdio>
#include <string>
#include <vector>

#include "app/icon.hpp"
#include "shell/png_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_icons FOLDER\n", stderr);
        return 2;
    }
    for (int size : taskheat::installed_icon_sizes) {
        std::vector<std::uint8_t> rgb = taskheat::icon_rgb(size);
        std::string side = std::to_string(size);
        std::string path = std::string(argv[1]) + "/" + side + "x" + side + "/apps/taskheat.png";
        std::string error;
        if (!mosskit::write_png(path, size, size, rgb.data(), error)) {
            std::fprintf(stderr, "write_icons: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

// scripts/check-layers on a copy of the sources: the tree as it is passes, each kind of
// upward include fails with its file, line and header named, and so does a loop of includes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace {

using test_support::read_file;
using test_support::run_program;
using test_support::write_file;

// The four libraries and the script, copied so that a case may break them.
std::string copy_of_the_sources() {
    std::string dir = test_support::make_temp_dir();
    std::string source = TASKHEAT_SOURCE_DIR;
    std::vector<std::string> args = {"-r"};
    for (const char* part : {"shell", "draw", "widgets", "app", "scripts"})
        args.push_back(source + "/" + part);
    args.push_back(dir);
    EXPECT_EQ(run_program("/bin/cp", args).status, 0);
    return dir;
}

// Adds `line` to `file` right after its first line, the file's own header or comment.
void insert_second_line(const std::string& file, const std::string& line) {
    std::string text = read_file(file);
    std::size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << file;
    write_file(file, text.substr(0, end + 1) + line + "\n" + text.substr(end + 1));
}

// One include added to one file of a fresh copy, and the message the script must fail with.
struct IncludeCase {
    const char* file;
    const char* include;
    const char* message;
};

template <std::size_t count>
void expect_each_fails(const IncludeCase (&cases)[count]) {
    for (const IncludeCase& c : cases) {
        std::string dir = copy_of_the_sources();
        insert_second_line(dir + "/" + c.file, c.include);
        test_support::RunResult r = run_program(dir + "/scripts/check-layers", {});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, c.message);
    }
}

TEST(CheckLayers, TheTreePasses) {
    std::string dir = copy_of_the_sources();
    test_support::RunResult r = run_program(dir + "/scripts/check-layers", {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(CheckLayers, UpwardIncludesFail) {
    const IncludeCase cases[] = {
        {"widgets/button.cpp", "#include \"app/main_window.hpp\"",
         "check-layers: widgets/button.cpp:2 includes app/main_window.hpp, a header of app/ above "
         "widgets/\n"},
        {"shell/themes.hpp", "#include \"draw/styles.hpp\"",
         "check-layers: shell/themes.hpp:2 includes draw/styles.hpp, a header of draw/ above shell/\n"},
        {"draw/boxes.hpp", "#include \"widgets/widget.hpp\"",
         "check-layers: draw/boxes.hpp:2 includes widgets/widget.hpp, a header of widgets/ above draw/\n"},
        {"app/main_window.cpp", "#include \"app/commands.hpp\"",
         "check-layers: app/main_window.cpp:2 includes app/commands.hpp, which is not below main_window in "
         "app/\n"},
        {"app/main_window.hpp", "#include \"app/example_data.hpp\"",
         "check-layers: app/main_window.hpp:2 includes app/example_data.hpp, which is not below main_window "
         "in "
         "app/\n"},
        {"app/sampler.cpp", "#include \"app/monitor_model.hpp\"",
         "check-layers: app/sampler.cpp:2 includes app/monitor_model.hpp, which is not below sampler in "
         "app/\n"},
    };
    expect_each_fails(cases);
}

// A header and its source file are one concept, so a loop may run through either of them.
TEST(CheckLayers, IncludeLoopsInsideALibraryFail) {
    const IncludeCase cases[] = {
        {"draw/rounded_rect.cpp", "#include \"draw/frame_canvas.hpp\"",
         "check-layers: draw/ includes in a loop: draw/frame_canvas -> draw/rounded_rect -> "
         "draw/frame_canvas\n"},
        {"widgets/widget.hpp", "#include \"widgets/button.hpp\"",
         "check-layers: widgets/ includes in a loop: widgets/button -> widgets/widget -> widgets/button\n"},
        {"shell/rgb.hpp", "#include \"shell/themes.hpp\"",
         "check-layers: shell/ includes in a loop: shell/themes -> shell/rgb -> shell/themes\n"},
    };
    expect_each_fails(cases);
}

TEST(CheckLayers, AnAppFileOutsideTheOrderFails) {
    std::string dir = copy_of_the_sources();
    write_file(dir + "/app/extra.cpp", "// A file nobody placed.\n#include \"app/extra.hpp\"\n");
    test_support::RunResult r = run_program(dir + "/scripts/check-layers", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "check-layers: app/extra.cpp is not in the order of app/\n");
}

}  // namespace

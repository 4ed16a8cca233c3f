// The newcomer's paths share a clone without tripping over each other: the README's install
// build and `scripts/test --build-only` in either order, in a fresh clone of this tree.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

RunResult shell(const std::string& command) {
    RunOptions options;
    options.timeout_seconds = 1500;
    // The nested runs choose their own folders; nothing of this run's may steer them.
    options.unset_env = {"TASKHEAT_BUILD_PREFIX", "GTEST_FILTER", "GTEST_OUTPUT",
                         "CMAKE_BUILD_PARALLEL_LEVEL"};
    return run_program("/bin/sh", {"-c", command}, options);
}

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

// A clone of the source tree with the working tree's files laid over it, so what is tested
// is what is on disk, committed or not. Empty when the tree is not a git work tree.
std::string make_clone() {
    std::string source = TASKHEAT_SOURCE_DIR;
    if (shell("git -C " + in_quotes(source) + " rev-parse --is-inside-work-tree >/dev/null 2>&1").status != 0)
        return "";
    std::string clone = make_temp_dir() + "/taskheat";
    RunResult r =
        shell("git clone -q " + in_quotes(source) + " " + in_quotes(clone) + " && cd " + in_quotes(source) +
              " && git ls-files -z -co --exclude-standard | tar --null -T - --ignore-failed-read"
              " -cf - 2>/dev/null | tar -xf - -C " +
              in_quotes(clone));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return clone;
}

// The README's install commands, as a user pastes them: the indented lines of the section
// "Installing" that start with cmake or (cd build, without their comments. sudo is dropped
// and every install goes to DESTDIR=stage below the clone.
std::vector<std::string> readme_install_commands(const std::string& clone) {
    std::istringstream readme(read_file(clone + "/README.md"));
    std::vector<std::string> commands;
    bool in_section = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) in_section = (line == "## Installing");
        if (!in_section || line.rfind("    ", 0) != 0) continue;
        std::string command =
            line.substr(4, line.find('#') == std::string::npos ? std::string::npos : line.find('#') - 4);
        command = command.substr(0, command.find_last_not_of(' ') + 1);
        if (command.rfind("sudo ", 0) == 0) command = command.substr(5);
        bool installs =
            command.rfind("cmake --install", 0) == 0 || command.rfind("scripts/uninstall", 0) == 0;
        if (installs)
            commands.push_back("DESTDIR=\"$PWD/stage\" " + command);
        else if (command.rfind("cmake", 0) == 0 || command.rfind("(cd build", 0) == 0)
            commands.push_back(command);
    }
    return commands;
}

void run_readme_install(const std::string& clone) {
    std::vector<std::string> commands = readme_install_commands(clone);
    ASSERT_GE(commands.size(), 4u) << "configure, build, install, uninstall";
    for (const std::string& command : commands) {
        // Check the install before the uninstall takes it away again.
        if (command.find("scripts/uninstall") != std::string::npos) {
            EXPECT_EQ(shell("test -x " + in_quotes(clone + "/stage/usr/local/bin/taskheat")).status, 0);
        }
        RunResult r = shell("cd " + in_quotes(clone) + " && " + command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    }
    RunResult version = shell(in_quotes(clone + "/build/app/taskheat") + " --version");
    EXPECT_EQ(version.out, "taskheat 1.0.0\n");
    // The uninstall left no file behind, and the package was made.
    EXPECT_EQ(shell("find " + in_quotes(clone + "/stage") + " -type f").out, "");
    EXPECT_EQ(shell("test -s " + in_quotes(clone + "/build/taskheat_1.0.0_amd64.deb")).status, 0);
}

void run_test_build(const std::string& clone) {
    RunResult r = shell("cd " + in_quotes(clone) + " && scripts/test --build-only");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Test #"), std::string::npos) << "--build-only ran tests";
    // The suite is there to run, and so is the soak's churn.
    RunResult listed = shell("ctest --test-dir " + in_quotes(clone + "/build-test") + " -N");
    EXPECT_NE(listed.out.find("e2e_install_test"), std::string::npos) << listed.out;
    EXPECT_EQ(shell("test -x " + in_quotes(clone + "/build-test/tests/soak/soak_churn")).status, 0);
}

}  // namespace

// Both orders in one clone, which builds the suite once: the install build, then the test build
// beside it; then, with the folders removed and nothing else left behind, the install build
// again, as it would go after a test build.
TEST(SetupPaths, ReadmeInstallAndTestBuildInEitherOrder) {
    std::string clone = make_clone();
    if (clone.empty()) GTEST_SKIP() << "the source tree is not a git work tree";
    std::string status = "cd " + in_quotes(clone) + " && git status --porcelain --ignored";
    std::string before = shell(status).out;
    run_readme_install(clone);
    run_test_build(clone);
    RunResult removed = shell("cd " + in_quotes(clone) + " && rm -rf build build-test stage");
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(shell(status).out, before) << "the builds wrote outside their folders";
    run_readme_install(clone);
    shell("rm -rf " + in_quotes(clone));
}

// Installing from a build and packaging: the files a desktop user expects, in a form the
// system's own tools accept.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <cctype>
#include <string>

#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

RunResult shell(const std::string& command) {
    RunOptions options;
    options.timeout_seconds = 240;
    return run_program("/bin/sh", {"-c", command}, options);
}

std::string build_dir() { return TASKHEAT_BUILD_DIR; }

// Installs once into a temporary DESTDIR shared by the tests below.
const std::string& installed_root() {
    static std::string root = [] {
        std::string dir = make_temp_dir();
        RunResult r = shell("DESTDIR='" + dir + "' cmake --install '" + build_dir() + "' --prefix /usr");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return dir;
    }();
    return root;
}

// Every "--name" in the text (name: lower-case letters and dashes).
std::set<std::string> long_options(const std::string& text) {
    std::set<std::string> names;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        std::size_t end = at + 2;
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        if (end > at + 2 && std::islower(static_cast<unsigned char>(text[at + 2])))
            names.insert(text.substr(at + 2, end - at - 2));
        at = end - 2;
    }
    return names;
}

// The option names a man page documents: the tags of its .TP paragraphs in OPTIONS,
// with roff's escaped dashes read as dashes.
std::set<std::string> man_page_options(const std::string& page) {
    std::string section = page.substr(page.find(".SH OPTIONS"));
    section = section.substr(0, section.find(".SH ", 4));
    std::istringstream lines(section);
    std::string line, tags;
    bool tag_next = false;
    while (std::getline(lines, line)) {
        if (tag_next)
            for (std::size_t i = 0; i < line.size(); ++i)
                if (!(line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-')) tags += line[i];
        tags += '\n';
        tag_next = (line == ".TP");
    }
    return long_options(tags);
}

// The package names of a Depends field: "a (>= 1), b" gives a and b.
std::set<std::string> dependency_names(const std::string& field) {
    std::set<std::string> names;
    std::istringstream items(field);
    for (std::string item; std::getline(items, item, ',');) {
        std::size_t start = item.find_first_not_of(" \n");
        if (start == std::string::npos) continue;
        names.insert(item.substr(start, item.find_first_of(" \n(", start) - start));
    }
    return names;
}

}  // namespace

TEST(Install, PutsBinaryManPageAndDesktopEntryUnderThePrefix) {
    const std::string& root = installed_root();
    for (const char* file : {"/usr/bin/taskheat", "/usr/share/man/man1/taskheat.1",
                             "/usr/share/applications/taskheat.desktop"}) {
        EXPECT_EQ(shell("test -s '" + root + file + "'").status, 0) << file;
    }
    EXPECT_EQ(shell("test -x '" + root + "/usr/bin/taskheat'").status, 0);
}

TEST(Install, ManPageRendersWithoutWarnings) {
    std::string page = installed_root() + "/usr/share/man/man1/taskheat.1";
    for (const char* locale : {"C", "C.UTF-8"}) {
        RunResult r = shell(std::string("LC_ALL=") + locale + " MANWIDTH=80 man --warnings -l '" + page +
                            "' 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "") << "locale " << locale;
    }
    RunResult text = shell("MANWIDTH=80 man -l '" + page + "'");
    EXPECT_NE(text.out.find("EXIT STATUS"), std::string::npos);
    EXPECT_NE(text.out.find("MOSSKIT_RENDER_MODE"), std::string::npos);
}

TEST(Install, ManPageDocumentsExactlyTheOptionsOfTheHelpText) {
    RunResult help = run_taskheat({"--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> from_help = long_options(help.out);
    ASSERT_FALSE(from_help.empty());
    std::string page = read_file(installed_root() + "/usr/share/man/man1/taskheat.1");
    EXPECT_EQ(man_page_options(page), from_help);
}

TEST(Install, DesktopEntryValidatesAndIsAMonitor) {
    std::string entry = installed_root() + "/usr/share/applications/taskheat.desktop";
    RunResult r = shell("desktop-file-validate '" + entry + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_NE(read_file(entry).find("\nCategories=System;Monitor;\n"), std::string::npos);
}

TEST(Package, DebianPackageDependsOnlyOnWhatTheBinaryLinks) {
    std::string dir = make_temp_dir();
    RunResult made = shell("cd '" + dir + "' && cpack -G DEB --config '" + build_dir() +
                           "/CPackConfig.cmake' -B '" + dir + "' >/dev/null && ls *.deb");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string deb = dir + "/" + made.out.substr(0, made.out.find('\n'));

    RunResult depends = shell("dpkg-deb -f '" + deb + "' Depends");
    ASSERT_EQ(depends.status, 0) << depends.err;
    std::set<std::string> packages = dependency_names(depends.out);
    EXPECT_TRUE(packages.count("libx11-6")) << depends.out;
    for (const std::string& p : packages)
        EXPECT_TRUE(p == "libx11-6" || p == "libc6" || p == "libstdc++6" || p == "libgcc-s1") << p;

    RunResult files = shell("dpkg-deb -c '" + deb + "'");
    for (const char* path : {"./usr/bin/taskheat", "./usr/share/man/man1/taskheat.1",
                             "./usr/share/applications/taskheat.desktop"})
        EXPECT_NE(files.out.find(path), std::string::npos) << path;
}

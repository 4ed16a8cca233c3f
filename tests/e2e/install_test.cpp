// Installing from a build and packaging: the files a desktop user expects, in a form the
// system's own tools accept.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/icon.hpp"
#include "tests/support/test_support.hpp"

using namespace test_support;

namespace {

// Runs the command through /bin/sh, which lets callers use pipes, redirections and "&&". Callers
// put paths between single quotes: that copes with spaces, but a path must not hold a single quote
// itself.
RunResult shell(const std::string& command) {
    RunOptions options;
    options.timeout_seconds = 240;
    return run_program("/bin/sh", {"-c", command}, options);
}

std::string build_dir() { return TASKHEAT_BUILD_DIR; }

// Installs once into a temporary DESTDIR shared by the tests below.
const std::string& installed_root() {
    // The lambda runs on the first call and later calls get the same folder. It uses EXPECT
    // because ASSERT returns without a value and can't stand in a function that returns a string;
    // a failed install is thus reported in whichever test asks first, and later ones still get the
    // folder.
    static std::string root = [] {
        std::string dir = make_temp_dir();
        // CMake puts DESTDIR in front of the prefix, so the program lands in dir/usr/bin and
        // nothing outside dir is written.
        RunResult r = shell("DESTDIR='" + dir + "' cmake --install '" + build_dir() + "' --prefix /usr");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return dir;
    }();
    return root;
}

// Every "--name" in the text (name: lower-case letters and dashes).
std::set<std::string> long_options(const std::string& text) {
    std::set<std::string> names;
    // Each search resumes where the last name ended, since "at" is set to end - 2 and the step
    // adds 2. In "--top N, --help" this finds "top", then "help".
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        std::size_t end = at + 2;
        // The cast matters because islower is undefined for the negative values a plain char can
        // have in non-ASCII text.
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        // The first character must be a letter: for "---" the loop takes the third dash as part of
        // a name, and this test drops it.
        if (end > at + 2 && std::islower(static_cast<unsigned char>(text[at + 2])))
            names.insert(text.substr(at + 2, end - at - 2));
        at = end - 2;
    }
    return names;
}

// The option names a man page documents: the tags of its .TP paragraphs in OPTIONS,
// with roff's escaped dashes read as dashes.
std::set<std::string> man_page_options(const std::string& page) {
    // Without an OPTIONS section find gives npos and substr throws, so the calling test fails
    // instead of comparing an empty set.
    std::string section = page.substr(page.find(".SH OPTIONS"));
    // The search starts at 4 to pass the section's own ".SH "; if OPTIONS comes last, npos keeps
    // the rest of the page.
    section = section.substr(0, section.find(".SH ", 4));
    std::istringstream lines(section);
    std::string line, tags;
    bool tag_next = false;
    while (std::getline(lines, line)) {
        // Looks at the flag set by the line before, so the tag is the line right after ".TP".
        // Dropping the backslash of "\-" turns "\fB\-\-theme\fR" into "\fB--theme\fR", from which
        // long_options takes "theme", stopping at the next backslash.
        if (tag_next)
            for (std::size_t i = 0; i < line.size(); ++i)
                if (!(line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-')) tags += line[i];
        // Added for each line, tag or not, so that two tags can't run together into one name.
        tags += '\n';
        // Matches a bare ".TP" only; one with an indent after it would not announce a tag.
        tag_next = (line == ".TP");
    }
    return long_options(tags);
}

// The package names of a Depends field: "a (>= 1), b" gives a and b.
std::set<std::string> dependency_names(const std::string& field) {
    std::set<std::string> names;
    std::istringstream items(field);
    for (std::string item; std::getline(items, item, ',');) {
        // After splitting "libc6 (>= 2.34), libx11-6\n" at the comma, the second item still has
        // its leading space and the field's newline. An item of nothing else is skipped.
        std::size_t start = item.find_first_not_of(" \n");
        if (start == std::string::npos) continue;
        // Without a space or bracket find_first_of gives npos, and substr cuts the huge count to
        // the end of the item. Of alternatives such as "a | b" only a is kept.
        names.insert(item.substr(start, item.find_first_of(" \n(", start) - start));
    }
    return names;
}

// Every file a package or an install must hold, below the prefix /usr.
const std::vector<std::string>& installed_files() {
    // The leading slash lets a path be appended to a staging root as it is, or follow the "." that
    // dpkg-deb prints. The tests check that these files are present, so a newly installed file is
    // covered once it is listed here.
    static const std::vector<std::string> files = {
        "/usr/bin/taskheat",
        "/usr/share/man/man1/taskheat.1.gz",
        "/usr/share/applications/taskheat.desktop",
        "/usr/share/icons/hicolor/16x16/apps/taskheat.png",
        "/usr/share/icons/hicolor/32x32/apps/taskheat.png",
        "/usr/share/icons/hicolor/48x48/apps/taskheat.png",
        "/usr/share/icons/hicolor/64x64/apps/taskheat.png",
        "/usr/share/icons/hicolor/128x128/apps/taskheat.png",
        "/usr/share/icons/hicolor/256x256/apps/taskheat.png",
        "/usr/share/doc/taskheat/copyright",
        "/usr/share/doc/taskheat/changelog.gz",
    };
    return files;
}

// A package built from this build's install rules, once, in a temporary folder.
const std::string& built_package() {
    static std::string deb = [] {
        std::string dir = make_temp_dir();
        // cpack's own output is discarded so that stdout holds just the name from ls, whose first
        // line becomes the file name. If cpack fails, "&&" skips ls and the status shows it.
        RunResult made = shell("cd '" + dir + "' && cpack -G DEB --config '" + build_dir() +
                               "/CPackConfig.cmake' -B '" + dir + "' >/dev/null && ls *.deb");
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return dir + "/" + made.out.substr(0, made.out.find('\n'));
    }();
    return deb;
}

// The lines of an entry's file that read "key=value", as a set of those lines.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    // Headings and blank lines go in as well; lookups compare whole lines, so "Icon=taskheat" does
    // not match a longer value, and order plays no part.
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

}  // namespace

TEST(Install, PutsEveryFileUnderThePrefix) {
    const std::string& root = installed_root();
    // "test -s" wants a file that exists and is not empty.
    for (const std::string& file : installed_files())
        EXPECT_EQ(shell("test -s '" + root + file + "'").status, 0) << file;
    EXPECT_EQ(shell("test -x '" + root + "/usr/bin/taskheat'").status, 0);
}

TEST(Install, ManPageAndChangelogAreCompressedWithoutNameOrTimeStamp) {
    const std::string& root = installed_root();
    for (const char* file : {"/usr/share/man/man1/taskheat.1.gz", "/usr/share/doc/taskheat/changelog.gz"}) {
        std::string data = read_file(root + file);
        // The fixed gzip header is 10 bytes long; the checks below index into it and must not run
        // past the end.
        ASSERT_GE(data.size(), 10u) << file;
        EXPECT_EQ(data.substr(0, 2), "\x1f\x8b") << file;
        // Header flags (no FNAME), the modification time (zero) and maximum compression.
        EXPECT_EQ(data[3], '\0') << file;
        // Built by count, because a literal of null characters would convert to an empty string.
        EXPECT_EQ(data.substr(4, 4), std::string(4, '\0')) << file;
        EXPECT_EQ(data[8], '\2') << file;
        // The header says nothing of the data behind it: this unpacks it and checks the stored
        // checksum and length.
        EXPECT_EQ(shell("gzip -t '" + root + file + "'").status, 0) << file;
    }
}

// The icon theme's files hold the same picture that the window announces, from the panel's
// sizes up to those of application grids and docks.
TEST(Install, IconFilesAreTheProgramsIconAtEachSize) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        std::string side = std::to_string(size);
        std::string path =
            installed_root() + "/usr/share/icons/hicolor/" + side + "x" + side + "/apps/taskheat.png";
        int width = 0, height = 0;
        std::vector<unsigned char> pixels = decode_png_rgb(path, width, height);
        EXPECT_EQ(width, size) << path;
        EXPECT_EQ(height, size) << path;
        // The expected picture comes from the program's own drawing code, so a change there needs
        // the installed PNG files to change with it.
        std::vector<std::uint8_t> drawn = taskheat::icon_rgb(size);
        EXPECT_TRUE(pixels == std::vector<unsigned char>(drawn.begin(), drawn.end())) << path;
    }
}

TEST(Install, ChangelogIsInDebianFormatWithTheMaintainer) {
    std::string log = installed_root() + "/usr/share/doc/taskheat/changelog.gz";
    struct Field {
        const char* name;
        const char* value;
    };
    for (Field field : {Field{"Source", "taskheat"}, Field{"Version", "1.0.0"},
                        Field{"Maintainer", "taskheat developers <taskheat@example.org>"}}) {
        // "-l -" reads the changelog from the pipe and "-S" prints one field's value. The status
        // is that of the last command in the pipe; the comparison of the output covers what gzip
        // delivered.
        RunResult r = shell("gzip -dc '" + log + "' | dpkg-parsechangelog -l - -S " + field.name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(field.value) + "\n") << field.name;
    }
}

// What is left below the prefix after an uninstall: every path relative to it, sorted.
std::string left_below(const std::string& folder) {
    // The C locale sorts by byte value, so the expected lists hold on any machine. If the folder
    // is gone, cd fails and the result is empty, which differs from even the barest list, as that
    // starts with ".".
    return shell("cd '" + folder + "' && find . | LC_ALL=C sort").out;
}

std::string configured_prefix() {
    // From a cache line "CMAKE_INSTALL_PREFIX:PATH=/usr/local" this prints "/usr/local"; the type
    // between colon and equals sign may be any word in capitals.
    RunResult r = shell("sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' '" + build_dir() + "/CMakeCache.txt'");
    return r.out.substr(0, r.out.find('\n'));
}

// A package run first rewrites install_manifest.txt with its own staging paths; the uninstall
// must still remove exactly this install's files and the folders they leave empty, keeping
// whatever sits beside them and the folders every prefix has.
TEST(Install, UninstallRemovesTheFilesAndTheFoldersTheyLeaveEmpty) {
    struct Case {
        const char* what;
        const char* prefix;  // nullptr: the one the build was configured with
        std::vector<std::string> foreign_files, foreign_folders;
        std::string left;
    };
    const std::string bare = ".\n./bin\n./share\n./share/man\n";
    // A folder stays if something foreign is in it: with other.png in 64x64/apps that branch
    // remains while 16x16 goes. The foreign folders are empty and must stay all the same, as this
    // install did not make them.
    const Case cases[] = {
        {"nothing else", "/opt/th", {}, {}, bare},
        {"the configured prefix", nullptr, {}, {}, bare},
        {"a prefix ending in a slash", "/opt/th/", {}, {}, bare},
        {"foreign files",
         "/opt/th",
         {"bin/other", "share/applications/other.desktop", "share/icons/hicolor/64x64/apps/other.png"},
         {},
         ".\n./bin\n./bin/other\n./share\n./share/applications\n./share/applications/other.desktop\n"
         "./share/icons\n./share/icons/hicolor\n./share/icons/hicolor/64x64\n"
         "./share/icons/hicolor/64x64/apps\n./share/icons/hicolor/64x64/apps/other.png\n./share/man\n"},
        {"a foreign folder and a page beside ours",
         "/opt/th",
         {"share/man/man1/other.1.gz"},
         {"share/doc/other", "share/icons/hicolor/scalable"},
         ".\n./bin\n./share\n./share/doc\n./share/doc/other\n./share/icons\n./share/icons/hicolor\n"
         "./share/icons/hicolor/scalable\n./share/man\n./share/man/man1\n./share/man/man1/other.1.gz\n"},
    };
    // Called for its effect on the build folder; the path is not needed. It must come before the
    // installs below.
    built_package();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case keeps one case's leftovers out of the next one's listing.
        std::string root = make_temp_dir();
        // With a null prefix the option is left out of both commands, so the uninstall has to find
        // the configured prefix by itself.
        std::string prefix_option = c.prefix ? std::string(" --prefix '") + c.prefix + "'" : "";
        std::string folder = root + (c.prefix ? std::string(c.prefix) : configured_prefix());
        ASSERT_EQ(shell("DESTDIR='" + root + "' cmake --install '" + build_dir() + "'" + prefix_option +
                        " >/dev/null")
                      .status,
                  0);
        // Foreign files are added between install and uninstall, so the uninstall meets them
        // beside its own.
        for (const std::string& file : c.foreign_files)
            ASSERT_EQ(shell("mkdir -p \"$(dirname '" + folder + "/" + file + "')\" && echo other > '" +
                            folder + "/" + file + "'")
                          .status,
                      0);
        for (const std::string& other : c.foreign_folders)
            ASSERT_EQ(shell("mkdir -p '" + folder + "/" + other + "'").status, 0);
        RunResult r = shell("DESTDIR='" + root + "' '" + std::string(TASKHEAT_SOURCE_DIR) +
                            "/scripts/uninstall'" + prefix_option + " '" + build_dir() + "'");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // The exact comparison catches both a file left behind and one removed too many.
        EXPECT_EQ(left_below(folder), c.left);
        // The listing shows names only; this makes sure the contents were left alone too.
        for (const std::string& file : c.foreign_files) EXPECT_EQ(read_file(folder + "/" + file), "other\n");
    }
}

TEST(Install, UninstallPrintsItsUsage) {
    RunResult r = shell("'" + std::string(TASKHEAT_SOURCE_DIR) + "/scripts/uninstall' --help");
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 tests for a prefix; more help text may follow.
    EXPECT_EQ(r.out.rfind("usage: scripts/uninstall [--prefix DIR] [BUILD]\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Install, ManPageRendersWithoutWarnings) {
    std::string page = installed_root() + "/usr/share/man/man1/taskheat.1.gz";
    for (const char* locale : {"C", "C.UTF-8"}) {
        // The order of the redirections matters: stderr first goes to the captured stdout, then
        // the page itself is thrown away, so r.out holds nothing but warnings. The other way round
        // both would be lost.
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
    // Two empty sets would compare equal below and prove nothing.
    ASSERT_FALSE(from_help.empty());
    RunResult unpacked = shell("gzip -dc '" + installed_root() + "/usr/share/man/man1/taskheat.1.gz'");
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const std::string& page = unpacked.out;
    // Equality works both ways: an option missing from the page fails, and so does one the help
    // text doesn't mention.
    EXPECT_EQ(man_page_options(page), from_help);
}

TEST(Install, DesktopEntryValidatesAndIsAMonitor) {
    std::string entry = installed_root() + "/usr/share/applications/taskheat.desktop";
    RunResult r = shell("desktop-file-validate '" + entry + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The validator can print warnings or hints and still exit with 0, so its silence is checked
    // separately.
    EXPECT_EQ(r.out + r.err, "");
    std::set<std::string> lines = lines_of(read_file(entry));
    // The icon theme's own name, and the class the window carries, so a taskbar can match the
    // running window to its launcher.
    for (const char* line :
         {"Categories=System;Monitor;", "Icon=taskheat", "StartupWMClass=Taskheat", "Exec=taskheat"})
        EXPECT_TRUE(lines.count(line)) << line;
}

TEST(Package, DebianPackageDependsOnlyOnWhatTheBinaryLinks) {
    const std::string& deb = built_package();

    RunResult depends = shell("dpkg-deb -f '" + deb + "' Depends");
    ASSERT_EQ(depends.status, 0) << depends.err;
    std::set<std::string> packages = dependency_names(depends.out);
    EXPECT_TRUE(packages.count("libx11-6")) << depends.out;
    // libx11-6 is required above; the three runtime libraries are merely permitted. Linking
    // another library fails here until its package is added.
    for (const std::string& p : packages)
        EXPECT_TRUE(p == "libx11-6" || p == "libc6" || p == "libstdc++6" || p == "libgcc-s1") << p;

    RunResult files = shell("dpkg-deb -c '" + deb + "'");
    // The space and "." before the path and the newline after it pin the whole name in the
    // listing, so a longer name or a deeper path does not count.
    for (const std::string& path : installed_files())
        EXPECT_NE(files.out.find(" ." + path + "\n"), std::string::npos) << path;
}

// Errors, warnings and the informational tags alike: the package is as Debian's own are.
TEST(Package, LintianReportsNoTag) {
    // Tags of lower severity need not change the exit status, so the output must be empty as well.
    // "--info" adds each tag's explanation to a failure message.
    RunResult r = shell("lintian --info --display-info --pedantic '" + built_package() + "' 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(Package, HasTheMaintainerAndAnExtendedDescription) {
    // Asked for two fields, dpkg-deb prints each with its name in front, which the searches below
    // rely on; for a single field it prints the bare value.
    RunResult r = shell("dpkg-deb -f '" + built_package() + "' Maintainer Description");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Maintainer: taskheat developers <taskheat@example.org>\n"), std::string::npos)
        << r.out;
    std::size_t description =
        r.out.find("Description: X11 monitor of the processes that use the most CPU\n ");
    ASSERT_NE(description, std::string::npos) << r.out;
    // At least three lines of extended description below the summary.
    std::size_t continued = 0;
    // Continuation lines start with a space, so each "\n " is one of them. The first hit is the
    // newline that ends the summary: a summary with three lines below it counts 3.
    for (std::size_t at = r.out.find("\n ", description); at != std::string::npos;
         at = r.out.find("\n ", at + 1))
        ++continued;
    EXPECT_GE(continued, 3u) << r.out;
}

TEST(Package, BinaryIsStrippedAndHardened) {
    std::string dir = make_temp_dir();
    // Unpacks the package to examine the binary as it is shipped, not the one in the build folder.
    ASSERT_EQ(shell("dpkg-deb -x '" + built_package() + "' '" + dir + "'").status, 0);
    std::string binary = dir + "/usr/bin/taskheat";
    RunResult sections = shell("readelf -S -W '" + binary + "'");
    for (const char* section : {".symtab", ".comment", ".debug_info"})
        EXPECT_EQ(sections.out.find(section), std::string::npos) << section;
    RunResult dynamic = shell("readelf -d -W '" + binary + "'");
    // BIND_NOW resolves symbols at load time, which lets the RELRO segment checked below become
    // read-only, its function addresses included.
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;
    EXPECT_NE(dynamic.out.find("PIE"), std::string::npos) << dynamic.out;
    EXPECT_NE(shell("readelf -l -W '" + binary + "'").out.find("GNU_RELRO"), std::string::npos);
    // Dynamic symbols survive stripping, so imported functions can still be seen here.
    RunResult symbols = shell("readelf --dyn-syms -W '" + binary + "'");
    EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos);
    EXPECT_NE(symbols.out.find("_chk@"), std::string::npos) << "no fortified call";
}

/*
 * Pins down how the description file is read: how bytes are cut into lines, how a section is found
 * by its tag, and how values and lists come from the lines after it. An InstallFile keeps a
 * reading position, which find_install_section sets behind the tag line and read_install_line
 * moves on. The last two tests look at the assembled InstallDescription, first at the lengths of
 * its fields and then at whether its names may become parts of registry keys.
 */
#include "setup/install_description.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::setup {
namespace {

using Lines = std::vector<std::string>;

// Every line the reader gives after a section's tag, to the end of the file.
Lines lines_after(std::string_view file, std::string_view tag) {
    InstallFile f(file);
    Lines out;
    // A missing section and a section without lines both come out as an empty list here.
    if (!f.find_install_section(tag)) return out;
    while (std::optional<std::string> l = f.read_install_line()) out.push_back(*l);
    return out;
}

TEST(InstallFile, LinesAsTheReaderCutsThem) {
    const std::string hundred(100, 'x');
    struct Case {
        const char* what;
        std::string file;
        Lines want;
    };
    // One read takes at most 79 characters, stops after a line end, and then drops the last
    // character it took as if that were the line end. So 100 characters give 78, lose one, and
    // leave 21 with their line end for the next read; "def" at the end of the file loses its "f".
    // A zero byte ends the text before that drop, which turns "ab" into "a". Strings with zero
    // bytes carry explicit lengths, since a plain literal would stop at the first one.
    const Case cases[] = {
        {"LF ends a line", "[A]\nabc\ndef\n", {"abc", "def"}},
        {"CR LF is one line end", "[A]\r\nabc\r\ndef\r\n", {"abc", "def"}},
        {"a lone CR stays in the line", "[A]\nab\rc\n", {"ab\rc"}},
        {"the last line without its end loses a character", "[A]\nabc\ndef", {"abc", "de"}},
        {"100 characters read as 78 and 21", "[A]\n" + hundred + "\n",
         {std::string(78, 'x'), std::string(21, 'x')}},
        {"79 characters and the end: the end is read alone", "[A]\n" + std::string(79, 'y') + "\n",
         {std::string(78, 'y'), ""}},
        {"an empty line", "[A]\n\nb\n", {"", "b"}},
        {"a line starting with a zero byte is empty", std::string("[A]\n\0abc\nd\n", 11), {"", "d"}},
        {"a zero byte inside ends the text", std::string("[A]\nab\0cd\ne\n", 12), {"a", "e"}},
        {"a lone zero byte at the end", std::string("[A]\n\0", 5), {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_after(c.file, "[A]"), c.want) << c.what;
}

TEST(InstallFile, SectionsFoundByTheTagsLength) {
    struct Case {
        const char* what;
        std::string file;
        std::string_view tag;
        bool found;
        std::string value;
    };
    // The tag "[NAME]" has six characters, and only the first six of a line are compared.
    // "[NAME]S" therefore matches, while "[NAMES]" has an "S" where the bracket should be. A value
    // line that is itself a tag means that the section is empty.
    const Case cases[] = {
        {"exact", "[NAME]\nGame\n", InstallTag::NAME, true, "Game"},
        {"only the tag's length is compared", "[NAME]S\nGame\n", InstallTag::NAME, true, "Game"},
        {"a line that goes on after the tag", "[NAME] of the game\nGame\n", InstallTag::NAME, true, "Game"},
        {"[NAMES] differs in the tag's last character", "[NAMES]\nGame\n", InstallTag::NAME, false, ""},
        {"case counts", "[name]\nGame\n", InstallTag::NAME, false, ""},
        {"the tag must start the line", " [NAME]\nGame\n", InstallTag::NAME, false, ""},
        {"missing section", "[EXE]\ngame.exe\n", InstallTag::NAME, false, ""},
        {"found after others", "[EXE]\ng.exe\n[NAME]\nGame\n", InstallTag::NAME, true, "Game"},
        {"a section that ends at once has no value", "[NAME]\n[EXE]\ng\n", InstallTag::NAME, true, ""},
        {"a section at the end of the file", "[NAME]\n", InstallTag::NAME, true, ""},
        {"CR LF tag line", "[NAME]\r\nGame\r\n", InstallTag::NAME, true, "Game"},
        {"empty file", "", InstallTag::NAME, false, ""},
    };
    for (const Case& c : cases) {
        InstallFile f(c.file);
        EXPECT_EQ(f.find_install_section(c.tag), c.found) << c.what;
        // The search above has already moved past the tag, so this also shows that reading a value
        // looks for its section from the start again.
        EXPECT_EQ(read_install_value(f, c.tag), c.value) << c.what;
    }
}

TEST(InstallFile, ListsEndAtABracketOrTheEndOfTheFile) {
    struct Case {
        const char* what;
        std::string file;
        Lines want;
    };
    // A list ends before a line that opens with a bracket, whatever the tag says. Where the file
    // stops without a line end, the last entry is shortened as any other line is: "bc" arrives as
    // "b".
    const Case cases[] = {
        {"closed by the next section", "[MINI]\na\nb?\n*.dat\n[NORM]\nc\n", {"a", "b?", "*.dat"}},
        {"closed by [END]", "[MINI]\na\n[END]\n", {"a"}},
        {"no closing line: the end of the file ends it", "[MINI]\na\nb\n", {"a", "b"}},
        {"no closing line and no last line end", "[MINI]\na\nbc", {"a", "b"}},
        {"missing list", "[NORM]\na\n", {}},
        {"empty list", "[MINI]\n[END]\n", {}},
    };
    for (const Case& c : cases) {
        InstallFile f(c.file);
        EXPECT_EQ(read_install_list(f, InstallTag::MINI), c.want) << c.what;
    }
}

TEST(InstallDescription, ValuesCutToTheirFields) {
    struct Case {
        std::size_t name_length;
        std::size_t kept;
    };
    // A name keeps at most 39 characters. 78 is the longest text that one read gives, so a longer
    // name would spill into the following line.
    for (const Case c : {Case{39, 39}, Case{40, 39}, Case{78, 39}, Case{0, 0}}) {
        const std::string name(c.name_length, 'n');
        InstallFile f("[NAME]\r\n" + name + "\r\n[VERSION]\r\n1.0 beta 12\r\n[EXE]\r\ngame.exe\r\n[DIR]\r\nC:\\G\r\n");
        const InstallDescription d = read_install_description(f);
        EXPECT_EQ(d.name, std::string(c.kept, 'n')) << c.name_length;
        // "1.0 beta 12" has 11 characters and is cut to 9; the blank at the end is kept, not
        // trimmed.
        EXPECT_EQ(d.version, "1.0 beta ") << c.name_length;
        EXPECT_EQ(d.program, "game.exe");
        EXPECT_EQ(d.directory, "C:\\G");
    }
    InstallFile none("");
    // An empty file is no error at this level: every field just stays at its default.
    EXPECT_EQ(read_install_description(none), InstallDescription{});
}

TEST(InstallDescription, NamesThatWouldNameAnotherKeyAreRefused) {
    const InstallDescription good{"Game", "1.0", "game.exe", "C:\\G"};
    struct Case {
        const char* what;
        std::string name, version, program;
        bool ok;
    };
    // Name, version and program each become one part of a key path, so none may be empty or hold a
    // separator or two dots in a row. Single dots pass, as in "1.0.2", but "a..b" is refused
    // although it is no parent by itself.
    const Case cases[] = {
        {"all plain", "Game", "1.0", "game.exe", true},
        {"dots that are no parent", "Game.", "1.0.2", "g.exe", true},
        {"empty name: the Uninstall key itself", "", "1.0", "game.exe", false},
        {"empty version", "Game", "", "game.exe", false},
        {"empty program", "Game", "1.0", "", false},
        {"backslash in the name", "Ga\\me", "1.0", "game.exe", false},
        {"slash in the version", "Game", "1/0", "game.exe", false},
        {"parent in the program", "Game", "1.0", "..", false},
        {"parent inside a name", "a..b", "1.0", "game.exe", false},
    };
    for (const Case& c : cases) {
        // Starting from the good description keeps a directory with a backslash in every row,
        // which shows that the directory is not held to these rules.
        InstallDescription d = good;
        d.name = c.name;
        d.version = c.version;
        d.program = c.program;
        EXPECT_EQ(install_names_are_keys(d), c.ok) << c.what;
    }
}

}  // namespace
}  // namespace orvane::setup

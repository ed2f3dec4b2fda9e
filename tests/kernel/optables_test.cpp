// The table writer on a source tree of its own, with the project's code map
// marked to suit each case: a code marked built binds its routine wherever
// and however its definition is spelt, and the build fails when the map and
// the sources disagree either way, for the game's tables as for the software
// build's opcode twins.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The fixtures directory comes from a macro that the build sets, and two steps up from it is the
// project's top. The real script and the real map are read from there, while everything the tests
// write goes under their own root.
const fs::path kTop = fs::path(ORVANE_FIXTURES) / ".." / "..";
const fs::path kScript = kTop / "tools" / "optables.py";

// A file that cannot be opened reads as an empty string, with no error raised. A missing output
// therefore shows only when a search for expected text in it fails.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class OpTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's trees.
        // Tests within one process share the path, so SetUp clears whatever stands there before
        // building the directories.
        root = fs::temp_directory_path() / ("optables-" + std::to_string(::getpid()));
        fs::remove_all(root);
        // Opening a stream creates no directories, so the tests can write only into these. The
        // nested one makes the writer show that it searches below the first level.
        for (const char* d : {"kernel", "engine", "sound/deeper", "softbuild"}) fs::create_directories(root / d);
    }
    void TearDown() override { fs::remove_all(root); }

    // The stream is a temporary: it is flushed and closed at the end of the statement, so the
    // script started afterwards sees the whole text. An existing file is replaced, which lets a
    // loop rewrite the map for each case.
    void write(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }

    // The project's map with only these routines and twins marked built.
    void mark_built(const std::set<std::string>& routines, const std::set<std::string>& twins = {}) {
        // Each call starts from the project's map and not from the copy in the test tree, so marks
        // from an earlier call do not pile up.
        std::istringstream in(read(kTop / "kernel" / "opcodes.map"));
        std::ostringstream out;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') {
                out << line << '\n';
                continue;
            }
            std::istringstream cells(line);
            std::string table, code, built, routine, soft, rest;
            cells >> table >> code >> built >> routine >> soft;
            // The rest of the line is taken whole, leading blank included, because a quoted
            // signature may hold spaces. That is why no blank is written before it below.
            std::getline(cells, rest);
            // The mark goes by routine name, so each code that shares a routine gets the same one.
            // The value the project's map had is dropped.
            built = routines.count(routine) ? "yes" : "no";
            if (soft != "-") {
                // The twin cell is a name with an optional state after a colon, and a dash means
                // no twin. A name starting with an underscore is a suffix to the routine's: _soft
                // beside scr_op_hide stands for scr_op_hide_soft. The set holds full names, but
                // the cell is written back in its short spelling.
                const std::string twin = soft.substr(0, soft.find(':'));
                const std::string name = twin[0] == '_' ? routine + twin : twin;
                soft = twin + (twins.count(name) ? ":yes" : ":no");
            }
            out << table << ' ' << code << ' ' << built << ' ' << routine << ' ' << soft << rest << '\n';
        }
        write("kernel/opcodes.map", out.str());
    }

    // Runs the writer (for the program, when given); true when it succeeds.
    bool generate(const std::string& program = {}) {
        // The paths are quoted for the shell. The script's standard error goes to a file that each
        // run truncates, so the text read back belongs to the latest run alone.
        std::string cmd = "python3 '" + kScript.string() + "' '" + (root / "out").string() + "' --root '" +
                          root.string() + "'";
        if (!program.empty()) cmd += " --program " + program;
        cmd += " 2> '" + (root / "errors").string() + "'";
        const int status = std::system(cmd.c_str());
        errors = read(root / "errors");
        // Any nonzero status counts as failure, even one from a missing interpreter. Tests that
        // expect a failure therefore look for the message too.
        return status == 0;
    }
    std::string out(const std::string& name) { return read(root / "out" / name); }
    static bool bound(const std::string& table, const std::string& name) {
        // The brace and comma pin the name to the function slot of an entry. An unbuilt code has
        // its name only as a quoted string after vm_op_not_built, and a longer name with the same
        // beginning does not match either.
        return table.find("{" + name + ",") != std::string::npos;
    }

    fs::path root;
    // What the last call of generate() left on standard error; printed when an assertion fails.
    std::string errors;
};

// Definitions of every shape, and the names in calls, comments, strings and
// declarations, which are none.
constexpr const char* kKernelSource = R"(
void vm_op_let(Kernel &k) { }
void vm_op_test(Kernel&)
{
}
static void vm_op_add(Kernel& kern) {}
void
vm_op_subtract(Kernel& k)
{
    vm_op_return(k);
    if (k.x) con_op_set_ink(k);
    return ent_op_yield(k);
}
// void ent_op_die(Kernel& k) {}
/* void ent_op_freeze(Kernel& k) {} */
const char* s = "void ent_op_kill(Kernel& k) {";
void ent_op_live(Kernel& k);
void ent_op_wake(Kernel& k,
                 int extra) {
}
void con_op_set_ink_renamed(Kernel& k) {}
)";
constexpr const char* kSoundSource = R"(
inline void snd_op_stop(Kernel& k) {}
[[maybe_unused]] void mus_op_fade(orvane::Kernel& k) noexcept {}
)";
// ent_op_wake belongs here despite its extra parameter, since the writer goes by the name and the
// body. con_op_set_ink_renamed is defined as well but left out: the writer is expected to succeed
// without a mark for it.
const std::set<std::string> kDefined = {"vm_op_let",   "vm_op_test",  "vm_op_add",  "vm_op_subtract",
                                        "ent_op_wake", "snd_op_stop", "mus_op_fade"};

TEST_F(OpTablesTest, EverySpellingOfADefinitionBindsAndNothingElseDefines) {
    write("kernel/a.cpp", kKernelSource);
    write("sound/deeper/b.h", kSoundSource);
    mark_built(kDefined);
    ASSERT_TRUE(generate()) << errors;
    const std::string t = out("opcodes.cpp");
    // Definitions, whatever their shape: a wrong one then fails at link time.
    for (const std::string& name : kDefined) {
        EXPECT_TRUE(bound(t, name)) << name;
        // The declaration always has the one-parameter form, whatever the source says. This is
        // what turns the two-parameter ent_op_wake into a link error.
        EXPECT_NE(t.find("void " + name + "(Kernel&);"), std::string::npos) << name;
    }
    // Unbuilt codes run the routine that reports them.
    for (const char* name : {"vm_op_return", "con_op_set_ink", "ent_op_yield", "ent_op_die", "ent_op_freeze",
                             "ent_op_kill", "ent_op_live"}) {
        EXPECT_FALSE(bound(t, name)) << name;
        EXPECT_NE(t.find(std::string("{vm_op_not_built, \"") + name + "\""), std::string::npos) << name;
    }
}

TEST_F(OpTablesTest, ABuiltCodeWhoseRoutineIsDefinedNowhereFailsTheBuild) {
    write("kernel/a.cpp", kKernelSource);
    write("sound/deeper/b.h", kSoundSource);
    // Named only by a call (a routine renamed under its callers), a comment,
    // a string or a declaration.
    for (const char* name : {"con_op_set_ink", "vm_op_return", "ent_op_die", "ent_op_freeze", "ent_op_kill",
                             "ent_op_live"}) {
        SCOPED_TRACE(name);
        // A fresh copy each round, so that exactly one name is marked without a definition and the
        // message can only be about that one.
        std::set<std::string> built = kDefined;
        built.insert(name);
        mark_built(built);
        EXPECT_FALSE(generate());
        EXPECT_NE(errors.find(std::string(name) + " is marked built but defined nowhere"), std::string::npos)
            << errors;
    }
}

TEST_F(OpTablesTest, ARoutineDefinedForAnUnbuiltCodeFailsTheBuild) {
    write("kernel/a.cpp", kKernelSource);
    write("sound/deeper/b.h", kSoundSource);
    // One routine from each source file, so a definition in the nested header is held against the
    // map just like one in kernel/.
    for (const char* name : {"vm_op_let", "mus_op_fade"}) {
        SCOPED_TRACE(name);
        std::set<std::string> built = kDefined;
        built.erase(name);
        mark_built(built);
        EXPECT_FALSE(generate());
        EXPECT_NE(errors.find(std::string(name) + " is defined in"), std::string::npos) << errors;
        // Checked apart from the name because the path of the defining file stands between the two
        // pieces.
        EXPECT_NE(errors.find("marked unbuilt"), std::string::npos) << errors;
    }
}

// The names and columns do not follow the built column, so that building a
// routine recompiles nothing that reads them.
TEST_F(OpTablesTest, TheNamesAndColumnsAreTheSameWhateverIsBuilt) {
    write("kernel/a.cpp", kKernelSource);
    write("sound/deeper/b.h", kSoundSource);
    mark_built(kDefined);
    ASSERT_TRUE(generate()) << errors;
    const std::string names = out("opcodes.h");
    EXPECT_NE(names.find("inline constexpr std::uint8_t let = 0x1E;"), std::string::npos);
    EXPECT_NE(names.find("inline constexpr std::uint8_t near_kind_cb = 0xCB;"), std::string::npos);
    // The trailing underscore is needed because not is an operator token in C++ and cannot name a
    // constant.
    EXPECT_NE(names.find("inline constexpr std::uint8_t not_ = 0x68;"), std::string::npos);
    EXPECT_NE(names.find("t[op::loop_rel16] = {FastStmt::loop, 2};"), std::string::npos);
    EXPECT_NE(names.find("t[dest::global_int] = {FastCode::global, 2};"), std::string::npos);
    // The definitions have to go before everything is marked unbuilt, or the run would fail on
    // routines defined for unbuilt codes and there would be no second header to compare.
    fs::remove(root / "kernel" / "a.cpp");
    fs::remove(root / "sound" / "deeper" / "b.h");
    mark_built({});
    ASSERT_TRUE(generate()) << errors;
    // The whole text must match. The searches above have already shown that the first one is not
    // empty, so two missing files cannot pass as equal.
    EXPECT_EQ(out("opcodes.h"), names);
}

TEST_F(OpTablesTest, TheSoftwareBuildsTwinsAreListedOnlyWhenBuiltAndDefined) {
    // The twin of main 4F is defined in softbuild/; the twin of escape 0D
    // only in kernel/, where the software build's twins are not looked for.
    write("softbuild/twins.cpp", "void scr_op_hide_soft(Kernel& k) {}\n");
    write("kernel/b.cpp", "void scr_op_projection_soft(Kernel& k) {}\n");
    const struct {
        std::set<std::string> twins;
        bool ok;
        const char* error;
    } cases[] = {
        {{}, false, "scr_op_hide_soft is defined in softbuild/twins.cpp but marked unbuilt"},
        {{"scr_op_hide_soft", "scr_op_projection_soft"}, false,
         "scr_op_projection_soft is marked built but defined nowhere in softbuild/"},
        {{"scr_op_hide_soft"}, true, ""},
    };
    // The order matters: the succeeding case comes last, because the list examined after the loop
    // is the one its run wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        mark_built({}, c.twins);
        EXPECT_EQ(generate("soft"), c.ok) << errors;
        // The empty error of the succeeding case is found at position 0 in any text, so that case
        // puts no condition on the messages.
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
    const std::string list = out("opcode_twins_soft.cpp");
    EXPECT_NE(list.find("OpcodeTwin{false, 0x4F, {scr_op_hide_soft, \"scr_op_hide_soft\"}}"), std::string::npos)
        << list;
    // Just one entry, although two twins have a definition somewhere: the one in kernel/ stays
    // unbuilt and appears only as a comment line.
    EXPECT_NE(list.find("std::array<OpcodeTwin, 1>"), std::string::npos) << list;
    EXPECT_NE(list.find("// escape 0D: scr_op_projection_soft"), std::string::npos) << list;
}

TEST_F(OpTablesTest, AMapOutOfShapeIsRefused) {
    const std::string map = read(kTop / "kernel" / "opcodes.map");
    // The leading newline ties the match to the start of a line, and the blanks must agree with
    // the map's own column spacing. If that changes, the assertion below stops the test before any
    // case is built.
    const auto at = map.find("\nmain    4F");
    ASSERT_NE(at, std::string::npos);
    const auto end = map.find('\n', at + 1);
    // The row without its newlines: with at = 100 and end = 150 it is the 49 characters from 101
    // to 149. The cases cut at the same two points, so each changes this row alone and leaves the
    // other lines as they are.
    const std::string line = map.substr(at + 1, end - at - 1);
    const struct {
        const char* what;
        std::string map;
        const char* error;
    } cases[] = {
        {"a missing code", map.substr(0, at) + map.substr(end), "table main: codes out of order, missing or extra from 4F"},
        {"a code twice", map.substr(0, end) + "\n" + line + map.substr(end), "table main"},
        {"no built column", map.substr(0, at + 1) + "main 4F scr_op_hide - - \"W\" x" + map.substr(end),
         "not table, code, built"},
        {"a fast word of another table", map.substr(0, at + 1) + "main 4F yes scr_op_hide - binary \"W\" x" +
                                             map.substr(end),
         "fast binary means nothing in table main"},
        {"a return with operands", map.substr(0, at + 1) + "main 4F yes scr_op_hide - return \"W\" x" + map.substr(end),
         "fast return takes no operands"},
        {"a call without its offset", map.substr(0, at + 1) + "main 4F yes scr_op_hide - call \"W\" x" + map.substr(end),
         "fast call needs a relative offset first"},
        {"a send of other operands", map.substr(0, at + 1) + "main 4F yes scr_op_hide - send \"W\" x" + map.substr(end),
         "fast send needs the operands"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("kernel/opcodes.map", c.map);
        EXPECT_FALSE(generate());
        // Failure alone would prove little here, since the tree holds no sources and the rows
        // marked built would fail anyway. The message shows that the shape of the row was what the
        // writer refused.
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace orvane

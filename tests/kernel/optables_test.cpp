// The table writer's binding, on a source tree of its own: a routine is bound
// wherever and however its definition is spelt, and never by a call, a
// declaration, a comment or a string that names it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(ORVANE_FIXTURES) / ".." / ".." / "tools" / "optables.py";

class OpTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("optables-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (const char* d : {"kernel", "engine", "sound/deeper"}) fs::create_directories(root / d);
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }

    // The opcode table written from this tree.
    std::string opcodes() {
        const std::string cmd = "python3 '" + kScript.string() + "' '" + (root / "out").string() + "' --root '" +
                                root.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(root / "out" / "opcodes.cpp");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool bound(const std::string& table, const std::string& name) {
        return table.find("{" + name + ",") != std::string::npos;
    }

    fs::path root;
};

TEST_F(OpTablesTest, EverySpellingOfADefinitionBindsAndNothingElseDoes) {
    write("kernel/a.cpp", R"(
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
)");
    write("sound/deeper/b.h", R"(
inline void snd_op_stop(Kernel& k) {}
[[maybe_unused]] void mus_op_fade(orvane::Kernel& k) noexcept {}
)");
    const std::string t = opcodes();
    // Definitions, whatever their shape: a wrong one then fails at link time.
    for (const char* name : {"vm_op_let", "vm_op_test", "vm_op_add", "vm_op_subtract", "ent_op_wake", "snd_op_stop",
                             "mus_op_fade"}) {
        EXPECT_TRUE(bound(t, name)) << name;
        EXPECT_NE(t.find(std::string("void ") + name + "(Kernel&);"), std::string::npos) << name;
    }
    // Calls, comments, strings and declarations.
    for (const char* name : {"vm_op_return", "con_op_set_ink", "ent_op_yield", "ent_op_die", "ent_op_freeze",
                             "ent_op_kill", "ent_op_live"}) {
        EXPECT_FALSE(bound(t, name)) << name;
        EXPECT_NE(t.find(std::string("{vm_op_not_built, \"") + name + "\""), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace orvane

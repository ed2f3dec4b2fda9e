/*
 * Runs find_program, split_arguments and spawn against real files and real child processes. Small
 * shell scripts act as the programs: they write down what they saw around them, and the test reads
 * that back once waitpid has reported the child's end. Each Dir is deleted when it goes out of
 * scope, so a child has to be waited for before its directory goes.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

struct Dir {
    Dir() {
        // mkdtemp replaces the X's in place, so it needs a writable string and not a literal.
        std::string t = (fs::temp_directory_path() / "orvane_spawn_XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~Dir() { fs::remove_all(path); }
    fs::path path;
};

void script(const fs::path& p, const std::string& body) {
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before anything runs it.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
}

std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FindProgram, TheBuiltProgramInTheGivenDirectoriesOnly) {
    Dir a, b;
    script(a.path / "game", "");
    script(b.path / "tool", "");
    // "data" exists without the execute bit and "dir" is no regular file: two ways to be present
    // and still not be a program.
    std::ofstream(b.path / "data") << "not a program";
    fs::create_directories(b.path / "dir");
    const fs::path dirs[] = {a.path, b.path};
    struct Case {
        const char* name;
        fs::path want;
    };
    const Case cases[] = {
        {"game.exe", a.path / "game"}, {"GAME.EXE", {}},  // the file's own case
        {"game.EXE", a.path / "game"}, {"game", a.path / "game"}, {"tool.exe", b.path / "tool"},
        {"data", {}},                  {"dir", {}},       {"sh", {}},  // never through PATH
        {"../x", {}},                  {".exe", {}},      {"..", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_program(dirs, c.name), c.want) << c.name;
    EXPECT_EQ(split_arguments("  /u/d /a dir  x "), (std::vector<std::string>{"/u/d", "/a", "dir", "x"}));
}

TEST(Spawn, InAWorkingDirectoryAndAGroupOfItsOwn) {
    Dir d;
    fs::create_directories(d.path / "work");
    const fs::path p = d.path / "standin";
    // $$ is the shell's own pid. ps pads its column, so tr strips the blanks before the group is
    // compared as text.
    script(p, "pwd > out; ps -o pgid= -p $$ | tr -d ' ' >> out; echo \"$0|$1|$2\" >> out");
    struct Case {
        bool group;
        const char* argv0;
    };
    for (const Case c : {Case{false, ""}, Case{true, "_setup"}}) {
        SpawnOptions o;
        o.directory = d.path / "work";
        o.new_group = c.group;
        o.argv0 = c.argv0;
        const pid_t pid = spawn(p, {"/u/d/a b", "x"}, o);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::istringstream out(text_of(d.path / "work" / "out"));
        std::string dir, group, args;
        std::getline(out, dir);
        std::getline(out, group);
        std::getline(out, args);
        EXPECT_EQ(fs::path(dir), fs::canonical(d.path / "work"));
        // The leader of a group has its pid as the group id, so the two are equal just when
        // new_group was set.
        EXPECT_EQ(group == std::to_string(pid), c.group) << group;
        // A script sees its own path as $0 whatever argv[0] was.
        EXPECT_EQ(args, p.string() + "|/u/d/a b|x");
    }
    // The first argument as given: cp copies its own command line.
    SpawnOptions named;
    named.directory = d.path / "work";
    named.argv0 = "_setup";
    const pid_t cp = spawn("/bin/cp", {"/proc/self/cmdline", "cmdline"}, named);
    ASSERT_GT(cp, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(cp, &status, 0), cp);
    // The length keeps the zero bytes inside the literal: 7 for "_setup", 19 for the path and 8
    // for "cmdline", each with its zero, make 34.
    EXPECT_EQ(text_of(d.path / "work" / "cmdline"), std::string("_setup\0/proc/self/cmdline\0cmdline\0", 34));
    SpawnOptions gone;
    gone.directory = d.path / "gone";
    // A working directory that cannot be entered reaches the caller as -1, the same as a missing
    // program.
    EXPECT_EQ(spawn(p, {}, gone), -1);
    EXPECT_EQ(spawn(d.path / "missing", {}), -1);
}

}  // namespace
}  // namespace orvane::platform

/*
 * Checks the 3dfx probe by putting shell scripts where the probed build would be and comparing the
 * answer, 1 or 2, with what the script did. The scripts signal through two files: a lock under
 * XDG_RUNTIME_DIR held with flock, and the mark "_3d.chk" in setup's directory. ProbeSeams
 * replaces the library check, the start and the time limit where a test needs it.
 */
#include "setup/probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "setup/launch.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

using test::put;
using test::SetupFixture;

// The probed build's stand-in "_hwb" in setup's current directory: a
// shell script that holds the running game's lock while it runs.
void stand_in(const SetupFixture& f, const std::string& body) {
    const std::filesystem::path p = f.cd / "_hwb";
    put(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
}

// Points XDG_RUNTIME_DIR, which the scripts expand in their lock path, at a directory of the
// test's own. The destructor restores the old value, or unsets the variable if there was none.
// Declared after the fixture, it is undone before the temporary directory is removed.
struct RuntimeDir {
    explicit RuntimeDir(const std::filesystem::path& p) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had = old != nullptr;
        if (had) keep = old;
        std::filesystem::create_directories(p);
        ::setenv("XDG_RUNTIME_DIR", p.c_str(), 1);
    }
    ~RuntimeDir() {
        if (had) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    bool had;
    std::string keep;
};

TEST(Probe3dfx, TheBuildIsStartedOnlyWithItsLibrary) {
    SetupFixture f;
    stand_in(f, "touch started");
    EXPECT_EQ(probe_3dfx(f.s, ProbeSeams{}), 2);  // this system has no 3dfx library
    EXPECT_FALSE(std::filesystem::exists(f.cd / "started"));
}

TEST(Probe3dfx, AnswersFromWhatTheBuildLeaves) {
    struct Case {
        const char* what;
        std::string body;
        bool stale_mark;  // a "_3d.chk" left from before
        int answer;
    };
    // The mark alone is not enough: the third script makes it without taking the lock, and the
    // answer is 2. In the first, the mark is made while flock still holds the lock, so it exists
    // once the lock is free.
    const Case cases[] = {
        {"works: leaves the mark", "exec flock \"$XDG_RUNTIME_DIR/OrvaneStart.lock\" sh -c 'sleep 0.2; touch _3d.chk'",
         false, 1},
        {"does not work: no mark", "exec flock \"$XDG_RUNTIME_DIR/OrvaneStart.lock\" sleep 0.2", false, 2},
        {"ends at once, before its lock is seen", "touch _3d.chk; exit 0", false, 2},
        {"a mark left from before is no answer", "exec flock \"$XDG_RUNTIME_DIR/OrvaneStart.lock\" sleep 0.2", true,
         2},
    };
    for (const Case& c : cases) {
        SetupFixture f;
        RuntimeDir run(f.dir.path / "run");
        stand_in(f, c.body);
        if (c.stale_mark) put(f.cd / "_3d.chk", "");
        ProbeSeams seams;
        seams.glide_present = [] { return true; };
        seams.timeout = std::chrono::milliseconds(3000);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(probe_3dfx(f.s, seams), c.answer) << c.what;
        // The bound lies below the 3000 ms limit, so an answer reached by waiting out the limit
        // fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500)) << c.what;
        // A mark that answered is deleted.
        if (c.answer == 1) {
            EXPECT_FALSE(std::filesystem::exists(f.cd / "_3d.chk")) << c.what;
        }
    }
}

TEST(Probe3dfx, ABuildThatCannotStartOrNeverLetsGoAnswers2) {
    SetupFixture f;
    RuntimeDir run(f.dir.path / "run");
    ProbeSeams seams;
    seams.glide_present = [] { return true; };
    EXPECT_EQ(probe_3dfx(f.s, seams), 2);  // no "_hwb" at all

    // The mark is made before the lock is taken, but a lock held for 5 s against a 300 ms limit
    // must still give 2.
    stand_in(f, "touch _3d.chk; exec flock \"$XDG_RUNTIME_DIR/OrvaneStart.lock\" sleep 5");
    seams.timeout = std::chrono::milliseconds(300);
    pid_t child = -1;
    seams.start = [&] {
        child = launch_program(f.s, "_hwb.exe", "C");
        return child;
    };
    EXPECT_EQ(probe_3dfx(f.s, seams), 2);
    // The start seam kept the process id so that the script does not outlive the test. The guard
    // matters: kill with -1 would signal every process the user may signal.
    if (child > 0) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace orvane::setup

// The software build's start-up: the launcher's table of renderer
// characters against stub programs that record their arguments and their
// working directory, the alert of a build that cannot be started, the mode
// word handed to the kernel, and the shutdown's order, on recording fakes of
// the host's modules.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/alert.h"
#include "host/winmain.h"
#include "softbuild/soft.h"
#include "tests/support/test_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Each test writes a setup record and sometimes stub builds, then calls launch() for the launcher
// alone or program.start for the whole run from start-up to shutdown. The fakes and fake_run
// append a word to this shared list as they are called, so its order is the order of the calls.
// Started stubs leave their traces as files under out/ instead, and requests to exit land in the
// fixture's exits. SetUp empties the shared state, and a test that runs several cases clears what
// it compares between them.
std::vector<std::string> g_calls;
// Copies of what fake_run last saw, read after program.start has returned.
std::uint32_t g_run_mode = 0, g_pitch = 0, g_theconfig = 0;

void rec(const char* what) { g_calls.emplace_back(what); }

// The start-up calls of the fakes report success so that the run reaches the kernel. The shutdown
// test compares the list exactly, so a new rec() in a call made after the kernel returns changes
// its expected order.
struct FakeWindow final : host::WindowModule {
    bool open() override { return true; }
    void show() override {}
    void hide_cursor() override {}
    void close() override { rec("endwin"); }
    void pump() override {}
};
struct FakeInput final : host::InputModule {
    bool start() override { return true; }
    void end() override { rec("endkey"); }
    std::int32_t start_joysticks() override { return 0; }
    void take_event(const platform::InputEvent&) override {}
    void take_focus(bool) override {}
};
struct FakeCd final : host::CdModule {
    bool start() override { return true; }
    void stop_track() override {}
    void end() override { rec("endcd"); }
};
struct FakeMixer final : host::MixerModule {
    bool start() override { return true; }
    void set_volumes(int, int, int, int) override {}
    void end() override { rec("endmixer"); }
};
struct FakeSound final : host::SoundModule {
    void start_mixer() override {}
    bool start() override { return true; }
    void end() override { rec("dsendsound"); }
    void refill_now() override {}
    void refill() override {}
    void end_stream() override {}
};
struct FakeTimer final : host::TimerModule {
    explicit FakeTimer(host::GameHost& h) : h(h) {}
    bool start() override { return true; }
    void end() override { rec("endtimer"); }
    bool ticking() const override { return false; }
    // Nothing ticks by itself here, so the host's count moves by one for each spin; a loop that
    // spins until the count changes therefore ends.
    void spin() override { h.ticks++; }
    host::GameHost& h;
};
struct FakeDuel final : host::DuelModule {
    void start() override {}
    void end() override { rec("endnet"); }
};
struct FakeScreen final : host::ScreenModule {
    bool start() override { return true; }
    void unlockbac() override { rec("unlockbac"); }
    void end() override { rec("endscreen"); }
    std::uint32_t logical_mode() const override { return 1; }
    Addr locklog() override { return 0x123400; }
    void unlocklog() override { rec("unlocklog"); }
};

// Keeps the software build's own program, its start function included, and swaps just the eight
// module factories. Only the timer needs its host, whose ticks it advances.
host::Program fake_program() {
    host::Program p = soft_program();
    p.window = [](host::GameHost&) -> std::unique_ptr<host::WindowModule> { return std::make_unique<FakeWindow>(); };
    p.input = [](host::GameHost&) -> std::unique_ptr<host::InputModule> { return std::make_unique<FakeInput>(); };
    p.cd = [](host::GameHost&) -> std::unique_ptr<host::CdModule> { return std::make_unique<FakeCd>(); };
    p.mixer = [](host::GameHost&) -> std::unique_ptr<host::MixerModule> { return std::make_unique<FakeMixer>(); };
    p.sound = [](host::GameHost&) -> std::unique_ptr<host::SoundModule> { return std::make_unique<FakeSound>(); };
    p.timer = [](host::GameHost& h) -> std::unique_ptr<host::TimerModule> { return std::make_unique<FakeTimer>(h); };
    p.duel = [](host::GameHost&) -> std::unique_ptr<host::DuelModule> { return std::make_unique<FakeDuel>(); };
    p.screen = [](host::GameHost&) -> std::unique_ptr<host::ScreenModule> { return std::make_unique<FakeScreen>(); };
    return p;
}

// Returns at once, so the shutdown follows directly. The "run_n" entry divides the list into
// start-up and shutdown, and theconfig is copied at the moment of the call.
int fake_run(Kernel& k, Addr, std::uint32_t, Addr, std::uint32_t mode, std::uint32_t pitch) {
    rec("run_n");
    g_run_mode = mode;
    g_pitch = pitch;
    g_theconfig = k.theconfig;
    return 0;
}

// A game directory, a program directory holding the stub builds, and a
// directory on PATH; the launcher's exit recorded instead of taken.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::fresh_test_dir("launch", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    {"game", "prog", "path", "out", "run"});
        // An alert is answered with OK unless a test says otherwise. Setting it again for every
        // test keeps one test's "abort" from reaching the next.
        setenv(host::kAlertSetting, "ok", 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        g_calls.clear();
        g_run_mode = g_pitch = g_theconfig = 0;
        launch_services().program_dir = root / "prog";
        saved_exit = launch_services().exit_process;
        // Unlike a real exit this returns, so Wlaunch carries on and comes back to the test even
        // after a build was started. The lambda holds this fixture's address, which is why
        // TearDown must put the old function back.
        launch_services().exit_process = [this](int status) { exits.push_back(status); };
        program = fake_program();
        host = std::make_unique<host::GameHost>(program);
        host->game_dir = root / "game";
        host->files.set_game_dir(host->game_dir);
        host->wave_probe = [] { return host::WaveProbe::Stereo16; };
        host->physical_memory = [] { return std::uint64_t{64} << 20; };
        host->run = fake_run;
        // The length is given because the file ends in a zero byte; from the plain literal the
        // string would stop after two characters.
        put("game/_start.cdp", std::string("cd\0", 3));
    }
    void TearDown() override {
        launch_services().program_dir.clear();
        launch_services().exit_process = saved_exit;
        fs::remove_all(root);
    }
    // Replaces any earlier file of that name. The stream closes on return, so a stub is complete
    // and no longer open for writing when it is started.
    void put(const std::string& rel, const std::string& bytes) {
        std::ofstream f(root / rel, std::ios::binary);
        f << bytes;
    }
    // A missing file reads as an empty string, which ran() uses to mean that the stub left
    // nothing.
    std::string get(const std::string& rel) {
        std::ifstream f(root / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // A record with the renderer `r`.
    void record(char r) {
        // The renderer is the character at index 15, an '8' in this text, so record('8') writes it
        // unchanged.
        std::string s = "RCVVSSP4J2M1KQT8C3";
        s[15] = r;
        put("game/_start.stp", s);
    }
    // A stub build in `dir` that writes its argument count, its arguments
    // and its working directory into out/NAME.
    void stub(const std::string& dir, const std::string& name) {
        // The script writes to a .tmp file and then renames it, so the final name appears only
        // with its full content and the polling in ran() cannot read half a line. The paths stand
        // in single quotes and must not contain one.
        const fs::path p = root / dir / name;
        put(dir + "/" + name, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$*\" \"$(pwd)\" > '" +
                                  (root / "out" / name).string() + ".tmp' && mv '" +
                                  (root / "out" / name).string() + ".tmp' '" + (root / "out" / name).string() + "'\n");
        // A file written by put() is not executable until this is set.
        fs::permissions(p, fs::perms::owner_all);
    }
    // What the stub `name` recorded, once it has: empty when it never ran.
    std::string ran(const std::string& name, bool wait) {
        const fs::path out = root / "out" / name;
        // Polls for up to 500 x 10 ms, 5 seconds, as the stub runs in its own process; without
        // wait it looks just once.
        for (int i = 0; wait && i < 500 && !fs::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Collects children that have finished, without blocking on any still running, so they do
        // not pile up as zombies.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return get("out/" + name);
    }
    bool launch(const char* arg) {
        const char* argv[] = {"_start", arg, nullptr};
        // The letter has to be stored in the host first, since Wlaunch gets nothing but the host.
        // A null arg gives a count of 1.
        host::game_command_letter(*host, arg != nullptr ? 2 : 1, argv);
        return Wlaunch(*host);
    }

    fs::path root;
    // Declared before host and so destroyed after it, as the host is built from it.
    host::Program program;
    std::unique_ptr<host::GameHost> host;
    std::function<void(int)> saved_exit;
    std::vector<int> exits;
};

TEST_F(Launch, EachRendererCharacterRunsHereOrStartsItsBuild) {
    struct Case {
        char renderer;
        const char* program;  // started, or null: runs here
        char accel;
        std::int32_t fflip;
    } cases[] = {
        {'0', nullptr, '0', 0}, {'1', nullptr, '1', 1}, {'2', "_hwa", '1', 1}, {'3', "_hwb", '1', 1},
        {'4', "_hwc", '1', 1},  {'5', "_hwd", '1', 1},  {'6', "_hwe", '1', 1}, {'7', "_hwf", '1', 1},
        {'8', "_hwg", '1', 1},  {'9', nullptr, '1', 1}, {'x', nullptr, '1', 1},
    };
    // All seven builds are present, so starting the wrong one shows up as a missing output file
    // under the expected name.
    for (const char* b : {"_hwa", "_hwb", "_hwc", "_hwd", "_hwe", "_hwf", "_hwg"}) stub("prog", b);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("renderer ") + c.renderer);
        exits.clear();
        record(c.renderer);
        EXPECT_TRUE(launch("S"));
        EXPECT_EQ(host->accel, c.accel);
        EXPECT_EQ(host->fflip, c.fflip);
        if (c.program == nullptr) {
            EXPECT_TRUE(exits.empty());
            continue;
        }
        // Exactly one exit, with status 0. The stub's line then reads "0||" and the directory: a
        // count of zero and an empty argument list.
        EXPECT_EQ(exits, std::vector<int>{0}) << "the process ends at once";
        // No argument, in the game directory.
        EXPECT_EQ(ran(c.program, true), "0||" + fs::canonical(root / "game").string() + "\n");
        fs::remove(root / "out" / c.program);
    }
}

TEST_F(Launch, NothingIsStartedUnlessTheSetupProgramAskedWithAValidRecord) {
    // Every record below names renderer '8', so this stub would be started if a case were wrongly
    // accepted. The invalid record differs only at index 16, X for C.
    stub("prog", "_hwg");
    struct Case {
        const char* what;
        const char* arg;
        const char* record;
    } cases[] = {
        {"no argument", nullptr, "RCVVSSP4J2M1KQT8C3"},
        {"I", "I", "RCVVSSP4J2M1KQT8C3"},
        {"C", "C", "RCVVSSP4J2M1KQT8C3"},
        {"an invalid record", "S", "RCVVSSP4J2M1KQT8X3"},
        {"no record", "S", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.record != nullptr) put("game/_start.stp", c.record);
        else fs::remove(root / "game" / "_start.stp");
        EXPECT_TRUE(launch(c.arg));
        EXPECT_EQ(host->accel, '1');
        EXPECT_EQ(host->fflip, 1);
        EXPECT_TRUE(exits.empty());
    }
    // Looks once without waiting, since no file is expected.
    EXPECT_EQ(ran("_hwg", false), "");
}

// Beside the program first, else in the game directory; never through PATH.
TEST_F(Launch, ABuildIsFoundBesideTheProgramOrInTheGameDirectory) {
    record('8');
    // The prog directory stays empty in this test, so the build can only come from the game
    // directory.
    stub("game", "_hwg");
    EXPECT_TRUE(launch("S"));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_NE(ran("_hwg", true), "");
}

TEST_F(Launch, ABuildOnlyOnPathIsNeverStartedAndTheAlertAsks) {
    record('8');
    stub("path", "_hwg");
    // Copied into a string because setenv may invalidate the pointer from getenv.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The stub's directory goes in front, so a search through PATH would find it first.
    setenv("PATH", ((root / "path").string() + ":" + path).c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(launch("S"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(err.find("ORVANE MESSAGE: ERROR: 3D accelerator not found\n"), std::string::npos) << err;
    EXPECT_NE(err.find("answered OK"), std::string::npos);
    // OK plays here, as the software build with page flipping.
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(host->accel, '1');
    EXPECT_EQ(host->fflip, 1);
    EXPECT_EQ(ran("_hwg", false), "");
}

TEST_F(Launch, AbortInTheAlertEndsTheProcess) {
    record('5');
    setenv(host::kAlertSetting, "abort", 1);
    // The statement runs in a child process. The recording exit_process is in place there too and
    // returns, so the test passes only if the alert itself ends the process with its own status.
    EXPECT_EXIT(launch("S"), ::testing::ExitedWithCode(host::kAlertExitStatus), "accelerator not found");
}

// With mode 1 the kernel is told the software renderer and the page
// flipping the record chose; the 3-D bit stays clear; no 3-D device ends.
TEST_F(Launch, TheKernelGetsTheRenderersModeWordAndTheShutdownKeepsItsOrder) {
    // Only '0' with S turns flipping off: 0x310101 and 0x300001 differ in bits 8 and 16. Without
    // an argument the record is not followed, so '0' gives the flipping word and '8' starts no
    // build.
    struct Case {
        char renderer;
        const char* arg;
        std::uint32_t mode;
    } cases[] = {{'1', "S", 0x310101}, {'0', "S", 0x300001}, {'0', nullptr, 0x310101}, {'8', nullptr, 0x310101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.renderer) + (c.arg != nullptr ? " with S" : " without argument"));
        record(c.renderer);
        g_calls.clear();
        const char* argv[] = {"_start", c.arg, nullptr};
        EXPECT_EQ(program.start(*host, c.arg != nullptr ? 2 : 1, argv), 0);
        EXPECT_EQ(g_run_mode, c.mode);
        EXPECT_EQ(g_pitch, 1920u);
        EXPECT_EQ(g_theconfig & 2048, 0u);
        EXPECT_TRUE(exits.empty());
        const auto run = std::find(g_calls.begin(), g_calls.end(), "run_n");
        // Must stop the test here, as run + 1 below would step past the end of the list.
        ASSERT_NE(run, g_calls.end());
        // Compares everything after the kernel's return, so a missing, extra or swapped call
        // fails; entries from the start-up are left out.
        EXPECT_EQ(std::vector<std::string>(run + 1, g_calls.end()),
                  (std::vector<std::string>{"unlockbac", "unlocklog", "endnet", "endtimer", "dsendsound", "endmixer",
                                            "endcd", "endkey", "endscreen", "endwin"}));
    }
}

}  // namespace
}  // namespace orvane

// The setup program itself, started as a user starts it, with a script of
// dialog acts in place of the user and no display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "host/setup_read.h"
#include "platform/key_store.h"
#include "platform/named_lock.h"
#include "setup/install.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::text_of;

struct SetupRun {
    int status = -1;
    std::string err;
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// A user's machine: its own configuration and runtime directories.
struct Machine {
    Machine() {
        fs::create_directories(t.path / "run");
        fs::create_directories(t.path / "config");
    }
    platform::KeyStore keys() const { return platform::KeyStore(t.path / "config" / "orvane" / "keys"); }

    // Runs `program` with the arguments, the script and the locale.
    SetupRun run(const fs::path& program, const std::string& args, const std::string& script,
                 const char* lang = "en_US.UTF-8", const std::string& env = "") const {
        put(t.path / "script", script);
        const fs::path err = t.path / "stderr";
        // The game a setup starts draws its 3-D device on Mesa's software
        // renderer, without a display.
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_MESSAGES -u ORVANE_SETUP_ANSWER "
                                "-u ORVANE_ALERT SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1 "
                                "SDL_AUDIODRIVER=dummy ORVANE_SETUP_RAM_DISK_OK=1 LANG=" +
                                std::string(lang) + " XDG_CONFIG_HOME='" + (t.path / "config").string() +
                                "' XDG_RUNTIME_DIR='" + (t.path / "run").string() + "' ORVANE_SETUP_SCRIPT='" +
                                (t.path / "script").string() + "' " + env + " '" + program.string() + "' " + args +
                                " 2>'" + err.string() + "'";
        SetupRun r;
        r.status = std::system(cmd.c_str());
        r.err = text_of(err);
        return r;
    }

    test::TempDir t;
};

// Waits until `done` is true, for at most ten seconds.
template <typename F>
bool wait_for(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        ::usleep(10000);
    }
    return done();
}

// A copy of the test CD, in a directory whose name holds a blank.
fs::path copy_test_cd(const Machine& m) {
    const fs::path cd = m.t.path / "the cd";
    fs::copy(ORVANE_TEST_CD, cd, fs::copy_options::recursive);
    return cd;
}

TEST(SetupProgram, FromTheGameDirectorySavesARecordTheGameReads) {
    struct Case {
        const char* lang;
        const char* script;
        std::string saved;
    };
    // The CD class is measured (not compared); the dummy audio driver takes
    // 16-bit stereo.
    const Case cases[] = {
        {"en_US.UTF-8", "select 112 0\nclick 211\nclick 212\n", "RCVVSSP4J2M1KQT8C"},
        {"fr_FR.UTF-8", "click 211\nclick 212\n", "RCVVSSP4J2M1KAT1C"},
        {"de_DE.UTF-8", "click 102\nclick 211\nclick 212\n", "RCVVSSP4J2M1KZT1C1"},
    };
    for (const Case& c : cases) {
        Machine m;
        const fs::path game = m.t.path / "game";
        put(game / "start.ins", "[NAME]\r\nMini\r\n[VERSION]\r\n1.0\r\n[EXE]\r\ngame.exe\r\n[DIR]\r\n/tmp/g\r\n");
        put(game / "_start.cdp", std::string("/nowhere\0", 9));
        put(game / "_start.exe", std::string(410000, 'x'));
        fs::copy_file(ORVANE_SETUP, game / "_setup");
        ASSERT_TRUE(m.keys().update([](platform::KeyTree& t) { return t.create_key("SOFTWARE\\Orvane\\Mini\\1.0"); }));
        const SetupRun r = m.run(game / "_setup", "", c.script, c.lang);
        EXPECT_TRUE(r.exited(0)) << c.lang << r.err;
        const std::string saved = text_of(game / "_start.stp");
        EXPECT_EQ(saved.substr(0, c.saved.size()), c.saved) << c.lang << r.err;
        EXPECT_TRUE(host::record_valid_for_game(saved)) << saved;
    }
}

TEST(SetupProgram, WithoutAnInstallDescriptionFatalMessage1) {
    Machine m;
    const fs::path cd = m.t.path / "cd";
    fs::create_directories(cd);
    fs::copy_file(ORVANE_SETUP, cd / "_setup");
    const SetupRun r = m.run(cd / "_setup", "", "click 212\n", "fr_FR.UTF-8");
    EXPECT_TRUE(r.exited(1)) << r.err;
    EXPECT_NE(r.err.find("ERREUR FATALE: Le fichier descriptif d'installation n'a pu être ouvert."), std::string::npos)
        << r.err;
}

TEST(SetupProgram, TheTestCdInstallsMiniSavesAndQuits) {
    Machine m;
    const fs::path cd = copy_test_cd(m);
    const fs::path game = m.t.path / "games" / "Orvane Mini";
    const SetupRun r = m.run(cd / "_setup", "",
                             "edit 109 " + game.string() + "\nclick 103\nclick 110\nclick 216\nclick 211\nclick 212\n");
    ASSERT_TRUE(r.exited(0)) << r.err;
    for (const char* f : {"_hwg", "_setup", "start.ins", "main.io", "readme.txt"})
        EXPECT_EQ(text_of(game / f), text_of(cd / f)) << f;
    EXPECT_FALSE(fs::exists(game / "counter.io"));  // Standard's, not Mini's
    EXPECT_EQ(text_of(game / "_start.cdp"), cd.string() + std::string(1, '\0'));
    EXPECT_TRUE((fs::status(game / "_hwg").permissions() & fs::perms::owner_exec) != fs::perms::none);
    const std::string stp = text_of(game / "_start.stp");
    EXPECT_TRUE(host::record_valid_for_game(stp)) << stp;
    EXPECT_EQ(stp[SetupRecord::kKeyboard], 'A');
    const auto keys = m.keys().read();
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->open_key("SOFTWARE\\Orvane\\Mini\\1.0"));
    EXPECT_EQ(keys->query_value(app_paths_key("_hwg.exe"), ""), (game / "_hwg.exe").string());
    EXPECT_EQ(keys->query_value(uninstall_key("Mini"), "UninstallString"),
              cd.string() + "/_setup /u /d" + cd.string());
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(SetupProgram, AnInstallKilledMidCopyIsNoInstallation) {
    Machine m;
    const fs::path cd = copy_test_cd(m);
    const fs::path game = m.t.path / "games" / "Mini";
    const SetupRun killed = m.run(cd / "_setup", "", "edit 109 " + game.string() + "\nclick 105\nclick 110\n",
                                  "en_US.UTF-8", "ORVANE_SETUP_KILL_AFTER=2");
    EXPECT_TRUE(WIFSIGNALED(killed.status) || (WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 128 + SIGKILL))
        << killed.status;
    EXPECT_TRUE(fs::exists(game / "_start.cdp"));
    const auto keys = m.keys().read();
    EXPECT_FALSE(keys && keys->open_key("SOFTWARE\\Orvane\\Mini\\1.0"));
    // The next run shows the INSTALL dialog again: its Cancel ends with 1.
    const SetupRun again = m.run(cd / "_setup", "", "click 2\n");
    EXPECT_TRUE(again.exited(1)) << again.err;
}

TEST(SetupProgram, OneSetupAtATimeAndNoneBesideTheGame) {
    Machine m;
    const fs::path cd = copy_test_cd(m);
    // A process holding the lock as a second setup or the running game would.
    for (const char* lock : {"OrvaneSetup", "OrvaneStart"}) {
        // In a session of its own, so that the lock goes with the group.
        const std::string holder = "setsid flock '" + (m.t.path / "run" / (std::string(lock) + ".lock")).string() +
                                   "' sleep 30 & echo $! > '" + (m.t.path / "holder").string() + "'";
        ASSERT_EQ(std::system(holder.c_str()), 0);
        ASSERT_TRUE(wait_for([&] {
            ::setenv("XDG_RUNTIME_DIR", (m.t.path / "run").c_str(), 1);
            return platform::named_lock_held(lock);
        })) << lock;
        const SetupRun r = m.run(cd / "_setup", "", "click 2\n");
        EXPECT_TRUE(r.exited(1)) << lock;
        const pid_t pid = std::stoi(text_of(m.t.path / "holder"));
        ::kill(-pid, SIGTERM);
        EXPECT_TRUE(wait_for([&] { return !platform::named_lock_held(lock); })) << lock;
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

// The whole road: install Mini from the test CD, save, play; the game runs
// to its end in the game directory with "counter.io" from the CD; the
// installed setup refuses to uninstall; the CD's setup relaunches itself
// to uninstall, and nothing is left.
TEST(SetupProgram, InstallPlayAndUninstallFromTheTestCd) {
    Machine m;
    const fs::path cd = copy_test_cd(m);
    const fs::path game = m.t.path / "games" / "Orvane Mini";
    const std::string run = (m.t.path / "run").string();
    const SetupRun installed =
        m.run(cd / "_setup", "", "edit 109 " + game.string() + "\nclick 103\nclick 110\nclick 211\nclick 210\n");
    ASSERT_TRUE(installed.exited(0)) << installed.err;
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // The game holds "OrvaneStart" while it runs.
    EXPECT_TRUE(wait_for([&] { return platform::named_lock_held("OrvaneStart") || fs::exists(game / "_error.txt"); }));
    EXPECT_TRUE(wait_for([&] { return !platform::named_lock_held("OrvaneStart"); }));
    const std::string log = text_of(game / "_error.txt");
    EXPECT_NE(log.find("kernel left after frames: 13"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(game / "counter.io"));

    const SetupRun refused = m.run(game / "_setup", "", "click 114\nclick 212\n");
    EXPECT_TRUE(refused.exited(0)) << refused.err;
    EXPECT_NE(refused.err.find("To uninstall the game, quit this program, and relaunch '_setup.exe' from the original "
                               "CD of the game"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(fs::exists(game / "_hwg"));

    const SetupRun relaunched = m.run(cd / "_setup", "", "answer yes\nclick 114\n");
    EXPECT_TRUE(relaunched.exited(0)) << relaunched.err;
    EXPECT_TRUE(wait_for([&] { return !fs::exists(game); })) << text_of(m.t.path / "stderr");
    EXPECT_TRUE(wait_for([&] {
        const auto keys = m.keys().read();
        return keys && !keys->open_key("SOFTWARE\\Orvane") && !keys->open_key(uninstall_key("Mini")) &&
               !keys->open_key(app_paths_key("_hwg.exe"));
    }));
    EXPECT_TRUE(fs::exists(cd / "_setup"));  // the CD is never written to
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace orvane::setup

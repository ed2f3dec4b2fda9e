// The setup program itself, started as a user starts it, with a script of
// dialog acts in place of the user and no display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "host/setup_read.h"
#include "platform/system.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

using test::put;
using test::text_of;

struct SetupRun {
    int status = -1;
    std::string err;
};

// Runs _setup from `dir` (as "dir/_setup") with the script and locale.
SetupRun run_setup(const test::TempDir& t, const std::filesystem::path& dir, const std::string& script,
              const char* lang) {
    put(t.path / "script", script);
    const std::filesystem::path err = t.path / "stderr";
    const std::string cmd = "env -u DISPLAY -u LC_ALL -u LC_MESSAGES SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy LANG=" +
                            std::string(lang) + " XDG_CONFIG_HOME=" + (t.path / "config").string() +
                            " XDG_RUNTIME_DIR=" + (t.path / "run").string() + " ORVANE_SETUP_SCRIPT=" +
                            (t.path / "script").string() + " '" + (dir / "_setup").string() + "' 2>'" + err.string() +
                            "'";
    std::filesystem::create_directories(t.path / "run");
    std::filesystem::copy_file(ORVANE_SETUP, dir / "_setup", std::filesystem::copy_options::overwrite_existing);
    SetupRun r;
    r.status = std::system(cmd.c_str());
    r.err = text_of(err);
    return r;
}

TEST(SetupProgram, SavesARecordTheGameReads) {
    struct Case {
        const char* lang;
        const char* script;
        std::string saved;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "select 112 0\nclick 211\nclick 212\n", "RCVVSSP4J2M1KQT8C"},
        {"fr_FR.UTF-8", "click 211\nclick 212\n", "RCVVSSP4J2M1KAT1C"},
        {"de_DE.UTF-8", "click 102\nclick 211\nclick 212\n", "RCVVSSP4J2M1KZT1C1"},
    };
    for (const Case& c : cases) {
        test::TempDir t;
        const std::filesystem::path cd = t.path / "cd";
        put(cd / "start.ins", "[NAME]\r\nMini\r\n[VERSION]\r\n1.0\r\n[EXE]\r\ngame.exe\r\n[DIR]\r\n/tmp/g\r\n");
        const SetupRun r = run_setup(t, cd, c.script, c.lang);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.lang << r.err;
        const std::string saved = text_of(cd / "_start.stp");
        // The CD class is measured on this disk (not compared); the dummy
        // audio driver takes 16-bit stereo.
        EXPECT_EQ(saved.substr(0, c.saved.size()), c.saved) << c.lang << r.err;
        EXPECT_TRUE(host::record_valid_for_game(saved)) << saved;
    }
}

TEST(SetupProgram, WithoutAnInstallDescriptionFatalMessage1) {
    test::TempDir t;
    const std::filesystem::path cd = t.path / "cd";
    std::filesystem::create_directories(cd);
    const SetupRun r = run_setup(t, cd, "click 212\n", "fr_FR.UTF-8");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.err;
    EXPECT_NE(r.err.find("ERREUR FATALE: Le fichier descriptif d'installation n'a pu être ouvert."), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace orvane::setup

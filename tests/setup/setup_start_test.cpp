/*
 * Drives the setup program's start in-process: the option parser, the choice of language, and the
 * main flow from the INSTALL dialog to starting the game. The flow tests replace the user with
 * scripted dialog events and prepared answers, and replace drives and DirectX with stub services.
 * Message boxes are collected by the fixture, so a test judges a run by its return code, the boxes
 * and the dialogs shown.
 */
#include "setup/setup_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/dialog.h"
#include "setup/install.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

namespace fs = std::filesystem;
using platform::DialogEvent;
using test::put;
using test::SetupFixture;

TEST(SetupOptions, ArgumentsOnly) {
    struct Case {
        std::vector<std::string> args;
        bool guard, uninstall, usage, install, flag_a, help;
        std::string path;
    };
    // In these rows guard stays on until /i, /u, /d or /a is seen; /h and unknown words leave it
    // on. Options may be joined in one argument, and /d takes the rest of it, blanks included:
    // "/u/d/media/the cd" gives uninstall and the path "/media/the cd". Uninstall without a path,
    // even after a bare /d, asks for the usage text.
    const Case cases[] = {
        {{}, true, false, false, false, false, false, ""},
        {{"/I"}, false, false, false, true, false, false, ""},
        {{"/i"}, false, false, false, true, false, false, ""},
        {{"/u/d/media/the cd"}, false, true, false, false, false, false, "/media/the cd"},
        {{"/U", "/D/cd"}, false, true, false, false, false, false, "/cd"},
        {{"/u"}, false, true, true, false, false, false, ""},
        {{"/u", "/d"}, false, true, true, false, false, false, ""},
        {{"/dD:\\"}, false, false, false, false, false, false, "D:\\"},
        {{"/d/x", "/i"}, false, false, false, true, false, false, "/x"},
        {{"/h"}, true, false, false, false, false, true, ""},
        {{"/H"}, true, false, false, false, false, true, ""},
        {{"/a", "/i"}, false, false, false, false, true, false, ""},  // the scan stops at /a
        {{"x/q", "plain"}, true, false, false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        const SetupOptions o = parse_setup_options(c.args);
        const std::string what = c.args.empty() ? "none" : c.args[0];
        EXPECT_EQ(o.guard, c.guard) << what;
        EXPECT_EQ(o.uninstall, c.uninstall) << what;
        EXPECT_EQ(o.usage, c.usage) << what;
        EXPECT_EQ(o.install, c.install) << what;
        EXPECT_EQ(o.flag_a, c.flag_a) << what;
        EXPECT_EQ(o.help, c.help) << what;
        EXPECT_EQ(o.path, c.path) << what;
    }
    // The program's own name is no option, whatever its directory.
    EXPECT_EQ(setup_own_directory("/u/d/cd/_setup"), fs::path("/u/d/cd"));
    // A bare program name has no directory part, so the current directory stands in for it.
    EXPECT_EQ(setup_own_directory("_setup"), fs::current_path());
}

TEST(SetupLanguage, ByTheUsersLanguage) {
    struct Case {
        std::uint16_t id;
        Language l;
    };
    // The ids of one language agree modulo 1024: 1031, 2055 and 3079 all leave 7, while the four
    // French ones leave 12. Regional variants must therefore map alike, and an id of 0 falls to
    // English.
    for (const Case c : {Case{1031, GERMAN}, Case{2055, GERMAN}, Case{3079, GERMAN}, Case{1036, FRENCH},
                         Case{2060, FRENCH}, Case{3084, FRENCH}, Case{4108, FRENCH}, Case{1033, ENGLISH},
                         Case{2057, ENGLISH}, Case{0, ENGLISH}})
        EXPECT_EQ(detect_language(c.id), c.l) << c.id;
}

struct Flow : SetupFixture {
    Flow() {
        ::setenv("LANG", "en_US.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        install_file();
        put(cd / "game.exe", "not started here");
        // Only absolute paths lead to a usable drive here, so an install target typed into the
        // dialog must be absolute.
        s.services.drive = [](const fs::path& p) {
            return DriveInfo{p.is_absolute() ? DriveKind::Fixed : DriveKind::None, 1ull << 40, 1};
        };
    }
    // An exit thrown by the fixture is reported as 100 plus its code, to tell it from a normal
    // return: 101 is an exit with 1, while 1 means setup_main returned 1. The view is kept in a
    // member because s holds only a raw pointer and tests read shown() afterwards.
    int run(std::vector<DialogEvent> acts, const SetupOptions& o = {}) {
        view = std::make_unique<platform::ScriptedDialogView>(std::move(acts));
        s.view = view.get();
        try {
            return setup_main(s, o);
        } catch (const test::Exited& e) {
            return 100 + e.code;
        }
    }
    std::unique_ptr<platform::ScriptedDialogView> view;
};

DialogEvent click(int id) { return {DialogEvent::Kind::Click, id, {}, -1}; }

TEST(SetupMain, UsageAndHelp) {
    {
        Flow f;
        SetupOptions o;
        o.uninstall = o.usage = true;
        // The usage message ends the program through the exit path, hence 101; the help below
        // returns normally with 0.
        EXPECT_EQ(f.run({}, o), 101);
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].text, "Use: setup /u /d<name of CD-ROM drive>  For example: setup /u /dD:");
        EXPECT_EQ(f.boxes[0].caption, "FATAL ERROR");
    }
    {
        Flow f;
        SetupOptions o;
        o.help = true;
        EXPECT_EQ(f.run({}, o), 0);
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].caption, "Format de START.INS");
        for (const char* tag : {"[NAME]", "[VERSION]", "[EXE]", "[DIR]", "[UNINSTALL]", "[MINI]", "[NORM]", "[MAXI]",
                                "[END]", "'?'"})
            EXPECT_NE(f.boxes[0].text.find(tag), std::string::npos) << tag;
    }
}

TEST(SetupMain, CancelInTheInstallDialogEndsWith1) {
    Flow f;
    EXPECT_EQ(f.run({click(ID_CANCEL)}), 1);
    ASSERT_FALSE(f.view->shown().empty());
    EXPECT_EQ(f.view->shown()[0].title, "Orvane Install : Mini V1.0");
}

// After an installation: the restart question (DirectX set up with a
// restart) and the DirectX question (its set-up failed), then Play.
TEST(SetupMain, TheRestartAndDirectXQuestions) {
    struct Case {
        const char* what;
        int directx_result;
        // When the DirectX set-up fails, two questions are answered. The first answer is IDYES in
        // both such rows, so the second decides between quitting and playing.
        std::vector<int> answers;  // after the set-up's own
        int code;
        bool started;  // Play reached the game's start (which refuses DirectX 5)
    };
    const Case cases[] = {
        {"restart: Yes goes on, restarting nothing", 1, {IDYES}, 0, true},
        {"restart: No ends", 1, {IDNO}, 0, false},
        {"DirectX not ready: Yes quits", -1, {IDYES, IDYES}, 0, false},
        {"DirectX not ready: No plays", -1, {IDYES, IDNO}, 0, true},
        {"neither", 0, {}, 0, true},
    };
    for (const Case& c : cases) {
        Flow f;
        fs::create_directories(f.cd / "DirectX");
        // An old version on purpose: the game's start then refuses with a message box, which
        // proves that Play was reached without launching anything.
        f.s.services.directx_version = [] { return std::int64_t{0x00040005}; };
        f.s.services.directx_setup = [&] { return c.directx_result; };
        f.answers.assign(c.answers.begin(), c.answers.end());
        const fs::path target = f.game / "Mini";
        const int code = f.run({{DialogEvent::Kind::Edit, ID_DIRECTORY, target.string(), -1}, click(ID_MINI),
                                click(ID_DO_INSTALL), click(211), click(210)});
        EXPECT_EQ(code, c.code) << c.what;
        bool start_box = false;
        // Earlier questions leave boxes too, so all are searched. The return code cannot replace
        // this check, because it is 0 in every row, whether the game's start was reached or not.
        for (const Box& b : f.boxes) start_box |= b.text == "ERROR: DIRECTX6 not installed!";
        EXPECT_EQ(start_box, c.started) << c.what;
    }
}

}  // namespace
}  // namespace orvane::setup

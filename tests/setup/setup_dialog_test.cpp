/*
 * Drives the setup dialog without a window: a test opens it on a fresh SetupFixture, feeds events
 * to setup_dialog_proc, then reads the control table, the recorded boxes and the bytes of
 * "_start.stp". The fixture's SetupProgram and the dialog are passed together to each event, and
 * what an event changes stays for the next one. Only the test of run_setup_dialog goes through a
 * scripted view, which can skip events. The last test calls the placing, title and default button
 * routines directly.
 */
#include "setup/setup_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/setup_read.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

namespace R = SetupRecord;
using platform::DialogEvent;
using platform::ScriptedDialogView;
using test::put;
using test::SetupFixture;
using test::text_of;

// Only a Select carries a row; a Click leaves the index at -1.
DialogEvent click(int id) { return {DialogEvent::Kind::Click, id, {}, -1}; }
DialogEvent select(int id, int index) { return {DialogEvent::Kind::Select, id, {}, index}; }

// Holds the dialog between events. c() dereferences what the table finds without a check, so the
// id must name a control of the table.
struct Opened {
    SetupDialog d;
    const platform::Control& c(int id) const { return *d.table.find(id); }
    // The checked one of a group, 0 when none.
    int checked(std::initializer_list<int> group) const {
        // The order of the list decides: the first checked id is returned, and the ids after it
        // are not looked at.
        for (const int id : group)
            if (c(id).checked) return id;
        return 0;
    }
};

// The order matters: prepare_setup_dialog may move f.s.current to another directory and returns
// the start state that setup_dialog_open needs. Whatever a test wants the dialog to open with,
// such as files, language or probe answers, must be set in the fixture before this call.
Opened open_dialog(SetupFixture& f) {
    Opened o;
    const SetupStart st = prepare_setup_dialog(f.s);
    setup_dialog_open(f.s, o.d, st);
    return o;
}

// Builds a record by overwriting five single characters of the template; the rest stays as it is.
// The values are not checked, so a test can also build records that setup refuses. For example N,
// 0, A, 8, 4 gives "RCVVSNP4J0M1KAT8C4", with the values at offsets 5, 9, 13, 15 and 17 counted
// from 0.
std::string record(char sound, char pad, char keys, char renderer, char cd) {
    std::string r(R::kTemplate);
    r[R::kSound] = sound;
    r[R::kGamepad] = pad;
    r[R::kKeyboard] = keys;
    r[R::kRenderer] = renderer;
    r[R::kCdClass] = cd;
    return r;
}

// What the dialog opens with for each record and wave device: the sound
// button checked, whether stereo can be chosen, the keyboard, gamepad, row,
// CD button, the first-run state, and the record that Save then writes.
TEST(SetupDialog, OpensWithTheRecordOrTheDefaults) {
    struct Case {
        const char* what;
        // With nullopt no file is written at all, which is a different case from a file that is
        // too short.
        std::optional<std::string> file;
        host::WaveProbe wave;
        // 0 means that neither sound button is checked, matching what checked() returns for an
        // empty group.
        int sound;
        bool stereo_enabled;
        int keys;
        bool pad;
        int row;
        int cd;
        bool first;
        std::string saved;
    };
    using W = host::WaveProbe;
    // Opening and saving need not give back the same record. Renderer 2 opens row 2, but row 2 is
    // saved as 1; CD class 9 has no button, so 8X is checked and 3 is saved. A refused record is
    // dropped whole: in the row with sound B, the keyboard A, renderer 8 and CD class 1 are
    // ignored too, and the first-run values are used.
    const Case cases[] = {
        {"N 0 A 8 4", record('N', '0', 'A', '8', '4'), W::Stereo16, ID_SOUND_OFF, true, ID_AZERTY, false, 0,
         ID_CD_16X, false, "RCVVSNP4J0M1KAT8C4"},
        {"renderer 2 opens row 2 and saves 1", record('S', '2', 'Q', '2', '1'), W::Stereo16, ID_STEREO, true,
         ID_QWERTY, true, 2, ID_CD_2X, false, "RCVVSSP4J2M1KQT1C1"},
        {"renderer 3 is row 1", record('S', '2', 'Z', '3', '2'), W::Stereo16, ID_STEREO, true, ID_QWERTZ, true, 1,
         ID_CD_4X, false, "RCVVSSP4J2M1KZT3C2"},
        {"a CD class of no button checks 8X", record('S', '2', 'Q', '8', '9'), W::Stereo16, ID_STEREO, true,
         ID_QWERTY, true, 0, ID_CD_8X, false, "RCVVSSP4J2M1KQT8C3"},
        {"tag C need not be there", std::string("RCVVSSP4J2M1KQT8X3"), W::Stereo16, ID_STEREO, true, ID_QWERTY,
         true, 0, ID_CD_8X, false, "RCVVSSP4J2M1KQT8C3"},
        {"tag X at 14: first run", std::string("RCVVSSP4J2M1KQX8C3"), W::Stereo16, ID_STEREO, true, ID_QWERTY, true,
         2, ID_CD_16X, true, "RCVVSSP4J2M1KQT1C4"},
        {"sound B counts as no record", record('B', '0', 'A', '8', '1'), W::Stereo16, ID_STEREO, true, ID_QWERTY,
         true, 2, ID_CD_16X, true, "RCVVSSP4J2M1KQT1C4"},
        {"keyboard X counts as no record", record('N', '0', 'X', '8', '1'), W::Stereo16, ID_STEREO, true, ID_QWERTY,
         true, 2, ID_CD_16X, true, "RCVVSSP4J2M1KQT1C4"},
        {"no file", std::nullopt, W::Stereo16, ID_STEREO, true, ID_QWERTY, true, 2, ID_CD_16X, true,
         "RCVVSSP4J2M1KQT1C4"},
        {"short file", std::string("RCVVSSP4J2M1KQT8C"), W::Stereo16, ID_STEREO, true, ID_QWERTY, true, 2, ID_CD_16X,
         true, "RCVVSSP4J2M1KQT1C4"},
        {"no wave device: off even when the record says S", record('S', '2', 'Q', '8', '3'), W::None, ID_SOUND_OFF,
         false, ID_QWERTY, true, 0, ID_CD_8X, false, "RCVVSNP4J2M1KQT8C3"},
        {"no wave device, no record", std::nullopt, W::None, ID_SOUND_OFF, false, ID_QWERTY, true, 2, ID_CD_16X, true,
         "RCVVSNP4J2M1KQT1C4"},
        {"8-bit mono only, no record: no button, saves S", std::nullopt, W::Mono8, 0, true, ID_QWERTY, true, 2,
         ID_CD_16X, true, "RCVVSSP4J2M1KQT1C4"},
        {"8-bit mono with a record keeps its value", record('N', '2', 'Q', '8', '3'), W::Mono8, ID_SOUND_OFF, true,
         ID_QWERTY, true, 0, ID_CD_8X, false, "RCVVSNP4J2M1KQT8C3"},
    };
    for (const Case& c : cases) {
        SetupFixture f;
        f.s.from_cd = false;
        f.wave = c.wave;
        // Differs from the 8X used for a class without a button, so a first run that shows 16X
        // must have taken the measured value.
        f.cd_class = 4;
        if (c.file) put(f.cd / "_start.stp", *c.file);
        Opened o = open_dialog(f);
        EXPECT_EQ(o.checked({ID_STEREO, ID_SOUND_OFF}), c.sound) << c.what;
        EXPECT_EQ(o.c(ID_STEREO).enabled, c.stereo_enabled) << c.what;
        EXPECT_EQ(o.checked({ID_QWERTY, ID_AZERTY, ID_QWERTZ}), c.keys) << c.what;
        EXPECT_EQ(o.c(ID_GAMEPAD).checked, c.pad) << c.what;
        EXPECT_EQ(o.c(ID_RENDERER).selected, c.row) << c.what;
        EXPECT_EQ(o.checked({ID_CD_2X, ID_CD_4X, ID_CD_8X, ID_CD_16X}), c.cd) << c.what;
        // The CD test and the 3-D probe run once each on a first run and not at all when a record
        // is accepted.
        EXPECT_EQ(f.cd_measured, c.first ? 1 : 0) << c.what;
        EXPECT_EQ(f.probed, c.first ? 1 : 0) << c.what;
        // First run: Play waits for a Save; otherwise Save waits for a change.
        EXPECT_EQ(o.c(ID_PLAY).enabled, !c.first) << c.what;
        EXPECT_EQ(o.c(ID_SAVE).enabled, c.first) << c.what;
        EXPECT_EQ(o.d.table.default_id, c.first ? ID_SAVE : ID_PLAY) << c.what;
        EXPECT_EQ(o.c(ID_SAVE).text, c.first ? "Save setup" : "Setup saved") << c.what;

        // Save writes what the dialog shows; a saved record needs a change
        // first (the gamepad twice: its value stays).
        if (!c.first) {
            setup_dialog_proc(f.s, o.d, click(ID_GAMEPAD));
            setup_dialog_proc(f.s, o.d, click(ID_GAMEPAD));
        }
        EXPECT_TRUE(o.c(ID_SAVE).enabled) << c.what;
        setup_dialog_proc(f.s, o.d, click(ID_SAVE));
        // text_of gives an empty string for a file it cannot open, so a Save that wrote nothing
        // fails here as well.
        EXPECT_EQ(text_of(f.cd / "_start.stp"), c.saved) << c.what;
        EXPECT_TRUE(f.boxes.empty()) << c.what;
    }
}

TEST(SetupDialog, FirstRunTakesTheProbesRowAndTheLanguagesKeyboard) {
    struct Case {
        Language lang;
        int probe;
        int keys;
        int row;
    };
    // No record is written, so each case is a first run. The probe's answer is used as the row
    // number: 1 selects row 1 and 2 selects row 2. The keyboard follows the language alone.
    for (const Case c : {Case{ENGLISH, 1, ID_QWERTY, 1}, Case{FRENCH, 2, ID_AZERTY, 2}, Case{GERMAN, 2, ID_QWERTZ, 2}}) {
        SetupFixture f;
        f.s.from_cd = false;
        f.s.language = c.lang;
        f.probe = c.probe;
        Opened o = open_dialog(f);
        EXPECT_EQ(o.checked({ID_QWERTY, ID_AZERTY, ID_QWERTZ}), c.keys);
        EXPECT_EQ(o.c(ID_RENDERER).selected, c.row);
        EXPECT_EQ(o.c(ID_RENDERER).items.size(), 3u);
    }
}

TEST(SetupDialog, ChangesEnableSaveAndSaveEnablesPlay) {
    SetupFixture f;
    f.s.from_cd = false;
    put(f.cd / "_start.stp", record('S', '2', 'Q', '8', '3'));
    Opened o = open_dialog(f);
    struct Step {
        DialogEvent e;
        std::string saved;
    };
    // The steps build on each other: every expected record differs from the one before in a single
    // character. Clicking the gamepad, for instance, turns J2 into J0, and choosing row 2 turns T8
    // into T1. Changing the order means working out all later strings again.
    const Step steps[] = {
        {click(ID_SOUND_OFF), "RCVVSNP4J2M1KQT8C3"}, {click(ID_AZERTY), "RCVVSNP4J2M1KAT8C3"},
        {click(ID_CD_2X), "RCVVSNP4J2M1KAT8C1"},     {click(ID_GAMEPAD), "RCVVSNP4J0M1KAT8C1"},
        {select(ID_RENDERER, 2), "RCVVSNP4J0M1KAT1C1"}, {click(ID_STEREO), "RCVVSSP4J0M1KAT1C1"},
    };
    for (const Step& st : steps) {
        setup_dialog_proc(f.s, o.d, st.e);
        EXPECT_TRUE(o.c(ID_SAVE).enabled) << st.saved;
        EXPECT_EQ(o.c(ID_SAVE).text, "Save setup");
        setup_dialog_proc(f.s, o.d, click(ID_SAVE));
        EXPECT_EQ(text_of(f.cd / "_start.stp"), st.saved);
        // After a Save the dialog is back in its saved state, so the next step must enable the
        // button by itself.
        EXPECT_FALSE(o.c(ID_SAVE).enabled);
        EXPECT_EQ(o.c(ID_SAVE).text, "Setup saved");
        EXPECT_TRUE(o.c(ID_PLAY).enabled);
        EXPECT_EQ(o.d.table.default_id, ID_PLAY);
    }
    // Choosing the row already chosen changes nothing.
    setup_dialog_proc(f.s, o.d, select(ID_RENDERER, 2));
    // This relies on the steps above having left row 2 chosen and saved.
    EXPECT_FALSE(o.c(ID_SAVE).enabled);
    // What Save wrote is a record the game takes.
    EXPECT_TRUE(host::record_valid_for_game(text_of(f.cd / "_start.stp")));
}

TEST(SetupDialog, ASaveThatCannotWriteSaysWhy) {
    // Root is not held back by the directory's mode, so the write would succeed and no box would
    // appear.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    SetupFixture f;
    f.s.from_cd = false;
    Opened o = open_dialog(f);
    ::chmod(f.cd.c_str(), 0500);
    // The directory is read-only just for this click. Its mode is put back before the assertions,
    // because a failing ASSERT_EQ leaves the test at once.
    setup_dialog_proc(f.s, o.d, click(ID_SAVE));
    ::chmod(f.cd.c_str(), 0700);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_NE(f.boxes[0].text.find((f.cd / "_start.stp").string()), std::string::npos) << f.boxes[0].text;
    // The first letter is left out so that the system's message matches with either a capital or a
    // small p.
    EXPECT_NE(f.boxes[0].text.find("ermission"), std::string::npos) << f.boxes[0].text;
    EXPECT_EQ(o.c(ID_SAVE).text, "Save setup");
    EXPECT_TRUE(o.c(ID_SAVE).enabled);
    // A failed Save must not count as one: the dialog stays in its first-run state, and Play still
    // waits for a record on disk.
    EXPECT_FALSE(o.c(ID_PLAY).enabled);
}

TEST(SetupDialog, ASaveIntoAGoneDirectorySaysWhy) {
    SetupFixture f;
    f.s.from_cd = false;
    // This directory is never created, so no record is found and the dialog opens as a first run
    // with Save enabled. Unlike the read-only case, this one also works for root.
    f.s.current = f.dir.path / "gone";
    Opened o = open_dialog(f);
    setup_dialog_proc(f.s, o.d, click(ID_SAVE));
    ASSERT_EQ(f.boxes.size(), 1u);
    // The box must name the full path of the file, not just its name.
    EXPECT_NE(f.boxes[0].text.find((f.dir.path / "gone" / "_start.stp").string()), std::string::npos);
    EXPECT_EQ(o.c(ID_SAVE).text, "Save setup");
    EXPECT_TRUE(o.c(ID_SAVE).enabled);
}

// Install and Uninstall: from the game directory an error box and nothing
// else; from the CD a question whose Yes asks for the work and ends.
TEST(SetupDialog, InstallAndUninstallByWhereSetupRuns) {
    struct Case {
        Language lang;
        bool from_cd;
        int button;
        int answer;
        std::string caption, text;
        bool install, uninstall, ended;
    };
    const std::string en_install_error =
        "To install the game, quit this program, and relaunch '_setup.exe' from the original CD of the game";
    const std::string en_uninstall_error =
        "To uninstall the game, quit this program, and relaunch '_setup.exe' from the original CD of the game";
    // The German rows expect the English error text under a German caption, while the questions
    // have German texts. Texts are compared as a whole, so any change of wording in the dialog
    // must be made here too.
    const Case cases[] = {
        {ENGLISH, false, ID_INSTALL, IDOK, "WARNING", en_install_error, false, false, false},
        {ENGLISH, false, ID_UNINSTALL, IDOK, "WARNING", en_uninstall_error, false, false, false},
        {FRENCH, false, ID_INSTALL, IDOK, "ATTENTION",
         "Pour installer le jeu, quittez ce programme, puis relancez '_setup.exe' depuis le CD original du jeu",
         false, false, false},
        {FRENCH, false, ID_UNINSTALL, IDOK, "ATTENTION",
         "Pour désinstaller le jeu, quittez ce programme, puis relancez '_setup.exe' depuis le CD original du jeu",
         false, false, false},
        {GERMAN, false, ID_INSTALL, IDOK, "VORSICHT", en_install_error, false, false, false},
        {GERMAN, false, ID_UNINSTALL, IDOK, "VORSICHT", en_uninstall_error, false, false, false},
        {ENGLISH, true, ID_INSTALL, IDYES, "WARNING", "Do you to want to install the game?", true, false, true},
        {ENGLISH, true, ID_INSTALL, IDNO, "WARNING", "Do you to want to install the game?", false, false, false},
        {ENGLISH, true, ID_UNINSTALL, IDYES, "WARNING", "Are you sure to want to uninstall the game?", false, true,
         true},
        {FRENCH, true, ID_INSTALL, IDYES, "ATTENTION", "Voulez-vous installer le jeu?", true, false, true},
        {FRENCH, true, ID_UNINSTALL, IDNO, "ATTENTION", "Etes-vous certain de vouloir désinstaller le jeu?", false,
         false, false},
        {GERMAN, true, ID_INSTALL, IDNO, "VORSICHT", "Vollen Sie das Programm installieren?", false, false, false},
        {GERMAN, true, ID_UNINSTALL, IDYES, "VORSICHT", "Vollen Sie das Programm deinstallieren?", false, true, true},
    };
    for (const Case& c : cases) {
        SetupFixture f;
        f.s.from_cd = c.from_cd;
        f.s.language = c.lang;
        // There is one answer for one box. Opening the dialog must not show a box itself, or it
        // would use up the answer and the count below would be 2.
        f.answers = {c.answer};
        Opened o = open_dialog(f);
        setup_dialog_proc(f.s, o.d, click(c.button));
        ASSERT_EQ(f.boxes.size(), 1u) << c.text;
        EXPECT_EQ(f.boxes[0].caption, c.caption);
        EXPECT_EQ(f.boxes[0].text, c.text);
        EXPECT_EQ(f.boxes[0].icon, c.from_cd ? platform::MessageIcon::Question : platform::MessageIcon::Error);
        EXPECT_EQ(f.boxes[0].buttons, c.from_cd ? BoxButtons::YesNo : BoxButtons::Ok);
        // Only Yes from the CD sets a request, and only the one that belongs to the button; No
        // leaves both false and the dialog open.
        EXPECT_EQ(f.s.install_request, c.install) << c.text;
        EXPECT_EQ(f.s.uninstall_request, c.uninstall) << c.text;
        EXPECT_EQ(o.d.ended, c.ended) << c.text;
    }
}

TEST(SetupDialog, TextsTitleAndMemoryByLanguage) {
    struct Case {
        Language lang;
        const char* save;
        const char* play;
        const char* sound_box;
        const char* sound_off;
        const char* accel;
        const char* memory;
        const char* row2;
    };
    // The memory text comes from the fixture's 64u << 20 bytes: 67108864 / 1024 = 65536, followed
    // by two spaces and the unit. The German rows keep some English texts, such as "Sound Off".
    const Case cases[] = {
        {ENGLISH, "Save setup", "Play", "Sound", "Sound Off", "Hardware acceleration", "65536  Kbytes",
         " DirectX (Software emulation)"},
        {FRENCH, "Enregistrer la configuration", "Jouer", "Son", "Pas de son", "Accélération matérielle",
         "65536  Koctets", " DirectX (Emulation logicielle)"},
        {GERMAN, "Einstellungen speichern", "Spielen", "Musik", "Sound Off", "Hardware acceleration",
         "65536  Kbytes", " DirectX (Software emulation)"},
    };
    for (const Case& c : cases) {
        SetupFixture f;
        f.s.from_cd = false;
        f.s.language = c.lang;
        // The name and version are set straight in the program, without a "start.ins", and before
        // opening, since the title is made from them then.
        f.s.desc.name = "Mini";
        f.s.desc.version = "1.0";
        Opened o = open_dialog(f);
        EXPECT_EQ(o.d.table.title, "Orvane Setup : Mini V1.0");
        EXPECT_EQ(o.c(ID_SAVE).text, c.save);
        EXPECT_EQ(o.c(ID_PLAY).text, c.play);
        EXPECT_EQ(o.c(ID_SOUND_BOX).text, c.sound_box);
        EXPECT_EQ(o.c(ID_SOUND_OFF).text, c.sound_off);
        EXPECT_EQ(o.c(ID_3D_BOX).text, c.accel);
        EXPECT_EQ(o.c(ID_MEMORY).text, c.memory);
        // The row texts start with a space, which is part of the comparison. at() throws if the
        // list has fewer than three rows.
        EXPECT_EQ(o.c(ID_RENDERER).items.at(2), c.row2);
    }
}

TEST(SetupDialog, FromTheCdTheGameDirectoryIsTheRecordedOne) {
    struct Case {
        const char* what;
        std::string value;  // the App Paths value; empty: no key
        bool moves;
    };
    // GAME in capitals stands for the fixture's absolute game directory; the small "game" is
    // literal, which is what makes that row relative. The dot and parent rows would lead to the
    // same existing directory, yet a path with such parts is not followed.
    const Case cases[] = {
        {"recorded", "GAME/game.exe", true},
        {"no key", "", false},
        {"relative", "game/game.exe", false},
        {"a dot", "GAME/./game.exe", false},
        {"a parent", "GAME/../game/game.exe", false},
        {"gone", "GAME/gone/game.exe", false},
        {"no slash", "game.exe", false},
    };
    for (const Case& c : cases) {
        SetupFixture f;
        f.install_file();
        std::string value = c.value;
        if (const std::size_t at = value.find("GAME"); at != std::string::npos)
            value.replace(at, 4, f.game.string());
        // An empty value leaves the key store without the entry, instead of storing an empty
        // string.
        if (!value.empty()) {
            ASSERT_TRUE(f.s.keys.update([&](platform::KeyTree& t) {
                t.create_key(app_paths_key("game.exe"));
                return t.set_value(app_paths_key("game.exe"), "", value);
            }));
        }
        // The record lies only in the game directory. Setup finds it if it moved there; if it
        // stayed in the CD directory it finds none and opens as a first run, with Save enabled.
        put(f.game / "_start.stp", record('N', '0', 'A', '8', '4'));
        Opened o = open_dialog(f);
        EXPECT_EQ(f.s.current, c.moves ? f.game : f.cd) << c.what;
        EXPECT_EQ(o.c(ID_SAVE).enabled, !c.moves) << c.what;  // the record was found there
    }
}

TEST(SetupDialog, ADescriptionNamingAnotherKeyIsFatalBeforeAnyKey) {
    // Four names that cannot serve as a single key name: an empty one, two with a separator, and
    // the parent directory.
    for (const char* name : {"", "a\\b", "..", "x/y"}) {
        SetupFixture f;
        f.install_file(name);
        // The fixture's exit throws Exited, which takes the place of the process ending. The inner
        // try checks the exit code and throws again, because EXPECT_THROW sees only the type.
        EXPECT_THROW(
            {
                try {
                    prepare_setup_dialog(f.s);
                } catch (const test::Exited& e) {
                    EXPECT_EQ(e.code, 1);
                    throw;
                }
            },
            test::Exited)
            << name;
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].caption, "FATAL ERROR");
        EXPECT_EQ(f.boxes[0].text, "The installation description file could not be opened.");
        // The store's file must not even exist, which shows that the name is refused before
        // anything is written under it.
        EXPECT_FALSE(std::filesystem::exists(f.s.keys.file()));
    }
}

TEST(SetupDialog, RunEndsByPlayQuitOrClose) {
    struct Case {
        std::vector<DialogEvent> acts;
        bool play;
        // The number of scripted events the view passed over because they could not be used, such
        // as a click on a disabled button.
        std::size_t skipped;
    };
    // The first two rows differ only in the Save: it enables Play, so the same click is skipped in
    // one and starts the game in the other.
    const Case cases[] = {
        {{click(ID_PLAY)}, false, 1},               // first run: Play is disabled
        {{click(ID_SAVE), click(ID_PLAY)}, true, 0},
        {{click(ID_SAVE), click(ID_QUIT)}, false, 0},
        {{{DialogEvent::Kind::Close, 0, {}, -1}}, false, 0},
        {{}, false, 0},  // the view has nothing more: as closed
    };
    for (const Case& c : cases) {
        SetupFixture f;
        f.s.from_cd = false;
        ScriptedDialogView view(c.acts);
        // The program keeps only a pointer, so the view must live until run_setup_dialog returns.
        f.s.view = &view;
        // The result tells that the dialog was run, not how it ended; whether to start the game is
        // told by f.s.play.
        EXPECT_TRUE(run_setup_dialog(f.s));
        EXPECT_EQ(f.s.play, c.play);
        EXPECT_EQ(view.skipped().size(), c.skipped);
        EXPECT_FALSE(view.shown().empty());
    }
    SetupFixture f;
    EXPECT_FALSE(run_setup_dialog(f.s));  // no view
}

TEST(SetupDialogRoutines, CentreTitleAndDefaultButton) {
    // The places agree with a size that counts both edges: 0 to 717 is 718 wide, and (1920 - 718)
    // / 2 = 601; 0 to 367 is 368 high, and (1080 - 368) / 2 = 356. In the next case 10 to 20 is
    // 11, which fills the screen of 11 exactly.
    EXPECT_EQ(center_dialog(0, 0, 717, 367, 1920, 1080), (ScreenPlace{601, 356}));
    EXPECT_EQ(center_dialog(10, 10, 20, 20, 11, 11), (ScreenPlace{0, 0}));
    // A dialog larger than the screen gets a negative place; it is not moved to 0.
    EXPECT_EQ(center_dialog(0, 0, 99, 99, 50, 50), (ScreenPlace{-25, -25}));  // halves towards zero

    platform::DialogTable t;
    InstallDescription d;
    d.name = "Game";
    d.version = "2";
    // The caption is cut to 40 characters, and the name and version follow whole. No space is put
    // between caption and name, so the caption has to bring its own.
    set_dialog_title(t, std::string(50, 't'), d);
    EXPECT_EQ(t.title, std::string(40, 't') + "Game V2");
    // Setting the default button moves the focus to it as well.
    set_default_button(t, 211);
    EXPECT_EQ(t.default_id, 211);
    EXPECT_EQ(t.focus, 211);
    // Clearing works only for the button that is the default now: 210 changes nothing while 211 is
    // set, and clearing 211 leaves 0, no default.
    clear_default_button(t, 210);
    EXPECT_EQ(t.default_id, 211);
    clear_default_button(t, 211);
    EXPECT_EQ(t.default_id, 0);
}

}  // namespace
}  // namespace orvane::setup

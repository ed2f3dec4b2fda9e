/*
 * Takes the installer from the opened dialog to the finished installation on temporary
 * directories, then compares files, stored keys, message boxes and control texts. InstallCase lays
 * out the CD and replaces the drive and DirectX services with callbacks that read its own members,
 * so a test sets those members before the call that asks for them. The dialog has to be opened
 * before its table is used, and opening it again resets what was typed. Tests that change the
 * language, the drive or the DirectX version therefore open it anew and, if they go on to install,
 * fill in the directory and type again.
 */
#include "setup/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "setup/setup_dialog.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

namespace fs = std::filesystem;
using platform::DialogEvent;
using test::put;
using test::SetupFixture;
using test::text_of;

// An installer opened on the fixture's CD with its lists, the game
// directory typed into the box.
struct InstallCase : SetupFixture {
    // The order matters: the files must be on the CD before required_size measures them, and the
    // services and the description must be set before the dialog is opened with them.
    InstallCase() {
        install_file();
        put(cd / "game.exe", std::string(1000, 'g'));
        put(cd / "a.dat", std::string(2000, 'a'));
        put(cd / "B.DAT", std::string(3000, 'b'));
        put(cd / "save.sav", "fresh");
        s.fill_services();
        // The callbacks hold this, so an InstallCase must stay where it was built and not be
        // copied or moved. A path like "a:\" is not absolute on this platform and so counts as no
        // drive. Every path reports device 1, which makes them all one disk to the free space
        // display.
        s.services.drive = [this](const fs::path& p) {
            DriveInfo d;
            d.kind = p.is_absolute() ? kind : DriveKind::None;
            d.free = free;
            d.device = 1;
            return d;
        };
        s.services.directx_version = [this] { return version; };
        s.services.directx_setup = [this] {
            ++directx_runs;
            return directx_result;
        };
        s.desc = {"Mini", "1.0", "game.exe", ""};
        in.uninstall_tail = "_setup /u /d";
        // One list for each install type, indexed by the type. A name ending in "?" is copied only
        // if the target does not exist yet.
        in.lists = {{{"game.exe", "*.dat", "save.sav?"}, {"*.*"}, {"*.*"}}};
        for (std::size_t i = 0; i < 3; ++i) in.required[i] = required_size(cd, in.lists[i]);
        install_dialog_open(s, in);
        // Opening has just put the description's empty directory into the box, so the target can
        // only be typed in afterwards.
        in.table.find(ID_DIRECTORY)->text = target.string();
        in.type = MINI;
    }
    // Looks for the version key, the deepest one of an installation. A store that cannot be read
    // counts as not installed.
    bool installed_keys() const {
        const auto t = s.keys.read();
        return t && t->open_key("SOFTWARE\\Orvane\\Mini\\1.0");
    }

    Installer in;
    // Member initializers run after the base class and before the constructor's body, so game is
    // ready here and target is ready there. The directory itself is not created; tests of an
    // existing one make it themselves.
    fs::path target = game / "Mini";
    DriveKind kind = DriveKind::Fixed;
    std::uint64_t free = 1ull << 30;
    std::int64_t version = kDirectXVersion;
    int directx_result = 0, directx_runs = 0;
};

TEST(InstallSizes, RequiredSpaceAndTheFirstStepOfTheBar) {
    SetupFixture f;
    put(f.cd / "one", std::string(1000, '1'));
    put(f.cd / "two", std::string(2000, '2'));
    put(f.cd / "Three.DAT", std::string(4000, '3'));
    fs::create_directories(f.cd / "sub.dat");
    struct Case {
        std::vector<std::string> list;
        std::uint64_t size;
    };
    // A fixed 5000000 bytes are added to the sum of the files, so 1000 and 2000 give 5003000. A
    // "?" does not keep a file out of the sum, a missing file adds nothing, and names and patterns
    // match without regard to case.
    const Case cases[] = {
        {{"one", "two"}, 5003000},
        {{"one", "two?", "missing"}, 5003000},
        {{"*.dat"}, 5004000},  // a directory is no file
        {{"*.*"}, 5007000},
        {{"ONE"}, 5001000},
        {{}, 5000000},
    };
    for (const Case& c : cases) EXPECT_EQ(required_size(f.cd, c.list), c.size) << c.list.size();

    Installer in;
    // Set by hand to make the text predictable: 5003000 / 1024 is 4885.7, which the dialog shows
    // as 4886 and not cut down to 4885.
    in.required = {5003000, 5003000, 5003000};
    f.s.desc.directory = "/games/mini";
    install_dialog_open(f.s, in);
    EXPECT_EQ(in.table.find(ID_MINI_TEXT)->text,
              "Copy only the minimum set of files to your harddisk.\nFree space required : 4886  Kbytes");
    EXPECT_EQ(in.table.find(ID_DIRECTORY)->text, "/games/mini");
    EXPECT_TRUE(in.table.find(ID_STANDARD)->checked);
    EXPECT_EQ(in.table.title, "Orvane Install :  V");  // no name read yet
    // The first step of the bar in whole percent: 10000000 / 5103000 is 1.96, which integer
    // division cuts to 1.
    set_progress(f.s, in, 100000 * 100 / (5003000 + 100000));
    EXPECT_EQ(in.table.find(ID_BAR)->w, in.table.find(ID_BAR_FRAME)->w * 1 / 100);
    // Values outside 0 to 100 must leave the bar empty or full, never narrower than nothing or
    // wider than its frame.
    for (const std::int64_t p : {-5, 0, 50, 100, 250}) {
        set_progress(f.s, in, p);
        EXPECT_EQ(in.table.find(ID_BAR)->w, in.table.find(ID_BAR_FRAME)->w * std::clamp<std::int64_t>(p, 0, 100) / 100);
    }
}

TEST(InstallPatterns, WithoutCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" matches even a name without a dot, but that is special to this one pattern: in "*.io"
    // the dot has to be there, so "mainio" fails. A pattern must cover the whole name, which is
    // why "a.dat.bak" is no "*.dat". In "*a?c" against "xxABC" the star takes "xx" and the
    // question mark takes "B".
    const Case cases[] = {
        {"*.*", "noext", true}, {"*.dat", "A.DAT", true}, {"*.dat", "a.dat.bak", false}, {"*", "x", true},
        {"*a?c", "xxABC", true}, {"*.io", "main.io", true}, {"*.io", "mainio", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pattern_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Refusals before anything is made: the warning box, no directory, no key.
TEST(InstallGame, RefusedDrivesAndSpace) {
    struct Case {
        const char* what;
        std::string dir;
        DriveKind kind;
        std::uint64_t free;
        const char* message;  // none: installed
    };
    // The needed 5006005 bytes are the fixed 5000000, 1000 for game.exe, 2000 and 3000 for the two
    // .dat files and 5 for save.sav. The limit itself is enough; one byte less is not. The 4 GiB
    // and 8 TiB rows have nothing but zeros in their low 32 bits, so a count cut to 32 bits would
    // read them as a full disk.
    const Case cases[] = {
        {"a:\\ is not absolute", "a:\\", DriveKind::Fixed, 1ull << 30, "The hard disk specified does not exist."},
        {"relative", "games/mini", DriveKind::Fixed, 1ull << 30, "The hard disk specified does not exist."},
        {"CD-ROM", "", DriveKind::Cdrom, 1ull << 30, "The game must be installed on a hard disk."},
        {"remote", "", DriveKind::Remote, 1ull << 30, "The game must be installed on a hard disk."},
        {"RAM disk", "", DriveKind::Ram, 1ull << 30, "The game must be installed on a hard disk."},
        {"one byte short", "", DriveKind::Fixed, 5006005 - 1, "Not enough space on the hard disk."},
        {"exactly enough", "", DriveKind::Fixed, 5006005, nullptr},
        {"4 GiB free", "", DriveKind::Fixed, 4ull << 30, nullptr},
        {"8 TiB free", "", DriveKind::Fixed, 8ull << 40, nullptr},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so boxes, files and keys of one row cannot show up in the next.
        InstallCase f;
        f.kind = c.kind;
        f.free = c.free;
        // An empty dir leaves the absolute target that the constructor typed in.
        if (!c.dir.empty()) f.in.table.find(ID_DIRECTORY)->text = c.dir;
        EXPECT_EQ(install_game(f.s, f.in), c.message == nullptr) << c.what;
        if (c.message) {
            // An ASSERT and not an EXPECT, because the lines below index into boxes.
            ASSERT_EQ(f.boxes.size(), 1u) << c.what;
            EXPECT_EQ(f.boxes[0].text, c.message);
            EXPECT_EQ(f.boxes[0].caption, "WARNING");
            EXPECT_FALSE(fs::exists(f.target)) << c.what;
            EXPECT_FALSE(f.installed_keys()) << c.what;
        } else {
            EXPECT_TRUE(f.boxes.empty()) << c.what << (f.boxes.empty() ? "" : f.boxes[0].text);
            EXPECT_TRUE(f.installed_keys()) << c.what;
        }
    }
}

TEST(InstallGame, FreeSpaceShownInWholeKilobytes) {
    InstallCase f;
    f.free = 5ull << 30;
    // Opening the dialog in the constructor has already shown a disk. Clearing the flag makes the
    // next call ask the drive again, and 5 GiB / 1024 gives the 5242880 below.
    f.in.shown_any = false;
    show_free_space(f.s, f.in);
    EXPECT_EQ(f.in.table.find(ID_FREE)->text, "Free space : 5242880  Kbytes");
    f.free = 1024;  // the same disk: not asked again
    show_free_space(f.s, f.in);
    EXPECT_EQ(f.in.table.find(ID_FREE)->text, "Free space : 5242880  Kbytes");
}

TEST(InstallGame, FilesKeysAndTheCdPath) {
    InstallCase f;
    ASSERT_TRUE(install_game(f.s, f.in)) << (f.boxes.empty() ? "" : f.boxes[0].text);
    EXPECT_TRUE(f.boxes.empty());
    for (const char* n : {"game.exe", "a.dat", "B.DAT", "save.sav"})
        EXPECT_EQ(text_of(f.target / n), text_of(f.cd / n)) << n;
    // The CD's path is stored with a closing zero byte, which is where the reader of this file
    // stops.
    EXPECT_EQ(text_of(f.target / "_start.cdp"), f.cd.string() + std::string(1, '\0'));
    EXPECT_EQ(f.s.current, f.target);
    const auto t = f.s.keys.read();
    ASSERT_TRUE(t);
    const std::string app = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\game.exe";
    EXPECT_EQ(t->query_value(app, ""), (f.target / "game.exe").string());
    EXPECT_EQ(t->query_value(app, "Path"), f.target.string() + ";" + f.cd.string());
    const std::string un = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mini";
    EXPECT_EQ(t->query_value(un, "DisplayName"), "Mini");
    // The command is the CD's path, a slash and the tail from the installer, then the CD's path
    // once more directly behind "/d", without a blank.
    EXPECT_EQ(t->query_value(un, "UninstallString"), f.cd.string() + "/_setup /u /d" + f.cd.string());
    EXPECT_EQ(t->key_class("SOFTWARE\\Orvane"), "JeuOrvane");
    EXPECT_EQ(t->key_class("SOFTWARE\\Orvane\\Mini"), "Mini");
    EXPECT_EQ(t->key_class("SOFTWARE\\Orvane\\Mini\\1.0"), "Version");
    EXPECT_TRUE(is_installed(f.s));
    // No file is left under a temporary name.
    std::size_t files = 0;
    // A bool adds 0 or 1, so this counts the names that start with a dot.
    for (const auto& e : fs::directory_iterator(f.target)) files += e.path().filename().string().starts_with('.');
    EXPECT_EQ(files, 0u);
}

TEST(InstallGame, ExistingTargetsAndLinks) {
    struct Case {
        const char* what;
        bool save_exists;  // a "save.sav" in the game directory before
        bool link;         // "a.dat" there is a link to an outside file
    };
    for (const Case c : {Case{"'?' over an existing target keeps it", true, false},
                         Case{"'?' without a target copies", false, false},
                         Case{"a link is replaced, its target kept", false, true}}) {
        InstallCase f;
        fs::create_directories(f.target);
        // The target directory already exists in these rows, so the question has to be answered
        // before any file is copied.
        f.answers = {IDYES};  // the directory exists: go on
        if (c.save_exists) put(f.target / "save.sav", "played");
        if (c.link) {
            put(f.dir.path / "outside", "keep me");
            // Opening "a.dat" for writing would follow the link and overwrite the outside file.
            // The copy has to put a new file in the link's place, which the checks below see from
            // both sides.
            fs::create_symlink(f.dir.path / "outside", f.target / "a.dat");
        }
        ASSERT_TRUE(install_game(f.s, f.in)) << c.what;
        EXPECT_EQ(text_of(f.target / "save.sav"), c.save_exists ? "played" : "fresh") << c.what;
        EXPECT_EQ(text_of(f.target / "a.dat"), std::string(2000, 'a'));
        EXPECT_FALSE(fs::is_symlink(f.target / "a.dat"));
        if (c.link) {
            EXPECT_EQ(text_of(f.dir.path / "outside"), "keep me");
        }
        // The only box is the one about the directory; keeping or replacing single files is done
        // without asking.
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].text, "The specified directory already exists. Continue to install?");
    }
}

TEST(InstallGame, AnExistingDirectoryAsksFirst) {
    struct Case {
        Language lang;
        int answer;
        const char* text;
        const char* caption;
    };
    // With No as the answer nothing may have been written yet, neither the CD path file nor a key.
    // The language picks the caption as well as the text.
    for (const Case c : {Case{ENGLISH, IDNO, "The specified directory already exists. Continue to install?", "WARNING"},
                         Case{FRENCH, IDNO, "Le répertoire spécifié existe déjà. Installer quand même?", "ATTENTION"},
                         Case{GERMAN, IDNO, "Das angegebene Verzeichnis existiert bereits. Dennoch installieren?",
                              "VORSICHT"}}) {
        InstallCase f;
        f.s.language = c.lang;
        fs::create_directories(f.target);
        f.answers = {c.answer};
        EXPECT_FALSE(install_game(f.s, f.in));
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].text, c.text);
        EXPECT_EQ(f.boxes[0].caption, c.caption);
        EXPECT_FALSE(fs::exists(f.target / "_start.cdp"));
        EXPECT_FALSE(f.installed_keys());
    }
}

// Any copy that fails leaves the game unregistered and the dialog open.
TEST(InstallGame, AFailedCopyWritesNoKey) {
    struct Case {
        const char* what;
        std::vector<std::string> list;
        const char* caption;
        const char* name;
    };
    // Two captions are in use: a failing "?" entry has the one with the exclamation mark, and its
    // name is shown without the "?". In the second row the missing file comes first, so the good
    // one after it does not rescue the installation.
    const Case cases[] = {
        {"a missing '?' source", {"game.exe", "gone.sav?"}, "File Copy ERROR !", "gone.sav"},
        {"a missing source", {"gone.exe", "game.exe"}, "File Copy ERROR", "gone.exe"},
        {"a name out of the directory", {"../outside"}, "File Copy ERROR", "../outside"},
        {"an absolute name", {"/etc/passwd"}, "File Copy ERROR", "/etc/passwd"},
        {"a subdirectory the game has not", {"sub\\x.dat"}, "File Copy ERROR", "sub\\x.dat"},
    };
    for (const Case& c : cases) {
        InstallCase f;
        put(f.cd / "sub" / "x.dat", "x");
        put(f.dir.path / "outside", "o");
        f.in.lists[MINI] = c.list;
        EXPECT_FALSE(install_game(f.s, f.in)) << c.what;
        ASSERT_EQ(f.boxes.size(), 1u) << c.what;
        EXPECT_EQ(f.boxes[0].caption, c.caption) << c.what;
        EXPECT_TRUE(f.boxes[0].text.starts_with(c.name)) << f.boxes[0].text;
        EXPECT_FALSE(f.installed_keys()) << c.what;
        // A name that leads out of the directory must not be shortened to its last part and copied
        // under that either.
        EXPECT_FALSE(fs::exists(f.target / "outside"));
    }
}

TEST(InstallGame, DirectXSetUpByItsAnswer) {
    struct Case {
        const char* what;
        bool folder;    // "Directx" on the CD
        int result;     // DirectXSetupA's
        std::vector<int> answers;
        bool installed, exited, ready, restart;
        std::size_t boxes;
    };
    // Zero and above count as success, and 1 also asks for a restart. A failed set-up and a
    // missing folder both ask whether to go on: Yes installs the game with DirectX marked as not
    // ready, No leaves setup before anything is registered.
    const Case cases[] = {
        {"success", true, 0, {}, true, false, true, false, 0},
        {"success, restart", true, 1, {}, true, false, true, true, 0},
        {"failure, go on", true, -1, {IDYES}, true, false, false, false, 1},
        {"failure, stop", true, -1, {IDNO}, false, true, false, false, 1},
        {"folder missing, go on", false, 0, {IDYES}, true, false, false, false, 1},
        {"folder missing, stop", false, 0, {IDNO}, false, true, false, false, 1},
    };
    for (const Case& c : cases) {
        InstallCase f;
        // Another test below spells this folder in lower case; it is found either way.
        if (c.folder) fs::create_directories(f.cd / "DirectX");
        f.directx_result = c.result;
        f.answers.assign(c.answers.begin(), c.answers.end());
        f.in.reinstall_directx = true;
        bool exited = false, installed = false;
        try {
            installed = install_game(f.s, f.in);
        } catch (const test::Exited& e) {
            exited = true;
            EXPECT_EQ(e.code, 0);
        }
        EXPECT_EQ(installed, c.installed) << c.what;
        EXPECT_EQ(exited, c.exited) << c.what;
        EXPECT_EQ(f.directx_runs, c.folder ? 1 : 0) << c.what;
        EXPECT_EQ(f.boxes.size(), c.boxes) << c.what;
        if (!c.exited) {
            EXPECT_EQ(f.s.directx_ready, c.ready) << c.what;
            EXPECT_EQ(f.s.restart_needed, c.restart) << c.what;
        }
        if (c.boxes > 0) {
            // The caption tells the two failures apart: "ERROR" for a set-up that ran and failed,
            // "STOP" for a folder that is not there.
            EXPECT_EQ(f.boxes[0].caption, c.folder ? "ERROR" : "STOP");
        }
    }
}

TEST(InstallDialog, DirectXCheckedByTheVersionAndTheFolder) {
    struct Case {
        std::int64_t version;
        bool folder;
        bool checked;
    };
    // The box is checked only if the version is known, is older than the wanted one, and the CD
    // has the folder. -1 stands for a version that could not be asked and leaves the box
    // unchecked, while 1 is a real but very old version.
    for (const Case c : {Case{0x00040005, true, true}, Case{0x00040005, false, false}, Case{0x00040006, true, false},
                         Case{-1, true, false}, Case{1, true, true}}) {
        InstallCase f;
        if (c.folder) fs::create_directories(f.cd / "directx");
        f.version = c.version;
        // The constructor opened the dialog with the default version and no folder, so it has to
        // be opened again to see this row's values.
        install_dialog_open(f.s, f.in);
        EXPECT_EQ(f.in.table.find(ID_DIRECTX)->checked, c.checked) << c.version << c.folder;
        EXPECT_EQ(f.in.reinstall_directx, c.checked);
    }
    // Unchecked before Install: the set-up is skipped.
    InstallCase f;
    fs::create_directories(f.cd / "DirectX");
    f.version = 0x00040005;
    install_dialog_open(f.s, f.in);
    // The second opening has overwritten the directory and the type, so both are set again before
    // installing.
    f.in.table.find(ID_DIRECTORY)->text = f.target.string();
    f.in.type = MINI;
    // The old version and the folder leave the box checked, so this click clears it. The install
    // that follows must then ask nothing and never run the set-up.
    install_dialog_proc(f.s, f.in, {DialogEvent::Kind::Click, ID_DIRECTX, {}, -1});
    install_dialog_proc(f.s, f.in, {DialogEvent::Kind::Click, ID_MINI, {}, -1});
    install_dialog_proc(f.s, f.in, {DialogEvent::Kind::Click, ID_DO_INSTALL, {}, -1});
    EXPECT_EQ(f.in.result, 0);
    EXPECT_EQ(f.directx_runs, 0);
}

TEST(InstallDialog, TheShortcutButtonOnAFixedDiskOnly) {
    for (const DriveKind k : {DriveKind::Fixed, DriveKind::Cdrom, DriveKind::Ram}) {
        InstallCase f;
        f.kind = k;
        install_dialog_open(f.s, f.in);
        EXPECT_EQ(f.in.table.find(ID_S)->visible, k == DriveKind::Fixed);
    }
    InstallCase f;
    install_dialog_proc(f.s, f.in, {DialogEvent::Kind::Click, ID_S, {}, -1});
    // An installation that worked also ends with 0, so only the type and the missing keys below
    // tell the two apart.
    EXPECT_EQ(f.in.result, 0);
    EXPECT_EQ(f.in.type, MAXI);
    EXPECT_FALSE(f.installed_keys());
}

TEST(InstallDialog, TextsByLanguage) {
    struct Case {
        Language lang;
        const char* dir_box;
        const char* install;
        const char* cancel;
        const char* free;
    };
    for (const Case c : {Case{ENGLISH, "Choose install directory", "Install", "Cancel", "Free space : "},
                         Case{FRENCH, "Choisissez le répertoire d'installation", "Installer", "Annuler",
                              "Espace libre : "},
                         Case{GERMAN, "Waehlen Sie das Installationsverzeichnis", "Installieren", "Abbrechen",
                              "Speicherplatz : "}}) {
        InstallCase f;
        f.s.language = c.lang;
        // The texts are chosen when the dialog opens, so a language set after the constructor
        // needs a second opening.
        install_dialog_open(f.s, f.in);
        EXPECT_EQ(f.in.table.find(ID_DIR_BOX)->text, c.dir_box);
        EXPECT_EQ(f.in.table.find(ID_DO_INSTALL)->text, c.install);
        EXPECT_EQ(f.in.table.find(ID_CANCEL)->text, c.cancel);
        EXPECT_TRUE(f.in.table.find(ID_FREE)->text.starts_with(c.free));
        // The title is the same in all three languages, and it now has the name and version that
        // the plain fixture further up had not read yet.
        EXPECT_EQ(f.in.table.title, "Orvane Install : Mini V1.0");
    }
}

TEST(InstallGame, TheBarPast100MegabytesNeverOverflows) {
    InstallCase f;
    put(f.cd / "big.dat", "");
    // Only the size is set, so the 150 MiB need not be written out first. Counted in percent,
    // 157286400 bytes times 100 is 15728640000, far more than 32 bits hold.
    fs::resize_file(f.cd / "big.dat", 150u << 20);
    f.in.lists[MINI] = {"game.exe", "big.dat", "a.dat"};
    // Measured again because the list has changed; the old sum would be far too small for the bar.
    f.in.required[MINI] = required_size(f.cd, f.in.lists[MINI]);
    // The view gets no events and keeps a copy of the table for every time it is shown, which
    // gives the bar's width over time.
    platform::ScriptedDialogView view({});
    f.s.view = &view;
    ASSERT_TRUE(install_game(f.s, f.in));
    std::vector<int> widths;
    for (const platform::DialogTable& t : view.shown()) widths.push_back(t.find(ID_BAR)->w);
    ASSERT_GE(widths.size(), 4u);
    // An overflow on the way would show as a bar that shrinks or turns negative, so the widths may
    // only grow.
    EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end()));
    // The last width is the full frame in any case; the one before it shows that the bar had moved
    // during the copying.
    EXPECT_GT(widths[widths.size() - 2], 0);
    EXPECT_EQ(widths.back(), f.in.table.find(ID_BAR_FRAME)->w);
}

TEST(InstallGame, ASourceDirectoryTooLongForTheGameIsRefused) {
    InstallCase f;
    fs::path deep = f.dir.path;
    while (deep.string().size() < 260) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    f.s.current = deep;
    EXPECT_FALSE(install_game(f.s, f.in));
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_NE(f.boxes[0].text.find(deep.string()), std::string::npos);
    // The length is checked before the target directory is made, so a refusal leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(f.target));
}

}  // namespace
}  // namespace orvane::setup

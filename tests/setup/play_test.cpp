/*
 * Checks starting the game, relaunching setup from the CD and uninstalling, with real processes
 * and files and a key store of its own. The programs are shell scripts that write where and how
 * they ran to the file named by $RECORD; the tests hold no pid to wait for, so record polls for
 * that file. For uninstalling, Installed makes the files, and its keys method then writes entries
 * from value and recorded. A test that wants other entries must change those two first.
 */
#include "setup/play.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "setup/install.h"
#include "tests/setup/setup_fixture.h"

namespace orvane::setup {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::SetupFixture;
using test::text_of;

// A stand-in program that records where it ran, its process group and its
// arguments into the file $RECORD.
void stand_in(const fs::path& p) {
    // The record is written under another name and then renamed, so whoever waits for it never
    // reads half a file. Each argument stands in its own brackets, which makes one argument with a
    // blank look different from two.
    put(p, "#!/bin/sh\n{ pwd; ps -o pgid= -p $$ | tr -d ' '; echo \"$$\"; for a in \"$@\"; do echo \"[$a]\"; done; } "
           "> \"$RECORD.tmp\" && mv \"$RECORD.tmp\" \"$RECORD\"\n");
    ::chmod(p.c_str(), 0755);
}

struct Record {
    std::string dir, group, pid, args;
};

// Waits for the stand-in's record.
std::optional<Record> record(const fs::path& file) {
    // Polls 500 times with 10 ms between, about five seconds, so a program that never starts fails
    // the test and does not hang it.
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(file)) return std::nullopt;
    std::istringstream in(text_of(file));
    Record r;
    std::getline(in, r.dir);
    std::getline(in, r.group);
    std::getline(in, r.pid);
    // The bracketed arguments are joined without a separator; a program started without any gives
    // an empty string.
    for (std::string l; std::getline(in, l);) r.args += l;
    return r;
}

struct PlayCase : SetupFixture {
    PlayCase() {
        // Children inherit the variable from the test process, so each new PlayCase turns later
        // programs to its own directory.
        rec = dir.path / "record";
        ::setenv("RECORD", rec.c_str(), 1);
        s.desc = {"Mini", "1.0", "game.exe", ""};
    }
    fs::path rec;
};

TEST(StartGame, DirectXAndWhereTheProgramIs) {
    struct Case {
        const char* what;
        std::int64_t version;
        const char* where;  // "game", "own", "path" or nullptr (none)
        bool ok, started;
        const char* box;
    };
    // The result says whether the program could be started, not whether it was: with DirectX 5 the
    // answer is true, although a box comes up and nothing runs. A version of -1 does not stop the
    // game.
    const Case cases[] = {
        {"DirectX 5: nothing started", 0x00040005, "game", true, false, "ERROR: DIRECTX6 not installed!"},
        {"DirectX 6: started with S in the game directory", 0x00040006, "game", true, true, nullptr},
        {"the version cannot be asked: started", -1, "game", true, true, nullptr},
        {"in setup's own directory", 0x00040006, "own", true, true, nullptr},
        {"missing", 0x00040006, nullptr, false, false, "game.exe cannot be started: No such file or directory"},
        {"only on PATH", 0x00040006, "path", false, false, "game.exe cannot be started: No such file or directory"},
    };
    for (const Case& c : cases) {
        PlayCase f;
        f.s.current = f.game;
        f.s.services.directx_version = [&] { return c.version; };
        const fs::path on_path = f.dir.path / "bin";
        // Copied into a string, because setenv may invalidate the pointer that getenv gave.
        const std::string old_path = std::getenv("PATH");
        ::setenv("PATH", (on_path.string() + ":" + old_path).c_str(), 1);
        if (c.where) {
            const std::string w = c.where;
            // The file is called "game" while the description says "game.exe", so the ending has
            // to be dropped in the search. The box for a missing program still shows the name from
            // the description.
            stand_in((w == "game" ? f.game : w == "own" ? f.cd : on_path) / "game");
        }
        EXPECT_EQ(start_game(f.s), c.ok) << c.what;
        ::setenv("PATH", old_path.c_str(), 1);
        if (c.box) {
            ASSERT_EQ(f.boxes.size(), 1u) << c.what;
            EXPECT_EQ(f.boxes[0].text, c.box) << c.what;
        } else {
            EXPECT_TRUE(f.boxes.empty()) << c.what;
        }
        if (c.started) {
            const std::optional<Record> r = record(f.rec);
            ASSERT_TRUE(r) << c.what;
            // The program runs in the game directory even when it was found in setup's own.
            EXPECT_EQ(fs::path(r->dir), f.game) << c.what;
            EXPECT_EQ(r->args, "[S]") << c.what;
        } else {
            // There is no event to wait for when nothing should happen, so a wrongly started
            // script gets 100 ms to leave its record.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(fs::exists(f.rec)) << c.what;
        }
    }
}

TEST(Relaunch, FromTheCdInItsOwnGroup) {
    struct Case {
        const char* what;
        bool uninstall;
        bool cdp;  // a "_start.cdp" names the CD
        std::string args;
    };
    // CD and GAME are replaced by the real directories below. Without the CD path file, installing
    // falls back to "d:\", which names nothing here, while uninstalling falls back to the current
    // directory.
    const Case cases[] = {
        {"install", false, true, "[/i]"},
        {"uninstall: /u/d and the path as one argument", true, true, "[/u/dCD]"},
        {"install without the file: d:\\ names nothing", false, false, ""},
        {"uninstall without the file: the current directory", true, false, "[/u/dGAME]"},
    };
    for (const Case& c : cases) {
        PlayCase f;
        // The blank in the name shows that the path reaches the program as one argument.
        const fs::path cd = f.dir.path / "the cd";
        fs::create_directories(cd);
        f.s.current = f.game;
        // Reading must stop at the zero byte; otherwise "junk" would become part of the path.
        if (c.cdp) put(f.game / "_start.cdp", cd.string() + std::string(1, '\0') + "junk");
        stand_in(cd / "_setup");
        stand_in(f.game / "_setup");
        const bool ok = c.uninstall ? relaunch_setup_uninstall(f.s) : relaunch_setup_install(f.s);
        if (c.args.empty()) {
            EXPECT_FALSE(ok) << c.what;
            ASSERT_EQ(f.boxes.size(), 1u) << c.what;
            EXPECT_EQ(f.boxes[0].text, "d:\\/_setup cannot be started: No such file or directory") << c.what;
            continue;
        }
        EXPECT_TRUE(ok) << c.what;
        const std::optional<Record> r = record(f.rec);
        ASSERT_TRUE(r) << c.what;
        std::string args = c.args;
        if (const std::size_t at = args.find("CD"); at != std::string::npos) args.replace(at, 2, cd.string());
        if (const std::size_t at = args.find("GAME"); at != std::string::npos) args.replace(at, 4, f.game.string());
        EXPECT_EQ(r->args, args) << c.what;
        EXPECT_EQ(fs::path(r->dir), c.cdp ? cd : f.game) << c.what;
        EXPECT_EQ(r->group, r->pid) << c.what;  // a process group of its own
    }
    PlayCase f;
    // No zero byte this time: of the 300 characters only the first 256 are taken.
    put(f.game / "_start.cdp", std::string(300, 'x'));
    f.s.current = f.game;
    EXPECT_EQ(read_cd_path(f.s, "d:\\"), std::string(256, 'x'));
}

// An installed game: files in its directory, the keys of the installation.
struct Installed : SetupFixture {
    // Makes the given number of files and game.exe besides. The two strings are only prepared
    // here; nothing is registered until keys is called.
    explicit Installed(int files = 3) {
        install_file();
        for (int i = 0; i < files; ++i) put(game / ("file" + std::to_string(i)), "x");
        put(game / "game.exe", "g");
        value = (game / "game.exe").string();
        recorded = game.string() + ";" + cd.string();
    }
    // A non-empty other registers a second game under the same maker, which decides whether the
    // maker's key may be removed.
    void keys(const std::string& other = "") {
        EXPECT_TRUE(s.keys.update([&](platform::KeyTree& t) {
            t.create_key(app_paths_key("game.exe"));
            t.set_value(app_paths_key("game.exe"), "", value);
            t.set_value(app_paths_key("game.exe"), "Path", recorded);
            t.create_key(uninstall_key("Mini"));
            t.create_key("SOFTWARE\\Orvane", "JeuOrvane");
            t.create_key("SOFTWARE\\Orvane\\Mini\\1.0", "Version");
            if (!other.empty()) t.create_key("SOFTWARE\\Orvane\\" + other + "\\2.0", "Version");
            return true;
        }));
    }
    // True if even one of the three places still has a key. An unreadable store also gives false,
    // so a false alone does not prove that the keys were deleted.
    bool any_key() const {
        const auto t = s.keys.read();
        return t && (t->open_key(app_paths_key("game.exe")) || t->open_key(uninstall_key("Mini")) ||
                     t->open_key("SOFTWARE\\Orvane\\Mini"));
    }
    std::string value, recorded;
};

TEST(Uninstall, CancelDeletesNothing) {
    Installed f;
    f.keys();
    f.answers = {IDCANCEL};
    uninstall_game(f.s, f.cd.string());
    EXPECT_TRUE(fs::exists(f.game / "game.exe"));
    EXPECT_TRUE(f.any_key());
}

TEST(Uninstall, TheWarningInEachLanguage) {
    for (const Language l : {ENGLISH, FRENCH, GERMAN}) {
        Installed f;
        f.keys();
        f.s.language = l;
        f.answers = {IDCANCEL};
        uninstall_game(f.s, f.cd.string());
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].caption, l == ENGLISH ? "WARNING" : l == FRENCH ? "ATTENTION" : "VORSICHT");
        EXPECT_TRUE(f.boxes[0].text.starts_with(l == ENGLISH  ? "Uninstall deletes all game files"
                                                : l == FRENCH ? "La désinstallation supprime"
                                                              : "Das Deinstallieren loescht"));
        EXPECT_EQ(f.boxes[0].buttons, BoxButtons::OkCancel);
    }
}

TEST(Uninstall, FilesDirectoryAndKeysGo) {
    // With game.exe these are 61 files, and each one has to go, since a directory can only be
    // removed once it is empty.
    Installed f(60);
    f.keys("Other");
    // No answer is queued, and the fixture then lets the warning pass as accepted.
    uninstall_game(f.s, f.cd.string());
    EXPECT_FALSE(fs::exists(f.game));
    EXPECT_FALSE(f.any_key());
    // The maker's key stays for the other game.
    const auto t = f.s.keys.read();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->open_key("SOFTWARE\\Orvane\\Other\\2.0"));
    EXPECT_EQ(f.boxes.size(), 1u);  // the warning only

    Installed alone;
    alone.keys();
    uninstall_game(alone.s, alone.cd.string());
    // Without another game the maker's key goes too, but the removal stops there and leaves
    // "SOFTWARE" in place.
    EXPECT_FALSE(alone.s.keys.read()->open_key("SOFTWARE\\Orvane"));
    EXPECT_TRUE(alone.s.keys.read()->open_key("SOFTWARE"));
}

TEST(Uninstall, ASubdirectoryAndALinkStay) {
    Installed f;
    f.keys();
    put(f.game / "saves" / "one.sav", "s");
    put(f.dir.path / "outside", "keep");
    fs::create_symlink(f.dir.path / "outside", f.game / "link");
    uninstall_game(f.s, f.cd.string());
    // symlink_status looks at the link itself and does not follow it. The link is deleted like a
    // file, while the file it points to stays.
    EXPECT_EQ(fs::symlink_status(f.game / "link").type(), fs::file_type::not_found);
    EXPECT_EQ(text_of(f.dir.path / "outside"), "keep");
    EXPECT_TRUE(fs::exists(f.game / "saves" / "one.sav"));
    EXPECT_FALSE(fs::exists(f.game / "game.exe"));
    // The directory remains because the subdirectory is still in it, yet the keys are removed all
    // the same.
    EXPECT_TRUE(fs::is_directory(f.game));
    EXPECT_FALSE(f.any_key());
}

// Values the uninstaller does not empty a directory for: a box names the
// value (but for a link, which only reads differently), nothing is
// deleted, and the keys go as for a directory that no longer exists.
TEST(Uninstall, ValuesNamingOtherDirectoriesDeleteNothing) {
    struct Case {
        const char* what;
        std::string value;  // GAME and HOME stand for those directories
        std::string recorded;
        bool box;
    };
    const char* home = std::getenv("HOME");
    // Each value is a program path, each recorded a directory, a semicolon and a rest. To be
    // emptied, the directory must be absolute, plainly spelled and the same in both, and the
    // program must be the description's. "GAME/../game" leads to the right place and is still
    // refused for its spelling. A directory that is gone needs no box, as there is nothing to
    // delete.
    const Case cases[] = {
        {"the root", "/game.exe", "/;x", true},
        {"the home directory", "HOME/game.exe", "HOME;x", true},
        {"a parent", "GAME/../game/game.exe", "GAME/../game;x", true},
        {"a dot", "GAME/./game.exe", "GAME/.;x", true},
        {"an empty name", "GAME//game.exe", "GAME/;x", true},
        {"not Path's directory", "GAME/game.exe", "/elsewhere;x", true},
        {"another program", "GAME/other.exe", "GAME;x", true},
        {"relative", "game/game.exe", "game;x", true},
        {"a linked directory", "LINK/game.exe", "LINK;x", false},
        {"gone", "GAME/gone/game.exe", "GAME/gone;x", false},
    };
    for (const Case& c : cases) {
        Installed f;
        const fs::path link = f.dir.path / "link";
        fs::create_directory_symlink(f.game, link);
        // Puts the real directories in for the first GAME, HOME and LINK; lower-case "game" is
        // left as an ordinary name.
        const auto fill = [&](std::string v) {
            for (const auto& [k, r] : {std::pair<std::string, std::string>{"GAME", f.game.string()},
                                       {"HOME", home ? home : "/root"},
                                       {"LINK", link.string()}})
                if (const std::size_t at = v.find(k); at != std::string::npos) v.replace(at, k.size(), r);
            return v;
        };
        f.value = fill(c.value);
        f.recorded = fill(c.recorded);
        f.keys();
        uninstall_game(f.s, f.cd.string());
        EXPECT_TRUE(fs::exists(f.game / "game.exe")) << c.what;
        EXPECT_TRUE(fs::exists(f.game / "file0")) << c.what;
        EXPECT_FALSE(f.any_key()) << c.what;
        // The first box is the warning before uninstalling, so a refusal is always the second.
        ASSERT_EQ(f.boxes.size(), c.box ? 2u : 1u) << c.what;
        if (c.box) {
            EXPECT_NE(f.boxes[1].text.find(f.value), std::string::npos) << c.what;
        }
    }
}

TEST(Uninstall, ADamagedStoreDeletesNothing) {
    Installed f;
    f.keys();
    // Written after keys, so the damage takes the place of good entries.
    put(f.s.keys.file(), "orvane keys 1\nK\tbroken\n");
    uninstall_game(f.s, f.cd.string());
    EXPECT_TRUE(fs::exists(f.game / "game.exe"));
    ASSERT_EQ(f.boxes.size(), 2u);
    EXPECT_NE(f.boxes[1].text.find("damaged"), std::string::npos);
    // The damaged file must stay byte for byte as it was and not be replaced by an empty store.
    EXPECT_EQ(text_of(f.s.keys.file()), "orvane keys 1\nK\tbroken\n");
}

TEST(Uninstall, ADescriptionNamingAnotherKeyIsFatalFirst) {
    // An empty name would make the Uninstall key itself the one to delete, and the other two would
    // lead to a different key. Setup has to leave before it touches a file or a key.
    for (const char* name : {"", "..", "a\\b"}) {
        Installed f;
        f.keys();
        f.install_file(name);
        EXPECT_THROW(uninstall_game(f.s, f.cd.string()), test::Exited) << name;
        EXPECT_TRUE(fs::exists(f.game / "game.exe"));
        EXPECT_TRUE(f.any_key());
    }
}

TEST(Uninstall, TheDescriptionFromSetupsOwnDirectoryWhenThePathHasNone) {
    Installed f;
    f.keys();
    f.s.own_dir = f.cd;
    // The given path has no description, so the one in own_dir is used and the game is removed as
    // usual.
    uninstall_game(f.s, (f.dir.path / "nowhere").string());
    EXPECT_FALSE(fs::exists(f.game));
    Installed none;
    // Now neither the path nor own_dir has a description, and without one setup ends.
    fs::remove(none.cd / "start.ins");
    none.s.own_dir = none.cd;
    EXPECT_THROW(uninstall_game(none.s, none.cd.string()), test::Exited);
}

}  // namespace
}  // namespace orvane::setup

/*
 * Checks a tree of named keys with classes and values, and the file that holds it. The tree tests
 * work in memory: paths are split at backslashes and compared without case, and the text form must
 * read back equal or be refused as a whole. The store tests go through the file: read gives a
 * tree, and update passes the current tree to a callback and writes it back only if that answers
 * true. The last test runs two processes against one file, where each update must build on the
 * other's result.
 */
#include "platform/key_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with all it holds when the object goes out of scope.
struct TempDir {
    TempDir() {
        std::string t = (fs::temp_directory_path() / "orvane_keys_XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer.
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

std::string text_of(const fs::path& p) {
    // Opened as binary so that the comparison is byte for byte.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(KeyTree, NamesWithoutCaseKeptAsFirstWritten) {
    KeyTree t;
    // Missing parents are made on the way, but the class goes only to the last key: "software" is
    // expected to have an empty one.
    ASSERT_TRUE(t.create_key("Software\\Orvane", "JeuOrvane"));
    ASSERT_TRUE(t.create_key("SOFTWARE\\orvane\\Game", "Game"));
    struct Case {
        const char* path;
        bool exists;
        const char* cls;
    };
    const Case cases[] = {
        {"software", true, ""},
        {"SOFTWARE\\ORVANE", true, "JeuOrvane"},
        {"Software\\Orvane\\GAME", true, "Game"},
        {"Software\\Orvane\\..", false, nullptr},  // a name, never the parent
        {"Software\\Other", false, nullptr},
        {"Software\\\\Orvane", false, nullptr},  // an empty name
        {"Software\\", false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.open_key(c.path), c.exists) << c.path;
        // A null class marks a path that must not exist, so there is no class to ask for.
        if (c.cls) {
            EXPECT_EQ(t.key_class(c.path), std::string(c.cls)) << c.path;
        }
    }
    EXPECT_EQ(t.count_subkeys(""), 1u);  // "Software" and "SOFTWARE" are one key
    // The name first written is the one the file keeps.
    EXPECT_NE(t.serialize().find("K\tSoftware\\Orvane\\Game\tGame\n"), std::string::npos);
    EXPECT_EQ(t.serialize().find("SOFTWARE"), std::string::npos);
}

TEST(KeyTree, CreateKeepsAClassAndValuesAreSetOnExistingKeys) {
    KeyTree t;
    ASSERT_TRUE(t.create_key("A\\B", "first"));
    // Creating a key that exists succeeds and leaves its class alone, so callers can use it to
    // make sure a key is there.
    ASSERT_TRUE(t.create_key("a\\b", "second"));
    EXPECT_EQ(t.key_class("A\\B"), "first");
    EXPECT_EQ(t.key_class("A"), "");
    EXPECT_FALSE(t.create_key(""));
    EXPECT_FALSE(t.create_key("A\\\\C"));

    EXPECT_FALSE(t.set_value("A\\C", "", "x"));  // no such key
    EXPECT_FALSE(t.set_value("", "x", "y"));     // the root holds no values
    // The empty name is a value of its own on a key, kept apart from the named ones.
    ASSERT_TRUE(t.set_value("A\\B", "", "default"));
    ASSERT_TRUE(t.set_value("A\\B", "Path", "one"));
    // The same value under another case is overwritten, not added beside the first.
    ASSERT_TRUE(t.set_value("a\\b", "PATH", "two"));
    EXPECT_EQ(t.query_value("A\\B", ""), "default");
    EXPECT_EQ(t.query_value("A\\B", "path"), "two");
    EXPECT_EQ(t.query_value("A\\B", "other"), std::nullopt);
    // A missing key and a missing value give the same empty answer; query_value does not tell them
    // apart.
    EXPECT_EQ(t.query_value("A\\X", ""), std::nullopt);
    EXPECT_TRUE(t.delete_value("A\\B", "path"));
    EXPECT_EQ(t.query_value("A\\B", "Path"), std::nullopt);
}

TEST(KeyTree, DeleteTakesTheSubkeysAndCountsFollow) {
    KeyTree t;
    t.create_key("SOFTWARE\\Orvane\\One\\1.0", "Version");
    t.create_key("SOFTWARE\\Orvane\\Two\\2.0", "Version");
    t.set_value("SOFTWARE\\Orvane\\One\\1.0", "v", "x");
    // Only direct children count: One and Two, but not the version keys below them.
    EXPECT_EQ(t.count_subkeys("SOFTWARE\\Orvane"), 2u);
    EXPECT_TRUE(t.delete_key("software\\orvane\\one"));
    EXPECT_FALSE(t.open_key("SOFTWARE\\Orvane\\One\\1.0"));
    // The second delete finds nothing and says so, unlike create_key, which accepts repetition.
    EXPECT_FALSE(t.delete_key("SOFTWARE\\Orvane\\One"));
    EXPECT_EQ(t.count_subkeys("SOFTWARE\\Orvane"), 1u);
    // A key that does not exist gives no count at all, which differs from the 0 of a key without
    // children.
    EXPECT_EQ(t.count_subkeys("SOFTWARE\\Nothing"), std::nullopt);
    // The root cannot be deleted.
    EXPECT_FALSE(t.delete_key(""));
}

TEST(KeyTree, TheFileTextReadsBackAndDamageIsSeen) {
    KeyTree t;
    t.create_key("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\game.exe");
    t.set_value("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\game.exe", "",
                "/home/u/Game/game.exe");
    // Tabs separate the fields and newlines end the lines of the file, and the percent sign starts
    // an escape, so a value holding them reads back right only if each is escaped.
    t.set_value("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\game.exe", "Path",
                "tab\there;100%\nnew line\r");
    t.create_key("SOFTWARE\\Orvane", "Jeu\tOrvane");
    const std::string text = t.serialize();
    const std::optional<KeyTree> back = KeyTree::parse(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == t);

    // A key line holds its kind, its path and its class, which is empty here. Most cases add one
    // line to this good text, so the added line alone decides the result.
    const std::string good_key = "orvane keys 1\nK\tA\t\n";
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // Losing just the final newline is enough to be refused, which is how a file cut at its end is
    // noticed. Duplicates are found without regard to case: "a" repeats "A", and value "X" repeats
    // "x". Parents must come before their children, and an escape needs two hexadecimal digits.
    const Case cases[] = {
        {"header alone", "orvane keys 1\n", true},
        {"one key", good_key, true},
        {"wrong header", "orvane keys 2\nK\tA\t\n", false},
        {"cut short", text.substr(0, text.size() - 1), false},
        {"cut in the middle", text.substr(0, text.size() / 2), false},
        {"key before its parent", "orvane keys 1\nK\tA\\B\t\n", false},
        {"key twice", good_key + "K\ta\t\n", false},
        {"value of no key", good_key + "V\tB\tx\ty\n", false},
        {"value twice", good_key + "V\tA\tx\t1\nV\tA\tX\t2\n", false},
        {"bad escape", good_key + "V\tA\tx\t%G0\n", false},
        {"escape cut", good_key + "V\tA\tx\t%4\n", false},
        {"unknown line", good_key + "Q\tA\n", false},
        {"too few fields", good_key + "V\tA\tx\n", false},
        {"empty name", "orvane keys 1\nK\t\t\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyTree::parse(c.text).has_value(), c.ok) << c.what;
}

TEST(KeyStore, UnderTheConfigurationDirectory) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because a later setenv may invalidate the pointer getenv returned.
    // Afterwards the pointer serves only to tell a variable that was unset from one that was
    // empty.
    const std::string keep = old_xdg ? old_xdg : "";
    const char* old_home = std::getenv("HOME");
    const std::string keep_home = old_home ? old_home : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(KeyStore::default_path(), fs::path("/tmp/cfg/orvane/keys"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(KeyStore::default_path(), fs::path("/home/u/.config/orvane/keys"));
    // The environment belongs to the whole process, so it is put back for the tests that follow.
    if (old_xdg) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    if (old_home) ::setenv("HOME", keep_home.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST(KeyStore, WrittenWholeAndADamagedFileKept) {
    TempDir d;
    // The "orvane" directory does not exist yet; the first update has to make it.
    KeyStore s(d.path / "orvane" / "keys");
    std::string why;
    // A missing file counts as an empty tree and not as an error, so a first run needs no special
    // case.
    const std::optional<KeyTree> none = s.read(&why);
    ASSERT_TRUE(none);  // no file: no keys
    EXPECT_EQ(none->count_subkeys(""), 0u);

    ASSERT_TRUE(s.update([](KeyTree& t) { return t.create_key("SOFTWARE\\Orvane", "JeuOrvane"); }, &why)) << why;
    EXPECT_TRUE(s.read()->open_key("software\\orvane"));
    // A change that answers false writes nothing.
    EXPECT_FALSE(s.update([](KeyTree& t) {
        // The callback does change its tree before it answers false, so the key found afterwards
        // shows that the change was thrown away.
        t.delete_key("SOFTWARE");
        return false;
    }));
    EXPECT_TRUE(s.read()->open_key("SOFTWARE\\Orvane"));
    // No temporary file is left beside it.
    std::size_t files = 0;
    // The lock file is expected to stay and is left out of the count, so the one file counted is
    // the store itself.
    for (const auto& e : fs::directory_iterator(d.path / "orvane")) files += e.path().filename() != "keys.lock";
    EXPECT_EQ(files, 1u);

    // A damaged file is reported and left as it was.
    const std::string damaged = "orvane keys 1\nK\tA\\B\t\n";
    // The line names A\B without a line for A before it, which the parser refuses.
    std::ofstream(s.file(), std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_FALSE(s.read(&why));
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    // An update must not start from an empty tree when reading fails, or it would replace the
    // damaged file and lose what could still be recovered from it.
    EXPECT_FALSE(s.update([](KeyTree& t) { return t.create_key("X"); }, &why));
    EXPECT_EQ(text_of(s.file()), damaged);
}

TEST(KeyStore, TwoWritersLoseNothing) {
    TempDir d;
    const fs::path file = d.path / "keys";
    constexpr int kEach = 40;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    // Built after the fork, so each process opens the store for itself and shares nothing with the
    // other but the file. Without a lock held from reading to writing, one process could write
    // back a tree lacking the key the other had just added.
    KeyStore s(file);
    bool ok = true;
    for (int i = 0; i < kEach; ++i)
        ok &= s.update([&](KeyTree& t) { return t.create_key(std::string(who) + "\\" + std::to_string(i)); });
    // _Exit ends the child without running destructors; otherwise its copy of the TempDir would
    // delete the directory while the parent still uses it. The exit code carries the child's
    // result across.
    if (child == 0) std::_Exit(ok ? 0 : 1);
    int status = 0;
    // The counts are read only after the child has finished, so all 40 of its keys must be there
    // by then.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::optional<KeyTree> t = s.read();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->count_subkeys("parent"), std::size_t{kEach});
    EXPECT_EQ(t->count_subkeys("child"), std::size_t{kEach});
}

}  // namespace
}  // namespace orvane::platform

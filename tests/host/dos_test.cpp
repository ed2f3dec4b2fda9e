#include "tests/support/test_dir.h"
#include "host/dos.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::host {
namespace {

namespace fs = std::filesystem;

// A game directory and a CD directory of their own for every test, and a
// piece of kernel memory for names and buffers.
class Dos : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::fresh_test_dir("dos", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    {"game", "cd"});
        files.set_game_dir(root / "game");
        files.set_cd_dir(root / "cd");
        files.sound_now = [this] { ++sound_calls; };
        files.before_cd = [this] { ++cd_calls; };
        mem_base = mem.map(kMem, "test buffer");
    }
    void TearDown() override { fs::remove_all(root); }

    void put(const fs::path& p, const std::string& bytes) {
        fs::create_directories((root / p).parent_path());
        std::ofstream(root / p, std::ios::binary) << bytes;
    }
    std::string get(const fs::path& p) {
        std::ifstream f(root / p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The name as a script leaves it: zero-terminated in kernel memory.
    Addr name(std::string_view n) {
        mem.write(mem_base, {reinterpret_cast<const std::uint8_t*>(n.data()), n.size()});
        mem.put8(mem_base + static_cast<Addr>(n.size()), 0);
        return mem_base;
    }
    std::int32_t dos(std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count, std::uint32_t ptr) {
        return files.Wdos(mem, code, mode, handle, count, ptr);
    }
    std::int32_t open(std::string_view n, std::uint8_t mode) { return dos(DOS_OPEN, mode, 0, 0, name(n)); }
    std::string read(std::int32_t h, std::uint32_t n) {
        const std::int32_t got = dos(DOS_READ, 0, h, n, buf());
        if (got < 0) return "<fail>";
        std::string s(static_cast<std::size_t>(got), '\0');
        mem.read(buf(), {reinterpret_cast<std::uint8_t*>(s.data()), s.size()});
        return s;
    }
    Addr buf() const { return mem_base + 4096; }

    static constexpr std::uint32_t kMem = 100000;
    fs::path root;
    FileService files;
    Memory mem;
    Addr mem_base = 0;
    int sound_calls = 0, cd_calls = 0;
};

TEST_F(Dos, NamesMapCaseInsensitivelyAndNeverLeaveTheDirectory) {
    put("game/Data/Level1.DAT", "x");
    put("game/readme.txt", "x");
    put("outside.txt", "x");
    const fs::path g = root / "game";
    struct Case {
        const char* name;
        bool must_exist;
        std::optional<fs::path> want;
    } cases[] = {
        {"readme.txt", true, g / "readme.txt"},
        {"README.TXT", true, g / "readme.txt"},
        {"data\\level1.dat", true, g / "Data" / "Level1.DAT"},
        {"DATA/LEVEL1.dat", true, g / "Data" / "Level1.DAT"},
        {".\\readme.txt", true, g / "readme.txt"},
        {"new.sav", false, g / "new.sav"},
        {"new.sav", true, std::nullopt},
        {"data\\New.Sav", false, g / "Data" / "New.Sav"},  // a new file keeps its case
        {"nodir\\x.sav", false, std::nullopt},            // directories are not made
        {"readme.txt\\x", false, std::nullopt},           // a file is no directory
        {"\\outside.txt", true, std::nullopt},            // absolute
        {"/etc/passwd", true, std::nullopt},
        {"C:\\game\\readme.txt", true, std::nullopt},     // drive letter
        {"c:readme.txt", true, std::nullopt},
        {"..\\outside.txt", true, std::nullopt},
        {"data\\..\\readme.txt", true, std::nullopt},
        {"", false, std::nullopt},
        {"data\\\\level1.dat", true, std::nullopt},       // empty component
        {"data\\", false, std::nullopt},
        {".", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileService::resolve(g, c.name, c.must_exist), c.want);
    }
    EXPECT_FALSE(FileService::resolve(g, std::string(FileService::kMaxName, 'a'), false));
    EXPECT_TRUE(FileService::resolve(g, std::string(FileService::kMaxName - 1, 'a'), false));
}

TEST_F(Dos, ReadOnlyOpensFallBackToTheCd) {
    put("cd/Movie.FLI", "from cd");
    put("cd/both.dat", "cd copy");
    put("game/both.dat", "game copy");

    const std::int32_t h = open("movie.fli", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(read(h, 100), "from cd");
    EXPECT_EQ(cd_calls, 1);  // CD audio is stopped before the CD is read

    const std::int32_t b = open("BOTH.DAT", 0);
    EXPECT_EQ(read(b, 100), "game copy");
    EXPECT_EQ(cd_calls, 1);

    // Writes never try the CD.
    EXPECT_EQ(open("movie.fli", 1), -1);
    EXPECT_EQ(open("movie.fli", 2), -1);
    EXPECT_EQ(cd_calls, 1);
    EXPECT_EQ(dos(DOS_DELETE, 0, 0, 0, name("movie.fli")), 0);
    EXPECT_TRUE(fs::exists(root / "cd/Movie.FLI"));
    // A refused name is not looked for on the CD either.
    EXPECT_EQ(open("..\\cd\\movie.fli", 0), -1);
    EXPECT_EQ(cd_calls, 1);

    EXPECT_EQ(files.read_file("MOVIE.fli"), "from cd");
    EXPECT_EQ(files.read_file("both.dat"), "game copy");
    EXPECT_EQ(files.read_file("missing"), std::nullopt);

    files.set_cd_dir({});
    EXPECT_EQ(open("movie.fli", 0), -1);
}

// Runs `fn` in a child process and gives its exit status; -1 when it was
// still running after two seconds (it is killed then): an open that blocks
// cannot hang the test.
int in_child(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int ws = 0;
    while (waitpid(pid, &ws, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// A name that stands for no regular file in the game directory is refused
// there at once, and not looked for on the CD, whose file of that name is
// not the one the game meant.
TEST_F(Dos, ANameThatIsNoFileIsRefusedWithoutWaitingAndNotSoughtOnTheCd) {
    put("cd/thing.dat", "from cd");
    struct Make {
        const char* what;
        std::function<void(const fs::path&)> make;
    } kinds[] = {{"a directory", [](const fs::path& p) { fs::create_directory(p); }},
                 {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }}};
    struct Op {
        const char* what;
        std::function<bool()> refused;
    } ops[] = {
        {"read-only open", [this] { return open("THING.DAT", 0) == -1; }},
        {"write open", [this] { return open("thing.dat", 1) == -1; }},
        {"whole-file read", [this] { return !files.read_file("thing.dat"); }},
    };
    for (const Make& k : kinds)
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(k.what) + ", " + op.what);
            fs::remove_all(root / "game/thing.dat");
            k.make(root / "game/thing.dat");
            const int status = in_child([&] {
                std::vector<fs::path> told;
                files.refused = [&](const fs::path& p) { told.push_back(p); };
                if (!op.refused()) return 1;
                if (cd_calls != 0 || files.in_cd()) return 2;
                return told == std::vector<fs::path>{root / "game/thing.dat"} ? 0 : 3;
            });
            EXPECT_EQ(status, 0) << "-1: blocked; 1: opened; 2: sought on the CD; 3: not told";
        }
}

// The CD stays the current directory after an open found its file there,
// until the next call that sets it; a failed fallback returns at once.
TEST_F(Dos, CurrentDirectoryFollowsTheOpens) {
    put("cd/speed.tst", "on the cd");
    put("game/local.dat", "here");
    EXPECT_FALSE(files.in_cd());
    EXPECT_EQ(open("missing", 0), -1);
    EXPECT_FALSE(files.in_cd());
    EXPECT_EQ(cd_calls, 1);
    ASSERT_GE(open("speed.tst", 0), 0);
    EXPECT_TRUE(files.in_cd());
    EXPECT_EQ(cd_calls, 2);
    // The CD's file opens in the current directory; the game's does not.
    EXPECT_GE(files.open_here("speed.tst"), 0);
    EXPECT_EQ(files.open_here("local.dat"), -1);
    ASSERT_GE(open("local.dat", 0), 0);
    EXPECT_FALSE(files.in_cd());
    EXPECT_EQ(files.open_here("speed.tst"), -1);
    EXPECT_TRUE(files.cdpath());
    EXPECT_EQ(cd_calls, 3);  // every switch to the CD stops its music first
    const std::int32_t c = dos(DOS_CREATE, 0, 0, 0, name("new.dat"));
    EXPECT_GE(c, 0);
    EXPECT_FALSE(files.in_cd());
    EXPECT_TRUE(fs::exists(root / "game/new.dat"));
    EXPECT_TRUE(files.drop_cache(c));
    EXPECT_FALSE(files.drop_cache(9999));
    files.set_cd_dir({});
    EXPECT_FALSE(files.cdpath());
    EXPECT_FALSE(files.in_cd());
}

TEST_F(Dos, CreateWriteAndDeleteStayInTheGameDirectory) {
    put("game/Save.Dat", "old contents");
    const std::int32_t h = dos(DOS_CREATE, 0, 0, 0, name("SAVE.DAT"));
    ASSERT_GE(h, 0);
    mem.write(buf(), {reinterpret_cast<const std::uint8_t*>("new"), 3});
    EXPECT_EQ(dos(DOS_WRITE, 0, h, 3, buf()), 3);
    EXPECT_EQ(dos(DOS_CLOSE, 0, h, 0, 0), 1);
    EXPECT_EQ(get("game/Save.Dat"), "new");  // replaced, under its existing name

    // A read-only handle refuses writes; create is always read-write.
    const std::int32_t r = open("save.dat", 0);
    EXPECT_EQ(dos(DOS_WRITE, 0, r, 3, buf()), -1);
    EXPECT_EQ(read(r, 10), "new");

    EXPECT_EQ(dos(DOS_DELETE, 0, 0, 0, name("save.DAT")), 1);
    EXPECT_FALSE(fs::exists(root / "game/Save.Dat"));
    EXPECT_EQ(dos(DOS_DELETE, 0, 0, 0, name("save.dat")), 0);
    EXPECT_EQ(dos(DOS_CREATE, 0, 0, 0, name("..\\escape")), -1);
    EXPECT_FALSE(fs::exists(root / "escape"));
    fs::create_directories(root / "game/subdir");
    EXPECT_EQ(open("subdir", 0), -1);  // a directory is no file
    EXPECT_EQ(dos(DOS_DELETE, 0, 0, 0, name("subdir")), 0);
    EXPECT_EQ(dos(0x99, 0, 0, 0, 0), 0);  // other codes
}

TEST_F(Dos, ReadsGoInTenThousandBytePiecesWithSoundBetween) {
    put("game/big", std::string(30000, 'z'));
    put("game/short", std::string(15000, 's'));
    struct Case {
        const char* file;
        std::uint32_t count;
        std::int32_t got;
        int sound;
    } cases[] = {
        {"big", 20000, 20000, 2}, {"big", 9999, 9999, 0}, {"big", 10000, 10000, 1}, {"big", 25000, 25000, 2},
        {"big", 0, 0, 0},
        {"short", 20000, 15000, 2},  // a short read at the end is no error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.count);
        sound_calls = 0;
        const std::int32_t h = open(c.file, 0);
        EXPECT_EQ(dos(DOS_READ, 0, h, c.count, buf()), c.got);
        EXPECT_EQ(sound_calls, c.sound);
        dos(DOS_CLOSE, 0, h, 0, 0);
    }
}

TEST_F(Dos, SeekJoinsTheHalvesAsASignedOffset) {
    put("game/f", std::string(70000, 'a') + "XYZ");
    const std::int32_t h = open("f", 0);
    EXPECT_EQ(dos(DOS_SEEK, 0, h, 1, 0x10), 65552);
    EXPECT_EQ(dos(DOS_SEEK, 1, h, 0, 4), 65556);
    EXPECT_EQ(dos(DOS_SEEK, 0, h, 0, 0x12345), 0x2345);  // only the low half's 16 bits count
    EXPECT_EQ(dos(DOS_SEEK, 2, h, 0xFFFF, 0xFFFD), 70000);  // -3 from the end
    EXPECT_EQ(read(h, 10), "XYZ");
    EXPECT_EQ(dos(DOS_SEEK, 2, h, 0, 0), 70003);
    EXPECT_EQ(dos(DOS_SEEK, 0, h, 0xFFFF, 0xFFFF), -1);  // before the start
    EXPECT_EQ(dos(DOS_SEEK, 3, h, 0, 0), -1);             // no such method
    EXPECT_EQ(dos(DOS_SEEK, 0, 9999, 0, 0), -1);
}

TEST_F(Dos, HandlesAreNotReusedAtOnce) {
    put("game/a", "A");
    put("game/b", "B");
    const std::int32_t a = open("a", 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(dos(DOS_CLOSE, 0, a, 0, 0), 1);
    const std::int32_t b = open("b", 0);
    EXPECT_NE(b, a);
    EXPECT_LE(b, FileService::kLastHandle);
    EXPECT_EQ(dos(DOS_CLOSE, 0, a, 0, 0), 0);  // the double close fails...
    EXPECT_EQ(read(b, 1), "B");                 // ...and leaves the other file open
    EXPECT_EQ(dos(DOS_READ, 0, a, 1, buf()), -1);
    EXPECT_EQ(files.open_files(), 1u);
}

TEST_F(Dos, BadAddressesFailTheCall) {
    put("game/f", "contents");
    const std::int32_t h = open("f", 2);
    ASSERT_GE(h, 0);
    const Addr end = mem_base + kMem;
    struct Case {
        const char* what;
        std::uint8_t code;
        std::uint32_t count;
        Addr ptr;
        std::int32_t want;
    } cases[] = {
        {"read to none", DOS_READ, 4, 0, -1},
        {"read past the region", DOS_READ, 4, end - 2, -1},
        {"read into the guard", DOS_READ, 4, end + 16, -1},
        {"huge read", DOS_READ, 0xFFFFFFFF, mem_base, -1},
        {"write from none", DOS_WRITE, 4, 0, -1},
        {"write past the region", DOS_WRITE, 4, end - 2, -1},
        {"open of an unmapped name", DOS_OPEN, 0, 0x7FFF0000, -1},
        {"create of an unmapped name", DOS_CREATE, 0, 0, -1},
        {"delete of an unmapped name", DOS_DELETE, 0, end, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dos(c.code, 0, h, c.count, c.ptr), c.want);
    }
    // An unterminated name: at the region's end, or longer than any name.
    mem.fill(end - 4, 'f', 4);
    EXPECT_EQ(dos(DOS_OPEN, 0, 0, 0, end - 1), -1);
    mem.fill(mem_base, 'f', 300);
    mem.put8(mem_base + 300, 0);
    EXPECT_EQ(dos(DOS_CREATE, 0, 0, 0, mem_base), -1);
    // Nothing was read or written on the way.
    EXPECT_EQ(read(h, 100), "contents");
    EXPECT_EQ(get("game/f"), "contents");
}

TEST_F(Dos, ReplaceFileIsWholeOrNothing) {
    put("game/Record.stp", "an old record with a long tail");
    const std::string fresh = "fresh";
    ASSERT_TRUE(files.replace_file("RECORD.STP", {reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()}));
    EXPECT_EQ(get("game/Record.stp"), "fresh");
    ASSERT_TRUE(files.replace_file("new.stp", {reinterpret_cast<const std::uint8_t*>(fresh.data()), 2}));
    EXPECT_EQ(get("game/new.stp"), "fr");

    // The rename cannot land on a directory: the old entry stays, no
    // temporary file is left behind.
    fs::create_directories(root / "game/taken");
    EXPECT_FALSE(files.replace_file("taken", {reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()}));
    EXPECT_TRUE(fs::is_directory(root / "game/taken"));
    EXPECT_FALSE(files.replace_file("..\\x", {}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "game")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Record.stp", "new.stp", "taken"}));
}

}  // namespace
}  // namespace orvane::host

/*
 * Exercises the kernel's file calls against real files in a fresh directory per test, split into a
 * writable game side and a CD side. The fixture starts a kernel on a recording host; put seeds
 * files, file_open or file_create sets k.file_current, and the later calls work on that handle.
 * Bytes pass through one block of kernel memory at data, which read and write share, so each
 * overwrites what the other left there. Failures are judged by the ordered list in host.errors_,
 * which tests clear before a new stage. A file is closed before get looks at its bytes on disk.
 */
#include "tests/support/test_dir.h"
#include "kernel/debug.h"
#include "kernel/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "softbuild/soft.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using E = KernelError;

// The test host, with every call of the file service written down.
struct RecordingHost : test::TestHost {
    // Holds the arguments of one dos call without the memory reference. The fields stand in
    // parameter order because push_back fills them by position.
    struct Call {
        std::uint8_t code, mode;
        std::int32_t handle;
        std::uint32_t count, ptr;
    };
    std::int32_t dos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count,
                     std::uint32_t ptr) override {
        // Recorded before forwarding, so a call that fails is in the list as well.
        calls.push_back({code, mode, handle, count, ptr});
        return TestHost::dos(mem, code, mode, handle, count, ptr);
    }
    std::vector<Call> calls;
};

// A started kernel on its own game and CD directories, with a data block.
class FileBridge : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::fresh_test_dir("file", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    {"game", "cd"});
        host.files.set_game_dir(root / "game");
        host.files.set_cd_dir(root / "cd");
        host.attach(k);
        const Addr block = k.mem.map(test::TestKernel::kDefaultBlock, "game memory block");
        const Addr screen = k.mem.map(640 * 480 * 2, "logical screen");
        // Start-up only: no program "main", no frames.
        k.load_main = [](Kernel&) {};
        k.frame_loop = [](Kernel&) {};
        run_n(k, block, test::TestKernel::kDefaultBlock, screen, 1, 1920);
        // The tests compare the complete error list, so a report left over from start-up would
        // spoil their results.
        ASSERT_TRUE(host.errors_.empty());
        data = k.mem.map(kData, "data");
    }
    void TearDown() override { fs::remove_all(root); }

    void put(const fs::path& p, const std::string& bytes) { std::ofstream(root / p, std::ios::binary) << bytes; }
    // Distinguishes a missing file, nullopt, from an existing empty one, an empty string.
    std::optional<std::string> get(const fs::path& p) {
        if (!fs::exists(root / p)) return std::nullopt;
        std::ifstream f(root / p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Returns what the current file yields from its position, which may be fewer than n bytes; at
    // the end of the file that is an empty string. A negative result becomes "<fail>", so it
    // cannot pass for an empty read.
    std::string read(std::uint32_t n) {
        const std::int32_t got = file_read_current(k, data, n);
        if (got < 0) return "<fail>";
        std::string s(static_cast<std::size_t>(got), '\0');
        k.mem.read(data, {reinterpret_cast<std::uint8_t*>(s.data()), s.size()});
        return s;
    }
    // file_write takes an address in kernel memory, so the text is copied to data first; it must
    // fit in kData bytes.
    std::int32_t write(std::string_view s) {
        k.mem.write(data, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
        return file_write(k, data, static_cast<std::uint32_t>(s.size()));
    }

    static constexpr std::uint32_t kData = 200000;
    fs::path root;
    RecordingHost host;
    // Must stay declared after host: members are initialised in declaration order, and the kernel
    // is built from host.services().
    Kernel k{host.services(), soft_variant()};
    Addr data = 0;
};

TEST_F(FileBridge, OptionBitsChooseOpenCreateOrReplace) {
    enum Where { Missing, Game, Cd };
    struct Case {
        const char* what;
        std::uint32_t options;
        Where where;
        std::vector<E> errors;  // after the open and a write of "W"
        // Content expected in the game directory alone; nullopt also covers a file that exists
        // only on the CD.
        std::optional<std::string> game_file;
    } cases[] = {
        {"read on an existing file", 0, Game, {E::Write}, "contents"},
        {"read on a missing file", 0, Missing, {E::Open, E::Write}, std::nullopt},
        {"replace alone on a missing file", 0x200, Missing, {E::Open, E::Write}, std::nullopt},
        {"replace and create on a missing file", 0x300, Missing, {}, "W"},
        {"create on a missing file", 0x100, Missing, {}, "W"},
        {"create on an existing file opens it for reading", 0x100, Game, {E::Write}, "contents"},
        {"replace on an existing file empties it", 0x200, Game, {}, "W"},
        {"read-write", 2, Game, {}, "Wontents"},
        {"bit 0 alone is read-write too", 1, Game, {}, "Wontents"},
        {"append", 0x402, Game, {}, "contentsW"},
        {"read falls back to the CD", 0, Cd, {E::Write}, std::nullopt},
        {"read-write does not", 2, Cd, {E::Open, E::Write}, std::nullopt},
        {"create sees no CD file and makes one", 0x100, Cd, {}, "W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* d : {"game", "cd"}) {
            // Both directories are emptied for each case, or a file made by an earlier one would
            // turn Missing into Game.
            fs::remove_all(root / d);
            fs::create_directories(root / d);
        }
        if (c.where == Game) put("game/f.dat", "contents");
        if (c.where == Cd) put("cd/f.dat", "contents");
        host.errors_.clear();
        const std::int16_t h = file_open(k, "f.dat", c.options);
        // The handle word takes the result of a failed open too, so later calls on the current
        // file meet a negative handle.
        EXPECT_EQ(h, k.file_current);
        EXPECT_EQ(h < 0, !c.errors.empty() && c.errors.front() == E::Open);
        // The result is ignored because the error list shows it. Without append the write lands at
        // offset 0: option 2 turns "contents" into "Wontents", while 0x402 gives "contentsW".
        write("W");
        EXPECT_EQ(host.errors_, c.errors);
        file_close_current(k);
        EXPECT_EQ(get("game/f.dat"), c.game_file);
    }
}

TEST_F(FileBridge, FailedOpenReportsTheNameAndEscLeaves) {
    // Lies one level above the game directory, so the climbing name below fails although its
    // target exists.
    put("outside.dat", "x");
    EXPECT_LT(file_open(k, "missing.dat", 0), 0);
    ASSERT_FALSE(host.log_.empty());
    EXPECT_EQ(host.log_.back(), "Error 1:open : missing.dat");
    // A script's name cannot climb out of the game directory.
    EXPECT_LT(file_open(k, "..\\outside.dat", 0), 0);
    EXPECT_EQ(host.log_.back(), "Error 1:open : ..\\outside.dat");
    // The failed handle fails again with each use's own report.
    host.errors_.clear();
    EXPECT_EQ(file_read_current(k, data, 4), -1);
    EXPECT_EQ(host.errors_, std::vector<E>{E::Read});

    // With this answer the same failing open throws instead of returning a negative handle.
    host.answer(ErrorAnswer::Esc);
    EXPECT_THROW(file_open(k, "missing.dat", 0), VmAbort);
}

TEST_F(FileBridge, PackedCheckReadsTheHeaderOrGoesBackToTheStart) {
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length. The headers below contain zero bytes, at which
    // a string built from a plain char pointer would end.
    const std::string widths = "\x08\x04\x06\x08\x10\x0a\x0c\x10"s;
    // A recognised header takes 12 bytes: four of magic, a size with its high byte first, and four
    // more that are skipped. Bytes 00 01 02 03 thus give 0x010203, and the next read starts at
    // offset 12. The "shorter than the header" file has 11 bytes, so it counts as unpacked and is
    // read from offset 0.
    struct Case {
        const char* what;
        std::string file;
        std::uint32_t options;
        std::uint8_t packed, interleave;
        std::uint32_t size;
        std::string next;
    } cases[] = {
        {"PB60", "PB60\x00\x01\x02\x03xxxx"s + widths, 0x800, 0xA0, 0, 0x010203, widths.substr(0, 4)},
        {"PW60", "PW60\xff\x00\x00\x10xxxx"s + widths, 0x800, 0xA0, 1, 0xFF000010, widths.substr(0, 4)},
        {"neither magic", "PX60\x00\x00\x00\x10xxxx"s + widths, 0x800, 0, 0, 0, "PX60"},
        {"lower-case magic", "pb60\x00\x00\x00\x10xxxx"s + widths, 0x800, 0, 0, 0, "pb60"},
        {"shorter than the header", "PB60\x00\x00\x00\x10xxx"s, 0x800, 0, 0, 0, "PB60"},
        {"no check asked", "PB60\x00\x00\x00\x10xxxx"s + widths, 0, 0, 0, 0, "PB60"},
        {"checked, then appended to", "PX60plain text"s, 0xC02, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("game/p.dat", c.file);
        // The flag of an earlier packed open must not linger.
        k.file_packed = 0xA0;
        // No case expects interleave 7 or size 0 from a packed file, so a field the open failed to
        // set shows up below.
        k.file_interleave = 7;
        k.file_unpacked_size = 0;
        ASSERT_GE(file_open(k, "p.dat", c.options), 0);
        EXPECT_EQ(k.file_packed, c.packed);
        if (c.packed) {
            EXPECT_EQ(k.file_interleave, c.interleave);
            EXPECT_EQ(k.file_unpacked_size, c.size);
        }
        // The append case reads nothing here: 0xC02 is 0x800 plus 0x402, and after the check the
        // position is at the end.
        EXPECT_EQ(read(4), c.next);
        file_close_current(k);
    }
    EXPECT_TRUE(host.errors_.empty());
}

TEST_F(FileBridge, SizeLeavesThePositionAtTheStart) {
    put("game/s.dat", "0123456789");
    ASSERT_GE(file_open(k, "s.dat", 0), 0);
    EXPECT_EQ(read(3), "012");
    // Asking for the size rewinds the file: the next read gives "012" again, not "345". A caller
    // that is partway through must seek back itself.
    EXPECT_EQ(file_size_current(k), 10u);
    EXPECT_EQ(read(3), "012");
    file_seek(k, k.file_current, 7);
    EXPECT_EQ(file_size(k, k.file_current), 10u);
    EXPECT_EQ(read(3), "012");
    EXPECT_EQ(file_size(k, 1234), 0xFFFFFFFFu);  // no report: the callers judge
    EXPECT_TRUE(host.errors_.empty());
}

TEST_F(FileBridge, SecondCloseOfTheCurrentFileReportsClose) {
    put("game/c.dat", "x");
    ASSERT_GE(file_open(k, "c.dat", 0), 0);
    k.debug->frame_meter_warmup = 0;
    file_close_current(k);
    EXPECT_EQ(k.debug->frame_meter_warmup, 8);  // file work disturbs the frame timing
    EXPECT_TRUE(host.errors_.empty());
    k.debug->frame_meter_warmup = 0;
    file_close_current(k);  // closing keeps the handle word
    EXPECT_EQ(host.errors_, std::vector<E>{E::Close});
    EXPECT_EQ(k.debug->frame_meter_warmup, 8);

    // After a failed open there is nothing to close.
    host.errors_.clear();
    // The failed open replaces the stale handle with a negative one, and closing that adds no
    // report, so Open stands alone.
    file_open(k, "missing", 0);
    file_close_current(k);
    EXPECT_EQ(host.errors_, std::vector<E>{E::Open});
    EXPECT_EQ(host.files.open_files(), 0u);
}

TEST_F(FileBridge, LargeWritesGoInPiecesOfAtMost64000) {
    std::vector<std::uint8_t> bytes(130000);
    // The i / 251 term tells the pieces apart. 64000 is a multiple of 256, so i * 7 alone would
    // repeat exactly from one piece to the next; with the term, byte 0 is 0 and byte 64000 is 254.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    k.mem.write(data, bytes);
    ASSERT_GE(file_create(k, "big.dat"), 0);
    // Drops the calls made by start-up and file_create, leaving only the writes to count.
    host.calls.clear();
    EXPECT_EQ(file_write_chunked(k, data, 130000), 130000);
    ASSERT_EQ(host.calls.size(), 3u);
    const std::uint32_t counts[] = {64000, 64000, 2000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host.calls[i].code, 0x40);
        EXPECT_EQ(host.calls[i].count, counts[i]);
        EXPECT_EQ(host.calls[i].ptr, data + 64000 * i);
    }
    file_close_current(k);
    const std::optional<std::string> disk = get("game/big.dat");
    ASSERT_TRUE(disk);
    EXPECT_EQ(std::vector<std::uint8_t>(disk->begin(), disk->end()), bytes);

    // A failed piece ends the write with one report.
    host.errors_.clear();
    // The current handle is already closed, so the first piece fails; trying the other two would
    // add further reports.
    EXPECT_EQ(file_write_chunked(k, data, 130000), -1);
    EXPECT_EQ(host.errors_, std::vector<E>{E::Write});
}

TEST_F(FileBridge, CreateDeleteAndExistsReportAsTheyShould) {
    put("outside.dat", "x");
    put("cd/cd.dat", "x");
    // The name matches without regard to case, and option 0 also looks on the CD. Option 2 below
    // does not, and a plain "no" is not reported as an error.
    EXPECT_TRUE(file_exists(k, "CD.DAT", 0));
    EXPECT_FALSE(file_exists(k, "cd.dat", 2));
    EXPECT_FALSE(file_exists(k, "none", 0));
    EXPECT_EQ(host.files.open_files(), 0u);  // exists closes what it opened
    EXPECT_TRUE(host.errors_.empty());

    EXPECT_LT(file_create(k, "nodir\\new.dat"), 0);
    EXPECT_LT(file_create(k, "C:\\new.dat"), 0);
    EXPECT_EQ(host.errors_, (std::vector<E>{E::Create, E::Create}));

    host.errors_.clear();
    ASSERT_GE(file_create(k, "Gone.Dat"), 0);
    file_close_current(k);
    EXPECT_TRUE(file_delete(k, "gone.dat"));
    EXPECT_FALSE(fs::exists(root / "game/Gone.Dat"));
    EXPECT_FALSE(file_delete(k, "gone.dat"));
    EXPECT_FALSE(file_delete(k, "..\\outside.dat"));
    EXPECT_FALSE(file_delete(k, "cd.dat"));  // never on the CD
    EXPECT_EQ(host.errors_, (std::vector<E>{E::Del, E::Del, E::Del}));
    // A reported failure alone would not prove that the refused deletes left these files in place.
    EXPECT_TRUE(fs::exists(root / "outside.dat"));
    EXPECT_TRUE(fs::exists(root / "cd/cd.dat"));
}

}  // namespace
}  // namespace orvane

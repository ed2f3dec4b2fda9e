// The data-file opcodes through byte code: integers, text and arrays between
// a script's variables and its files, converted by the array's element type.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/kernel.h"
#include "tests/support/game.h"
#include "tests/support/packer.h"

namespace orvane {
namespace {

using test::Asm;
using test::Bytes;
namespace ex = test::ex;
namespace arg = test::arg;
using E = KernelError;

// The descriptor takes the 8 bytes below kArr, and the array with its guard byte ends at 0x140, so
// neither touches the longs at kNum and kNum + 4.
constexpr std::uint16_t kArr = 0x120;  // a local array of 32 bytes
constexpr std::uint16_t kNum = 0x180;  // a long
constexpr std::uint32_t kArrBytes = 32;

// A game whose main, after its first frame, runs `body` once. Before that
// the test lays out the array at kArr: one dimension of `bytes` bytes with
// element type `type`, holding `data` and 0xEE behind it.
struct DataGame {
    // Use one object per case: the game owns its directory, its kernel and its error list, so
    // files and errors do not carry over.
    test::Game g;
    Addr ctx() { return g.k().main_ctx; }
    Memory& m() { return g.m(); }
    std::vector<E>& errors() { return g.t.host.errors_; }

    // The order matters. The game must be running before there is a context to write to, and the
    // array must be in place before the step that executes body. Errors from the start are dropped
    // in between, so later checks see those of body alone. The result is false if either the start
    // or the step fails.
    bool start(const std::function<void(Asm&)>& body, std::uint8_t type, const Bytes& data,
               std::uint32_t bytes = kArrBytes) {
        if (g.run_main(body, kVars) != 0) return false;
        const Addr var = ctx() + kArr;
        m().put8(var - 1, 0);
        m().put8(var - 2, type);
        m().put16(var - 4, 0);
        m().put32(var - 8, bytes);
        // The fill takes one byte more than the array, so a transfer that runs too far by one
        // changes a known 0xEE. data goes over it afterwards and may be shorter than the array.
        m().fill(var, 0xEE, kArrBytes + 1);
        m().write(var, data);
        errors().clear();
        return g.step();
    }
    Bytes array(std::uint32_t n) {
        Bytes b(n);
        m().read(ctx() + kArr, b);
        return b;
    }
    Bytes file(const std::string& name) { return g.dir.read(name); }
    static constexpr std::uint32_t kVars = 0x400;
};

TEST(FileOps, ArraysGoOutInFileFormAndStayAsTheyWere) {
    // Longs lose their fraction on the way out and keep the low byte first: 0xA0 is raw 160, or
    // 2.5, and is written as 2; raw -64 is written as -1. Ints and 32-bit words are turned round
    // instead. Bytes that do not fill a whole element at the end go out unconverted.
    const struct Case {
        const char* what;
        std::uint8_t type;
        Bytes data;
        std::uint32_t count;
        Bytes file;
    } cases[] = {
        {"int words are big-endian", 2, {0x34, 0x12, 0x78, 0x56}, 4, {0x12, 0x34, 0x56, 0x78}},
        {"a long array writes its integer parts", 3, {0xA0, 0, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF}, 8,
         {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"32-bit words are big-endian", 4, {4, 3, 2, 1}, 4, {1, 2, 3, 4}},
        {"other types are bytes", 1, {1, 2, 3}, 3, {1, 2, 3}},
        {"the high flag bits do not change the type", 0x22, {0x34, 0x12}, 2, {0x12, 0x34}},
        {"a partial word goes out as it is", 2, {0x34, 0x12, 0x56}, 3, {0x12, 0x34, 0x56}},
        {"a partial long too", 3, {0x80, 0, 0, 0, 9, 8}, 6, {2, 0, 0, 0, 9, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataGame d;
        ASSERT_TRUE(d.start(
            [&](Asm& a) {
                a.op("file_op_open").z("out.dat").w(0x300);
                a.op("file_op_write_var", {arg::array(kArr), arg::d(c.count)});
            },
            c.type, c.data));
        EXPECT_EQ(d.file("out.dat"), c.file);
        // The 2.5 is what makes this check strict. Converting in place and back again would
        // restore the byte order of ints, but would turn 2.5 into 2.0.
        EXPECT_EQ(d.array(static_cast<std::uint32_t>(c.data.size())), c.data) << "the array is unchanged";
        EXPECT_TRUE(d.g.t.host.errors_.empty());
    }
}

TEST(FileOps, ArraysComeInConvertedByType) {
    // The way back: a long in the file is a whole number with its low byte first and is multiplied
    // by 64, so 2 becomes 0x80. The count is in bytes, so 6 bytes of longs are one element and two
    // bytes that stay as read.
    const struct Case {
        const char* what;
        std::uint8_t type;
        Bytes file;
        std::uint32_t count;
        Bytes array;
    } cases[] = {
        {"int words", 2, {0x12, 0x34, 0x56, 0x78}, 4, {0x34, 0x12, 0x78, 0x56}},
        {"6 bytes of ints are 3 words", 2, {1, 2, 3, 4, 5, 6}, 6, {2, 1, 4, 3, 6, 5}},
        {"a long 2 comes back as 2.0", 3, {2, 0, 0, 0}, 4, {0x80, 0, 0, 0}},
        {"6 bytes of longs: one dword, 2 bytes as read", 3, {1, 0, 0, 0, 7, 8}, 6, {0x40, 0, 0, 0, 7, 8}},
        {"32-bit words", 4, {1, 2, 3, 4}, 4, {4, 3, 2, 1}},
        {"bytes", 0, {9, 8, 7}, 3, {9, 8, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataGame d;
        d.g.dir.write("in.dat", c.file);
        ASSERT_TRUE(d.start(
            [&](Asm& a) {
                a.op("file_op_open").z("in.dat").w(0);
                a.op("file_op_read_var", {arg::array(kArr), arg::d(c.count)});
            },
            c.type, {}));
        Bytes want = c.array;
        // The array was filled with 0xEE, so one more byte than the count shows that nothing was
        // written behind the last one read.
        want.push_back(0xEE);
        EXPECT_EQ(d.array(c.count + 1), want);
        EXPECT_TRUE(d.g.t.host.errors_.empty());
    }
}

TEST(FileOps, IntegersAreFourBytesBigEndianAndTextKeepsItsTerminator) {
    DataGame d;
    ASSERT_TRUE(d.start(
        [](Asm& a) {
            a.op("file_op_open").z("n.dat").w(0x300);
            // The integer goes out as a whole number and not as raw bits: 1 is stored as 0, 0, 0,
            // 1, although its raw form is 64.
            a.op("file_op_write_int", {ex::num(1)}).op("file_op_write_int", {ex::num(-2)});
            a.op("file_op_write_text").z("hi");
            // Closing and opening again puts the reads at the start of the file. They must come in
            // the order of the writes, since the file holds no mark of where an integer ends and
            // text begins.
            a.op("file_op_close");
            // The expression form of the open.
            a.op("file_op_open").raw({0xFF}).e(ex::str("n.dat")).e(ex::num(0));
            a.op("file_op_read_int", {test::dst::global_long(kNum)});
            a.op("file_op_read_int", {test::dst::global_long(kNum + 4)});
        },
        0, {}));
    EXPECT_EQ(d.file("n.dat"), (Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 'h', 'i', 0}));
    // The integers come back as script numbers, 1 as raw 64 and -2 as raw -128.
    EXPECT_EQ(d.g.glong(kNum), 64);
    EXPECT_EQ(d.g.glong(kNum + 4), -128);
    EXPECT_TRUE(d.errors().empty());
}

TEST(FileOps, CreateMakesAnEmptyFileAndDeleteRemovesIt) {
    DataGame d;
    d.g.dir.write("old.dat", Bytes{1});
    ASSERT_TRUE(d.start(
        [](Asm& a) {
            a.op("file_op_create").raw({0}).e(ex::str("new.dat")).e(ex::num(0x20));
            a.op("file_op_delete").raw({0}).e(ex::str("old.dat"));
            // Deleting a file that is not there is the one error expected at the end. The script
            // goes on after it, and the deletion before it reports nothing.
            a.op("file_op_delete").raw({0}).e(ex::str("none.dat"));
        },
        0, {}));
    EXPECT_TRUE(std::filesystem::exists(d.g.dir.path() / "new.dat"));
    EXPECT_TRUE(d.file("new.dat").empty());
    EXPECT_FALSE(std::filesystem::exists(d.g.dir.path() / "old.dat"));
    EXPECT_EQ(d.errors(), std::vector<E>{E::Del});
}

TEST(FileOps, PackedFilesComeThroughTheUnpacker) {
    const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4, 5, 6, 7, 8};
    for (const bool interleave : {false, true}) {
        SCOPED_TRACE(interleave ? "PW60" : "PB60");
        DataGame d;
        d.g.dir.write("p.dat", test::pack(data, interleave));
        ASSERT_TRUE(d.start(
            [](Asm& a) {
                a.op("file_op_open").z("p.dat").w(0x800);
                // The count is in unpacked bytes: 16 is the length of data, whatever the packed
                // file takes on disk.
                a.op("file_op_read_var", {arg::array(kArr), arg::d(16)});
            },
            2, {}));
        Bytes want = data;
        // The array holds ints, so the unpacked bytes are still converted like those of a plain
        // file: 0x12, 0x34 arrives as 0x34, 0x12.
        for (std::size_t i = 0; i < want.size(); i += 2) std::swap(want[i], want[i + 1]);
        EXPECT_EQ(d.array(16), want);
        EXPECT_TRUE(d.errors().empty());
    }
}

TEST(FileOps, CountsStopAtTheStorage) {
    const Bytes big(0x1000, 0x5A);
    struct Case {
        const char* what;
        std::function<void(Asm&)> body;
        std::uint32_t room;  // bytes from kArr to the end of the variables
        bool read;
    };
    // 0x400 - 0x120 is 0x2E0, or 736 bytes. For an array among the variables the limit is the end
    // of the variables, not the 32 bytes its descriptor states.
    const std::uint32_t vars_room = DataGame::kVars - kArr;
    const Case cases[] = {
        {"an array in the variables reads up to their end",
         [](Asm& a) { a.op("file_op_read_var", {arg::array(kArr), arg::d(0x1000)}); }, vars_room, true},
        {"and writes up to it",
         [](Asm& a) { a.op("file_op_write_var", {arg::array(kArr), arg::d(0xFFFFFFFF)}); }, vars_room, false},
        {"raw bytes in",
         [](Asm& a) { a.op("file_op_read_bytes", {arg::w(kArr), ex::num(0x1000)}); }, vars_room, true},
        {"raw bytes out",
         [](Asm& a) { a.op("file_op_write_bytes", {arg::w(kArr), ex::num(0x1000)}); }, vars_room, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataGame d;
        d.g.dir.write("big.dat", big);
        ASSERT_TRUE(d.start(
            [&](Asm& a) {
                a.op("file_op_open").z("big.dat").w(c.read ? 0 : 0x200);
                c.body(a);
            },
            0, {}));
        // A count that is too big is reported once, and the part that fits is still transferred.
        EXPECT_EQ(d.errors(), std::vector<E>{E::IndexTooBig});
        if (c.read) {
            Bytes after(c.room);
            d.m().read(d.ctx() + kArr, after);
            EXPECT_EQ(after, Bytes(c.room, 0x5A));
        } else {
            // The file held 0x1000 bytes before, so the size also shows that nothing of the old
            // contents was left behind the bytes written.
            EXPECT_EQ(d.file("big.dat").size(), c.room);
        }
    }
}

TEST(FileOps, AnAllocatedArrayUsesItsBlockOrReportsThatItHasNone) {
    // Allocated: the data lie in the block, and a count past the block is cut there.
    DataGame d;
    ASSERT_TRUE(d.start(
        [](Asm& a) {
            a.op("var_op_array_alloc", {arg::array(kArr)});
            a.op("file_op_open").z("a.dat").w(0x300);
            a.op("file_op_write_var", {arg::array(kArr), arg::d(0x100000)});
        },
        0x82, {0, 0, 0, 0}));
    const Addr rec = d.g.k().arena.table + d.m().u32(d.ctx() + kArr);
    // The limit is the distance from the first data byte to the end of the block. The object need
    // not begin where the block does, so what lies in front of it is taken off the block's size.
    const std::uint32_t room = mem_block(d.g.k(), rec) + d.m().get(rec, Handle::size) - mem_object(d.g.k(), rec);
    EXPECT_EQ(d.file("a.dat").size(), room);
    EXPECT_EQ(d.errors(), std::vector<E>{E::IndexTooBig});

    // Not allocated: error 0x1A, and neither the file nor the variable changes.
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "read" : "write");
        DataGame u;
        u.g.dir.write("u.dat", Bytes{1, 2, 3, 4});
        // The variable starts as zero and nothing allocates it. Without the check, the transfer
        // would use the four bytes of the handle itself as data.
        ASSERT_TRUE(u.start(
            [&](Asm& a) {
                a.op("file_op_open").z("u.dat").w(2);
                a.op(read ? "file_op_read_var" : "file_op_write_var", {arg::array(kArr), arg::d(4)});
            },
            0x82, {0, 0, 0, 0}));
        EXPECT_EQ(u.errors(), std::vector<E>{E::ArrayNotAllocated});
        EXPECT_EQ(u.file("u.dat"), (Bytes{1, 2, 3, 4}));
        // Four zero bytes of handle and the 0xEE behind them: a read into the variable would have
        // put 1, 2, 3, 4 there.
        EXPECT_EQ(u.array(5), (Bytes{0, 0, 0, 0, 0xEE}));
    }
}

// A write that fails and is answered Esc leaves the kernel with the long
// array still holding its fractions.
TEST(FileOps, AFailedWriteLeavesTheArrayWhole) {
    DataGame d;
    // The file has to exist, so that the open succeeds and the write is the first thing to fail.
    d.g.dir.write("ro.dat", Bytes{});
    d.g.t.host.answer(ErrorAnswer::Esc);
    // The result is not checked here, because Esc ends the run in the middle of the step.
    d.start(
        [](Asm& a) {
            a.op("file_op_open").z("ro.dat").w(0);
            a.op("file_op_write_var", {arg::array(kArr), arg::d(8)});
        },
        3, {0xA0, 0, 0, 0, 0x60, 0, 0, 0});
    EXPECT_EQ(d.errors(), std::vector<E>{E::Write});
    // The values are 2.5 and 1.5. An array converted in place and abandoned at the failure would
    // hold the whole numbers 2 and 1.
    EXPECT_EQ(d.array(8), (Bytes{0xA0, 0, 0, 0, 0x60, 0, 0, 0}));
}

}  // namespace
}  // namespace orvane

/*
 * Checks the unpacking of packed data files, and the interleave step that may follow it, against
 * hand-made streams, round trips and a slower-path reference. A test builds a file image in
 * memory; decode() writes it to disk, opens it through the kernel, unpacks it into one shared
 * destination and returns the bytes, the state of the guards and the errors reported. The
 * destination is refilled with guard bytes before each run, so the same value also marks output
 * that was not reached. The interleave test skips the file and works on kernel memory directly.
 * The random inputs have fixed seeds, so a failing case comes back on the next run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"
#include "kernel/file.h"
#include "tests/support/packer.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::PackStream;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuard = 0xEE;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Data that gives the packer work for every selector: copies of earlier
// pieces, near and far, short and long, between runs of noise.
Bytes mixed_data(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes d;
    while (d.size() < n) {
        const std::uint32_t kind = rng() % 4;
        // The first 64 bytes are noise whatever the kind, so the copies below have something to
        // reach back into.
        if (kind == 0 || d.size() < 64) {
            for (std::uint32_t i = 4 + rng() % 24; i > 0; --i) d.push_back(static_cast<std::uint8_t>(rng()));
        } else {
            const std::size_t reach = kind == 1 ? 16 : kind == 2 ? 2000 : 60000;
            // The distance is at least 1 and never more than what exists, so the copy starts
            // inside the data even when the chosen reach is larger than it.
            const std::size_t back = 1 + rng() % std::min(reach, d.size());
            // About a third of the copies are 2 to 4 bytes long, the lengths with selectors of
            // their own; the others are 5 to 64 and need a long match.
            const std::uint32_t len = rng() % 3 == 0 ? 2 + rng() % 3 : 5 + rng() % 60;
            const std::size_t from = d.size() - back;
            // Reading d while it grows lets a copy overlap itself: with back = 1 and len = 5 the
            // last byte is repeated five times.
            for (std::uint32_t i = 0; i < len; ++i) d.push_back(d[from + i]);
            d.push_back(static_cast<std::uint8_t>(rng()));  // ends the match
        }
    }
    d.resize(n);
    return d;
}

// A started kernel with a game directory; decode() opens a packed file as
// the data-file reader would and unpacks it between guard bytes.
class Unpack : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_test_dir("unpack", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        t.host.files.set_game_dir(dir);
        t.start();
    }
    void TearDown() override { fs::remove_all(dir); }

    struct Result {
        // This is the return of res_unpack alone; the interleave step does not change it.
        bool ok;
        Bytes out;  // the destination after the decode
        bool guards_intact;
        std::vector<KernelError> errors;
    };

    // One destination for every size: a kernel maps only so many regions.
    Addr region(std::uint32_t size) {
        EXPECT_LE(size, kMaxCount);
        if (dst_ == 0) dst_ = t.k.mem.map(kMaxCount + 2 * kPad, "destination");
        return dst_;
    }

    Result decode(const Bytes& file, std::uint32_t count, bool interleave = false) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the kernel opens the file. Opening it also truncates what the previous decode
        // left under the same name.
        std::ofstream(dir / "data.pak", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        Kernel& k = t.k;
        const Addr base = region(count);
        // The fill covers both pads and the space between them. It wipes the output of an earlier
        // decode, which would otherwise pass for bytes written by this one.
        k.mem.fill(base, kGuard, count + 2 * kPad);
        t.host.errors_.clear();
        EXPECT_GE(file_open(k, "data.pak", FO_PACKED_CHECK), 0);
        EXPECT_EQ(k.file_packed, 0xA0);
        Result r;
        r.ok = res_unpack(k, base + kPad, count);
        // Unpacking leaves the bytes in stream order; the reordering is a second call over the
        // same range, made only after the whole output is there.
        if (interleave) {
            EXPECT_EQ(k.file_interleave, 1);
            res_unpack_interleave(k, base + kPad, count);
        }
        file_close_current(k);
        // The output is read back even when the unpack failed, because the tests also check how
        // far it got.
        r.out.resize(count);
        k.mem.read(base + kPad, r.out);
        Bytes pad(kPad);
        k.mem.read(base, pad);
        r.guards_intact = std::all_of(pad.begin(), pad.end(), [](std::uint8_t b) { return b == kGuard; });
        // The rear guard starts right after count bytes, not at the end of the mapped region, so a
        // single byte too many shows at any size.
        k.mem.read(base + kPad + count, pad);
        r.guards_intact = r.guards_intact && std::all_of(pad.begin(), pad.end(), [](std::uint8_t b) { return b == kGuard; });
        r.errors = t.host.errors_;
        return r;
    }

    // The reference's view of the same file: its output, the rest untouched.
    static Bytes expected(const test::RefUnpack& ref, std::uint32_t count) {
        Bytes e = ref.out;
        // For example, a reference that stops after "abc" with a count of 10 gives those three
        // bytes and seven guard bytes, just as decode() finds them.
        e.resize(count, kGuard);
        return e;
    }

    static constexpr std::uint32_t kPad = 64;
    fs::path dir;
    test::TestKernel t;
    // The largest count any test asks for; with both pads the region is 1,000,129 bytes.
    static constexpr std::uint32_t kMaxCount = 1000001;
    // Zero means not mapped yet. The fixture is built anew for each test, so each test maps its
    // region at most once.
    Addr dst_ = 0;
};

TEST_F(Unpack, ExamplesOfTheFormat) {
    // d = 0 with length 5 repeats the previous byte five times, with either
    // long-match selector.
    for (unsigned sel : {0u, 4u}) {
        PackStream s;
        s.literals("A").match(sel, 0, 5);
        EXPECT_EQ(decode(test::packed_file("PB60", 6, s), 6).out, bytes_of("AAAAAA"));
    }
    // The 2-bit groups 3, 3, 1 make a run of 1 + 3 + 3 + 1 = 8 literals.
    PackStream raw;
    // The single 1 bit announces a run of literals. A group of 3 says that another group follows,
    // and the first smaller one ends the length.
    raw.bits(1, 1).bits(3, 2).bits(3, 2).bits(1, 2);
    for (char c : std::string("literals")) raw.bits(static_cast<std::uint8_t>(c), 8);
    PackStream lit;
    lit.literals("literals");
    EXPECT_EQ(raw.body(), lit.body());
    const Result r = decode(test::packed_file("PB60", 8, raw), 8);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, bytes_of("literals"));
    // Short matches: each of the lengths 2, 3 and 4 on both of its selectors.
    PackStream m;
    // A match copies from d + 1 bytes back. After "xyzxyyy", match(2, 4, 3) goes back five bytes
    // from position 7 to position 2 and copies "zxy". The last match goes back four and copies
    // twelve, so it reads bytes it has just made.
    m.literals("xyz").match(1, 2, 2).match(5, 0, 2).match(2, 4, 3).match(6, 1, 3).match(3, 5, 4).match(7, 0, 4)
        .match(4, 3, 12);
    const std::string want = "xyz" "xy" "yy" "zxy" "xyx" "zxyx" "xxxx" "xxxxxxxxxxxx";
    EXPECT_EQ(decode(test::packed_file("PB60", 33, m), 33).out, bytes_of(want));
    // "PW60": a, b, c, d becomes a, c, b, d.
    PackStream w;
    w.literals("abcd");
    const Result i = decode(test::packed_file("PW60", 4, w), 4, true);
    EXPECT_EQ(i.out, bytes_of("acbd"));
    EXPECT_TRUE(i.errors.empty());
}

TEST_F(Unpack, PackedDataRoundTripsAcrossTheRefills) {
    struct Case {
        const char* what;
        test::PackWidths widths;
        std::size_t size;
        bool interleave;
    } cases[] = {
        {"usual widths", test::kPackWidths, 150000, false},
        {"usual widths, interleaved", test::kPackWidths, 150000, true},
        {"all 16", {16, 16, 16, 16, 16, 16, 16, 16}, 100000, false},
        {"all 1", {1, 1, 1, 1, 1, 1, 1, 1}, 30000, false},
        {"mixed", {1, 2, 3, 4, 13, 14, 15, 16}, 70000, true},
        {"tiny", test::kPackWidths, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = mixed_data(c.size, static_cast<std::uint32_t>(c.size));
        std::array<unsigned, 8> uses{};
        const Bytes file = test::pack(data, c.interleave, c.widths, &uses);
        // The 30,000-byte case with 1-bit widths and the tiny one are left out: neither is
        // required to shrink or to fill several pieces.
        if (c.size >= 60000) {
            EXPECT_GT(file.size(), 2 * 10000u);  // several pieces of the stream
            EXPECT_LT(file.size(), data.size());
        }
        // Only the first two cases must use all eight selectors; three bytes cannot, and other
        // widths are not held to it.
        if (c.widths == test::kPackWidths && c.size > 1000) {
            for (unsigned v = 0; v < 8; ++v) EXPECT_GT(uses[v], 0u) << "selector " << v;
        }
        const Result r = decode(file, static_cast<std::uint32_t>(data.size()), c.interleave);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.guards_intact);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_TRUE(r.out == data);
        if (!c.interleave) {
            EXPECT_TRUE(test::reference_unpack(file, static_cast<std::uint32_t>(data.size())).out == data);
        }
    }
}

TEST_F(Unpack, BadStreamsStopWithReadAndWriteNothingOutside) {
    // The size given here is 0 for every stream, yet the cases expect up to their own count of
    // bytes: the caller's count sets the length.
    auto file_of = [](PackStream& s) { return test::packed_file("PB60", 0, s); };
    PackStream long_run;
    long_run.literals(Bytes(30000, 'q'));
    Bytes truncated = file_of(long_run);
    truncated.resize(12 + 8 + 25000);  // ends inside the run, past two refills

    PackStream zero({0, 4, 6, 8, 16, 10, 12, 16}), wide({8, 4, 6, 8, 16, 10, 12, 17});
    zero.literals("abc");
    wide.literals("abc");
    PackStream first_match, before_start, after_run_end;
    first_match.match(1, 0, 2);                      // nothing to copy from yet
    before_start.literals("ab").match(1, 2, 2);      // d + 1 = 3 > 2 bytes made
    after_run_end.literals("abc");                   // asked for more than there is
    PackStream cut_run, cut_match;
    cut_run.literals("abcdefgh");
    cut_match.literals("ab").match(0, 1, 40);

    struct Case {
        const char* what;
        Bytes file;
        std::uint32_t count;
        bool ok;
        std::string out;  // the start of the destination; the rest is untouched
    } cases[] = {
        {"width 0", file_of(zero), 3, false, ""},
        {"width 17", file_of(wide), 3, false, ""},
        {"match first", file_of(first_match), 4, false, ""},
        {"match before the start", file_of(before_start), 4, false, "ab"},
        {"file ends after the stream", file_of(after_run_end), 10, false, "abc"},
        {"file ends inside a run", truncated, 30000, false, std::string((25000 * 8 - 1 - 20000) / 8, 'q')},
        {"no stream at all", Bytes{'P', 'B', '6', '0', 0, 0, 0, 0, 0, 0, 0, 0}, 4, false, ""},
        {"widths cut short", Bytes{'P', 'B', '6', '0', 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8}, 4, false, ""},
        {"a run past the end is cut", file_of(cut_run), 5, true, "abcde"},
        {"a match past the end is cut", file_of(cut_match), 11, true, "abababababa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = decode(c.file, c.count);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.errors, c.ok ? std::vector<KernelError>{} : std::vector<KernelError>{KernelError::Read});
        Bytes want = bytes_of(c.out);
        want.resize(c.count, kGuard);
        EXPECT_TRUE(r.out == want);
        EXPECT_TRUE(r.guards_intact);
        // The reference has to meet the same hand-written results, since the damaged-stream test
        // takes its word for what is right.
        const test::RefUnpack ref = test::reference_unpack(c.file, c.count);
        EXPECT_EQ(ref.ok, c.ok);
        EXPECT_TRUE(expected(ref, c.count) == want);
    }

    // Without a file to read, the read's own report is the only one.
    t.host.errors_.clear();
    t.k.file_current = -1;
    EXPECT_FALSE(res_unpack(t.k, region(4) + kPad, 4));
    EXPECT_EQ(t.host.errors_, std::vector<KernelError>{KernelError::Read});
}

TEST_F(Unpack, FastDecoderAgreesWithTheReferenceOnDamagedStreams) {
    std::mt19937 rng(1234);
    const Bytes data = mixed_data(40000, 99);
    const Bytes good = test::pack(data);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes file;
        std::uint32_t count;
        if (round % 3 == 0) {
            // Noise behind valid widths.
            file = {'P', 'B', '6', '0', 0, 0, 0, 0, 0, 0, 0, 0};
            // Widths stay within 1 to 16, so these rounds get past the width check and into the
            // noise.
            for (int i = 0; i < 8; ++i) file.push_back(static_cast<std::uint8_t>(1 + rng() % 16));
            for (std::uint32_t i = rng() % 3000; i > 0; --i) file.push_back(static_cast<std::uint8_t>(rng()));
            count = 1 + rng() % 20000;
        } else {
            // A good file with a few bits flipped and perhaps cut short.
            file = good;
            // Offsets start at 20, past the 12-byte header and the eight widths, so the file still
            // opens as packed and only the stream is damaged. Two flips may hit the same bit and
            // cancel out.
            for (std::uint32_t i = 1 + rng() % 4; i > 0; --i)
                file[20 + rng() % (file.size() - 20)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            if (rng() % 2) file.resize(20 + rng() % (file.size() - 20));
            // The count is 39,901 to 40,000, so some rounds stop before the stream's own end.
            count = static_cast<std::uint32_t>(data.size()) - rng() % 100;
        }
        const test::RefUnpack ref = test::reference_unpack(file, count);
        const Result r = decode(file, count);
        // Damage need not make a decode fail; the reference decides, and both must stop at the
        // same byte.
        EXPECT_EQ(r.ok, ref.ok);
        EXPECT_TRUE(r.out == expected(ref, count));
        EXPECT_TRUE(r.guards_intact);
        EXPECT_EQ(r.errors.size(), ref.ok ? 0u : 1u);
    }
}

TEST_F(Unpack, InterleaveMatchesThePermutationAndStaysInside) {
    Kernel& k = t.k;
    std::mt19937 rng(7);
    // 352,768 is the last count whose bit table fits the unpack buffer.
    for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 10u, 11u, 4096u, 352768u, 352772u, 1000000u, 1000001u}) {
        SCOPED_TRACE(n);
        Bytes in(n);
        for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(rng());
        const Addr base = region(n);
        k.mem.fill(base, kGuard, n + 2 * kPad);
        // The input must go in after the fill, which covers this range too.
        k.mem.write(base + kPad, in);
        // The pattern shows whether the step uses the core block's save area as scratch space; it
        // must come through unchanged at every count.
        k.mem.fill(k.core.save, 0x5A, CoreBlock::kSave);

        res_unpack_interleave(k, base + kPad, n);

        Bytes out(n);
        k.mem.read(base + kPad, out);
        EXPECT_TRUE(out == test::reference_interleave(in));
        for (std::uint32_t i = 0; i < kPad; ++i) {
            ASSERT_EQ(k.mem.u8(base + i), kGuard);
            ASSERT_EQ(k.mem.u8(base + kPad + n + i), kGuard);
        }
        for (std::uint32_t i = 0; i < CoreBlock::kSave; ++i) ASSERT_EQ(k.mem.u8(k.core.save + i), 0x5A);
    }
}

}  // namespace
}  // namespace orvane

/*
 * Compares span_draw with the slow reference on identical noisy buffers, then pins both to spans
 * whose bytes are worked out by hand. Case describes one comparison, and expect_same_as_reference
 * builds the texture and the two buffers from its seed and checks every byte, margins included.
 * Fixed supplies small, predictable tables for the hand-worked spans and for inputs that must be
 * refused without a write. The last tests cover the lookup of a member by width, the number of
 * shade rows a light needs, and the choice of driver and family from a mode byte.
 */
#include "engine/spans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/span_reference.h"
#include "kernel/screen.h"

namespace orvane {
namespace {

using F = SpanFamily;

constexpr int kShadeRows = 64 + 2;  // every light row, then an identity and a remap row
// The last of the 66 rows. A 16-bit light shifted down by ten ends at row 63, so only a fixed row
// can select this one.
constexpr int kRemapRow = 65;

std::string name(SpanFamily f) { return span_family_name(f); }

// Tables in which a wrong row, texel or background shows: each shade row and
// each blend row and column is a different permutation of 0 to 255, so
// every row holds exactly one 0 (at a column that moves from row to row).
struct Tables {
    std::vector<std::uint8_t> shade = std::vector<std::uint8_t>(kShadeRows * 256);
    std::vector<std::uint8_t> blend = std::vector<std::uint8_t>(kBlendBytes);
    Tables() {
        // 167 is odd, so stepping the column runs through all 256 values before one repeats; the
        // row only shifts the sequence. Column 0 holds 13 in row 0 and 72 in row 1.
        for (int r = 0; r < kShadeRows; ++r)
            for (int c = 0; c < 256; ++c) shade[r * 256 + c] = std::uint8_t(c * 167 + r * 59 + 13);
        // The two factors differ so that swapped indices show: entry (1, 0) is 98 and entry (0, 1)
        // is 36.
        for (int d = 0; d < 256; ++d)
            for (int s = 0; s < 256; ++s) blend[d * 256 + s] = std::uint8_t(d * 91 + s * 29 + 7);
    }
};

const Tables& tables() {
    // Built on the first call and kept until the program ends, because the inputs hold views of
    // these vectors and not copies.
    static const Tables t;
    return t;
}

// A texture whose texels differ along a row and down a column (no two of
// the first 256 of a row alike), with texel 0 at scattered places.
std::vector<std::uint8_t> texture(int lw, int lh, std::uint32_t seed) {
    const int w = 1 << lw, h = 1 << lh;
    std::vector<std::uint8_t> t(std::size_t(w) * h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t[y * w + x] = std::uint8_t(x * 13 + y * 71 + 1);
    // Gives the keyed families texels to skip. Positions may repeat, so these draws clear at most
    // a fifth of the texels: up to 6 of the 32 in a 16 x 2 texture.
    for (int k = 0; k < w * h / 5; ++k) t[rng() % t.size()] = 0;
    return t;
}

// Seeded noise as the background, so that a wrongly read background or a stray write is likely to
// show as a different byte.
struct Screen {
    std::vector<std::uint8_t> bytes;
    explicit Screen(std::size_t n, std::uint32_t seed) : bytes(n) {
        std::mt19937 rng(seed);
        for (std::uint8_t& b : bytes) b = std::uint8_t(rng());
    }
};

// One span, drawn both ways on copies of the same screen.
struct Case {
    // HandCasesMatchTheReference fills this struct by position. Neighbouring fields share a type,
    // so reordering them could compile and still mix up light, u and v.
    SpanFamily family = SpanFamily::F1;
    int lw = 6, lh = 5;
    std::int32_t count = 0;
    std::uint16_t light = 0, u = 0, v = 0;
    std::int16_t light_step = 0, u_step = 0, v_step = 0;
    std::int32_t row = 3;
    std::uint8_t colour = 77;
    std::vector<SpanRecord> records;
    std::uint32_t seed = 1;
};

constexpr std::size_t kLead = 16;  // bytes before the span that must stay untouched

// The assertions here return from this helper only; callers must look at HasFatalFailure to stop
// their own loops.
void expect_same_as_reference(const Case& c, const std::string& what) {
    const std::vector<std::uint8_t> tex = texture(c.lw, c.lh, c.seed);
    const std::size_t span_bytes = static_cast<std::size_t>(span_dest_bytes(c.family, c.count));
    // Sixteen spare bytes follow the span. They lie inside dest, so the bounds check would not
    // object to a write there, but the comparison below does.
    Screen fast(kLead + span_bytes + 16, c.seed * 7 + 3);
    // Copied before either drawer runs, so both start from the same background.
    Screen slow = fast;
    // The result holds views of the texture, the screen, the case's records and the shared tables,
    // and is valid only while those live.
    const auto inputs = [&](Screen& s) {
        SpanInputs in;
        in.dest = std::span<std::uint8_t>(s.bytes).subspan(kLead);
        in.count = c.count;
        in.texels = tex;
        in.log2_width = c.lw;
        in.log2_height = c.lh;
        in.shade = tables().shade;
        in.blend = tables().blend;
        in.light = c.light;
        in.light_step = c.light_step;
        in.row = c.row;
        in.u = c.u;
        in.v = c.v;
        in.u_step = c.u_step;
        in.v_step = c.v_step;
        in.colour = c.colour;
        in.records = c.records;
        return in;
    };
    ASSERT_TRUE(span_draw(c.family, inputs(fast))) << what;
    span_reference_draw(c.family, inputs(slow));
    ASSERT_EQ(fast.bytes.size(), slow.bytes.size());
    for (std::size_t i = 0; i < fast.bytes.size(); ++i) {
        // The index is reported relative to the span's start, so a negative number means a byte in
        // the lead was changed.
        ASSERT_EQ(int(fast.bytes[i]), int(slow.bytes[i])) << what << ": byte " << int(i) - int(kLead);
    }
}

std::vector<SpanRecord> records_for(std::int32_t count, std::mt19937& rng) {
    // One record for each started block of 32: 33 steps need two, 32 need one and 0 need none.
    std::vector<SpanRecord> r(std::size_t((count + 31) / 32));
    for (SpanRecord& x : r) {
        x.u = std::uint16_t(rng());
        x.v = std::uint16_t(rng());
        // Steps run from -512 to 511, which is two texels back to just under two forward in 8.8.
        x.u_step = std::int16_t(rng() % 1024) - 512;
        x.v_step = std::int16_t(rng() % 1024) - 512;
    }
    return r;
}

bool perspective(SpanFamily f) { return span_family_info(f).mapping == SpanMapping::Perspective; }

// The counts around a block, steps both ways, coordinates that wrap at the
// texture's edges, and lights that cross rows: every family at every width.
TEST(Spans, HandCasesMatchTheReference) {
    struct Steps {
        std::uint16_t light, u, v;
        std::int16_t light_step, u_step, v_step;
    };
    const Steps steps[] = {
        {0x4000, 0x0000, 0x0000, 0x0100, 0x0100, 0x0080},   // one texel a step, a row each 4 steps
        {0xFFFE, 0x0280, 0x0140, -0x0200, -0x0180, -0x0300},  // everything going down through 0
        {0x0000, 0xFF00, 0xFF80, 0x0042, 0x0333, 0x0777},    // starts on the last texel and wraps
        {0x8000, 0x1234, 0x5678, 0x0000, 0x0000, 0x0000},    // no steps
        {0x7FFE, 0x0000, 0x0000, 0x0002, 0x7FFF, -0x8000},   // the widest steps
    };
    // 31 to 33 and 63 to 65 lie on both sides of a block of 32. Count 0 must leave the buffer
    // alone, and count 1 gives a solid pair family no whole pair.
    const std::int32_t counts[] = {0, 1, 2, 31, 32, 33, 63, 64, 65, 100};
    std::mt19937 rng(99);
    // Families are walked by number, which relies on the enumerators running from 0 without gaps.
    for (int fi = 0; fi < kSpanFamilies; ++fi) {
        const auto f = static_cast<SpanFamily>(fi);
        for (int lw = kSpanMinLog2Width; lw <= kSpanMaxLog2Width; ++lw) {
            // Textures 2, 8 and 256 lines high; the last uses the whole integer part of v.
            for (const int lh : {1, 3, 8}) {
                for (const Steps& s : steps) {
                    for (const std::int32_t n : counts) {
                        Case c{f, lw, lh, n, s.light, s.u, s.v, s.light_step, s.u_step, s.v_step, 5, 77, {}, 1};
                        // Remap families index the shade table with the fixed row alone, so they
                        // are given the row that no light can reach.
                        if (span_family_info(f).effect == SpanEffect::Remap) c.row = kRemapRow;
                        if (perspective(f)) c.records = records_for(n, rng);
                        c.seed = static_cast<std::uint32_t>(fi * 1000 + lw * 100 + n);
                        expect_same_as_reference(c, name(f) + " width " + std::to_string(1 << lw) + " height " +
                                                        std::to_string(1 << lh) + " count " + std::to_string(n));
                        // Without this, one broken family would repeat its failure for every
                        // remaining combination.
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

TEST(Spans, SeededSweepMatchesTheReference) {
    // A fixed seed makes each run draw the same cases. All values come from this one generator in
    // order, so adding or removing a draw changes every case after it.
    std::mt19937 rng(20261218);
    for (int fi = 0; fi < kSpanFamilies; ++fi) {
        const auto f = static_cast<SpanFamily>(fi);
        for (int lw = kSpanMinLog2Width; lw <= kSpanMaxLog2Width; ++lw) {
            for (int k = 0; k < 60; ++k) {
                Case c;
                c.family = f;
                c.lw = lw;
                c.lh = int(1 + rng() % 8);
                c.count = std::int32_t(rng() % 300);
                c.light = std::uint16_t(rng());
                // From -1024 to 1023, at most one shade row a step in either direction.
                c.light_step = std::int16_t(std::int32_t(rng() % 2048) - 1024);
                c.u = std::uint16_t(rng());
                c.v = std::uint16_t(rng());
                c.u_step = std::int16_t(rng());
                c.v_step = std::int16_t(rng());
                // Takes in the two rows beyond the 64 light rows, which a fixed row may name.
                c.row = int(rng() % kShadeRows);
                c.colour = std::uint8_t(rng());
                if (perspective(f)) c.records = records_for(c.count, rng);
                c.seed = rng();
                expect_same_as_reference(c, name(f) + " width " + std::to_string(1 << lw) + " sweep " +
                                                std::to_string(k));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// A few spans worked out by hand, so that the reference itself is pinned.
struct Fixed {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(2 * kSpanRowBytes, 0xEE);
    std::vector<std::uint8_t> tex = std::vector<std::uint8_t>(16 * 2);
    std::vector<std::uint8_t> shade = std::vector<std::uint8_t>(64 * 256);
    std::vector<std::uint8_t> blend = std::vector<std::uint8_t>(kBlendBytes);
    // Its views point into the vectors above. A copied Fixed would still draw into the original's
    // screen.
    SpanInputs in;
    Fixed() {
        for (int i = 0; i < 32; ++i) tex[i] = std::uint8_t(i);  // texel = v x 16 + u
        // The largest value is 63 x 4 + 3 = 255, so nothing wraps. A result names its row and the
        // texel's low two bits: 14 is row 3 with a texel ending in 2.
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 256; ++c) shade[r * 256 + c] = std::uint8_t(r * 4 + (c & 3));
        // Exclusive or makes the expected blends easy to work out, but it is symmetric and cannot
        // reveal swapped indices; the other tables can.
        for (int d = 0; d < 256; ++d)
            for (int s = 0; s < 256; ++s) blend[d * 256 + s] = std::uint8_t(d ^ s);
        in.dest = screen;
        in.texels = tex;
        in.log2_width = 4;
        in.log2_height = 1;
        in.shade = shade;
        in.blend = blend;
    }
};

TEST(Spans, LitSpanLooksUpLightRowAndWrappedTexel) {
    Fixed t;
    t.in.count = 3;
    t.in.light = 0x0400;       // row 1
    t.in.light_step = 0x0400;  // one row a pixel
    t.in.u = 0x0F00;           // the last column, then wrapping to 0 and 1
    t.in.u_step = 0x0100;
    t.in.v = 0x0180;  // second line
    ASSERT_TRUE(span_draw(F::F1, t.in));
    // texels 31, 16, 17 on rows 1, 2, 3
    EXPECT_EQ(t.screen[0], 1 * 4 + 3);
    EXPECT_EQ(t.screen[1], 2 * 4 + 0);
    EXPECT_EQ(t.screen[2], 3 * 4 + 1);
    EXPECT_EQ(t.screen[3], 0xEE);
}

TEST(Spans, TwoByTwoBlendTakesTheBackgroundOfItsSide) {
    for (const auto& [family, side] : {std::pair{F::F14, 1}, std::pair{F::F12, 0}}) {
        Fixed t;
        t.screen[0] = 0x10;
        t.screen[1] = 0x20;
        t.in.count = 1;
        t.in.u = 0x0500;
        t.in.row = 0;
        ASSERT_TRUE(span_draw(family, t.in));
        // F14 takes the right pixel and expects 0x20 ^ 1 = 0x21; F12 takes the left and expects
        // 0x11. All four pixels get that value, although the lower two start as 0xEE.
        const std::uint8_t want = std::uint8_t((side ? 0x20 : 0x10) ^ 1);  // texel 5 shades to 1 on row 0
        for (const int at : {0, 1, kSpanRowBytes, kSpanRowBytes + 1}) EXPECT_EQ(t.screen[at], want) << name(family);
        EXPECT_EQ(t.screen[2], 0xEE);
    }
}

TEST(Spans, KeyedFamiliesLeaveTheBackgroundWhereTheTexelIsZero) {
    Fixed t;
    t.in.count = 4;
    t.in.u_step = 0x0100;  // texels 0, 1, 2, 3
    t.in.light = 0x0800;   // row 2: texel 0 shades to 8, not 0
    ASSERT_TRUE(span_draw(F::F3, t.in));
    // A drawer that tested the shaded colour instead of the texel would write 8 here.
    EXPECT_EQ(t.screen[0], 0xEE);
    EXPECT_EQ(t.screen[1], 9);
    EXPECT_EQ(t.screen[3], 11);
}

TEST(Spans, SolidPairsWriteTheOddLastPixelWithTheLastColour) {
    Fixed t;
    t.in.count = 5;
    t.in.colour = 2;
    t.in.light = 0x0400;
    t.in.light_step = 0x0800;  // the driver's doubled step: two rows a pair
    ASSERT_TRUE(span_draw(F::T2, t.in));
    // Pair 0 has light 0x0400, row 1, giving 4 + 2 = 6. Pair 1 has 0x0C00, row 3, giving 14.
    // Lighting the fifth pixel as a third pair would use row 5 and give 22.
    const std::uint8_t want[] = {6, 6, 14, 14, 14, 0xEE};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(t.screen[x], want[x]) << x;
        EXPECT_EQ(t.screen[kSpanRowBytes + x], want[x]) << x;
    }
}

TEST(Spans, PerspectiveBlocksTakeTheirOwnRecord) {
    Fixed t;
    // 33 pixels: one pixel from the first record, then 32 from the second.
    const SpanRecord records[] = {{0x0300, 0, 0, 0}, {0x0900, 0x0100, 0x0000, 0}};
    t.in.count = 33;
    t.in.records = records;
    ASSERT_TRUE(span_draw(F::F15, t.in));
    EXPECT_EQ(t.screen[0], 3);
    for (int x = 1; x < 33; ++x) EXPECT_EQ(t.screen[x], (16 + 9) & 3) << x;
    EXPECT_EQ(t.screen[33], 0xEE);
}

TEST(Spans, RejectsSpansThatLeaveTheirBuffersAndDrawsNothing) {
    struct Bad {
        const char* what;
        SpanFamily family;
        // Spoils one aspect of inputs that are otherwise good. It is a plain function pointer, so
        // the lambdas cannot capture; the fixture is passed in for those that shorten a table.
        void (*spoil)(SpanInputs&, Fixed&);
    };
    // Several cases miss by the least amount. The 2 x 2 span has kSpanRowBytes + 3 bytes, but its
    // two blocks end at kSpanRowBytes + 4. Light 0x5000 is row 20 of a table holding rows 0 to 19.
    // Light 0 with step -2 wraps to row 63 when only 63 rows exist. A width of 8 needs fewer
    // texels than are supplied, so it is refused for the width itself.
    const Bad cases[] = {
        {"negative count", F::F1, [](SpanInputs& in, Fixed&) { in.count = -1; }},
        {"one pixel past the screen", F::F5,
         [](SpanInputs& in, Fixed&) { in.count = static_cast<std::int32_t>(in.dest.size()) + 1; }},
        {"second row past the screen", F::F2,
         [](SpanInputs& in, Fixed&) { in.dest = in.dest.subspan(in.dest.size() - kSpanRowBytes - 3); in.count = 2; }},
        {"second row of a solid pair", F::T2,
         [](SpanInputs& in, Fixed&) { in.dest = in.dest.subspan(in.dest.size() - kSpanRowBytes - 2); in.count = 3; }},
        {"texture too small", F::F1, [](SpanInputs& in, Fixed&) { in.log2_height = 2; }},
        {"texture too narrow", F::F5, [](SpanInputs& in, Fixed&) { in.log2_width = 3; }},
        {"texture too wide", F::F5, [](SpanInputs& in, Fixed&) { in.log2_width = 9; }},
        {"texture too low", F::F5, [](SpanInputs& in, Fixed&) { in.log2_height = 0; }},
        {"light past the shade rows", F::F1,
         [](SpanInputs& in, Fixed& t) { in.shade = std::span(t.shade).first(20 * 256); in.light = 0x5000; }},
        {"light running into missing rows", F::T3,
         [](SpanInputs& in, Fixed& t) { in.shade = std::span(t.shade).first(4 * 256); in.light_step = 0x0100; }},
        {"light wrapping below 0", F::F13,
         [](SpanInputs& in, Fixed& t) { in.shade = std::span(t.shade).first(63 * 256); in.light_step = -2; }},
        {"row past the shade rows", F::F5, [](SpanInputs& in, Fixed&) { in.row = 64; }},
        {"negative row", F::T5, [](SpanInputs& in, Fixed&) { in.row = -1; }},
        {"blend table short", F::F8, [](SpanInputs& in, Fixed& t) { in.blend = std::span(t.blend).first(65535); }},
        {"records short", F::F19, [](SpanInputs& in, Fixed&) { in.records = {}; }},
    };
    for (const Bad& b : cases) {
        Fixed t;
        // Forty steps are more than one block, and enough for the T3 light to climb from row 0 to
        // row 9.
        t.in.count = 40;
        t.in.row = 0;
        b.spoil(t.in, t);
        const std::vector<std::uint8_t> before = t.screen;
        EXPECT_FALSE(span_draw(b.family, t.in)) << b.what;
        // Checks must finish before the first write. The T3 case has valid rows for its first 16
        // pixels, so a drawer that checked as it went would leave those behind.
        EXPECT_EQ(t.screen, before) << b.what;
    }
}

TEST(Spans, AFamilysMemberDrawsOnlyItsOwnWidth) {
    Fixed t;
    t.in.count = 40;
    t.in.row = 0;
    const std::vector<std::uint8_t> before = t.screen;
    // Widths 3 and 9 are just outside the supported 4 to 8, and the family number below is one
    // past the last.
    EXPECT_EQ(span_entry(F::F5, 3), nullptr);
    EXPECT_EQ(span_entry(F::F5, 9), nullptr);
    EXPECT_EQ(span_entry(static_cast<SpanFamily>(kSpanFamilies), 4), nullptr);
    // A solid family has one member for every width.
    EXPECT_EQ(span_entry(F::T1, 4), span_entry(F::T1, 8));
    const SpanEntry wider = span_entry(F::F5, 5);
    ASSERT_NE(wider, nullptr);
    EXPECT_FALSE(wider(t.in));  // the texture is 16 wide
    EXPECT_EQ(t.screen, before);
    const SpanEntry own = span_entry(F::F5, 4);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own(t.in));
    const std::vector<std::uint8_t> drawn = t.screen;
    std::copy(before.begin(), before.end(), t.screen.begin());  // dest points into it
    ASSERT_TRUE(span_draw(F::F5, t.in));
    EXPECT_EQ(t.screen, drawn);
    // Guards against a member that returns true without drawing, which the comparison above would
    // miss if span_draw did the same.
    EXPECT_NE(drawn, before);
}

TEST(Spans, ShadeRowsOnlyAsFarAsTheLightGoes) {
    Fixed t;
    // Leaves rows 0 to 2. The bound must follow the light of the last pixel drawn, not the full 64
    // rows.
    t.in.shade = std::span(t.shade).first(3 * 256);
    t.in.count = 8;
    t.in.light = 0x0000;
    t.in.light_step = 0x0100;  // ends at 0x0700: row 1
    EXPECT_TRUE(span_draw(F::F1, t.in));
    t.in.light_step = 0x0160;  // ends at 0x09A0: row 2
    EXPECT_TRUE(span_draw(F::F1, t.in));
    // Only the eighth pixel reaches row 3; the seventh has light 0x0A80, still row 2. One missing
    // row at the very end is enough to refuse the span.
    t.in.light_step = 0x01C0;  // ends at 0x0C40: row 3
    EXPECT_FALSE(span_draw(F::F1, t.in));
}

TEST(Spans, ModeTableFollowsTheModeBits) {
    using D = SpanDriver;
    struct Row {
        std::uint8_t mode;
        D driver;
        SpanFamily family;
    };
    // In these rows 0x20 picks the two-row member, and without 0x08 or 0x80 bit 0x01 separates
    // opaque textured families from keyed ones. Bit 0x80 outranks 0x40: 0xC6 is Flat with F9, not
    // Persp. With 0x80, adding 0x01 to a textured mode turns it into a solid remap, as 0x82 and
    // 0x83 show.
    const Row rows[] = {
        {0x00, D::Solid, F::T1},       {0x20, D::Solid, F::T2},       {0x05, D::Solid, F::T1},
        {0x10, D::SolidBlend, F::T3},  {0x30, D::SolidBlend, F::T4},  {0x80, D::Remap, F::T5},
        {0xA0, D::Remap, F::T6},       {0x83, D::Remap, F::T5},       {0xD7, D::Remap, F::T5},
        {0x82, D::Flat, F::F9},        {0xA2, D::Flat, F::F10},       {0xC6, D::Flat, F::F9},
        {0x52, D::Persp, F::F19},      {0x72, D::Persp, F::F20},      {0x43, D::Persp, F::F15},
        {0x63, D::Persp, F::F16},      {0x42, D::Persp, F::F17},      {0x66, D::Persp, F::F18},
        {0x16, D::Lit, F::F13},        {0x37, D::Lit, F::F14},        {0x07, D::Lit, F::F1},
        {0x27, D::Lit, F::F2},         {0x06, D::Lit, F::F3},         {0x26, D::Lit, F::F4},
        {0x12, D::Flat, F::F8},        {0x33, D::Flat, F::F12},       {0x03, D::Flat, F::F5},
        {0x23, D::Flat, F::F6},        {0x02, D::Flat, F::F7},        {0x22, D::Flat, F::F11},
        // With bit 0x08: textured modes keep their driver and take F1 / F2.
        {0x0A, D::Flat, F::F1},        {0x3A, D::Flat, F::F2},        {0x4B, D::Persp, F::F1},
        {0x5E, D::Persp, F::F1},       {0x0E, D::Lit, F::F1},         {0x08, D::Solid, F::T1},
        {0x18, D::SolidBlend, F::T3},  {0x8A, D::Flat, F::F9},        {0xAB, D::Remap, F::T6},
    };
    for (const Row& r : rows) {
        // The cast makes a failure print the mode as a number; an eight-bit value would print as a
        // character.
        EXPECT_EQ(span_mode(r.mode).driver, r.driver) << std::hex << int(r.mode);
        EXPECT_EQ(span_mode(r.mode).family, r.family) << std::hex << int(r.mode);
    }
}

}  // namespace
}  // namespace orvane

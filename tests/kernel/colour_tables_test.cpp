// The nearest-colour search against a brute-force scan, the rows of the
// colour tables at their edge values, the whole block of one fixed palette,
// the 3-D work buffer and the view values, with counts and bounds from
// scripts or saves that would divide by zero.
#include "kernel/colour_tables.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "engine/render_tables.h"
#include "kernel/arena.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/screen.h"
#include "tests/support/game.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using Palette = std::array<std::uint8_t, 768>;
namespace CT = ColourTables;

// The nearest candidate by plain comparison with every entry: the smallest
// distance, on ties the first in the search's scan order (the start bucket
// of the dominant channel, the buckets above it, then those below, palette
// order within a bucket).
std::uint8_t brute_nearest(const Palette& pal, const std::array<bool, 256>& allowed, std::uint16_t r0,
                           std::uint16_t g0, std::uint16_t b0) {
    const int want[3] = {std::min<int>(r0, 255), std::min<int>(g0, 255), std::min<int>(b0, 255)};
    const int ch = want[2] >= want[0] && want[2] >= want[1] ? 2 : want[1] >= want[0] ? 1 : 0;
    const int t[3] = {want[0] & ~3, want[1] & ~3, want[2] & ~3};
    const int first = t[ch] / 4;
    std::tuple<std::int64_t, int, int> best{INT64_MAX, 0, 0};
    for (int i = 0; i < 256; ++i) {
        if (!allowed[i]) continue;
        std::int64_t d = 0;
        for (int c = 0; c < 3; ++c) {
            const std::int64_t e = pal[3 * i + c] - t[c];
            d += e * e * ColourSearch::kWeight[c];
        }
        const int bucket = pal[3 * i + ch] / 4;
        const int rank = bucket >= first ? bucket - first : 64 + first - 1 - bucket;
        best = std::min(best, std::tuple<std::int64_t, int, int>{d, rank, i});
    }
    return static_cast<std::uint8_t>(std::get<0>(best) == INT64_MAX ? 0 : std::get<2>(best));
}

Palette grey_palette() {
    Palette p{};
    for (int i = 0; i < 256; ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<std::uint8_t>(i);
    return p;
}

Palette random_palette(std::uint32_t seed, int distinct) {
    std::mt19937 rng(seed);
    Palette p{};
    // Few distinct colours give many exact ties.
    std::vector<std::array<std::uint8_t, 3>> pool(static_cast<std::size_t>(distinct));
    for (auto& c : pool)
        for (auto& v : c) v = static_cast<std::uint8_t>(rng());
    for (int i = 0; i < 256; ++i) {
        const auto& c = pool[rng() % pool.size()];
        std::copy(c.begin(), c.end(), p.begin() + 3 * i);
    }
    return p;
}

TEST(NearestColour, EqualsABruteForceScanOnRandomPalettesRangesAndMasks) {
    std::mt19937 rng(1234);
    for (std::uint32_t trial = 0; trial < 60; ++trial) {
        const Palette pal = random_palette(trial, trial % 3 == 0 ? 12 : 256);
        ColourSearch s;
        std::array<bool, 256> allowed{};
        const int low = trial % 4 == 0 ? 0 : static_cast<int>(rng() % 64);
        const int high = trial % 5 == 0 ? 255 : low + static_cast<int>(rng() % (256 - low));
        for (int i = 0; i < 256; ++i) {
            s.mask[i] = trial % 2 == 1 && rng() % 4 == 0;
            allowed[i] = i >= low && i <= high && s.mask[i] == 0;
        }
        pal_build_search_buckets(s, pal, low, high);
        for (int j = 0; j < 2000; ++j) {
            // Mostly in range; some above 255 and some negative as 16-bit words.
            std::array<std::uint16_t, 3> c{};
            for (auto& v : c) v = static_cast<std::uint16_t>(rng() % 8 == 0 ? rng() : rng() % 256);
            if (j % 7 == 0) std::copy_n(pal.begin() + 3 * (rng() % 256), 3, c.begin());  // exact matches
            ASSERT_EQ(pal_nearest_colour(s, c[0], c[1], c[2]), brute_nearest(pal, allowed, c[0], c[1], c[2]))
                << "trial " << trial << " colour " << c[0] << "," << c[1] << "," << c[2];
        }
    }
}

TEST(NearestColour, SmallPalettesShowTheScanOrderAndItsStops) {
    struct Case {
        const char* name;
        std::vector<std::array<std::uint8_t, 3>> entries;  // from index 1; index 0 and the rest black, out of range
        std::array<std::uint16_t, 3> colour;
        std::uint8_t want;
    };
    const Case cases[] = {
        // Blue dominates (ties go to blue): its bucket 0 is scanned first, in
        // palette order; the far entry 2 does not hide the nearer entry 3.
        {"a nearer colour after a far one in the same bucket", {{2, 0, 0}, {0, 0, 3}, {1, 0, 0}}, {0, 0, 0}, 3},
        {"equally near: the start bucket wins over the one above", {{0, 2, 4}, {0, 3, 2}}, {0, 0, 0}, 2},
        {"equally near: the bucket above wins over the one below", {{0, 0, 0}, {0, 0, 8}}, {0, 0, 5}, 2},
        {"equally near within a bucket: palette order", {{0, 0, 3}, {0, 1, 1}, {0, 1, 1}}, {0, 0, 0}, 2},
        {"components are rounded down to multiples of 4", {{0, 6, 0}, {0, 4, 0}}, {0, 7, 0}, 2},
        {"exact matches: the first one", {{40, 200, 0}, {40, 200, 0}}, {40, 200, 0}, 1},
        {"above 255 counts as 255", {{255, 0, 0}, {100, 0, 0}}, {300, 0, 0}, 1},
        {"negative counts as 255", {{255, 0, 0}, {100, 0, 0}}, {0xFFFF, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Palette pal{};
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            std::copy_n(c.entries[i].begin(), 3, pal.begin() + 3 * (i + 1));
        ColourSearch s;
        pal_build_search_buckets(s, pal, 1, static_cast<int>(c.entries.size()));
        EXPECT_EQ(pal_nearest_colour(s, c.colour[0], c.colour[1], c.colour[2]), c.want);
    }
    // Without candidates the answer is 0.
    ColourSearch s;
    s.mask.fill(1);
    pal_build_search_buckets(s, grey_palette(), 1, 255);
    EXPECT_EQ(pal_nearest_colour(s, 100, 100, 100), 0);
}

// --- the builders on a screen in the arena --------------------------------------------

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
    return h;
}

class ColourTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.start();
        mem_reset_arena(k(), 64);
        sc = mem_alloc(k(), Screen::kSize, Handle::T_DATA | Handle::ZERO_FILL).block;
        rgb = mem_alloc(k(), 768, Handle::T_DATA | Handle::ZERO_FILL).block;
        ASSERT_NE(sc, 0u);
        ASSERT_NE(rgb, 0u);
        m().set(sc, Screen::blend_a, std::int16_t{1});
        m().set(sc, Screen::blend_b, std::int16_t{255});
        m().set(sc, Screen::shade_levels, std::uint16_t{32});
        m().set(sc, Screen::shade_param, std::int16_t{0});
        set_end(256, 256, 256);
        use(grey_palette());
    }
    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }
    void use(const Palette& p) { m().write(rgb, p); }
    void set_end(std::int16_t r, std::int16_t g, std::int16_t b) {
        m().set(sc, Screen::fog_red, r);
        m().set(sc, Screen::fog_green, g);
        m().set(sc, Screen::fog_blue, b);
    }
    // A block sized as the colour-table opcode sizes it, filled with 0xEE so
    // that what a build leaves alone shows.
    void build(std::int16_t ramp, bool blend = false) {
        m().set(sc, Screen::fog_ramp, ramp);
        const std::int32_t levels = m().get(sc, Screen::shade_levels);
        size = static_cast<std::int32_t>(CT::set_size(levels, ramp != 0));
        m().set(sc, Screen::table_size, size);
        m().set(sc, Screen::renderer_table_size, size);
        block = mem_alloc(k(), static_cast<std::uint32_t>(size), Handle::T_WORK).block;
        ASSERT_NE(block, 0u);
        m().fill(block, 0xEE, static_cast<std::uint32_t>(size));
        if (blend) scr_build_blend_table(k(), sc, block, rgb);
        scr_build_shade_table(k(), sc, block + CT::kBlendSize, rgb);
    }
    // Row r of fog level lv (r = N is the identity row, N + 1 the remap row).
    std::vector<std::uint8_t> row(int lv, int r) {
        const std::int32_t levels = m().get(sc, Screen::shade_levels);
        std::vector<std::uint8_t> out(256);
        m().read(block + CT::kBlendSize + static_cast<Addr>(lv * CT::level_stride(levels) + r * 256), out);
        return out;
    }
    std::uint8_t blend(int dest, int src) { return m().u8(block + static_cast<Addr>(dest * 256 + src)); }

    test::TestKernel t;
    Addr sc = 0, rgb = 0, block = 0;
    std::int32_t size = 0;
};

TEST_F(ColourTablesTest, BlendTableShowsTheBackgroundForTexelZeroAndBrightTexelsThemselves) {
    Palette p = random_palette(7, 256);
    std::copy_n(std::array<std::uint8_t, 3>{0, 0, 0}.begin(), 3, p.begin() + 3 * 9);        // a black texel
    std::copy_n(std::array<std::uint8_t, 3>{255, 16, 200}.begin(), 3, p.begin() + 3 * 10);  // a full one
    use(p);
    build(0, true);
    ColourSearch ref;
    pal_build_search_buckets(ref, p, 1, 255);
    for (int a = 0; a < 256; ++a) {
        ASSERT_EQ(blend(a, 0), a);
        // A texel with a full component hides the background; a black one
        // shows it darkened by 255/256.
        ASSERT_EQ(blend(a, 10), pal_nearest_colour(ref, 255, 16, 200));
        const auto dim = [&](int c) { return static_cast<std::uint16_t>((p[3 * a + c] * 255) >> 8); };
        ASSERT_EQ(blend(a, 9), pal_nearest_colour(ref, dim(0), dim(1), dim(2)));
    }
    // The screen's range confines the blend as well: a low bound of 0 lets
    // index 0 in.
    m().set(sc, Screen::blend_a, std::int16_t{0x300});
    m().set(sc, Screen::blend_b, std::int16_t{0x402});
    scr_build_blend_table(k(), sc, block, rgb);
    for (int a = 0; a < 256; ++a)
        for (int b = 1; b < 256; ++b) ASSERT_LE(blend(a, b), 2) << a << " " << b;
}

TEST_F(ColourTablesTest, LevelRowsRunFromBlackToNearlyTheColourAndSkipIndicesOutOfRange) {
    // W0 = 0, end values 256, 32 levels: the weight grows by 8 a row.
    build(0);
    EXPECT_EQ(m().get(sc, Screen::background_index), 0);
    const std::vector<std::uint8_t> first = row(0, 0), last = row(0, 31);
    std::vector<std::uint8_t> identity(256);
    EXPECT_EQ(first[0], 0);
    for (int c = 1; c < 256; ++c) {
        ASSERT_EQ(first[c], 1) << c;  // index 0 is out of range: grey 1 is the nearest to black
        const int v = c * 248 >> 8;
        ASSERT_EQ(last[c], std::max(v & ~3, 1)) << c;
        identity[c] = static_cast<std::uint8_t>(c);
    }
    EXPECT_EQ(row(0, 32), identity);

    // A level range of 10..20 writes only those entries; the search may
    // still take any colour with flag 0x1000.
    m().set(sc, Screen::blend_a, std::int16_t{10});
    m().set(sc, Screen::blend_b, std::int16_t{20});
    m().set(sc, Screen::table_flags, CT::F_FULL_RANGE);
    build(0);
    const std::vector<std::uint8_t> r = row(0, 31);
    for (int c = 1; c < 256; ++c)
        ASSERT_EQ(r[c], c >= 10 && c <= 20 ? (c * 248 >> 8) & ~3 : 0xEE) << c;
    EXPECT_EQ(r[0], 0);
    m().set(sc, Screen::table_flags, std::uint16_t{0});
    build(0);
    EXPECT_EQ(row(0, 31)[12], 10);  // grey 8, confined to 10..20
}

// Each channel's weight grows by its own end value / 32, in whole steps:
// end values short of 256 tint every lit colour, and those from 224 to 255
// all stop at 217 / 256. White and red through such rows, each landing
// exactly on the entry placed at the colour they should become.
TEST_F(ColourTablesTest, EachChannelStepsToItsOwnEndValueInWholeSteps) {
    struct Case {
        std::int16_t r, g, b;
        int row;
        std::array<std::uint8_t, 3> white, red;  // (255, 255, 255) and (220, 40, 40) through the row, rounded to 4
    } const cases[] = {
        {150, 170, 200, 31, {120, 152, 184}, {104, 24, 28}},  // weights 124, 155, 186: the red half gone
        {150, 170, 200, 16, {60, 76, 92}, {52, 12, 12}},      // weights 64, 80, 96
        {255, 255, 255, 31, {216, 216, 216}, {184, 32, 32}},  // step 7
        {256, 256, 256, 31, {244, 244, 244}, {212, 36, 36}},  // step 8: 248
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Palette p{};
        const std::array<std::array<std::uint8_t, 3>, 4> entries{{{255, 255, 255}, {220, 40, 40}, c.white, c.red}};
        for (int i = 0; i < 4; ++i) std::copy_n(entries[i].begin(), 3, p.begin() + 3 * (i + 1));
        for (int i = 5; i < 256; ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = 2;  // near black, far from both
        use(p);
        set_end(c.r, c.g, c.b);
        build(0);
        EXPECT_EQ(row(0, c.row)[1], 3) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(row(0, c.row)[2], 4) << c.r << " " << c.g << " " << c.b;
    }
}

TEST_F(ColourTablesTest, TheLastFogLevelIsTheFogColourAndTheFogIndexTheBackground) {
    set_end(100, 100, 100);
    m().set(sc, Screen::background_index, std::uint8_t{7});
    build(255);
    // The fog colour (99, 99, 99) rounds down to grey 96.
    EXPECT_EQ(m().get(sc, Screen::background_index), 96);
    for (int r = 0; r < 32; ++r) {
        const std::vector<std::uint8_t> fogged = row(11, r);
        for (int c = 1; c < 256; ++c) ASSERT_EQ(fogged[c], 96) << r << " " << c;
    }
    EXPECT_EQ(row(11, 32), row(0, 32));
    EXPECT_NE(row(5, 0), row(11, 0));

    // End values above 255 are scaled down together before the ramp: the
    // fog keeps its hue, (255, 127, 0), rather than clipping to yellow.
    Palette p = grey_palette();
    p[3 * 200] = 252, p[3 * 200 + 1] = 124, p[3 * 200 + 2] = 0;
    p[3 * 201] = 252, p[3 * 201 + 1] = 252, p[3 * 201 + 2] = 0;
    use(p);
    set_end(510, 255, 0);
    build(256);
    EXPECT_EQ(m().get(sc, Screen::background_index), 200);
    // Flag 0x0100 keeps the background index.
    m().set(sc, Screen::table_flags, CT::F_KEEP_BACKGROUND);
    m().set(sc, Screen::background_index, std::uint8_t{7});
    build(256);
    EXPECT_EQ(m().get(sc, Screen::background_index), 7);
}

TEST_F(ColourTablesTest, RemapRowKeepsDarkColoursAndDarkensTheRest) {
    struct Case {
        std::int16_t level;
        std::vector<std::pair<int, int>> entries;  // index, entry
    };
    // Grey palette, range 1..255. H = 100: colours up to grey 100 are kept,
    // brighter ones scaled by 150/256 towards the nearest kept colour.
    // H = -100: nothing is kept, everything scaled by 150/256.
    // H = 200: S = 300 is limited to 255.
    // H = 0: everything to the nearest black.
    const Case cases[] = {
        {0, {{0, 1}, {100, 1}, {255, 1}}},
        {-100, {{0, 1}, {50, 28}, {100, 56}, {200, 116}, {255, 148}}},
        {200, {{150, 150}, {200, 200}, {201, 200}, {255, 200}}},
        {100, {{0, 0}, {50, 50}, {100, 100}, {101, 56}, {200, 100}, {255, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        m().set(sc, Screen::fog_param, c.level);
        build(0);
        const std::vector<std::uint8_t> remap = row(0, 33);
        for (const auto& [i, want] : c.entries) EXPECT_EQ(remap[i], want) << i;
    }
    // Afterwards the search is left without exclusions.
    EXPECT_EQ(pal_nearest_colour(*k().colour_search, 240, 240, 240), 240);
}

TEST_F(ColourTablesTest, FoggedRemapLevelsRiseTowardsFullBrightness) {
    // Ramp 255: D = 11; h = H + (255 - H) x k / D.
    m().set(sc, Screen::fog_param, std::int16_t{100});
    set_end(0, 0, 0);
    build(255);
    for (const int lv : {0, 5, 11}) {
        const int h = 100 + 155 * lv / 11;
        const std::vector<std::uint8_t> remap = row(lv, 33);
        EXPECT_EQ(remap[h], h) << lv;
        if (h < 255) {
            EXPECT_NE(remap[h + 1], h + 1) << lv;
        }
    }
}

TEST_F(ColourTablesTest, AmbientFlagStepsFromTheStartWeightToFullIntensity) {
    // Ambient 8 << 7: the step is (256 - 64) / 8 = 24, so row 8 is at 256.
    m().set(sc, Screen::table_flags, CT::F_AMBIENT_STEP);
    m().set(sc, Screen::fog_distance, 8 << 7);
    m().set(sc, Screen::shade_param, std::int16_t{64});
    build(0);
    EXPECT_EQ(row(0, 0)[200], 48);  // 200 x 64 / 256 = 50, rounded down to 48
    EXPECT_EQ(row(0, 8)[200], 200);
    EXPECT_EQ(row(0, 12)[200], 252);  // weight 352: 275 counts as 255

    // Ambient 1 from a start weight of -32600: a step of 32856, row 0 below
    // 0 and row 3 at 65968, where grey 255 grows past 16 bits (65710) and
    // still counts as 255 rather than wrap to 174.
    m().set(sc, Screen::fog_distance, 1 << 7);
    m().set(sc, Screen::shade_param, std::int16_t{-32600});
    build(0);
    EXPECT_EQ(row(0, 0)[255], 1);
    EXPECT_EQ(row(0, 3)[255], 252);
}

TEST_F(ColourTablesTest, LevelCountsFromSavesNeitherDivideByZeroNorWritePastTheBlock) {
    // No levels: a level is just its identity and remap rows.
    m().set(sc, Screen::shade_levels, std::uint16_t{0});
    build(0);
    EXPECT_EQ(size, CT::kBlendSize + 512);
    EXPECT_EQ(row(0, 0)[77], 77);
    EXPECT_EQ(row(0, 1)[77], 1);  // the remap row, with H = 0 all to the nearest black

    // More levels than the block was sized for: nothing is built.
    m().set(sc, Screen::shade_levels, std::uint16_t{32});
    build(0);
    const std::uint64_t before = fnv1a(m().bytes(block, static_cast<std::uint32_t>(size)));
    m().set(sc, Screen::shade_levels, std::uint16_t{40000});
    m().set(sc, Screen::background_index, std::uint8_t{9});
    m().set(sc, Screen::shade_param, std::int16_t{256});
    scr_build_shade_table(k(), sc, block + CT::kBlendSize, rgb);
    EXPECT_EQ(fnv1a(m().bytes(block, static_cast<std::uint32_t>(size))), before);
    EXPECT_EQ(m().get(sc, Screen::background_index), 9);
    EXPECT_TRUE(t.host.errors_.empty());
}

TEST_F(ColourTablesTest, TheWholeBlockOfOneFixedPaletteKeepsItsHash) {
    use(random_palette(99, 256));
    m().set(sc, Screen::shade_param, std::int16_t{16});
    set_end(300, 200, 100);
    m().set(sc, Screen::fog_param, std::int16_t{60});
    m().set(sc, Screen::fog_distance, 0);
    build(128, true);
    ASSERT_EQ(size, CT::kBlendSize + 34 * 256 * 12);
    // The same block built apart by weighing every candidate of the palette
    // for each entry hashes alike.
    EXPECT_EQ(fnv1a(m().bytes(block, static_cast<std::uint32_t>(size))), 9920603945864792521u);
}

TEST(ColourTablesOpcode, BuildsTheBlockFromAPaletteItemWithTheFogAsBackground) {
    constexpr std::uint16_t S = 0x400;
    test::Game g;
    test::Bytes item(12, 0);
    item[0] = Item::PALETTE;
    const Palette grey = grey_palette();
    item.insert(item.end(), grey.begin(), grey.end());
    // flags, palette item 0, ramp 255, shade 0, fog colour 100, 100, 100,
    // ambient 0, depth 128, remap 0, index range 1..255.
    std::vector<test::Operand> ops;
    for (const std::int32_t v : {0, 0, 255, 0, 100, 100, 100, 0, 128, 0, 1, 255}) ops.push_back(test::ex::num(v));
    ASSERT_EQ(g.run_main([&](test::Asm& a) { a.op("scr_op_init", {test::arg::w(S)}).op("scr_op_colour_tables", ops); },
                         0x800, {item}),
              0);
    ASSERT_TRUE(g.step());
    Memory& m = g.m();
    const Addr sc = g.k().main_ctx + S;
    const Addr rec = m.get(sc, Screen::tables);
    ASSERT_NE(rec, 0u);
    const Addr block = mem_block(g.k(), rec);
    EXPECT_EQ(m.get(sc, Screen::table_size), CT::set_size(32, true));
    EXPECT_EQ(m.get(sc, Screen::background_index), 96);
    EXPECT_EQ(m.u8(block + 77 * 256), 77);  // blend: texel 0 shows the background
    EXPECT_EQ(m.u8(block + 77 * 256 + 255), 252);  // a full texel shows itself
    const Addr fogged = block + CT::kBlendSize + static_cast<Addr>(11 * CT::level_stride(32));
    EXPECT_EQ(m.u8(fogged + 5 * 256 + 200), 96);  // the last fog level is the fog colour
    EXPECT_EQ(m.u8(fogged + CT::identity_row(32) + 200), 200);
    EXPECT_TRUE(g.t.host.errors_.empty());
}

TEST(ColourTableSets, PolygonsAskingForTheSecondSetGetItOnlyWhereTheBlockHoldsOne) {
    EXPECT_EQ(CT::set_offset(CT::F_TWO_SETS, 140000, true), 140000);
    EXPECT_EQ(CT::set_offset(CT::F_TWO_SETS, 140000, false), 0);
    EXPECT_EQ(CT::set_offset(0, 74240, true), 0);
    EXPECT_EQ(CT::set_offset(0x1300, 74240, true), 0);
}

// --- the work buffer and the view values --------------------------------------------------

TEST_F(ColourTablesTest, WorkBufferIsTakenOnceAndTheRendererResetOnItWithTheModeKept) {
    // The renderer's reset builds the division table after the buffer's
    // polygon pool and leaves the pool closed until a frame begins; it turns
    // the transform cache on, and the caller's mode comes back after it.
    const auto reset_on = [&](Addr division) {
        EXPECT_EQ(m().u32(division + 4 * (3 * 256 + 10)), DivisionTable::entry(3, 10));
        EXPECT_EQ(m().u32(division + 4 * (127 * 256 + 255)), DivisionTable::entry(127, 255));
        EXPECT_EQ(k().g3->filed, static_cast<std::uint32_t>(WorkBuffer::kPoolRecords));
        EXPECT_EQ(k().mtx->mode, 2);
    };
    k().mtx->mode = 2;
    scr_view_buffer_alloc(k(), sc);
    const Addr rec = m().get(sc, Screen::work_buffer);
    ASSERT_NE(rec, 0u);
    EXPECT_EQ(m().get(rec, Handle::type), WorkBuffer::kArenaType);
    EXPECT_GE(m().get(rec, Handle::size), static_cast<std::uint32_t>(WorkBuffer::kSize));
    EXPECT_EQ(m().get(sc, Screen::work_size), WorkBuffer::kSize);
    const Addr division = mem_block(k(), rec) + WorkBuffer::kPoolBytes;
    reset_on(division);

    // The same buffer again, reset again.
    m().fill(division, 0, static_cast<std::uint32_t>(WorkBuffer::kDivisionBytes));
    k().g3->filed = 0;
    scr_view_buffer_alloc(k(), sc);
    EXPECT_EQ(m().get(sc, Screen::work_buffer), rec);
    reset_on(division);

    // A word a script wrote there names no buffer: a new one is taken.
    for (const Addr bogus : {sc, Addr{0x12345}, mem_record(k(), 2)}) {
        m().set(sc, Screen::work_buffer, bogus);
        scr_view_buffer_alloc(k(), sc);
        const Addr fresh = m().get(sc, Screen::work_buffer);
        EXPECT_NE(fresh, bogus);
        EXPECT_EQ(m().get(fresh, Handle::type), WorkBuffer::kArenaType);
    }
    EXPECT_TRUE(t.host.errors_.empty());
}

TEST_F(ColourTablesTest, ViewAngleSpansTheFartherCornerAtTheSmallerFocalLength) {
    struct Case {
        const char* name;
        std::int16_t centre_x, centre_y, x1, y1, width, height, focal_x, focal_y;
        std::uint16_t angle;
    };
    const Case cases[] = {
        {"corner 3, 4 from the centre at focal 5: 45 degrees", 3, 4, 0, 0, 6, 8, 5, 7, 0x2000},
        {"the farther side counts", 1, 1, 0, 0, 4, 5, 9, 5, 0x2000},
        {"a negative focal length is taken positive", 3, 4, 0, 0, 6, 8, -5, 7, 0x2000},
        {"the smaller one, before it is made positive", 3, 4, 0, 0, 6, 8, 3, -5, 0x2000},
        {"no focal length: a quarter turn", 3, 4, 0, 0, 6, 8, 0, 7, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m().set(sc, Screen::centre_x, c.centre_x);
        m().set(sc, Screen::centre_y, c.centre_y);
        m().set(sc, Screen::clip_x1, c.x1);
        m().set(sc, Screen::clip_y1, c.y1);
        m().set(sc, Screen::width, c.width);
        m().set(sc, Screen::height, c.height);
        m().set(sc, Screen::proj_h, c.focal_x);
        m().set(sc, Screen::proj_v, c.focal_y);
        scr_compute_view_angle(k(), sc);
        EXPECT_EQ(m().get(sc, Screen::view_angle), c.angle);
    }
}

TEST_F(ColourTablesTest, ViewBoundsGiveTheDepthOffsetsFocalLengthsAndSphere) {
    struct Case {
        const char* name;
        std::array<std::int32_t, 6> bounds;  // width, distance, height at near; the same at far
        std::array<std::int16_t, 4> want;    // offset x, focal x, offset y, focal y
        std::int16_t sphere_y;
        std::uint16_t radius;
    };
    // Width 319 and height 199; every derived value starts at -7.
    const Case cases[] = {
        {"bounds meeting at the eye", {100, 50, 80, 400, 200, 320}, {0, 160, 0, 125}, 125, 75},
        {"bounds meeting before it", {100, 100, 100, 300, 400, 300}, {50, 373, 50, 233}, 250, 150},
        {"only the low 16 bits count", {0x10064, 50, 80, 400, 0x300C8, 320}, {0, 160, 0, 125}, 125, 75},
        {"the products are unsigned", {-1, 0, -1, 2, 10, 2}, {21842, -19712, 21842, -20512}, 5, 5},
        {"equal widths and heights: offsets and focal lengths kept",
         {64, 10, 48, 64, 90, 48}, {-7, -7, -7, -7}, 50, 40},
        {"far widths of 0: offsets only", {64, 10, 48, 0, 90, 0}, {-90, -7, -90, -7}, 50, 40},
    };
    m().set(sc, Screen::width, std::int16_t{319});
    m().set(sc, Screen::height, std::int16_t{199});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto f : {Screen::view_a, Screen::proj_h, Screen::view_c, Screen::proj_v})
            m().set(sc, f, std::int16_t{-7});
        for (int i = 0; i < 6; ++i)
            m().put32(sc + Screen::kViewBounds + 4 * i, static_cast<std::uint32_t>(c.bounds[i]));
        scr_view_bounds_update(k(), sc);
        EXPECT_EQ((std::array<std::int16_t, 4>{m().get(sc, Screen::view_a), m().get(sc, Screen::proj_h),
                                               m().get(sc, Screen::view_c), m().get(sc, Screen::proj_v)}),
                  c.want);
        EXPECT_EQ(m().get(sc, Screen::view_e), static_cast<std::int16_t>(c.bounds[4]));
        EXPECT_EQ(m().get(sc, Screen::view_d), static_cast<std::int16_t>(c.bounds[1]) >> 2);
        EXPECT_EQ(m().get(sc, Screen::sphere_y), c.sphere_y);
        EXPECT_EQ(m().get(sc, Screen::sphere_radius), c.radius);
    }
}

}  // namespace
}  // namespace orvane

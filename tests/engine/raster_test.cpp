#include "engine/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/face_record.h"
#include "engine/image_item.h"
#include "engine/render_tables.h"
#include "core/memory.h"
#include "kernel/obj.h"
#include "tests/engine/raster_reference.h"

namespace orvane {
namespace {

using sp::SpanFamily;

constexpr int kW = 640, kH = 480;

struct Rng {
    std::uint32_t s;
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    std::int32_t range(std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }
};

// Colour tables where every row, texel and background gives its own value,
// a 64 x 64 texture with some texels 0, and a screen with a pattern.
struct Scene {
    static constexpr int kLevels = 32;
    std::vector<std::uint8_t> tables = std::vector<std::uint8_t>(65536 + 64 * 256);
    std::vector<std::uint8_t> texture = std::vector<std::uint8_t>(64 * 64);
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(kW * kH);

    Scene() {
        for (int d = 0; d < 256; ++d)
            for (int s = 0; s < 256; ++s) tables[d * 256 + s] = static_cast<std::uint8_t>(d * 3 + s * 7 + 1);
        for (int r = 0; r < 64; ++r)
            for (int t = 0; t < 256; ++t)
                tables[65536 + r * 256 + t] = static_cast<std::uint8_t>(r * 37 + t * 11 + (r == 5 && t == 9 ? 0 : 1));
        Rng g{77};
        for (std::uint8_t& t : texture) t = (g.next() % 7 == 0) ? 0 : static_cast<std::uint8_t>(g.next());
        clear();
    }
    void clear() {
        for (int i = 0; i < kW * kH; ++i) screen[i] = static_cast<std::uint8_t>(i * 13 + i / kW);
    }
    RasPolygon polygon(std::uint16_t mode) const {
        RasPolygon p;
        p.mode = mode;
        p.shade = std::span<const std::uint8_t>(tables).subspan(65536);
        p.blend = std::span<const std::uint8_t>(tables).first(65536);
        p.remap_row = kLevels + 1;
        p.texels = texture;
        p.log2_width = 6;
        p.log2_height = 6;
        p.colour = 0x5A;
        return p;
    }
    RasTarget target(RasRect r = {}) {
        RasTarget t;
        t.screen = screen;
        t.draw = r;
        return t;
    }
};

// A convex polygon: corners on an ellipse in rising angle, either winding,
// the topmost corner first; positions in 28.4 with fractions.
RasPolygon random_polygon(Rng& g, const RasPolygon& base, bool quad, std::int32_t max_y, std::int32_t reach) {
    RasPolygon p = base;
    p.quad = quad;
    const int n = quad ? 4 : 3;
    const double cx = g.range(-reach, kW + reach), cy = g.range(-reach, max_y + reach);
    const double rx = g.range(2, 260), ry = g.range(2, 200);
    double a = g.range(0, 6283) / 1000.0;
    const bool clockwise = g.next() & 1;
    std::array<RasVertex, 4> v{};
    for (int i = 0; i < n; ++i) {
        a += (clockwise ? 1 : -1) * (0.4 + g.range(0, 1400) / 1000.0);
        v[i].x = static_cast<std::int32_t>(std::lround((cx + rx * std::cos(a)) * 16));
        v[i].y = static_cast<std::int32_t>(std::lround((cy + ry * std::sin(a)) * 16));
        v[i].u = static_cast<std::uint8_t>(g.next());
        v[i].v = static_cast<std::uint8_t>(g.next());
        v[i].light = static_cast<std::uint8_t>(g.range(0, 0x7F));
        v[i].depth = g.range(50, 64000);
    }
    int top = 0;
    for (int i = 1; i < n; ++i)
        if (v[i].y < v[top].y) top = i;
    for (int i = 0; i < n; ++i) p.v[i] = v[(top + i) % n];
    if (!quad) p.v[3] = p.v[2];
    return p;
}

bool convex(const RasPolygon& p) {
    const int n = p.quad ? 4 : 3;
    int sign = 0;
    for (int i = 0; i < n; ++i) {
        const RasVertex &a = p.v[i], &b = p.v[(i + 1) % n], &c = p.v[(i + 2) % n];
        const std::int64_t cross =
            (std::int64_t{b.x} - a.x) * (std::int64_t{c.y} - b.y) - (std::int64_t{b.y} - a.y) * (std::int64_t{c.x} - b.x);
        if (cross == 0) return false;
        const int s = cross > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

struct ModeCase {
    const char* name;
    std::uint16_t mode;
    int repeat_shift = 0;
    std::int32_t scroll_shift = 0;
};

const ModeCase kModes[] = {
    {"lit opaque", 0x07},          {"lit keyed", 0x06},       {"lit blend", 0x16},
    {"lit half", 0x27},            {"lit shifted", 0x07, 2},  {"flat opaque", 0x03},
    {"flat keyed", 0x02},          {"flat blend", 0x12},      {"flat remap", 0x82},
    {"flat half keyed", 0x22},     {"flat half blend", 0x32}, {"flat half remap", 0xA2},
    {"flat half", 0x23, 1},        {"persp opaque", 0x43},    {"persp keyed", 0x42, 1},
    {"persp blend", 0x52},         {"persp half", 0x63},      {"persp half blend", 0x72},
    {"solid", 0x00},               {"solid half", 0x20},      {"solid blend", 0x10},
    {"solid half blend", 0x30},    {"remap", 0x80},           {"remap half", 0xA0},
    {"scrolling", 0x203, 0, 3 << 20}, {"scrolling back", 0x203, 0, -5 << 20},
};

RasPolygon with_mode(const Scene& s, const ModeCase& m) {
    RasPolygon p = s.polygon(m.mode);
    p.repeat_shift = m.repeat_shift;
    p.scroll_shift = m.scroll_shift;
    p.scroll_u = 7;
    p.scroll_v = -3;
    return p;
}

// Every mode, triangles and quads, some reaching past every side: the walk
// leaves exactly what the line-by-line reference leaves, whole screens
// compared, with and without a clip window.
TEST(RasterFill, MatchesTheLineByLineReference) {
    const RasRect rects[] = {{0, 0, 639, 479}, {32, 37, 591, 402}, {0, 0, 639, 239}};
    Scene fast, slow;
    for (const ModeCase& m : kModes) {
        const bool half = m.mode & 0x20;
        for (const RasRect& r : rects) {
            if (half != (r.y2 == 239)) continue;
            SCOPED_TRACE(m.name);
            SCOPED_TRACE(r.y1);
            fast.clear();
            slow.clear();
            Rng g{m.mode * 7919u + static_cast<std::uint32_t>(r.x1) + 1};
            const RasPolygon base = with_mode(fast, m);
            for (int i = 0; i < 60; ++i) {
                RasPolygon p = random_polygon(g, base, i % 2 == 1, r.y2, 60);
                if (!convex(p)) continue;
                RasPolygon q = p;
                q.shade = std::span<const std::uint8_t>(slow.tables).subspan(65536);
                q.blend = std::span<const std::uint8_t>(slow.tables).first(65536);
                q.texels = slow.texture;
                ras_fill(fast.target(r), p);
                test::ras_reference_fill(slow.target(r), q);
            }
            int diffs = 0;
            for (int i = 0; i < kW * kH; ++i) diffs += fast.screen[i] != slow.screen[i];
            EXPECT_EQ(diffs, 0);
        }
    }
}

// Quads with level tops and bottoms, in both windings and started at each
// of their topmost corners: the ties of the bottom and middle corners.
TEST(RasterFill, LevelEdgedQuadsMatchTheReference) {
    using Shape = std::array<std::array<std::int32_t, 2>, 4>;
    const Shape shapes[] = {
        {{{1600, 1600}, {4800, 1600}, {4800, 4000}, {1600, 4000}}},  // rectangle
        {{{2400, 1600}, {4000, 1600}, {5600, 4000}, {800, 4000}}},   // trapezoid
        {{{1600, 1600}, {4800, 1600}, {3200, 4000}, {3000, 4000}}},  // narrowing
        {{{3200, 1600}, {5600, 2800}, {3200, 4000}, {800, 2800}}},   // diamond
        {{{1000, 1609}, {4800, 1600}, {5200, 4007}, {1400, 4000}}},  // nearly level, same rows
        {{{800, 1600}, {4000, 1600}, {5600, 4000}, {2400, 4000}}},   // parallelogram
        {{{1600, 1600}, {3200, 1600}, {4800, 1600}, {3200, 4000}}},  // three corners on the top line
        {{{1600, 1600}, {3200, 4000}, {4800, 4000}, {6400, 4000}}},  // three on the bottom line
    };
    Scene fast, slow;
    for (const std::uint16_t mode : {std::uint16_t{0x07}, std::uint16_t{0x17}}) {
        for (const Shape& shape : shapes) {
            for (const bool reverse : {false, true}) {
                for (int start = 0; start < 4; ++start) {
                    RasPolygon p = fast.polygon(mode);
                    p.quad = true;
                    for (int i = 0; i < 4; ++i) {
                        const int j = reverse ? (start + 4 - i) % 4 : (start + i) % 4;
                        p.v[i] = {shape[j][0], shape[j][1], 100, static_cast<std::uint8_t>(j * 70),
                                  static_cast<std::uint8_t>(j * 50), static_cast<std::uint8_t>(0x10 + j * 0x18)};
                    }
                    bool top = true;
                    for (int i = 1; i < 4; ++i) top &= p.v[i].y >= p.v[0].y;
                    if (!top) continue;
                    SCOPED_TRACE(testing::Message() << "shape " << (&shape - shapes) << " start " << start << " reverse " << reverse);
                    fast.clear();
                    slow.clear();
                    ras_fill(fast.target(), p);
                    RasPolygon q = p;
                    q.shade = std::span<const std::uint8_t>(slow.tables).subspan(65536);
                    q.blend = std::span<const std::uint8_t>(slow.tables).first(65536);
                    q.texels = slow.texture;
                    test::ras_reference_fill(slow.target(), q);
                    EXPECT_EQ(fast.screen, slow.screen);
                }
            }
        }
    }
}

// A clip window changes nothing inside it and writes nothing outside it.
// What the loops themselves do differently from a clipped start is kept
// out: the one-row loops step u and v as one word (v's carry reaches u), so
// their polygons keep one v; the solid loop colours pixel pairs from the
// span's first pixel, so its polygons keep one light; perspective spans
// place their exact points from the clipped ends, so for them only the
// outside is checked.
TEST(RasterFill, ClippedDrawingsAgreeInsideTheClipAndStayInsideIt) {
    const RasRect clip{48, 61, 527, 398};
    Scene whole, clipped;
    for (const ModeCase& m : kModes) {
        if (m.mode & 0x20) continue;
        SCOPED_TRACE(m.name);
        whole.clear();
        clipped.clear();
        Rng g{m.mode * 31u + 5};
        const RasPolygon base = with_mode(whole, m);
        for (int i = 0; i < 80; ++i) {
            RasPolygon p = random_polygon(g, base, i % 2 == 0, kH, 40);
            if (!convex(p)) continue;
            const RasDriver d = ras_driver_table[m.mode & 0xFF];
            for (RasVertex& v : p.v) {
                if (d == RasDriver::Flat) v.v = 0x30;
                if (d == RasDriver::Solid) v.light = 0x44;
            }
            ras_fill(whole.target(), p);
            RasPolygon q = p;
            q.shade = std::span<const std::uint8_t>(clipped.tables).subspan(65536);
            q.blend = std::span<const std::uint8_t>(clipped.tables).first(65536);
            q.texels = clipped.texture;
            ras_fill(clipped.target(clip), q);
        }
        const bool exact = !(m.mode & 0x40);
        Scene untouched;
        int inside = 0, outside = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int i = y * kW + x;
                if (x >= clip.x1 && x <= clip.x2 && y >= clip.y1 && y <= clip.y2) inside += whole.screen[i] != clipped.screen[i];
                else outside += clipped.screen[i] != untouched.screen[i];
            }
        if (exact) {
            EXPECT_EQ(inside, 0);
        }
        EXPECT_EQ(outside, 0);
    }
}

// Counts the writes to every pixel: the span's pixels (of a 1 x 1 family)
// each go up by one.
bool count_writes(SpanFamily, const sp::SpanInputs& in) {
    for (std::int32_t k = 0; k < in.count; ++k) ++in.dest[static_cast<std::size_t>(k)];
    return true;
}

// Two triangles of one quad share its diagonal: opaque ones both draw the
// shared edge's pixel on every line (the left one reaches one pixel
// further), translucent ones tile the quad exactly.
TEST(RasterFill, NeighboursShareTheirEdgeAsTheRuleSays) {
    Scene s;
    const RasVertex a{3203, 1611}, b{4801, 1803}, c{5005, 4420}, d{2990, 4017};
    for (const std::uint16_t mode : {std::uint16_t{0x07}, std::uint16_t{0x17}}) {
        SCOPED_TRACE(mode);
        std::fill(s.screen.begin(), s.screen.end(), 0);
        RasTarget t = s.target();
        t.span = &count_writes;
        RasPolygon p = s.polygon(mode);
        p.v = {a, b, c, c};  // right of the diagonal a-c
        ras_fill(t, p);
        p.v = {a, c, d, d};  // left of it
        ras_fill(t, p);
        int twice = 0, lines = 0;
        for (int y = 0; y < kH; ++y) {
            int once = 0, row_twice = 0;
            for (int x = 0; x < kW; ++x) {
                const std::uint8_t n = s.screen[y * kW + x];
                EXPECT_LE(n, 2);
                once += n == 1;
                row_twice += n == 2;
            }
            if (once + row_twice == 0) continue;
            ++lines;
            twice += row_twice;
            // No gap: the written pixels of a line are one run.
            int first = kW, last = -1;
            for (int x = 0; x < kW; ++x)
                if (s.screen[y * kW + x]) first = std::min(first, x), last = std::max(last, x);
            EXPECT_EQ(last - first + 1, once + row_twice) << "line " << y;
        }
        EXPECT_GT(lines, 100);
        if (mode & 0x10) EXPECT_EQ(twice, 0);
        else EXPECT_EQ(twice, (4420 >> 4) - (1611 >> 4));  // one pixel on every line of the diagonal
    }
}

TEST(RasterFill, PolygonsOutsideTheRowsOrFlatDrawNothing) {
    struct Case {
        const char* name;
        std::array<RasVertex, 4> v;
    } cases[] = {
        {"above", {{{1600, -900}, {3200, -300}, {800, -40}, {800, -40}}}},
        {"below", {{{1600, 480 * 16}, {3200, 500 * 16}, {800, 490 * 16}, {800, 490 * 16}}}},
        {"right of the screen", {{{700 * 16, 100}, {900 * 16, 2000}, {650 * 16, 3000}, {650 * 16, 3000}}}},
        {"no height", {{{100, 1600}, {4000, 1600}, {2000, 1609}, {2000, 1609}}}},
    };
    Scene s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.clear();
        const std::vector<std::uint8_t> before = s.screen;
        for (const std::uint16_t mode : {std::uint16_t{0x07}, std::uint16_t{0x00}, std::uint16_t{0x43}}) {
            RasPolygon p = s.polygon(mode);
            p.v = c.v;
            ras_fill(s.target(), p);
        }
        EXPECT_EQ(s.screen, before);
    }
}

// The spans a fill hands over, in order.
struct Seen {
    static inline std::vector<sp::SpanInputs> spans;
    static bool record(SpanFamily, const sp::SpanInputs& in) {
        spans.push_back(in);
        return true;
    }
};

// A span starts at the column where the clip cuts it, its light stepped
// there; the rows above the clip are skipped with the edges advanced.
TEST(RasterFill, ClippedSpansStartAtTheClipWithTheirValuesAdvanced) {
    Scene s;
    RasPolygon p = s.polygon(0x07);
    p.v[0] = {0, 0, 100, 0, 0, 0};
    p.v[1] = {200 * 16, 200 * 16, 100, 0, 0, 0x40};
    p.v[2] = {0, 200 * 16, 100, 0, 0, 0};
    p.v[3] = p.v[2];
    RasTarget t = s.target({0, 0, 639, 479});
    t.span = &Seen::record;
    Seen::spans.clear();
    ras_fill(t, p);
    const std::vector<sp::SpanInputs> whole = Seen::spans;
    ASSERT_EQ(whole.size(), 200u);  // line 0 too: one pixel, for the right-edge rule
    t.draw = {64, 100, 639, 479};
    Seen::spans.clear();
    ras_fill(t, p);
    const std::vector<sp::SpanInputs>& clipped = Seen::spans;
    ASSERT_EQ(clipped.size(), 100u);
    for (const sp::SpanInputs& c : clipped) {
        // The same line unclipped: its span ends where the clipped one does.
        const sp::SpanInputs* w = nullptr;
        for (const sp::SpanInputs& x : whole)
            if (x.dest.data() + x.count == c.dest.data() + c.count) w = &x;
        ASSERT_NE(w, nullptr);
        const std::int32_t skipped = w->count - c.count;
        EXPECT_EQ((c.dest.data() - s.screen.data()) % kW, 64);
        EXPECT_EQ(c.light, static_cast<std::uint16_t>(w->light + skipped * w->light_step));
        EXPECT_EQ(c.light_step, w->light_step);
    }
}

// An untextured Gouraud span steps two pixels at a time, so its light rises
// by twice the per-pixel slope a step: light 0 to 124 across 200 pixels ends
// near row 31, in both resolutions.
TEST(RasterFill, GouraudSolidSpansRiseAtTheFullSlope) {
    for (const std::uint16_t mode : {std::uint16_t{0x00}, std::uint16_t{0x20}}) {
        SCOPED_TRACE(mode);
        Scene s;
        // Each shade row gives its own number for the solid colour.
        for (int r = 0; r < 64; ++r) s.tables[65536 + r * 256 + 0x5A] = static_cast<std::uint8_t>(r);
        RasPolygon p = s.polygon(mode);
        p.quad = true;
        p.v[0] = {0, 0, 100, 0, 0, 0};
        p.v[1] = {200 * 16, 0, 100, 0, 0, 124};
        p.v[2] = {200 * 16, 40 * 16, 100, 0, 0, 124};
        p.v[3] = {0, 40 * 16, 100, 0, 0, 0};
        ras_fill(s.target({0, 0, 639, 479}), p);
        const std::int32_t y = 10;
        EXPECT_LE(s.screen[y * kW + 1], 1);
        EXPECT_NEAR(s.screen[y * kW + 100], 15, 1);
        EXPECT_NEAR(s.screen[y * kW + 195], 30, 1);
    }
}

TEST(RasterModes, TablesFollowTheModeRules) {
    using F = SpanFamily;
    using D = RasDriver;
    struct Row {
        std::uint8_t mode;
        D driver;
        F family;
    } rows[] = {
        {0x00, D::Solid, F::T1},       {0x20, D::Solid, F::T2},       {0x01, D::Solid, F::T1},
        {0x10, D::SolidBlend, F::T3},  {0x30, D::SolidBlend, F::T4},  {0x80, D::Remap, F::T5},
        {0xA0, D::Remap, F::T6},       {0x83, D::Remap, F::T5},       {0xA3, D::Remap, F::T6},
        {0x82, D::Flat, F::F9},        {0xA2, D::Flat, F::F10},       {0xC6, D::Flat, F::F9},
        {0x52, D::Persp, F::F19},      {0x72, D::Persp, F::F20},      {0x43, D::Persp, F::F15},
        {0x63, D::Persp, F::F16},      {0x42, D::Persp, F::F17},      {0x62, D::Persp, F::F18},
        {0x46, D::Persp, F::F17},      {0x16, D::Lit, F::F13},        {0x36, D::Lit, F::F14},
        {0x07, D::Lit, F::F1},         {0x27, D::Lit, F::F2},         {0x06, D::Lit, F::F3},
        {0x26, D::Lit, F::F4},         {0x12, D::Flat, F::F8},        {0x32, D::Flat, F::F12},
        {0x03, D::Flat, F::F5},        {0x23, D::Flat, F::F6},        {0x02, D::Flat, F::F7},
        {0x22, D::Flat, F::F11},       {0x13, D::Flat, F::F8},
        // With 0x08: textured modes without 0x80 keep their driver, take F1 / F2.
        {0x0A, D::Flat, F::F1},        {0x2A, D::Flat, F::F2},        {0x5A, D::Persp, F::F1},
        {0x1E, D::Lit, F::F1},         {0x08, D::Solid, F::T1},       {0x8A, D::Flat, F::F9},
        {0x18, D::SolidBlend, F::T3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.mode));
        EXPECT_EQ(ras_driver_table[r.mode], r.driver);
        EXPECT_EQ(ras_family_table[r.mode], r.family);
    }
}

TEST(RasterOrderSides, TheNeighbourFurtherLeftAtTheSameHeightIsLeft) {
    const RasVertex t{1000, 0};
    struct Case {
        RasVertex a, b;
        bool b_left;
    } cases[] = {
        {{2000, 1000}, {0, 1000}, true},
        {{0, 1000}, {2000, 1000}, false},
        {{3000, 4000}, {1100, 500}, true},   // b nearer: a's x taken at b's height
        {{0, 0}, {2000, 800}, false},        // a on the top line
        {{900, 0}, {1200, 0}, false},
        {{-512000, 512000}, {512000, 511000}, false},  // products past 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(ras_order_sides(t, c.a, c.b), c.b_left);
}

// Edges across the whole clamp range: the x steps need 64 bits; the spans
// stay where the edges are.
TEST(RasterFill, EdgesAcrossTheWholeClampRangeStayOnTheirLines) {
    Scene s;
    std::fill(s.screen.begin(), s.screen.end(), 0);
    RasTarget t = s.target();
    t.span = &count_writes;
    RasPolygon p = s.polygon(0x07);
    p.v[0] = {-500000, -200 * 16};
    p.v[1] = {500000, 700 * 16};
    p.v[2] = {-500000, 700 * 16};
    p.v[3] = p.v[2];
    ras_fill(t, p);
    for (int y = 0; y < kH; y += 37) {
        // The right edge's pixel at line y, one further for the right-edge rule.
        const double x = (-500000.0 + 1000000.0 * (y * 16 - -200 * 16) / (900.0 * 16)) / 16 + 1;
        int last = -1;
        for (int xi = 0; xi < kW; ++xi)
            if (s.screen[y * kW + xi]) last = xi;
        if (x < 0) EXPECT_EQ(last, -1);
        else if (x < kW) EXPECT_NEAR(last, x - 1, 1.0) << "line " << y;
        else EXPECT_EQ(last, kW - 1);
    }
}

TEST(RenderTables, ReciprocalsReachTheWidestSpan) {
    EXPECT_EQ(g3_reciprocal_table[0], 0u);
    EXPECT_EQ(g3_reciprocal_table[1], 65536u);
    EXPECT_EQ(g3_reciprocal_table[3], 21845u);
    EXPECT_EQ(g3_reciprocal_table[32768], 2u);
    EXPECT_EQ(g3_reciprocal_table[32769], 1u);
    EXPECT_EQ(g3_reciprocal_table[64001], 1u);
    EXPECT_EQ(g3_reciprocal_table[65536], 1u);
    EXPECT_EQ(g3_reciprocal(65537), 0u);
    EXPECT_EQ(g3_reciprocal(-1), 0u);
}

TEST(RenderTables, DivisionTableFollowsThePool) {
    Memory mem;
    const Addr buf = mem.map(static_cast<std::uint32_t>(WorkBuffer::kSize), "work");
    g3_init_render_tables(mem, buf);
    auto entry = [&](std::uint32_t d, std::uint32_t n) { return mem.u32(buf + WorkBuffer::kPoolBytes + 4 * (d * 256 + n)); };
    EXPECT_EQ(entry(3, 255), 5570560u);
    EXPECT_EQ(entry(0, 7), 7u * 65536);
    EXPECT_EQ(entry(1, 255), 255u * 65536);
    EXPECT_EQ(entry(127, 255), 255u * 65536 / 127);
    EXPECT_EQ(mem.u32(buf + WorkBuffer::kPoolBytes - 4), 0u);  // the pool is left alone
    const auto& quad = g3_builtin_quad();
    EXPECT_EQ(quad[0], 8);
    EXPECT_EQ(le16(quad.data() + 0x2C), 4);
    EXPECT_EQ(le32(quad.data() + le32(quad.data() + 0x3C) + 0x0C), 0x8800u);
}

// A polygon in the kernel's memory, its image and its colour tables.
struct Kernelside {
    Memory mem;
    Addr tables = 0, image = 0, record = 0, obj = 0;
    std::uint32_t tables_size = 0;
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(kW * kH);

    explicit Kernelside(std::int32_t levels = 32, int fog_levels = 1, bool two_sets = false) {
        const std::uint32_t set = 65536 + static_cast<std::uint32_t>((levels + 2) * 256 * fog_levels);
        tables_size = two_sets ? 2 * set : set;
        tables = mem.map(tables_size, "tables");
        for (std::uint32_t i = 0; i < tables_size; ++i) mem.put8(tables + i, (i * 7 + i / 256 + i / set * 101) & 0xFF);
        image = mem.map(ImageItem::kPixels + 64 * 64 + 32 * 32, "image");
        mem.set(image, ImageItem::kind, std::uint8_t{1});
        mem.set(image, ImageItem::flags, std::uint8_t{ImageItem::F_OPAQUE});
        mem.set(image, ImageItem::log2_width, std::uint8_t{6});
        mem.set(image, ImageItem::log2_height, std::uint8_t{6});
        for (int i = 0; i < 64 * 64 + 32 * 32; ++i) mem.put8(image + ImageItem::kPixels + i, i * 5 + 1);
        mem.put32(image + ImageItem::kMipLevels + 4, ImageItem::kPixels + 64 * 64);
        obj = mem.map(Obj::kSize, "obj");
        record = mem.map(FaceRecord::kSize, "record");
        mem.set(record, FaceRecord::obj, obj);
        mem.set(record, FaceRecord::facbmp, image);
        mem.set(record, FaceRecord::depth, std::uint16_t{1000});
        const std::int32_t xs[4] = {100, 300, 60, 60}, ys[4] = {40, 200, 150, 150};
        for (int i = 0; i < 4; ++i) {
            const Addr c = record + static_cast<Addr>(FaceRecord::corner(i));
            mem.set(c, ScreenVertex::x, xs[i] * 16);
            mem.set(c, ScreenVertex::y, ys[i] * 16);
            mem.set(c, ScreenVertex::u, static_cast<std::uint8_t>(i * 60));
            mem.set(c, ScreenVertex::v, static_cast<std::uint8_t>(i * 40));
            mem.set(c, ScreenVertex::red, static_cast<std::uint8_t>(0x20 + i * 8));
            mem.set(c, ScreenVertex::depth, 1000);
        }
    }
    // The frame record the flush would fill for these tables.
    G3Frame frame(std::uint32_t levels = 32) {
        G3Frame f;
        f.shade_table = tables + 65536;
        f.tables_end = tables + tables_size;
        f.remap_row = (levels + 1) * 256;
        f.fog_stride = (levels + 2) * 256;
        return f;
    }
    RasTarget target() {
        RasTarget t;
        t.screen = screen;
        return t;
    }
    G3Polygon face(std::uint16_t mode = 0x06) const { return G3Polygon{.record = record, .mode = mode}; }
};

// The second table set is taken for objects with draw flag 0x04 only when
// the tables have one; without it the offset would lead past the block.
TEST(RasterHandOver, TheSecondSetOnlyWhereTheTablesHoldOne) {
    for (const bool two : {false, true}) {
        SCOPED_TRACE(two);
        Kernelside k(32, 1, two);
        G3Frame f = k.frame();
        f.two_sets = two;
        f.second_set = two ? k.tables_size / 2 : k.tables_size;
        ASSERT_TRUE(ras_draw_face(k.mem, k.target(), f, k.face()));
        const std::vector<std::uint8_t> plain = k.screen;
        std::fill(k.screen.begin(), k.screen.end(), 0);
        k.mem.set(k.obj, Obj::draw_flags, std::uint8_t{0x04});
        ASSERT_TRUE(ras_draw_face(k.mem, k.target(), f, k.face()));
        if (two) EXPECT_NE(k.screen, plain);
        else EXPECT_EQ(k.screen, plain);
    }
}

// Fog moves deeper polygons to later levels, never past the last level the
// block holds; no shade levels and no focal lengths divide by nothing.
TEST(RasterHandOver, FogLevelsAndDivisorsStayInRange) {
    struct Case {
        const char* name;
        std::int32_t levels;
        int fog_levels;
        std::uint32_t depth;
        std::int32_t expect_level;
    } cases[] = {
        {"near, no fog level", 32, 12, 100, 0},
        {"a middle level", 32, 12, 2000, 2},
        {"past the last level", 32, 12, 60000, 11},
        {"one level only", 32, 1, 60000, 0},
        {"no shade levels", 0, 12, 60000, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kernelside k(c.levels, c.fog_levels);
        k.mem.set(k.record, FaceRecord::depth, static_cast<std::uint16_t>(c.depth));
        k.mem.set(k.image, ImageItem::flags, std::uint8_t{ImageItem::F_OPAQUE | ImageItem::F_MIPS});
        G3Frame f = k.frame(static_cast<std::uint32_t>(c.levels));
        f.fog_levels = static_cast<std::uint32_t>(c.fog_levels);
        f.fog_start = 1000;
        f.fog_scale = 0xB0000 / 5000;  // a level every 5,000 / 11 units
        f.mip_factor = 4;                // with focal lengths of 0
        // Solid light 0 in colour 0: the first byte of the chosen level.
        for (int i = 0; i < 4; ++i) k.mem.put8(k.record + FaceRecord::corner(i) + ScreenVertex::kLight, 0);
        ASSERT_TRUE(ras_draw_face(k.mem, k.target(), f, k.face(0x00)));
        const std::uint32_t level_start = 65536 + static_cast<std::uint32_t>(c.expect_level * (c.levels + 2) * 256);
        EXPECT_EQ(k.screen[41 * kW + 100], k.mem.u8(k.tables + level_start));
    }
}

// Half resolution: each line of the halved polygon writes two screen rows
// 640 bytes apart; an even light across a solid span keeps the row of the
// full-resolution drawing.
TEST(RasterHandOver, HalfResolutionWritesRowPairs) {
    for (const std::uint16_t mode : {std::uint16_t{0x27}, std::uint16_t{0x20}}) {
        SCOPED_TRACE(mode);
        Kernelside k;
        for (int i = 0; i < 4; ++i) k.mem.put8(k.record + FaceRecord::corner(i) + ScreenVertex::kLight, 0x40);
        G3Frame f = k.frame();
        ASSERT_TRUE(ras_draw_face(k.mem, k.target(), f, k.face(mode)));
        int rows = 0;
        for (int y = 0; y < kH; y += 2) {
            bool any = false;
            for (int x = 0; x < kW; ++x) {
                EXPECT_EQ(k.screen[y * kW + x], k.screen[(y + 1) * kW + x]) << x << "," << y;
                any |= k.screen[y * kW + x] != 0;
            }
            rows += any;
        }
        EXPECT_GT(rows, 60);
        if (mode == 0x20) {
            const std::uint8_t half_colour = k.screen[120 * kW + 150];
            std::fill(k.screen.begin(), k.screen.end(), 0);
            ASSERT_TRUE(ras_draw_face(k.mem, k.target(), f, k.face(0x00)));
            EXPECT_EQ(k.screen[120 * kW + 150], half_colour);
        }
    }
}

// A far polygon with mip levels takes the smaller level through its offset,
// its corners' texture coordinates scaled to it; focal lengths that sum to
// nothing keep the full-size level.
TEST(RasterHandOver, MipLevelsFollowDepthAndFocalLength) {
    struct Case {
        const char* name;
        std::int32_t focal;
        std::uint16_t depth;
        bool small;
    } cases[] = {
        {"near", 16, 100, false},
        {"far", 16, 200, true},   // 64 x 1 x 200 / (32 x 256) = 1
        {"no focal length", 0, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kernelside k;
        k.mem.set(k.image, ImageItem::flags, std::uint8_t{ImageItem::F_OPAQUE | ImageItem::F_MIPS});
        k.mem.set(k.record, FaceRecord::depth, c.depth);
        G3Frame f = k.frame();
        f.mip_factor = 64;
        f.focal_x16 = f.focal_y16 = c.focal;
        G3Polygon face = k.face(0x07);
        face.mip_byte = 1;
        ASSERT_TRUE(ras_draw_face(k.mem, k.target(), f, face));
        // The same polygon filled straight from the level it should take.
        std::vector<std::uint8_t> want(kW * kH);
        RasPolygon p;
        p.mode = 0x07;
        p.shade = k.mem.bytes(k.tables + 65536, k.tables_size - 65536);
        p.blend = k.mem.bytes(k.tables, 65536);
        const int w = c.small ? 5 : 6;
        p.texels = k.mem.bytes(k.image + ImageItem::kPixels + (c.small ? 64 * 64 : 0), 1u << (2 * w));
        p.log2_width = p.log2_height = w;
        for (int i = 0; i < 4; ++i) {
            const Addr cr = k.record + static_cast<Addr>(FaceRecord::corner(i));
            p.v[i] = {k.mem.get(cr, ScreenVertex::x), k.mem.get(cr, ScreenVertex::y), 1000,
                      static_cast<std::uint8_t>(k.mem.get(cr, ScreenVertex::u) >> (6 - w)),
                      static_cast<std::uint8_t>(k.mem.get(cr, ScreenVertex::v) >> (6 - w)), k.mem.get(cr, ScreenVertex::red)};
        }
        RasTarget t;
        t.screen = want;
        ras_fill(t, p);
        EXPECT_EQ(k.screen, want);
    }
}

// On a work screen of another pitch the 2 x 2 loops would write the wrong
// row: the polygon is drawn at full resolution instead.
TEST(RasterHandOver, HalfResolutionOnAnotherPitchDrawsFullSize) {
    Kernelside k;
    const G3Frame f = k.frame();
    RasTarget t = k.target();
    t.pitch = 320;
    t.draw = {0, 0, 319, 479};
    ASSERT_TRUE(ras_draw_face(k.mem, t, f, k.face(0x27)));
    const std::vector<std::uint8_t> half = k.screen;
    std::fill(k.screen.begin(), k.screen.end(), 0);
    ASSERT_TRUE(ras_draw_face(k.mem, t, f, k.face(0x07)));
    EXPECT_EQ(k.screen, half);
}

// Corners at depth 0 have no perspective to correct: the spans keep the
// left end's coordinates instead of dividing by nothing.
TEST(RasterFill, PerspectiveWithoutDepthDrawsInsideItsBox) {
    Scene s;
    std::fill(s.screen.begin(), s.screen.end(), 0);
    RasTarget t = s.target();
    t.span = &count_writes;
    RasPolygon p = s.polygon(0x43);
    p.v[0] = {1600, 800, 0, 10, 10, 0x20};
    p.v[1] = {4800, 3200, 0, 200, 90, 0x30};
    p.v[2] = {800, 4000, 0, 40, 250, 0x40};
    p.v[3] = p.v[2];
    ras_fill(t, p);
    int written = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (!s.screen[y * kW + x]) continue;
            ++written;
            EXPECT_TRUE(x >= 50 && x <= 301 && y >= 50 && y < 250) << x << "," << y;
        }
    EXPECT_GT(written, 10000);
}

TEST(RasterHandOver, TexturesOutsideMemoryOrSizeAreNotDrawn) {
    struct Case {
        const char* name;
        std::uint8_t log2_width, log2_height;
        std::int32_t mip_offset;
        std::uint8_t repeat_shift = 0;
    } cases[] = {
        {"too narrow", 3, 6, 0},
        {"too wide", 9, 6, 0},
        {"too tall", 6, 9, 0},
        {"mip level outside the memory", 6, 6, 0x7FFF0000},
        // Coordinates shifted out of their 16 bits altogether, and shift
        // counts no register takes.
        {"repeat shift of 16", 6, 6, 0, 16},
        {"repeat shift of 64", 6, 6, 0, 64},
        {"repeat shift of 255", 6, 6, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kernelside k;
        k.mem.set(k.image, ImageItem::log2_width, c.log2_width);
        k.mem.set(k.image, ImageItem::log2_height, c.log2_height);
        G3Frame f = k.frame();
        if (c.mip_offset != 0) {
            k.mem.set(k.image, ImageItem::flags, std::uint8_t{ImageItem::F_OPAQUE | ImageItem::F_MIPS});
            k.mem.put32(k.image + ImageItem::kMipLevels + 4, static_cast<std::uint32_t>(c.mip_offset));
            f.mip_factor = 64;
            f.focal_x16 = f.focal_y16 = 16;
            k.mem.set(k.record, FaceRecord::depth, std::uint16_t{200});  // level 1
        }
        G3Polygon face = k.face();
        face.mip_byte = 1;
        face.repeat_shift = c.repeat_shift;
        EXPECT_FALSE(ras_draw_face(k.mem, k.target(), f, face));
        EXPECT_EQ(std::count(k.screen.begin(), k.screen.end(), 0), kW * kH);
    }
    // The largest shift still drawn; and an untextured face never reads it.
    for (const std::uint8_t mode : {std::uint8_t{0x03}, std::uint8_t{0x00}}) {
        Kernelside k;
        G3Polygon face = k.face();
        face.mode = mode;
        face.repeat_shift = mode ? 15 : 200;
        EXPECT_TRUE(ras_draw_face(k.mem, k.target(), k.frame(), face)) << int{mode};
    }
}

// The plain span loops: block boundaries, colour key, wrap.
TEST(RasterPlainSpans, StepsWrapAndKeyAsTheLoopsDo) {
    std::vector<std::uint8_t> shade(64 * 256), tex(16 * 2), dest(700, 0xEE);
    for (int i = 0; i < 64 * 256; ++i) shade[i] = static_cast<std::uint8_t>(i % 256 + i / 256);
    for (int i = 0; i < 32; ++i) tex[i] = static_cast<std::uint8_t>(i);
    sp::SpanInputs in;
    in.dest = dest;
    in.texels = tex;
    in.log2_width = 4;
    in.log2_height = 1;
    in.shade = shade;
    in.count = 40;
    in.u = 0x0F00;  // column 15, then wrapping to 0
    in.u_step = 0x100;
    in.v = 0;
    in.v_step = 0x80;  // row 1 after two steps, back to 0 after four
    in.light = 0x0400;  // row 1
    ASSERT_TRUE(sp::span_draw(SpanFamily::F3, in));
    for (int k = 0; k < 40; ++k) {
        const int texel = ((k / 2) % 2) * 16 + (15 + k) % 16;
        const std::uint8_t want = texel == 0 ? 0xEE : shade[256 + texel];
        EXPECT_EQ(dest[k], want) << k;
    }
    EXPECT_EQ(dest[40], 0xEE);
    // Perspective: a record per block, the first of count & 31.
    std::fill(dest.begin(), dest.end(), 0xEE);
    const sp::SpanRecord recs[2] = {{0x0100, 0, 0, 0}, {0x0200, 0, 0, 0}};
    in.records = recs;
    in.count = 33;
    ASSERT_TRUE(sp::span_draw(SpanFamily::F15, in));
    EXPECT_EQ(dest[0], shade[256 + 1]);
    EXPECT_EQ(dest[1], shade[256 + 2]);
    EXPECT_EQ(dest[32], shade[256 + 2]);
    in.count = 65;  // three blocks, two records
    EXPECT_FALSE(sp::span_draw(SpanFamily::F15, in));
}

// A floor seen from 160 above, cut at the near plane 50 before the camera
// (focal length 320, centre 320, 240): its cut corners lie some 2,000
// pixels past the screen's sides and 800 below it, and a texel covers up
// to 160 pixels. Drawn with perspective, every pixel shows the texel that
// the exact perspective mapping of its corners gives there, or one beside
// it; drawn without, the texture strays by many texels.
struct FloorCorner {
    double x, depth;  // camera space, 160 above the floor
    std::uint8_t u, v;
};

RasVertex floor_vertex(const FloorCorner& c) {
    const double sx = 320 + c.x * 320 / c.depth, sy = 240 + 160.0 * 320 / c.depth;
    return {static_cast<std::int32_t>(std::lround(sx * 16)), static_cast<std::int32_t>(std::lround(sy * 16)),
            static_cast<std::int32_t>(c.depth), c.u, c.v, 0x40};
}

// The perspective mapping of three corners: 1 / depth, u / depth and
// v / depth are planes over the screen.
struct ExactMapping {
    std::array<std::array<double, 3>, 3> plane{};  // a x + b y + c for 1/z, u/z, v/z
    ExactMapping(const std::array<RasVertex, 4>& v) {
        const double x0 = v[0].x / 16.0, y0 = v[0].y / 16.0, x1 = v[1].x / 16.0, y1 = v[1].y / 16.0,
                     x2 = v[2].x / 16.0, y2 = v[2].y / 16.0;
        const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        for (int k = 0; k < 3; ++k) {
            double f[3];
            for (int i = 0; i < 3; ++i) {
                const double w = 1.0 / v[i].depth;
                f[i] = k == 0 ? w : (k == 1 ? v[i].u : v[i].v) * w;
            }
            const double a = ((f[1] - f[0]) * (y2 - y0) - (f[2] - f[0]) * (y1 - y0)) / det;
            const double b = ((f[2] - f[0]) * (x1 - x0) - (f[1] - f[0]) * (x2 - x0)) / det;
            plane[k] = {a, b, f[0] - a * x0 - b * y0};
        }
    }
    double at(int k, double x, double y) const { return plane[k][0] * x + plane[k][1] * y + plane[k][2]; }
    double u(double x, double y) const { return at(1, x, y) / at(0, x, y); }
    double v(double x, double y) const { return at(2, x, y) / at(0, x, y); }
};

// Texels apart on a wrapping axis of 64.
double wrapped_apart(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 64.0);
    return std::min(d, 64.0 - d);
}

struct FloorMapping {
    int drawn = 0, apart = 0;
    double worst = 0;
};

// Draws the polygon twice, its texels giving their column and then their
// row through shade rows that keep the texel, and compares each drawn
// pixel with the exact mapping at its centre.
FloorMapping map_floor(const RasPolygon& base) {
    std::vector<std::uint8_t> shade(64 * 256), columns(64 * 64), rows(64 * 64), by_u(kW * kH, 0xFF),
        by_v(kW * kH, 0xFF);
    for (int i = 0; i < 64 * 256; ++i) shade[i] = static_cast<std::uint8_t>(i % 256);
    for (int i = 0; i < 64 * 64; ++i) {
        columns[i] = static_cast<std::uint8_t>(i % 64);
        rows[i] = static_cast<std::uint8_t>(i / 64);
    }
    RasPolygon p = base;
    p.shade = shade;
    p.log2_width = p.log2_height = 6;
    RasTarget t;
    t.draw = {0, 0, kW - 1, kH - 1};
    for (auto [texels, screen] : {std::pair{&columns, &by_u}, std::pair{&rows, &by_v}}) {
        p.texels = *texels;
        t.screen = *screen;
        ras_fill(t, p);
    }
    const ExactMapping exact(p.v);
    FloorMapping m;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kW + x;
            if (by_u[i] == 0xFF) continue;
            ++m.drawn;
            const double du = wrapped_apart(by_u[i] + 0.5, exact.u(x + 0.5, y + 0.5));
            const double dv = wrapped_apart(by_v[i] + 0.5, exact.v(x + 0.5, y + 0.5));
            m.worst = std::max({m.worst, du, dv});
            m.apart += du > 1.5 || dv > 1.5;
        }
    return m;
}

TEST(RasterFill, PerspectiveFloorsCutAtTheNearPlaneMapTheirTextureExactly) {
    // u = x / 25 + 28 (36 for the last) and v = depth / 25 - 2 on the floor.
    const FloorCorner top{0, 1100, 28, 42}, right{700, 400, 56, 14}, cut_right{350, 50, 42, 0},
        cut_left{-350, 50, 14, 0}, left{-700, 400, 0, 14};
    struct Piece {
        const char* name;
        std::vector<FloorCorner> corners;
    };
    const Piece pieces[] = {
        {"quad", {top, right, cut_right, cut_left}},
        {"triangle", {top, cut_left, left}},
        {"cut triangle", {top, cut_right, cut_left}},
        {"far past the right", {{-900, 1000, 0, 38}, {900, 1000, 72, 38}, {1500, 50, 96, 0}, {-25, 50, 35, 0}}},
    };
    for (const Piece& piece : pieces) {
        RasPolygon p;
        p.quad = piece.corners.size() == 4;
        for (std::size_t i = 0; i < piece.corners.size(); ++i) p.v[i] = floor_vertex(piece.corners[i]);
        if (!p.quad) p.v[3] = p.v[2];
        int top_corner = 0;
        for (int i = 1; i < (p.quad ? 4 : 3); ++i)
            if (p.v[i].y < p.v[top_corner].y) top_corner = i;
        std::rotate(p.v.begin(), p.v.begin() + top_corner, p.v.begin() + (p.quad ? 4 : 3));
        p.mode = 0x47;
        const FloorMapping persp = map_floor(p);
        EXPECT_GT(persp.drawn, 10000) << piece.name;
        EXPECT_EQ(persp.apart, 0) << piece.name << ": " << persp.worst << " texels at worst";
        p.mode = 0x07;
        const FloorMapping straight = map_floor(p);
        EXPECT_EQ(straight.drawn, persp.drawn) << piece.name;
        EXPECT_GT(straight.worst, 8) << piece.name;
    }
}

// An edge whose v falls slowly to 0: between its exact points every eighth
// line it steps by the difference shifted right by 3, which may undershoot
// the next point by up to 7/256 of a texel; below 0 a 16-bit v would wrap
// to the texture's far end and the line's span would sweep back across it.
TEST(RasterFill, PerspectiveEdgesFallingToTheTextureEdgeStayOnIt) {
    struct Case {
        const char* name;
        std::array<RasVertex, 3> v;
    };
    // Each falling edge ends where its polygon is widest, so that the lines
    // it may wrap on are long.
    const Case cases[] = {
        {"v on the left", {{{1600, 160, 300, 0, 1, 0x40}, {1600, 6400, 300, 0, 0, 0x40}, {9600, 6720, 300, 60, 40, 0x40}}}},
        {"u on the right", {{{8640, 160, 300, 1, 0, 0x40}, {8640, 6400, 300, 0, 0, 0x40}, {640, 6720, 300, 50, 60, 0x40}}}},
        {"v, deeper on the left", {{{1600, 160, 360, 2, 1, 0x40}, {1600, 6400, 360, 0, 0, 0x40}, {9600, 6720, 240, 60, 40, 0x40}}}},
    };
    for (const Case& c : cases) {
        RasPolygon p;
        p.mode = 0x47;
        for (int i = 0; i < 3; ++i) p.v[i] = c.v[i];
        p.v[3] = p.v[2];
        const FloorMapping m = map_floor(p);
        EXPECT_GT(m.drawn, 5000) << c.name;
        EXPECT_EQ(m.apart, 0) << c.name << ": " << m.worst << " texels at worst";
    }
}

}  // namespace
}  // namespace orvane

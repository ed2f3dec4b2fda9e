/*
 * Tests the clipping of triangles to a screen rectangle. A cut triangle comes back through a
 * callback as zero or more pieces, which the helper collects for checking; the edge cuts, the
 * interpolation beneath them and the final clamp are also called directly. Depth takes part in the
 * interpolation, so the expected values are not simple midpoints.
 */
#include "host/d3_clip.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace orvane::host {
namespace {

// The reciprocal depth is derived from z, so the two always agree.
GpuVertex at(float x, float y, float z = 0.5f) { return GpuVertex{x, y, z, rhw_of(z), 0xFF808080u, 0xFF000000u, 0, 0}; }

std::vector<std::array<GpuVertex, 3>> clip(const ClipRect& r, const GpuVertex& a, const GpuVertex& b,
                                           const GpuVertex& c) {
    std::vector<std::array<GpuVertex, 3>> out;
    D3cliptri(r, 0, a, b, c, [&](const GpuVertex& p, const GpuVertex& q, const GpuVertex& s) {
        out.push_back({p, q, s});
    });
    return out;
}

TEST(D3Clip, TrianglesAreCutToTheRectangle) {
    const ClipRect r{10, 10, 100, 100};
    struct Case {
        GpuVertex a, b, c;
        std::size_t pieces;
    };
    // Cutting off one corner leaves four sides, hence two triangles; cutting off two leaves a
    // single smaller triangle.
    for (const Case& c : {
             Case{at(20, 20), at(80, 20), at(50, 80), 1},    // inside
             Case{at(-50, 20), at(-10, 20), at(-30, 80), 0},  // wholly past the left edge
             Case{at(120, 20), at(180, 20), at(150, 80), 0},  // past the right
             Case{at(20, -40), at(80, -40), at(50, 0), 0},    // above
             Case{at(20, 140), at(80, 140), at(50, 180), 0},  // below
             Case{at(0, 50), at(80, 20), at(80, 80), 2},      // one corner past the left
             Case{at(0, 20), at(0, 80), at(80, 50), 1},       // two corners past the left
         }) {
        const auto pieces = clip(r, c.a, c.b, c.c);
        EXPECT_EQ(pieces.size(), c.pieces) << c.a.sx << "," << c.a.sy;
        for (const auto& t : pieces)
            for (const GpuVertex& v : t) {
                EXPECT_GE(v.sx, r.left);
                EXPECT_LE(v.sx, r.right);
                EXPECT_GE(v.sy, r.top);
                EXPECT_LE(v.sy, r.bottom);
                EXPECT_TRUE(drawable(v));
            }
    }
}

TEST(D3Clip, CutCornersLieOnTheEdgeWithPerspectiveDepth) {
    const GpuVertex a{0, 0, 0.25f, rhw_of(0.25f), 0xFF000000u, 0xFF000000u, 0, 0};
    const GpuVertex b{100, 0, 0.75f, rhw_of(0.75f), 0xFFC8C8C8u, 0xFF000000u, 1, 0};
    const GpuVertex v = D3clipx(a, b, 50);
    EXPECT_EQ(v.sx, 50);
    // f = t a.sz / (b.sz (1 - t) + t a.sz) = 0.125 / 0.5
    EXPECT_FLOAT_EQ(v.tu, 0.25f);
    // Depth and texture follow the perspective factor f = 0.25: 0.25 + 0.25 x 0.5 = 0.375.
    EXPECT_FLOAT_EQ(v.sz, 0.375f);
    // Colour follows the plain screen fraction instead: half of 0xC8 is 0x64, where f would give
    // 0x32.
    EXPECT_EQ(v.colour, 0xFF646464u);
    EXPECT_FLOAT_EQ(v.rhw, rhw_of(0.375f));
    EXPECT_EQ(D3clipy(at(0, 0), at(0, 10), 4).sy, 4);
}

// With both depths zero the perspective factor would be 0 / 0, so the plain fraction has to be
// used.
TEST(D3Clip, BothDepthsZeroInterpolateLinearlyWithoutNaN) {
    GpuVertex a = at(0, 0, 0), b = at(10, 0, 0);
    b.tu = 1;
    const GpuVertex v = D3lerp(a, b, 0.5f);
    EXPECT_FLOAT_EQ(v.tu, 0.5f);
    EXPECT_EQ(v.sz, 0);
    EXPECT_FLOAT_EQ(v.rhw, 65536.0f / 65000.0f);
    EXPECT_TRUE(drawable(v));
}

TEST(D3Clip, ClampPullsCornersInside) {
    const ClipRect r{10, 20, 100, 200};
    GpuVertex v = at(-5, 300);
    // Each axis is clamped by itself: -5 rises to the left edge 10 and 300 drops to the bottom
    // edge 200.
    D3clamp(r, v);
    EXPECT_EQ(v.sx, 10);
    EXPECT_EQ(v.sy, 200);
    GpuVertex w = at(50, 5);
    D3clamp(r, w);
    EXPECT_EQ(w.sx, 50);
    EXPECT_EQ(w.sy, 20);
}

}  // namespace
}  // namespace orvane::host

// What the software build files, the rasterizer fills: each record of a
// face drawn through the frame set-up, the face stage and the flush covers
// every pixel that a plain point-in-polygon test finds well inside the
// record's corners, and nothing well outside them, whatever corner the
// face starts from and whichever way it winds, at full and half resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/flush.h"
#include "engine/frame_setup.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "softbuild/soft.h"
#include "tests/engine/scene3d.h"

namespace orvane {
namespace {

using test::ShapeDef;
using test::ShapeFaceDef;
namespace SV = ScreenVertex;
namespace FR = FaceRecord;

constexpr int kW = 640, kH = 480;
constexpr std::uint8_t kUntouched = 0xEE;

class SoftCoverTest : public test::Scene3D {
protected:
    void SetUp() override {
        Scene3D::SetUp();
        k().variant = &soft_variant();
        k().logical.pitch = kW;
        pixels = k().logical.pixels;
        // Colour tables of 32 levels that never give the untouched index.
        const std::uint32_t size = 65536 + 34 * 256;
        const Alloc held = mem_alloc(k(), size, Handle::T_WORK | Handle::ZERO_FILL);
        const Addr tables = held.block;
        for (std::uint32_t i = 65536; i < size; ++i) m().put8(tables + i, 1);
        m().set(screen, Screen::tables, held.record);
        m().set(screen, Screen::table_size, static_cast<std::int32_t>(size));
        m().set(screen, Screen::renderer_table_size, static_cast<std::int32_t>(size));
        m().set(screen, Screen::shade_levels, std::uint16_t{32});
        k().scr->draw_rect = {0, 0, kW - 1, kH - 1};
    }

    // The face alone, drawn into a cleared work screen; its one record.
    Addr draw(const std::vector<std::array<std::int16_t, 2>>& corners) {
        ShapeDef s;
        ShapeFaceDef f;
        f.flags = ShapeFace::F_DOUBLE_SIDED | (corners.size() == 4 ? ShapeFace::F_QUAD : 0);
        for (std::size_t i = 0; i < corners.size(); ++i) {
            s.vertices.push_back({corners[i][0], 0, corners[i][1]});
            f.index[i] = static_cast<std::uint16_t>(i);
        }
        s.faces = {f};
        // One item and one object for every face: the item rewritten.
        const test::ShapeBytes bytes = test::build_shape(s);
        if (shape == 0) {
            shape = block(4096);
            obj = add_shape(shape, 0, 1000, 0, 600);
        }
        m().fill(shape, 0, 4096);
        m().write(shape, bytes);
        for (int i = 0; i < kW * kH; ++i) m().put8(pixels + static_cast<Addr>(i), kUntouched);
        g3_begin_frame(k(), screen);
        g3_draw_scene_object(k(), obj, screen);
        const Addr rec = st().filed == 1 ? pool() : 0;
        g3_flush_frame(k(), screen);
        return rec;
    }
    Addr shape = 0, obj = 0;

    // The least signed distance, in 28.4 units, from the pixel's centre to
    // the record's edges, inside positive, for either winding.
    double inside_by(Addr rec, int n, int px, int py) {
        std::array<double, 4> x{}, y{};
        for (int i = 0; i < n; ++i) {
            x[i] = m().get(rec + FR::corner(i), SV::x);
            y[i] = m().get(rec + FR::corner(i), SV::y);
        }
        double area = 0;
        for (int i = 0; i < n; ++i) area += x[i] * y[(i + 1) % n] - x[(i + 1) % n] * y[i];
        const double cx = px * 16 + 8, cy = py * 16 + 8;
        double least = 1e30;
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            const double ex = x[j] - x[i], ey = y[j] - y[i], len = std::sqrt(ex * ex + ey * ey);
            if (len == 0) continue;
            double d = (ex * (cy - y[i]) - ey * (cx - x[i])) / len;
            if (area < 0) d = -d;
            least = std::min(least, d);
        }
        return least;
    }

    Addr pixels = 0;
};

TEST_F(SoftCoverTest, EveryRecordCoversWhatAPointInPolygonTestFindsInside) {
    const std::vector<std::vector<std::array<std::int16_t, 2>>> shapes = {
        {{-200, 150}, {180, 120}, {150, -160}, {-170, -100}},  // a quad
        {{-180, 100}, {200, 160}, {20, -180}},                 // a triangle
        {{-200, 100}, {200, 100}, {150, -100}, {-150, -100}},  // a quad with a flat top
        {{-200, 0}, {0, 200}, {200, 0}, {0, -200}},            // a diamond
    };
    for (const bool half : {false, true}) {
        k().hires = half;
        set_distance(2, half ? 20000 : -1);  // half resolution up to there
        for (std::size_t s = 0; s < shapes.size(); ++s) {
            const int n = static_cast<int>(shapes[s].size());
            for (int start = 0; start < n; ++start) {
                for (const bool reversed : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "shape " << s << " from " << start
                                                    << (reversed ? " reversed" : "") << (half ? " half" : ""));
                    std::vector<std::array<std::int16_t, 2>> c;
                    for (int i = 0; i < n; ++i) c.push_back(shapes[s][(start + (reversed ? n - i : i)) % n]);
                    const Addr rec = draw(c);
                    ASSERT_NE(rec, 0u);
                    ASSERT_EQ((m().get(rec, FR::facdmode) & RenderFlags::HALF_RES) != 0, half);
                    // A pixel and a half in from the edges is drawn; two pixels
                    // out (the right edge overlaps by one, half resolution grows
                    // the polygon by 2.5 and doubles its rows) is not.
                    const double in = 24, out = half ? 64 : 32;
                    int missed = 0, spilled = 0;
                    for (int y = 0; y < kH; ++y)
                        for (int x = 0; x < kW; ++x) {
                            const bool drawn = m().u8(pixels + static_cast<Addr>(y * kW + x)) != kUntouched;
                            const double d = inside_by(rec, n, x, y);
                            if (d >= in && !drawn) ++missed;
                            if (d <= -out && drawn) ++spilled;
                        }
                    EXPECT_EQ(missed, 0);
                    EXPECT_EQ(spilled, 0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvane

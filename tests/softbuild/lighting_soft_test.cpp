// The software build's lighting: one intensity per corner from the colour
// code's offset, the lights and the ambient level, ending in the depth and
// level table's shade.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/lighting.h"
#include "engine/vertex_light.h"
#include "softbuild/soft.h"
#include "tests/engine/scene3d.h"

namespace orvane {
namespace {

namespace SV = ScreenVertex;
namespace V = ShapeVertex;
namespace SF = ShapeFace;

constexpr std::uint32_t normal(std::int8_t x, std::int8_t y, std::int8_t z, std::uint8_t stored = 0) {
    return stored | std::uint32_t{static_cast<std::uint8_t>(x)} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(y)} << 16 | std::uint32_t{static_cast<std::uint8_t>(z)} << 24;
}

// One point of an object at the world origin lit after the frame's set-up,
// with the software build's records.
class SoftLightingTest : public test::Scene3D {
protected:
    void SetUp() override {
        Scene3D::SetUp();
        k().variant = &soft_variant();
        obj = add(Obj::K_SHAPE, 0, 0, 0);
        sv = block(SV::kSize);
        vertex = block(V::kSize);
        fog(0);
    }
    // The screen's ambient level, far distance and fog slope, through the
    // program's twin as the fog's computation calls it.
    void fog(std::int32_t level, std::int32_t far = 10000, std::int32_t slope = 0) {
        m().set(screen, Screen::fog_distance, level);
        m().set(screen, Screen::far, far);
        m().set(screen, Screen::fog_step, slope);
        k().variant->screen->lighting_params(k(), screen);
    }
    void begin(std::uint32_t model_flags = 0) { begin_lighting(obj, model_flags); }
    int shade(std::int32_t x, std::int32_t y, std::int32_t z, std::uint8_t flags, std::uint32_t n,
              std::uint16_t colour = 0, std::int32_t depth = 0) {
        m().put32(sv + SV::kLight, 0xEEEEEEEE);
        m().set(sv, SV::depth, depth);
        g3_light_vertex(k(), {x, y, z, flags, vertex}, sv, n, colour);
        // The normal bytes stay behind the shade.
        EXPECT_EQ(m().u32(sv + SV::kLight) >> 8, n >> 8);
        return m().get(sv, SV::red);
    }
    Addr obj = 0, sv = 0, vertex = 0;
};

TEST_F(SoftLightingTest, AColourCodesOffsetIsTheMeanOfItsThreeSignedNibbles) {
    struct Case {
        std::uint16_t code;
        int offset;
    } cases[] = {
        {0x000, 0}, {0x777, 112}, {0x888, 0},  // magnitudes 0 with their sign bits
        {0xFFF, -112}, {0x007, 37}, {0x00F, -37},  // -112 / 3 truncated toward zero
        {0x0F7, 0}, {0x123, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(g3_shade_offset_of(c.code), c.offset);
        EXPECT_EQ(ls().shade_offset[c.code], c.offset);
    }
}

TEST_F(SoftLightingTest, TheDepthShadeGrowsPastAQuarterOfTheFarDistance) {
    struct Case {
        const char* what;
        std::int32_t depth, far, slope;
        std::uint32_t level;
        int shade;
    } cases[] = {
        {"depth 0", 0, 4000, 1000, 10, 40},
        {"at far / 4", 1000, 4000, 1000, 10, 40},
        // 40 + ((1,024 x 1,000 x 40) >> 16) = 40 + 625
        {"beyond, clamped", 2024, 4000, 1000, 10, 127},
        {"beyond", 1064, 4000, 300, 10, 40 + ((64 * 300 * 40) >> 16)},
        {"a falling fog stops at 0", 3000, 4000, -10000, 31, 0},
        // 59,000 x 2,000,000 x 124 passes 32 bits many times over.
        {"a steep fog in 64 bits", 60000, 4000, 2000000, 31, 127},
        {"level 0 stays dark", 60000, 4000, 2000000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(g3_depth_shade_at(c.depth, c.far, c.slope, c.level), c.shade);
    }
    fog(0, 4000, 300);
    EXPECT_EQ(ls().depth_shade[0][10], 40);
    EXPECT_EQ(ls().depth_shade[1088 / 64][10], 40 + ((88 * 300 * 40) >> 16));
}

TEST_F(SoftLightingTest, ACornersShadeIsTheDepthRowAndLevelOfItsIntensity) {
    fog(40, 4000, 300);
    begin();
    struct Case {
        const char* what;
        std::uint16_t code;
        std::int32_t depth;
        int shade;
    } cases[] = {
        {"ambient 40 at depth 0: row 0, level 10", 0x000, 0, 40},
        {"at far / 4", 0x000, 1000, 40},
        {"past it: row 17, depth 1,088", 0x000, 1100, 40 + ((88 * 300 * 40) >> 16)},
        {"below 0 takes row 0", 0x000, -200, 40},
        {"past the last row takes row 1023", 0x000, 70000, ls().depth_shade[1023][10]},
        {"0x777 adds 112: clamped to 127, level 31", 0x777, 0, 124},
        {"0xFFF takes 112: clamped to 0", 0xFFF, 0, 0},
        {"bits above 12 are ignored", 0xF001, 0, 44},  // 40 + 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shade(0, 0, 0, 0, normal(0, 0, 127), c.code, c.depth), c.shade);
    }
}

TEST_F(SoftLightingTest, BeforeAnyFogIsComputedCodeZeroIsLitInFull) {
    const LightState fresh;
    EXPECT_EQ(fresh.ambient_level, 127);
    EXPECT_EQ(fresh.depth_shade[0][31], 124);
    EXPECT_EQ(fresh.depth_shade[1023][31], 124);
}

TEST_F(SoftLightingTest, EachKindOfLightAddsItsAmountToTheIntensity) {
    test::Scene3D::LightDef point;
    add_light(point, 0, 0, 0);
    test::Scene3D::LightDef spot;
    spot.cone = 64;  // cosine 90 / 128
    add_light(spot, 0, 0, 5000);
    test::Scene3D::LightDef sun;
    sun.reach = 0xFFFF;
    sun.flags = LF_DIRECTIONAL;
    const Addr sun_light = add_light(sun, 0, -1000, 0);  // shining along +y
    m().set(sun_light, Obj::intensity, std::int16_t{64});
    m().set(obj, Obj::radius, std::uint16_t{6000});  // every light reaches the object
    begin();
    ASSERT_EQ(ls().count, 3u);
    ASSERT_EQ(ls().lights[2].dir, (MtxPoint{0, 128, 0}));
    EXPECT_EQ(ls().lights[0].colour, (MtxPoint{0, 0, 0}));
    EXPECT_EQ(ls().lights[0].largest, 0);
    struct Case {
        const char* what;
        std::int32_t x, y, z;
        std::uint8_t flags;
        std::int8_t ny;
        int shade;
    } cases[] = {
        // The sun: e = (16,129 + 16,256) >> 1 = 16,192, x 64 >> 14 = 63 head-on;
        // from behind (16,129 - 16,256) >> 1 = -64, x 64 >> 14 = -1.
        // Point light, point-lit: 256 x 16 >> 7 = 32, until one unit inside its reach.
        {"point and sun, head-on", 999, 0, 0, V::V_POINT_LIT, -127, (63 + 32) >> 2 << 2},
        {"sun head-on alone", 1000, 0, 0, V::V_POINT_LIT, -127, 60},
        {"sun from behind", 1000, 0, 0, V::V_POINT_LIT, 127, 0},
        {"sun from behind, two-sided", 1000, 0, 0, V::V_POINT_LIT | V::V_TWO_SIDED, 127, 60},
        // Spot 5,000 above, pointing +y: lit in its cone, not behind it.
        {"in the spot's cone", 0, 100, 5000, V::V_POINT_LIT, 0, (32 + (16129 >> 1) * 64 / 16384) >> 2 << 2},
        {"behind the spot", 0, -100, 5000, V::V_POINT_LIT, 0, (16129 >> 1) * 64 / 16384 >> 2 << 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shade(c.x, c.y, c.z, c.flags, normal(0, c.ny, 0)), c.shade);
    }
}

TEST_F(SoftLightingTest, FlickerScalesTheOffsetAndEachLightsAmount) {
    fog(0);
    add_light({}, 0, 0, 0);
    begin();
    k().tick_clock = 5;
    // k = ((1 + 2 + 3 + 5) & 15) + 1 = 12: offset 37 -> (37 + 27) >> 1 = 32,
    // the light's 32 -> (32 + 24) >> 1 = 28.
    EXPECT_EQ(shade(1, 2, 3, V::V_FLICKER | V::V_POINT_LIT, 0, 0x007), (32 + 28) >> 2 << 2);
    k().tick_clock = 10;  // k = 1: 37 -> 19, 32 -> 17
    EXPECT_EQ(shade(1, 2, 3, V::V_FLICKER | V::V_POINT_LIT, 0, 0x007), (19 + 17) >> 2 << 2);
}

TEST_F(SoftLightingTest, ManyBrightLightsSaturateAtTheTopShade) {
    for (int i = 0; i < 31; ++i) {
        const Addr l = add_light({}, 0, 0, 0);
        m().set(l, Obj::intensity, std::int16_t{32767});
    }
    begin();
    EXPECT_EQ(shade(10, 0, 0, V::V_POINT_LIT, 0), 124);
}

TEST_F(SoftLightingTest, TheLightingModesKeepOneShadeByte) {
    fog(40);
    // Mode 1: the shade is stored in the vertex.
    m().set(screen, Screen::render_flags, std::uint16_t{RF_LIGHTING_1});
    begin();
    EXPECT_EQ(shade(0, 0, 0, 0, normal(0, 0, 127, 7)), 40);
    EXPECT_EQ(m().get(vertex, V::stored_light), 40);
    // Mode 2, a face that is not lit: the corner keeps its bytes.
    m().set(screen, Screen::render_flags, std::uint16_t{RF_LIGHTING_2});
    begin();
    m().put32(sv + SV::kLight, normal(0, 0, 127, 40));
    g3_light_vertex(k(), {0, 0, 0, 0, vertex}, sv, normal(1, 2, 3, 99), 0);
    EXPECT_EQ(m().u32(sv + SV::kLight), normal(0, 0, 127, 40));
    // The constant-colour switch: the default shade.
    begin(ShapeItem::M_CONSTANT_COLOUR);
    g3_light_vertex(k(), {0, 0, 0, 0, vertex}, sv, normal(1, 2, 3, 99), 0);
    EXPECT_EQ(m().u32(sv + SV::kLight), (normal(1, 2, 3) | LightState::kDefaultShade));
}

// Every piece the clipper makes of one face is a receiver of the shadow
// lights that reach any of the face's corners, as the whole face would be:
// a light by each corner, reaching that corner alone.
TEST_F(SoftLightingTest, EveryPieceOfAClippedFaceIsAReceiverOfTheLightsAtItsCorners) {
    struct Case {
        const char* corners;  // B beyond the near plane, N not
        std::uint32_t pieces;
        std::int32_t window_bottom = 479;
    } cases[] = {
        {"BNNN", 1},
        {"BBNN", 1},
        {"BNNB", 1},
        {"BBBN", 2},
        {"BBNB", 2},
        {"NBBB", 2},
        {"BNBN", 1},  // a non-adjacent pair: the piece stands for the whole face
        {"BNN", 1},
        {"BBN", 1},
        // The triangle piece wholly below the window: the quad piece is
        // filed alone and still takes the lights.
        {"BBBN", 1, 280},
    };
    // The object 100 ahead, on the near plane: a corner 100 further is
    // beyond it, one 50 nearer is not.
    constexpr std::int32_t kAhead = 100;
    const std::int16_t xs[] = {-50, 50, 50, -50}, zs[] = {50, 50, -50, -50};
    m().set(screen, Screen::render_flags, RF_SHADOW_RECEIVERS);
    LightDef d;
    d.flags = LF_SHADOWS;
    d.reach = 60;
    std::array<Addr, 4> lights{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.corners << " window bottom " << c.window_bottom);
        const int n = static_cast<int>(std::strlen(c.corners));
        test::ShapeDef s = test::facing_square(SF::F_RECEIVER | SF::F_DOUBLE_SIDED | (n == 4 ? SF::F_QUAD : 0));
        s.vertices.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            test::ShapeVertexDef& v = s.vertices[static_cast<std::size_t>(i)];
            v.x = xs[i];
            v.y = static_cast<std::int16_t>(c.corners[i] == 'B' ? 100 : -50);
            v.z = zs[i];
            if (lights[i] == 0) lights[i] = add_light(d, 0, 0, 0);
            move(lights[i], v.x, kAhead + v.y, v.z);
        }
        const Addr o = add_shape(load(s), 0, kAhead, 0);
        k().target.y2 = c.window_bottom;
        g3_begin_frame(k(), screen);
        g3_draw_scene_object(k(), o, screen);
        ASSERT_EQ(st().filed, c.pieces);
        std::vector<Addr> pieces;
        for (std::uint32_t i = 0; i < st().filed; ++i) pieces.push_back(pool() + i * FaceRecord::kSize);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(testing::Message() << "the light by corner " << i);
            const auto at = std::find_if(ls().lights.begin(), ls().lights.begin() + ls().count,
                                         [&](const LightRecord& L) { return L.obj == lights[i]; });
            ASSERT_NE(at, ls().lights.begin() + ls().count);
            const std::vector<Addr> receivers(at->receivers.begin(), at->receivers.begin() + at->receiver_count);
            EXPECT_EQ(receivers, pieces);
        }
    }
}

}  // namespace
}  // namespace orvane

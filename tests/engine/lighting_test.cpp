#include "engine/lighting.h"

#include <gtest/gtest.h>

#include <array>

#include "engine/matrix.h"
#include "engine/vertex_light.h"
#include "tests/engine/scene3d.h"

namespace orvane {
namespace {

namespace SV = ScreenVertex;
namespace SF = ShapeFace;
namespace V = ShapeVertex;
using test::Scene3D;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// Normal bytes as a corner carries them: stored light, then x, y, z.
constexpr std::uint32_t normal(std::int8_t x, std::int8_t y, std::int8_t z, std::uint8_t stored = 0) {
    return stored | std::uint32_t{static_cast<std::uint8_t>(x)} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(y)} << 16 | std::uint32_t{static_cast<std::uint8_t>(z)} << 24;
}

// Lights one point of an object at the world origin, after the frame's
// set-up and the gathering for that object.
class LightingTest : public Scene3D {
protected:
    void SetUp() override {
        Scene3D::SetUp();
        obj = add(Obj::K_SHAPE, 0, 0, 0);
        sv = block(SV::kSize);
        vertex = block(V::kSize);
        ambient(0, 0, 0, 0);
    }
    void begin(std::uint32_t model_flags = 0) { begin_lighting(obj, model_flags); }
    Rgb light(std::int32_t x, std::int32_t y, std::int32_t z, std::uint8_t flags, std::uint32_t n,
              std::uint16_t colour = 0, std::int32_t depth = 0) {
        m().put32(sv + SV::kLight, 0xEEEEEEEE);
        m().set(sv, SV::depth, depth);
        g3_light_vertex(k(), {x, y, z, flags, vertex}, sv, n, colour);
        return {m().get(sv, SV::red), m().get(sv, SV::green), m().get(sv, SV::blue)};
    }
    Addr obj = 0, sv = 0, vertex = 0;
};

TEST_F(LightingTest, TheTablesHoldTheAmbientColourAndTheCodesSignAndMagnitude) {
    struct Case {
        const char* what;
        std::uint16_t code;
        Rgb rgb;
    } cases[] = {
        {"code 0: the ambient alone", 0x000, {255, 127, 63}},
        {"red -7: 224 levels less", 0x00F, {31, 127, 63}},
        {"red +7", 0x007, {255, 127, 63}},
        {"green +1: 32 levels more", 0x010, {255, 159, 63}},
        {"blue -1", 0x900, {255, 127, 31}},
        {"blue +7, green -7", 0x7F0, {255, 0, 255}},
        {"bits above 12 are ignored", 0xF000, {255, 127, 63}},
    };
    // 255 x 128 gives a full component at a depth factor of 1.
    ambient(255, 127, 63, 128);
    begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(light(0, 0, 0, 0, normal(0, 0, 127), c.code), c.rgb);
    }
    EXPECT_EQ(ls().red[0x00F], -112 * 256 + 255 * 128);
    EXPECT_EQ(ls().green[0x0F0], -112 * 256 + 127 * 128);
    // An ambient near the top of 32 bits: the offsets wrap as a register's would.
    ambient(32767, -32768, 0, 65538);
    EXPECT_EQ(ls().red[0x007], static_cast<std::int32_t>(2147483646u + 112u * 256u));
    EXPECT_EQ(ls().green[0x0F0], static_cast<std::int32_t>(static_cast<std::uint32_t>(-32768 * 65538LL) - 112u * 256u));
}

TEST_F(LightingTest, BeforeAnyFogIsComputedCornersAreLitInFull) {
    const LightState fresh;
    EXPECT_EQ(fresh.depth_factor[1023], 256);
    EXPECT_EQ((fresh.red[0] * 256) >> 15, 255);
    EXPECT_EQ((fresh.blue[0x800] * 256) >> 15, 255);
}

TEST_F(LightingTest, TheDepthFactorGrowsPastAQuarterOfTheFarDistanceByTheFogSlope) {
    struct Case {
        std::int32_t slope, depth;
        int component;
    } cases[] = {
        {64, 0, 128},      {64, 960, 128},  // at or before far / 4 = 1,000: factor 256
        {64, 1024, 131},                    // 256 + (24 x 64 >> 8) = 262
        {-100, 1024, 123},                  // 256 + (-2,400 >> 8) = 246, the shift rounding down
        {64, 63999, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        ambient(128, 128, 128, 128, 4000, c.slope);
        begin();
        EXPECT_EQ(light(0, 0, 0, 0, normal(0, 0, 127), 0, c.depth).r, c.component);
    }
    EXPECT_EQ(ls().depth_factor[16], 262);
    EXPECT_EQ(g3_depth_factor_at(1024, 4000, -100), 246);
}

TEST_F(LightingTest, APointLightReachesUpToOneUnitInsideItsReach) {
    add_light({}, 0, 0, 0);
    begin();
    // Point-lit vertex, no fall-off before the reach: 256 x 16 >> 7 = 32
    // times the colour, a quarter of it after the depth factor.
    EXPECT_EQ(light(999, 0, 0, V::V_POINT_LIT, 0), (Rgb{50, 25, 10}));
    EXPECT_EQ(light(1000, 0, 0, V::V_POINT_LIT, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(light(-300, 400, -299, V::V_POINT_LIT, 0), (Rgb{50, 25, 10}));
    EXPECT_EQ(light(-300, 400, -300, V::V_POINT_LIT, 0), (Rgb{0, 0, 0}));
}

TEST_F(LightingTest, APointLightFacesTheNormalAndFallsOffPastItsInnerRadius) {
    test::Scene3D::LightDef d;
    d.falloff = 100;  // taken as 200: the slope is -65,536 / 800
    add_light(d, 0, 0, 0);
    begin();
    struct Case {
        const char* what;
        std::uint8_t flags;
        std::int8_t nz;
        Rgb rgb;
    } cases[] = {
        // 500 below the light: q = 550, I = (350 x -81 + 65,536) >> 8 = 145,
        // f = 63,500 + 6,400, a = (145 x 69,900 / 550) >> 7 = 143.
        {"facing it", 0, 127, {223, 111, 44}},
        {"facing away", 0, -127, {0, 0, 0}},
        // f = 63,500 - 6,400, kept since the camera sees that side.
        {"two-sided, facing away", V::V_TWO_SIDED, -127, {182, 91, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(light(0, 0, -500, c.flags, normal(0, 0, c.nz)), c.rgb);
    }
    EXPECT_EQ(ls().lights[0].inner, 200);
    EXPECT_EQ(ls().lights[0].slope, -81);
}

TEST_F(LightingTest, ASpotLightStopsAtTheEdgeOfItsCone) {
    test::Scene3D::LightDef d;
    d.cone = 64;  // an eighth of a turn: cosine 90 / 128
    add_light(d, 0, 0, 0);
    begin();
    ASSERT_EQ(ls().lights[0].spot, 1);
    ASSERT_EQ(ls().lights[0].cone, 90);
    // Lit while 127 x 400 > ((5 x dist - 1,000) >> 2) x 90.
    EXPECT_EQ(light(251, 400, 0, V::V_POINT_LIT, 0), (Rgb{50, 25, 10}));
    EXPECT_EQ(light(252, 400, 0, V::V_POINT_LIT, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(light(0, -100, 0, V::V_POINT_LIT, 0), (Rgb{0, 0, 0}));  // behind it
    EXPECT_EQ(light(0, 100, 0, V::V_POINT_LIT, 0), (Rgb{50, 25, 10}));
}

TEST_F(LightingTest, ADirectionalLightShinesFromItsPositionTowardTheWorldOrigin) {
    test::Scene3D::LightDef d;
    d.red = 40;
    d.green = 20;
    d.blue = 10;
    d.reach = 0xFFFF;
    d.flags = LF_DIRECTIONAL;
    add_light(d, 0, 0, 1000);  // straight above: shining down
    ambient(128, 128, 128, 128);
    begin();
    ASSERT_EQ(ls().lights[0].dir, (MtxPoint{0, 0, -128}));
    struct Case {
        const char* what;
        std::uint8_t flags;
        std::int8_t nz;
        Rgb rgb;
    } cases[] = {
        // 16,384 + 190 x the colour, >> 7.
        {"head-on", 0, 127, {187, 157, 142}},
        // 16,384 - 64 x the largest component, on all three.
        {"from behind", 0, -127, {108, 108, 108}},
        {"two-sided from behind", V::V_TWO_SIDED, -127, {187, 157, 142}},
        {"edge-on: 8,064 >> 7 = 63 times the colour", 0, 0, {147, 137, 132}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(light(5000, -7000, 300, c.flags, normal(0, 0, c.nz)), c.rgb);
    }
    // Far from the origin the direction stays the same.
    EXPECT_EQ(ls().lights[0].pos, (MtxPoint{0, 0, -128}));
}

TEST_F(LightingTest, FlickerScalesTheAmbientByTheTickClockAndThePosition) {
    ambient(128, 128, 128, 128);
    begin();
    k().tick_clock = 5;
    // ((1 + 2 + 3 + 5) & 15) + 1 = 12 sixteenths.
    EXPECT_EQ(light(1, 2, 3, V::V_FLICKER, 0).r, 96);
    k().tick_clock = 10;  // 16 & 15 = 0: one sixteenth
    EXPECT_EQ(light(1, 2, 3, V::V_FLICKER, 0).r, 8);
}

TEST_F(LightingTest, TheThirtySecondLightOfASceneIsIgnored) {
    std::vector<Addr> lights;
    for (int i = 0; i < 32; ++i) lights.push_back(add_light({}, 0, 0, 0));
    begin();
    ASSERT_EQ(ls().count, LightState::kMaxLights);
    for (std::uint32_t i = 0; i < ls().count; ++i) EXPECT_EQ(ls().lights[i].obj, lights[i]);
    EXPECT_EQ(ls().gathered_count, 31u);
    // 31 x 32 x (200, 100, 40) >> 7, clamped.
    EXPECT_EQ(light(10, 0, 0, V::V_POINT_LIT, 0), (Rgb{255, 255, 255}));
    m().set(lights[0], Obj::red, std::int16_t{0});
    m().set(lights[0], Obj::green, std::int16_t{0});
    m().set(lights[0], Obj::blue, std::int16_t{1});
    for (std::uint32_t i = 1; i < 32; ++i) {
        m().set(lights[i], Obj::red, std::int16_t{0});
        m().set(lights[i], Obj::green, std::int16_t{0});
        m().set(lights[i], Obj::blue, std::int16_t{4});
    }
    begin();
    // 32 x (1 + 30 x 4) >> 7 = 30: the 32nd light adds nothing.
    EXPECT_EQ(light(10, 0, 0, V::V_POINT_LIT, 0).b, 30);
}

TEST_F(LightingTest, LightsAreTakenOnlyWhereTheyCanReachTheViewAndTheObject) {
    test::Scene3D::LightDef d;
    d.reach = 100;
    m().set(screen, Screen::sphere_radius, std::uint16_t{1000});
    m().set(obj, Obj::radius, std::uint16_t{50});
    // The view sphere's radius plus the reach is 1,100.
    const Addr near_view = add_light(d, 0, 1099, 0);
    add_light(d, 0, 1101, 0);
    const Addr near_obj = add_light(d, 0, 149, 0);
    d.reach = 0xFFFF;
    const Addr unlimited = add_light(d, 0, 30000, 0);
    begin();
    std::vector<Addr> taken, gathered;
    for (std::uint32_t i = 0; i < ls().count; ++i) taken.push_back(ls().lights[i].obj);
    for (std::uint32_t i = 0; i < ls().gathered_count; ++i) gathered.push_back(ls().lights[ls().gathered[i]].obj);
    EXPECT_EQ(taken, (std::vector<Addr>{near_view, near_obj, unlimited}));
    // Object radius 50 + reach 100 against the distance to its centre.
    EXPECT_EQ(gathered, (std::vector<Addr>{near_obj, unlimited}));
    m().set(obj, Obj::centre_y, std::int16_t{-2});
    begin();
    EXPECT_EQ(ls().gathered_count, 1u);
}

TEST_F(LightingTest, AWideLightStandingOnItsOwnPositionIsTakenInFrontOfTheCamera) {
    // Reach 1,579 against the view radius of 30,016: the cheap world test's
    // term is 65,536, whose square needs more than 32 bits.
    test::Scene3D::LightDef d;
    d.reach = 1579;
    m().set(screen, Screen::sphere_radius, std::uint16_t{30016});
    const Addr wide = add_light(d, 0, 200, 0);
    m().set(wide, Obj::state, std::uint8_t{MTX_OWN_POSITION});
    begin();
    ASSERT_EQ(ls().count, 1u);
    EXPECT_EQ(ls().lights[0].obj, wide);
}

TEST_F(LightingTest, ModelFlagsLeaveOutLightKindsAndExcludedLights) {
    test::Scene3D::LightDef d;
    const Addr point = add_light(d, 0, 0, 0);
    d.flags = LF_EXCLUDABLE;
    const Addr excluded = add_light(d, 0, 0, 0);
    d.flags = LF_DIRECTIONAL;
    d.reach = 0xFFFF;
    const Addr directional = add_light(d, 0, 0, 1000);
    struct Case {
        std::uint32_t flags;
        std::vector<Addr> gathered;
    } cases[] = {
        {0, {point, excluded, directional}},
        {ShapeItem::M_NO_POINT, {directional}},
        {ShapeItem::M_NO_DIRECTIONAL, {point, excluded}},
        {ShapeItem::M_MORPH, {point, directional}},
        {ShapeItem::M_CONSTANT_COLOUR, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        begin(c.flags);
        std::vector<Addr> got;
        for (std::uint32_t i = 0; i < ls().gathered_count; ++i) got.push_back(ls().lights[ls().gathered[i]].obj);
        EXPECT_EQ(got, c.gathered);
    }
}

TEST_F(LightingTest, TheThreeLightingModes) {
    test::Scene3D::LightDef d;
    add_light(d, 0, 0, 0);
    d.flags = LF_SHADOWS;
    d.red = 100;
    const Addr shadowing = add_light(d, 0, 0, 0);
    const auto stored = [&] { return m().get(vertex, V::stored_light); };
    struct Case {
        const char* what;
        std::uint16_t render_flags;
        std::uint32_t model_flags, face_flags;
        std::uint8_t mode;
        std::uint32_t light;  // the corner's four light bytes
        std::uint8_t stored;  // the vertex's stored light afterwards
    } cases[] = {
        // Both lights: 32 x (300, 200, 80) >> 7 = (75, 50, 20), the normal z kept.
        {"mode 0", 0, 0, 0, 0, 0x7F14324Bu, 0x00},
        {"mode 1 stores the green", RF_LIGHTING_1, 0, 0, 1, 0x7F14324Bu, 0x32},
        // Only the shadow-casting light: 32 x (100, 100, 40) >> 7 = (25, 25, 10).
        {"mode 2, a receiver face", RF_LIGHTING_2, 0, SF::F_CASTER, 2, 0x7F0A1919u, 0x19},
        {"mode 2 leaves other faces as they were", RF_LIGHTING_2, 0, 0, 2, 0xEEEEEEEEu, 0x00},
        {"0x08 wins over 0x04", RF_LIGHTING_1 | RF_LIGHTING_2, 0, 0, 2, 0xEEEEEEEEu, 0x00},
        {"the constant colour", 0, ShapeItem::M_CONSTANT_COLOUR, 0, 2, 0x7FFFFFFFu, 0x00},
        {"model flag 0x100 forces mode 0", RF_LIGHTING_1, ShapeItem::M_LIGHT_MODE_0, 0, 0, 0x7F14324Bu, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m().set(screen, Screen::render_flags, c.render_flags);
        m().set(vertex, V::stored_light, std::uint8_t{0});
        begin(c.model_flags);
        EXPECT_EQ(st().screen_lighting, c.render_flags & RF_LIGHTING_2 ? 2 : c.render_flags ? 1 : 0);
        EXPECT_EQ(st().lighting, c.mode);
        st().light_face_flags = c.face_flags;
        light(10, 0, 0, V::V_POINT_LIT, normal(0, 0, 127));
        EXPECT_EQ(m().u32(sv + SV::kLight), c.light);
        EXPECT_EQ(stored(), c.stored);
    }
    // Mode 2 takes only the shadow-casting lights.
    m().set(screen, Screen::render_flags, RF_LIGHTING_2);
    begin();
    ASSERT_EQ(ls().count, 1u);
    EXPECT_EQ(ls().lights[0].obj, shadowing);
}

// --- shadows ---

class ShadowTest : public LightingTest {
protected:
    void SetUp() override {
        LightingTest::SetUp();
        records = block(FaceRecord::kSize * 500);
        for (std::uint32_t i = 0; i < 500; ++i) m().set(rec(i), FaceRecord::facflag, SF::F_CASTER | SF::F_RECEIVER);
    }
    Addr rec(std::uint32_t i) const { return records + i * FaceRecord::kSize; }
    Addr records = 0;
};

TEST_F(ShadowTest, ALightCastsShadowsOnlyWhenTheScreenDrawsThem) {
    test::Scene3D::LightDef d;
    d.flags = LF_SHADOWS;
    add_light(d, 0, 0, 0);
    begin();
    EXPECT_EQ(ls().lights[0].flags, 0);
    m().set(screen, Screen::render_flags, RF_SHADOW_GROUND);
    begin();
    EXPECT_EQ(ls().lights[0].flags, LF_SHADOWS);
}

TEST_F(ShadowTest, TheCasterAndReceiverListsStopAtTheirLimits) {
    test::Scene3D::LightDef d;
    d.flags = LF_SHADOWS;
    add_light(d, 0, 0, 0);
    m().set(screen, Screen::render_flags, RF_SHADOW_RECEIVERS);
    begin();
    const LightRecord& L = ls().lights[0];
    for (std::uint32_t i = 0; i < 450; ++i) {
        st().record = rec(i);
        light(10, 0, 0, V::V_POINT_LIT, 0);
        light(20, 0, 0, V::V_POINT_LIT, 0);  // the same polygon again: listed once
    }
    EXPECT_EQ(L.caster_count, LightRecord::kCasters);
    EXPECT_EQ(L.receiver_count, LightRecord::kReceivers);
    EXPECT_EQ(L.casters[0], rec(0));
    EXPECT_EQ(L.casters[1], rec(1));
    EXPECT_EQ(L.casters[399], rec(399));
    EXPECT_EQ(L.receivers[199], rec(199));
}

TEST_F(ShadowTest, AReceiverIsRecordedForTheShadowLightsItLiesWithin) {
    test::Scene3D::LightDef d;
    d.flags = LF_SHADOWS;
    add_light(d, 0, 0, 0);
    d.flags = 0;
    add_light(d, 0, 0, 0);
    d.flags = LF_SHADOWS | LF_DIRECTIONAL;
    d.reach = 0xFFFF;
    add_light(d, 0, 0, 1000);
    m().set(screen, Screen::render_flags, RF_SHADOW_RECEIVERS);
    begin();
    g3_record_shadow_receiver(k(), rec(0), {999, 0, 0, 0, 0});
    g3_record_shadow_receiver(k(), rec(1), {1000, 0, 0, 0, 0});
    g3_record_shadow_receiver(k(), rec(2), {0, -500, 499, 0, 0});
    EXPECT_EQ(ls().lights[0].receiver_count, 2u);
    EXPECT_EQ(ls().lights[0].receivers[1], rec(2));
    EXPECT_EQ(ls().lights[1].receiver_count, 0u);
    EXPECT_EQ(ls().lights[2].receiver_count, 0u);
}

// Corners lit before their polygon has a record, the clipper's and a facing
// quad's, file that polygon with the shadow lights that reach them, never the
// polygon filed before it.
TEST_F(LightingTest, PiecesAndFacingQuadsJoinTheShadowListsWithTheirOwnRecords) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::int16_t near_y, far_y;  // the depths of the square's upper and lower edge, model units
    } cases[] = {
        {"a piece of a face across the near plane", SF::F_QUAD | SF::F_CASTER | SF::F_DOUBLE_SIDED, -60, 60},
        {"a facing quad", SF::F_QUAD | SF::F_CASTER | SF::F_FACING, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Scene3D::LightDef d;
        d.flags = LF_SHADOWS;
        d.reach = 600;
        const Addr light = add_light(d, 0, 150, 0);
        m().set(screen, Screen::render_flags, RF_SHADOW_RECEIVERS);
        // First a caster beyond the light's reach, then the one within it.
        const Addr away = add_shape(load(test::facing_square(SF::F_QUAD | SF::F_CASTER)), 0, 3000, 0);
        test::ShapeDef near_def = test::facing_square(c.flags);
        near_def.vertices[0].y = near_def.vertices[1].y = c.near_y;
        near_def.vertices[2].y = near_def.vertices[3].y = c.far_y;
        if (c.flags & SF::F_FACING) near_def.model_flags = ShapeItem::M_FACING_QUADS;
        const Addr close = add_shape(load(near_def), 0, 150, 0);
        g3_begin_frame(k(), screen);
        g3_draw_scene_object(k(), away, screen);
        ASSERT_EQ(st().filed, 1u);
        g3_draw_scene_object(k(), close, screen);
        ASSERT_GT(st().filed, 1u);
        std::uint32_t li = 0;
        while (li < ls().count && ls().lights[li].obj != light) ++li;
        ASSERT_LT(li, ls().count);
        const LightRecord& L = ls().lights[li];
        std::vector<Addr> casters(L.casters.begin(), L.casters.begin() + L.caster_count), want;
        for (std::uint32_t i = 1; i < st().filed; ++i) want.push_back(pool() + i * FaceRecord::kSize);
        EXPECT_EQ(casters, want);
        m().set(light, Obj::reach, std::uint16_t{0});  // out of the next case's way
    }
}

// A piece of a clipped face is recorded as a receiver where its own first
// corner's vertex lies, not at whatever vertex follows the face's first in
// the array.
TEST_F(LightingTest, AClippedPieceIsAReceiverOnlyWhereItsOwnCornersLie) {
    test::Scene3D::LightDef d;
    d.flags = LF_SHADOWS;
    d.reach = 500;
    add_light(d, 0, 100, 1000);
    m().set(screen, Screen::render_flags, RF_SHADOW_RECEIVERS);
    test::ShapeDef s = test::facing_square(SF::F_QUAD | SF::F_RECEIVER | SF::F_DOUBLE_SIDED);
    // The face across the near plane, far below the light ...
    s.vertices[0].y = s.vertices[1].y = -60;
    s.vertices[2].y = s.vertices[3].y = 60;
    const std::vector<test::ShapeVertexDef> corners = s.vertices;
    // ... and, between its first vertex and the others, vertices of no face
    // right at the light.
    s.vertices = {corners[0], {0, 0, 1000}, {0, 0, 1000}, {0, 0, 1000}, {0, 0, 1000}, corners[1], corners[2], corners[3]};
    s.faces[0].index = {0, 5, 6, 7};
    const Addr o = add_shape(load(s), 0, 100, 0, 1000);  // the light reaches its sphere
    g3_begin_frame(k(), screen);
    g3_draw_scene_object(k(), o, screen);
    ASSERT_GT(st().filed, 0u);
    EXPECT_EQ(ls().lights[0].receiver_count, 0u);
}

// A light 512 above the ground plane z = 0, straight ahead of the camera.
class ShadowCornerTest : public LightingTest {
protected:
    void SetUp() override {
        LightingTest::SetUp();
        begin();
    }
    static constexpr std::int32_t kUp = 39062;
    static MtxPoint at15(std::int32_t x, std::int32_t y, std::int32_t z) { return {x << 15, y << 15, z << 15}; }
    const MtxPoint light = at15(0, 1000, 512);
    const MtxPoint up{0, 0, kUp};
    const std::int32_t plane = -512 * kUp;  // a multiple of 32
};

TEST_F(ShadowCornerTest, ACornerBetweenTheLightAndThePlaneIsProjectedOntoIt) {
    G3ShadowCorner c;
    // 256 below the light: twice as far out on the plane.
    ASSERT_TRUE(g3_shadow_corner(k(), at15(100, 1000, 256), light, up, plane, c));
    EXPECT_EQ(c.cam, at15(200, 1000, 0));
    EXPECT_EQ(c.depth, 996);  // four nearer, to sort over the surface
    EXPECT_EQ(c.x, 200 * kFocal * 16 / 1000 + kCentreX * 16);
    EXPECT_EQ(c.y, kCentreY * 16);
}

TEST_F(ShadowCornerTest, ACornerNearerThanAThirtySecondOfTheDistanceIsTakenAtThatThirtySecond) {
    G3ShadowCorner at_limit, nearer;
    // 16 below the light is 1/32 of 512: scaled by 32 onto the plane.
    ASSERT_TRUE(g3_shadow_corner(k(), at15(16, 1000, 496), light, up, plane, at_limit));
    EXPECT_EQ(at_limit.cam, at15(512, 1000, 0));
    // 10 below is projected as if it lay 16 below: scaled by 32 as well, so
    // it stops short of the plane.
    ASSERT_TRUE(g3_shadow_corner(k(), at15(10, 1000, 502), light, up, plane, nearer));
    EXPECT_EQ(nearer.cam, at15(320, 1000, 192));
}

TEST_F(ShadowCornerTest, CornersThatCastNoShadow) {
    struct Case {
        const char* what;
        MtxPoint p;
    } cases[] = {
        {"level with the light", at15(100, 1000, 512)},
        {"above the light", at15(100, 1000, 600)},
        {"beyond the plane", at15(100, 1000, -1)},
        {"projected nearer than the near distance", at15(0, 525, 256)},
        {"projected beyond the far distance", at15(0, 5600, 256)},
        {"projected behind the camera", at15(0, -10, 256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        G3ShadowCorner out;
        EXPECT_FALSE(g3_shadow_corner(k(), c.p, light, up, plane, out));
    }
    G3ShadowCorner out;
    EXPECT_TRUE(g3_shadow_corner(k(), at15(0, 5400, 256), light, up, plane, out));  // 9,800: inside
}

// A small square 200 above the ground under a shadow-casting light 600
// above it, seen from a camera 500 up: its shadow on the ground, on the
// ground raised by the object's shadow offset, or on a receiving floor 50
// up.
class CastShadowTest : public test::Scene3D {
protected:
    // A horizontal square of half side h at height 0 of its object, facing up.
    static test::ShapeDef flat(std::int16_t h, std::uint32_t flags) {
        const auto n = static_cast<std::int16_t>(-h);
        test::ShapeDef s;
        s.vertices = {{n, n, 0}, {h, n, 0}, {h, h, 0}, {n, h, 0}};
        for (test::ShapeVertexDef& v : s.vertices) v.nz = 127;
        test::ShapeFaceDef f;
        f.index = {0, 1, 2, 3};
        f.nz = 127;
        f.flags = SF::F_QUAD | flags;
        s.faces = {f};
        s.materials[0].image = test::kTintImage;
        return s;
    }
    void SetUp() override {
        Scene3D::SetUp();
        m().set(screen, Screen::cam_z, 500 * 64);
        caster = add_shape(load(flat(50, SF::F_CASTER)), 0, 1500, 200, 80);
        floor = add_shape(load(flat(300, SF::F_RECEIVER)), 0, 1500, 50, 450);
        test::Scene3D::LightDef d;
        d.reach = 3000;
        d.flags = LF_SHADOWS;
        add_light(d, 0, 1500, 600);
    }
    Addr caster = 0, floor = 0;
};

TEST_F(CastShadowTest, ACasterThrowsItsShadowOnTheGroundOrOnAReceiver) {
    struct Case {
        const char* what;
        std::uint16_t flags;
        std::int32_t offset;
        double half, height;  // the shadow's half side and height in the world
    } cases[] = {
        {"on the ground: 600 / 400 times as wide", RF_SHADOW_GROUND, 0, 75, 0},
        {"on the ground raised by the offset", RF_SHADOW_GROUND, 100, 62.5, 100},
        {"on the receiving floor", RF_SHADOW_RECEIVERS, 0, 68.75, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m().set(screen, Screen::render_flags, c.flags);
        m().set(caster, Obj::shadow, c.offset);
        g3_begin_frame(k(), screen);
        for (const Addr o : ring()) g3_draw_scene_object(k(), o, screen);
        ASSERT_EQ(st().filed, 2u);
        ASSERT_EQ(ls().lights[0].caster_count, 1u);
        EXPECT_EQ(ls().lights[0].receiver_count, 1u);  // listed whichever shadows are drawn
        g3_draw_shadows(k(), screen);
        ASSERT_EQ(st().filed, 3u);
        const Addr rec = pool() + 2 * FaceRecord::kSize;
        EXPECT_EQ(m().get(rec, FaceRecord::facflag), SF::F_REMAP | SF::F_QUAD);
        EXPECT_EQ(m().get(rec, FaceRecord::facdmode), RenderFlags::DMSHAD | RenderFlags::OPAQUE);
        EXPECT_EQ(m().get(rec, FaceRecord::obj), caster);
        const double xs[] = {-1, 1, 1, -1}, ys[] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const Addr cr = rec + FaceRecord::corner(i);
            EXPECT_NEAR(m().get(cr, SV::cam_x) / 32768.0, xs[i] * c.half, 1.0);
            EXPECT_NEAR(m().get(cr, SV::cam_depth) / 32768.0, 1500 + ys[i] * c.half, 1.0);
            EXPECT_NEAR(m().get(cr, SV::cam_z) / 32768.0, c.height - 500, 1.0);
            EXPECT_EQ(m().get(cr, SV::depth), (m().get(cr, SV::cam_depth) >> 15) - 4);
        }
    }
}

}  // namespace
}  // namespace orvane

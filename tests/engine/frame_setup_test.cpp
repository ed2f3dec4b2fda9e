#include "engine/frame_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/bucket_walk.h"
#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "sound/sound_obj.h"
#include "tests/engine/scene3d.h"
#include "kernel/screen_state.h"

namespace orvane {
namespace {

namespace SV = ScreenVertex;
namespace SF = ShapeFace;
namespace FR = FaceRecord;
using test::Scene3D;

class FrameSetupTest : public Scene3D {
protected:
    void SetUp() override {
        Scene3D::SetUp();
        square = load(test::facing_square());
    }
    // Polygons an object files in a fresh frame.
    std::uint32_t filed_for(Addr obj) {
        g3_begin_frame(k(), screen);
        g3_draw_scene_object(k(), obj, screen);
        return st().filed;
    }
    Addr room_model() {
        const Addr shape = load(test::facing_square());
        m().set(shape, ShapeItem::model_kind, ShapeItem::MODEL_ROOMS);
        m().set(shape, ShapeItem::index_data, 1);
        return shape;
    }
    Addr square = 0;
};

TEST_F(FrameSetupTest, TheRendererStartsWithEveryBucketClearAndTheCacheOn) {
    struct Case {
        std::uint8_t hires;
        std::int32_t lines;
    } cases[] = {{1, 48}, {0, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        k().hires = c.hires;
        k().mtx->mode = 0;
        k().mtx->used = 7;
        // A bucket whose group was never flagged: only the renderer's start
        // clears it.
        st().buckets[5] = 0x1234;
        st().groups[0] = 0;
        g3_init_renderer(k());
        EXPECT_EQ(st().buckets[5], 0u);
        EXPECT_EQ(fs().perspective_lines, c.lines);
        EXPECT_EQ(k().mtx->mode, 1);
        EXPECT_EQ(k().mtx->used, 0u);
        EXPECT_EQ(g3_alloc_polygon(m(), st(), 1000), 0u);  // no pool before a frame
    }
}

TEST_F(FrameSetupTest, AWorkBufferGetsTheDivisionTableAndTheRendererStarts) {
    k().mtx->mode = 0;
    g3_reset_renderer(k(), pool() + WorkBuffer::kPoolBytes);
    EXPECT_EQ(m().u32(pool() + WorkBuffer::kPoolBytes + (3 * 256 + 255) * 4), 5'570'560u);
    EXPECT_EQ(m().u32(pool() + WorkBuffer::kPoolBytes + 255 * 4), 255u << 16);
    EXPECT_EQ(k().mtx->mode, 1);
}

TEST_F(FrameSetupTest, AFrameBeginsWithEmptyBucketsThenTheCameraThenTheRoomsThenTheLights) {
    // Last frame's polygons, a stale cache, marks of the last frame.
    const Addr a = add_shape(square, 0, 1000, 0);
    ASSERT_EQ(filed_for(a), 1u);
    const std::uint32_t used_bucket = g3_bucket_of(1000);
    ASSERT_NE(st().buckets[used_bucket], 0u);
    k().mtx->mode = 2;
    k().mtx->used = 9;
    const Addr light = add_light({}, 0, 0, 0);
    const Addr room = add_shape(room_model(), 0, 3000, 0);
    for (const Addr o : {a, light, room}) {
        m().set(o, Obj::state, std::uint8_t{MTX_NO_ROOM | 0x01});
        m().set(o, Obj::transform_slot, std::uint16_t{0x13});
    }
    // The camera 1,000 behind the origin and turned by a quarter turn about z.
    m().set(screen, Screen::cam_y, -1000 * 64);
    m().set(screen, Screen::cam_ax, std::int16_t{0x1234});
    m().set(screen, Screen::cam_az, std::int16_t{0x4000});
    m().set(screen, Screen::sphere_y, std::int16_t{500});
    m().set(screen, Screen::render_flags, std::uint16_t{0x05});

    g3_begin_frame(k(), screen);
    EXPECT_EQ(st().filed, 0u);
    EXPECT_EQ(st().buckets[used_bucket], 0u);
    EXPECT_EQ(st().pool, pool());
    EXPECT_EQ(fs().render_flags, 0x05);
    EXPECT_EQ(k().mtx->mode, 1);
    // The pool was emptied before the lights: the light's matrix took its
    // first slot.
    EXPECT_EQ(k().mtx->used, 1u);
    EXPECT_EQ(m().get(light, Obj::transform_slot), (1 << 2) | MatrixCache::kForward);
    EXPECT_EQ(st().win_x2, 639 * 16);
    EXPECT_EQ(st().win_y2, 479 * 16);
    EXPECT_EQ(st().focal_x16, kFocal * 16);
    EXPECT_EQ(st().centre_y16, kCentreY * 16);
    EXPECT_EQ(fs().scroll_x, 0x12);
    EXPECT_EQ(fs().scroll_z, -0x40);
    EXPECT_EQ(k().mtx->camera, screen);
    // The view sphere 500 ahead of the camera, in the world.
    EXPECT_EQ(fs().view_world.radius, 30000);
    const MtxPoint ahead = g3_xform_units(k().mtx->camera_to_world, {0, 500, 0});
    EXPECT_EQ((MtxPoint{fs().view_world.x, fs().view_world.y, fs().view_world.z}), ahead);
    // The room model first; every object's marks and slot cleared.
    EXPECT_EQ(ring(), (std::vector<Addr>{room, a, light}));
    for (const Addr o : {a, light, room}) EXPECT_EQ(m().get(o, Obj::state), 0x01);
    EXPECT_EQ(m().get(a, Obj::transform_slot), 0);
    EXPECT_EQ(m().get(room, Obj::transform_slot), 0);
    // The light seen from this frame's camera, in lighting mode 1.
    ASSERT_EQ(ls().count, 1u);
    EXPECT_EQ(ls().lights[0].centre_cam, g3_xform_units(k().mtx->world_to_camera, {0, 0, 0}));
    EXPECT_EQ(st().screen_lighting, 1);
}

TEST_F(FrameSetupTest, RoomModelsLeadTheSceneInTheOrderTheyWereFound) {
    const Addr a = add_shape(square, 0, 1000, 0);
    const Addr r1 = add_shape(room_model(), 0, 1000, 0);
    const Addr b = add(Obj::K_LIGHT, 0, 0, 0);
    const Addr r2 = add_shape(room_model(), 0, 1000, 0);
    const Addr c = add_shape(square, 0, 1000, 0);
    const Addr r3 = add_shape(room_model(), 0, 1000, 0);
    m().set(r3, Obj::kind, Obj::K_IMAGE);  // a room item under another kind is no room model
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        g3_begin_frame(k(), screen);
        EXPECT_EQ(ring(), (std::vector<Addr>{r1, r2, a, b, c, r3}));
    }
    // The ring stays whole both ways.
    const Addr head = scene + Scene::kHead, tail = scene + Scene::kTail;
    std::vector<Addr> back;
    for (Addr n = m().get(tail, Obj::ring_prev); n != head; n = m().get(n, Obj::ring_prev)) back.push_back(n);
    EXPECT_EQ(back, (std::vector<Addr>{r3, c, b, a, r2, r1}));
}

TEST_F(FrameSetupTest, ARingThatLinksBackIsWalkedOnceAndAFrameStillBegins) {
    const Addr a = add(Obj::K_LIGHT, 0, 0, 0), b = add(Obj::K_LIGHT, 0, 0, 0), c = add(Obj::K_LIGHT, 0, 0, 0);
    // A script's link from the last object back to the second, then back
    // to the head: each object once, in ring order, the frame set up.
    for (const Addr back : {b, scene + Scene::kHead}) {
        SCOPED_TRACE(back);
        m().set(c, Obj::ring_next, back);
        EXPECT_EQ(ring(), (std::vector<Addr>{a, b, c}));
        g3_begin_frame(k(), screen);
        EXPECT_EQ(ls().count, 3u);
    }
    // Unlinked again, the walk ends at the tail.
    m().set(c, Obj::ring_next, scene + Scene::kTail);
    EXPECT_EQ(ring(), (std::vector<Addr>{a, b, c}));
}

TEST_F(FrameSetupTest, ObjectsJustInsideEachTestAreDrawnAndJustOutsideAreNot) {
    struct Case {
        const char* what;
        std::int32_t x, y;
        std::uint8_t translucency = 0, attr = 0, state = 0;
        std::uint32_t model_flags = 0;
        std::uint32_t filed;
        std::uint16_t radius = 100;
    };
    // The view sphere: 500 ahead, radius 400; the objects' radius 100.
    const Case cases[] = {
        {"camera sphere, straight ahead at r", 0, 1000, 0, 0, 0, 0, 1},
        {"camera sphere, one unit beyond", 0, 1001, 0, 0, 0, 0, 0},
        {"camera sphere, aside at r", 300, 900, 0, 0, 0, 0, 1},
        {"camera sphere, aside one unit beyond", 301, 900, 0, 0, 0, 0, 0},
        // 4 x 500 ahead, 100 + 4 x 400 around.
        {"far model at its r", 0, 3700, 0, 0, 0, ShapeItem::M_FAR, 1},
        {"far model one unit beyond", 0, 3701, 0, 0, 0, ShapeItem::M_FAR, 0},
        {"translucency 0xFD", 0, 1000, 0xFD, 0, 0, 0, 1},
        {"translucency 0xFE", 0, 1000, 0xFE, 0, 0, 0, 0},
        {"hidden", 0, 1000, 0, FRAME_HIDDEN, 0, 0, 0},
        // Own position and radius 0: near while half the distance is below
        // half the world sphere's radius.
        {"short cut, just near", 399, 500, 0, 0, MTX_OWN_POSITION, 0, 1, 0},
        {"short cut, just not near", 400, 500, 0, 0, MTX_OWN_POSITION, 0, 0, 0},
    };
    m().set(screen, Screen::sphere_y, std::int16_t{500});
    m().set(screen, Screen::sphere_radius, std::uint16_t{400});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ShapeDef s = test::facing_square();
        s.model_flags = c.model_flags;
        const Addr o = add_shape(load(s), c.x, c.y, 0, c.radius);
        m().set(o, Obj::translucency, c.translucency);
        m().set(o, Obj::attributes, c.attr);
        m().set(o, Obj::state, c.state);
        EXPECT_EQ(filed_for(o), c.filed);
    }
}

TEST_F(FrameSetupTest, AFarModelIsDrawnUpToFourTimesTheFarDistance) {
    m().set(screen, Screen::far, 1000);
    const Addr near_model = add_shape(square, 0, 1200, 0);
    test::ShapeDef s = test::facing_square();
    s.model_flags = ShapeItem::M_FAR;
    const Addr far_model = add_shape(load(s), 0, 3900, 0);
    EXPECT_EQ(filed_for(near_model), 0u);
    EXPECT_EQ(filed_for(far_model), 1u);
    EXPECT_EQ(m().get(pool(), FR::depth), 3900);
    move(far_model, 0, 4001, 0);
    EXPECT_EQ(filed_for(far_model), 0u);
}

TEST_F(FrameSetupTest, TheDistanceThresholdsByModel) {
    for (int i = 0; i < 9; ++i) set_distance(i, 1000 + 100 * i);
    struct Case {
        const char* what;
        std::uint32_t model_flags;
        std::uint8_t attr, hires;
        bool indexed;
        // far, texture, half resolution, texture size, perspective 1, 2, general
        std::array<std::int32_t, 7> d;
    } cases[] = {
        {"ordinary", 0, 0, 1, false, {10000, 1700, 1200, 1400, 1800, 1000, 1600}},
        {"indexed", 0, 0, 1, true, {10000, 1700, 1300, 1500, 1800, 1000, 1600}},
        {"far", ShapeItem::M_FAR, 0, 1, false, {40000, 6800, 4800, 5600, 7200, 4000, 6400}},
        {"flat facing, object flag", ShapeItem::M_FLAT_FACING, FRAME_FLAT, 1, false, {10000, 1700, -1, -1, -1, -1, -1}},
        {"flat facing alone", ShapeItem::M_FLAT_FACING, 0, 1, false, {10000, 1700, 1200, 1400, 1800, 1000, 1600}},
        {"low resolution", 0, 0, 0, false, {10000, 1700, -1, 1400, 1800, 1000, 1600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ShapeDef s = test::facing_square();
        s.model_flags = c.model_flags;
        const Addr shape = load(s);
        if (c.indexed) m().set(shape, ShapeItem::index_data, 1);
        const Addr o = add_shape(shape, 0, 1000, 0);
        m().set(o, Obj::attributes, c.attr);
        k().hires = c.hires;
        filed_for(o);
        const std::array<std::int32_t, 7> got{st().far_distance, st().texture_distance, st().half_res_distance,
                                              fs().mip_factor,   st().perspective_1,    st().perspective_2,
                                              st().perspective};
        EXPECT_EQ(got, c.d);
        EXPECT_EQ(st().view[VIEW_OBJECT].far500, c.d[0] + 500);
        EXPECT_EQ(st().camera_in_model, (MtxPoint{0, -1000, 0}));
    }
}

TEST_F(FrameSetupTest, EveryModelGetsItsViewTransforms) {
    m().set(screen, Screen::proj_mid, std::int16_t{7});
    const Addr parent = add_shape(square, 0, 2000, 0);
    test::ShapeDef s = test::facing_square();
    s.model_flags = ShapeItem::M_FACING_QUADS | ShapeItem::M_FLAT_FACING | ShapeItem::M_PARENT_VERTICES;
    const Addr o = add_shape(load(s), 100, 0, 0);
    m().set(o, Obj::parent, parent);
    m().set(o, Obj::az, std::int16_t{0x2000});
    m().set(o, Obj::attributes, FRAME_HIDDEN);  // read by the transforms only through the bits they know
    g3_begin_frame(k(), screen);
    g3_draw_model(k(), o, screen);
    const ViewTransform& obj = st().view[VIEW_OBJECT];
    EXPECT_EQ(obj.m.t, (MtxPoint{100 * 64, 2000 * 64, 0}));
    EXPECT_EQ(obj.depth_offset, 7);
    EXPECT_EQ(obj.focal_y16, kFocal * 16);
    EXPECT_EQ(obj.centre_x16, kCentreX * 16);
    // Facing: no z turn (nor x turn, with the flat flag); the attribute
    // comes back.
    EXPECT_NE(obj.m.r[0][1], 0);
    EXPECT_EQ(st().view[VIEW_FACING].m.r[0][1], 0);
    EXPECT_EQ(st().view[VIEW_FACING].m.r[1][0], 0);
    EXPECT_EQ(st().view[VIEW_FACING].m.t, obj.m.t);
    EXPECT_EQ(st().view[VIEW_FACING].far500, obj.far500);
    EXPECT_EQ(m().get(o, Obj::attributes), FRAME_HIDDEN);
    EXPECT_EQ(st().view[VIEW_PARENT].m.t, (MtxPoint{0, 2000 * 64, 0}));
    EXPECT_EQ(st().view[VIEW_PARENT].depth_offset, 7);
}

TEST_F(FrameSetupTest, EachKindGoesItsWay) {
    // A sound source goes to the sound system, which gives it its volume
    // from where it stands; a hidden one is left as it was.
    m().set(screen, Screen::sound_falloff, -1);
    const auto source = [&](Addr o) {
        m().set(o, SoundObj::flags, SoundObj::F_SOURCE);
        m().set(o, SoundObj::base_volume, std::uint8_t{100});
        return o;
    };
    const Addr hidden_sound = source(add(Obj::K_SOUND, 0, 500, 0));
    m().set(hidden_sound, Obj::attributes, FRAME_HIDDEN);
    const Addr sound = source(add(Obj::K_SOUND, 0, 500, 0));
    const Addr image = load(test::facing_square());  // any bytes will do as its item's space
    m().write(image, test::build_image({}));
    const Addr billboard = add(Obj::K_IMAGE, 0, 500, 0);
    m().set(billboard, Obj::item, item_slot(image));
    const Addr light = add_light({}, 0, 500, 0);
    const Addr text = add(Obj::K_TEXT, 0, 500, 0);
    const Addr model = add_shape(square, 0, 1000, 0);
    g3_begin_frame(k(), screen);
    for (const Addr o : ring()) g3_draw_scene_object(k(), o, screen);
    EXPECT_EQ(m().get(hidden_sound, SoundObj::volume), 0);
    EXPECT_EQ(m().get(sound, SoundObj::volume), 100);
    ASSERT_EQ(st().filed, 2u);
    EXPECT_EQ(m().get(pool(), FR::obj), billboard);
    EXPECT_EQ(m().get(pool() + FR::kSize, FR::obj), model);
    (void)light;
    (void)text;
}

TEST_F(FrameSetupTest, WithoutAMarkBlockOrAWorkBufferNothingIsFiled) {
    const Addr o = add_shape(square, 0, 1000, 0);
    const auto filed = [&] {
        filed_for(o);
        return std::count_if(st().buckets.begin(), st().buckets.end(), [](Addr b) { return b != 0; });
    };
    k().scr->scratch = 0;
    EXPECT_EQ(filed(), 0);
    k().scr->scratch = marks.record;
    m().set(screen, Screen::work_buffer, Addr{0});
    EXPECT_EQ(filed(), 0);
    m().set(screen, Screen::work_buffer, work.record);
    EXPECT_EQ(filed(), 1);
}

// --- a small scene ---

// Three shapes and two lights seen from a camera 500 above the ground, with
// ground shadows: the records of one frame, polygon by polygon.
struct CornerRow {
    std::int32_t x, y, depth;
    std::uint32_t rgb;
};
struct FaceRow {
    std::uint32_t facflag;
    std::uint8_t facdmode;
    std::int32_t depth;
    std::array<CornerRow, 4> c;
};

std::uint32_t rgb_of(const Memory& mem, Addr corner) { return mem.u32(corner + SV::kLight) & 0xFFFFFF; }

TEST_F(FrameSetupTest, ASmallSceneFilesTheseRecords) {
    m().set(screen, Screen::cam_z, 500 * 64);
    m().set(screen, Screen::render_flags, RF_SHADOW_GROUND);
    ambient(64, 64, 64, 128);

    test::ShapeDef a = test::facing_square(SF::F_QUAD | SF::F_CASTER);
    a.faces[0].colour = {0x000, 0x00F, 0x070, 0x800};
    a.materials[0].image = test::kTintImage;
    test::ShapeDef b = test::cube_shape(100);
    for (test::ShapeFaceDef& f : b.faces) f.colour = {0x111, 0x111, 0x111, 0x111};
    test::ShapeDef c = test::facing_square(SF::F_QUAD | SF::F_FACE_LIT);
    c.vertices[0].flags = ShapeVertex::V_POINT_LIT;
    add_shape(load(a), 0, 1500, 300);
    add_shape(load(b), -500, 2000, 400, 180);
    add_shape(load(c), 500, 1200, 250);
    test::Scene3D::LightDef point;
    point.red = 255;
    point.green = 220;
    point.blue = 180;
    point.reach = 3000;
    point.falloff = 500;
    point.flags = LF_SHADOWS;
    add_light(point, 0, 1000, 1200);
    test::Scene3D::LightDef sun;
    sun.red = 60;
    sun.green = 60;
    sun.blue = 80;
    sun.reach = 0xFFFF;
    sun.flags = LF_DIRECTIONAL;
    add_light(sun, -1000, -1000, 2000);

    g3_begin_frame(k(), screen);
    for (const Addr o : ring()) g3_draw_scene_object(k(), o, screen);
    g3_draw_shadows(k(), screen);

    // clang-format off
    const FaceRow expected[] = {
        // The square in front, its corner codes 0, red -7, green +7 and blue -0.
        {0x18000, 0x06, 1500, {{{4849, 4111, 1500, 0xE1E0F0}, {5394, 4111, 1500, 0xE1E010},
                                {5394, 4657, 1500, 0xCFFFD6}, {4849, 4657, 1500, 0xCFCAD6}}}},
        // The cube's three sides toward the camera.
        {0x8000, 0x06, 1900, {{{3828, 4269, 1900, 0x887F7F}, {4259, 4269, 1900, 0x887F7F},
                               {4259, 3839, 1900, 0x8A8081}, {3828, 3839, 1900, 0x887F7F}}}},
        {0x8000, 0x06, 2000, {{{4259, 4269, 1900, 0x887F7F}, {4341, 4229, 2100, 0x887F7F},
                               {4341, 3840, 2100, 0x887F7F}, {4259, 3839, 1900, 0x8A8081}}}},
        {0x8000, 0x06, 2000, {{{3828, 3839, 1900, 0x887F7F}, {4259, 3839, 1900, 0x8A8081},
                               {4341, 3840, 2100, 0x887F7F}, {3951, 3840, 2100, 0x887F7F}}}},
        // The face-lit square on the right.
        {0x8008, 0x06, 1200, {{{6486, 4350, 1200, 0xA99BA0}, {7168, 4350, 1200, 0xA99BA0},
                               {7168, 5032, 1200, 0xA29396}, {6486, 5032, 1200, 0xA99BA0}}}},
        // The front square's shadow on the ground, a solid remap four units
        // nearer than the ground under it.
        {0x48000, 0x81, 1671, {{{4771, 5008, 1746, 0x000000}, {5472, 5008, 1746, 0x000000},
                                {5428, 5117, 1596, 0x000000}, {4815, 5117, 1596, 0x000000}}}},
    };
    // clang-format on
    std::string got;
    for (std::uint32_t i = 0; i < st().filed; ++i) {
        const Addr r = pool() + i * FR::kSize;
        char line[512];
        int n = std::snprintf(line, sizeof line, "{0x%X, 0x%X, %d, {{", m().get(r, FR::facflag),
                              m().get(r, FR::facdmode), m().get(r, FR::depth));
        for (int j = 0; j < 4; ++j) {
            const Addr cr = r + FR::corner(j);
            n += std::snprintf(line + n, sizeof line - n, "%s{%d, %d, %d, 0x%06X}", j ? ", " : "", m().get(cr, SV::x),
                               m().get(cr, SV::y), m().get(cr, SV::depth), rgb_of(m(), cr));
        }
        std::snprintf(line + n, sizeof line - n, "}}},\n");
        got += line;
    }
    ASSERT_EQ(st().filed, std::size(expected)) << got;
    for (std::uint32_t i = 0; i < st().filed; ++i) {
        SCOPED_TRACE(i);
        const Addr r = pool() + i * FR::kSize;
        const FaceRow& e = expected[i];
        EXPECT_EQ(m().get(r, FR::facflag), e.facflag);
        EXPECT_EQ(m().get(r, FR::facdmode), e.facdmode);
        EXPECT_EQ(m().get(r, FR::depth), e.depth);
        for (int j = 0; j < 4; ++j) {
            SCOPED_TRACE(j);
            const Addr cr = r + FR::corner(j);
            EXPECT_EQ(m().get(cr, SV::x), e.c[j].x);
            EXPECT_EQ(m().get(cr, SV::y), e.c[j].y);
            EXPECT_EQ(m().get(cr, SV::depth), e.c[j].depth);
            EXPECT_EQ(rgb_of(m(), cr), e.c[j].rgb);
        }
    }
}

// A frame of far, near, large and screen-aligned objects, as the flush
// hands it over: farthest first, and where the projection puts each.
TEST_F(FrameSetupTest, FarNearLargeAndScreenAlignedObjectsAreHandedOverFarToNear) {
    struct Handed {
        Addr obj;
        std::int32_t depth, x0, y0;  // corner 0 in 28.4
    };
    // Order and depths exactly, positions within the rounding of the rows.
    const auto expect_handed = [](const std::vector<Handed>& got, const std::vector<Handed>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].obj, want[i].obj);
            EXPECT_EQ(got[i].depth, want[i].depth);
            EXPECT_NEAR(got[i].x0, want[i].x0, 3);
            EXPECT_NEAR(got[i].y0, want[i].y0, 3);
        }
    };
    const auto handed = [&] {
        std::vector<Handed> out;
        g3_walk_buckets(st(), true, [&](std::uint32_t b) {
            return g3_walk_bucket(m(), st(), b, [&](Addr r) {
                const Addr c0 = r + FR::corner(0);
                out.push_back({m().get(r, FR::obj), m().get(r, FR::depth), m().get(c0, SV::x), m().get(c0, SV::y)});
                return true;
            });
        });
        return out;
    };
    const auto draw_all = [&] {
        g3_begin_frame(k(), screen);
        for (const Addr o : ring()) g3_draw_scene_object(k(), o, screen);
    };
    // A view sphere that holds all of it; the square's top left corner is
    // 100 units left of and above its origin.
    m().set(screen, Screen::sphere_y, std::int16_t{30000});
    m().set(screen, Screen::sphere_radius, std::uint16_t{32000});
    constexpr std::int32_t cx = kCentreX * 16, cy = kCentreY * 16;
    const auto at = [](std::int32_t x, std::int32_t z, std::int32_t d) {
        return std::pair{cx + x * kFocal * 16 / d, cy - z * kFocal * 16 / d};
    };

    // Far 64,000: a square at 60,000 lies past the last bucket's depth.
    m().set(screen, Screen::far, 64000);
    const Addr far_square = add_shape(square, 0, 60000, 0);
    const Addr near_square = add_shape(square, 0, 1000, 0);
    // A big object that stands on its own position right in front.
    const Addr large = add_shape(square, 0, 2000, 0, 1579);
    m().set(large, Obj::state, std::uint8_t{MTX_OWN_POSITION});
    // A screen-aligned one ten units right of the axis: its origin is
    // projected, its corners are offsets in screen units.
    const Addr aligned = add_shape(square, 10, 1500, 0);
    m().set(aligned, Obj::attributes, std::uint8_t{MTX_SCREEN_ALIGNED});
    draw_all();
    const auto [fx, fy] = at(-100, 100, 60000);
    const auto [lx, ly] = at(-100, 100, 2000);
    const auto [nx, ny] = at(-100, 100, 1000);
    expect_handed(handed(), {{far_square, 60000, fx, fy},
                             {large, 2000, lx, ly},
                             {aligned, 1500, cx + 10 * kFocal * 16 / 1500 - 100, cy - 100},
                             {near_square, 1000, nx, ny}});

    // Far 20,000: a far model is drawn up to four times as far, behind a
    // square at 1,000.
    for (const Addr o : {far_square, large, aligned}) m().set(o, Obj::attributes, std::uint8_t{0x04});
    m().set(screen, Screen::far, 20000);
    const Addr far_shape = load(test::facing_square());
    m().set(far_shape, ShapeItem::model_flags, ShapeItem::M_FAR);
    const Addr far_model = add_shape(far_shape, 0, 58000, 0);
    draw_all();
    const auto [mx, my] = at(-100, 100, 58000);
    expect_handed(handed(), {{far_model, 58000, mx, my}, {near_square, 1000, nx, ny}});
}

}  // namespace
}  // namespace orvane

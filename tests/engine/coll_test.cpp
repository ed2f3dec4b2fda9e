#include "engine/coll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "engine/image_item.h"
#include "engine/matrix_state.h"
#include "engine/rooms.h"
#include "kernel/kernel.h"
#include "tests/engine/coll_reference.h"
#include "tests/engine/scene3d.h"

namespace orvane {
namespace {

namespace SF = ShapeFace;
namespace SM = ShapeMaterial;
using test::GridDef;
using test::PortalDef;
using test::RoomDef;
using test::RoomModelDef;
using test::ShapeDef;
using test::ShapeFaceDef;

constexpr std::uint32_t kReach2 = 2u << SF::kReachShift;  // 128 units

// A floor square from (x, y) to (x + side, y + side) at height z, facing up;
// corners counter-clockwise seen from above from (x, y).
std::uint16_t add_floor(ShapeDef& s, std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t side,
                        std::uint32_t flags = SF::F_QUAD | kReach2, std::uint8_t material = 0) {
    const auto base = static_cast<std::uint16_t>(s.vertices.size());
    s.vertices.push_back({x, y, z});
    s.vertices.push_back({static_cast<std::int16_t>(x + side), y, z});
    s.vertices.push_back({static_cast<std::int16_t>(x + side), static_cast<std::int16_t>(y + side), z});
    s.vertices.push_back({x, static_cast<std::int16_t>(y + side), z});
    ShapeFaceDef f;
    f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
               static_cast<std::uint16_t>(base + 3)};
    f.nz = 127;
    f.flags = flags;
    f.material = material;
    s.faces.push_back(f);
    return static_cast<std::uint16_t>(s.faces.size() - 1);
}

ShapeDef floor_shape(std::uint32_t flags = SF::F_QUAD | kReach2) {
    ShapeDef s;
    add_floor(s, 0, 0, 0, 100, flags);
    return s;
}

struct Probe {
    std::int32_t x = 0, y = 0, z = 0;  // where the step ended, whole units
    std::uint16_t r = 10;
    std::int32_t bx = 0, by = 0, bz = 0;  // back to where it began, whole units
    std::uint32_t detail = 0;
    std::int32_t nearest = 0;
    std::uint16_t mask = 0xFFFF;
};

class CollTest : public test::Scene3D {
protected:
    Addr load_bytes(const test::ShapeBytes& b, std::uint16_t radius = 30000) {
        const Addr a = block(static_cast<std::uint32_t>(b.size()));
        m().write(a, b);
        m().set(a, ShapeItem::radius, radius);
        return a;
    }
    Addr target(const test::ShapeBytes& b, std::uint16_t radius = 30000) {
        return add_shape(load_bytes(b, radius), 0, 0, 0);
    }
    Addr material(Addr obj, std::uint32_t i) {
        const Addr shape = shape_of(obj);
        return shape + static_cast<Addr>(m().get(shape, ShapeItem::materials)) + i * SM::kSize;
    }
    Addr probe(const Probe& p) {
        if (probe_ == 0) probe_ = add(Obj::K_VOLUME, 0, 0, 0);
        move(probe_, p.x, p.y, p.z);
        m().set(probe_, Obj::radius, p.r);
        coll_set_back(s.p, {p.bx * 64, p.by * 64, p.bz * 64});
        s.p.detail = p.detail;
        s.p.nearest = p.nearest;
        s.p.class_mask = p.mask;
        s.p.best = 0x7FFFFFFF;
        return probe_;
    }
    bool hits(Addr t, const Probe& p) { return coll_test_sphere_model(m(), *k().mtx, s, probe(p), t); }
    Addr shape_of(Addr obj) { return g3_object_item(m(), obj, ShapeItem::kSize); }
    CollVec contact() const { return s.w.contact; }
    CollVec surface() const { return s.w.surface; }

    CollState s;
    Addr probe_ = 0;
};

// --- one face, static and swept ---

TEST_F(CollTest, AFloorIsTouchedWithinTheRadiusByItsFaceItsEdgesAndItsCorners) {
    struct Case {
        std::int32_t x, y, z;
        int kind;
        CollVec surface;
    } cases[] = {
        {50, 50, 5, COLL_FACE, {50, 50, 0}},   // over the inside
        {50, 50, 10, COLL_FACE, {50, 50, 0}},  // at the radius
        {50, 50, 11, COLL_NONE, {}},
        {50, 50, -5, COLL_FACE, {50, 50, -1}},  // either side; the byte normal rounds down
        {-5, 50, 0, COLL_EDGE, {0, 50, 0}},
        {-10, 50, 0, COLL_EDGE, {0, 50, 0}},  // an edge exactly at the radius touches
        {-11, 50, 0, COLL_NONE, {}},
        {-6, -7, 0, COLL_EDGE, {0, 0, 0}},  // a corner within it
        {-6, -8, 0, COLL_NONE, {}},         // a corner exactly at the radius does not
        {106, 108, 0, COLL_NONE, {}},
        {105, 105, 0, COLL_EDGE, {100, 100, 0}},
    };
    const Addr t = target(test::build_shape(floor_shape()));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        const bool hit = hits(t, {.x = c.x, .y = c.y, .z = c.z});
        ASSERT_EQ(hit, c.kind != COLL_NONE);
        if (!hit) continue;
        EXPECT_EQ(s.w.kind, c.kind);
        EXPECT_EQ(surface(), c.surface);
        EXPECT_EQ(s.hit.surface, (MtxPoint{mtx_wrap32(c.surface[0] * 64), mtx_wrap32(c.surface[1] * 64), mtx_wrap32(c.surface[2] * 64)}));
    }
}

TEST_F(CollTest, AQuadsSecondTriangleBeatsAnEdgeOfItsFirst) {
    // (40, 45) lies in the second triangle (corners 0, 3, 2), 3.5 units from
    // the diagonal the first triangle shares: an edge of the first, inside
    // the second.
    const Addr quad = target(test::build_shape(floor_shape()));
    ASSERT_TRUE(hits(quad, {.x = 40, .y = 45, .z = 3}));
    EXPECT_EQ(s.w.kind, COLL_FACE);
    EXPECT_EQ(surface(), (CollVec{40, 45, 0}));
    // The first triangle alone gives the edge.
    const Addr tri = target(test::build_shape(floor_shape(kReach2)));
    ASSERT_TRUE(hits(tri, {.x = 40, .y = 45, .z = 3}));
    EXPECT_EQ(s.w.kind, COLL_EDGE);
    EXPECT_NEAR(static_cast<double>(surface()[0]), 42.5, 1.0);
    EXPECT_NEAR(static_cast<double>(surface()[1]), 42.5, 1.0);
}

TEST_F(CollTest, ASweptProbeMeetsAFaceByCrossingAtItsStartOrAtItsEnd) {
    constexpr std::uint32_t single = SF::F_QUAD | kReach2, both = single | SF::F_DOUBLE_SIDED;
    struct Case {
        const char* what;
        std::uint32_t flags;
        Probe p;
        bool hit;
        CollVec contact;
    } cases[] = {
        {"down through", single, {.x = 50, .y = 50, .z = -30, .bz = 60, .detail = 1}, true, {50, 50, 0}},
        {"up through, one-sided", single, {.x = 50, .y = 50, .z = 30, .bz = -60, .detail = 1}, false, {}},
        {"up through, double-sided", both, {.x = 50, .y = 50, .z = 30, .bz = -60, .detail = 1}, true, {50, 50, 0}},
        {"parallel, touching", single, {.x = 50, .y = 50, .z = 5, .bx = -30, .detail = 1}, false, {}},
        {"parallel, no move", single, {.x = 50, .y = 50, .z = 5, .detail = 1}, true, {50, 50, 5}},
        {"ends over it, touching", single, {.x = 50, .y = 50, .z = 5, .bz = 15, .detail = 1}, true, {50, 50, 5}},
        {"ends over it, 0x04", single, {.x = 50, .y = 50, .z = 5, .bz = 15, .detail = 5}, false, {}},
        {"began touching under it", single, {.x = 50, .y = 50, .z = -40, .bz = 35, .detail = 1}, true, {50, 50, -5}},
        {"began touching, 0x10", single, {.x = 50, .y = 50, .z = -40, .bz = 35, .detail = 0x11}, false, {}},
        {"began touching, 0x04", single, {.x = 50, .y = 50, .z = -40, .bz = 35, .detail = 5}, false, {}},
        {"began too far under it", single, {.x = 50, .y = 50, .z = -50, .bz = 30, .detail = 1}, false, {}},
        // Look-ahead: the centre pushed one radius on meets the plane;
        // the contact is where the sphere's front touched.
        {"look-ahead", single, {.x = 50, .y = 50, .z = 8, .bz = 22, .detail = 3}, true, {50, 50, 9}},
        {"look-ahead, short of it", single, {.x = 50, .y = 50, .z = 12, .bz = 18, .detail = 3}, false, {}},
        {"look-ahead, no far end", single, {.x = 50, .y = 50, .z = -40, .bz = 35, .detail = 3}, false, {}},
        {"beside it", single, {.x = 150, .y = 50, .z = -30, .bz = 60, .detail = 1}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Addr t = target(test::build_shape(floor_shape(c.flags)));
        ASSERT_EQ(hits(t, c.p), c.hit);
        if (c.hit) {
            EXPECT_EQ(contact(), c.contact);
        }
    }
}

TEST_F(CollTest, AnEdgeContactOfASweptProbeIsTheStepsPointNearestTheEdge) {
    // Down through the floor's plane 8 units beside its edge at x = 0: the
    // contact lies on the step, level with the edge point.
    const Addr t = target(test::build_shape(floor_shape()));
    ASSERT_TRUE(hits(t, {.x = -8, .y = 30, .z = -20, .by = -20, .bz = 40, .detail = 1}));
    EXPECT_EQ(s.w.kind, COLL_EDGE);
    EXPECT_EQ(surface(), (CollVec{0, 20, 0}));
    EXPECT_EQ(contact(), (CollVec{-8, 20, 0}));
    // Sideways along the plane it never touches.
    EXPECT_FALSE(hits(t, {.x = -8, .y = 30, .z = 0, .by = -20, .detail = 1}));
}

TEST_F(CollTest, MaterialsDecideWhatIsSolidAndWhatTheHitReports) {
    constexpr std::uint32_t info = 0x0004'0077;  // class 4, report 0x77
    struct Case {
        const char* what;
        std::int32_t image;
        std::uint8_t translucency;
        std::uint32_t mat_words, image_words;
        std::uint16_t mask;
        bool hit;
        std::uint32_t info;
    } cases[] = {
        {"untextured", test::kNoImage, 0, info, 0, 0, true, 0},
        {"tint", test::kTintImage, 0, info, 0, 0, true, 0},
        {"not solid", test::kNoImage, 0xFF, 0, 0, 0xFFFF, false, 0},
        {"textured, class met", 0, 0, info, 0, 0x0006, true, info},
        {"textured, class missed", 0, 0, info, 0, 0x0003, false, 0},
        {"class word 0", 0, 0, 0x0000'0055, 0, 0, true, 0x55},
        {"the image's words", 0, 0, 0, info, 0x0004, true, info},
        {"the image's class missed", 0, 0, 0, info, 0x0001, false, 0},
        {"textured, not solid", 0, 0xFF, info, 0, 0xFFFF, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShapeDef sd = floor_shape();
        sd.materials[0].image = c.image;
        sd.materials[0].translucency = c.translucency;
        sd.images.push_back({});
        const Addr t = target(test::build_shape(sd));
        const Addr mat = material(t, 0);
        m().set(mat, SM::collision_words, c.mat_words);
        const Addr image = SM::texture_of(m(), mat);
        if (image != 0) m().set(image, ImageItem::report_words, c.image_words);
        ASSERT_EQ(hits(t, {.x = 50, .y = 50, .z = 5, .mask = c.mask}), c.hit);
        if (c.hit) {
            EXPECT_EQ(s.hit.info, c.info);
        }
    }
}

TEST_F(CollTest, TheNearestModeKeepsTheFirstOfEqualContacts) {
    // Two copies of the floor, then one a unit lower: the probe 5 above.
    ShapeDef sd = floor_shape();
    add_floor(sd, 0, 0, 0, 100);
    add_floor(sd, 0, 0, -1, 100);
    add_floor(sd, 0, 0, 1, 100);
    const Addr t = target(test::build_shape(sd));
    const Addr faces = shape_of(t) + static_cast<Addr>(m().get(shape_of(t), ShapeItem::faces));
    ASSERT_TRUE(hits(t, {.x = 50, .y = 50, .z = 5, .nearest = 1}));
    EXPECT_EQ(s.w.face, faces + 3 * SF::kSize);  // the highest floor is the nearest
    EXPECT_EQ(s.hit.distance, 16);              // (5 - 1)²
    sd.faces.pop_back();
    const Addr t2 = target(test::build_shape(sd));
    const Addr faces2 = shape_of(t2) + static_cast<Addr>(m().get(shape_of(t2), ShapeItem::faces));
    ASSERT_TRUE(hits(t2, {.x = 50, .y = 50, .z = 5, .nearest = 1}));
    EXPECT_EQ(s.w.face, faces2);  // the same distance again keeps the first
    EXPECT_EQ(s.hit.distance, 25);
    // A best distance from an earlier target below every contact: no hit.
    probe({.x = 50, .y = 50, .z = 5, .nearest = 1});
    s.p.best = 25;
    EXPECT_FALSE(coll_test_sphere_model(m(), *k().mtx, s, probe_, t2));
}

TEST_F(CollTest, TheTextureBitsTurnTheDirectionAlongTheTexture) {
    // u grows along +x, v along +y: 0x20 gives +x, 0x40 gives -y, the
    // normal otherwise; 0x20 wins over 0x40.
    ShapeDef sd = floor_shape();
    sd.faces[0].uv = {0, 0, 64, 0, 64, 64, 0, 64};
    const Addr t = target(test::build_shape(sd));
    struct Case {
        std::uint32_t detail;
        std::uint16_t heading, elevation;
    } cases[] = {{0, 0, 0}, {0x21, 0, 0}, {0x41, 0, 0}, {0x61, 0, 0}};
    MtxVectorAngles want[4] = {mtx_vector_angles(0, 0, 127 * 64), mtx_vector_angles(100 * 64, 0, 0),
                               mtx_vector_angles(0, -100 * 64, 0), mtx_vector_angles(100 * 64, 0, 0)};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].detail);
        ASSERT_TRUE(hits(t, {.x = 50, .y = 50, .z = 5, .detail = cases[i].detail}));
        EXPECT_EQ(s.hit.normal_a, want[i].heading);
        EXPECT_EQ(s.hit.normal_b, want[i].elevation);
    }
    EXPECT_EQ(coll_texture_direction(m(), s, s.w.face), (CollVec{100, 0, 0}));
}

TEST_F(CollTest, AFacingQuadIsAnUprightCylinder) {
    // Corners 0 and 1 at the foot, 2 and 3 on top, 40 wide: the cylinder's
    // radius is 40 / 4 x 1.5 = 15 around (0, 0), from z 0 to 50.
    ShapeDef sd;
    sd.vertices = {{20, 0, 0}, {-20, 0, 0}, {-20, 0, 50}, {20, 0, 50}};
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.ny = -127;
    f.flags = SF::F_QUAD | SF::F_FACING | kReach2;
    sd.faces.push_back(f);
    const Addr t = target(test::build_shape(sd));
    struct Case {
        std::int32_t x, y, z;
        bool hit;
        CollVec surface;
    } cases[] = {{24, 0, 20, true, {0, 0, 20}},  {0, 26, 20, false, {}},    {0, 25, 20, true, {0, 0, 20}},
                 {0, 20, 58, true, {0, 0, 50}},  {0, 20, 61, false, {}},    {0, 20, -9, true, {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        ASSERT_EQ(hits(t, {.x = c.x, .y = c.y, .z = c.z}), c.hit);
        if (c.hit) {
            EXPECT_EQ(surface(), c.surface);
        }
    }
}

// --- wide arithmetic and bad data ---

TEST_F(CollTest, ALargeLevelsBroadTestAndALongStepDoNotWrap) {
    // A level of radius 60,000: (Rt + Rs)² passes 2^31, yet a probe near its
    // centre is within it.
    ASSERT_TRUE(hits(target(test::build_shape(floor_shape()), 60000), {.x = 50, .y = 50, .z = 5}));
    // A step of 307,200 units down through a floor: |M|² and M x t pass
    // 32 bits. A 12-bit fraction of the step places the crossing within
    // 75 units.
    const Addr t = target(test::build_shape(floor_shape()));
    ASSERT_TRUE(hits(t, {.x = 50, .y = 50, .z = -102400, .bz = 307200, .detail = 1}));
    EXPECT_EQ(contact()[0], 50);
    EXPECT_NEAR(static_cast<double>(contact()[2]), 0.0, 75.0);
}

TEST_F(CollTest, AFaceNamingAVertexOrMaterialPastItsArraysIsNoHit) {
    struct Case {
        const char* what;
        int corner;
        std::uint16_t index;
        std::uint8_t material;
    } cases[] = {{"corner 0", 0, 4, 0}, {"corner 3 of a quad", 3, 9, 0}, {"material", 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShapeDef sd = floor_shape();
        sd.faces[0].index[c.corner] = c.index;
        sd.faces[0].material = c.material;
        ASSERT_FALSE(hits(target(test::build_shape(sd)), {.x = 50, .y = 50, .z = 5}));
    }
    ShapeDef empty;
    EXPECT_FALSE(hits(target(test::build_shape(empty)), {.x = 50, .y = 50, .z = 5}));
}

// --- sphere objects ---

TEST_F(CollTest, SphereObjectsMeetStaticAndAlongTheStep) {
    struct Case {
        const char* what;
        std::int32_t tx;  // the target's x; radius 10, the probe's 10
        Probe p;
        bool hit;
        CollVec contact;
    } cases[] = {
        {"overlap", 15, {}, true, {0, 0, 0}},
        {"at the sum", 20, {}, false, {}},
        {"far past 32 bits", 70000, {}, false, {}},
        {"through it", 50, {.x = 100, .bx = -100, .detail = 1}, true, {50, 0, 0}},
        {"began on it", -5, {.x = 100, .bx = -100, .detail = 1}, true, {0, 0, 0}},
        {"began on it, 0x10", -5, {.x = 100, .bx = -100, .detail = 0x11}, false, {}},
        {"ends on it", 95, {.x = 100, .bx = -100, .detail = 1}, true, {96, 0, 0}},  // the step point nearest it
        {"ends on it, no step", 95, {.x = 100, .detail = 1}, true, {100, 0, 0}},
        {"ends on it, 0x04", 103, {.x = 100, .bx = -1, .detail = 5}, false, {}},
        {"step past 32 bits", 70000, {.x = 140000, .bx = -140000, .detail = 1}, true, {70000, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Addr target = add(Obj::K_VOLUME, c.tx, 0, 0);
        m().set(target, Obj::radius, std::uint16_t{10});
        m().set(target, Obj::report, std::int16_t{7});
        m().set(target, Obj::klass, std::uint16_t{2});
        const bool hit = coll_test_objects(m(), *k().mtx, s, probe(c.p), target);
        ASSERT_EQ(hit, c.hit);
        if (!hit) continue;
        EXPECT_EQ(s.hit.contact, (MtxPoint{mtx_wrap32(c.contact[0] * 64), 0, 0}));
        EXPECT_EQ(s.hit.info, 0x0002'0007u);
    }
}

// --- grid and room models ---

TEST_F(CollTest, AGridFaceListedInSeveralCellsIsTriedOnce) {
    // One wide floor listed in all four cells, plus indices past the faces
    // and the empty marker; a probe meeting all four cells.
    ShapeDef sd = floor_shape();
    GridDef g;
    g.min = {0, 0, -32};
    g.max = {127, 127, 31};
    g.shift = {6, 6, 6};
    g.count = {2, 2, 1};
    g.cells = {{0}, {0xFFFF, 7, 0}, {0}, {1, 0}};
    const Addr t = target(test::build_grid_shape(sd, g));
    ASSERT_TRUE(hits(t, {.x = 64, .y = 64, .z = 5, .nearest = 1}));
    EXPECT_EQ(s.hit.distance, 25);
    ASSERT_FALSE(hits(t, {.x = 64, .y = 64, .z = 30, .nearest = 1}));
}

TEST_F(CollTest, AGridModelOfMoreThan16000FacesMarksEveryFace) {
    // 20,000 narrow floors in a row, 3 units each; the probe over the last
    // ones, whose marks lie past 16,000 faces.
    constexpr int n = 20000;
    ShapeDef sd;
    for (int i = 0; i <= n; ++i) {
        const auto x = static_cast<std::int16_t>(-30000 + 3 * i);
        sd.vertices.push_back({x, 0, 0});
        sd.vertices.push_back({x, 2, 0});
    }
    for (int i = 0; i < n; ++i) {
        ShapeFaceDef f;
        const auto v = static_cast<std::uint16_t>(2 * i);
        f.index = {v, static_cast<std::uint16_t>(v + 2), static_cast<std::uint16_t>(v + 3),
                   static_cast<std::uint16_t>(v + 1)};
        f.nz = 127;
        f.flags = SF::F_QUAD | (1u << SF::kReachShift);
        sd.faces.push_back(f);
    }
    GridDef g;
    g.min = {-30000, 0, -32};
    g.max = {30000 - 1, 63, 31};
    g.shift = {6, 6, 6};
    g.count = {938, 1, 1};
    g.cells.resize(938);
    for (int i = 0; i < n; ++i) {
        const int x = (3 * i) >> 6;
        g.cells[x].push_back(static_cast<std::uint16_t>(i));
        if (x + 1 < 938) g.cells[x + 1].push_back(static_cast<std::uint16_t>(i));  // listed twice
    }
    const Addr t = target(test::build_grid_shape(sd, g));
    const std::int32_t x = -30000 + 3 * (n - 10);
    ASSERT_TRUE(hits(t, {.x = x + 1, .y = 1, .z = 3, .r = 4, .nearest = 1}));
    EXPECT_EQ(s.hit.distance, 9);
}

struct TwoRooms {
    ShapeDef shape;
    RoomModelDef rooms;
    // Room 0 from x 0 to 100 with a floor; room 1 from 100 to 200 with a
    // floor; the portal between them at x = 100, facing +x from room 0.
    explicit TwoRooms(bool cycle) {
        add_floor(shape, 0, 0, 0, 100);
        add_floor(shape, 100, 0, 0, 100);
        // The portal: a wall at x = 100, y 0..100, z -50..50.
        const auto base = static_cast<std::uint16_t>(shape.vertices.size());
        shape.vertices.push_back({100, 0, -50});
        shape.vertices.push_back({100, 100, -50});
        shape.vertices.push_back({100, 100, 50});
        shape.vertices.push_back({100, 0, 50});
        ShapeFaceDef f;
        f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
                   static_cast<std::uint16_t>(base + 3)};
        f.nx = -127;  // (V0 - C) . N below 0 for a centre in room 0
        f.flags = SF::F_QUAD | SF::F_PORTAL | SF::F_DOUBLE_SIDED | kReach2;
        shape.faces.push_back(f);
        RoomDef r0;
        r0.first_face = 0;
        r0.face_count = 1;
        r0.min = {0, 0, -50};
        r0.max = {99, 100, 50};
        r0.portals = {PortalDef{2, 1, 1}};
        RoomDef r1;
        r1.first_face = 1;
        r1.face_count = 1;
        r1.min = {100, 0, -50};
        r1.max = {200, 100, 50};
        r1.portals = {PortalDef{2, -1, 0}};
        if (cycle) {
            // A third room reached from both, leading back to both.
            r0.portals.push_back({2, 1, 2});
            r1.portals.push_back({2, -1, 2});
            RoomDef r2 = r1;
            r2.face_count = 0;
            r2.min = {1000, 1000, 1000};
            r2.max = {1001, 1001, 1001};
            r2.portals = {PortalDef{2, 1, 0}, PortalDef{2, -1, 1}};
            rooms.rooms = {r0, r1, r2};
        } else {
            rooms.rooms = {r0, r1};
        }
    }
};

TEST_F(CollTest, ARoomModelReachesTheFacesOfTheRoomsBeyondTouchedPortals) {
    for (const bool cycle : {false, true}) {
        SCOPED_TRACE(cycle ? "a cycle of portals" : "two rooms");
        TwoRooms tr(cycle);
        std::vector<std::uint32_t> offsets;
        const Addr t = target(test::build_room_shape(tr.shape, tr.rooms, &offsets));
        m().set(t, Obj::room_state, 0x05000000u);
        struct Case {
            const char* what;
            std::int32_t x;
            bool hit;
            std::uint32_t room;
        } cases[] = {
            {"in room 0", 50, true, 0},
            {"in room 0 over room 1's floor, beside the portal", 95, true, 0},
            {"in room 1", 150, true, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_EQ(hits(t, {.x = c.x, .y = 50, .z = 5, .nearest = 1}), c.hit);
            EXPECT_EQ(m().get(probe_, Obj::room_state), 0x05000000u | offsets[c.room]);
        }
        // The nearest face over room 1 beside the portal: room 1's floor,
        // found through the portal from room 0.
        ASSERT_TRUE(hits(t, {.x = 97, .y = 50, .z = 5, .nearest = 1}));
        // Faces of room 1 are not reached when the portal is out of reach.
        ShapeDef& sd = tr.shape;
        sd.vertices[4].z = -5;  // room 1's floor a little lower under room 0's side
        ASSERT_TRUE(hits(target(test::build_room_shape(sd, tr.rooms)), {.x = 50, .y = 50, .z = 5}));
    }
}

TEST_F(CollTest, ARoomModelTestsTheNeighbourRoomsFloorThroughThePortal) {
    // Room 0's floor is solid nowhere (not solid); room 1's floor reaches
    // under the portal: a probe in room 0 at the portal hits room 1's floor.
    TwoRooms tr(false);
    tr.shape.materials.push_back({});
    tr.shape.materials.push_back({});
    tr.shape.materials[1].translucency = 0xFF;
    tr.shape.faces[0].material = 1;
    tr.shape.vertices[4].x = 90;  // room 1's floor from x 90
    tr.shape.vertices[7].x = 90;
    const Addr t = target(test::build_room_shape(tr.shape, tr.rooms));
    EXPECT_FALSE(hits(t, {.x = 50, .y = 50, .z = 5}));
    EXPECT_TRUE(hits(t, {.x = 95, .y = 50, .z = 5}));
    // Without the portal's touch (the probe far from x = 100), nothing.
    EXPECT_FALSE(hits(t, {.x = 80, .y = 50, .z = 5}));
}

// --- the reference ---

TEST_F(CollTest, AStaticFaceTestAgreesWithADoublePrecisionReference) {
    std::mt19937 rng(46);
    std::uniform_int_distribution<int> coord(-100, 100), rad(5, 60), off(-150, 150);
    int compared = 0, hit_count = 0;
    Addr t = 0;
    for (int round = 0; round < 3000; ++round) {
        ShapeDef sd;
        for (int i = 0; i < 3; ++i)
            sd.vertices.push_back({static_cast<std::int16_t>(coord(rng)), static_cast<std::int16_t>(coord(rng)),
                                   static_cast<std::int16_t>(coord(rng) / 2)});
        const double a[3] = {double(sd.vertices[0].x), double(sd.vertices[0].y), double(sd.vertices[0].z)};
        const double b[3] = {double(sd.vertices[1].x), double(sd.vertices[1].y), double(sd.vertices[1].z)};
        const double c[3] = {double(sd.vertices[2].x), double(sd.vertices[2].y), double(sd.vertices[2].z)};
        double n[3] = {(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                       (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                       (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len < 2000) continue;  // a sliver: its byte normal is too coarse
        ShapeFaceDef f;
        f.index = {0, 1, 2, 0};
        f.nx = static_cast<std::int8_t>(std::lround(n[0] / len * 127));
        f.ny = static_cast<std::int8_t>(std::lround(n[1] / len * 127));
        f.nz = static_cast<std::int8_t>(std::lround(n[2] / len * 127));
        f.flags = 4u << SF::kReachShift;
        sd.faces.push_back(f);
        const int r = rad(rng);
        const double p[3] = {double(off(rng)), double(off(rng)), double(off(rng) / 2)};
        const double dist = test::triangle_distance(a, b, c, p);
        // A unit off the boundary, and the byte normal's slack.
        if (std::abs(dist - r) < 1.5 + r / 60.0) continue;
        const test::ShapeBytes bytes = test::build_shape(sd);
        if (t == 0) t = target(bytes);
        m().write(shape_of(t), bytes);
        m().set(shape_of(t), ShapeItem::radius, std::uint16_t{30000});
        const bool hit = hits(t, {.x = int(p[0]), .y = int(p[1]), .z = int(p[2]), .r = static_cast<std::uint16_t>(r)});
        EXPECT_EQ(hit, dist < r) << "triangle (" << a[0] << "," << a[1] << "," << a[2] << ") (" << b[0] << "," << b[1]
                                 << "," << b[2] << ") (" << c[0] << "," << c[1] << "," << c[2] << ") centre (" << p[0]
                                 << "," << p[1] << "," << p[2] << ") r " << r << " distance " << dist;
        ++compared;
        hit_count += hit;
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(hit_count, 100);
}

// The slow swept reference: one face's answer for a probe stepping from S
// = C + M to C, taken in doubles straight from the rules (no box of the
// step, no shortcut), or "unsure" when the probe lies within a unit, or the
// rounding of the step's 12-bit fractions, of any boundary.
struct SweptProbe {
    double c[3], m[3];  // where the step ended, and back to where it began
    double r, l, l2;
    std::uint32_t detail;
};
struct SweptFace {
    double a[3], b[3], k[3], d[3];  // corners 0, 1, 2 and, for a quad, 3
    double n[3];                    // the byte normal
    bool quad, both_sides, true_normal, bent;  // bent: the fourth corner off the plane
    double reach;  // units
};
enum class Ref { MISS, HIT, UNSURE };
struct RefAnswer {
    Ref ref = Ref::MISS;
    int kind = COLL_NONE;
    double distance = 0;  // the nearest mode's X . X
};

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double segment_distance(const double* p, const double* a, const double* b) {
    double e[3], ap[3];
    for (int i = 0; i < 3; ++i) e[i] = b[i] - a[i], ap[i] = p[i] - a[i];
    const double t = std::clamp(dot3(ap, e) / dot3(e, e), 0.0, 1.0);
    double x[3];
    for (int i = 0; i < 3; ++i) x[i] = p[i] - (a[i] + e[i] * t);
    return std::sqrt(dot3(x, x));
}

// Triangle (A, B, K) at the plane point P of the centre C, `tol` the
// rounding of P: FACE when P, seen along the axis the triangle leans on
// most, lies inside it; else an edge or corner within the radius of C.
Ref triangle_ref(const double* a, const double* b, const double* k, const double* p, const double* c, double r,
                 double tol, bool true_normal, int& kind) {
    double ab[3], kb[3];
    for (int i = 0; i < 3; ++i) ab[i] = a[i] - b[i], kb[i] = k[i] - b[i];
    const double cr[3] = {std::abs(ab[1] * kb[2] - ab[2] * kb[1]), std::abs(ab[0] * kb[2] - ab[2] * kb[0]),
                          std::abs(ab[0] * kb[1] - ab[1] * kb[0])};
    const int drop = cr[0] >= std::max(cr[1], cr[2]) ? 0 : cr[1] >= cr[2] ? 1 : 2;
    const int i = drop == 0 ? 1 : 0, j = drop == 2 ? 1 : 2;
    // P's distance inside each edge line, seen along the dropped axis.
    const double* corners[3] = {a, b, k};
    const double area = (b[i] - a[i]) * (k[j] - a[j]) - (b[j] - a[j]) * (k[i] - a[i]);
    double inside = 1e300;
    for (int e = 0; e < 3; ++e) {
        const double* e0 = corners[e];
        const double* e1 = corners[(e + 1) % 3];
        const double ex = e1[i] - e0[i], ey = e1[j] - e0[j];
        const double side = (ex * (p[j] - e0[j]) - ey * (p[i] - e0[i])) / std::hypot(ex, ey);
        inside = std::min(inside, area > 0 ? side : -side);
    }
    if (std::abs(inside) <= tol) return Ref::UNSURE;
    if (inside > 0) {
        kind = COLL_FACE;
        return Ref::HIT;
    }
    const double dist = std::min({segment_distance(c, a, b), segment_distance(c, b, k), segment_distance(c, k, a)});
    const double margin = 2 + tol + r / 40;
    if (dist > r + margin) return Ref::MISS;
    // A byte normal that is not the triangle's puts P beside the centre's
    // own foot on the plane: which edge the walk takes is not the nearest.
    if (!true_normal || dist >= r - margin) return Ref::UNSURE;
    kind = COLL_EDGE;
    return Ref::HIT;
}

RefAnswer swept_ref(const SweptFace& f, const SweptProbe& pr) {
    RefAnswer out;
    const auto unsure = [&]() {
        out.ref = Ref::UNSURE;
        return out;
    };
    double mid[3], s0[3];
    for (int i = 0; i < 3; ++i) {
        mid[i] = std::floor((f.a[i] + f.k[i]) / 2);
        s0[i] = pr.c[i] + std::floor(pr.m[i] / 2);
    }
    // The face's reach round the middle of corners 0 and 2, against the
    // swept sphere's, then against the step's point nearest that middle.
    for (int i = 0; i < 3; ++i)
        if (std::abs(mid[i] - s0[i]) > f.reach + pr.r + pr.l) return out;
    const double mmax = std::max({std::abs(pr.m[0]), std::abs(pr.m[1]), std::abs(pr.m[2])});
    const double round_step = mmax / 4096 + 1;
    {
        double g[3];
        for (int i = 0; i < 3; ++i) g[i] = mid[i] - pr.c[i];
        const double t = dot3(g, pr.m) / pr.l2;
        bool near_edge = false;
        for (int i = 0; i < 3; ++i) {
            const double over = std::abs(pr.c[i] + pr.m[i] * t - mid[i]) - (f.reach + pr.r);
            if (over > round_step + 1) return out;
            near_edge |= over > -round_step - 1;
        }
        if (near_edge) return unsure();
    }
    // Which end meets the plane of the byte normal, and where; a unit (127
    // in these products) off each boundary.
    double av[3];
    for (int i = 0; i < 3; ++i) av[i] = f.a[i] - pr.c[i];
    double d = dot3(av, f.n), mn = dot3(f.n, pr.m);
    if (std::abs(mn) < 128 || std::abs(d) < 128 || std::abs(d - mn) < 128) return unsure();
    if (mn < 0 && !f.both_sides) return out;
    const double sign = mn < 0 ? -1 : 1;
    double at[3] = {pr.c[0], pr.c[1], pr.c[2]}, p[3];
    double tol = 1;
    if (sign * d < 0 || sign * (d - mn) > 0) {
        // The step ends in front of the plane, or begins and ends behind it:
        // the sphere at that end.
        if (sign * d > 0) {
            if (pr.detail & (COLL_NO_STATIC | COLL_NO_FAR_END)) return out;
            for (int i = 0; i < 3; ++i) at[i] += pr.m[i];
            d -= mn;
        }
        if (pr.detail & COLL_NO_STATIC) return out;
        if (std::abs(std::abs(d) - 128 * pr.r) < 256) return unsure();
        if (std::abs(d) > 128 * pr.r) return out;
        for (int i = 0; i < 3; ++i) p[i] = at[i] + f.n[i] * d / 16384;
    } else {
        const double t = d / mn;
        for (int i = 0; i < 3; ++i) p[i] = at[i] = pr.c[i] + pr.m[i] * t;
        tol = round_step + 1;
    }
    int kind = COLL_NONE, kind2 = COLL_NONE;
    const Ref first = triangle_ref(f.a, f.b, f.k, p, at, pr.r, tol, f.true_normal, kind);
    const Ref second = f.quad ? triangle_ref(f.a, f.d, f.k, p, at, pr.r, tol, f.true_normal && !f.bent, kind2) : Ref::MISS;
    if (first == Ref::UNSURE || second == Ref::UNSURE) return unsure();
    if (first == Ref::MISS && second == Ref::MISS) return out;
    out.ref = Ref::HIT;
    out.kind = std::max(kind, kind2);
    // X = C + M + D - P, and + M for an edge: D one radius along M.
    const double f4096 = std::floor(pr.r * 4096 / pr.l) + 1;
    double x[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = pr.c[i] + pr.m[i] + std::trunc(pr.m[i] * f4096 / 4096) - p[i];
        if (out.kind == COLL_EDGE) x[i] += pr.m[i];
    }
    out.distance = dot3(x, x);
    return out;
}

TEST_F(CollTest, ASweptProbeAgreesWithASlowSweptReference) {
    // Four faces, triangles and quads, one- and double-sided, byte normals
    // from their corners, flipped or anything; steps along an axis or any
    // way, long and short; reaches that cover each face or are too small.
    std::mt19937 rng(4646);
    const auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    constexpr int kFaces = 4;
    int compared = 0, hit_count = 0, edge_hits = 0, nearest_checked = 0;
    Addr t = 0;
    for (int round = 0; round < 20000; ++round) {
        ShapeDef sd;
        std::vector<SweptFace> faces;
        const int span = uni(0, 3) == 0 ? 30 : 120;
        for (int fi = 0; fi < kFaces; ++fi) {
            SweptFace f{};
            const double base[3] = {double(uni(-span, span)), double(uni(-span, span)), double(uni(-span, span))};
            double e1[3], e2[3];
            for (int i = 0; i < 3; ++i) e1[i] = uni(-60, 60), e2[i] = uni(-60, 60);
            const int shape = uni(0, 5);
            if (shape <= 1) e1[2] = e2[2] = 0;  // level, as floors are
            if (shape == 2) e1[2] = -e1[0], e2[2] = -e2[0];  // leaning as much on x as on z
            // A quad's fourth corner in the plane, or off it: then its second
            // triangle leans on an axis of its own.
            const bool bent = uni(0, 2) == 0;
            for (int i = 0; i < 3; ++i) {
                f.b[i] = base[i];
                f.a[i] = base[i] + e1[i];
                f.k[i] = base[i] + e2[i];
                f.d[i] = f.a[i] + f.k[i] - f.b[i] + (bent ? uni(-40, 40) : 0);
            }
            double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const double len = std::sqrt(dot3(cr, cr));
            if (len < 2000) cr[0] = 0, cr[1] = 0, cr[2] = 1;  // a sliver: given a level normal, and not true
            const int way = uni(0, 9);
            f.true_normal = len >= 2000 && way < 8;
            for (int i = 0; i < 3; ++i)
                f.n[i] = way < 6 ? std::lround(cr[i] / (len >= 2000 ? len : 1) * 127)
                         : way < 8 ? -std::lround(cr[i] / (len >= 2000 ? len : 1) * 127)
                                   : uni(-127, 127);
            f.quad = uni(0, 2) == 0;
            f.bent = bent;
            f.both_sides = uni(0, 2) == 0;
            double mid[3], radius = 0;
            for (int i = 0; i < 3; ++i) mid[i] = std::floor((f.a[i] + f.k[i]) / 2);
            for (const double* v : {f.a, f.b, f.k, f.d}) {
                double g[3] = {v[0] - mid[0], v[1] - mid[1], v[2] - mid[2]};
                radius = std::max(radius, std::sqrt(dot3(g, g)));
            }
            const auto reach = static_cast<std::uint32_t>(uni(0, 4) == 0 ? uni(0, 1) : std::ceil((radius + 2) / 64));
            f.reach = reach * 64.0;
            ShapeFaceDef fd;
            const auto first = static_cast<std::uint16_t>(sd.vertices.size());
            for (const double* v : {f.a, f.b, f.k, f.d})
                sd.vertices.push_back(
                    {static_cast<std::int16_t>(v[0]), static_cast<std::int16_t>(v[1]), static_cast<std::int16_t>(v[2])});
            fd.index = {first, static_cast<std::uint16_t>(first + 1), static_cast<std::uint16_t>(first + 2),
                        static_cast<std::uint16_t>(first + 3)};
            fd.nx = static_cast<std::int8_t>(f.n[0]);
            fd.ny = static_cast<std::int8_t>(f.n[1]);
            fd.nz = static_cast<std::int8_t>(f.n[2]);
            fd.flags = (f.quad ? SF::F_QUAD : 0) | (f.both_sides ? SF::F_DOUBLE_SIDED : 0) | reach << SF::kReachShift;
            sd.faces.push_back(fd);
            faces.push_back(f);
        }
        const test::ShapeBytes bytes = test::build_shape(sd);
        if (t == 0) t = target(bytes);
        m().write(shape_of(t), bytes);
        m().set(shape_of(t), ShapeItem::radius, std::uint16_t{30000});
        const Addr face0 = room_model_arrays(m(), shape_of(t)).faces;

        for (int q = 0; q < 4; ++q) {
            Probe pr{.x = uni(-span - 60, span + 60), .y = uni(-span - 60, span + 60), .z = uni(-span - 60, span + 60),
                     .r = static_cast<std::uint16_t>(uni(3, 60))};
            const int len = std::array{4, 40, 400}[uni(0, 2)];
            std::int32_t* back[3] = {&pr.bx, &pr.by, &pr.bz};
            if (uni(0, 2) == 0) {
                *back[uni(0, 2)] = uni(0, 1) ? len : -len;
            } else {
                for (std::int32_t* b : back) *b = uni(-len, len);
            }
            if (uni(0, 3) != 0) {
                // Through or past a point of a face, within a few radii.
                const SweptFace& f = faces[static_cast<std::size_t>(uni(0, kFaces - 1))];
                const double u = uni(0, 100) / 100.0, v = uni(0, 100) / 100.0 * (1 - u), h = uni(-100, 100) / 100.0;
                std::int32_t* at[3] = {&pr.x, &pr.y, &pr.z};
                for (int i = 0; i < 3; ++i)
                    *at[i] = static_cast<std::int32_t>(f.b[i] + (f.a[i] - f.b[i]) * u + (f.k[i] - f.b[i]) * v +
                                                       uni(-2, 2) * pr.r * h - *back[i] * uni(0, 100) / 100.0);
            }
            if (pr.bx == 0 && pr.by == 0 && pr.bz == 0) continue;
            const std::uint32_t details[] = {COLL_SWEPT, COLL_SWEPT, COLL_SWEPT | COLL_NO_FAR_END,
                                             COLL_SWEPT | COLL_NO_STATIC};
            pr.detail = details[uni(0, 3)];
            SweptProbe sp{{double(pr.x), double(pr.y), double(pr.z)},
                          {double(pr.bx), double(pr.by), double(pr.bz)},
                          double(pr.r),
                          0,
                          0,
                          pr.detail};
            sp.l2 = dot3(sp.m, sp.m);
            sp.l = mtx_isqrt(static_cast<std::uint32_t>(sp.l2));  // the step length the probe is given
            std::vector<RefAnswer> ref;
            bool sure = true;
            for (const SweptFace& f : faces) {
                ref.push_back(swept_ref(f, sp));
                sure &= ref.back().ref != Ref::UNSURE;
            }
            if (!sure) continue;
            int first_hit = -1, nearest = -1;
            for (int i = 0; i < kFaces; ++i) {
                if (ref[i].ref != Ref::HIT) continue;
                if (first_hit < 0) first_hit = i;
                if (nearest < 0 || ref[i].distance < ref[nearest].distance) nearest = i;
            }
            const auto what = [&]() {
                std::ostringstream o;
                o << "round " << round << " probe (" << pr.x << "," << pr.y << "," << pr.z << ") r " << pr.r << " back ("
                  << pr.bx << "," << pr.by << "," << pr.bz << ") detail " << pr.detail;
                for (int i = 0; i < kFaces; ++i) {
                    const SweptFace& f = faces[i];
                    o << "\n face " << i << ": (" << f.a[0] << "," << f.a[1] << "," << f.a[2] << ") (" << f.b[0] << ","
                      << f.b[1] << "," << f.b[2] << ") (" << f.k[0] << "," << f.k[1] << "," << f.k[2] << ") n (" << f.n[0]
                      << "," << f.n[1] << "," << f.n[2] << ")" << (f.quad ? " quad" : "") << (f.both_sides ? " both" : "")
                      << " reach " << f.reach << ": " << (ref[i].ref == Ref::HIT ? "hit" : "miss");
                }
                o << "\n ours: face " << (s.w.face - face0) / SF::kSize << " kind " << s.w.kind << " surface ("
                  << s.w.surface[0] << "," << s.w.surface[1] << "," << s.w.surface[2] << ")";
                return o.str();
            };
            pr.nearest = 0;
            const bool hit = hits(t, pr);
            ASSERT_EQ(hit, first_hit >= 0) << what();
            ++compared;
            if (!hit) continue;
            ++hit_count;
            edge_hits += ref[first_hit].kind == COLL_EDGE;
            ASSERT_EQ((s.w.face - face0) / SF::kSize, static_cast<Addr>(first_hit)) << what();
            ASSERT_EQ(s.w.kind, ref[first_hit].kind) << what();
            // The nearest of several, where no other hit lies within the
            // rounding.
            pr.nearest = 1;
            ASSERT_TRUE(hits(t, pr)) << what();
            bool clear = std::count_if(ref.begin(), ref.end(), [](const RefAnswer& a) { return a.ref == Ref::HIT; }) > 1;
            const double gap = 4 + 2 * std::sqrt(sp.l2) / 4096;
            for (int i = 0; i < kFaces; ++i)
                if (i != nearest && ref[i].ref == Ref::HIT &&
                    std::sqrt(ref[i].distance) - std::sqrt(ref[nearest].distance) < gap)
                    clear = false;
            if (!clear) continue;
            ++nearest_checked;
            EXPECT_EQ((s.w.face - face0) / SF::kSize, static_cast<Addr>(nearest)) << what();
        }
    }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(hit_count, 1000);
    EXPECT_GT(edge_hits, 200);
    EXPECT_GT(nearest_checked, 50);
}

}  // namespace
}  // namespace orvane

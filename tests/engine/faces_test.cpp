/*
 * Checks the face stage by comparing what it leaves in memory with integers worked out by hand,
 * from the vertex transform and the near-plane clipper to bucket filing and billboards. A test
 * builds a shape, loads it into the arena and draws it through g3_begin_model and g3_draw_faces,
 * or calls a lower step directly. Faces that pass become records laid end to end from work, in
 * face order, and are chained into depth buckets. A test that draws again and reads from work
 * calls g3_reset_buckets first, because the count and the record position otherwise run on from
 * the last draw.
 */
#include "engine/faces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/faces_state.h"
#include "engine/image_item.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "tests/engine/faces_fixture.h"
#include "tests/support/shape_builder.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using test::ShapeDef;
using test::ShapeFaceDef;
using test::ShapeVertexDef;
namespace SV = ScreenVertex;
namespace SF = ShapeFace;
namespace FR = FaceRecord;

using test::kCentreX;
using test::kCentreY;
using test::kFocal;
using test::kOne;

// Gives these tests a suite name of their own; BillboardTest below extends it with a camera and an
// image object.
class FacesTest : public test::FacesFixture {};

// A square of side 200 facing the camera, corners (-100, 0, 100) clockwise
// on the screen from top left.
ShapeDef square(std::uint32_t flags = SF::F_QUAD) {
    // The camera looks along +y from negative y, so the normal (0, -127, 0) points back at it and
    // the square passes the facing test without F_DOUBLE_SIDED. The argument replaces the default
    // flags rather than adding to them: a caller that wants four corners passes F_QUAD along with
    // its own bits.
    ShapeDef s;
    s.vertices = {{-100, 0, 100}, {100, 0, 100}, {100, 0, -100}, {-100, 0, -100}};
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.ny = -127;
    f.flags = flags;
    f.uv = {0, 0, 63, 0, 63, 63, 0, 63};
    s.faces = {f};
    return s;
}

TEST_F(FacesTest, AQuadFacingTheCameraIsFiledWithItsCornersDepthAndBucket) {
    ShapeDef s = square();
    s.materials[0].image = 0;
    s.images = {{}};
    s.images[0].translucency = 7;
    const Addr shape = load(test::build_shape(s));
    ASSERT_TRUE(draw(shape));
    ASSERT_EQ(st().filed, 1u);
    const Addr rec = work;
    // With no other record in its bucket, the bucket head is the record itself and its next link
    // is 0. The bucket number is (1000 + 8000) / 4 = 2250.
    EXPECT_EQ(st().buckets[g3_bucket_of(1000)], rec);
    EXPECT_EQ(g3_bucket_of(1000), 2250u);
    EXPECT_EQ(m().get(rec, FR::next), 0u);
    EXPECT_EQ(m().get(rec, FR::depth), 1000);
    EXPECT_EQ(m().get(rec, FR::facflag), SF::F_QUAD);
    EXPECT_EQ(m().get(rec, FR::obj), obj);
    // Offsets in a shape count from the structure that holds them: materials and faces from the
    // start of the shape, but a material's texture from the material itself, which is why facbmp
    // below is checked against mats plus the offset and not shape plus the offset.
    const Addr mats = shape + static_cast<Addr>(m().get(shape, ShapeItem::materials));
    EXPECT_EQ(m().get(rec, FR::face), shape + static_cast<Addr>(m().get(shape, ShapeItem::faces)));
    EXPECT_EQ(m().get(rec, FR::factex), mats);
    EXPECT_EQ(m().get(rec, FR::facbmp), mats + static_cast<Addr>(m().get(mats, ShapeMaterial::texture)));
    EXPECT_EQ(m().get(rec, FR::translucency), 7);  // the image's default
    EXPECT_EQ(m().get(rec, FR::facdmode), RenderFlags::TEXTURED | RenderFlags::PIXEL_LIGHT);
    // 320 ± 100 x 256 / 1000 pixels, in 28.4; the transform's rounding adds
    // just under half a unit to every camera coordinate: ±100 is -99.5 and
    // 100.5 over a depth of 1000.5.
    const std::int32_t xs[] = {4713, 5531, 5531, 4713}, ys[] = {3429, 3429, 4247, 4247};
    // Traced for x: 100.5 x 4096 / 1000.5 = 411, and 320 x 16 + 411 = 5531; on the left 99.5 x
    // 4096 / 1000.5 = 407 gives 5120 - 407 = 4713. Screen y grows downward while model z grows
    // upward, so z = 100 lands at 3840 - 411 = 3429 and z = -100 at 3840 + 407 = 4247.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(corner(rec, i, SV::x), xs[i]);
        EXPECT_EQ(corner(rec, i, SV::y), ys[i]);
        EXPECT_EQ(corner(rec, i, SV::depth), 1000);
        // Camera coordinates carry 15 fraction bits. The 16383 is the rounding term 0x7FFFFF after
        // the shift right by 9, just under half of 32768, while the whole-unit depth above stays
        // at 1000.
        EXPECT_EQ(corner(rec, i, SV::cam_depth), 1000 * 32768 + 16383);
    }
    EXPECT_EQ(us(rec, 4), (std::vector<int>{0, 63, 63, 0}));
    EXPECT_EQ(m().get(rec, FR::x_min), corner(rec, 0, SV::x));
    EXPECT_EQ(m().get(rec, FR::y_max), corner(rec, 2, SV::y));
}

TEST_F(FacesTest, ACubeShowsTheSidesThatFaceTheCameraAndAllSixInLightingModeOne) {
    // The camera below, left of and in front of the cube: the front, left
    // and bottom sides face it.
    place(1000);
    // Overrides what place() stored. The view transforms still put the cube straight ahead, so
    // this changes which sides count as facing the camera without moving them on the screen.
    st().camera_in_model = {-400, -1000, -300};
    ASSERT_TRUE(draw(test::cube_shape(50)));
    EXPECT_EQ(st().filed, 3u);
    std::vector<std::int32_t> normals;
    for (const Addr rec : records()) {
        const Addr f = m().get(rec, FR::face);
        // Folds the normal into one number that differs for the six sides: a lone -127 gives -127
        // on x, -254 on y and -508 on z, with the opposite sides positive. The expected list
        // therefore reads front, left, bottom, in the order the faces were filed.
        normals.push_back(m().get(f, SF::nx) + 2 * m().get(f, SF::ny) + 4 * m().get(f, SF::nz));
    }
    EXPECT_EQ(normals, (std::vector<std::int32_t>{-254, -127, -508}));

    // Without the reset the second draw would add its records to the three already filed. The
    // fixture's draw() copies screen_lighting to lighting after g3_begin_model, so the mode set
    // here takes effect in that draw.
    g3_reset_buckets(st(), work);
    st().screen_lighting = 1;
    ASSERT_TRUE(draw(test::cube_shape(50)));
    EXPECT_EQ(st().filed, 6u);
}

// The bucket is (depth + 8000) / 4, held to 0 through 16383. So -7997 gives 3 / 4 = 0 and -7996
// gives 1, while 57536 would give 16384 and is held to the last bucket. The extreme values check
// that adding 8000 neither wraps a huge depth round to the front nor turns a very negative one
// into a large index.
TEST_F(FacesTest, BucketsCoverFourDepthUnitsEachAndHoldTheirEnds) {
    struct Case {
        std::int32_t depth;
        std::uint32_t bucket;
    } cases[] = {
        {-8000, 0},      {-7997, 0},          {-7996, 1},         {1000, 2250},
        {57535, 16383},  {57536, 16383},      {64000, 16383},     {65535 - 8000 + 4, 16383},
        {-8001, 0},      {-8000 - 65536, 0},  {INT32_MIN, 0},     {INT32_MAX, 16383},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(g3_bucket_of(c.depth), c.bucket);
    }
}

TEST_F(FacesTest, ABucketHoldsItsNewestRecordFirstAndTheResetClearsOnlyWhatWasUsed) {
    // Depths 500 and 501 share bucket 8500 / 4 = 2125, while 40000 goes to bucket 12000. The
    // declarators are evaluated from left to right, so a is allocated before b and b must end up
    // at the head of the chain with a behind it.
    const Addr a = g3_alloc_polygon(m(), st(), 500), b = g3_alloc_polygon(m(), st(), 501);
    const Addr c = g3_alloc_polygon(m(), st(), 40000);
    EXPECT_EQ(b, a + FR::kSize);
    const std::uint32_t bucket = g3_bucket_of(500);
    EXPECT_EQ(st().buckets[bucket], b);
    EXPECT_EQ(m().get(b, FR::next), a);
    EXPECT_EQ(m().get(a, FR::next), 0u);
    EXPECT_EQ(st().buckets[g3_bucket_of(40000)], c);
    // One flag covers 16 buckets: bucket 2125 belongs to group 132 and bucket 12000 to group 750,
    // hence exactly two flags set after three allocations.
    EXPECT_EQ(st().groups[bucket >> 4], 1);
    EXPECT_EQ(std::count(st().groups.begin(), st().groups.end(), 1), 2);

    // A bucket whose group flag is clear is left alone: the flags say which
    // buckets a frame used.
    st().buckets[500 * 16] = 0x1234;
    // Bucket 8000 lies in group 500, whose flag is clear, so the planted value has to survive.
    // Code that writes a bucket head without setting its group flag would leave a stale record
    // address behind for the next frame.
    g3_reset_buckets(st(), work);
    EXPECT_EQ(st().buckets[bucket], 0u);
    EXPECT_EQ(st().buckets[g3_bucket_of(40000)], 0u);
    EXPECT_EQ(st().buckets[500 * 16], 0x1234u);
    EXPECT_EQ(std::count(st().groups.begin(), st().groups.end(), 0), std::ptrdiff_t{FaceState::kGroups});
    EXPECT_EQ(st().filed, 0u);
    // The reset also takes the allocator back to the start of the work buffer, which is what lets
    // the other tests read their first record at work.
    EXPECT_EQ(g3_alloc_polygon(m(), st(), 0), work);
}

// --- the vertex transform ---

TEST_F(FacesTest, VerticesAreRejectedForTheFaceOrForClippingByWhereTheyLie) {
    // Depth is 1000 + y, and a vertex has to lie strictly beyond the near distance to be accepted.
    // One step of tolerance allows 64 units behind the camera: -1064 gives depth -64 and is left
    // to the clipper, -1065 gives -65 and is rejected. The sideways limit counts from the screen
    // centre and includes the half-unit rounding: 18790.5 x 256 / 200.5 is about 23,992 pixels,
    // 18800.5 about 24,005. In the last row depth -1 is beyond a near distance of -2, so it is not
    // a matter for clipping, and the vertex is dropped instead of projected.
    struct Case {
        const char* what;
        std::int32_t y, x;
        std::uint8_t tolerance;
        std::int32_t near;
        G3Vertex result;
    } cases[] = {
        {"just beyond the near distance", -899, 0, 0, 100, G3Vertex::ACCEPTED},
        {"on the near distance", -900, 0, 0, 100, G3Vertex::CLIP},
        {"in front of the camera plane", -999, 0, 0, 100, G3Vertex::CLIP},
        {"behind within its tolerance", -1064, 0, 1, 100, G3Vertex::CLIP},
        {"behind past its tolerance", -1065, 0, 1, 100, G3Vertex::REJECT},
        {"behind without tolerance", -1001, 0, 0, 100, G3Vertex::REJECT},
        {"at the far distance plus 500", 9500, 0, 0, 100, G3Vertex::ACCEPTED},
        {"beyond the far distance plus 500", 9501, 0, 0, 100, G3Vertex::REJECT},
        {"more than 24,000 pixels aside", -800, 18800, 0, 100, G3Vertex::REJECT},
        {"just within 24,000 pixels", -800, 18790, 0, 100, G3Vertex::ACCEPTED},
        {"behind the camera, near distance -2", -1001, 0, 1, -2, G3Vertex::REJECT},
    };
    const Addr sv = block(SV::kSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These calls go straight to the transform without g3_begin_model, and the fixture's SetUp
        // does not set transform_near, so the test supplies it itself.
        st().transform_near = c.near;
        G3VertexIn v;
        v.x = c.x;
        v.y = c.y;
        v.tolerance = c.tolerance;
        EXPECT_EQ(g3_transform_vertex(k(), v, sv, st().view[VIEW_OBJECT]), c.result);
    }
}

// A near distance below 1 lets a vertex on the camera plane through to the
// projection: it is dropped, neither divided by zero nor wrapped from a
// quotient past 32 bits onto the screen.
TEST_F(FacesTest, DepthsOfZeroAndQuotientsPast32BitsAreRejected) {
    const Addr sv = block(SV::kSize);
    ViewTransform vt = st().view[VIEW_OBJECT];
    vt.m.t = {0, 0, 0};
    vt.m.r[1][1] = -0x7FFFFF;  // (y x -0x7FFFFF + 0x7FFFFF) >> 9 = 0 for y = 1: a depth of exactly 0
    // At a near distance of -1 a depth of 0 counts as beyond it. With a positive near distance the
    // vertex would be turned over to the clipper and the guard before the division would not be
    // reached.
    st().transform_near = -1;
    G3VertexIn v;
    v.x = 10;
    v.y = 1;
    EXPECT_EQ(g3_transform_vertex(k(), v, sv, vt), G3Vertex::REJECT);
    EXPECT_EQ(m().get(sv, SV::cam_depth), 0);

    // Starts from a fresh copy of the object view, with its unit rotation and depth of 1000. At y
    // = -1000 only the rounding remains as depth, so the divisor is small but not zero and the
    // case tests the size of the quotient rather than the division by zero.
    vt = st().view[VIEW_OBJECT];
    vt.focal_x16 = 0x7FFF * 16;
    v.x = 30000;
    v.y = -1000;  // d15 = 16,383: x15 x focal / d15 is about 3 x 10^13
    EXPECT_EQ(g3_transform_vertex(k(), v, sv, vt), G3Vertex::REJECT);
}

TEST_F(FacesTest, TheScreenAlignedPathPlacesTheVertexBesideTheProjectedOrigin) {
    const Addr sv = block(SV::kSize);
    ViewTransform& vt = st().view[VIEW_OBJECT];
    vt.m.attr = MTX_SCREEN_ALIGNED;
    vt.m.scale = 0x200;
    vt.m.t = {64 * 10, 64 * 500, 0};
    st().transform_near = 100;
    G3VertexIn v;
    // On this path x and z are offsets from the projected origin that are scaled but not divided
    // by depth. With scale 0x200, which doubles, x = 16 becomes 32 sixteenths of a pixel to the
    // right and z = 8 becomes 16 upward.
    v.x = 16;
    v.z = 8;
    v.y = -450;  // depth 50: no clipping on this path
    ASSERT_EQ(g3_transform_vertex(k(), v, sv, vt), G3Vertex::ACCEPTED);
    // The vertex y is added to the origin's depth unscaled: 500 - 450 = 50. That is nearer than
    // transform_near, yet the vertex was accepted, because this path rejects what lies behind the
    // camera but does not hand anything to the clipper.
    EXPECT_EQ(m().get(sv, SV::depth), 50);
    // The origin is projected from whole units, as on every other path.
    EXPECT_EQ(m().get(sv, SV::x), 10 * 4096 / 50 + kCentreX * 16 + 32);
    EXPECT_EQ(m().get(sv, SV::y), kCentreY * 16 - 16);
    // Ten units off axis at depth 1,000: 2.5 pixels right of the centre,
    // as an ordinary vertex there would be.
    vt.m.scale = 0x100;
    // Clears the offsets so that the origin's own projection is measured: 10 x 4096 / 1000 = 40 in
    // 28.4. The ordinary path sees 10.5 over 1000.5 and gets 42, which is why the comparison below
    // allows a difference of 2.
    v = {};
    v.y = 500;
    ASSERT_EQ(g3_transform_vertex(k(), v, sv, vt), G3Vertex::ACCEPTED);
    EXPECT_EQ(m().get(sv, SV::x), kCentreX * 16 + 40);
    vt.m.attr = 0;  // the ordinary path, within its rounding of the rows
    ASSERT_EQ(g3_transform_vertex(k(), v, sv, vt), G3Vertex::ACCEPTED);
    EXPECT_NEAR(m().get(sv, SV::x), kCentreX * 16 + 40, 2);
    vt.m.attr = MTX_SCREEN_ALIGNED;
    vt.m.scale = 0x200;
    v.x = 16;
    v.z = 8;
    v.y = -501;  // behind the camera
    EXPECT_EQ(g3_transform_vertex(k(), v, sv, vt), G3Vertex::REJECT);
    // With MTX_TRANSLATE_ONLY as well, the translation is not projected. Its raw x of 640 joins
    // the vertex x before scaling: (16 + 640) x 2 = 1312, added to the centre at 5120.
    vt.m.attr = MTX_SCREEN_ALIGNED | MTX_TRANSLATE_ONLY;
    v.y = 0;
    ASSERT_EQ(g3_transform_vertex(k(), v, sv, vt), G3Vertex::ACCEPTED);
    EXPECT_EQ(m().get(sv, SV::x), ((16 + 640) * 0x200 >> 8) + kCentreX * 16);
}

// --- the near-plane clipper ---

// A triangle, or a quad, whose corners lie at depth 300 (beyond the near
// distance of 100) or 50 (in front of the camera but not beyond), with u
// values that show each emitted corner: the cut corners carry u between
// their two ends, rounded toward the corner they are cut from.
TEST_F(FacesTest, TheClipperCutsEveryCaseOfATriangleAndAQuad) {
    // A piece is one expected record. A three-cornered piece repeats its third corner in the
    // fourth slot, so four corners can be compared whatever its shape.
    struct Piece {
        std::vector<int> u;
        std::vector<int> depth;
        bool quad;
    };
    // Depth 100 lies four fifths of the way from 300 to 50. In BNN the cut toward u = 110 is 10 +
    // 80 = 90, stored as 89 after rounding; in BBN the cut lies a fifth from the near corner, 210
    // - 40 = 170. One corner beyond leaves a triangle, two leave a quad. For a split quad both
    // halves reach the same value on the diagonal 0 to 2, such as 49 in both pieces of NBBB, so
    // they meet there without a gap.
    struct Case {
        const char* corners;  // B beyond, N not
        std::vector<Piece> pieces;
    } cases[] = {
        {"BBB", {{{10, 110, 210, 210}, {300, 300, 300, 300}, false}}},
        {"NNN", {}},
        {"BNN", {{{10, 89, 169, 169}, {300, 100, 100, 100}, false}}},
        {"NBN", {{{110, 189, 30, 30}, {300, 100, 100, 100}, false}}},
        {"NNB", {{{210, 50, 130, 130}, {300, 100, 100, 100}, false}}},
        {"BBN", {{{110, 10, 170, 190}, {300, 300, 100, 100}, true}}},
        {"BNB", {{{210, 10, 90, 129}, {300, 300, 100, 100}, true}}},
        {"NBB", {{{210, 110, 29, 49}, {300, 300, 100, 100}, true}}},
        // Quads: two triangles (0, 1, 2) and (0, 3, 2).
        {"NBBB", {{{210, 110, 29, 49}, {300, 300, 100, 100}, true}, {{210, 60, 19, 49}, {300, 300, 100, 100}, true}}},
        {"BBNB", {{{110, 10, 170, 190}, {300, 300, 100, 100}, true}, {{60, 10, 170, 180}, {300, 300, 100, 100}, true}}},
        {"BNNN", {{{10, 89, 169, 169}, {300, 100, 100, 100}, false}, {{10, 49, 169, 169}, {300, 100, 100, 100}, false}}},
        {"NNBB", {{{210, 50, 130, 130}, {300, 100, 100, 100}, false}, {{210, 60, 19, 49}, {300, 300, 100, 100}, true}}},
        {"NNNN", {}},
        {"BBBB", {{{10, 110, 210, 60}, {300, 300, 300, 300}, true}}},
    };
    const std::uint8_t u[] = {10, 110, 210, 60};
    const std::int16_t xs[] = {-40, 40, 40, -40}, zs[] = {30, 30, -30, -30};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners);
        const int n = static_cast<int>(std::strlen(c.corners));
        ShapeDef s;
        ShapeFaceDef f;
        // Double-sided keeps the facing test out of the result, so the number of records depends
        // on the clipper alone.
        f.flags = SF::F_DOUBLE_SIDED | (n == 4 ? SF::F_QUAD : 0);
        for (int i = 0; i < n; ++i) {
            // The object stands at depth 1000, so the wanted camera depth less 1000 is the model
            // y: -700 for a corner beyond the near distance and -950 for one that is not.
            s.vertices.push_back({xs[i], static_cast<std::int16_t>((c.corners[i] == 'B' ? 300 : 50) - 1000), zs[i]});
            f.index[i] = static_cast<std::uint16_t>(i);
            f.uv[2 * i] = u[i];
        }
        s.faces = {f};
        g3_reset_buckets(st(), work);
        ASSERT_TRUE(draw(s));
        ASSERT_EQ(st().filed, c.pieces.size());
        for (std::size_t p = 0; p < c.pieces.size(); ++p) {
            SCOPED_TRACE(p);
            const Addr rec = work + static_cast<Addr>(p) * FR::kSize;
            EXPECT_EQ(us(rec, 4), c.pieces[p].u);
            std::vector<int> d;
            for (int i = 0; i < 4; ++i) d.push_back(corner(rec, i, SV::depth));
            EXPECT_EQ(d, c.pieces[p].depth);
            const bool clipped = c.corners[0] == 'N' || c.corners[1] == 'N' || c.corners[2] == 'N' ||
                                 (n == 4 && c.corners[3] == 'N');
            // Clipped pieces are unlit, and a quad flag says four corners.
            EXPECT_EQ((m().get(rec, FR::facflag) & SF::F_UNLIT) != 0, clipped);
            // The quad flag follows the piece and not the face it came from: BBN turns a triangle
            // into a four-cornered piece, while BNNN turns a quad into two triangles.
            EXPECT_EQ((m().get(rec, FR::facflag) & SF::F_QUAD) != 0, c.pieces[p].quad);
        }
    }
}

TEST_F(FacesTest, ATriangleWhollyBeyondTheNearPlaneLeavesTheClipperWhole) {
    // Its vertices were turned away for clipping by another near distance.
    ShapeDef s;
    // Model y = -700 puts the three corners at depth 300, well beyond the near distance, so there
    // is nothing to cut.
    s.vertices = {{-40, -700, 30}, {40, -700, 30}, {40, -700, -30}};
    s.faces = {ShapeFaceDef{{0, 1, 2, 0}, 0, 0, -127, 0, SF::F_DOUBLE_SIDED, {5, 0, 6, 0, 7, 0}}};
    const Addr shape = load(test::build_shape(s));
    ASSERT_TRUE(g3_begin_model(k(), obj, shape, marks));
    // Calls the clipper directly in place of g3_draw_faces, which would not send an accepted
    // triangle there. g3_begin_model has to come first: it sets st().faces and the state the
    // clipper works from.
    g3_split_quad(k(), st().faces);
    ASSERT_EQ(st().filed, 1u);
    EXPECT_EQ(us(work, 4), (std::vector<int>{5, 6, 7, 7}));
    EXPECT_EQ(corner(work, 0, SV::depth), 300);
    EXPECT_NEAR(corner(work, 0, SV::x), (kCentreX - 40 * 256 / 300) * 16, 16);
}

TEST_F(FacesTest, CutsFarOffTheAxisKeepTheirPositionOnTheEdge) {
    // Camera x differences of 2^31 and more: the products need 64 bits.
    st().view[VIEW_OBJECT].m.t = {0, 0, 0};
    // Two vertices lie at depth 32,000. The transform would reject them at far500, and submission
    // would drop the face at far_distance, so both limits are raised.
    st().view[VIEW_OBJECT].far500 = 40000;
    st().far_distance = 40000;
    ShapeDef s;
    s.vertices = {{-32000, 32000, 0}, {32000, 20, 0}, {32000, 32000, 10}};
    s.faces = {ShapeFaceDef{{0, 1, 2, 0}, 0, 0, -127, 0, SF::F_DOUBLE_SIDED}};
    st().win_x1 = st().win_y1 = -600000;
    st().win_x2 = st().win_y2 = 600000;
    ASSERT_TRUE(draw(s));
    ASSERT_EQ(st().filed, 1u);
    // BNB: the quad (2, 0, cut(1, 0), cut(1, 2)); cut(1, 0) at depth 100 lies
    // on the line from (32000, 20) to (-32000, 32000).
    const double expected_x = 32000.0 - 64000.0 * 80.0 / 31980.0;
    // From y = 20 to the near distance of 100 is 80 of the edge's 31,980 units of depth, so x
    // moves by about 160 from 32,000 to 31,839.9. Dividing by 32768 removes the 15 fraction bits
    // of the stored camera x.
    EXPECT_NEAR(corner(work, 2, SV::cam_x) / 32768.0, expected_x, 2.0);
    EXPECT_EQ(corner(work, 2, SV::depth), 100);
}

// --- submission ---

TEST_F(FacesTest, RenderFlagsFollowTheDistancesOfTheRecordsDepth) {
    // The square's record depth is 1000. Texturing (0x02) needs a depth below its distance, so
    // 1000 against 1000 loses it, while the half-resolution and perspective bits still apply at
    // equality. A distance of -1 switches a feature off for depths like these. The first two
    // perspective distances count only for faces that carry the matching bit; the general one
    // needs no bit.
    struct Case {
        const char* what;
        std::uint32_t face_flags;
        std::int32_t texture, half, p1, p2, general;
        std::uint8_t flags;
    } cases[] = {
        {"nothing reached", 0, 1001, -1, -1, -1, -1, 0x06},
        {"at the texture distance", 0, 1000, -1, -1, -1, -1, 0x04},
        {"at the half-resolution distance", 0, 2000, 1000, -1, -1, -1, 0x26},
        {"just past it", 0, 2000, 999, -1, -1, -1, 0x06},
        {"the first perspective distance, with its bit", SF::F_PERSPECTIVE_1, 2000, -1, 1000, -1, -1, 0x46},
        {"the first perspective distance, without it", SF::F_PERSPECTIVE_2, 2000, -1, 1000, -1, -1, 0x06},
        {"the second perspective distance, with its bit", SF::F_PERSPECTIVE_2, 2000, -1, -1, 1000, -1, 0x46},
        {"the general perspective distance", 0, 2000, -1, -1, -1, 1000, 0x46},
        {"a background-remap face ignores them all", SF::F_REMAP, 0, 5000, 5000, 5000, 5000, 0x82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st().texture_distance = c.texture;
        st().half_res_distance = c.half;
        st().perspective_1 = c.p1;
        st().perspective_2 = c.p2;
        st().perspective = c.general;
        g3_reset_buckets(st(), work);
        ASSERT_TRUE(draw(square(SF::F_QUAD | c.face_flags)));
        ASSERT_EQ(st().filed, 1u);
        EXPECT_EQ(m().get(work, FR::facdmode), c.flags);
    }
}

TEST_F(FacesTest, DepthSortDepthAndTranslucencyOfAFace) {
    // A triangle counts its third corner twice; sorted by its farthest corner
    // with the bias twice; a material translucency saturates with the object's.
    st().screen_near = 50;
    // Corner depths are 100, 100 and 200. The near distance was lowered to 50 because a vertex
    // exactly on it goes to the clipper, which would change the corners and their mean.
    ShapeDef s;
    s.vertices = {{-40, -900, 30}, {40, -900, 30}, {40, -800, -30}};
    s.depth_bias = 5;
    ShapeFaceDef f{{0, 1, 2, 0}, 0, 0, -127, 0, SF::F_DOUBLE_SIDED};
    s.faces = {f};
    f.flags |= SF::F_SORT_FARTHEST | SF::F_DEPTH_BIAS;
    f.material = 1;
    s.faces.push_back(f);
    s.materials = {test::ShapeMaterialDef{}, test::ShapeMaterialDef{}};
    s.materials[0].default_translucency = 9;
    s.materials[1].translucency = 200;
    m().set(obj, Obj::translucency, std::uint8_t{100});
    ASSERT_TRUE(draw(s));
    ASSERT_EQ(st().filed, 2u);
    // Counting the third corner twice gives (100 + 100 + 200 + 200) / 4 = 150. The model's depth
    // bias of 5 has no effect on this face, which lacks F_DEPTH_BIAS. Its translucency is the
    // material's default 9 plus the object's 100.
    EXPECT_EQ(m().get(work, FR::depth), 150);
    EXPECT_EQ(st().buckets[g3_bucket_of(150)], work);
    EXPECT_EQ(m().get(work, FR::translucency), 109);
    EXPECT_EQ(m().get(work, FR::facbmp), 0u);
    // The second face sorts by its farthest corner, 200, plus twice the bias of 5, hence 210. Its
    // translucency of 200 + 100 = 300 stops at 255 and does not wrap to 44.
    EXPECT_EQ(st().buckets[g3_bucket_of(210)], work + FR::kSize);
    EXPECT_EQ(m().get(work + FR::kSize, FR::translucency), 255);
}

TEST_F(FacesTest, FacesOutsideTheWindowBeyondTheFarDistanceOrShadowOnlyAreNotFiled) {
    // The shifts are large enough to clear the window: 3000 units at depth 1000 is 768 pixels, and
    // 2500 is 640. At depth 10001 the vertices still pass, as the transform allows up to 10500, so
    // it is the face's mean depth that drops it.
    struct Case {
        const char* what;
        std::int32_t dx, dz, depth;
        std::uint32_t flags;
        std::size_t filed;
    } cases[] = {
        {"in view", 0, 0, 1000, 0, 1},
        {"left of the window", -3000, 0, 1000, 0, 0},
        {"right of it", 3000, 0, 1000, 0, 0},
        {"above it", 0, 2500, 1000, 0, 0},
        {"below it", 0, -2500, 1000, 0, 0},
        {"its mean depth beyond the polygon far distance", 0, 0, 10001, 0, 0},
        {"shadow only", 0, 0, 1000, SF::F_SHADOW_ONLY, 0},
        {"shadow only, but a receiver", 0, 0, 1000, SF::F_SHADOW_ONLY | SF::F_RECEIVER, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(c.depth);
        // Follows place(), which rewrites the translation. camera_in_model is left straight in
        // front of the square, so the face still counts as facing the camera and its position
        // alone decides.
        st().view[VIEW_OBJECT].m.t[0] = c.dx * 64;
        st().view[VIEW_OBJECT].m.t[2] = c.dz * 64;
        g3_reset_buckets(st(), work);
        // The draw succeeds even where nothing is filed: the model is accepted and its faces are
        // dropped one by one.
        ASSERT_TRUE(draw(square(SF::F_QUAD | c.flags)));
        EXPECT_EQ(st().filed, c.filed);
    }
}

TEST_F(FacesTest, TextureCoordinatesWrapByWholeTextureSizes) {
    // The four values move together, so their differences are kept. A high end of 270 with size 64
    // is brought down by one size to 206. A low end that is an exact negative multiple moves one
    // size further than zero: -64 becomes 64, not 0.
    struct Case {
        std::array<std::int32_t, 4> in;
        std::int32_t size;
        std::array<std::int32_t, 4> out;
    } cases[] = {
        {{250, 260, 270, 270}, 64, {186, 196, 206, 206}},
        {{-10, 5, 5, 5}, 64, {54, 69, 69, 69}},
        {{-64, 0, 0, 0}, 64, {64, 128, 128, 128}},
        {{0, 255, 100, 100}, 64, {0, 255, 100, 100}},
        {{300, 256, 256, 256}, 256, {44, 0, 0, 0}},
        // The low end first (+32), then the high end (-96): a spread wider than
        // the byte range leaves the low end below 0 again.
        {{-1, 300, 0, 0}, 32, {-65, 236, -64, -64}},
    };
    for (const Case& c : cases) {
        std::array<std::int32_t, 4> v = c.in;
        g3_wrap_uvs(v, c.size);
        EXPECT_EQ(v, c.out);
    }
}

TEST_F(FacesTest, AScrolledMaterialMovesItsCoordinatesAndWrapsThem) {
    ShapeDef s = square();
    s.faces[0].uv = {200, 0, 210, 0, 220, 10, 220, 10};
    s.images = {{}};
    s.materials[0].image = 0;
    // Only the low byte of a scroll position counts, taken as unsigned. For u, 200 + 50 = 250 up
    // to 270 exceeds 255 and drops by the texture size of 64 to 186 through 206; for v, 0 + 246
    // and 10 + 246 = 256 drop to 182 and 192.
    s.materials[0].txposx = 0x0132;  // its low byte, 50, is added to u
    s.materials[0].txposy = -10;     // and 246 to v
    ASSERT_TRUE(draw(s));
    ASSERT_EQ(st().filed, 1u);
    EXPECT_EQ(us(work, 4), (std::vector<int>{186, 196, 206, 206}));
    std::vector<int> v;
    for (int i = 0; i < 4; ++i) v.push_back(corner(work, i, SV::v));
    EXPECT_EQ(v, (std::vector<int>{182, 182, 192, 192}));
}

TEST_F(FacesTest, AWavedMaterialMovesCoordinatesByTheFrameCounter) {
    // Amplitude 4 (cos >> 20, ±16), speed 2, frequency 0: the wave's angle is
    // the vertex x (or y) plus the frame counter x 4.
    ShapeDef s;
    // A full turn of the angle is 4096, so x = 0, 1024 and 2048 have cosines 1, 0 and -1 and move
    // u by +16, 0 and -16. Model y is 0 at the three vertices, so v moves by the same amount at
    // each corner.
    s.vertices = {{0, 0, 100}, {1024, 0, 100}, {2048, 0, -100}};
    s.faces = {ShapeFaceDef{{0, 1, 2, 0}, 0, 0, -127, 0, SF::F_DOUBLE_SIDED, {100, 100, 100, 100, 100, 100}}};
    s.materials[0].flags = ShapeMaterial::MF_UV_WAVE;
    s.materials[0].uv_wave = 2 | (1 << 3);
    place(4000);
    struct Case {
        std::uint32_t frame;
        std::vector<int> u, v;
    } cases[] = {
        {0, {116, 100, 84, 84}, {116, 116, 116, 116}},
        {256, {100, 84, 100, 100}, {100, 100, 100, 100}},
    };
    // Loaded once and drawn for both frames: the second result again starts from 100, which shows
    // that the wave is applied to the record and not written back to the model. Frame 256 adds
    // 1024, a quarter turn.
    const Addr shape = load(test::build_shape(s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        k().frame_count = c.frame;
        g3_reset_buckets(st(), work);
        ASSERT_TRUE(draw(shape));
        ASSERT_EQ(st().filed, 1u);
        EXPECT_EQ(us(work, 4), c.u);
        std::vector<int> v;
        for (int i = 0; i < 4; ++i) v.push_back(corner(work, i, SV::v));
        EXPECT_EQ(v, c.v);
    }
}

TEST_F(FacesTest, AWavedVertexMovesForTheTransformOnly) {
    // Amplitude 4 (cos >> 20): at x + y = 0 the z rises by 2^24 >> 20 = 16.
    ShapeDef s = square(SF::F_QUAD | SF::F_VERTEX_WAVE | SF::F_DOUBLE_SIDED);
    s.vertices[0] = {-100, 100, 100, ShapeVertex::V_WAVE_XY};  // x + y = 0
    s.materials[0].vertex_wave = 2;
    const Addr shape = load(test::build_shape(s));
    ASSERT_TRUE(draw(shape));
    ASSERT_EQ(st().filed, 1u);
    EXPECT_EQ(corner(work, 0, SV::cam_z), (100 + 16) * 32768 + 16383);
    // Corner 1 belongs to the same waved face but lacks V_WAVE_XY, so it stays at 100.
    EXPECT_EQ(corner(work, 1, SV::cam_z), 100 * 32768 + 16383);
    const Addr v0 = shape + static_cast<Addr>(m().get(shape, ShapeItem::vertices));
    // The stored vertex has to keep its z. If the wave were written back, the next draw would add
    // to an already moved vertex and the shape would drift.
    EXPECT_EQ(m().get(v0, ShapeVertex::z), 100);
}

TEST_F(FacesTest, AnEnvironmentMapMovesCoordinatesByTheTurnedNormal) {
    // A 64 x 64 texture: u += (nx + ny) >> 3, v += (nz + ny) >> 3, with the
    // normal the corner carried before lighting, or the face's.
    struct Case {
        const char* what;
        std::uint32_t flags;
        int u, v;
    } cases[] = {
        {"the vertex normal (127, 0, 0)", 0, 115, 100},
        {"the face normal (0, -127, 0)", SF::F_FACE_LIT, 84, 84},
    };
    // The shift rounds downward: 127 >> 3 is 15, giving 115, but -127 >> 3 is -16, giving 84. With
    // F_FACE_LIT the face's normal is used in place of the corner's, and its y part moves both u
    // and v.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShapeDef s = square(SF::F_QUAD | c.flags);
        for (ShapeVertexDef& v : s.vertices) v.nx = 127;
        s.faces[0].uv = {100, 100, 100, 100, 100, 100, 100, 100};
        s.images = {{}};
        s.materials[0].image = 0;
        s.materials[0].flags = ShapeMaterial::MF_ENVIRONMENT;
        g3_reset_buckets(st(), work);
        ASSERT_TRUE(draw(s));
        ASSERT_EQ(st().filed, 1u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(corner(work, i, SV::u), c.u);
            EXPECT_EQ(corner(work, i, SV::v), c.v);
        }
    }
}

TEST_F(FacesTest, AFacingQuadSortsByItsCentreAndMarksItsFaceUnlit) {
    ShapeDef s = square(SF::F_QUAD | SF::F_FACING);
    s.vertices[2].y = s.vertices[3].y = 200;  // tilted away: its centre lies on the near edge
    const Addr shape = load(test::build_shape(s));
    ASSERT_TRUE(draw(shape));
    ASSERT_EQ(st().filed, 1u);
    // Sorting and the stored depth differ here. The bucket comes from the centre at depth 1000,
    // while the record keeps the mean of its corners, (1000 + 1000 + 1200 + 1200) / 4 = 1100.
    EXPECT_EQ(st().buckets[g3_bucket_of(1000)], work);
    const Addr face = shape + static_cast<Addr>(m().get(shape, ShapeItem::faces));
    // The unlit bit is written into the face in the loaded model, not just into the record, so it
    // stays set for later draws of the same shape.
    EXPECT_EQ(m().get(face, SF::flags), SF::F_QUAD | SF::F_FACING | SF::F_UNLIT);
    EXPECT_EQ(m().get(work, FR::depth), 1100);
    // Turned toward the viewer: the corners keep their offsets from the centre.
    EXPECT_NEAR(corner(work, 1, SV::x) - corner(work, 0, SV::x), 200 * 256 * 16 / 1000, 2);
}

// Faces share the projected slot of a common vertex only for what every face
// sees alike: a face-lit face's colour and a facing quad's turned corners are
// its own, and a smooth face drawn after them finds the vertex as the first
// smooth face left it.
TEST_F(FacesTest, FaceLitFacesAndFacingQuadsLeaveTheSharedCornersAlone) {
    struct Case {
        const char* name;
        std::uint32_t middle_flags;
    } cases[] = {{"face-lit", SF::F_FACE_LIT | SF::F_DOUBLE_SIDED},
                 {"facing quad", SF::F_FACING | SF::F_QUAD | SF::F_DOUBLE_SIDED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g3_reset_buckets(st(), work);
        ShapeDef s;
        s.vertices = {{0, 0, 0}, {50, 0, 0}, {0, 0, 50}, {-50, 0, 0}, {0, 0, -50}};
        ShapeFaceDef smooth;
        smooth.flags = SF::F_DOUBLE_SIDED;
        smooth.index = {0, 1, 2, 0};
        // Vertex 0 is a corner of all three faces, and the middle face is drawn between the two
        // smooth ones. Its darker colour makes a leak visible: anything it left in the shared slot
        // would turn up in the last record.
        ShapeFaceDef middle;
        middle.flags = c.middle_flags;
        middle.index = {0, 2, 3, 4};
        middle.colour = {0x00F, 0x00F, 0x00F, 0x00F};  // red 7 steps down
        ShapeFaceDef later = smooth;
        later.index = {0, 3, 4, 0};
        s.faces = {smooth, middle, later};
        const Addr shape = load(test::build_shape(s));
        place(1000);
        // A facing transform that turns the corners a quarter about the depth axis.
        st().view[VIEW_FACING].m.r = {{{0, 0, kOne}, {0, kOne, 0}, {-kOne, 0, 0}}};
        ASSERT_TRUE(draw(shape));
        ASSERT_EQ(st().filed, 3u);
        const Addr first = work, mid = work + FR::kSize, last = work + 2 * FR::kSize;
        // Seven steps of 32 down from 255 leave 31. The smooth faces on either side have to stay
        // at 255.
        EXPECT_EQ(corner(mid, 0, SV::red), 31);
        EXPECT_EQ(corner(last, 0, SV::red), corner(first, 0, SV::red));
        EXPECT_EQ(corner(last, 0, SV::red), 255);
        EXPECT_EQ(corner(last, 0, SV::x), corner(first, 0, SV::x));
        EXPECT_EQ(corner(last, 0, SV::y), corner(first, 0, SV::y));
    }
}

// A vertex bound to the parent is placed by the parent's transform only in
// a model that says it has such vertices.
TEST_F(FacesTest, AParentBoundVertexFollowsTheParentOnlyWhereTheModelSaysSo) {
    // The same vertex flag is tried with and without the model flag. The parent view always holds
    // some transform, so a vertex flag obeyed without the model's consent would place the corner
    // by whatever object was handled before.
    for (const std::uint32_t model_flags : {0u, ShapeItem::M_PARENT_VERTICES}) {
        SCOPED_TRACE(model_flags);
        g3_reset_buckets(st(), work);
        ShapeDef s = square();
        s.model_flags = model_flags;
        s.vertices[0].flags = ShapeVertex::V_PARENT;
        const Addr shape = load(test::build_shape(s));
        place(1000);
        // Has to follow place(), which resets every view including the parent's. A depth of 2000
        // against the object's 1000 shows which transform placed the corner.
        st().view[VIEW_PARENT].m.t = {0, 2000 * 64, 0};  // another object's, drawn before
        ASSERT_TRUE(draw(shape));
        ASSERT_EQ(st().filed, 1u);
        EXPECT_EQ(corner(work, 0, SV::depth), model_flags ? 2000 : 1000);
        EXPECT_EQ(corner(work, 1, SV::depth), 1000);
    }
}

// --- billboards ---

class BillboardTest : public FacesTest {
protected:
    // The base SetUp runs first because it starts the kernel and the arena that block() allocates
    // from. The camera object is zero-filled and so stands at the origin, which makes an object's
    // y its depth.
    void SetUp() override {
        FacesTest::SetUp();
        camera = block(Obj::kSize);
        image = block(ImageItem::kPixels);
        bb = block(Obj::kSize);
        m().set(bb, Obj::kind, Obj::K_IMAGE);
        m().set(bb, Obj::scale, std::uint16_t{0x100});
        // The item slot holds the image's offset from itself.
        const Addr slot = block(4);
        m().put32(slot, image - slot);
        m().set(bb, Obj::item, slot);
        set_image({});
        m().set(camera, Obj::scale, std::uint16_t{0x100});
    }
    void set_image(const test::ShapeImageDef& d) { m().write(image, test::build_image(d)); }
    // Takes whole units; object positions are stored with 6 fraction bits, hence the factor of 64.
    void put_at(std::int32_t x, std::int32_t y, std::int32_t z) {
        m().set(bb, Obj::x, x * 64);
        m().set(bb, Obj::y, y * 64);
        m().set(bb, Obj::z, z * 64);
    }
    Addr camera = 0, image = 0, bb = 0;
};

TEST_F(BillboardTest, AnImageObjectBecomesAQuadAtItsDepth) {
    test::ShapeImageDef img;
    img.width = 33;
    img.height = 17;
    img.hot_x = 16;
    img.hot_y = 8;
    set_image(img);
    put_at(0, 500, 0);
    g3_draw_billboard(k(), bb, camera);
    ASSERT_EQ(st().filed, 1u);
    EXPECT_EQ(st().buckets[g3_bucket_of(500)], work);
    EXPECT_EQ(m().get(work, FR::depth), 500);
    EXPECT_EQ(m().get(work, FR::facflag), SF::F_QUAD);
    EXPECT_EQ(m().get(work, FR::facdmode), RenderFlags::TEXTURED);
    EXPECT_EQ(m().get(work, FR::facbmp), image);
    EXPECT_EQ(m().get(work, FR::factex), st().scratch + FaceState::kZeroMaterial);
    // Drawing writes the radius back into the object, so the call changes more than the record.
    EXPECT_EQ(m().get(bb, Obj::radius), 24);
    // Corners 0 to 3 from the top left, clockwise; 32 x 16 units at depth 500.
    const std::int32_t x0 = (kCentreX * 16) - 16 * 4096 / 500, x1 = (kCentreX * 16) + 16 * 4096 / 500;
    const std::int32_t y0 = (kCentreY * 16) - 8 * 4096 / 500, y1 = (kCentreY * 16) + 8 * 4096 / 500;
    const std::int32_t xs[] = {x0, x1, x1, x0}, ys[] = {y0, y0, y1, y1};
    const int u[] = {0, 32, 32, 0}, v[] = {0, 0, 16, 16};
    // An image 33 wide spans 32 units, since its coordinates run from texel 0 to texel 32, and the
    // hot spot at 16, 8 puts its middle on the object. At depth 500, 16 x 4096 / 500 = 131 and 8 x
    // 4096 / 500 = 65. These come out exact, without the half unit that the vertex transform adds.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(corner(work, i, SV::x), xs[i]);
        EXPECT_EQ(corner(work, i, SV::y), ys[i]);
        EXPECT_EQ(corner(work, i, SV::depth), 500);
        EXPECT_EQ(corner(work, i, SV::u), u[i]);
        EXPECT_EQ(corner(work, i, SV::v), v[i]);
    }
    EXPECT_EQ(m().get(work, FR::x_min), x0);
    EXPECT_EQ(m().get(work, FR::y_max), y1);
}

TEST_F(BillboardTest, ItsFlagsMirrorAndSwapTheCoordinatesAndLightIt) {
    // Bit 0x01 mirrors u, 0x02 mirrors v and 0x40 exchanges the two, so a swapped image runs u
    // over 0 to 16 and v over 0 to 32. With 0x43 the corners hold the mirrored values exchanged.
    struct Case {
        std::uint16_t flags;
        std::array<int, 4> u, v;
    } cases[] = {
        {0x01, {32, 0, 0, 32}, {0, 0, 16, 16}},
        {0x02, {0, 32, 32, 0}, {16, 16, 0, 0}},
        {0x40, {0, 0, 16, 16}, {0, 32, 32, 0}},
        {0x43, {16, 16, 0, 0}, {32, 0, 0, 32}},
    };
    test::ShapeImageDef img;
    img.width = 33;
    img.height = 17;
    set_image(img);
    put_at(0, 500, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        m().set(bb, Obj::billboard_flags, c.flags);
        g3_reset_buckets(st(), work);
        g3_draw_billboard(k(), bb, camera);
        ASSERT_EQ(st().filed, 1u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(corner(work, i, SV::u), c.u[i]);
            EXPECT_EQ(corner(work, i, SV::v), c.v[i]);
            // The mask keeps the three low light bytes, expected at full strength, and leaves the
            // top byte out of the comparison.
            EXPECT_EQ(m().u32(work + FR::corner(i) + SV::kLight) & 0xFFFFFF, 0xFFFFFFu);
        }
    }
}

TEST_F(BillboardTest, TranslucencyAndDistanceDecideWhetherItIsDrawn) {
    // Own and image translucency are added: 255 still draws and 256 does not. An own value of 0xFE
    // hides the object although the sum is below 256. Both distance limits are inclusive, unlike
    // the vertex transform, where a point on the near distance goes to the clipper.
    struct Case {
        const char* what;
        std::uint8_t own, image;
        std::int32_t depth;
        std::size_t filed;
        std::uint8_t flags;
    } cases[] = {
        {"opaque", 0, 0, 500, 1, RenderFlags::TEXTURED},
        {"translucent", 100, 155, 500, 1, RenderFlags::TEXTURED | RenderFlags::TRANSLUCENT},
        {"translucency sum 256", 100, 156, 500, 0, 0},
        {"own translucency 0xFE", 0xFE, 0, 500, 0, 0},
        {"at the near distance", 0, 0, 100, 1, RenderFlags::TEXTURED},
        {"nearer", 0, 0, 99, 0, 0},
        {"at the far distance", 0, 0, 10000, 1, RenderFlags::TEXTURED},
        {"beyond", 0, 0, 10001, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ShapeImageDef img;
        img.translucency = c.image;
        set_image(img);
        m().set(bb, Obj::translucency, c.own);
        put_at(0, c.depth, 0);
        g3_reset_buckets(st(), work);
        g3_draw_billboard(k(), bb, camera);
        ASSERT_EQ(st().filed, c.filed);
        // When nothing was filed, work still holds the bytes of an earlier record, so its flags
        // mean nothing for this case.
        if (c.filed) {
            EXPECT_EQ(m().get(work, FR::facdmode), c.flags);
        }
    }
}

TEST_F(BillboardTest, AFullPoolTakesNoMoreRecordsAndTheDivisionTableStaysUntouched) {
    const Addr table = work + WorkBuffer::kPoolBytes;
    // Marks the bytes right behind the record pool with a pattern, so that a record written past
    // the last slot shows up.
    m().fill(table, 0xA5, 256);
    // Depth 20000 fills bucket 7000, away from buckets 2125 and 2250, which the billboard and the
    // square would use. Those two must still be empty at the end.
    for (int i = 0; i < WorkBuffer::kPoolRecords; ++i) ASSERT_NE(g3_alloc_polygon(m(), st(), 20000), 0u);
    put_at(0, 500, 0);
    g3_draw_billboard(k(), bb, camera);
    place(1000);
    // A full pool does not make the model fail: it is accepted and drawn, but its face gets no
    // record and is not linked into a bucket.
    ASSERT_TRUE(draw(square()));
    EXPECT_EQ(g3_alloc_polygon(m(), st(), 0), 0u);
    EXPECT_EQ(st().filed, static_cast<std::uint32_t>(WorkBuffer::kPoolRecords));
    for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(m().u8(table + i), 0xA5) << i;
    EXPECT_EQ(st().buckets[g3_bucket_of(500)], 0u);
    EXPECT_EQ(st().buckets[g3_bucket_of(1000)], 0u);
}

// --- models the stage refuses ---

TEST_F(FacesTest, AModelWhoseIndicesOrVertexCountDoNotFitIsSkipped) {
    // Four vertices allow corner indices 0 to 3, and the shape has a single material, so index 4
    // and material 1 are each just past the end. Corner 3 counts where it is read: for a quad, and
    // for a facing face even without F_QUAD.
    struct Case {
        const char* what;
        std::uint16_t index3, material;
        std::uint32_t flags;
        std::size_t vertices;
        bool drawn;
    } cases[] = {
        {"well formed", 3, 0, SF::F_QUAD, 4, true},
        {"a corner past the vertices", 4, 0, SF::F_QUAD, 4, false},
        {"corner 3 of a triangle is not read", 9, 0, 0, 4, true},
        {"corner 3 of a facing quad is", 9, 0, SF::F_FACING, 4, false},
        {"a material past the materials", 3, 1, SF::F_QUAD, 4, false},
        {"the largest vertex count the mark block holds", 3, 0, SF::F_QUAD, 16062, true},
        {"one more", 3, 0, SF::F_QUAD, 16063, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShapeDef s = square(c.flags | SF::F_DOUBLE_SIDED);
        s.faces[0].index[3] = c.index3;
        s.faces[0].material = c.material;
        // Fills the shape up to the wanted count with vertices no face refers to, so the large
        // cases test the size of the mark block and not the indices.
        s.vertices.resize(c.vertices, ShapeVertexDef{0, 5000, 0});
        g3_reset_buckets(st(), work);
        // The verdict of g3_begin_model is the whole result here; no face is drawn.
        EXPECT_EQ(g3_begin_model(k(), obj, load(test::build_shape(s)), marks), c.drawn);
    }
}

}  // namespace
}  // namespace orvane

// The software build's face stage: quads clipped whole with one shade at
// the cuts, corners handed over in the rasterizer's order, the sort depth's
// further terms, and the pick's coverage of sorted triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image_item.h"
#include "engine/lighting.h"
#include "engine/lighting_state.h"
#include "engine/pick.h"
#include "softbuild/soft.h"
#include "tests/engine/faces_fixture.h"

namespace orvane {
namespace {

using test::ShapeDef;
using test::ShapeFaceDef;
namespace SV = ScreenVertex;
namespace SF = ShapeFace;
namespace FR = FaceRecord;

// What a test reads of a corner.
struct Seen {
    int depth = 0, u = 0, v = 0, shade = 0;
    bool operator==(const Seen&) const = default;
    auto operator<=>(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& c) {
    return os << "{" << c.depth << " " << c.u << "," << c.v << " " << c.shade << "}";
}

// The face stage with the software build's records; no lights, no ambient
// level and no fog, so that a corner's shade is its colour code's offset.
class SoftFacesTest : public test::FacesFixture {
protected:
    void SetUp() override {
        FacesFixture::SetUp();
        k().variant = &soft_variant();
        LightState& ls = *k().lights;
        g3_fill_shade_tables(ls, 0, 0);
        ls.ambient_level = 0;
        for (std::uint16_t c = 0; c < 4; ++c) ls.shade_offset[c + 1] = static_cast<std::int8_t>(kShade[c]);
    }
    Seen seen(Addr rec, int i) {
        return {corner(rec, i, SV::depth), corner(rec, i, SV::u), corner(rec, i, SV::v), corner(rec, i, SV::red)};
    }
    // Corner i of the face: its depth, u, v and shade (colour code i + 1).
    static constexpr int kU[4] = {0, 100, 200, 40}, kV[4] = {10, 30, 50, 70}, kShade[4] = {20, 40, 80, 120};

    static constexpr int kBeyond = 300, kBehind = -100, kNear = 100;
    // A square's corners at depths given by B (beyond the near plane) and N.
    ShapeDef clipped_square(const char* corners) {
        const std::int16_t xs[] = {-40, 40, 40, -40}, zs[] = {30, 30, -30, -30};
        const int n = static_cast<int>(std::strlen(corners));
        ShapeDef s;
        ShapeFaceDef f;
        f.flags = SF::F_DOUBLE_SIDED | (n == 4 ? SF::F_QUAD : 0);
        for (int i = 0; i < n; ++i) {
            const int depth = corners[i] == 'B' ? kBeyond : kBehind;
            // A tolerance of 2 lets a corner lie 128 units behind the camera.
            s.vertices.push_back({xs[i], static_cast<std::int16_t>(depth - 1000), zs[i], 0, 2});
            f.index[i] = static_cast<std::uint16_t>(i);
            f.uv[2 * i] = static_cast<std::uint8_t>(kU[i]);
            f.uv[2 * i + 1] = static_cast<std::uint8_t>(kV[i]);
            f.colour[i] = static_cast<std::uint16_t>(i + 1);
        }
        s.faces = {f};
        return s;
    }
    static Seen kept(int i) { return {kBeyond, kU[i], kV[i], kShade[i]}; }
    // The cut of edge p-q, p beyond at 300, q behind at -100: halfway.
    static Seen cut(int p, int q) {
        return {kNear, (kU[p] + kU[q]) / 2, (kV[p] + kV[q]) / 2, (kShade[p] + kShade[q]) / 2};
    }
};

// The same cyclic order, wherever it starts.
bool same_cycle(std::vector<Seen> got, const std::vector<Seen>& want) {
    for (std::size_t turn = 0; turn < got.size(); ++turn) {
        if (got == want) return true;
        std::rotate(got.begin(), got.begin() + 1, got.end());
    }
    return false;
}

TEST_F(SoftFacesTest, AQuadIsClippedWholeForEverySetOfCornersBeyondThePlane) {
    struct Case {
        const char* corners;
        std::vector<std::vector<Seen>> pieces;  // in filing order; a triangle as three corners
    } cases[] = {
        {"BNNN", {{kept(0), cut(0, 1), cut(0, 3)}}},
        {"NNBN", {{kept(2), cut(2, 3), cut(2, 1)}}},
        {"BBNN", {{kept(0), kept(1), cut(1, 2), cut(0, 3)}}},
        {"BNNB", {{kept(3), kept(0), cut(0, 1), cut(3, 2)}}},  // the run wraps past corner 3
        {"NBBN", {{kept(1), kept(2), cut(2, 3), cut(1, 0)}}},
        {"BBBN", {{kept(2), cut(0, 3), cut(2, 3)}, {kept(0), kept(1), kept(2), cut(0, 3)}}},
        // Corner 2 alone behind: turned to (3, 0, 1, 2).
        {"BBNB", {{kept(1), cut(3, 2), cut(1, 2)}, {kept(3), kept(0), kept(1), cut(3, 2)}}},
        {"NBBB", {{kept(3), cut(1, 0), cut(3, 0)}, {kept(1), kept(2), kept(3), cut(1, 0)}}},
        // A non-adjacent pair: only the run that starts the turned order is kept.
        {"BNBN", {{kept(0), cut(0, 1), cut(0, 3)}}},
        {"NBNB", {{kept(3), cut(3, 0), cut(3, 2)}}},
        {"NNNN", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners);
        g3_reset_buckets(st(), work);
        ASSERT_TRUE(draw(clipped_square(c.corners)));
        ASSERT_EQ(st().filed, c.pieces.size());
        for (std::size_t p = 0; p < c.pieces.size(); ++p) {
            SCOPED_TRACE(p);
            const Addr rec = work + static_cast<Addr>(p) * FR::kSize;
            const std::vector<Seen>& want = c.pieces[p];
            const bool quad = want.size() == 4;
            EXPECT_EQ((m().get(rec, FR::facflag) & SF::F_QUAD) != 0, quad);
            std::vector<Seen> got;
            for (int i = 0; i < static_cast<int>(want.size()); ++i) got.push_back(seen(rec, i));
            if (quad) {
                EXPECT_TRUE(same_cycle(got, want)) << testing::PrintToString(got);
            } else {
                std::vector<Seen> a = got, b = want;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                EXPECT_EQ(a, b);
            }
        }
    }
}

TEST_F(SoftFacesTest, ATriangleIsClippedAsTheAcceleratedBuildsButNotWhenWhollyBeyond) {
    g3_reset_buckets(st(), work);
    ASSERT_TRUE(draw(clipped_square("BNN")));
    ASSERT_EQ(st().filed, 1u);
    std::vector<Seen> got{seen(work, 0), seen(work, 1), seen(work, 2)}, want{kept(0), cut(0, 1), cut(0, 2)};
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // Its vertices turned away for clipping by another near distance.
    g3_reset_buckets(st(), work);
    const Addr shape = load(test::build_shape(clipped_square("BBB")));
    ASSERT_TRUE(g3_begin_model(k(), obj, shape, marks));
    g3_clip_face_near_soft(k(), st().faces);
    EXPECT_EQ(st().filed, 0u);
}

TEST_F(SoftFacesTest, TheCutPointCarriesUVAndTheShadeByteOnly) {
    const Addr p = block(SV::kSize), q = block(SV::kSize), r = block(SV::kSize);
    m().set(p, SV::cam_depth, 300 << 15);
    m().set(q, SV::cam_depth, -(100 << 15));
    m().put32(p + SV::kLight, 0x44332214);
    m().put32(q + SV::kLight, 0x88776650);
    m().set(p, SV::u, std::uint8_t{200});
    m().set(q, SV::u, std::uint8_t{0});
    m().set(p, SV::v, std::uint8_t{10});
    m().set(q, SV::v, std::uint8_t{250});
    g3_clip_near_vertex_soft(m(), st().view[VIEW_OBJECT], 100, p, q, r);
    EXPECT_EQ(m().get(r, SV::depth), 100);
    EXPECT_EQ(m().get(r, SV::u), 100);
    EXPECT_EQ(m().get(r, SV::v), 130);
    // The shade halfway; the other three bytes are p's.
    EXPECT_EQ(m().u32(r + SV::kLight), 0x44332232u);
}

// A face at depth 1,000 whose corner i lies at height z[i] (screen y falls
// as z grows), its u naming the corner.
ShapeDef heights(const std::vector<std::int16_t>& z) {
    const std::int16_t xs[] = {-100, 100, 60, -100};
    ShapeDef s;
    ShapeFaceDef f;
    const int n = static_cast<int>(z.size());
    f.flags = SF::F_DOUBLE_SIDED | (n == 4 ? SF::F_QUAD : 0);
    for (int i = 0; i < n; ++i) {
        s.vertices.push_back({xs[i], 0, z[static_cast<std::size_t>(i)]});
        f.index[i] = static_cast<std::uint16_t>(i);
        f.uv[2 * i] = static_cast<std::uint8_t>(i);
        f.colour[i] = static_cast<std::uint16_t>(i + 1);
    }
    s.faces = {f};
    return s;
}

TEST_F(SoftFacesTest, CornersAreHandedOverTopFirstInTheRasterizersOrder) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> z;
        std::vector<int> order;  // the face corner in each slot
    } cases[] = {
        // Triangles: sorted by y, equal ones exchanged.
        {"y 30, 10, 20 -> 1, 2, 0", {-100, 100, 0}, {1, 2, 0, 2}},
        {"0 1 2", {100, 0, -100}, {0, 1, 2, 2}},
        {"0 2 1", {100, -100, 0}, {0, 2, 1, 2}},
        {"1 0 2", {0, 100, -100}, {1, 0, 2, 2}},
        {"2 0 1", {0, -100, 100}, {2, 0, 1, 2}},
        {"2 1 0", {-100, 0, 100}, {2, 1, 0, 2}},
        {"tie at the top", {100, 100, 0}, {0, 1, 2, 2}},
        {"tie at the bottom", {0, 100, 100}, {2, 1, 0, 2}},
        {"tie of 0 and 2", {100, 0, 100}, {2, 0, 1, 2}},
        {"tie of 0 and 1 below", {0, 0, 100}, {2, 1, 0, 2}},
        {"all equal", {0, 0, 0}, {2, 1, 0, 2}},
        // Quads: turned, the cyclic order kept, the last of equal tops first.
        {"quad, top 2", {0, 0, 100, 0}, {2, 3, 0, 1}},
        {"quad, top 0", {100, 0, 0, 0}, {0, 1, 2, 3}},
        {"quad, tops 0 and 1", {100, 100, 0, 0}, {1, 2, 3, 0}},
        {"quad, tops 3 and 0", {100, 0, 0, 100}, {3, 0, 1, 2}},
        {"quad, all equal", {0, 0, 0, 0}, {3, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g3_reset_buckets(st(), work);
        ASSERT_TRUE(draw(heights(c.z)));
        ASSERT_EQ(st().filed, 1u);
        std::vector<int> got;
        for (int i = 0; i < 4; ++i) got.push_back(corner(work, i, SV::u));
        EXPECT_EQ(got, c.order);
        // Each corner keeps its own shade, whichever slot it went to.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(corner(work, i, SV::red), kShade[c.order[static_cast<std::size_t>(i)]]);
    }
}

TEST_F(SoftFacesTest, ThePickCoversASortedTriangleByItsThreeCorners) {
    // Handed over as 1, 2, 0 with slot 3 still corner 2: the four slots
    // alone would outline another shape.
    ASSERT_TRUE(draw(heights({-100, 100, 0})));
    ASSERT_EQ(st().filed, 1u);
    const auto at = [&](int i) { return std::pair{corner(work, i, SV::x), corner(work, i, SV::y)}; };
    std::int32_t cx = 0, cy = 0;
    for (int i = 0; i < 3; ++i) {
        cx += at(i).first / 3;
        cy += at(i).second / 3;
    }
    EXPECT_TRUE(g3_polygon_covers(m(), work, cx, cy));
    EXPECT_TRUE(g3_polygon_covers(m(), work, at(1).first, at(1).second));
    EXPECT_FALSE(g3_polygon_covers(m(), work, at(0).first - 16, at(0).second - 16));
}

TEST_F(SoftFacesTest, TheSortDepthTakesTheFlagsTermsAndTheModelsSecondBias) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::int32_t sort;
    } cases[] = {
        // Corner depths 1,000, 1,000, 1,040 and 1,080: mean 1,030; second bias 16.
        {"mean", 0, 1030 + 16},
        {"farthest corner", SF::F_SORT_FARTHEST, 1080 + 16},
        {"farthest corner and twice the depth bias", SF::F_SORT_FARTHEST | SF::F_DEPTH_BIAS, 1080 + 512 + 16},
        // The normal (0, -127, 0) faces the camera head-on: (-127 x 256) >> 7.
        {"the bias by the face's slope", SF::F_DEPTH_BIAS, 1030 - 254 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShapeDef s;
        s.vertices = {{-100, 0, 100}, {100, 0, 100}, {100, 40, -100}, {-100, 80, -100}};
        ShapeFaceDef f;
        f.index = {0, 1, 2, 3};
        f.ny = -127;
        f.flags = SF::F_QUAD | c.flags;
        s.faces = {f};
        s.depth_bias = 256;
        s.sort_bias = 16;
        g3_reset_buckets(st(), work);
        ASSERT_TRUE(draw(s));
        ASSERT_EQ(st().filed, 1u);
        EXPECT_EQ(st().buckets[g3_bucket_of(c.sort)], work);
        EXPECT_EQ(m().get(work, FR::depth), 1030);
    }
}

TEST_F(SoftFacesTest, AnEnvironmentMappedFaceLitFaceKeepsItsNormalInItsCorners) {
    ShapeDef s = heights({100, 0, -100, 0});
    s.faces[0].flags |= SF::F_FACE_LIT;
    s.faces[0].nx = 5;
    s.faces[0].ny = -120;
    s.faces[0].nz = 9;
    s.materials[0].flags = ShapeMaterial::MF_ENVIRONMENT;
    ASSERT_TRUE(draw(s));
    ASSERT_EQ(st().filed, 1u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m().get(work + FR::corner(i), SV::green), 5);
        EXPECT_EQ(m().get(work + FR::corner(i), SV::blue), static_cast<std::uint8_t>(-120));
        EXPECT_EQ(m().get(work + FR::corner(i), SV::spare), 9);
    }
}

TEST_F(SoftFacesTest, ABillboardTakesOneShadeFoggedAtItsDepth) {
    const Addr camera = block(Obj::kSize), image = block(ImageItem::kPixels), bb = block(Obj::kSize);
    m().set(camera, Obj::scale, std::uint16_t{0x100});
    m().set(bb, Obj::kind, Obj::K_IMAGE);
    m().set(bb, Obj::scale, std::uint16_t{0x100});
    const Addr slot = block(4);
    m().put32(slot, image - slot);
    m().set(bb, Obj::item, slot);
    m().write(image, test::build_image({}));
    // Ambient level 40, fog from depth 250 with slope 100.
    LightState& ls = *k().lights;
    g3_fill_shade_tables(ls, 1000, 100);
    ls.ambient_level = 40;
    struct Case {
        const char* what;
        std::int32_t depth;
        std::uint16_t flags;
        std::uint32_t light;
    } cases[] = {
        {"before the fog", 200, 0, 40},
        // Row 7 (depth 448): 40 + ((198 x 100 x 40) >> 16).
        {"in the fog", 500, 0, 40 + ((198 * 100 * 40) >> 16)},
        {"flag 0x10: the default shade", 500, 0x10, LightState::kDefaultShade},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m().set(bb, Obj::y, c.depth * 64);
        m().set(bb, Obj::billboard_flags, c.flags);
        g3_reset_buckets(st(), work);
        g3_draw_program_billboard(k(), bb, camera);
        ASSERT_EQ(st().filed, 1u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m().u32(work + FR::corner(i) + SV::kLight), c.light);
    }
}

}  // namespace
}  // namespace orvane

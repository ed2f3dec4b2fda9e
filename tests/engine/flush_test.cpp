#include "engine/flush.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/flush_state.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/image_item.h"
#include "engine/pick.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace FR = FaceRecord;
namespace SV = ScreenVertex;
namespace SM = ShapeMaterial;

// What the back end was handed, in order.
struct Seen {
    std::vector<G3Frame> frames;  // each frame begun
    std::vector<std::int32_t> begins;  // the background of each frame begun
    std::vector<G3Polygon> polygons;
    int ends = 0;
};
Seen* g_seen = nullptr;

const G3Backend kRecorder{
    .begin =
        [](Kernel&, G3Frame& f) {
            g_seen->frames.push_back(f);
            g_seen->begins.push_back(f.background);
        },
    .draw =
        [](Kernel&, const G3Frame&, const G3Polygon& p) {
            g_seen->polygons.push_back(p);
            return true;
        },
    .end = [](Kernel&, const G3Frame&) { ++g_seen->ends; },
};

// A screen record with a colour-table block of N = 32 levels, one fog level
// or twelve, and a work buffer whose pool the test files into by hand.
class FlushTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kLevels = 32;

    void SetUp() override {
        t.start();
        mem_reset_arena(k(), 64);
        variant = *k().variant;
        variant.backend3d = &kRecorder;
        k().variant = &variant;
        g_seen = &seen;
        work = block(WorkBuffer::kSize);
        g3_reset_buckets(st(), work);
        screen = make_screen(1);
    }
    void TearDown() override { g_seen = nullptr; }

    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }
    FaceState& st() { return *t.k.g3; }
    FlushState& fs() { return *t.k.flush; }
    // The frame record of the last frame begun.
    const G3Frame& frame() const {
        EXPECT_FALSE(seen.frames.empty());
        return seen.frames.back();
    }
    Addr block(std::uint32_t n) { return mem_alloc(k(), n, Handle::T_WORK | Handle::ZERO_FILL).block; }

    Addr make_screen(std::uint32_t fog_levels, bool two_sets = false) {
        const Addr sc = block(Screen::kSize);
        const std::uint32_t set = 65536 + (kLevels + 2) * 256 * fog_levels;
        const std::uint32_t size = two_sets ? 2 * set : set;
        m().set(sc, Screen::type, Screen::TYPE_3D);
        m().set(sc, Screen::tables, mem_alloc(k(), size, Handle::T_WORK | Handle::ZERO_FILL).record);
        m().set(sc, Screen::table_size, static_cast<std::int32_t>(size));
        m().set(sc, Screen::renderer_table_size, static_cast<std::int32_t>(two_sets ? set : size));
        m().set(sc, Screen::shade_levels, static_cast<std::uint16_t>(kLevels));
        if (two_sets) m().set(sc, Screen::table_flags, Screen::T_DOUBLE);
        m().set(sc, Screen::far, 9000);
        m().set(sc, Screen::centre_x, std::int16_t{320});
        m().set(sc, Screen::centre_y, std::int16_t{240});
        m().set(sc, Screen::proj_h, std::int16_t{256});
        m().set(sc, Screen::proj_v, std::int16_t{256});
        m().set(sc, Screen::clip_x2, std::int16_t{639});
        m().set(sc, Screen::clip_y2, std::int16_t{479});
        return sc;
    }

    // A quad record with its screen box from (x1, y1) to (x2, y2) pixels,
    // corners in the same order, filed at a sort depth.
    Addr file(std::int32_t depth, Addr obj = 0, std::int32_t x1 = 0, std::int32_t y1 = 0, std::int32_t x2 = 100,
              std::int32_t y2 = 100) {
        const Addr rec = g3_alloc_polygon(m(), st(), depth);
        EXPECT_NE(rec, 0u);
        m().set(rec, FR::facflag, 0x8000u);
        m().set(rec, FR::depth, static_cast<std::uint16_t>(depth));
        m().set(rec, FR::obj, obj);
        const std::int32_t xs[] = {x1, x2, x2, x1}, ys[] = {y1, y1, y2, y2};
        for (int c = 0; c < 4; ++c) {
            m().set(rec + FR::corner(c), SV::x, xs[c] * 16);
            m().set(rec + FR::corner(c), SV::y, ys[c] * 16);
        }
        m().set(rec, FR::x_min, static_cast<std::int16_t>(x1 * 16));
        m().set(rec, FR::y_min, static_cast<std::int16_t>(y1 * 16));
        m().set(rec, FR::x_max, static_cast<std::int16_t>(x2 * 16));
        m().set(rec, FR::y_max, static_cast<std::int16_t>(y2 * 16));
        return rec;
    }

    std::vector<Addr> drawn() const {
        std::vector<Addr> out;
        for (const G3Polygon& p : seen.polygons) out.push_back(p.record);
        return out;
    }

    test::TestKernel t;
    Variant variant;
    Seen seen;
    Addr work = 0, screen = 0;
};

TEST_F(FlushTest, HandsRecordsOverFarToNearAndNewestFirstWithinABucket) {
    const Addr near = file(-8000);       // bucket 0
    const Addr far = file(57535);        // bucket 16,383
    const Addr mid_old = file(1000);
    const Addr mid_new = file(1002);     // the same bucket as 1000
    const Addr shadow_only = file(2000);
    m().set(shadow_only, FR::facflag, 0x8080u);
    const Addr next_group = file(1000 + 64);  // 16 buckets on: the next group
    g3_flush_frame(k(), screen);
    EXPECT_EQ(drawn(), (std::vector<Addr>{far, next_group, mid_new, mid_old, near}));
    EXPECT_EQ(seen.begins, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(seen.ends, 1);
}

// What the back ends read beside the tables: the screen, the frame's
// render flags, where to draw and the texture level's inputs.
TEST_F(FlushTest, TheFrameNamesItsScreenTargetAndDrawRectangle) {
    k().frame3d->render_flags = 0x1234;
    k().frame3d->mip_factor = 7;
    st().focal_x16 = 256 * 16;
    st().focal_y16 = 200 * 16;
    k().target.pixels = t.screen;
    k().target.pitch = 0;  // the logical screen's
    k().logical.pitch = 640;
    k().target.width = 640;
    k().target.height = 480;
    k().scr->draw_rect = {16, 20, 303, 200};
    g3_flush_frame(k(), screen);
    const G3Frame& f = frame();
    EXPECT_EQ(f.screen, screen);
    EXPECT_EQ(f.render_flags, 0x1234);
    EXPECT_EQ(f.target, t.screen);
    EXPECT_EQ(f.pitch, 640u);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(f.draw.x1, 16);
    EXPECT_EQ(f.draw.y1, 20);
    EXPECT_EQ(f.draw.x2, 303);
    EXPECT_EQ(f.draw.y2, 200);
    EXPECT_EQ(f.mip_factor, 7);
    EXPECT_EQ(f.focal_x16, 256 * 16);
    EXPECT_EQ(f.focal_y16, 200 * 16);
}

TEST_F(FlushTest, TheBackgroundIsTheScreensColourUnlessItDoesNotClear) {
    m().set(screen, Screen::bg_red, std::uint8_t{0x12});
    m().set(screen, Screen::bg_green, std::uint8_t{0x34});
    m().set(screen, Screen::bg_blue, std::uint8_t{0x56});
    g3_flush_frame(k(), screen);
    m().set(screen, Screen::options, Screen::O_NO_CLEAR);
    g3_flush_frame(k(), screen);
    EXPECT_EQ(seen.begins, (std::vector<std::int32_t>{0x123456, -1}));
}

TEST_F(FlushTest, AScreenWithoutTablesBeginsNoFrame) {
    file(100);
    m().set(screen, Screen::tables, Addr{0});
    g3_flush_frame(k(), screen);
    EXPECT_TRUE(seen.begins.empty());
    EXPECT_TRUE(seen.polygons.empty());
    EXPECT_EQ(fs().last_screen, 0u);
}

TEST_F(FlushTest, TablesAndFogOfTheChosenScreen) {
    const Addr block = mem_block(k(), m().get(screen, Screen::tables));
    g3_flush_frame(k(), screen);
    EXPECT_EQ(frame().shade_table, block + 65536);
    EXPECT_EQ(frame().remap_row, (kLevels + 1) * 256);
    EXPECT_EQ(frame().second_set, static_cast<std::uint32_t>(m().get(screen, Screen::table_size)));
    EXPECT_FALSE(frame().two_sets);
    EXPECT_EQ(frame().tables_end, block + static_cast<std::uint32_t>(m().get(screen, Screen::table_size)));
    EXPECT_EQ(frame().fog_scale, 0u) << "no fog ramp, no fog";
    EXPECT_EQ(frame().fog_levels, 1u);

    // Twelve levels and a fog ramp: far 9,000 gives a range of 6,000.
    const Addr fogged = make_screen(12, true);
    m().set(fogged, Screen::fog_ramp, std::int16_t{200});
    g3_flush_frame(k(), fogged);
    EXPECT_EQ(frame().fog_start, 3000u);
    EXPECT_EQ(frame().fog_scale, 0xB0000u / 6000 - 1);
    EXPECT_EQ(frame().fog_stride, (kLevels + 2) * 256);
    EXPECT_EQ(frame().fog_levels, 12u) << "two sets of twelve levels each";
    EXPECT_EQ(frame().second_set, static_cast<std::uint32_t>(m().get(fogged, Screen::table_size)) / 2);
    EXPECT_TRUE(frame().two_sets);

    // A far distance with no fog range leaves the fog off instead of
    // dividing by zero.
    for (const std::int32_t far : {0, 1, 2}) {
        m().set(fogged, Screen::far, far);
        g3_flush_frame(k(), fogged);
        EXPECT_EQ(frame().fog_scale, 0u) << far;
    }
}

// A screen that borrows the tables draws with the previous screen's block
// and level count, and its own fog switch and distances.
TEST_F(FlushTest, ABorrowingScreenTakesTheLastFlushedScreensTables) {
    const Addr lender = make_screen(12);
    const Addr borrower = make_screen(1);
    m().set(borrower, Screen::table_flags, Screen::T_FOG_OFF);
    m().set(borrower, Screen::tables, Addr{0});
    m().set(borrower, Screen::fog_ramp, std::int16_t{100});
    m().set(borrower, Screen::far, 3000);
    m().set(borrower, Screen::shade_levels, std::uint16_t{8});
    g3_flush_frame(k(), lender);
    g3_flush_frame(k(), borrower);
    EXPECT_EQ(frame().shade_table, mem_block(k(), m().get(lender, Screen::tables)) + 65536);
    EXPECT_EQ(frame().fog_stride, (kLevels + 2) * 256);
    EXPECT_EQ(frame().fog_levels, 12u);
    EXPECT_EQ(frame().fog_start, 1000u);
    EXPECT_EQ(fs().last_screen, borrower);
}

TEST_F(FlushTest, AScrollingTextureDropsPerPixelLightAndPerspective) {
    const Addr image = block(ImageItem::kPixels + 64);
    const Addr mat = block(SM::kSize);
    m().set(mat, SM::texture, static_cast<std::int32_t>(image - mat));
    m().set(mat, SM::repeat_shift, std::uint8_t{2});
    m().set(mat, SM::scroll_speed, std::int8_t{3});
    m().set(mat, SM::scroll_scale, std::uint8_t{0xFE});  // -2
    m().set(mat, SM::txposx, std::int16_t{5});
    m().set(mat, SM::txposy, std::int16_t{-7});
    m().set(mat, SM::flags, SM::MF_CONSTANT_COLOUR);
    const Addr rec = file(500);
    m().set(rec, FR::factex, mat);
    m().set(rec, FR::facdmode, std::uint8_t{RenderFlags::TEXTURED | RenderFlags::PIXEL_LIGHT | RenderFlags::PERSPECTIVE});
    k().frame3d->scroll_x = 32;
    k().frame3d->scroll_z = -16;
    fs().constant_colour = 0x102030;
    g3_flush_frame(k(), screen);
    ASSERT_EQ(seen.polygons.size(), 1u);
    const G3Polygon& p = seen.polygons[0];
    EXPECT_EQ(p.mode, RenderFlags::TEXTURED | G3Polygon::MODE_SCROLL);
    EXPECT_EQ(p.repeat_shift, 2);
    EXPECT_EQ(p.scroll_u & 0xFF, (((32 * 3) >> 4) + 5) & 0xFF);
    EXPECT_EQ(p.scroll_v & 0xFF, (((-16 * 3) >> 4) - 7) & 0xFF);
    EXPECT_EQ(p.scroll_shift, -2 * (1 << 20));
    EXPECT_EQ(p.mip_byte, 0xFE) << "the second scroll byte, unsigned";
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m().get(rec + FR::corner(c), SV::red), 0x10);
        EXPECT_EQ(m().get(rec + FR::corner(c), SV::green), 0x20);
        EXPECT_EQ(m().get(rec + FR::corner(c), SV::blue), 0x30);
    }
}

TEST(FixRenderFlags, FromTheTexturesKindAndKey) {
    test::TestKernel t;
    t.start();
    Memory& m = t.k.mem;
    mem_reset_arena(t.k, 64);
    const Addr rec = mem_alloc(t.k, FR::kSize + ImageItem::kPixels, Handle::T_WORK | Handle::ZERO_FILL).block;
    const Addr img = rec + FR::kSize;
    struct Case {
        std::uint8_t kind, flags, mode, want;
    } cases[] = {
        {ImageItem::KIND_8BIT, ImageItem::F_OPAQUE, RenderFlags::TEXTURED, RenderFlags::TEXTURED | RenderFlags::OPAQUE},
        {ImageItem::KIND_8BIT, 0, RenderFlags::OPAQUE, RenderFlags::TEXTURED},
        {2, ImageItem::F_OPAQUE, RenderFlags::TEXTURED | RenderFlags::PIXEL_LIGHT, RenderFlags::PIXEL_LIGHT},
    };
    for (const Case& c : cases) {
        m.set(rec, FR::facbmp, img);
        m.set(img, ImageItem::kind, c.kind);
        m.set(img, ImageItem::flags, c.flags);
        m.set(rec, FR::facdmode, c.mode);
        g3_fix_render_flags(m, rec);
        EXPECT_EQ(m.get(rec, FR::facdmode), c.want) << int(c.kind) << " " << int(c.flags);
    }
}

TEST_F(FlushTest, GrowingMovesCornersOutwardAndTheFirstUp) {
    // A 10-pixel square centred on (50, 50): each corner is as far in x as
    // in y, so dy >= 0 moves along x and dy < 0 along y.
    const Addr rec = file(100, 0, 45, 45, 55, 55);
    g3_grow_polygon_x(m(), rec, 40);
    struct Want {
        std::int32_t x, y;
    } want[] = {
        {45 * 16 - 40, 45 * 16 - 40},  // up-left: along y; then the first corner's y goes back up by 40
        {55 * 16 + 40, 45 * 16 - 40},  // up-right: along y
        {55 * 16 + 40, 55 * 16 + 40},  // down-right: along x
        {45 * 16 - 40, 55 * 16 + 40},  // down-left: along x
    };
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m().get(rec + FR::corner(c), SV::x), want[c].x) << c;
        EXPECT_EQ(m().get(rec + FR::corner(c), SV::y), want[c].y) << c;
    }
    // A triangle leaves its repeated fourth slot alone.
    const Addr tri = file(100, 0, 0, 0, 160, 160);
    m().set(tri, FR::facflag, 0u);
    const std::int32_t x3 = m().get(tri + FR::corner(3), SV::x);
    g3_grow_polygon_x(m(), tri, 40);
    EXPECT_EQ(m().get(tri + FR::corner(3), SV::x), x3);
}

TEST_F(FlushTest, PickReportsTheNearestCoveringPolygonAtOrBeyondTheMinimumDepth) {
    const Addr obj_a = block(Obj::kSize), obj_b = block(Obj::kSize), obj_c = block(Obj::kSize);
    file(3000, obj_a, 0, 0, 639, 479);
    file(1000, obj_b, 300, 200, 340, 280);
    file(200, obj_c, 0, 0, 100, 100);  // nearer, but not under the point
    G3Pick p = g3_pick_at_point(k(), screen, 320, 240, 0);
    EXPECT_EQ(p.obj, obj_b);
    EXPECT_EQ(p.depth, 1000);
    // The hit point: (0 + 1000) x (320 - 320) / 256 across, the depth, and
    // (240 - 240) up; the screen is the world here.
    EXPECT_LE(std::abs(p.x), 1);
    EXPECT_LE(std::abs(p.y - 1000), 1);
    EXPECT_LE(std::abs(p.z), 1);

    p = g3_pick_at_point(k(), screen, 320, 240, 1001);
    EXPECT_EQ(p.obj, obj_a) << "the nearer one lies before the minimum depth";
    // Hit or not, the draw rectangle is left at the picked point.
    EXPECT_EQ(k().scr->draw_rect, (ScrRect{320, 240, 320, 240}));
    p = g3_pick_at_point(k(), screen, 700, 240, 0);
    EXPECT_EQ(p.obj, 0u);
    EXPECT_EQ(k().scr->draw_rect, (ScrRect{700, 240, 700, 240}));
    EXPECT_TRUE(seen.polygons.empty()) << "a pick never reaches the back end";

    // A focal length of 0 puts the hit on the axis instead of dividing.
    m().set(screen, Screen::proj_h, std::int16_t{0});
    p = g3_pick_at_point(k(), screen, 330, 240, 0);
    EXPECT_EQ(p.obj, obj_b);
    EXPECT_LE(std::abs(p.x), 1);
}

TEST_F(FlushTest, PickTestsTheShapeNotJustTheBox) {
    const Addr obj = block(Obj::kSize);
    const Addr rec = file(1000, obj, 0, 0, 100, 100);
    // A triangle in the upper-left half of its box.
    m().set(rec, FR::facflag, 0u);
    m().set(rec + FR::corner(1), SV::x, 100 * 16);
    m().set(rec + FR::corner(1), SV::y, 0);
    m().set(rec + FR::corner(2), SV::x, 0);
    m().set(rec + FR::corner(2), SV::y, 100 * 16);
    m().set(rec + FR::corner(3), SV::x, 0);
    m().set(rec + FR::corner(3), SV::y, 100 * 16);
    EXPECT_EQ(g3_pick_at_point(k(), screen, 20, 20, 0).obj, obj);
    EXPECT_EQ(g3_pick_at_point(k(), screen, 50, 50, 0).obj, obj) << "on the edge";
    EXPECT_EQ(g3_pick_at_point(k(), screen, 80, 80, 0).obj, 0u);
}

TEST_F(FlushTest, DepthInRectFindsTheObjectsNearestRecordInsideTheClip) {
    const Addr a = block(Obj::kSize), b = block(Obj::kSize);
    file(500, b, 0, 0, 50, 50);
    file(2000, a, 100, 100, 200, 200);
    file(1200, a, 100, 100, 200, 200);
    EXPECT_EQ(g3_object_depth_in_rect(k(), screen, a), 1200);
    EXPECT_EQ(g3_object_depth_in_rect(k(), screen, block(Obj::kSize)), 0);

    // A record of the object outside the clip hides its other records in
    // the same bucket (the newer comes first), not those of other buckets.
    const Addr c = block(Obj::kSize);
    file(3000, c, 100, 100, 200, 200);
    file(3000, c, 700, 100, 800, 200);
    EXPECT_EQ(g3_object_depth_in_rect(k(), screen, c), 0);
    file(4000, c, 100, 100, 200, 200);
    EXPECT_EQ(g3_object_depth_in_rect(k(), screen, c), 4000);

    // The first record inside the clip answers, even with a depth of 0:
    // a farther one is never reported instead.
    const Addr d = block(Obj::kSize);
    file(600, d, 100, 100, 200, 200);
    file(-50, d, 100, 100, 200, 200);
    m().set(st().buckets[g3_bucket_of(-50)], FR::depth, std::uint16_t{0});
    EXPECT_EQ(g3_object_depth_in_rect(k(), screen, d), 0);
}

// The records name items and a work buffer that a compaction moves; after
// one, nothing of the last frame is walked, and nothing is filed into the
// old place before the next frame begins.
TEST_F(FlushTest, ACompactionForgetsTheFramesPolygons) {
    const Addr obj = block(Obj::kSize);
    file(1000, obj, 0, 0, 639, 479);
    ASSERT_EQ(g3_pick_at_point(k(), screen, 10, 10, 0).obj, obj);
    // Free a block below the work buffer, so that it moves.
    const Addr below_handle = mem_alloc(k(), 4096, Handle::T_WORK | Handle::ZERO_FILL).record;
    const Addr later = block(16);
    (void)later;
    mem_free(k(), below_handle);
    EXPECT_EQ(g3_pick_at_point(k(), screen, 10, 10, 0).obj, 0u);
    EXPECT_EQ(g3_alloc_polygon(m(), st(), 100), 0u);
    g3_flush_frame(k(), screen);
    EXPECT_TRUE(seen.polygons.empty());
}

// A link that leaves the pool ends the walk instead of reading elsewhere.
TEST_F(FlushTest, ABrokenLinkEndsItsList) {
    const Addr first = file(100);
    const Addr second = file(100);
    m().set(second, FR::next, first + 4);  // between records
    g3_flush_frame(k(), screen);
    EXPECT_EQ(drawn(), (std::vector<Addr>{second}));
    m().set(second, FR::next, second);  // a loop
    seen = {};
    g3_flush_frame(k(), screen);
    EXPECT_EQ(seen.polygons.size(), static_cast<std::size_t>(WorkBuffer::kPoolRecords));
}

}  // namespace
}  // namespace orvane

// The sky of a 3-D screen on a small work screen: the bands above and
// below, the wrap of the panorama with the heading, the doubled sky, the
// three horizon modes, and the owner that must be alive.
#include <gtest/gtest.h>

#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/program.h"
#include "kernel/screen.h"
#include "tests/engine/sprite_fixture.h"

namespace orvane {
namespace {

using Rows = std::vector<std::string>;

// An entity at handle 192 whose program's item 1 is the sky: 4 x 2 texels,
// 1 2 3 4 over 5 6 7 8. The screen's horizon is its centre row 3.
struct SkyKernel : test::SpriteKernel {
    static constexpr std::uint16_t kOwner = 192;

    SkyKernel() {
        k().arena.table = alloc(16 * Handle::kSize);
        k().arena.count = 16;
        const Addr record = k().arena.table + kOwner;
        const Addr ctx = alloc(Entity::kHeaderSize + 0x100) + Entity::kHeaderSize;
        m().set(record, Handle::obj, static_cast<std::int32_t>(ctx - record));
        m().set(record, Handle::type, Handle::T_ENTITY);
        m().set(record, Handle::pool, Handle::POOL_BOTTOM);
        const Addr program = alloc(Program::kSlots + 2 * 4);
        m().set(program, Program::item_count, std::uint16_t{2});
        m().set(ctx, Entity::program, program);
        sky = image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
        m().put32(program + Program::kSlots + 4, sky - (program + Program::kSlots + 4));

        screen = alloc(Screen::kSize);
        m().set(screen, Screen::backdrop_owner, kOwner);
        m().set(screen, Screen::backdrop_item, std::uint16_t{1});
        m().set(screen, Screen::backdrop_flags, std::uint16_t{3});
        m().set(screen, Screen::backdrop_width, std::int16_t{256});
        m().set(screen, Screen::backdrop_value, std::int32_t{1000});
        m().set(screen, Screen::centre_y, std::int16_t{3});
        m().set(screen, Screen::proj_h, std::int16_t{100});
        m().set(screen, Screen::proj_v, std::int16_t{100});
        m().set(screen, Screen::cam_scale, std::uint16_t{0x100});
        clip(0, 0, 7, 7);
    }
    Rows drawn() {
        spr_draw_sky_as<std::uint16_t>(k(), screen);
        return rows(work);
    }
    Addr sky = 0, screen = 0;
};

TEST(Sky, BandsAboveAndBelowAndThePanoramaWrappedByTheHeading) {
    struct Case {
        const char* what;
        std::uint16_t flags;
        std::int16_t heading;
        std::int16_t clip_x2;
        Rows want;
    } cases[] = {
        {"level", 3, 0, 7,
         {"11111111", "11111111", "11111111", "12341234", "56785678", "55555555", "55555555", "55555555"}},
        // One column of heading to the right starts the row one texel earlier.
        {"turned", 3, 16, 7,
         {"11111111", "11111111", "11111111", "41234123", "85678567", "55555555", "55555555", "55555555"}},
        {"turned, cut to four", 3 | 0x100, 16, 7,
         {"11111111", "11111111", "11111111", "12341234", "56785678", "55555555", "55555555", "55555555"}},
        {"no bottom band", 3 | 0x400, 0, 7,
         {"11111111", "11111111", "11111111", "12341234", "56785678", "........", "........", "........"}},
        // The horizon at row 3 puts a doubled sky's top on the even row 2.
        {"doubled", 3 | 0x200, 0, 7,
         {"11111111", "11111111", "11223344", "11223344", "55667788", "55667788", "55555555", "55555555"}},
        // A panorama far narrower than the window wraps as often as it needs.
        {"narrow", 3, 0, 13,
         {"11111111111111", "11111111111111", "11111111111111", "12341234123412", "56785678567856",
          "55555555555555", "55555555555555", "55555555555555"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkyKernel s;
        s.clip(0, 0, c.clip_x2, 7);
        s.m().set(s.screen, Screen::backdrop_flags, c.flags);
        s.m().set(s.screen, Screen::cam_az, c.heading);
        Rows got = s.drawn();
        for (std::string& r : got) r.resize(static_cast<std::size_t>(c.clip_x2 + 1));
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(s.rows(s.work)[0].substr(static_cast<std::size_t>(c.clip_x2 + 1)),
                  std::string(static_cast<std::size_t>(15 - c.clip_x2), '.'));  // nothing outside the clip
    }
}

TEST(Sky, TheHostIsAskedFirstWithTheSegmentAndItsAnswerStopsTheDrawing) {
    SkyKernel s;
    s.m().set(s.screen, Screen::cam_az, std::int16_t{16 * 3});
    s.display.answer_sky = true;
    EXPECT_EQ(s.drawn(), Rows(8, std::string(16, '.')));
    ASSERT_EQ(s.display.skies.size(), 1u);
    const SkyParam& p = s.display.skies[0];
    EXPECT_EQ(p.start_column, 1);  // -3 modulo 4
    EXPECT_EQ(p.first_width, 3);   // to the panorama's end
    EXPECT_EQ(p.top, 3);
    EXPECT_EQ(p.x2, 7);
}

TEST(Sky, ModeThreeTakesTheHorizonFromThePitch) {
    SkyKernel s;
    // ((1000 x 4194) x 100) >> 22 = 99 rows below the centre, past the
    // window: the top band fills it.
    s.m().set(s.screen, Screen::cam_ax, std::int16_t{4194});
    s.display.answer_sky = true;
    s.drawn();
    EXPECT_EQ(s.display.skies.at(0).top, 3 + 99);
    s.m().set(s.screen, Screen::backdrop_flags, std::uint16_t{0x07});  // any other mode counts as 3
    s.drawn();
    EXPECT_EQ(s.display.skies.at(1).top, 3 + 99);
}

// Modes 1 and 2 carry points through the camera with some of its fields set
// to 0 for the call: what each ignores, and that every field comes back.
TEST(Sky, ModesOneAndTwoIgnoreTheCameraFieldsTheySetAside) {
    const auto top = [](std::uint16_t mode, std::int32_t cam_y, std::int16_t heading) {
        SkyKernel s;
        s.m().set(s.screen, Screen::backdrop_flags, mode);
        s.m().set(s.screen, Screen::cam_x, std::int32_t{777});
        s.m().set(s.screen, Screen::cam_y, cam_y);
        s.m().set(s.screen, Screen::cam_z, std::int32_t{20});
        s.m().set(s.screen, Screen::cam_az, heading);
        s.k().mtx->mode = 2;
        s.display.answer_sky = true;
        s.drawn();
        EXPECT_EQ(s.m().get(s.screen, Screen::cam_x), 777);
        EXPECT_EQ(s.m().get(s.screen, Screen::cam_y), cam_y);
        EXPECT_EQ(s.m().get(s.screen, Screen::cam_z), 20);
        EXPECT_EQ(s.m().get(s.screen, Screen::cam_az), heading);
        EXPECT_EQ(s.k().mtx->mode, 2);
        return s.display.skies.at(0).top;
    };
    // Mode 2: the point at the sky distance, raised by the camera's height.
    EXPECT_EQ(top(2, 0, 0), 3 - 20 * 100 / 1000);
    EXPECT_EQ(top(2, 5000, 4096), top(2, 0, 0));
    // Mode 1: the camera's y moves the point's depth, so the horizon with it.
    EXPECT_EQ(top(1, 0, 0), 3 - 20 * 100 / 1000);
    EXPECT_EQ(top(1, 1000, 0), 3 - 20 * 100 / 2000);
}

TEST(Sky, ADeadOwnerIsReportedAndAnEmptyPanoramaDrawsNothing) {
    // The report writes its message on the work screen; the sky adds nothing.
    const auto report_only = [] {
        SkyKernel r;
        con_report_error(r.k(), KernelError::SkyEntityKilled);
        return r.rows(r.work);
    };
    {
        SkyKernel s;
        s.m().set(s.k().arena.table + SkyKernel::kOwner, Handle::pool, Handle::POOL_FREE);
        EXPECT_EQ(s.drawn(), report_only());
        EXPECT_EQ(s.t.host.errors_, std::vector<KernelError>{KernelError::SkyEntityKilled});
    }
    for (const std::uint16_t owner : {0, 100, 0xFFE0}) {
        SkyKernel s;
        s.m().set(s.screen, Screen::backdrop_owner, owner);
        EXPECT_EQ(s.drawn(), report_only());
        EXPECT_EQ(s.t.host.errors_, std::vector<KernelError>{KernelError::SkyEntityKilled});
    }
    for (const auto& [w, h] : {std::pair{0, 2}, {4, 0}}) {
        SkyKernel s;
        s.m().set(s.sky, ImageItem::width, static_cast<std::uint16_t>(w));
        s.m().set(s.sky, ImageItem::height, static_cast<std::uint16_t>(h));
        EXPECT_EQ(s.drawn(), Rows(8, std::string(16, '.')));
    }
}

}  // namespace
}  // namespace orvane

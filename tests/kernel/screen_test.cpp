// Screens and scenes through real byte code: set-up and the display list,
// the camera, the clip rectangle, the colour tables, the calls that mirror
// settings to the renderer, scene rings, and records whose links and
// offsets a script wrote.
#include "kernel/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/image_item.h"
#include "engine/matrix_state.h"
#include "kernel/arena.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/scene.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

using namespace test;

// These are offsets, not addresses: script operands take them as they are, while at() adds main's
// context for the test's own reads and writes. All of them lie below kMainVars, so each record
// starts inside main's variables.
constexpr std::uint16_t S1 = 0x1000, S2 = 0x1200, S3 = 0x1400;  // screens in main's variables
constexpr std::uint16_t SC = 0x2000;                              // a scene
constexpr std::uint16_t A = 0x200, B = 0x600;                     // object arrays
constexpr std::uint16_t G = 0x100;                                // results
// The size in bytes of main's variables. Two tests below place a record close to this end so that
// it cannot fit.
constexpr std::uint32_t kMainVars = 0x3000;

// A whole number as a script writes it. Script numbers carry six fraction bits, so an opcode that
// takes its operand raw sees v * 64: n(2) moves a camera by 128, while n(100) as an angle stays
// 100.
Operand n(std::int32_t v) { return ex::num(v); }

// What the screens handed on, recorded.
struct Calls {
    // Each vector grows by one entry per call, so a test can check how often a hook ran as well as
    // what it was given.
    std::vector<ViewportArgs> viewport;
    std::vector<std::array<std::int32_t, 4>> colour_scale;
    std::vector<FogPaletteArgs> fog;
    std::vector<std::int32_t> clear_textures;
    std::vector<Addr> lighting;
    std::vector<std::pair<std::uint32_t, Addr>> sky;
};
// The fakes capture nothing, so they reach the record of the running test through this pointer.
// play points it at the fixture's calls and TearDown clears it.
Calls* g_calls = nullptr;

// Builds an image one row high and w pixels wide, all of index 0. The width is stored low byte
// first; the height fits its low byte, and its high byte stays 0 from the fill.
Bytes image_item(std::uint16_t w) {
    Bytes b(ImageItem::kPixels + w, 0);
    b[0] = orvane::Item::IMAGE;
    b[ImageItem::width.off] = static_cast<std::uint8_t>(w);
    b[ImageItem::width.off + 1] = static_cast<std::uint8_t>(w >> 8);
    b[ImageItem::height.off] = 1;
    return b;
}

// main yields once, so that the test can lay out its arrays and fakes,
// then runs `body` turn by turn, then yields for ever.
class ScreenTest : public ::testing::Test {
public:
    // Starts main with `body` and swaps the renderer hooks for recording fakes. On return main
    // stands at its first yield and nothing of `body` has run: the first turn() after this does
    // that. A failed start returns from play alone, not from the calling test.
    void play(const std::function<void(Asm&)>& body, std::vector<Bytes> items = {image_item(8)}) {
        ASSERT_EQ(g->run_main(body, kMainVars, std::move(items)), 0);
        // Emptied after main has started, so a test that plays several games in a loop begins each
        // with no recorded calls.
        calls = {};
        g_calls = &calls;
        Kernel& k = g->k();
        // The hooks are replaced in a copy, and the kernel is pointed at it once it is complete.
        // The variant the game started with keeps its own hooks.
        variant = *k.variant;
        variant.with_kernel_routines();
        variant.screen.viewport = [](Kernel&, const ViewportArgs& a) { g_calls->viewport.push_back(a); };
        // The trailing address is dropped; the tests look at the four numbers.
        variant.screen.colour_scale = [](Kernel&, std::int32_t a, std::int32_t r, std::int32_t gr, std::int32_t b, Addr) {
            g_calls->colour_scale.push_back({a, r, gr, b});
        };
        variant.screen.fog_palette = [](Kernel&, const FogPaletteArgs& a) { g_calls->fog.push_back(a); };
        variant.screen.clear_textures = [](Kernel&, std::int32_t v) { g_calls->clear_textures.push_back(v); };
        variant.screen.lighting_params = [](Kernel&, std::uint32_t s) { g_calls->lighting.push_back(s); };
        variant.screen.sky_load = [](Kernel&, std::uint32_t f, std::uint32_t i) { g_calls->sky.emplace_back(f, i); };
        // The records as the opcodes left them: the display pass would clear
        // the moved flags at each frame's end.
        variant.kernel.display_frame = [](Kernel& kk) { ++kk.frame_count; };
        // The kernel keeps this pointer from here on, so the copy has to be a member of the
        // fixture and not a local of play.
        k.variant = &variant.variant;
    }
    // A fresh game for a case of a table: S1 is set up and current, then
    // `code` runs in the same turn or, with `later`, in the next.
    void play_on_s1(const std::function<void(Asm&)>& code, bool later = false) {
        // A new game gives each case untouched variables and an untouched display list. With
        // `later`, the first turn() performs just the set-up, which lets the test overwrite S1's
        // fields before a second turn() runs `code`; without it one turn() does both.
        g = std::make_unique<Game>();
        play([&](Asm& a) {
            a.op("scr_op_init", {arg::w(S1)});
            if (later) a.yield();
            code(a);
            a.yield();
        });
    }
    void TearDown() override { g_calls = nullptr; }
    // Runs main up to its next yield. Checks placed between two calls see the state that one
    // stretch of script left behind.
    void turn() { ASSERT_TRUE(g->step()); }

    Memory& m() { return g->m(); }
    Kernel& k() { return g->k(); }
    // Added to main_ctx afresh at each call, so it needs a game that has been started by play;
    // before that there is no main to point into.
    Addr at(std::uint16_t off) { return k().main_ctx + off; }
    // The last 3-D frame as the picks read it: a quad of `obj` over the
    // pixels (x1, y1) to (x2, y2), filed at `depth` in a work buffer's pool.
    void file_quad(Addr obj, std::int32_t depth, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
        // Writes by hand the face record that drawing would leave, because the fake display pass
        // draws nothing. The opcodes that answer from the last frame then find `obj` at this place
        // and depth.
        FaceState& st = *k().g3;
        // The work buffer is made on first use, zero-filled, and its buckets are reset just that
        // once, so a further quad would join the ones already filed.
        if (pool == 0) {
            pool = mem_alloc(k(), WorkBuffer::kSize, Handle::T_WORK | Handle::ZERO_FILL).block;
            g3_reset_buckets(st, pool);
        }
        const Addr rec = g3_alloc_polygon(m(), st, depth);
        ASSERT_NE(rec, 0u);
        m().set(rec, FaceRecord::facflag, 0x8000u);
        m().set(rec, FaceRecord::depth, static_cast<std::uint16_t>(depth));
        m().set(rec, FaceRecord::obj, obj);
        // The corners go round the outline: (x1, y1), (x2, y1), (x2, y2), (x1, y2). Listing both
        // left corners first would give a crossed shape instead of a rectangle.
        const std::int16_t xs[] = {x1, x2, x2, x1}, ys[] = {y1, y1, y2, y2};
        for (int c = 0; c < 4; ++c) {
            // Vertices are in sixteenths of a pixel, so pixel 100 is stored as 1600.
            m().set(rec + FaceRecord::corner(c), ScreenVertex::x, std::int32_t{xs[c]} * 16);
            m().set(rec + FaceRecord::corner(c), ScreenVertex::y, std::int32_t{ys[c]} * 16);
        }
        // The bounding box repeats the corners in the same sixteenths but in 16 bits, so pixel
        // 2047, stored as 32752, is the last that fits.
        m().set(rec, FaceRecord::x_min, static_cast<std::int16_t>(x1 * 16));
        m().set(rec, FaceRecord::y_min, static_cast<std::int16_t>(y1 * 16));
        m().set(rec, FaceRecord::x_max, static_cast<std::int16_t>(x2 * 16));
        m().set(rec, FaceRecord::y_max, static_cast<std::int16_t>(y2 * 16));
    }
    // Reads a field of the record at an offset in main's variables; the field's own type decides
    // the width and sign of the result, which is why the expected values below are written as
    // signed or unsigned to match.
    template <class T>
    T get(std::uint16_t s, Field<T> f) { return m().get(at(s), f); }
    std::vector<Addr> list() { return scr_display_list(k()); }
    std::vector<std::uint8_t> flags(std::initializer_list<std::uint16_t> ss) {
        std::vector<std::uint8_t> out;
        for (const std::uint16_t s : ss) out.push_back(get(s, Screen::flags));
        return out;
    }
    // Writes the four-byte header that stands just before an array's first record: a 16-bit
    // length, a zero byte and 0xFF. The length counts 8 bytes more than the records. It has to be
    // called after play, when main's block exists, and before the turn whose script puts the
    // array.
    void make_array(std::uint16_t off, std::uint32_t count) {
        const Addr v = at(off);
        m().put8(v - 1, 0xFF);
        m().put8(v - 2, 0);
        m().put16(v - 4, count * Obj::kSize + 8);
    }
    // Gives the objects between a ring's two sentinels, in order. The walk must have reached both
    // head and tail: one node is cut from each end without a check, so an empty ring gives an
    // empty list, but a broken ring would lose an object. The compaction test calls obj_ring_nodes
    // directly for that reason.
    std::vector<Addr> ring(std::uint16_t sc) {
        std::vector<Addr> out;
        for (const Addr node : obj_ring_nodes(k(), at(sc))) out.push_back(node);
        return std::vector<Addr>(out.begin() + 1, out.end() - 1);  // sentinels left out
    }

    std::unique_ptr<Game> g = std::make_unique<Game>();
    VariantCopy variant;
    Calls calls;
    // Zero until file_quad first needs a work buffer, then that buffer's block.
    Addr pool = 0;
};

// --- set-up and the display list -----------------------------------------------------

TEST_F(ScreenTest, SetUpGivesDefaultsOnceAndListsTheScreenHidden) {
    // Three turns: S1 is set up, then given a type and a size, then set up again after S2. The
    // values set in the second turn show whether the third one reset them.
    play([](Asm& a) {
        a.op("scr_op_init", {arg::w(S1)}).yield();
        a.op("scr_op_set_type", {n(6)}).op("scr_op_set_size", {n(100), n(50)}).yield();
        a.op("scr_op_init", {arg::w(S2)}).op("scr_op_init", {arg::w(S1)}).yield();
    });
    turn();
    // The entity remembers its current screen as an offset into the variables, so the comparison
    // is with S1 and not at(S1).
    EXPECT_EQ(m().get(k().main_ctx, Entity::screen), S1);
    EXPECT_EQ(get(S1, Screen::flags), Screen::F_HIDDEN);
    EXPECT_EQ(get(S1, Screen::set_up), 1);
    // Clip corners are inclusive, hence the 1 taken off: a display 640 wide ends at column 639.
    EXPECT_EQ(get(S1, Screen::clip_x2), k().logical.width - 1);
    EXPECT_EQ(get(S1, Screen::clip_y2), k().logical.height - 1);
    EXPECT_EQ(get(S1, Screen::height), k().logical.height);
    EXPECT_EQ(get(S1, Screen::target), k().logical.pixels);
    EXPECT_EQ(list(), std::vector<Addr>{at(S1)});
    turn();
    turn();
    // The second set-up only made it current again.
    EXPECT_EQ(m().get(k().main_ctx, Entity::screen), S1);
    EXPECT_EQ(get(S1, Screen::type), 6);
    EXPECT_EQ(get(S1, Screen::width), 112);  // widened to 16-pixel columns
    // Rows are not widened as columns are: a height of 50 from row 0 ends at row 49.
    EXPECT_EQ(get(S1, Screen::clip_y2), 49);
    // S2 was added behind S1, and the repeated set-up of S1 neither moved it nor listed it a
    // second time.
    EXPECT_EQ(list(), (std::vector<Addr>{at(S1), at(S2)}));
}

TEST_F(ScreenTest, ShowMovesAScreenToTheEndAndHideKeepsItListed) {
    // The set_type in the fourth turn names no screen and so goes to the current one. That is S3,
    // the last set up; showing S1 and hiding S2 have not changed it.
    play([](Asm& a) {
        for (const std::uint16_t s : {S1, S2, S3}) a.op("scr_op_init", {arg::w(s)});
        a.yield();
        a.op("scr_op_show", {arg::w(S1)}).yield();
        a.op("scr_op_show", {arg::w(S1)}).yield();
        a.op("scr_op_hide", {arg::w(S2)}).op("scr_op_set_type", {n(6)}).op("scr_op_hide", {arg::w(S3)}).yield();
        a.op("scr_op_show", {arg::w(S3)}).yield();
    });
    turn();
    EXPECT_EQ(list(), (std::vector<Addr>{at(S1), at(S2), at(S3)}));
    turn();
    EXPECT_EQ(list(), (std::vector<Addr>{at(S2), at(S3), at(S1)}));
    // Showing replaces the hidden flag with the moved flag. S2 was not touched and still has the
    // flag from its set-up.
    EXPECT_EQ(flags({S1, S2}), (std::vector<std::uint8_t>{Screen::F_MOVED, Screen::F_HIDDEN}));
    // Already last: the order stays.
    m().set(at(S1), Screen::flags, Screen::F_HIDDEN);
    turn();
    EXPECT_EQ(list(), (std::vector<Addr>{at(S2), at(S3), at(S1)}));
    EXPECT_EQ(get(S1, Screen::flags), Screen::F_MOVED);
    // Hidden screens stay listed; a hidden 3-D screen drops the textures.
    turn();
    EXPECT_EQ(list(), (std::vector<Addr>{at(S2), at(S3), at(S1)}));
    EXPECT_EQ(flags({S2, S3}), (std::vector<std::uint8_t>{Screen::F_HIDDEN, Screen::F_HIDDEN}));
    // One call for two hides: S2 is not a 3-D screen, so hiding it leaves the textures alone.
    EXPECT_EQ(calls.clear_textures, std::vector<std::int32_t>{0});
    // Shown, a 3-D screen gets its work buffer and the frame rate restarts.
    EXPECT_EQ(get(S3, Screen::work_buffer), 0u);
    turn();
    const Addr work = get(S3, Screen::work_buffer);
    ASSERT_NE(work, 0u);
    EXPECT_EQ(m().get(work, Handle::type), WorkBuffer::kArenaType);
    // The other two screens never became 3-D, so they have no work buffer, although S1 has been
    // shown twice.
    EXPECT_EQ(get(S1, Screen::work_buffer), 0u);
    EXPECT_EQ(get(S2, Screen::work_buffer), 0u);
    EXPECT_EQ(k().debug->frame_rate, 20u);
    // S3 went from the middle to the end, which leaves S2 and S1 in their earlier order.
    EXPECT_EQ(list(), (std::vector<Addr>{at(S2), at(S1), at(S3)}));
}

// --- the camera and the rectangle ---------------------------------------------------

TEST_F(ScreenTest, CameraMovesSetMovedOnlyWhenSomethingChanged) {
    // Positions are kept raw, 64 to the unit: the start (64, 128, 192) is (1, 2, 3) to the script,
    // and a move of 2 along z gives 192 + 128 = 320.
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        std::array<std::int32_t, 3> pos;  // raw, from (64, 128, 192)
        bool moved;
    };
    const Case cases[] = {
        {"a move along z only", [](Asm& a) { a.op("scr_op_move_camera", {n(0), n(0), n(2)}); }, {64, 128, 320}, true},
        {"a move by nothing", [](Asm& a) { a.op("scr_op_move_camera", {n(0), n(0), n(0)}); }, {64, 128, 192}, false},
        {"a set to where it is", [](Asm& a) { a.op("scr_op_set_camera", {n(1), n(2), n(3)}); }, {64, 128, 192}, false},
        {"a set of one component", [](Asm& a) { a.op("scr_op_set_camera", {n(1), n(-2), n(3)}); }, {64, -128, 192},
         true},
        {"no current screen",
         [](Asm& a) { a.op("scr_op_init", {arg::w(0)}).op("scr_op_move_camera", {n(1), n(1), n(1)}); },
         {64, 128, 192}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The set-up must have a turn of its own. It leaves S1 hidden, and the flags have to be
        // cleared after that for the exact comparison at the end to show the camera opcode's
        // effect alone.
        play_on_s1(c.code, true);
        turn();
        m().set(at(S1), Screen::cam_x, 64);
        m().set(at(S1), Screen::cam_y, 128);
        m().set(at(S1), Screen::cam_z, 192);
        m().set(at(S1), Screen::flags, std::uint8_t{0});
        turn();
        EXPECT_EQ((std::array<std::int32_t, 3>{get(S1, Screen::cam_x), get(S1, Screen::cam_y), get(S1, Screen::cam_z)}),
                  c.pos);
        // Compared as a whole and not by one bit, so a flag set by mistake beside F_MOVED would be
        // noticed too.
        EXPECT_EQ(get(S1, Screen::flags), c.moved ? Screen::F_MOVED : 0);
    }
}

TEST_F(ScreenTest, TheCameraTurnsFollowsAndCentres) {
    // Mixes the two ways an operand is taken. Angles, centre and scale are whole numbers, so 100
    // turned by 1 is 101, while the follow offsets are raw, so 3 along z is stored as 192.
    play([](Asm& a) {
        a.op("scr_op_init", {arg::w(S1)});
        a.op("scr_op_set_camera_angles", {n(100), n(-200), n(0x7FFF)});
        a.op("scr_op_turn_camera", {n(1), n(2), n(1)});
        a.op("scr_op_follow_entity", {n(7), n(0x103), n(1), n(2), n(3), n(4), n(5), n(6)});
        a.op("scr_op_set_centre", {n(320), n(-240)}).op("scr_op_set_camera_scale", {n(9), n(300)}).yield();
    });
    turn();
    EXPECT_EQ(get(S1, Screen::cam_ax), 101);
    EXPECT_EQ(get(S1, Screen::cam_ay), -198);
    EXPECT_EQ(get(S1, Screen::cam_az), -0x8000);  // angles wrap at 16 bits
    EXPECT_EQ(get(S1, Screen::follow_handle), 7 * 64);  // the handle is taken raw
    // The operand was 0x103; bit 8 does not reach the field.
    EXPECT_EQ(get(S1, Screen::follow_flags), 3);
    EXPECT_EQ(get(S1, Screen::follow_z), 192);
    EXPECT_EQ(get(S1, Screen::follow_az), 6);
    EXPECT_EQ(get(S1, Screen::centre_y), -240);
    EXPECT_EQ(get(S1, Screen::cam_scale), 300);
    // The moved flag is added to the hidden one: moving the camera does not show the screen.
    EXPECT_EQ(get(S1, Screen::flags), Screen::F_HIDDEN | Screen::F_MOVED);
}

TEST_F(ScreenTest, OriginAndSizeAreClippedToTheDisplay) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        std::array<std::int16_t, 6> rect;  // x1, y1, x2, y2, width, height
        // What scr_has_area must answer. An empty rectangle is written with its end one before its
        // start on both axes, as in 700 to 699 and 0 to -1.
        bool area;
    };
    // Origins round down to a 16-pixel column and widths round up: 33 becomes 32, leaving 640 - 32
    // = 608 columns, and -20 leaves 620, widened to 624, so x2 is 623. An origin off the display
    // empties the rectangle but keeps the size, and 700 is not rounded. That kept size is why
    // coming back from row 900 to (16, 0) finds all 480 rows again.
    const Case cases[] = {
        {"a size larger than the display", [](Asm& a) { a.op("scr_op_set_size", {n(1000), n(1000)}); },
         {0, 0, 639, 479, 640, 480}, true},
        {"an origin left of and above it", [](Asm& a) { a.op("scr_op_set_origin", {n(-20), n(-5)}); },
         {0, 0, 623, 474, 624, 475}, true},
        {"an origin between columns", [](Asm& a) { a.op("scr_op_set_origin", {n(33), n(10)}); },
         {32, 10, 639, 479, 608, 470}, true},
        {"an origin off the display", [](Asm& a) { a.op("scr_op_set_origin", {n(700), n(0)}); },
         {700, 0, 699, -1, 640, 480}, false},
        {"a size of nothing", [](Asm& a) { a.op("scr_op_set_size", {n(0), n(10)}); }, {0, 0, -1, -1, 0, 10}, false},
        {"an origin off the display and back",
         [](Asm& a) { a.op("scr_op_set_origin", {n(0), n(900)}).op("scr_op_set_origin", {n(16), n(0)}); },
         {16, 0, 639, 479, 624, 480}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play_on_s1(c.code);
        turn();
        EXPECT_EQ((std::array<std::int16_t, 6>{get(S1, Screen::clip_x1), get(S1, Screen::clip_y1),
                                               get(S1, Screen::clip_x2), get(S1, Screen::clip_y2),
                                               get(S1, Screen::width), get(S1, Screen::height)}),
                  c.rect);
        EXPECT_EQ(scr_has_area(k(), at(S1)), c.area);
        // One bit is tested here because the screen is still hidden from its set-up, so the flags
        // are not F_MOVED alone.
        EXPECT_TRUE(get(S1, Screen::flags) & Screen::F_MOVED);
    }
}

// --- colour tables ---------------------------------------------------------------------

// ef with the display palette: flags, ramp, shade 5, fog (300, 20, 30),
// distance 1000, depth value 228, parameter 7, blend 1 and 2.
std::vector<Operand> tables(std::int32_t flags, std::int32_t ramp) {
    // Only the flags and the ramp differ between the calls below, so a change in the stored fog or
    // sizes comes from those two.
    return {n(flags), n(-1), n(ramp), n(5), n(300), n(20), n(30), n(1000), n(228), n(7), n(1), n(2)};
}

// The size decides whether a block is kept. Without a ramp it is 34 rows of 256 bytes plus a 256
// by 256 blend table, 8704 + 65536 = 74240 bytes; with a ramp the rows count twelve times, 104448
// + 65536 = 169984.
TEST_F(ScreenTest, ColourTablesAreSizedReusedAndReplaced) {
    play([](Asm& a) {
        a.op("scr_op_init", {arg::w(S1)}).op("scr_op_colour_tables", tables(0, 0)).yield();
        a.op("scr_op_colour_tables", tables(0, 0)).yield();
        a.op("scr_op_colour_tables", tables(0, 1)).yield();
        a.op("scr_op_colour_tables", tables(0x801, -3)).yield();
        a.op("scr_op_init", {arg::w(S2)}).op("scr_op_colour_tables", tables(0x200, 1)).yield();
    });
    turn();
    const Addr first = get(S1, Screen::tables);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(m().get(first, Handle::type), Handle::T_WORK);
    EXPECT_EQ(get(S1, Screen::table_size), 34 * 256 + 65536);
    EXPECT_EQ(get(S1, Screen::shade_levels), 32);
    // The depth operand 228 is stored as 100, which is 128 less.
    EXPECT_EQ(get(S1, Screen::fog_depth), 100);
    EXPECT_EQ(get(S1, Screen::table_flags), Screen::T_BUILT);
    // The blend table at the block's start: every row begins with its own
    // background index.
    for (const int row : {1, 77, 255}) EXPECT_EQ(m().u8(mem_block(k(), first) + row * 256), row);
    ASSERT_EQ(calls.fog.size(), 1u);
    // The renderer gets the red of 300 as the script gave it; the limit of 255 shows in the
    // background colour further down.
    EXPECT_EQ(calls.fog[0].red, 300);
    EXPECT_EQ(k().scr->fog_screen, at(S1));
    turn();
    EXPECT_EQ(get(S1, Screen::tables), first);  // the same size: the block is reused
    // Taken while the first block is still in use, so the next turn's difference is the new block
    // less the old one.
    const std::uint32_t free_before = mem_free_space(k());
    turn();
    // A fog ramp: twelve times the shade rows, in a new block; the old one is gone.
    const Addr ramped = get(S1, Screen::tables);
    EXPECT_NE(ramped, first);
    EXPECT_EQ(get(S1, Screen::table_size), 34 * 256 * 12 + 65536);
    // The new block takes 95744 bytes more than the old. If the old block had not been returned,
    // the sum would fall short of free_before by that block's whole size.
    EXPECT_EQ(mem_free_space(k()) + (34 * 256 * 12 + 65536) - (34 * 256 + 65536), free_before);
    EXPECT_EQ(m().get(first, Handle::pool), Handle::POOL_FREE);
    // The ramp makes the fog colour the background colour, where red is held to 255; 20 and 30
    // pass unchanged.
    EXPECT_EQ((std::array<std::uint8_t, 3>{get(S1, Screen::bg_red), get(S1, Screen::bg_green),
                                           get(S1, Screen::bg_blue)}),
              (std::array<std::uint8_t, 3>{255, 20, 30}));
    turn();
    // Doubled, a negative ramp counting as none, and the fog halved.
    EXPECT_EQ(get(S1, Screen::table_size), 2 * (34 * 256 + 65536));
    // The renderer is told the size of one of the two halves, 74240, and not that of the whole
    // block.
    EXPECT_EQ(get(S1, Screen::renderer_table_size), 34 * 256 + 65536);
    EXPECT_EQ(get(S1, Screen::fog_ramp), 0);
    EXPECT_EQ(get(S1, Screen::bg_red), 0);
    // Halved from 1000, as the depth below is halved from 100.
    EXPECT_EQ(get(S1, Screen::fog_distance), 500);
    EXPECT_EQ(get(S1, Screen::fog_depth), 50);
    turn();
    // No tables: the fog values change, nothing is built or remembered.
    EXPECT_EQ(get(S2, Screen::tables), 0u);
    // The stored fog red keeps the full 300, unlike a background component.
    EXPECT_EQ(get(S2, Screen::fog_red), 300);
    EXPECT_EQ(get(S2, Screen::table_flags), Screen::T_NO_TABLES | Screen::T_BUILT);
    // One call for each of S1's four turns, the reusing one included, and none for S2. The fog
    // screen therefore stays S1.
    EXPECT_EQ(calls.fog.size(), 4u);
    EXPECT_EQ(k().scr->fog_screen, at(S1));
    EXPECT_TRUE(g->t.host.errors_.empty());
}

TEST(ScreenTables, TheRunningCodeMovesWhenTheOldBlockLiesAboveItsProgram) {
    // main's block lies above kid's program; kid's tables of another size
    // free it mid-turn, and its program moves up under it.
    Game g;
    // Kid works on the same S1 as main, since screens lie in main's variables whichever entity
    // names them. Its ramp of 1 asks for a larger block than main's, which forces the old one to
    // be freed while kid's own code is running.
    Asm kid;
    kid.op("scr_op_init", {arg::w(S1)}).op("scr_op_colour_tables", tables(0, 1));
    // The store that follows the tables opcode is the proof: it has to be fetched from the
    // program's new place, in the same turn as the move.
    kid.let(dst::global_int(G), ex::num(5)).yield();
    kid.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    g.add("kid", kid);
    Asm a;
    // The order of these steps matters. Later blocks are placed below earlier ones, so main builds
    // its tables before loading kid; kid's program then lies under the block that will be freed.
    a.op("scr_op_init", {arg::w(S1)}).op("scr_op_colour_tables", tables(0, 0));
    a.op("res_op_load").e(ex::str("kid")).op("ent_op_live").e(ex::str("kid")).v(dst::global_long(G + 4));
    a.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add(ProgramImage("main").with_code(a.bytes()).with_vars(kMainVars).with_handles(48));
    g.run(1);
    // Kid got past the opcode and stored its 5.
    EXPECT_EQ(g.gint(G), 5);
    // The size with a ramp shows that kid's tables did replace main's on the shared screen, so the
    // old block really was freed.
    EXPECT_EQ(g.m().get(g.k().main_ctx + S1, Screen::table_size), 34 * 256 * 12 + 65536);
    EXPECT_TRUE(g.t.host.errors_.empty());
}

// --- what the renderer is told ------------------------------------------------------

TEST_F(ScreenTest, ProjectionColourScaleAndListenerAreStoredAndHandedOn) {
    // The projection comes after origin, size and centre because it hands the rectangle and the
    // centre on with its own numbers. The tables come last so that the fog step can be seen to
    // appear only once there are shade levels.
    play([](Asm& a) {
        a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_origin", {n(16), n(8)});
        a.op("scr_op_set_size", {n(320), n(200)}).op("scr_op_set_centre", {n(300), n(200)});
        a.op("scr_op_projection", {n(256), n(7), n(240), n(10), n(4000)}).yield();
        a.op("scr_op_colour_scale", {n(1), n(2), n(3), n(4)});
        a.op("scr_op_set_listener", {n(9), n(1), n(2), n(3), n(500)}).yield();
        a.op("scr_op_colour_tables", tables(0, 0)).yield();
    });
    turn();
    ASSERT_EQ(calls.viewport.size(), 1u);
    const ViewportArgs& v = calls.viewport[0];
    EXPECT_EQ((std::array<std::int32_t, 10>{v.proj_x, v.proj_y, v.near, v.far, v.x, v.y, v.width, v.height,
                                            v.centre_x, v.centre_y}),
              (std::array<std::int32_t, 10>{256, 240, 10, 4000, 16, 8, 320, 200, 300, 200}));
    EXPECT_EQ(get(S1, Screen::proj_mid), 7);
    // Half of the far distance, 4000.
    EXPECT_EQ(get(S1, Screen::sphere_y), 2000);
    EXPECT_EQ(get(S1, Screen::sphere_radius), 2201);
    // The puts' chain flags are set against the smallest sphere radius.
    EXPECT_EQ(k().mtx->min_sphere_radius, 2201 / 16);
    // The fog starts at a quarter of the far distance.
    EXPECT_EQ(get(S1, Screen::fog_start), 1000);
    EXPECT_EQ(k().scr->projection_screen, at(S1));
    EXPECT_TRUE(calls.lighting.empty());  // no shade levels yet
    turn();
    // The first operand was 1 yet the renderer is given 0; the next line shows that the screen
    // itself keeps the 1.
    EXPECT_EQ(calls.colour_scale, (std::vector<std::array<std::int32_t, 4>>{{0, 2, 3, 4}}));
    EXPECT_EQ(m().u16(at(S1) + Screen::kColourScale), 1);
    EXPECT_EQ(k().scr->colour_scale_screen, at(S1));
    // The listener's position is raw, so (1, 2, 3) becomes (64, 128, 192), while the falloff is a
    // whole number.
    EXPECT_EQ((std::array<std::int32_t, 4>{get(S1, Screen::listener_x), get(S1, Screen::listener_y),
                                           get(S1, Screen::listener_z), get(S1, Screen::sound_falloff)}),
              (std::array<std::int32_t, 4>{64, 128, 192, 500}));
    turn();
    // With 32 shade levels the fog rebuilds the lighting: depth 100 x 512 over far - far / 4.
    EXPECT_EQ(calls.lighting, std::vector<Addr>{at(S1)});
    // 51200 / 3000 in integers, which is 17.
    EXPECT_EQ(get(S1, Screen::fog_step), 100 * 512 / 3000);
}

TEST_F(ScreenTest, SettingsLandInTheirFields) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        // Takes the fixture by reference, which works because the fixture's members are public: a
        // test's class could not reach protected members through a plain ScreenTest&.
        std::function<void(ScreenTest&)> check;
    };
    // In the options case bit 8 chooses between setting and clearing: 0x1A1 sets 0xA1, then 0x21
    // without that bit clears 0x21, which leaves 0x80.
    const Case cases[] = {
        {"options set and cleared",
         [](Asm& a) { a.op("scr_op_flags", {n(0x1A1)}).op("scr_op_flags", {n(0x21)}); },
         [](ScreenTest& t) { EXPECT_EQ(t.get(S1, Screen::options), 0x80); }},
        {"a background colour",
         [](Asm& a) { a.op("scr_op_background", {n(-1)}).op("scr_op_background", {n(0x102030)}); },
         [](ScreenTest& t) {
             // The first call, with -1, had set O_NO_CLEAR; giving a real colour takes it off
             // again.
             EXPECT_EQ(t.get(S1, Screen::options), 0);
             // The index is the operand's low byte, so for 0x102030 it equals the blue component.
             EXPECT_EQ(t.get(S1, Screen::background_index), 0x30);
             EXPECT_EQ(t.get(S1, Screen::bg_red), 0x10);
             EXPECT_EQ(t.get(S1, Screen::bg_blue), 0x30);
         }},
        {"no background clear", [](Asm& a) { a.op("scr_op_background", {n(-1)}); },
         [](ScreenTest& t) { EXPECT_EQ(t.get(S1, Screen::options), Screen::O_NO_CLEAR); }},
        // The cache stays on between frames: the display pass ends in mode 2.
        {"the transform cache", [](Asm& a) { a.op("scr_op_transform_cache", {n(1)}); },
         [](ScreenTest& t) {
             EXPECT_EQ(t.get(S1, Screen::options), Screen::O_CACHE);
             EXPECT_EQ(t.k().mtx->between_frames, 1);
             // Called directly because play put a fake in the variant that just counts frames.
             scr_display_frame(t.k());
             EXPECT_EQ(t.k().mtx->mode, 2);
             EXPECT_TRUE(t.g->t.host.log_.empty());
         }},
        {"the transform cache on and off again",
         [](Asm& a) { a.op("scr_op_transform_cache", {n(1)}).op("scr_op_transform_cache", {n(0)}); },
         [](ScreenTest& t) {
             EXPECT_EQ(t.get(S1, Screen::options), 0);
             EXPECT_EQ(t.k().mtx->between_frames, 0);
             scr_display_frame(t.k());
             // With the cache switched off the same display pass ends in mode 0, not 2.
             EXPECT_EQ(t.k().mtx->mode, 0);
         }},
        {"render parameters", [](Asm& a) {
             // The flags field keeps the low half of 0x10005, which is 5.
             std::vector<Operand> ops = {n(0x10005)};
             for (int i = 1; i <= 10; ++i) ops.push_back(n(100 * i));
             a.op("scr_op_render_params", ops);
         },
         [](ScreenTest& t) {
             EXPECT_EQ(t.get(S1, Screen::render_flags), 5);
             EXPECT_EQ(t.m().s32(t.at(S1) + Screen::kDistances), 100);
             // Distances are four bytes each, so 32 bytes on is the ninth, 900. The tenth value,
             // 1000, is the sound falloff and not a distance.
             EXPECT_EQ(t.m().s32(t.at(S1) + Screen::kDistances + 32), 900);
             EXPECT_EQ(t.get(S1, Screen::sound_falloff), 1000);
         }},
        {"view bounds", [](Asm& a) { a.op("scr_op_set_view_bounds", {n(1), n(2), n(3), n(4), n(5), n(-6)}); },
         [](ScreenTest& t) {
             // The sixth bound, 20 bytes in. It is stored as -6 and not -384, so the bounds are
             // whole numbers and not raw ones.
             EXPECT_EQ(t.m().s32(t.at(S1) + Screen::kViewBounds + 20), -6);
             EXPECT_TRUE(t.get(S1, Screen::flags) & Screen::F_MOVED);
         }},
        {"a link to the entity's own variable", [](Asm& a) { a.op("scr_op_link_object", {n(0), arg::array(0x40)}); },
         [](ScreenTest& t) {
             // A variable of the entity is kept as its handle with an offset, whereas the global
             // in the next case has handle 0, which is how the two are told apart.
             EXPECT_EQ(t.get(S1, Screen::link_handle), t.k().main_handle);
             EXPECT_EQ(t.get(S1, Screen::link_offset), 0x40);
         }},
        {"a link to a global", [](Asm& a) { a.op("scr_op_link_object", {n(0), arg::global_array(0x44)}); },
         [](ScreenTest& t) {
             EXPECT_EQ(t.get(S1, Screen::link_handle), 0);
             EXPECT_EQ(t.get(S1, Screen::link_offset), 0x44);
         }},
        {"presenting by flipping", [](Asm& a) { a.op("scr_op_3d_display_on"); },
         [](ScreenTest& t) { EXPECT_EQ(t.k().page_flip, 1); }},
        {"a backdrop twice the picture's width, at half scale",
         [](Asm& a) { a.op("scr_op_backdrop", {n(0x201), n(0), n(77), n(2048)}); },
         [](ScreenTest& t) {
             // The item made by play is 8 pixels wide; doubled and then taken at half scale it
             // comes to 8 again.
             EXPECT_EQ(t.get(S1, Screen::backdrop_width), 8);
             EXPECT_EQ(t.get(S1, Screen::backdrop_value), 77);
             EXPECT_EQ(t.get(S1, Screen::backdrop_owner), t.k().main_handle);
             EXPECT_EQ(t.k().scr->backdrop_screen, t.at(S1));
             // The slot's first word is an offset counted from the slot itself, so the item's
             // address is the slot plus that word.
             const Addr slot = t.get(S1, Screen::backdrop_slot);
             ASSERT_NE(slot, 0u);
             // The image item itself, where the slot's offset leads.
             EXPECT_EQ(t.calls.sky, (std::vector<std::pair<std::uint32_t, Addr>>{
                                        {0x201, slot + static_cast<Addr>(t.m().s32(slot))}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play_on_s1(c.code);
        // Options and page_flip are zeroed before the turn, so a value other than zero read
        // afterwards was written during it.
        m().set(at(S1), Screen::options, std::uint8_t{0});
        k().page_flip = 0;
        turn();
        c.check(*this);
        EXPECT_TRUE(g->t.host.errors_.empty());
    }
}

// --- scenes ------------------------------------------------------------------------------

TEST_F(ScreenTest, ARingHoldsItsObjectsInFirstPutOrderAcrossArrays) {
    // A is put, then B, and only then is a second record of A appended. If the ring were ordered
    // by array, A's two records would stand together.
    play([](Asm& a) {
        a.op("obj_op_define_scene", {arg::w(SC), arg::w(1), arg::w(2)});
        a.op("obj_op_put", {obj::whole(A), n(0)}).op("obj_op_put", {obj::whole(B), n(0)});
        a.op("obj_op_put_append", {obj::whole(A), n(0)}).yield();
    });
    make_array(A, 3);
    make_array(B, 3);
    turn();
    EXPECT_EQ(m().get(k().main_ctx, Entity::scene), SC);
    EXPECT_EQ(obj_scene_chain(k()), std::vector<Addr>{at(SC)});
    // The appended record is A's second, one Obj::kSize on, and it stands after B.
    EXPECT_EQ(ring(SC), (std::vector<Addr>{at(A), at(B), at(A) + Obj::kSize}));
    EXPECT_TRUE(g->t.host.errors_.empty());
}

TEST_F(ScreenTest, ASceneDefinedAgainIsChainedOnceAndItsOldObjectsLeaveTheRingAndTheScreen) {
    // First turn: a shown screen with two objects in its scene. Second: the scene is defined
    // again. Third: one of the two objects is put back.
    play([](Asm& a) {
        a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_scene", {arg::w(SC)}).op("scr_op_show", {arg::w(S1)});
        a.op("obj_op_define_scene", {arg::w(SC)}).op("obj_op_put", {obj::whole(A), n(0)});
        a.op("obj_op_put", {obj::whole(B), n(0)}).yield();
        a.op("obj_op_define_scene", {arg::w(SC)}).yield();
        a.op("obj_op_put", {obj::whole(B), n(0)}).yield();
    });
    make_array(A, 2);
    make_array(B, 2);
    turn();
    ASSERT_EQ(ring(SC).size(), 2u);
    // Both placed on the shown screen: leaving the ring erases them there.
    const ScrRect places[] = {{0, 0, 7, 7}, {100, 50, 107, 57}};
    // Nothing is really drawn under the fake display pass, so the state and the rectangles are
    // written as if both objects had been placed on the screen.
    for (int i = 0; i < 2; ++i) {
        const Addr o = at(i == 0 ? A : B);
        m().set(o, Obj::state, std::uint8_t{0});
        m().set(o, Obj::rect_x1, places[i].x1);
        m().set(o, Obj::rect_y1, places[i].y1);
        m().set(o, Obj::rect_x2, places[i].x2);
        m().set(o, Obj::rect_y2, places[i].y2);
    }
    turn();
    // Both are main's images, of main's dirty group: one record holds both.
    ASSERT_EQ(k().fenlist_count, 1u);
    // The box round both places runs from (0, 0) to (107, 57). Its right edge is widened to the
    // end of a 16-pixel column, 111, while the rows stay exact.
    EXPECT_EQ(k().scr->fenlist[0].rect, (ScrRect{0, 0, 111, 57}));
    EXPECT_EQ(obj_scene_chain(k()), std::vector<Addr>{at(SC)});
    EXPECT_TRUE(ring(SC).empty());
    for (const std::uint16_t arr : {A, B}) {
        // Both links are cleared in the old objects, so neither record can lead a walk into the
        // new ring.
        EXPECT_EQ(m().get(at(arr), Obj::ring_prev), 0u);
        EXPECT_EQ(m().get(at(arr), Obj::ring_next), 0u);
    }
    // A re-put joins the new ring; the record left alone stays out of it.
    turn();
    EXPECT_EQ(ring(SC), std::vector<Addr>{at(B)});
    // The way back from the tail is checked as well, since walking forwards would not notice a
    // wrong ring_prev.
    EXPECT_EQ(m().get(at(SC) + Scene::kTail, Obj::ring_prev), at(B));
}

// Scenes live in main's variables, whichever entity defines one: the
// chain never leads into another entity's block, which dies.
TEST_F(ScreenTest, ASceneDefinedByAnotherEntityIsMains) {
    Asm child;
    child.op("obj_op_define_scene", {arg::w(0x300)}).label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    // The child's variables are large enough for offset 0x300 to fall inside them too, so a scene
    // written to the wrong block would show there.
    g->add(ProgramImage("child").with_code(child.bytes()).with_vars(0x400));
    play([](Asm& a) {
        a.op("res_op_load", {ex::str("child")});
        a.op("ent_op_live", {ex::str("child"), dst::global_long(0x84)}).yield().yield();
    });
    turn();
    turn();
    // From the handle in main's long to its record, and from there to the child's own variables,
    // where the scene must not be.
    const Addr cctx = mem_object(k(), ent_handle_record(k(), static_cast<std::uint32_t>(g->glong(0x84))));
    EXPECT_EQ(obj_scene_chain(k()), std::vector<Addr>{at(0x300)});
    // An empty ring has its head linked straight to its tail.
    EXPECT_EQ(m().get(at(0x300) + Scene::kHead, Obj::ring_next), at(0x300) + Scene::kTail);
    EXPECT_EQ(m().get(cctx + 0x300 + Scene::kHead, Obj::ring_next), 0u) << "nothing written in the child's variables";
    // The child still remembers the scene as current, by an offset that counts from main's
    // variables.
    EXPECT_EQ(m().get(cctx, Entity::scene), 0x300);
    EXPECT_TRUE(g->t.host.errors_.empty());
}

// --- picks ----------------------------------------------------------------------------------

TEST_F(ScreenTest, TheTwoDPickProbesAlongTheScreensDepth) {
    // For types 1, 2, 4 and 6 the row is measured up from the centre, 100 - 30 = 70; type 0 takes
    // 30 as it is. Types 2 and 4 put it in y and the others in z. The box is 1 wide except along
    // the depth, where it has the largest 32-bit length: along z for type 2, along y for the rest.
    struct Case {
        std::uint8_t type;
        std::array<std::int32_t, 6> probe;  // x, y, z and the box size
    };
    // centre y 100; the point (5, 30).
    const Case cases[] = {
        {0, {5, 0, 30, 1, 2147483647, 1}},
        {1, {5, 0, 70, 1, 2147483647, 1}},
        {2, {5, 70, 0, 1, 1, 2147483647}},
        {4, {5, 70, 0, 1, 2147483647, 1}},
        {6, {5, 0, 70, 1, 2147483647, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.type});
        g = std::make_unique<Game>();
        play([&](Asm& a) {
            a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_type", {n(c.type)});
            a.op("scr_op_set_centre", {n(0), n(100)}).op("scr_op_set_scene", {arg::w(SC)});
            a.op("col_op_pick_at_point", {n(5), n(30), dst::global_long(G)}).yield();
        });
        // A value that is not 0, so the 0 expected at the end must have been written by the pick.
        m().put32(at(G), 0x5555);
        turn();
        // The probe stays where the box pick read it.
        const Addr p = k().statics.probe;
        // The coordinates are whole numbers here: x is 5 and not 5 * 64.
        EXPECT_EQ((std::array<std::int32_t, 6>{m().get(p, Obj::x), m().get(p, Obj::y), m().get(p, Obj::z),
                                               m().get(p, Obj::box_sx), m().get(p, Obj::box_sy),
                                               m().get(p, Obj::box_sz)}),
                  c.probe);
        EXPECT_EQ(m().get(p, Obj::kind), Obj::K_BOX);
        EXPECT_EQ(m().get(p, Obj::scene), SC);
        // No box lies under the point: the result is 0.
        EXPECT_EQ(g->glong(G), 0);
    }
}

TEST_F(ScreenTest, TheThreeDPickAnswersFromTheLastFrameUnlessItIsStale) {
    // The same pick runs twice, before and after the frame is marked stale. Six longs, four bytes
    // apart from G, take the results.
    play([](Asm& a) {
        a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_camera", {n(1), n(2), n(3)});
        a.op("scr_op_set_centre", {n(10), n(20)});
        std::vector<Operand> ops = {n(10), n(20), n(0)};
        for (int i = 0; i < 6; ++i) ops.push_back(dst::global_long(static_cast<std::uint16_t>(G + 4 * i)));
        a.op("scr_op_pick_3d_at_point", ops).yield();
        a.op("scr_op_pick_3d_at_point", ops).yield();
    });
    // The object is never put; the quad names its address, and the pick reads just the words
    // written here.
    const Addr hit = at(A);
    m().set(hit, Obj::report, std::int16_t{0x12});
    m().set(hit, Obj::klass, std::uint16_t{0x34});
    m().set(hit, Obj::owner, std::uint16_t{0x1C0});
    // The camera at (64, 128, 192) looks along y; the point is the screen's
    // centre, so the hit lies straight ahead at the quad's depth.
    file_quad(hit, 13 * 64, 0, 0, 100, 100);
    turn();
    // Drops the six fraction bits of a script long.
    const auto v = [&](int i) { return g->glong(static_cast<std::uint16_t>(G + 4 * i)) >> 6; };
    // Straight ahead is along y, so the depth of 832 is added to the camera's y, 128 + 832 = 960,
    // and x and z are the camera's own. The fourth result is the distance.
    EXPECT_EQ((std::array<std::int32_t, 4>{v(0), v(1), v(2), v(3)}),
              (std::array<std::int32_t, 4>{64, 128 + 13 * 64, 192, 13 * 64}));
    // The face's value has no report word: the object's words stand in.
    EXPECT_EQ(v(4), 0x00340012);
    // The owner comes back as it was written to the object.
    EXPECT_EQ(v(5), 0x1C0);
    // Marks the frame as stale. The quad is still filed, yet the pick must not answer from it: the
    // six results are overwritten with 0, not left from the first pick.
    k().unloaded_flag = 1;
    turn();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v(i), 0) << i;
}

// --- records a script wrote -----------------------------------------------------------

TEST_F(ScreenTest, ScreensAndScenesThatDoNotLieWholeInTheVariablesAreLeftAlone) {
    // 100 bytes before the end, so both records would start inside the variables and run past
    // them.
    constexpr std::uint16_t kLate = kMainVars - 100;  // neither record fits here
    play([](Asm& a) {
        a.op("scr_op_init", {arg::w(kLate)}).op("scr_op_set_type", {n(6)}).op("scr_op_show", {arg::w(kLate)});
        a.op("obj_op_define_scene", {arg::w(kLate)}).op("obj_op_put", {obj::whole(A), n(0)});
        // S1 is a proper screen, so this separates a bad scene given to a good screen from a bad
        // screen.
        a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_scene", {arg::w(kLate)}).yield();
    });
    make_array(A, 1);
    // These 100 bytes reach exactly to the end of the variables; comparing them catches a part of
    // a record written before the opcode gave up.
    std::vector<std::uint8_t> before(100);
    m().read(at(kLate), before);
    turn();
    std::vector<std::uint8_t> after(100);
    m().read(at(kLate), after);
    EXPECT_EQ(after, before);
    // S1 alone: the show of the late record did not list it either.
    EXPECT_EQ(list(), std::vector<Addr>{at(S1)});
    EXPECT_TRUE(obj_scene_chain(k()).empty());
    EXPECT_EQ(m().get(at(A), Obj::ring_prev), 0u);  // built outside any ring
    EXPECT_EQ(get(S1, Screen::scene), 0u);
}

TEST_F(ScreenTest, DisplayListWalksEndWhateverTheNextWordsSay) {
    play([](Asm& a) {
        for (const std::uint16_t s : {S1, S2}) a.op("scr_op_init", {arg::w(s)});
        a.yield();
        a.op("scr_op_show", {arg::w(S1)}).yield();
        a.op("scr_op_init", {arg::w(S3)}).yield();
    });
    turn();
    // A loop: S2 names S1 again. Showing S1 unlinks it first, so the list
    // stays a line.
    m().set(at(S2), Screen::next, S1);
    // The walk stops at a screen it has already met, so the loop gives each of the two once.
    EXPECT_EQ(list(), (std::vector<Addr>{at(S1), at(S2)}));
    turn();
    EXPECT_EQ(list(), (std::vector<Addr>{at(S2), at(S1)}));
    // As the last screen S1 must end the list, though S2 had pointed at it and it had pointed at
    // S2.
    EXPECT_EQ(get(S1, Screen::next), 0);
    // A next word past the variables ends the list; the next screen is
    // linked after the last good one.
    m().set(at(S1), Screen::next, static_cast<std::uint16_t>(kMainVars - 8));
    turn();
    // The word in S1 named a record that starts 8 bytes before the end and cannot fit. Linking S3
    // replaced that word, so the list is whole again.
    EXPECT_EQ(list(), (std::vector<Addr>{at(S2), at(S1), at(S3)}));
}

TEST_F(ScreenTest, CompactionFollowsEachChainAndRingNodeOnce) {
    play([](Asm& a) {
        a.op("obj_op_define_scene", {arg::w(SC)}).op("obj_op_put", {obj::whole(A), n(0)}).yield();
    });
    make_array(A, 1);
    turn();
    // The scene names itself as the next one, and its object links back to
    // the head instead of the tail.
    m().set(at(SC), Scene::chain_next, at(SC));
    m().set(at(A), Obj::ring_next, at(SC) + Scene::kHead);
    EXPECT_EQ(obj_scene_chain(k()), std::vector<Addr>{at(SC)});
    // The walk ends when it comes back to the head, so the tail is missing from this list.
    EXPECT_EQ(obj_ring_nodes(k(), at(SC)), (std::vector<Addr>{at(SC) + Scene::kHead, at(A)}));
    // The object's item lies in a block below one that is freed: the block
    // moves up, and the pointer with it, once.
    const Alloc upper = mem_alloc(k(), 64, Handle::T_WORK), lower = mem_alloc(k(), 64, Handle::T_WORK);
    ASSERT_NE(lower.record, 0u);
    m().set(at(A), Obj::item, lower.block + 16);
    mem_free(k(), upper.record);
    // The item pointer keeps its 16 bytes into the block and gains the size of one freed block.
    // Adjusting it a second time through the looped chain or ring would add that size twice.
    EXPECT_EQ(m().get(at(A), Obj::item), lower.block + 16 + mem_block_size(64));
}

TEST_F(ScreenTest, AnArraysDepthIsItsFirstDrawnRecords) {
    // The three puts fill records 0, 1 and 2 of A. Asking for the whole array searches them in
    // order, while asking for element 0 looks at that record alone.
    play([](Asm& a) {
        a.op("obj_op_put", {obj::whole(A), n(0)}).op("obj_op_put_append", {obj::whole(A), n(0)});
        a.op("obj_op_put_append", {obj::whole(A), n(0)}).op("scr_op_init", {arg::w(S1)});
        a.op("scr_op_object_depth", {obj::whole(A), dst::global_long(G)});
        a.op("scr_op_object_depth", {obj::element(A, ex::num(0)), dst::global_long(G + 4)}).yield();
    });
    make_array(A, 3);
    // Records 0 and 1 were not drawn; record 2 was, at depth 40, inside the
    // screen's clip rectangle.
    file_quad(at(A) + 2 * Obj::kSize, 40, 0, 0, 10, 10);
    turn();
    // The depth is returned raw times 64, that is as the whole number 40 in the script.
    EXPECT_EQ(g->glong(G), 40 * 64);
    // Record 0 was not drawn, and the answer for it is 0 although a later record of the same array
    // was.
    EXPECT_EQ(g->glong(G + 4), 0);
}

}  // namespace
}  // namespace orvane

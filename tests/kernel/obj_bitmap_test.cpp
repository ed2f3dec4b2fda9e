// Bitmap variables: the header that define and rect fill, the arrays they
// refuse, the show and a compaction under it, and scaled grabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_item.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/screen_state.h"
#include "kernel/vm.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

// Checks the opcodes that define, place, show and grab into a bitmap variable by running them as
// byte code in a simulated game. play() runs main up to its first yield, the test then writes the
// array's descriptor and guard bytes straight into main's variables, and turn() lets the opcodes
// work on them. That order matters, since the opcodes judge the descriptor they find in memory.
// Results are read back from the header, the pixels and the error list, and region() snapshots
// show which bytes stayed as they were.
constexpr std::uint16_t BM = 0x800;  // the bitmap variable
constexpr std::uint16_t OBJ = 0x200;  // an object array of one record
constexpr std::uint32_t kVars = 0x1000;
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::uint32_t kPitch = 640;  // the 8-bit work screen

Operand n(std::int32_t v) { return ex::num(v); }

// The defaults make a valid bitmap: two dimensions, no flags and 64 bytes in rows of 16, so 4
// rows. A refusal case spoils one of these and leaves the rest valid, which ties the refusal to
// that field.
struct Descriptor {
    std::int8_t dims = 1;  // dimensions minus one
    std::uint8_t flags = 0;
    std::uint32_t row = 16, size = 64;
};

class BitmapTest : public ::testing::Test {
protected:
    void play(const std::function<void(Asm&)>& body) {
        ASSERT_EQ(g->run_main(body, kVars), 0);
        k().logical.pitch = kPitch;
    }
    void turn() { ASSERT_TRUE(g->step()); }

    // The bitmap's descriptor, and guard bytes over its header and after
    // its pixels.
    void bitmap(const Descriptor& d, Addr ctx = 0, std::uint16_t off = BM) {
        const Addr v = (ctx ? ctx : k().main_ctx) + off;
        // The 12 bytes just below the variable are left out of the guard because they hold the
        // descriptor: size at v - 12, row length at v - 8, flags at v - 2, dimensions at v - 1.
        // When the offset is smaller than the header, as with 0x3F0, the fill is skipped, since it
        // would start below the context's first byte.
        if (off >= BitmapHeader::kSize) m().fill(v - BitmapHeader::kSize, kGuard, BitmapHeader::kSize - 12);
        // Caps what is written, not what is declared: the case that claims 0x810 bytes still gets
        // 64 cleared pixels and a guard after them.
        const std::uint32_t pixels = std::min<std::uint32_t>(d.size, 64);
        m().fill(v, 0, pixels);
        m().fill(v + pixels, kGuard, 32);
        m().put8(v - 1, static_cast<std::uint8_t>(d.dims));
        m().put8(v - 2, d.flags);
        m().put32(v - 8, d.row);
        m().put32(v - 12, d.size);
    }
    void objects(std::uint16_t off, Addr ctx = 0) {
        const Addr v = (ctx ? ctx : k().main_ctx) + off;
        m().put8(v - 1, 0xFF);
        m().put8(v - 2, 0);
        m().put16(v - 4, Obj::kSize + 8);
    }
    // The bytes from the header's start to the guard after the pixels.
    Bytes region(std::uint32_t size = 64) {
        Bytes b(BitmapHeader::kSize + size + 32);
        m().read(at(BM) - BitmapHeader::kSize, b);
        return b;
    }

    // One statement as the running main entity, in place of main's code
    // after its first yield.
    void statement(const Asm& a) {
        const Bytes code = a.bytes();
        k().cur_entity = ent_handle_record(k(), k().main_handle);
        const Addr prog = m().get(k().main_ctx, Entity::program);
        const Addr start = m().get(k().main_ctx, Entity::pc);
        // Main's code is overwritten in place, so the program must have at least as many bytes
        // after its first yield as the statement needs; the grab test reserves 64 for this.
        m().write(start, code);
        k().code_base = prog;
        k().code_size = m().get(prog, Program::image_size);
        k().pc = start;
        const std::uint8_t op = m().u8(k().pc++);
        kMainOps[op].fn(k());
        // The opcode byte was consumed before the call, so a pc that ends just past the statement
        // proves that the handler read its operands whole.
        EXPECT_EQ(k().pc, start + code.size());
    }

    Kernel& k() { return g->k(); }
    Memory& m() { return g->m(); }
    Addr at(std::uint16_t off) { return k().main_ctx + off; }
    std::vector<KernelError>& errors() { return g->t.host.errors_; }

    std::unique_ptr<Game> g = std::make_unique<Game>();
};

TEST_F(BitmapTest, DefineAndRectFillTheHeader) {
    play([](Asm& a) {
        // Some operands overshoot their fields: 0x1FF keeps its low byte 0xFF, and 0x1234 is split
        // into two bytes with the high one first. First index 5 with a count of 3 gives last index
        // 5 + 3 - 1 = 7.
        a.op("obj_op_bitmap_define", {arg::array(BM), n(0x1FF), n(0x1234), n(5), n(3), n(32), n(1), n(0)});
        a.op("obj_op_bitmap_rect", {arg::array(BM), n(10), n(-2), n(20), n(5), n(7), n(8)}).yield();
        // The main entity's variable named through the second word.
        a.op("obj_op_bitmap_define", {arg::global_array(BM), n(1), n(2), n(3), n(4), n(0x8000), n(2), n(3)}).yield();
    });
    bitmap({.row = 16, .size = 64});  // 4 rows of 16 bytes
    turn();
    using namespace BitmapHeader;
    const Addr v = at(BM);
    // Expected values worked out from the operands: 64 / 16 gives 4 rows, half a row is 8, the
    // sizes 32, 1 and 0 have bit numbers 5, 0 and 0, and x 10 plus half of width 5, rounded down,
    // is 12. Small fields are packed into one decimal number, so 320100 reads as 32, 1, 0.
    struct Word {
        const char* what;
        std::int32_t got, want;
    } words[] = {
        {"first", m().get(v, first), 0xFF},
        {"zero", m().get(v, zero), 0},
        {"second, high byte first", m().get(v, second_high) << 8 | m().get(v, second_low), 0x1234},
        {"owner", m().get(v, owner), k().main_handle},
        {"first index", m().get(v, first_index), 5},
        {"last index", m().get(v, last_index), 7},
        {"sizes", m().get(v, size_a) * 10000 + m().get(v, size_b) * 100 + m().get(v, size_c), 320100},
        {"four", m().get(v, four), 4},
        {"kind", m().get(v, kind), Obj::K_IMAGE_PTR},
        {"half row", m().get(v, half_row_length), 8},
        {"rows", m().get(v, rows), 4},
        {"row length", m().get(v, row_length), 16},
        {"rows again", m().get(v, rows_again), 4},
        {"bits of 32, 1, 0", m().get(v, bit_a) * 100 + m().get(v, bit_b) * 10 + m().get(v, bit_c), 500},
        {"centre x", m().get(v, centre_x), 12},
        {"second", m().get(v, second), -2},
        {"centre y", m().get(v, centre_y), 23},
        {"width", m().get(v, width), 5},
        {"fifth", m().get(v, fifth), 7},
        {"height", m().get(v, height), 8},
        {"width - 1", m().get(v, last_x), 4},
        {"height - 1", m().get(v, last_y), 7},
    };
    for (const Word& w : words) EXPECT_EQ(w.got, w.want) << w.what;
    EXPECT_EQ(m().get(v, zero_word), 0);
    EXPECT_EQ(m().get(v, zero_word_end), 0);
    turn();
    // 0x8000 is bit 15. The last size, 3, lies between 2 and 4 and rounds down to bit 1.
    EXPECT_EQ(m().get(v, bit_a), 15);
    EXPECT_EQ(m().get(v, bit_c), 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(BitmapTest, ArraysThatCannotBeBitmapsAreRefusedWithNothingWritten) {
    // The variables end at 0x1000 and the array starts at 0x800, so a size of 0x810 runs 16 bytes
    // past them. At offset 0x3F0 the descriptor itself is valid, but the header that must lie
    // below the variable does not fit.
    struct Case {
        const char* what;
        Descriptor d;
        std::uint16_t var = BM;
    } cases[] = {
        {"row length 0", {.row = 0}},
        {"row longer than the array", {.row = 65, .size = 64}},
        {"one dimension", {.dims = 0}},
        {"three dimensions", {.dims = 2}},
        {"allocated", {.flags = 0x80}},
        {"an alias", {.flags = 0x40}},
        {"past the variables", {.row = 16, .size = kVars - BM + 16}},
        {"no room for the header", {}, 0x3F0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g = std::make_unique<Game>();
        play([&](Asm& a) {
            a.op("obj_op_bitmap_define", {arg::array(c.var), n(1), n(2), n(3), n(4), n(5), n(6), n(7)});
            a.op("obj_op_bitmap_rect", {arg::array(c.var), n(1), n(2), n(3), n(4), n(5), n(6)});
            a.op("obj_op_bitmap_show", {arg::array(c.var), obj::whole(OBJ), ex::num(0), ex::num(0), ex::num(0)});
            a.op("obj_op_bitmap_grab", {arg::array(c.var), n(0), n(0), n(0), n(7), n(7), n(0), n(0), n(7), n(7)});
            a.op("vm_op_let", {ex::num(1), dst::local_int(0x100)}).yield();
        });
        bitmap(c.d, 0, c.var);
        // The object array is valid, so the show is refused on account of the bitmap, and a count
        // still 0 afterwards means that nothing was put.
        objects(OBJ);
        const Bytes before = region();
        turn();
        EXPECT_EQ(region(), before);
        EXPECT_EQ(errors(), std::vector<KernelError>(4, KernelError::IncorrectEntry));
        EXPECT_EQ(m().get(at(OBJ), Obj::count), 0);
        EXPECT_EQ(m().s16(at(0x100)), 1) << "the code went on after them";
    }
}

TEST_F(BitmapTest, Escape1FReadsItsOperandsAndChangesNothing) {
    play([](Asm& a) {
        // Both ways of naming the array are tried. If an operand were left unread, the let would
        // start at the wrong byte and 0x100 would not receive its 1.
        a.op("obj_op_skip_bitmap_esc1f", {arg::array(BM), n(1), n(2)});
        a.op("obj_op_skip_bitmap_esc1f", {arg::global_array(BM), n(1), n(2)});
        a.op("vm_op_let", {ex::num(1), dst::local_int(0x100)}).yield();
    });
    bitmap({});
    const Bytes before = region();
    turn();
    EXPECT_EQ(region(), before);
    EXPECT_EQ(m().s16(at(0x100)), 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(BitmapTest, AShownBitmapPointsAtItsPixelsAndMovesWithItsEntity) {
    play([](Asm&) {});
    g->add("pad", Asm().yield());
    // The kid yields before its opcodes so that its descriptor and object array can be written
    // first; the idle loop then keeps it alive for the compaction.
    g->add("kid",
           Asm()
               .yield()
               .op("obj_op_bitmap_define", {arg::array(BM), n(0), n(0), n(0), n(0), n(0), n(0), n(0)})
               .op("obj_op_bitmap_show", {arg::array(BM), obj::whole(OBJ), ex::num(3), ex::num(4), ex::num(0)})
               .label("idle")
               .yield()
               .op("vm_op_jump_rel8")
               .rel8("idle"),
           kVars);
    k().load_mode = 0;
    const Addr pad = ent_create(k(), res_get(k(), "pad"), k().main_ctx);
    const Addr kid = ent_create(k(), res_get(k(), "kid"), k().main_ctx);
    ASSERT_TRUE(pad && kid);
    // Taken before the compaction: the kid's address changes when memory closes up, while its
    // handle still finds it.
    const std::uint16_t kid_handle = m().get(kid + Entity::kOwnObj, Obj::owner);
    bitmap({.row = 16, .size = 64}, kid);
    objects(OBJ, kid);
    turn();
    k().put->kind = Obj::K_BLANK;
    turn();
    const Addr o = kid + OBJ;
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_IMAGE_PTR);
    EXPECT_EQ(k().put->kind, Obj::K_BLANK) << "a put of an item of no known kind keeps the last blank put's kind";
    EXPECT_EQ(m().get(o, Obj::item), kid + BM);
    EXPECT_EQ(m().get(o, Obj::screen_w), 8);
    EXPECT_EQ(m().get(o, Obj::screen_h), 4);
    EXPECT_EQ(m().get(o, Obj::x), 3 << 6);
    EXPECT_EQ(m().get(o, Obj::scale), 0x100);

    // Pad was created before the kid, so killing it leaves a gap that the kid slides down into.
    // The item field holds an absolute address and must be shifted with its entity, or it would
    // point at the old pixels.
    ent_kill(k(), m().get(pad + Entity::kOwnObj, Obj::owner), 0);
    const Addr moved = mem_object(k(), ent_handle_record(k(), kid_handle));
    ASSERT_LT(moved, kid);
    EXPECT_EQ(m().get(moved + OBJ, Obj::item), moved + BM);
}

TEST_F(BitmapTest, GrabsScaleTheScreenIntoTheBitmapAndStayInsideIt) {
    // Corners are inclusive: left, top, right, bottom. Halved, bitmap pixel (3, 2) comes from
    // screen (6, 4), which shows 1 + 6 + 64 = 71; doubled, (5, 3) comes from (2, 1), which shows
    // 19. Cut to the screen, columns 4 to 7 would read x 640 and beyond and stay 0, while column 0
    // shows 1 + 636 % 200 = 37.
    struct Case {
        const char* what;
        std::int32_t from[4], to[4];
        std::function<std::uint8_t(int x, int y)> want;  // 0: untouched
    } cases[] = {
        {"1 to 1", {0, 0, 7, 3}, {0, 0, 7, 3}, [](int x, int y) { return 1 + x + 16 * y; }},
        {"halved", {0, 0, 15, 7}, {0, 0, 7, 3}, [](int x, int y) { return 1 + 2 * x + 32 * y; }},
        {"doubled", {0, 0, 3, 1}, {0, 0, 7, 3}, [](int x, int y) { return 1 + x / 2 + 16 * (y / 2); }},
        {"placed inside", {0, 0, 1, 1}, {2, 1, 3, 2},
         [](int x, int y) { return x >= 2 && x <= 3 && y >= 1 && y <= 2 ? 1 + (x - 2) + 16 * (y - 1) : 0; }},
        {"cut to the bitmap", {0, 0, 15, 15}, {0, 0, 15, 15}, [](int x, int y) { return 1 + x + 16 * y; }},
        {"cut to the screen", {636, 0, 643, 3}, {0, 0, 7, 3},
         [](int x, int y) { return x >= 4 ? 0 : y == 0 ? 1 + (636 + x) % 200 : 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g = std::make_unique<Game>();
        play([](Asm& a) {
            for (int i = 0; i < 64; ++i) a.raw({0});
        });
        bitmap({.row = 8, .size = 32});  // 4 rows of 8
        // The work screen: pixel (x, y) of the top 16 rows shows 1 + x + 16 y
        // left of column 16, and 1 + x % 200 on the first row beyond.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 640; ++x)
                m().put8(k().logical.pixels + y * kPitch + x,
                         static_cast<std::uint8_t>(x < 16 ? 1 + x + 16 * y : y == 0 ? 1 + x % 200 : 9));
        const ScrRect window{1, 2, 3, 4};
        // Marker values: whatever the grab does with the clip window and the draw target on its
        // way, both must read the same at the end.
        k().scr->clip_window = window;
        k().target.pixels = 0x1234;
        const Bytes before = region(32);
        // Run outside a frame, so that no display pass sets the target after it.
        Asm grab;
        grab.op("obj_op_bitmap_grab", {arg::array(BM), n(0), n(c.from[0]), n(c.from[1]), n(c.from[2]), n(c.from[3]),
                                       n(c.to[0]), n(c.to[1]), n(c.to[2]), n(c.to[3])});
        statement(grab);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(m().u8(at(BM) + 8 * y + x), c.want(x, y)) << x << "," << y;
        const Bytes after = region(32);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + BitmapHeader::kSize, after.begin())) << "the header";
        // In the case cut to the bitmap, 16 by 16 pixels are asked for where 8 by 4 fit, so a
        // write past the last row would land in these 32 bytes.
        EXPECT_TRUE(std::equal(before.end() - 32, before.end(), after.end() - 32)) << "the guard after the pixels";
        EXPECT_EQ(k().scr->clip_window, window);
        EXPECT_EQ(k().target.pixels, 0x1234u);
        EXPECT_TRUE(errors().empty());
    }
}

}  // namespace
}  // namespace orvane

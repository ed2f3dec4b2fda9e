// The object operations through byte code: deletes and what they leave on
// the display, the whole and single forms of the placing and per-record
// opcodes, the parent, and the conversions between object spaces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/shape_item.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane::test {
namespace {

// Runs the object opcodes as byte code in a simulated game and checks the records, lists, dirty
// rectangles and screen they leave. play() builds a main that sets up a scene, two arrays and the
// screens in its first turn, then runs the test's body, one stretch between yields per turn().
// Many tests let one turn put the objects, write marker values into the records, and let the next
// turn run the opcode under test, so the turns must match the yields in the body. A hook copies
// the dirty list into `found` before the display pass uses it.
constexpr std::uint32_t kVars = 0x6000;
constexpr std::uint16_t SCENE = 0x1000, S1 = 0x1100, S2 = 0x1300;  // main's scene and two flat screens
// Records are 96 bytes, so four take 0x180: A ends at 0x2180 and B's declaration bytes begin at
// 0x23FC. The gap lets a test tell a walk that ran past A from one that stopped.
constexpr std::uint16_t A = 0x2000, B = 0x2400;                    // object arrays of four records
// An opcode with three long results stores them at R, R + 4 and R + 8, so AFTER and the flags are
// placed well clear of those twelve bytes.
constexpr std::uint16_t R = 0x300, AFTER = 0x330;                  // results
constexpr std::uint16_t MOVED = 0x340, SLOT = 0x342;

Operand n(std::int32_t v) { return ex::num(v); }

// An undimensioned array of n records at w, as the byte code declares one.
void declare_array(Asm& a, std::uint16_t w, std::uint16_t records) {
    const std::uint16_t size = static_cast<std::uint16_t>(records * Obj::kSize + 8);
    // Writes the four bytes below the variable: the size with its low byte first, a 0, and 0xFF as
    // the dimension byte. Four records give 4 * 96 + 8 = 392, stored as 0x88, 0x01.
    a.op("var_op_copy_bytes", {arg::w(static_cast<std::uint16_t>(w - 4)), arg::ub(static_cast<std::uint8_t>(size)),
                               arg::ub(static_cast<std::uint8_t>(size >> 8)), arg::ub(0), arg::ub(0xFF)});
}

// A blank bar of w x 8 pixels at (x, y) into the array.
void bar(Asm& a, std::uint16_t array, std::int32_t x, std::int32_t y, std::int32_t w) {
    // A bar starting at x covers w columns, so x 20 and w 280 end at 299; the height is fixed at
    // 8, hence rows 40 to 47 for y 40.
    a.op("obj_op_put_blank", {obj::whole(array), n(0), n(9), n(w), n(8), n(x), n(y), n(0)});
}

// Stores the low 16 bits, low byte first, over bytes that must already exist; -1 becomes 0xFF,
// 0xFF. Wider values are written by two calls, the second with the value shifted down by 16.
void le16(Bytes& b, std::size_t at, std::int32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

Bytes image(std::uint16_t w, std::uint16_t h) {
    // Everything is filled with 7 and the header then cleared, so the pixels stay non-zero while
    // header fields not set below read 0.
    Bytes b(ImageItem::kPixels + std::size_t{w} * h, 7);
    std::fill(b.begin(), b.begin() + ImageItem::kPixels, 0);
    b[Item::kind.off] = Item::IMAGE;
    le16(b, ImageItem::width.off, w);
    le16(b, ImageItem::height.off, h);
    return b;
}

Bytes shape() {
    Bytes b(ShapeItem::kSize, 0);
    b[Item::kind.off] = Item::SHAPE;
    return b;
}

// A form of placements: (parent, item, x units).
Bytes form(std::initializer_list<std::array<std::int32_t, 3>> places) {
    Bytes b(FormItem::kRecords, 0);
    b[Item::kind.off] = Item::FORM;
    le16(b, FormItem::record_count.off, static_cast<std::int32_t>(places.size()));
    for (const auto& p : places) {
        // Byte 1 of a record names the parent record, or 0xFF for the entity itself, and item -1
        // makes a pivot. So {0, 1, 7} is item 1 placed 7 units along x under record 0, with the
        // bytes not written here left 0.
        Bytes r(FormItem::kRecordSize, 0);
        r[1] = static_cast<std::uint8_t>(p[0]);
        le16(r, 2, p[1]);
        le16(r, 4, p[2]);
        le16(r, 6, p[2] >> 16);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// What the frame's display pass found in the dirty list as it began.
std::vector<DirtyRect>* g_found = nullptr;
// Kept in a global because the hook is a lambda stored as a plain function pointer, which cannot
// capture; this one holds the display function that the hook goes on to call.
void (*g_display)(Kernel&) = nullptr;

class OpsTest : public ::testing::Test {
protected:
    // main defines its scene and the arrays A and B, sets up `screens`,
    // yields, then runs `body`.
    void play(const std::function<void(Asm&)>& screens, const std::function<void(Asm&)>& body,
              std::vector<Bytes> items = {}) {
        // A new game per call lets a test loop over its cases without records, errors or screens
        // carried over.
        g = std::make_unique<Game>();
        Asm a;
        // The scene has to exist before `screens` runs, since flat() attaches its screens to it,
        // and the yield after them closes the set-up turn.
        a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
        declare_array(a, A, 4);
        declare_array(a, B, 4);
        screens(a);
        a.yield();
        body(a);
        // Main idles after the body instead of ending, so its variables and records are still
        // there for the checks and for further turns.
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        g->add(
            ProgramImage("main").with_code(a.bytes()).with_vars(kVars).with_handles(48).with_items(std::move(items)));
        ASSERT_EQ(g->run(1), 0);  // the set-up turn
        // Every later frame records the dirty list as the display pass finds it.
        found.clear();
        // The hook goes into a copy, so the table that k().variant pointed to stays unchanged. The
        // display function is saved before it is replaced; in the other order the hook would call
        // itself without end.
        twins = *g->k().variant;
        g_display = twins.kernel.display_frame;
        g_found = &found;
        twins.kernel.display_frame = [](Kernel& k) {
            // assign() replaces the former contents, so `found` describes the latest frame and not
            // a sum of frames.
            g_found->assign(k.scr->fenlist.begin(), k.scr->fenlist.begin() + k.fenlist_count);
            g_display(k);
        };
        g->k().variant = &twins.variant;
    }
    // `found` ends with the fixture while g_found is global, so the pointer is cleared before it
    // can outlive its target.
    void TearDown() override { g_found = nullptr; }
    void turn() { ASSERT_TRUE(g->step()); }

    Memory& m() { return g->m(); }
    Kernel& k() { return g->k(); }
    Addr own() { return k().main_ctx; }
    Addr at(std::uint16_t off) { return own() + off; }
    Addr rec(std::uint16_t arr, std::uint32_t i) { return at(arr) + i * Obj::kSize; }
    std::uint8_t count(std::uint16_t arr) { return m().get(at(arr), Obj::count); }
    std::vector<KernelError>& errors() { return g->t.host.errors_; }
    // The records of main's scene, head to tail.
    std::vector<Addr> ring() {
        // Head and tail are sentinels inside the scene and not records, so the walk starts after
        // one and stops at the other. The limit of 100 ends the loop even if the links were to
        // form a circle.
        std::vector<Addr> out;
        const Addr tail = at(SCENE) + Scene::kTail;
        for (Addr o = m().get(at(SCENE) + Scene::kHead, Obj::ring_next); o != tail && out.size() < 100;
             o = m().get(o, Obj::ring_next))
            out.push_back(o);
        return out;
    }
    std::vector<Addr> arrays() {
        // The same walk over main's own list of put arrays. The latest put comes first, so putting
        // A and then B reads back as B, A.
        std::vector<Addr> out;
        const Addr tail = own() + Entity::kArrTail;
        for (Addr x = m().get(own() + Entity::kArrHead, Obj::list_next); x != tail && out.size() < 100;
             x = m().get(x, Obj::list_next))
            out.push_back(x);
        return out;
    }
    // The work screen's bytes.
    std::vector<std::uint8_t> screen() {
        // The size follows the display's colour depth, two bytes a pixel at 16 bits, and the rows
        // are read as one packed block.
        std::vector<std::uint8_t> out(std::size_t{k().logical.width} * k().logical.height *
                                      (k().host.display->colour_bits() / 8u));
        m().read(k().logical.pixels, out);
        return out;
    }

    std::unique_ptr<Game> g;
    std::vector<DirtyRect> found;
    VariantCopy twins;
};

void flat(Asm& a, std::uint16_t s, int x, int w) {
    // Screens made here share SCENE, so one object can be visible on two of them. Origin 256 with
    // width 384 covers columns 256 to 639.
    a.op("scr_op_init", {arg::w(s)}).op("scr_op_set_scene", {arg::w(SCENE)});
    a.op("scr_op_set_origin", {n(x), n(0)}).op("scr_op_set_size", {n(w), n(480)}).op("scr_op_show", {arg::w(s)});
}

// --- delete ---------------------------------------------------------------------------

// A bar from x 20 to 299 on two screens of one scene, the left one clipped
// to x 0..63, the right one to x 256..639: its erase adds, per shown
// screen, the bar's last rectangle within that screen, widened to columns.
TEST_F(OpsTest, ADeleteErasesTheImagesOnEveryShownScreenOfTheirSceneUnlessNewOrLeft) {
    // The bar covers x 20 to 299. Clipped to the left screen it is 20 to 63 and widens to 16 to
    // 63; on the right screen 256 to 299 widens to 256 to 303.
    const DirtyRect left{{16, 40, 63, 47}, 0, 0, 0}, right{{256, 40, 303, 47}, 0, 0, 0};
    struct Case {
        const char* name;
        bool hide_left;
        bool same_frame;  // put and deleted in one turn
        const char* op;
        ObjRef operand;
        std::vector<DirtyRect> rects;
    };
    const std::vector<Case> cases = {
        {"two shown screens", false, false, "obj_op_delete", obj::whole(A), {left, right}},
        {"one of them hidden", true, false, "obj_op_delete", obj::whole(A), {right}},
        {"put and deleted in one frame", false, true, "obj_op_delete", obj::whole(A), {}},
        {"left on the display", false, false, "obj_op_delete_no_erase", obj::whole(A), {}},
        {"an element deletes its array", false, false, "obj_op_delete", obj::element(A, ex::num(0)), {left, right}},
        {"by the none form", false, false, "obj_op_delete", obj::none(), {left, right}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(
            [&](Asm& a) {
                flat(a, S1, 0, 64);
                flat(a, S2, 256, 384);
                if (c.hide_left) a.op("scr_op_hide", {arg::w(S1)});
            },
            [&](Asm& a) {
                bar(a, A, 20, 40, 280);
                // Without this yield the delete comes before the display pass has placed the bar,
                // so there is no last rectangle to erase and the dirty list stays empty.
                if (!c.same_frame) a.yield();
                a.op(c.op, {c.operand}).yield();
            });
        if (!c.same_frame) turn();  // put and placed
        turn();
        ASSERT_EQ(found.size(), c.rects.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].rect, c.rects[i].rect) << i;
            // The entries are expected in the order of the screens, S1 before S2; with S1 hidden
            // the sole entry belongs to S2.
            EXPECT_EQ(found[i].screen, at(i == 0 && !c.hide_left ? S1 : S2)) << i;
        }
        EXPECT_EQ(count(A), 0);
        EXPECT_EQ(m().get(rec(A, 0), Obj::kind), Obj::K_EMPTY);
        EXPECT_TRUE(ring().empty());
        EXPECT_TRUE(arrays().empty());
        // The flag follows the opcode and not the rectangles: it is 1 even for a bar deleted in
        // the frame that put it. The std::string makes this a comparison of text, where two char
        // pointers would be compared by address.
        EXPECT_EQ(k().obj_erase_flag, c.op == std::string("obj_op_delete") ? 1 : 0);
        EXPECT_TRUE(errors().empty());
    }
}

// The work screen: 4a has the next frame redraw the area beneath the bar,
// db leaves the bar on it.
TEST_F(OpsTest, AnErasedImageIsRedrawnAwayAndALeftOneStays) {
    for (const char* op : {"obj_op_delete", "obj_op_delete_no_erase"}) {
        SCOPED_TRACE(op);
        // A grey ramp, so that the bar's colour 9 shows.
        Bytes grey(PaletteItem::kTriples, 0);
        grey[Item::kind.off] = Item::PALETTE;
        le16(grey, PaletteItem::count.off, 256);
        // Entry k is the grey (k, k, k), since three successive bytes share the same i / 3; 256
        // entries take 768 bytes.
        for (int i = 0; i < 768; ++i) grey.push_back(static_cast<std::uint8_t>(i / 3));
        play([](Asm& a) { flat(a, S1, 0, 640); },
             [&](Asm& a) {
                 a.op("pal_op_set", {n(0)});
                 bar(a, A, 100, 100, 32);
                 a.yield();
                 a.op(op, {obj::whole(A)}).yield();
             },
             {grey});
        // The pitch a real lock would publish.
        k().logical.pitch = k().logical.width * 2;
        const std::vector<std::uint8_t> under = screen();
        turn();
        const std::vector<std::uint8_t> shown = screen();
        // If the bar had not shown, the comparison after the delete would say nothing about the
        // opcode, so the test stops here.
        ASSERT_NE(shown, under);
        turn();
        EXPECT_EQ(screen(), op == std::string("obj_op_delete") ? under : shown);
    }
}

TEST_F(OpsTest, DeletingAllTakesEveryArrayAndAnEmptyArrayIsLeftAlone) {
    play([](Asm&) {},
         [](Asm& a) {
             // Declared but not put, so its count is 0 and it is on no list; deleting it must
             // leave A and B linked.
             declare_array(a, 0x2800, 1);
             bar(a, A, 0, 0, 8);
             a.op("obj_op_put_blank", {obj::whole(B), n(0), n(1), n(8), n(8), n(0), n(0), n(0)}).yield();
             a.op("obj_op_delete", {obj::whole(0x2800)}).yield();             // never put: count 0
             a.op("obj_op_delete_no_erase", {ObjRef{{0x05, 0xFF}}}).yield();  // a reserved form is the none form
         });
    turn();
    ASSERT_EQ(arrays(), (std::vector<Addr>{at(B), at(A)}));
    turn();
    EXPECT_EQ(arrays(), (std::vector<Addr>{at(B), at(A)}));
    EXPECT_EQ(ring().size(), 2u);
    turn();
    EXPECT_TRUE(arrays().empty());
    EXPECT_TRUE(ring().empty());
    EXPECT_EQ(count(A) + count(B), 0);
    EXPECT_TRUE(errors().empty());
}

// A count byte that a script wrote past the array's room: the delete stops
// at the array's end, and the next array's records stay put.
TEST_F(OpsTest, ADeleteStopsAtItsArraysRoomWhateverItsCount) {
    play([](Asm&) {},
         [](Asm& a) {
             bar(a, A, 0, 0, 8);
             a.op("obj_op_put_blank", {obj::whole(B), n(0), n(1), n(8), n(8), n(0), n(0), n(0)}).yield();
             a.op("obj_op_delete", {obj::whole(A)}).yield();
         });
    turn();
    // 200 records of 96 bytes would reach from 0x2000 to 0x6B00, across B and past the variables'
    // end at 0x6000, while the array has room for 4.
    m().set(at(A), Obj::count, std::uint8_t{200});
    // What lies past A is not A's: other variables, and B's blank.
    m().fill(rec(A, 4), 0x5A, at(B) - 4 - rec(A, 4));
    // Fills B's record from image_w0 to its end and keeps the links intact, so the lists can still
    // be walked; the fixed pattern makes a stray write visible.
    m().fill(at(B) + Obj::image_w0.off, 0x11, Obj::kSize - Obj::image_w0.off);
    // From A's end to B's record, and B's record but for its links, which
    // its neighbours' leaving changes.
    const auto untouched = [&] {
        std::vector<std::uint8_t> gap(at(B) - rec(A, 4)), fields(Obj::ring_prev.off - Obj::parent.off),
            rest(Obj::kSize - Obj::item.off);
        m().read(rec(A, 4), gap);
        m().read(at(B) + Obj::parent.off, fields);
        m().read(at(B) + Obj::item.off, rest);
        gap.insert(gap.end(), fields.begin(), fields.end());
        gap.insert(gap.end(), rest.begin(), rest.end());
        return gap;
    };
    const std::vector<std::uint8_t> before = untouched();
    turn();
    EXPECT_EQ(count(A), 0);
    EXPECT_TRUE(untouched() == before);
    EXPECT_EQ(ring(), std::vector<Addr>{at(B)});
    EXPECT_EQ(arrays(), std::vector<Addr>{at(B)});
}

// Another entity's array, named through him or the main-entity form: its
// records are walked within that entity's variables, not the running one's.
TEST_F(OpsTest, ADeleteThroughAnotherEntityTakesThatEntitysArray) {
    for (const bool from_child : {true, false}) {
        SCOPED_TRACE(from_child ? "main's array, deleted by a small child" : "a child's array, deleted by main");
        // 0x5000 lies in main's variables but far beyond the child's 0x400 bytes, so a walk
        // bounded by the running entity's room could not take main's array.
        constexpr std::uint16_t kChildArray = 0x100, kMainArray = 0x5000, HANDLE = 0x320;
        const Bytes pivots = form({{0xFF, -1, 0}, {0xFF, -1, 1}, {0xFF, -1, 2}});
        Asm child;
        declare_array(child, kChildArray, 3);
        child.op("obj_op_put", {obj::whole(kChildArray), n(0)}).yield();
        if (from_child) child.op("obj_op_delete", {obj::main(kMainArray)});
        child.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        play([](Asm&) {},
             [&](Asm& a) {
                 declare_array(a, kMainArray, 3);
                 a.op("obj_op_put", {obj::whole(kMainArray), n(0)});
                 a.op("res_op_load", {ex::str("kid")});
                 a.op("ent_op_live", {ex::str("kid"), dst::global_long(HANDLE)}).yield();
                 // The handle in the low word, the array's offset in the high one.
                 a.let(dst::global_long(R),
                       ex::compound({ex::global_long(HANDLE), ex::ADD, ex::num32(kChildArray << 10)}));
                 // Expressions carry six fraction bits, so the constant 0x100 << 10 has the raw
                 // value 0x100 << 16: adding it to the handle puts the offset into the high word
                 // and leaves the low word as it was.
                 if (!from_child) a.op("obj_op_delete", {obj::him(ex::global_long(R))});
                 a.yield().yield();
             },
             {pivots});
        g->add(ProgramImage("kid").with_code(child.bytes()).with_vars(0x400).with_items({pivots}));
        for (int i = 0; i < 3; ++i) turn();
        const Addr kid = mem_object(k(), ent_handle_record(k(), static_cast<std::uint32_t>(g->glong(HANDLE))));
        ASSERT_NE(kid, 0u);
        const Addr gone = from_child ? at(kMainArray) : kid + kChildArray;
        const Addr kept = from_child ? kid + kChildArray : at(kMainArray);
        EXPECT_EQ(m().get(gone, Obj::count), 0);
        EXPECT_EQ(m().get(kept, Obj::count), 3);
        // What is left are the three records of the array that was not deleted, 96 bytes apart and
        // in the order of the form.
        EXPECT_EQ(ring(), (std::vector<Addr>{kept, kept + 96, kept + 192}));
        EXPECT_TRUE(errors().empty());
    }
}

// --- placing and turning ----------------------------------------------------------------

// A form at (10, 0, 0): a pivot and a shape beside it placed by the
// entity, a shape under the pivot.
TEST_F(OpsTest, PlacingAWholeArrayMovesOnlyItsRootsAndTheirBaseWordsFollow) {
    constexpr std::uint16_t HALF = 0x320;  // a global long holding -0.5
    // x is in sixty-fourths of a unit, base_x in whole units. The form put at 10 places its
    // records at raw 10 * 64, at 7 * 64 under the pivot, and at 12 * 64.
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        std::array<std::int32_t, 3> x;  // raw x of the three records afterwards
        std::int16_t base_x;            // the shape beside the pivot
        std::array<bool, 3> changed;
        std::array<bool, 3> dropped;  // the cached transforms
    };
    // The whole form moves records 0 and 2 and skips record 1, which follows through its parent.
    // base_x rounds down: -32 / 64 gives -1, and 12 - 0.5 gives 11. The single form moves the
    // named record, even a sub-object, but sets no changed flag and leaves base_x at 12.
    const std::vector<Case> cases = {
        {"dd whole",
         [](Asm& a) {
             a.op("obj_op_set_position", {obj::whole(A), n(3), n(2), n(1)});
         },
         {192, 64 * 7, 192},
         3,
         {true, false, true},
         {true, false, true}},
        {"dd whole at -0.5",
         [](Asm& a) {
             a.op("obj_op_set_position", {obj::whole(A), ex::global_long(HALF), n(0), n(0)});
         },
         {-32, 64 * 7, -32},
         -1,
         {true, false, true},
         {true, false, true}},
        {"4b whole",
         [](Asm& a) {
             a.op("obj_op_move", {obj::whole(A), n(-1), n(0), n(0)});
         },
         {64 * 9, 64 * 7, 64 * 11},
         11,
         {true, false, true},
         {true, false, true}},
        {"4b whole by -0.5",
         [](Asm& a) {
             a.op("obj_op_move", {obj::whole(A), ex::global_long(HALF), n(0), n(0)});
         },
         {64 * 10 - 32, 64 * 7, 64 * 12 - 32},
         11,
         {true, false, true},
         {true, false, true}},
        {"dd single",
         [](Asm& a) {
             a.op("obj_op_set_position", {obj::element(A, ex::num(1)), n(3), n(2), n(1)});
         },
         {640, 192, 64 * 12},
         12,
         {false, false, false},
         {false, true, false}},
        {"4b single",
         [](Asm& a) {
             a.op("obj_op_move", {obj::element(A, ex::num(2)), n(1), n(0), n(0)});
         },
         {640, 64 * 7, 64 * 13},
         12,
         {false, false, false},
         {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play([](Asm&) {},
             [&](Asm& a) {
                 a.op("obj_op_put_at", {obj::whole(A), n(0), n(10), n(0), n(0)}).yield();
                 c.code(a);
                 a.yield();
             },
             {form({{0xFF, -1, 0}, {0, 1, 7}, {0xFF, 1, 2}}), shape()});
        // ex::num is given whole numbers, so the fraction is written straight into the variable as
        // a raw value: -32 / 64 is -0.5.
        m().put32(at(HALF), static_cast<std::uint32_t>(-32));
        turn();
        ASSERT_EQ(count(A), 3);
        ASSERT_EQ(m().get(rec(A, 1), Obj::parent), rec(A, 0));
        ASSERT_EQ(m().get(rec(A, 2), Obj::base_x), 12);
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Clears the flags the put left and gives the records a cached transform, so that what
            // differs after the next turn comes from the opcode; a dropped slot reads 0x0104.
            m().set(rec(A, i), Obj::state, std::uint8_t{0});
            m().set(rec(A, i), Obj::transform_slot, std::uint16_t{0x0107});
        }
        turn();
        for (std::uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(m().get(rec(A, i), Obj::x), c.x[i]);
            EXPECT_EQ(m().get(rec(A, i), Obj::state) & Obj::S_CHANGED, c.changed[i] ? Obj::S_CHANGED : 0);
            EXPECT_EQ(m().get(rec(A, i), Obj::transform_slot), c.dropped[i] ? 0x0104 : 0x0107);
        }
        EXPECT_EQ(m().get(rec(A, 2), Obj::base_x), c.base_x);
        EXPECT_EQ(m().get(rec(A, 1), Obj::base_x), 0);  // the sub-object's base words are its parent's business
        EXPECT_TRUE(errors().empty());
    }
}

// main's array A: an image placed by main, a shape under it, a shape
// placed by main; each case's fields of the three records afterwards.
TEST_F(OpsTest, PerRecordOpcodesTakeTheirRecordsAndSetChangedAsTheirFormAsks) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        std::function<std::int32_t(Memory&, Addr)> field;
        std::array<std::int32_t, 3> want;
        std::array<bool, 3> changed;
    };
    // Widens a field of whatever type to int32, so a signed field such as report keeps its sign
    // and one table can hold them all.
    const auto get = [](auto f) { return [f](Memory& mm, Addr o) { return static_cast<std::int32_t>(mm.get(o, f)); }; };
    const auto whole = [](const char* op, std::vector<std::int32_t> v) {
        return [=](Asm& a) {
            std::vector<Operand> ops{obj::whole(A)};
            for (const std::int32_t x : v) ops.push_back(n(x));
            a.op(op, ops);
        };
    };
    // Names element 1, the sub-object, so a single form is seen to reach a record that several
    // whole forms skip.
    const auto single = [](const char* op, std::vector<std::int32_t> v) {
        return [=](Asm& a) {
            std::vector<Operand> ops{obj::element(A, ex::num(1))};
            for (const std::int32_t x : v) ops.push_back(n(x));
            a.op(op, ops);
        };
    };
    // Both angles go through uint16 first; a negative z angle such as -1 would otherwise
    // sign-extend over the x angle in the high half.
    const auto angles = [](Memory& mm, Addr o) {
        return static_cast<std::int32_t>(static_cast<std::uint16_t>(mm.get(o, Obj::ax))) << 16 |
               static_cast<std::uint16_t>(mm.get(o, Obj::az));
    };
    // Operands wrap to their fields: 70000 - 65536 = 4464 for an angle, and 0x1FE becomes 0xFE.
    // The whole forms of angles, turn and scale skip the sub-object and set the changed flag;
    // translucency, colour set, report and class reach all three records and leave the flag clear.
    // The three bytes at 46 take the last two operands swapped: 1, 2, 0x103 are stored as 1, 3, 2
    // and read back as 0x020301.
    const std::vector<Case> cases = {
        {"89 whole",
         whole("obj_op_set_angles", {0x10, 0, 70000}),
         angles,
         {0x10 << 16 | 4464, 0, 0x10 << 16 | 4464},
         {true, false, true}},
        {"89 single",
         single("obj_op_set_angles", {0x10, 0, -1}),
         angles,
         {0, 0x10 << 16 | 0xFFFF, 0},
         {false, false, false}},
        {"8a whole",
         whole("obj_op_turn", {1, 0, -2}),
         angles,
         {1 << 16 | 0xFFFE, 0, 1 << 16 | 0xFFFE},
         {true, false, true}},
        {"8a single", single("obj_op_turn", {0x10000, 0, 0x8001}), angles, {0, 0x8001, 0}, {false, false, false}},
        {"ff whole", whole("obj_op_set_scale", {300}), get(Obj::scale), {300, 256, 300}, {true, false, true}},
        {"ff single", single("obj_op_set_scale", {300}), get(Obj::scale), {256, 300, 256}, {false, false, false}},
        {"escape 15",
         whole("obj_op_set_translucency", {0x1FE}),
         get(Obj::translucency),
         {0xFE, 0xFE, 0xFE},
         {false, false, false}},
        {"escape 2b on",
         whole("obj_op_set_colour_set", {5}),
         get(Obj::draw_flags),
         {0x04, 0x04, 0x04},
         {false, false, false}},
        {"escape 28", whole("obj_op_set_report", {-3}), get(Obj::report), {-3, -3, -3}, {false, false, false}},
        {"escape 29",
         whole("obj_op_set_class", {0x1234}),
         get(Obj::klass),
         {0x1234, 0x1234, 0x1234},
         {false, false, false}},
        {"escape 28 single", single("obj_op_set_report", {9}), get(Obj::report), {0, 9, 0}, {false, false, false}},
        {"escape 39 takes only shapes",
         whole("obj_op_set_field_5c", {77, -100000}),
         get(Obj::shadow),
         {0, -100000, -100000},
         {false, false, false}},
        {"escape 39 single on an image",
         [](Asm& a) {
             // Record 0 is an image and the opcode takes shapes, so its field stays 0 even when
             // the record is named directly.
             a.op("obj_op_set_field_5c", {obj::element(A, ex::num(0)), n(0), n(5)});
         },
         get(Obj::shadow),
         {0, 0, 0},
         {false, false, false}},
        {"ed whole",
         whole("obj_op_set_bytes_2e", {1, 2, 0x103}),
         [](Memory& mm, Addr o) { return static_cast<std::int32_t>(mm.u32(o + 46) & 0xFFFFFF); },
         {0x020301, 0x020301, 0x020301},
         {true, true, true}},
        {"ed single",
         single("obj_op_set_bytes_2e", {1, 2, 3}),
         [](Memory& mm, Addr o) { return static_cast<std::int32_t>(mm.u32(o + 46) & 0xFFFFFF); },
         {0, 0x020301, 0},
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play([](Asm&) {},
             [&](Asm& a) {
                 a.op("obj_op_put", {obj::whole(A), n(0)}).yield();
                 c.code(a);
                 a.yield();
             },
             {form({{0xFF, 1, 0}, {0, 2, 0}, {0xFF, 2, 5}}), image(2, 2), shape()});
        turn();
        ASSERT_EQ(count(A), 3);
        for (std::uint32_t i = 0; i < 3; ++i) m().set(rec(A, i), Obj::state, std::uint8_t{0});
        turn();
        for (std::uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.field(m(), rec(A, i)), c.want[i]);
            EXPECT_EQ(m().get(rec(A, i), Obj::state) & Obj::S_CHANGED, c.changed[i] ? Obj::S_CHANGED : 0);
        }
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(OpsTest, FlagsByMaskAndTheColourSetSwitch) {
    play([](Asm&) {},
         [](Asm& a) {
             a.op("obj_op_put", {obj::whole(A), n(0)}).yield();
             // 0x0004 in the high word clears that attribute bit and 0x0001 in the low word sets
             // one, so attributes go from 0x04 to 0x01. 0x0100 sets bit 0 of draw_flags instead
             // and leaves the attributes alone.
             a.op("obj_op_set_flags", {obj::whole(A), n(0x00040001)});
             a.op("obj_op_set_flags", {obj::element(A, ex::num(1)), n(0x0100)});
             a.op("obj_op_set_colour_set", {obj::element(A, ex::num(2)), n(0)}).yield();
         },
         {form({{0xFF, 1, 0}, {0, 1, 0}, {0xFF, 1, 5}}), image(2, 2)});
    turn();
    for (std::uint32_t i = 0; i < 3; ++i) {
        m().set(rec(A, i), Obj::attributes, std::uint8_t{0x04});
        m().set(rec(A, i), Obj::draw_flags, std::uint8_t{0x04});
        m().set(rec(A, i), Obj::state, std::uint8_t{0x70});
    }
    turn();
    // The roots: mirrored, shown, their short cuts worked out again from
    // their chain (placed off their parent: compact only); the sub-object
    // by its single form.
    EXPECT_EQ(m().get(rec(A, 0), Obj::attributes), 0x01);
    EXPECT_EQ(m().get(rec(A, 0), Obj::state), MTX_COMPACT | Obj::S_CHANGED);
    EXPECT_EQ(m().get(rec(A, 0), Obj::draw_flags), 0x04);
    EXPECT_EQ(m().get(rec(A, 1), Obj::attributes), 0x04);
    EXPECT_EQ(m().get(rec(A, 1), Obj::draw_flags), 0x05);
    // The single form of the flags opcode sets the changed flag too, unlike the single moves and
    // turns, which leave it clear.
    EXPECT_EQ(m().get(rec(A, 1), Obj::state), MTX_COMPACT | Obj::S_CHANGED);
    EXPECT_EQ(m().get(rec(A, 2), Obj::attributes), 0x01);
    EXPECT_EQ(m().get(rec(A, 2), Obj::draw_flags), 0x00);
    EXPECT_TRUE(errors().empty());
}

TEST_F(OpsTest, TheGroupWordGoesToTheImagesPutAfterIt) {
    play([](Asm&) {},
         [](Asm& a) {
             a.op("obj_op_set_group", {ex::num32(0x12345)});
             a.op("obj_op_put", {obj::whole(A), n(0)}).yield();
         },
         {image(2, 2)});
    turn();
    // 0x12345 in sixty-fourths is 0x48D140, of which the word keeps 0xD140. The entity holds it
    // and the image takes it over when it is put, so the group opcode has to come first.
    EXPECT_EQ(m().get(own(), Entity::group), static_cast<std::uint16_t>(0x12345 << 6));
    EXPECT_EQ(m().get(rec(A, 0), Obj::group), static_cast<std::uint16_t>(0x12345 << 6));
}

// --- parents and conversions ---------------------------------------------------------------

// The entity at (100, 0, 0) unturned; the record at (10, 0, 0) under it,
// turned a quarter about z: its (1, 2, 3) is the world's (108, 1, 3).
TEST_F(OpsTest, PointsAndAnglesConvertBetweenObjectSpaces) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        std::array<std::int32_t, 3> want;  // raw points, integer angles
        bool angles;
    };
    const auto into = [] {
        return std::vector<Operand>{dst::global_long(R), dst::global_long(R + 4), dst::global_long(R + 8)};
    };
    const auto op = [&](const char* name, std::vector<Operand> before) {
        for (const Operand& v : into()) before.push_back(v);
        return [=](Asm& a) { a.op(name, before); };
    };
    const ObjRef first = obj::whole(A), second = obj::element(A, ex::num(1));
    // A quarter turn takes (1, 2) to (-2, 1), so the first record's (1, 2, 3) lies at (10 - 2, 1,
    // 3) = (8, 1, 3) in the entity and at x 108 in the world. The other way, (10, 5, 0) less (10,
    // 0, 0) is (0, 5, 0), which the turned record sees as (5, 0, 0).
    const std::vector<Case> cases = {
        {"to the world", op("obj_op_to_world", {first, n(1), n(2), n(3)}), {108 * 64, 64, 192}, false},
        {"an element's", op("obj_op_to_world", {second, n(1), n(2), n(3)}), {106 * 64, 128, 192}, false},
        {"into the entity",
         op("obj_op_to_object",
            {
                first,
                n(1),
                n(2),
                n(3),
                obj::self(),
            }),
         {8 * 64, 64, 192},
         false},
        {"into itself", op("obj_op_to_object", {first, n(1), n(2), n(3), first}), {64, 128, 192}, false},
        {"into the turned record",
         op("obj_op_to_object", {obj::self(), n(10), n(5), n(0), first}),
         {5 * 64, 0, 0},
         false},
        {"its angles seen from the other",
         op("obj_op_relative_angles", {first, n(0), n(0), n(0), second}),
         {0, 0, 0x4000},
         true},
        {"less its own quarter turn",
         op("obj_op_relative_angles", {first, n(0), n(0), n(0x4000), second}),
         {0, 0, 0},
         true},
        // Seen from its own parent, whose angles the service sets for the
        // while: the parent's turn counts twice.
        {"seen from its parent",
         op("obj_op_relative_angles", {first, n(0), n(0), n(0), obj::self()}),
         {0x8000, 0, 0x4000},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play([](Asm&) {},
             [&](Asm& a) {
                 a.op("obj_op_put_blank", {obj::whole(A), n(0), n(1), n(8), n(8), n(10), n(0), n(0)});
                 a.op("obj_op_put_blank", {obj::whole(B), n(0), n(1), n(8), n(8), n(5), n(0), n(0)}).yield();
                 c.code(a);
                 a.yield();
             });
        turn();
        // A second record in A, unturned at (5, 0, 0).
        m().set(at(A), Obj::count, std::uint8_t{2});
        // The record is copied and not put, so it has B's place, angles and parent while the
        // scene's ring does not lead to it.
        m().copy(rec(A, 1), at(B), Obj::kSize);
        m().set(rec(A, 0), Obj::az, std::int16_t{0x4000});
        m().set(own(), Obj::x, 100 * 64);
        turn();
        // Points come back raw, 108 * 64 for 108; angles come back as whole numbers, which a long
        // holds times 64.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(g->glong(static_cast<std::uint16_t>(R + 4 * i)), c.angles ? c.want[i] * 64 : c.want[i]) << i;
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(OpsTest, PlacingItselfOnAnObjectLeavesTheMovedFlagAndTheTransformSlot) {
    play([](Asm&) {},
         [](Asm& a) {
             a.op("obj_op_put_blank", {obj::whole(A), n(0), n(1), n(8), n(8), n(10), n(0), n(0)}).yield();
             // The place goes through the object's turn, (1, 2, 3) becoming (108, 1, 3) as in the
             // conversions, and the entity takes on the object's quarter turn. The 99 shows up in
             // none of the results.
             a.op("obj_op_place_self_on", {obj::whole(A), n(99), n(1), n(2), n(3), n(0), n(0), n(0)});
             // Read before the yield, because the end of the turn uses up the moved flag and the
             // slot. Unlike obj_op_move_self, this opcode leaves both as they were.
             a.let(dst::global_int(MOVED), ex::local_short(Entity::mark_all.off));
             a.let(dst::global_int(SLOT), ex::local_int(Obj::transform_slot.off)).yield();
         });
    turn();
    m().set(rec(A, 0), Obj::az, std::int16_t{0x4000});
    m().set(own(), Obj::x, 100 * 64);
    m().set(own(), Obj::transform_slot, std::uint16_t{0x0105});
    turn();
    EXPECT_EQ(m().get(own(), Obj::x), 108 * 64);
    EXPECT_EQ(m().get(own(), Obj::y), 64);
    EXPECT_EQ(m().get(own(), Obj::z), 192);
    EXPECT_EQ(m().get(own(), Obj::ax), 0);
    EXPECT_EQ(m().get(own(), Obj::az), 0x4000);
    EXPECT_EQ(g->gint(MOVED), 0);
    EXPECT_EQ(g->gint(SLOT), 0x0105);
}

// A record made its own parent: the conversions and the 2-D placement walk
// up its chain to their limits and come back.
TEST_F(OpsTest, ANewParentDropsTheTransformAndACycleEndsAtTheChainLimits) {
    play([](Asm& a) { flat(a, S1, 0, 640); },
         [](Asm& a) {
             a.op("obj_op_put_blank", {obj::whole(A), n(0), n(1), n(8), n(8), n(1), n(0), n(0)});
             a.op("obj_op_put_blank", {obj::whole(B), n(0), n(1), n(8), n(8), n(2), n(0), n(0)}).yield();
             a.op("obj_op_set_parent", {obj::element(A, ex::num(0)), obj::whole(B)}).yield();
             // From here B is its own parent, so a walk up the chain has no natural end; the
             // conversion and the display pass both have to stop at their limits for the turn to
             // return.
             a.op("obj_op_set_parent", {obj::whole(B), obj::whole(B)});
             a.op("obj_op_to_world", {obj::whole(B), n(0), n(0), n(0), dst::global_long(R), dst::global_long(R + 4),
                                      dst::global_long(R + 8)});
             // Changed, so that the display pass places it under its cycle.
             a.op("obj_op_set_flags", {obj::element(B, ex::num(0)), n(0)}).yield();
         });
    turn();
    m().set(rec(A, 0), Obj::transform_slot, std::uint16_t{0x0107});
    turn();
    EXPECT_EQ(m().get(rec(A, 0), Obj::parent), at(B));
    EXPECT_EQ(m().get(rec(A, 0), Obj::transform_slot), 0x0104);
    turn();
    EXPECT_EQ(m().get(at(B), Obj::parent), at(B));
    EXPECT_TRUE(errors().empty());
}

// --- no object ---------------------------------------------------------------------------------

// Each opcode with an operand that names nothing reads all its operands
// (the statement after them runs) and leaves every variable as it was.
TEST_F(OpsTest, AnOperandThatNamesNoObjectChangesNothing) {
    // Three kinds of destination are used: a plain long, a remote int and a push. Their operands
    // must be read, yet nothing may be stored when the object is missing.
    const auto vs = [] { return std::vector<Operand>{dst::global_long(R), dst::remote_int(0x310, 0x10), dst::push()}; };
    const auto with = [&](std::vector<Operand> o, bool results) {
        if (results)
            for (const Operand& v : vs()) o.push_back(v);
        return o;
    };
    struct Op {
        const char* name;
        std::vector<Operand> after;  // the operands after the object
        bool results;
    };
    const std::vector<Op> ops = {
        {"obj_op_set_position", {n(1), n(2), n(3)}, false},
        {"obj_op_move", {n(1), n(2), n(3)}, false},
        {"obj_op_set_angles", {n(1), n(2), n(3)}, false},
        {"obj_op_turn", {n(1), n(2), n(3)}, false},
        {"obj_op_set_flags", {n(0x0505)}, false},
        {"obj_op_set_scale", {n(9)}, false},
        {"obj_op_set_translucency", {n(9)}, false},
        {"obj_op_set_colour_set", {n(9)}, false},
        {"obj_op_set_bytes_2e", {n(1), n(2), n(3)}, false},
        {"obj_op_set_report", {n(9)}, false},
        {"obj_op_set_class", {n(9)}, false},
        {"obj_op_set_field_5c", {n(0), n(9)}, false},
        {"obj_op_to_world", {n(1), n(2), n(3)}, true},
        {"obj_op_place_self_on", {n(0), n(1), n(2), n(3), n(4), n(5), n(6)}, false},
        {"obj_op_turn_to_vector", {n(1), n(2), n(3), n(-1)}, true},
        {"obj_op_turn_to_point", {n(1), n(2), n(3), n(-1)}, true},
    };
    for (const ObjRef& nothing : {obj::none(), obj::him(ex::num(0)), obj::him(ex::num(0x40))}) {
        SCOPED_TRACE(nothing.code[0]);
        play([](Asm&) {},
             [&](Asm& a) {
                 // A holds a real record, which gives the comparison something to disturb and lets
                 // the two-object opcodes below be tried with the missing object on either side.
                 a.op("obj_op_put_blank", {obj::whole(A), n(0), n(1), n(8), n(8), n(1), n(2), n(3)}).yield();
                 for (const Op& o : ops) {
                     std::vector<Operand> all{nothing};
                     all.insert(all.end(), o.after.begin(), o.after.end());
                     a.op(o.name, with(all, o.results));
                 }
                 a.op("obj_op_set_parent", {obj::whole(A), nothing});
                 a.op("obj_op_set_parent", {nothing, obj::whole(A)});
                 a.op("obj_op_to_object", with({obj::whole(A), n(1), n(2), n(3), nothing}, true));
                 a.op("obj_op_to_object", with({nothing, n(1), n(2), n(3), obj::whole(A)}, true));
                 a.op("obj_op_relative_angles", with({obj::whole(A), n(1), n(2), n(3), nothing}, true));
                 a.op("obj_op_relative_angles", with({nothing, n(1), n(2), n(3), obj::whole(A)}, true));
                 // The none form is left out because for a delete it stands for every array, which
                 // would take A away.
                 if (nothing.code[0] != 0xFF) a.op("obj_op_delete", {nothing});
                 a.let(dst::global_long(AFTER), ex::num(1)).yield();
             });
        turn();
        std::vector<std::uint8_t> before(kVars), after(kVars);
        m().read(own(), before);
        turn();
        m().read(own(), after);
        EXPECT_EQ(g->glong(AFTER), 64);
        // AFTER is changed by the let that proves the script went on, so its four bytes are taken
        // out of the comparison of the 0x6000 bytes.
        for (std::uint16_t i = AFTER; i < AFTER + 4; ++i) after[i] = before[i];
        EXPECT_TRUE(before == after);
    }
}

// --- the end-of-run marking ------------------------------------------------------------------

// An image of main's at (20, 30): moving main re-places it at the next
// frame; a single move of the image itself waits for something else.
TEST_F(OpsTest, MovingTheEntityRePlacesItsImagesAtTheNextFrame) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        std::int16_t x1;
    };
    // Moving main has its images placed again after its run, and the whole form sets their changed
    // flag, so x1 goes from 20 to 25. The single form changes the record's x but flags nothing, so
    // the last rectangle stays at 20.
    const std::vector<Case> cases = {
        {"4d",
         [](Asm& a) {
             a.op("obj_op_move_self", {n(5), n(0), n(0)});
         },
         25},
        {"4b single",
         [](Asm& a) {
             a.op("obj_op_move", {obj::element(A, ex::num(0)), n(5), n(0), n(0)});
         },
         20},
        {"4b whole",
         [](Asm& a) {
             a.op("obj_op_move", {obj::whole(A), n(5), n(0), n(0)});
         },
         25},
        {"nothing", [](Asm&) {}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play([](Asm& a) { flat(a, S1, 0, 640); },
             [&](Asm& a) {
                 a.op("obj_op_put_at", {obj::whole(A), n(0), n(20), n(30), n(0)}).yield();
                 c.code(a);
                 a.yield();
             },
             {image(4, 4)});
        turn();
        // Confirms the first placement, so a 25 later on is the work of the move and a 20 means
        // that the image was not placed again.
        ASSERT_EQ(m().get(rec(A, 0), Obj::rect_x1), 20);
        turn();
        EXPECT_EQ(m().get(rec(A, 0), Obj::rect_x1), c.x1);
    }
}

}  // namespace
}  // namespace orvane::test

/*
 * Runs small bytecode programs against an in-memory game and checks how the object put opcodes
 * build, reuse and release records in script arrays. The builder functions at the top make raw
 * item and form bytes. PutTest starts main with them, lets it yield once, lays out arrays and a
 * scene in main's variables, and then steps the script one turn at a time. After a turn the tests
 * read the records, the scene's ring, the entity's array list and the host's error list straight
 * from memory. Arrays must be laid out after play() and before the turn that puts into them. Later
 * tests decode object operands directly, without running a put.
 */
#include "kernel/obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "engine/frame_setup.h"
#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/obj_state.h"
#include "kernel/palette_state.h"
#include "kernel/program.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "sound/mixer.h"
#include "sound/sound_obj.h"
#include "sound/voice.h"
#include "tests/support/bytes.h"
#include "tests/support/game.h"
#include "tests/support/objects.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

using namespace test;

// --- items ------------------------------------------------------------------------


Bytes item_of_kind(std::uint8_t kind, std::size_t size, std::int16_t report = 0x11, std::uint16_t klass = 0x22) {
    // Gives an item of zero bytes with just the common header filled in: the kind in byte 0 and
    // two 16-bit words at offsets 8 and 10. The default words 0x11 and 0x22 differ from each other
    // and from zero, so a test can see that a put copied them into the record and did not swap
    // them.
    Bytes b(size, 0);
    b[0] = kind;
    put16(b, 8, report);
    put16(b, 10, klass);
    return b;
}

Bytes image_item(std::uint16_t w = 2, std::uint16_t h = 2) {
    // One byte per pixel follows the header, so a 2 x 2 image is kPixels + 4 bytes long. The
    // pixels stay zero.
    Bytes b = item_of_kind(Item::IMAGE, ImageItem::kPixels + w * h);
    put16(b, ImageItem::width.off, w);
    put16(b, ImageItem::height.off, h);
    return b;
}

Bytes sprite_item(std::uint8_t colour) {
    // A sprite item is the image header alone. It has a flat colour in place of pixels, so nothing
    // follows kPixels.
    Bytes b = item_of_kind(Item::SPRITE, ImageItem::kPixels);
    b[ImageItem::flat_colour.off] = colour;
    return b;
}

Bytes box_item(std::array<std::int16_t, 6> words) {
    Bytes b = item_of_kind(Item::BOX, BoxItem::kSize);
    // The six box words lie next to each other from off_x on, two bytes apart, so the array order
    // is the order in memory: word 3 lands at off_x + 6.
    for (int i = 0; i < 6; ++i) put16(b, BoxItem::off_x.off + 2 * i, words[i]);
    return b;
}

Bytes light_item(std::uint8_t subtype, std::uint8_t flags, std::uint8_t red, std::int16_t intensity) {
    // The parameters are the values that the light tests vary. The rest are fixed and distinct:
    // centre (1, 2, 3), radius 40, green 255, blue 1, direction (5, -6, 7), cone 90 and bias -3.
    // Negative bytes are cast so that they are stored as two's complement.
    Bytes b = item_of_kind(Item::VOLUME, LightItem::kSize);
    put16(b, LightItem::centre_x.off, 1);
    put16(b, LightItem::centre_y.off, 2);
    put16(b, LightItem::centre_z.off, 3);
    put16(b, LightItem::radius.off, 40);
    b[LightItem::red.off] = red;
    b[LightItem::green.off] = 255;
    b[LightItem::blue.off] = 1;
    b[LightItem::subtype.off] = subtype;
    b[LightItem::light_flags.off] = flags;
    put16(b, LightItem::intensity.off, intensity);
    b[LightItem::dir_x.off] = 5;
    b[LightItem::dir_y.off] = static_cast<std::uint8_t>(-6);
    b[LightItem::dir_z.off] = 7;
    b[LightItem::cone.off] = 90;
    b[LightItem::bias.off] = static_cast<std::uint8_t>(-3);
    return b;
}

// A shape that sits (1, 2, 3) units off its placement, rests turned by
// (100, 200, 300) and is a room model when asked.
Bytes shape_item(std::uint8_t model_kind = 0) {
    Bytes b = item_of_kind(Item::SHAPE, ShapeItem::kSize);
    put16(b, ShapeItem::centre_x.off, 4);
    put16(b, ShapeItem::radius.off, 50);
    b[ShapeItem::model_kind.off] = model_kind;
    // Byte 3 of a key is its shift, at the same place where key() writes it. With 0xFF a whole
    // unit becomes 64 position steps; with 0 it becomes 128.
    b[ShapeItem::kRestKey + 3] = 0xFF;
    put16(b, ShapeItem::kRestPose + KeyPose::ax.off, 100);
    put16(b, ShapeItem::kRestPose + KeyPose::ay.off, 200);
    put16(b, ShapeItem::kRestPose + KeyPose::az.off, 300);
    put32(b, ShapeItem::offset_x.off, 1);
    put32(b, ShapeItem::offset_y.off, 2);
    put32(b, ShapeItem::offset_z.off, 3);
    return b;
}

Bytes place(std::uint8_t type, std::uint8_t parent, std::int16_t item, std::int32_t x, std::int32_t y = 0,
            std::int32_t z = 0) {
    // One 16-byte placement record. Type 0 is a plain placement and type 1 a mirrored one; parent
    // is the number of an earlier record of the form, or 0xFF for the entity; item -1 makes a
    // pivot, which shows nothing. The coordinates are whole units in 32 bits.
    Bytes r(16, 0);
    r[0] = type;
    r[1] = parent;
    put16(r, 2, item);
    put32(r, 4, x);
    put32(r, 8, y);
    put32(r, 12, z);
    return r;
}
Bytes key(std::uint8_t index, std::uint8_t shift, std::int16_t x, std::int16_t ax) {
    // A key has the same 16 bytes as a placement but builds no record: it poses the record
    // numbered index. Only x and one angle are set here; the other pose words stay zero.
    Bytes r(16, 0);
    r[0] = FormItem::T_KEY;
    r[1] = index;
    r[3] = shift;
    put16(r, 4, x);
    put16(r, 6, ax);
    return r;
}
Bytes separator() {
    // A separator ends the walk over a form, so records behind it are not built. Only its type
    // byte is set.
    Bytes r(16, 0);
    r[0] = FormItem::T_SEPARATOR;
    return r;
}

Bytes form(const std::vector<Bytes>& records) {
    // The record count in the header comes from the vector, so it agrees with the bytes appended
    // after the header. An empty vector gives a valid form that builds nothing.
    Bytes b(FormItem::kRecords, 0);
    b[0] = Item::FORM;
    put16(b, FormItem::record_count.off, static_cast<std::int32_t>(records.size()));
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// Each pivot hangs from the entity and needs no other item, which makes this the simplest way to
// ask a put for exactly n records.
Bytes pivots(int n) { return form(std::vector<Bytes>(static_cast<std::size_t>(n), place(0, 0xFF, -1, 0))); }

// --- the game ---------------------------------------------------------------------

constexpr std::uint16_t kScene = 0x8000;  // main's selected scene
// The size of main's variables in bytes. Offsets are relative to main's context, so an object at
// 0x9FD0 starts inside but would end at 0xA030, past the end; the bounds tests rely on this.
constexpr std::uint32_t kMainVars = 0xA000;
constexpr std::uint16_t kHimSlot = 0x80;  // the global longs that him operands read, one each

// main yields once, so that the test can lay out its arrays and scene, then
// runs `body`, then yields for ever.
class PutTest : public ::testing::Test {
protected:
    void play(const std::function<void(Asm&)>& body, std::vector<Bytes> items = {}) {
        // A failed ASSERT returns from this helper only, and the calling test goes on. The scene
        // is made after run_main because main's variables have to exist before anything can be
        // written at an offset into them.
        ASSERT_EQ(g->run_main(body, kMainVars, std::move(items)), 0);
        make_scene(kScene);
        m().set(main(), Entity::scene, kScene);
    }

    // The next turn of main's body, up to its next yield.
    void turn() { ASSERT_TRUE(g->step()); }

    Memory& m() { return g->m(); }
    // Read from the kernel at each call, so at() and rec() follow the new game after reset().
    // Addresses that a test has stored do not.
    Addr main() { return g->k().main_ctx; }
    Addr at(std::uint16_t off) { return main() + off; }
    // Record 0 lies at the array's own address, with no header in between, and record 1 at 96
    // bytes further on. That is why the count and list links of the array are read through fields
    // of its first record.
    Addr rec(std::uint16_t arr, std::uint32_t i) { return at(arr) + i * Obj::kSize; }
    std::uint8_t count(std::uint16_t arr) { return m().get(at(arr), Obj::count); }
    std::vector<KernelError>& errors() { return g->t.host.errors_; }

    void make_scene(std::uint16_t off) { test::make_scene(g->k(), at(off)); }
    // An undimensioned object array of n records at off of the entity at ctx.
    void make_array(Addr ctx, std::uint16_t off, std::uint32_t n) {
        const Addr v = ctx + off;
        // The array's description lies just below its first record: 0xFF at -1 means no
        // dimensions, 0 at -2 means it is not an alias, and the size word sits at -4. The size
        // counts 8 bytes beyond the records, so two records give 2 * 96 + 8 = 200. The records
        // themselves are not cleared or linked.
        m().put8(v - 1, 0xFF);
        m().put8(v - 2, 0);
        m().put16(v - 4, n * Obj::kSize + 8);
    }
    void make_array(std::uint16_t off, std::uint32_t n) { make_array(main(), off, n); }

    // The ring of main's scene, head to tail, sentinels left out.
    std::vector<Addr> ring() {
        std::vector<Addr> out;
        const Addr sc = at(kScene), tail = sc + Scene::kTail;
        // The bound keeps a ring that was linked wrongly from hanging the test: the walk then
        // gives a list of 1000 entries that fails the comparison. The largest ring built here has
        // 255 records.
        for (Addr o = m().get(sc + Scene::kHead, Obj::ring_next); o != tail && out.size() < 1000;
             o = m().get(o, Obj::ring_next))
            out.push_back(o);
        return out;
    }
    // The arrays on main's list, head first.
    std::vector<Addr> arrays() {
        std::vector<Addr> out;
        const Addr tail = main() + Entity::kArrTail;
        // The array links are held in the first record of each array, so the addresses collected
        // here compare directly with at(offset). The bound serves the same purpose as in ring().
        for (Addr a = m().get(main() + Entity::kArrHead, Obj::list_next); a != tail && out.size() < 100;
             a = m().get(a, Obj::list_next))
            out.push_back(a);
        return out;
    }

    // main loads and starts "child" (0x400 bytes of variables), yields, then
    // runs `body`. After main's first turn, child() names the child and
    // points the him operand's slot at its variable at `off`.
    void play_with_child(const std::function<void(Asm&)>& body, std::vector<Bytes> items) {
        g->add(ProgramImage("child").with_vars(0x400));
        // The child's handle goes to the global long at 0x84, next to the slot at 0x80 that him
        // operands read. The yield that follows lets the test lay out the child's memory before
        // `body` touches it.
        play([&](Asm& a) {
            a.op("res_op_load", {ex::str("child")});
            a.op("ent_op_live", {ex::str("child"), dst::global_long(0x84)}).yield();
            body(a);
        }, std::move(items));
        turn();
    }
    // Valid only after the turn in which main started the child. The long keeps its value after
    // the child has died, so a test can still ask whether the handle names anything.
    std::uint32_t child_handle() { return static_cast<std::uint32_t>(g->glong(0x84)); }
    Addr child(std::uint16_t off) {
        // A him operand packs the variable's offset into the high 16 bits and the handle into the
        // low 16: offset 0x100 with handle 0x40 is 0x01000040. The return value is the child's
        // context, without `off` added, so callers add the offset themselves.
        m().put32(at(kHimSlot), (std::uint32_t{off} << 16) | child_handle());
        return mem_object(g->k(), ent_handle_record(g->k(), child_handle()));
    }

    // The transform short-cuts a put gave the record.
    std::uint8_t short_cuts(Addr o) { return m().get(o, Obj::state) & FRAME_SHORT_CUTS; }

    std::unique_ptr<Game> g = std::make_unique<Game>();
    // A fresh game, for the next case of a table.
    void reset() {
        // The new game is built before the old one is destroyed, and then replaces it. Any
        // address, reference to errors() or kernel pointer taken earlier belongs to the old game
        // and must be fetched again.
        g = std::make_unique<Game>();
    }
};

// The same as n(), but it marks at the call which operand is an item number and which is a plain
// value.
Operand item(std::int32_t n) { return ex::num(n); }
Operand n(std::int32_t v) { return ex::num(v); }

// --- re-puts, appends and overflow -------------------------------------------------

constexpr std::uint16_t A = 0x200, B = 0x600, C = 0xA00;

// Puts twice into one array and compares the records before and after. The second put rebuilds
// from record 0, or goes on after the last record in use when it appends. With 5 records in an
// array of 6, appending 3 builds one, reports once and leaves the count at 6.
TEST_F(PutTest, RePutsReleaseTheSurplusAppendsAddAndAFullArrayKeepsWhatFits) {
    struct Case {
        const char* name;
        std::uint32_t capacity;
        int first, second;  // pivots in the forms
        bool append;
        std::uint8_t count;
        std::size_t overflows;
    };
    const Case cases[] = {
        {"shrinking re-put", 5, 5, 3, false, 3, 0},
        {"growing re-put", 5, 3, 5, false, 5, 0},
        {"append", 8, 5, 3, true, 8, 0},
        {"append past the end", 6, 5, 3, true, 6, 1},
        {"first put past the end", 3, 5, 1, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        play(
            [&](Asm& a) {
                a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
                a.op(c.append ? "obj_op_put_append" : "obj_op_put", {obj::whole(A), item(1)}).yield();
            },
            {pivots(c.first), pivots(c.second)});
        make_array(A, c.capacity);
        turn();
        // What the first put can build is limited by the room: 5 pivots in an array of 3 give 3
        // records and one report, not two, because the first failure ends the put.
        const std::uint32_t first = std::min<std::uint32_t>(c.first, c.capacity);
        ASSERT_EQ(count(A), first);
        const std::vector<Addr> before = ring();
        // The first record that does not fit ends the put, with one report.
        EXPECT_EQ(errors().size(), c.first > static_cast<int>(first) ? 1u : 0u);
        // Cleared so that the check after the next turn counts the second put's reports only.
        errors().clear();
        turn();
        EXPECT_EQ(count(A), c.count);
        EXPECT_EQ(errors(), std::vector<KernelError>(c.overflows, KernelError::PutOverflow));
        // The records in use are in the ring in array order; the surplus left it.
        std::vector<Addr> expect;
        for (std::uint32_t i = 0; i < c.count; ++i) expect.push_back(rec(A, i));
        EXPECT_EQ(ring(), expect);
        // Runs only when the second put built fewer records than the first. For 5 then 3 it looks
        // at records 3 and 4: a zero ring_prev marks a record that is in no ring.
        for (std::uint32_t i = c.count; i < first; ++i) {
            EXPECT_EQ(m().get(rec(A, i), Obj::ring_prev), 0u);
            EXPECT_EQ(m().get(rec(A, i), Obj::kind), Obj::K_EMPTY);
        }
        // Records kept from the first put were not moved in the ring.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(first, c.count); ++i)
            EXPECT_EQ(ring()[i], before[i]);
        EXPECT_EQ(arrays(), std::vector<Addr>{at(A)});
        // The append switch is kernel state that outlives the opcode, so it must be down again
        // when the put is over. Left up, it would carry over to the next plain put.
        EXPECT_FALSE(g->k().put->append);
    }
}

// The kernel's own binding: a put gives the record its transform short-cuts.
TEST_F(PutTest, APutSetsTheTransformShortCuts) {
    play([](Asm& a) { a.op("obj_op_put_at", {obj::whole(A), item(0), n(1), n(2), n(3)}).yield(); }, {shape_item()});
    make_array(A, 1);
    turn();
    // A small shape close to its parent, turned by its rest pose: compact only.
    EXPECT_EQ(m().get(rec(A, 0), Obj::state) & (MTX_OWN_POSITION | MTX_COMPACT | MTX_TRANSLATION_ONLY), MTX_COMPACT);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PutTest, AFirstPutJoinsTheRingBeforeTheTailAndARePutKeepsItsPlaces) {
    play(
        [](Asm& a) {
            // Both first puts run in one turn, so their order shows in the links: new records go
            // in before the ring's tail, giving A0, A1, B0, while a new array goes to the front of
            // the list, giving B, A.
            a.op("obj_op_put", {obj::whole(A), item(0)});
            a.op("obj_op_put", {obj::whole(B), item(1)}).yield();
            a.op("obj_op_put_at", {obj::whole(A), item(0), n(1), n(2), n(3)}).yield();
        },
        {pivots(2), pivots(1)});
    make_array(A, 4);
    make_array(B, 4);
    turn();
    const std::vector<Addr> order = {rec(A, 0), rec(A, 1), rec(B, 0)};
    EXPECT_EQ(ring(), order);
    // The most recently put array comes first on the list.
    EXPECT_EQ(arrays(), (std::vector<Addr>{at(B), at(A)}));
    for (const Addr o : order) {
        EXPECT_EQ(m().get(o, Obj::state), Obj::S_NEW | Obj::S_CHANGED);
        EXPECT_EQ(m().get(o, Obj::scene), kScene);
        EXPECT_EQ(m().get(o, Obj::parent), main());
        EXPECT_EQ(m().get(o, Obj::owner), g->k().main_handle);
    }
    // Clears the new and changed bits by hand. The re-put must then set the changed bit alone; if
    // it treated the record as a first put, the new bit would come back too.
    m().set(rec(A, 0), Obj::state, std::uint8_t{0});
    turn();
    EXPECT_EQ(ring(), order);
    EXPECT_EQ(arrays(), (std::vector<Addr>{at(A), at(B)}));
    // A reused record keeps its state and gains the changed bit; the put moved it.
    EXPECT_EQ(m().get(rec(A, 0), Obj::state), Obj::S_CHANGED);
    // Positions are kept in 64ths of a unit: x = 1 gives 64 and z = 3 gives 192. The offset
    // applies to both pivots of the form.
    EXPECT_EQ(m().get(rec(A, 0), Obj::x), 64);
    EXPECT_EQ(m().get(rec(A, 1), Obj::z), 192);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PutTest, WithoutASceneRecordsAreBuiltOutsideAnyRing) {
    play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); }, {image_item()});
    make_array(A, 2);
    // Has to come after play(), which selects a scene for main. With no scene the put still builds
    // and counts the record, but leaves its ring links at zero.
    m().set(main(), Entity::scene, std::uint16_t{0});
    turn();
    EXPECT_EQ(count(A), 1);
    EXPECT_EQ(m().get(rec(A, 0), Obj::ring_prev), 0u);
    EXPECT_TRUE(ring().empty());
}

// --- what records show --------------------------------------------------------------

TEST_F(PutTest, EachItemKindBuildsItsRecordAndOtherKindsTakeTheLastKindPut) {
    // A palette item is no drawable kind. The test puts it after a blank and after a volume to
    // show that the record then takes the kind left over from the last put, even though that put
    // went to another array.
    Bytes palette = item_of_kind(Item::PALETTE, 16);
    play(
        [](Asm& a) {
            a.op("obj_op_put_scaled", {obj::whole(A), item(0), n(0x0141), n(300), n(0x2B07)}).yield();
            a.op("obj_op_put", {obj::whole(A), item(1)}).yield();
            a.op("obj_op_put", {obj::whole(A), item(2)}).yield();
            a.op("obj_op_put_blank", {obj::whole(B), n(0), n(9), n(30), n(40), n(1), n(2), n(3)});
            a.op("obj_op_put", {obj::whole(A), item(3)}).yield();
            a.op("obj_op_put_kind33", {obj::whole(B), n(0), n(70), n(0), n(0), n(0)});
            a.op("obj_op_put", {obj::whole(A), item(3)}).yield();
            a.op("obj_op_put", {obj::whole(A), item(4)}).yield();
        },
        {image_item(), sprite_item(12), box_item({-1, 2, -3, 4, 5, -6}), palette, light_item(2, 0, 0, 0)});
    // With room for one record, the puts into A reuse the same one. Values left from an earlier
    // kind would show up, which is why the sprite turn checks that scale 300 went back to 256 and
    // translucency 7 to 0.
    make_array(A, 1);
    make_array(B, 1);
    const Addr o = rec(A, 0);
    m().set(main(), Entity::group, std::uint16_t{0x4242});
    turn();
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_IMAGE);
    EXPECT_EQ(m().get(o, Obj::report), 0x11);
    EXPECT_EQ(m().get(o, Obj::klass), 0x22);
    EXPECT_EQ(m().get(o, Obj::group), 0x4242);
    EXPECT_EQ(m().get(o, Obj::billboard_flags), 0x0141);
    EXPECT_EQ(m().get(o, Obj::scale), 300);
    // The last operand, 0x2B07, carries two values: the low byte 0x07 is the translucency and the
    // high byte 0x2B the billboard colour.
    EXPECT_EQ(m().get(o, Obj::translucency), 0x07);
    EXPECT_EQ(m().get(o, Obj::billboard_colour), 0x2B);
    // The record holds the address of the program's item slot, not of the item's data. Item 0 uses
    // the first slot; the slot in turn holds an offset to the data.
    EXPECT_EQ(m().get(o, Obj::item), m().get(main(), Entity::program) + Program::kSlots);
    turn();
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_SPRITE);
    EXPECT_EQ(m().get(o, Obj::fill_colour), 12);
    EXPECT_EQ(m().get(o, Obj::scale), 256);
    EXPECT_EQ(m().get(o, Obj::translucency), 0);
    turn();
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_BOX);
    // The six item words were -1, 2, -3, 4, 5, -6. Checking the first, third and last with their
    // signs shows that the order is kept and that the words are read as signed.
    EXPECT_EQ(m().get(o, Obj::box_x), -1);
    EXPECT_EQ(m().get(o, Obj::box_z), -3);
    EXPECT_EQ(m().get(o, Obj::box_sz), -6);
    turn();  // a palette item after a blank put
    EXPECT_EQ(m().get(rec(B, 0), Obj::kind), Obj::K_BLANK);
    EXPECT_EQ(m().get(rec(B, 0), Obj::screen_w), 30);
    EXPECT_EQ(m().get(rec(B, 0), Obj::fill_colour), 9);
    EXPECT_EQ(m().get(rec(B, 0), Obj::x), 64);
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_BLANK);
    turn();  // and after a volume put
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_VOLUME);
    EXPECT_EQ(m().get(rec(B, 0), Obj::radius), 70);
    EXPECT_EQ(short_cuts(o), 0);
    turn();  // an inert volume item, which alone gets its transform short-cuts
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_INERT);
    EXPECT_EQ(m().get(o, Obj::radius), 40);
    EXPECT_EQ(m().get(o, Obj::centre_z), 3);
    EXPECT_EQ(short_cuts(o), MTX_COMPACT);
    EXPECT_EQ(short_cuts(rec(B, 0)), 0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PutTest, LightColoursAreScaledByASignedIntensity) {
    // Two lights are put from operands and two from items, into one record. A colour is multiplied
    // by the intensity and shifted right by 8, which rounds down: green 255 * -3 = -765 gives -3,
    // and blue 1 * -3 = -3 gives -1, not 0.
    play(
        [](Asm& a) {
            a.op("obj_op_put_light", {obj::whole(A), n(0x02), n(-3), n(100), n(255), n(1), n(-1), n(0x1234),
                                      n(500), n(-2), n(0), n(0), n(0)})
                .yield();
            a.op("obj_op_put_light",
                 {obj::whole(A), n(0), n(512), n(-100), n(2), n(0), n(80), n(-1), n(0), n(0), n(0), n(0), n(0)})
                .yield();
            a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
            a.op("obj_op_put", {obj::whole(A), item(1)}).yield();
        },
        {light_item(1, 0x02, 64, -512), light_item(3, 0x02, 128, 300)});
    make_array(A, 1);
    const Addr o = rec(A, 0);
    turn();
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_LIGHT);
    EXPECT_EQ(m().get(o, Obj::intensity), -3);
    EXPECT_EQ(m().get(o, Obj::red), -2);  // -300 >> 8
    EXPECT_EQ(m().get(o, Obj::green), -3);
    EXPECT_EQ(m().get(o, Obj::blue), -1);
    EXPECT_EQ(m().get(o, Obj::reach), 0xFFFF);
    EXPECT_EQ(m().get(o, Obj::light_flags), 0x03);  // an unlimited reach is directional
    // The cone operand is a word of which the record keeps the high byte: 0x1234 gives 0x12.
    EXPECT_EQ(m().get(o, Obj::cone), 0x12);
    EXPECT_EQ(m().get(o, Obj::falloff), 500);
    EXPECT_EQ(m().get(o, Obj::bias), -2);
    EXPECT_EQ(m().get(o, Obj::dir_y), 127);
    turn();
    // -100 * 512 >> 8 is -200, so a colour operand may itself be negative and may grow when the
    // intensity is above 256.
    EXPECT_EQ(m().get(o, Obj::red), -200);
    EXPECT_EQ(m().get(o, Obj::light_flags), 0);
    EXPECT_EQ(m().get(o, Obj::cone), 255);  // a negative cone is a wide one
    turn();  // from an item: the intensity word scales the colour bytes
    // Red is 64 and the intensity word -512, so 64 * -512 >> 8 = -128. Green is 255 * -512 >> 8 =
    // -510, which shows that the colours need signed words and are not cut to a byte.
    EXPECT_EQ(m().get(o, Obj::intensity), -128);  // the software build's: red x intensity word >> 8
    EXPECT_EQ(m().get(o, Obj::red), -128);
    EXPECT_EQ(m().get(o, Obj::green), -510);
    EXPECT_EQ(m().get(o, Obj::blue), -2);
    EXPECT_EQ(m().get(o, Obj::light_flags), 0x02);
    EXPECT_EQ(m().get(o, Obj::dir_y), -6);
    EXPECT_EQ(m().get(o, Obj::cone), 90);
    EXPECT_EQ(m().get(o, Obj::bias), -3);
    EXPECT_EQ(m().get(o, Obj::reach), 40);
    turn();  // subtype 3 adds the directional bit
    EXPECT_EQ(m().get(o, Obj::light_flags), 0x03);
    // This item has red 128 and intensity word 300: 38400 >> 8 = 150. Its own flags were 0x02, and
    // the directional bit 0x01 is added to them.
    EXPECT_EQ(m().get(o, Obj::red), 150);
}

TEST_F(PutTest, TheTwoBuildsTakeALightItemsIntensityDifferently) {
    struct Case {
        std::uint8_t red;
        std::int16_t intensity_word;
        std::int16_t hwg, start;
    };
    // The build the game starts with works the intensity out from red and the intensity word: 64 *
    // 512 >> 8 = 128. The other initialiser gives 256 for these inputs whatever red and the sign
    // are. The red colour comes out the same in both.
    const Case cases[] = {{128, 512, 256, 256}, {64, 512, 256, 128}, {64, -512, 256, -128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.red);
        reset();
        play(
            [](Asm& a) {
                a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
                a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
            },
            {light_item(1, 0, c.red, c.intensity_word)});
        make_array(A, 1);
        turn();
        EXPECT_EQ(m().get(rec(A, 0), Obj::intensity), c.start);
        const Variant* start = g->k().variant;
        VariantCopy hwg(*start);
        hwg.kernel.init_light = obj_init_light;
        // The kernel keeps a bare pointer to its variant, and `hwg` lives only until the end of
        // this pass. The starting variant is therefore put back right after the turn, before the
        // checks.
        g->k().variant = &hwg.variant;
        turn();
        g->k().variant = start;
        EXPECT_EQ(m().get(rec(A, 0), Obj::intensity), c.hwg);
        EXPECT_EQ(m().get(rec(A, 0), Obj::red), (c.red * c.intensity_word) >> 8);
    }
}

TEST_F(PutTest, AShapePutByTheEntityGetsItsPlacementAsBaseWords) {
    play(
        [](Asm& a) {
            // The placement (10, -20, 30) is kept in whole units as the base words, while the
            // position also includes the item's own offset (1, 2, 3). For y that is (-20 + 2) * 64
            // = -1152 beside a base of -20.
            a.op("obj_op_put_at", {obj::whole(A), item(0), n(10), n(-20), n(30)}).yield();
            a.op("obj_op_put_at", {obj::whole(B), item(1), n(1), n(1), n(1)});
            a.op("obj_op_put", {obj::whole(C), item(1)}).yield();
        },
        {shape_item(), shape_item(2)});
    make_array(A, 1);
    make_array(B, 1);
    make_array(C, 1);
    const Addr o = rec(A, 0);
    turn();
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_SHAPE);
    // The item's own offset is added to the record, not to its base.
    EXPECT_EQ(m().get(o, Obj::x), (10 + 1) * 64);
    EXPECT_EQ(m().get(o, Obj::y), (-20 + 2) * 64);
    EXPECT_EQ(m().get(o, Obj::z), (30 + 3) * 64);
    EXPECT_EQ(m().get(o, Obj::base_x), 10);
    EXPECT_EQ(m().get(o, Obj::base_y), -20);
    EXPECT_EQ(m().get(o, Obj::base_z), 30);
    EXPECT_EQ(m().get(o, Obj::ax), 100);
    EXPECT_EQ(m().get(o, Obj::az), 300);
    // The angles in the record come from the item's rest pose. No turn was given with the put, so
    // the base angle stays 0 although the record itself is turned.
    EXPECT_EQ(m().get(o, Obj::base_ax), 0);
    EXPECT_EQ(m().get(o, Obj::radius), 50);
    EXPECT_EQ(m().get(o, Obj::centre_x), 4);
    EXPECT_EQ(m().get(o, Obj::room_state), 0u);
    const Addr slot = m().get(o, Obj::item);
    // A slot holds a signed offset from its own address to the item. The record's pose pointer
    // leads into the item's rest pose until a key gives it another.
    EXPECT_EQ(m().get(o, Obj::key_pose), slot + static_cast<Addr>(m().s32(slot)) + ShapeItem::kRestPose);
    // Turned by its placement: compact only.
    EXPECT_EQ(short_cuts(o), MTX_COMPACT);
    turn();  // room models get fresh stamps
    // Each put of a room model takes the next stamp, one 0x1000000 step on. The plain shape put
    // before them kept 0 and used none up, so B gets the first stamp and C the second.
    EXPECT_EQ(m().get(rec(B, 0), Obj::room_state), 0x1000000u);
    EXPECT_EQ(m().get(rec(C, 0), Obj::room_state), 0x2000000u);
}

// --- forms ----------------------------------------------------------------------------

TEST_F(PutTest, AFormOfThreePlacementsBuildsAPivotAShapeUnderItAndAShapeBesideIt) {
    // The put's x of 100 is added only to placements that hang from the entity: the pivot lands at
    // 100 + 5 = 105 and the last shape at 100 - 4 = 96. The shape under the pivot keeps its own 7,
    // since its position is relative to its parent.
    play([](Asm& a) { a.op("obj_op_put_at", {obj::whole(A), item(0), n(100), n(0), n(0)}).yield(); },
         {form({place(0, 0xFF, -1, 5), place(0, 0, 1, 7, 8, 9), place(0, 0xFF, 1, -4)}), shape_item()});
    make_array(A, 5);
    turn();
    ASSERT_EQ(count(A), 3);
    const Addr pivot = rec(A, 0), under = rec(A, 1), beside = rec(A, 2);
    EXPECT_EQ(m().get(pivot, Obj::kind), Obj::K_EMPTY);
    EXPECT_EQ(m().get(pivot, Obj::item), 0u);
    EXPECT_EQ(m().get(pivot, Obj::key_pose), 0u);
    EXPECT_EQ(m().get(pivot, Obj::parent), main());
    EXPECT_EQ(m().get(pivot, Obj::x), 105 * 64);
    EXPECT_EQ(m().get(under, Obj::parent), pivot);
    EXPECT_EQ(m().get(under, Obj::x), (7 + 1) * 64);
    EXPECT_EQ(m().get(under, Obj::z), (9 + 3) * 64);
    // Base words are filled in only for a shape placed directly under the entity. This one has a
    // record as its parent, so its base stays 0, unlike the 96 of the shape beside it.
    EXPECT_EQ(m().get(under, Obj::base_x), 0);
    EXPECT_EQ(m().get(beside, Obj::parent), main());
    EXPECT_EQ(m().get(beside, Obj::base_x), 96);
    EXPECT_EQ(m().get(beside, Obj::x), (96 + 1) * 64);
    EXPECT_EQ(ring(), (std::vector<Addr>{pivot, under, beside}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(PutTest, FormRecordsAndTheirFaults) {
    // The vectors run in step, one entry per record that should be built. Item 0 is the form under
    // test; item 1 is a fixed form with a plain pivot at 3 and a mirrored one at -4, which the
    // nesting cases place at 10.
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        std::uint8_t count;
        std::vector<std::int32_t> x;  // of the records built, in units
        std::vector<std::uint8_t> attr;
        std::vector<int> parent;  // record number, -1 the entity
    };
    const std::vector<Case> cases = {
        // The record about to be built, or one built later, is no parent.
        {"parent built later", {place(0, 0xFF, -1, 1), place(0, 1, -1, 2), place(0, 9, -1, 3)}, 3, {1, 2, 3},
         {0, 0, 0}, {-1, -1, -1}},
        {"separator ends the walk", {place(0, 0xFF, -1, 1), separator(), place(0, 0xFF, -1, 2)}, 1, {1}, {0}, {-1}},
        // A mirrored nested form at 10 mirrors its children about itself, and
        // a mirrored child inside it is placed unmirrored.
        {"mirrored nesting", {place(1, 0xFF, 1, 10)}, 2, {10 - 3, 10 + 4}, {1, 0}, {-1, -1}},
        {"plain nesting", {place(0, 0xFF, 1, 10)}, 2, {10 + 3, 10 - 4}, {0, 1}, {-1, -1}},
        // Keys pose built records exactly; later or absent ones are skipped.
        {"keys", {place(0, 0xFF, -1, 1), key(0, 0xFF, 5, 0x1234), key(1, 0xFF, 6, 0), key(0xFF, 0xFF, 7, 0)}, 1,
         {5}, {0}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); },
             {form(c.records), form({place(0, 0xFF, -1, 3), place(1, 0xFF, -1, -4)})});
        // Room for six records, more than any of these cases builds, so a wrong count here can't
        // come from a full array.
        make_array(A, 6);
        turn();
        EXPECT_TRUE(errors().empty());
        ASSERT_EQ(count(A), c.count);
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            SCOPED_TRACE(i);
            const Addr o = rec(A, static_cast<std::uint32_t>(i));
            EXPECT_EQ(m().get(o, Obj::x), c.x[i] * 64);
            EXPECT_EQ(m().get(o, Obj::attributes), c.attr[i]);
            EXPECT_EQ(m().get(o, Obj::parent), c.parent[i] < 0 ? main() : rec(A, c.parent[i]));
        }
    }
}

TEST_F(PutTest, AKeyPosesItsRecordFromItsShiftAndBase) {
    // Shift 0 doubles the whole units; the base placement is added.
    play([](Asm& a) { a.op("obj_op_put_at", {obj::whole(A), item(0), n(0), n(0), n(0)}).yield(); },
         {form({place(0, 0xFF, 1, 0), key(0, 0, 5, 0x1000)}), shape_item()});
    make_array(A, 2);
    turn();
    const Addr o = rec(A, 0);
    // Follows the slot to the form's data to find where the key's pose lies. The key is the form's
    // second record, hence the 16 bytes added after kRecords.
    const Addr slot = m().get(main(), Entity::program) + Program::kSlots;
    const Addr form_item = slot + static_cast<Addr>(m().s32(slot));
    EXPECT_EQ(m().get(o, Obj::key_pose), form_item + FormItem::kRecords + 16 + FormItem::kPose);
    // Position 5 with shift 0 gives 5 * 128 = 640. The shape's own offset of 1 unit is not in the
    // sum, and the angle replaces the 100 of the rest pose: a key overrides what the placement
    // set.
    EXPECT_EQ(m().get(o, Obj::x), 5 * 128);
    EXPECT_EQ(m().get(o, Obj::ax), 0x1000);
}

TEST_F(PutTest, AFormThatHoldsItselfStopsSixteenDeep) {
    // Item 0 places a pivot and then item 0 again, each 1 unit further on. Level 1 puts its pivot
    // at 1 and level 16 at 16, and the next level is refused. The array has room for 20, so it is
    // the depth that stops the put and not the space.
    play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); },
         {form({place(0, 0xFF, -1, 1), place(0, 0xFF, 0, 1)})});
    make_array(A, 20);
    turn();
    EXPECT_EQ(count(A), 16);
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::PutOverflow});
    EXPECT_EQ(m().get(rec(A, 15), Obj::x), 16 * 64);
}

TEST_F(PutTest, FormsThatMultiplyTheirPlacementsEndWithOneReport) {
    // Placed inside item 0, this record makes the form contain itself.
    const Bytes self = place(0, 0xFF, 0, 1), empty_form = form({});
    struct Case {
        // The count shows how many records were built before the put gave up. It is 0 when a form
        // only places itself, and 16 when each level builds one pivot before going deeper.
        const char* name;
        std::vector<Bytes> items;  // item 0 is put
        std::uint32_t capacity;
        std::uint8_t count;
        std::size_t overflows;
    };
    const Case cases[] = {
        // Without the first overflow ending the put, 2^16 reports.
        {"two placements of the form itself", {form({self, self})}, 20, 0, 1},
        {"a pivot, then the form itself twice", {form({place(0, 0xFF, -1, 1), self, self})}, 20, 16, 1},
        // 255 x 255 placements that build nothing; one record's room
        // allows 17.
        {"placements of forms without records",
         {form(std::vector<Bytes>(255, place(0, 0xFF, 1, 0))), form(std::vector<Bytes>(255, place(0, 0xFF, 2, 0))),
          empty_form},
         1, 0, 1},
        {"a nesting that fills its array", {form(std::vector<Bytes>(3, place(0, 0xFF, 1, 0))), pivots(2)}, 6, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The script jumps back and puts again in each turn, so that the second turn repeats the
        // same case. Getting the same number of reports again shows that the limits and the stop
        // apply to one put and do not carry over.
        play([](Asm& a) { a.label("put").op("obj_op_put", {obj::whole(A), item(0)}).yield().op("vm_op_jump_rel8").rel8("put"); },
             c.items);
        make_array(A, c.capacity);
        turn();
        EXPECT_EQ(count(A), c.count);
        EXPECT_EQ(errors(), std::vector<KernelError>(c.overflows, KernelError::PutOverflow));
        // The next put starts afresh.
        errors().clear();
        turn();
        EXPECT_EQ(errors().size(), c.overflows);
    }
}

TEST_F(PutTest, APutsRecordsCountAgainstTheFramesBudget) {
    play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); }, {pivots(200)});
    make_array(A, 255);
    // Set after play(), so that main's start does not use it up. The put charges its records to
    // the budget and stops part of the way through the 200 pivots. That is no overflow: nothing is
    // reported, and the records already built stay counted.
    g->k().op_budget = 60;
    EXPECT_FALSE(g->step()) << "the opcode after the put ends the frame";
    EXPECT_TRUE(g->k().op_budget_spent);
    EXPECT_GT(count(A), 0);
    EXPECT_LT(count(A), 60);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PutTest, TwoHundredAndFiftyFiveRecordsFillAnArray) {
    play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); }, {pivots(257)});
    // The array has room for 300 records, but the count is a single byte, so 255 is the most it
    // can state. The 256th of the 257 pivots ends the put with one report. The 300 records end at
    // 0x7280, below the scene at 0x8000.
    make_array(A, 300);
    turn();
    EXPECT_EQ(count(A), 255);
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::PutOverflow});
    EXPECT_EQ(ring().size(), 255u);
    EXPECT_EQ(m().get(rec(A, 255), Obj::ring_prev), 0u);
}

TEST_F(PutTest, ARecordThatWouldCrossTheArraysEndIsNotBegun) {
    play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); }, {pivots(3)});
    make_array(A, 2);
    // The size becomes 250: less the extra 8 bytes that leaves 242, which is two records of 96 and
    // 50 bytes over. The put must round down, and the marker in the third record's kind byte shows
    // whether it wrote there.
    m().put16(at(A) - 4, 2 * Obj::kSize + 8 + 50);  // room for two and a half
    const std::uint8_t beyond = 0x5A;
    m().put8(rec(A, 2) + Obj::kind.off, beyond);
    turn();
    EXPECT_EQ(count(A), 2);
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::PutOverflow});
    EXPECT_EQ(m().get(rec(A, 2), Obj::kind), beyond);
}

TEST_F(PutTest, ACountBeyondTheArraysRoomReleasesOnlyItsRecords) {
    play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); }, {pivots(1)});
    make_array(A, 3);
    // The count claims 200 records in an array with room for 3. The release before the re-put has
    // to stop at the room, so record 2 is emptied while records 3 and 4, outside the array, keep
    // the kind planted in them.
    m().set(at(A), Obj::count, std::uint8_t{200});
    for (std::uint32_t i = 0; i < 5; ++i) m().set(rec(A, i), Obj::kind, Obj::K_IMAGE);
    turn();
    EXPECT_EQ(count(A), 1);
    EXPECT_EQ(m().get(rec(A, 2), Obj::kind), Obj::K_EMPTY);
    EXPECT_EQ(m().get(rec(A, 3), Obj::kind), Obj::K_IMAGE);
    EXPECT_EQ(m().get(rec(A, 4), Obj::kind), Obj::K_IMAGE);
}

TEST_F(PutTest, TheEndOfRunMarkingStaysInsideTheEntitysVariables) {
    play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield().yield(); }, {pivots(2)});
    make_array(A, 2);
    turn();
    // A's count byte now claims more records than the variables hold.
    const std::uint16_t last = static_cast<std::uint16_t>(kMainVars - 2 * Obj::kSize);
    make_array(last, 2);
    m().set(at(last), Obj::count, std::uint8_t{200});
    const Addr head = main() + Entity::kArrHead;
    // Links the array in at the head of the list by hand, since no put was made into it. The
    // head's own link is written last because the steps before still read the old first entry
    // through it.
    m().set(at(last), Obj::list_prev, head);
    m().set(at(last), Obj::list_next, m().get(head, Obj::list_next));
    m().set(m().get(head, Obj::list_next), Obj::list_prev, at(last));
    m().set(head, Obj::list_next, at(last));
    // The state byte of the record that would follow the last one, the first place an unbounded
    // marking would change. The value 0x40 has to survive the turn.
    const Addr beyond = rec(last, 2) + Obj::state.off;
    m().put8(beyond, 0x40);
    for (const Addr o : {rec(A, 0), rec(A, 1), rec(last, 0), rec(last, 1)}) m().set(o, Obj::state, std::uint8_t{0});
    // Asks for the changed bit to be set on the records of main's listed arrays when main's run
    // ends. The kernel clears the request once it is served, as the last check shows.
    m().set(main(), Entity::mark_all, std::uint8_t{1});
    turn();
    for (const Addr o : {rec(A, 0), rec(A, 1), rec(last, 0), rec(last, 1)})
        EXPECT_EQ(m().get(o, Obj::state), Obj::S_CHANGED);
    EXPECT_EQ(m().u8(beyond), 0x40);
    EXPECT_EQ(m().get(main(), Entity::mark_all), 0);
}

TEST_F(PutTest, AnArrayInAnotherEntitysVariablesIsPassedOverByTheMarking) {
    play_with_child([](Asm& a) {
        a.op("obj_op_put", {obj::whole(A), item(0)});
        a.op("obj_op_put", {obj::him(ex::global_long(kHimSlot)), item(0)}).yield().yield();
    }, {pivots(1)});
    // No array header is written in the child's memory: a him operand names one single object, so
    // there is no size word to read.
    const Addr cctx = child(0x100);
    make_array(A, 1);
    turn();
    // Main made both puts, so both arrays are on main's list, the child's first. The marking then
    // has to tell that the first one lies outside main's own variables and leave its state at 0.
    ASSERT_EQ(arrays(), (std::vector<Addr>{cctx + 0x100, at(A)}));
    m().set(rec(A, 0), Obj::state, std::uint8_t{0});
    m().set(cctx + 0x100, Obj::state, std::uint8_t{0});
    m().set(main(), Entity::mark_all, std::uint8_t{1});
    turn();
    EXPECT_EQ(m().get(rec(A, 0), Obj::state), Obj::S_CHANGED);
    EXPECT_EQ(m().get(cctx + 0x100, Obj::state), 0);
}

// The ring's last link is a word a script can write: a put that would write
// through one that names no record of the ring reports it and builds
// nothing, and the memory it names is left as it was.
TEST_F(PutTest, APutIntoARingWhoseLastLinkWasWrittenOverWritesNothingThroughIt) {
    const struct {
        const char* what;
        std::function<Addr(Addr)> last;  // of main's context
    } cases[] = {
        {"a variable that does not name the tail", [](Addr ctx) { return ctx + 0x40; }},
        {"an address outside the entities' blocks", [](Addr) { return Addr{0x10}; }},
        {"the tail itself", [](Addr ctx) { return ctx + kScene + Scene::kTail; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        play([](Asm& a) { a.op("obj_op_put", {obj::whole(A), item(0)}).yield(); }, {pivots(1)});
        make_array(A, 1);
        const Addr last = c.last(main());
        m().set(at(kScene) + Scene::kTail, Obj::ring_prev, last);
        // An address that is not mapped can't be read. Both buffers then stay filled with zeros
        // and compare as equal, and the case rests on the reported error and on the record that
        // was not built.
        const bool mapped = m().mapped(last, Obj::kSize);
        std::vector<std::uint8_t> before(Obj::kSize), after(Obj::kSize);
        if (mapped) m().read(last, before);
        turn();
        EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::IncorrectEntry});
        EXPECT_EQ(count(A), 0);
        EXPECT_EQ(m().get(at(A), Obj::ring_prev), 0u);
        if (mapped) m().read(last, after);
        EXPECT_EQ(after, before);
    }
}

// An entity's own Obj holds its name where an image's first words lie: a
// put on itself, or on another through him with offset 0, keeps it.
TEST_F(PutTest, APutOnAnEntityItselfKeepsItsName) {
    play_with_child([](Asm& a) {
        a.op("obj_op_put", {obj::self(), item(0)});
        a.op("obj_op_put", {obj::him(ex::global_long(kHimSlot)), item(0)}).yield().yield();
    }, {image_item()});
    // Offset 0 makes the him operand name the child's own Obj, at the start of its context,
    // instead of a variable.
    const Addr cctx = child(0);
    const auto name = [&](Addr ctx) {
        std::string s;
        // Reads at most 8 bytes and stops at a zero, so a name that filled the field without an
        // end mark would still be read within bounds.
        for (int i = 0; i < 8 && m().u8(ctx + Entity::kOwnName + i) != 0; ++i)
            s.push_back(static_cast<char>(m().u8(ctx + Entity::kOwnName + i)));
        return s;
    };
    ASSERT_EQ(name(main()), "main");
    ASSERT_EQ(name(cctx), "child");
    turn();
    EXPECT_EQ(m().get(main(), Obj::kind), Obj::K_IMAGE);
    EXPECT_EQ(m().get(cctx, Obj::kind), Obj::K_IMAGE);
    EXPECT_EQ(name(main()), "main");
    EXPECT_EQ(name(cctx), "child");
    EXPECT_TRUE(errors().empty());
}

// main puts into the child's array; when the child dies its records leave
// the ring and main's list with its block, and the next put into the scene
// links through none of them.
TEST_F(PutTest, ARecordPutIntoAnotherEntitysArrayGoesWithThatEntity) {
    play_with_child([](Asm& a) {
        a.op("obj_op_put", {obj::whole(A), item(0)});
        a.op("obj_op_put", {obj::him(ex::global_long(kHimSlot)), item(0)}).yield();
        a.op("ent_op_kill", {ex::global_long(0x84)}).yield();
        a.op("obj_op_put", {obj::whole(B), item(0)}).yield().yield();
    }, {pivots(1)});
    // The handle is stored before the kill, so that the test can ask afterwards whether it still
    // leads to an entity record. A result of 0 means it does not.
    const std::uint32_t h = child_handle();
    const Addr cctx = child(0x100);
    make_array(A, 1);
    make_array(B, 1);
    make_array(cctx, 0x100, 1);
    turn();
    ASSERT_EQ(ring(), (std::vector<Addr>{at(A), cctx + 0x100}));
    turn();
    EXPECT_EQ(ent_handle_record(g->k(), h), 0u);
    EXPECT_EQ(ring(), std::vector<Addr>{at(A)});
    EXPECT_EQ(arrays(), std::vector<Addr>{at(A)});
    turn();
    EXPECT_EQ(ring(), (std::vector<Addr>{at(A), at(B)}));
    // The forward walk in ring() doesn't look at the backward links. This one matters because the
    // next put links in behind the record it names.
    EXPECT_EQ(m().get(at(kScene) + Scene::kTail, Obj::ring_prev), at(B));
    EXPECT_TRUE(errors().empty());
}

// The count byte is a variable's: zeroed by a script, the array is still
// on the list, and a re-put takes it off before putting it back once.
TEST_F(PutTest, AReputAfterTheCountWasZeroedListsTheArrayOnce) {
    play([](Asm& a) {
        a.op("obj_op_put", {obj::whole(A), item(0)}).op("obj_op_put", {obj::whole(B), item(0)}).yield();
        a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
    }, {pivots(1)});
    make_array(A, 1);
    make_array(B, 1);
    turn();
    ASSERT_EQ(arrays(), (std::vector<Addr>{at(B), at(A)}));
    m().set(at(A), Obj::count, std::uint8_t{0});
    turn();
    // Before the re-put the list runs B, A, tail. Putting A at the head without taking it off
    // first would leave B still pointing at A, and the list would run in a circle; the last check
    // sees that B now leads to the tail.
    EXPECT_EQ(arrays(), (std::vector<Addr>{at(A), at(B)}));
    EXPECT_EQ(m().get(at(B), Obj::list_next), main() + Entity::kArrTail);
}

TEST_F(PutTest, AnItemNumberOutOfRangeBuildsNothing) {
    play([](Asm& a) {
        // The program has just one item, so number 7 is out of range. It is refused before
        // anything is released: both records of the first put are still counted afterwards.
        a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
        a.op("obj_op_put", {obj::whole(A), item(7)}).yield();
    }, {pivots(2)});
    make_array(A, 3);
    turn();
    turn();
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::ItemTooBig});
    EXPECT_EQ(count(A), 2);
}

// --- releases ---------------------------------------------------------------------

TEST_F(PutTest, ReleasedRecordsStopTheirSoundAndEraseShownImagesUnderTheEraseFlag) {
    play([](Asm& a) {
        a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
        a.op("obj_op_put", {obj::whole(A), item(1)}).yield();
    }, {pivots(4), pivots(1)});
    make_array(A, 4);
    // A shown flat screen of main's scene, whose dirty list the frame's
    // display pass leaves alone here.
    constexpr std::uint16_t kScreen = 0x9000;
    const Addr sc = at(kScreen);
    // The screen shows main's scene and clips to 320 x 200. Being on the screen list makes it a
    // place where released images are erased.
    m().set(sc, Screen::scene, at(kScene));
    m().set(sc, Screen::clip_x2, std::int16_t{319});
    m().set(sc, Screen::clip_y2, std::int16_t{199});
    scr_list_append(g->k(), kScreen);
    VariantCopy no_display(*g->k().variant);
    // The replacement display pass only counts the frame. A real pass would work on the list of
    // dirty rectangles before the test could look at it.
    no_display.kernel.display_frame = [](Kernel& k) { ++k.frame_count; };
    g->k().variant = &no_display.variant;
    turn();
    const std::uint8_t kinds[] = {Obj::K_EMPTY, Obj::K_SOUND, Obj::K_IMAGE, Obj::K_TEXT};
    // The pivots are turned by hand into one record of each sort, which is enough to see how a
    // release treats them. The second put keeps record 0 and releases the other three.
    for (std::uint32_t i = 0; i < 4; ++i) m().set(rec(A, i), Obj::kind, kinds[i]);
    const auto place = [&](std::uint32_t i, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
        m().set(rec(A, i), Obj::rect_x1, x1);
        m().set(rec(A, i), Obj::rect_y1, y1);
        m().set(rec(A, i), Obj::rect_x2, x2);
        m().set(rec(A, i), Obj::rect_y2, y2);
    };
    place(2, 20, 10, 40, 30);
    place(3, 100, 100, 120, 120);
    m().set(rec(A, 2), Obj::state, std::uint8_t{0});  // shown
    // rec 3 is still new: it has no rectangle to erase
    g->k().obj_erase_flag = 1;
    g->k().fenlist_count = 0;
    // The sound record's voice is still its own (the serials agree): the
    // release frees it.
    const Addr voice = snd_voice(g->k(), 2);
    m().set(voice, Voice::serial, std::uint32_t{7});
    // Stored after the serial and with release order, so code that reads the state with acquire
    // order also sees the serial.
    m().store8_release(voice + Voice::state.off, Voice::STARTED);
    m().set(rec(A, 1), SoundObj::voice, std::uint8_t{2});
    m().set(rec(A, 1), SoundObj::serial, std::uint32_t{7});
    turn();
    EXPECT_EQ(m().load8_acquire(voice + Voice::state.off), Voice::FREE);
    EXPECT_EQ(m().get(rec(A, 1), SoundObj::voice), SoundObj::NO_VOICE);
    ASSERT_EQ(g->k().fenlist_count, 1u);
    // The rectangle is widened to multiples of 16 across: left 20 goes down to 16 and right 40 up
    // to 47. The rows 10 to 30 stay as they are. It is the only entry, so neither the sound nor
    // the text that is still new added one.
    EXPECT_EQ(g->k().scr->fenlist[0].rect, (ScrRect{16, 10, 47, 30}));
    EXPECT_EQ(ring(), std::vector<Addr>{rec(A, 0)});
}

TEST_F(PutTest, AnEntitysDeathTakesItsRecordsOutOfTheRing) {
    Asm child;
    child.yield();
    // The child puts into its own array in one turn and dies in the next, so the test can look at
    // the ring in between.
    child.op("obj_op_put", {obj::whole(0x100), item(0)}).yield().op("ent_op_die");
    g->add(ProgramImage("child").with_code(child.bytes()).with_vars(0x400).with_items({pivots(3)}));
    play([](Asm& a) {
        a.op("res_op_load", {ex::str("child")});
        a.op("ent_op_live", {ex::str("child"), dst::global_long(0x84)}).yield().yield().yield();
    });
    turn();  // child is made and yields
    const Addr cctx = mem_object(g->k(), ent_handle_record(g->k(), static_cast<std::uint32_t>(g->glong(0x84))));
    make_array(cctx, 0x100, 3);
    // The scene word of the child holds an offset into main's variables, which is why its records
    // turn up in main's ring.
    m().set(cctx, Entity::scene, kScene);
    turn();
    EXPECT_EQ(ring().size(), 3u);
    turn();
    EXPECT_TRUE(ring().empty());
    const Addr sc = at(kScene);
    // The ring must be empty in both directions: ring() checks the forward links, and this checks
    // that the tail points back at the head.
    EXPECT_EQ(m().get(sc + Scene::kTail, Obj::ring_prev), sc + Scene::kHead);
}

// --- from main, attributes ------------------------------------------------------------

TEST_F(PutTest, TheFromMainSwitchLastsUntilAPutOtherThanTheMainAndPicturePuts) {
    // main's item 0 is an image, the child's a box.
    Asm child;
    child.yield();
    // The three puts run in separate turns, with the switch read after each. The first sets it and
    // takes main's image; the second, of a picture that was never loaded, leaves it up and reports
    // no error; the third clears it and takes the child's own box.
    child.op("obj_op_put_main", {obj::whole(0x100), item(0)}).yield();
    child.op("obj_op_put_picture", {obj::whole(0x200), ex::str("nopic"), n(0), n(256), n(0), n(0), n(0), n(0)})
        .yield();
    child.op("obj_op_put", {obj::whole(0x200), item(0)}).yield();
    g->add(ProgramImage("child").with_code(child.bytes()).with_vars(0x400).with_items({box_item({})}));
    play(
        [](Asm& a) {
            a.op("res_op_load", {ex::str("child")});
            a.op("ent_op_live", {ex::str("child"), dst::global_long(0x84)}).yield().yield().yield().yield();
        },
        {image_item()});
    turn();
    const Addr cctx = mem_object(g->k(), ent_handle_record(g->k(), static_cast<std::uint32_t>(g->glong(0x84))));
    make_array(cctx, 0x100, 1);
    make_array(cctx, 0x200, 1);
    // Set on the child's own Obj, since the put attribute belongs to the entity that puts, even
    // when the item comes from main.
    m().set(cctx + Entity::kOwnObj, Obj::draw_flags, std::uint8_t{1});  // the put attribute
    turn();
    EXPECT_EQ(m().get(cctx + 0x100, Obj::kind), Obj::K_IMAGE);
    EXPECT_EQ(m().get(cctx + 0x100, Obj::attributes), 1);
    EXPECT_EQ(g->k().put->from_main, true);
    turn();
    EXPECT_EQ(g->k().put->from_main, true);
    turn();
    EXPECT_EQ(g->k().put->from_main, false);
    EXPECT_EQ(m().get(cctx + 0x200, Obj::kind), Obj::K_BOX);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PutTest, ThePutAttributeAndTheMirroredPuts) {
    play([](Asm& a) {
        // Toggling twice after the set brings the attribute back to 1. The put from main's items
        // takes that 1 alone, while the mirrored put also carries main's own 0x04. After the
        // clear, the last put gets 0.
        a.op("obj_op_put_attr_set").op("obj_op_put_attr_toggle").op("obj_op_put_attr_toggle");
        a.op("obj_op_put_main", {obj::whole(A), item(0)});
        a.op("obj_op_put_mirrored", {obj::whole(B), item(0)});
        a.op("obj_op_put_attr_clear").op("obj_op_put_main_at", {obj::whole(C), item(0), n(0), n(0), n(0)});
        a.yield();
    }, {image_item()});
    for (const std::uint16_t off : {A, B, C}) make_array(off, 1);
    m().set(main(), Obj::attributes, std::uint8_t{0x04});
    turn();
    EXPECT_EQ(m().get(rec(A, 0), Obj::attributes), 1);
    EXPECT_EQ(m().get(rec(B, 0), Obj::attributes), 0x05);
    EXPECT_EQ(m().get(rec(C, 0), Obj::attributes), 0);
    EXPECT_EQ(m().get(main(), Obj::draw_flags), 0);
}

// --- pictures -------------------------------------------------------------------------

TEST_F(PutTest, APicturePutTakesThePaletteOnlyWhenTheBlockHoldsIt) {
    g->dir.write("pic.pcx", make_pcx(2, 2, {1, 2, 3, 4}, Bytes(768, 7)));
    play([](Asm& a) {
        a.op("res_op_load_picture", {ex::str("pic.pcx"), n(0)});
        // The first number carries the billboard flags in its low word and, as 0x10000, the wish
        // to take the palette. With that wish, the number after the scale is a count of palette
        // steps; without it, it holds translucency and colour, so 0x0203 means 3 and 2.
        a.op("obj_op_put_picture", {obj::whole(A), ex::str("pic"), n(0x10005), n(256), n(3), n(1), n(2), n(3)});
        a.yield();
        a.op("obj_op_put_picture", {obj::whole(A), ex::str("pic"), n(0x10000), n(256), n(0), n(1), n(2), n(3)});
        a.yield();
        a.op("obj_op_put_picture", {obj::whole(A), ex::str("pic"), n(0x0005), n(128), n(0x0203), n(1), n(2), n(3)});
        a.yield();
        a.op("obj_op_put_picture", {obj::whole(A), ex::str("pic"), n(0x10000), n(256), n(-1), n(1), n(2), n(3)});
        a.yield();
    });
    make_array(A, 1);
    turn();
    const Addr o = rec(A, 0);
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_IMAGE);
    EXPECT_EQ(m().get(o, Obj::billboard_flags), 5);
    EXPECT_EQ(m().get(o, Obj::translucency), 0);
    EXPECT_EQ(g->k().put->palette_steps, 3);
    PaletteBytes sevens;
    // The palette in the file is filled with 7 in 8-bit components; dropping two bits gives 1 for
    // each component.
    sevens.fill(7 >> 2);
    EXPECT_EQ(g->k().pal->block.target, sevens) << "the picture's palette, in 6-bit components";
    // A picture that claims more pixels than its block holds has no palette to take.
    const Addr slot = m().get(o, Obj::item), img = slot + static_cast<Addr>(m().s32(slot));
    // The header now claims 2 x 400 = 800 pixels, while the block was made for 4. The palette
    // would be looked for behind the pixels, so it must be left alone, and the target cleared here
    // must stay zero.
    m().set(img, ImageItem::height, std::uint16_t{400});
    g->k().pal->block.target.fill(0);
    turn();
    EXPECT_EQ(g->k().pal->block.target, PaletteBytes{});
    turn();
    EXPECT_EQ(g->k().put->palette_steps, -1);
    EXPECT_EQ(m().get(o, Obj::translucency), 3);
    EXPECT_EQ(m().get(o, Obj::billboard_colour), 2);
    EXPECT_EQ(m().get(o, Obj::scale), 128);
    // Asking for the palette with a step count of -1 takes none, and the
    // bytes are no translucency: the picture is drawn.
    g->k().pal->block.target.fill(0);
    turn();
    EXPECT_EQ(g->k().put->palette_steps, -1);
    EXPECT_EQ(m().get(o, Obj::translucency), 0);
    EXPECT_EQ(m().get(o, Obj::billboard_colour), 0);
    EXPECT_EQ(g->k().pal->block.target, PaletteBytes{});
    EXPECT_TRUE(errors().empty());
}

// --- getobj -----------------------------------------------------------------------------

class GetobjTest : public PutTest {
protected:
    // Decodes the operand in `code` as the running main entity would.
    ObjOperand decode(const Bytes& code) {
        Kernel& k = g->k();
        // The operand bytes are copied to a free part of main's variables, clear of the scene at
        // 0x8000 and of the arrays these tests lay out.
        const Addr buf = at(0x9000);
        for (std::size_t i = 0; i < code.size(); ++i) m().put8(buf + static_cast<Addr>(i), code[i]);
        // The decoder reads the running entity and the program counter from the kernel, so both
        // are set up by hand. The entity is set back to 0 afterwards, so that no entity counts as
        // running between calls.
        k.cur_entity = ent_handle_record(k, k.main_handle);
        k.pc = buf;
        k.code_size = 0;
        const ObjOperand o = obj_getobj(k);
        consumed = k.pc - buf;
        k.cur_entity = 0;
        return o;
    }
    // The number of code bytes the last decode() read. A bad operand has to be read to its end as
    // well, or the next opcode would start in the middle of it.
    std::uint32_t consumed = 0;
};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A 16-bit word with its low byte first, the order in which the code bytes are read.
Bytes w(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

TEST_F(GetobjTest, EveryFormWithGoodAndBadOperands) {
    play([](Asm&) {}, {image_item(), box_item({})});
    Kernel& k = g->k();
    make_array(A, 3);
    // Three records from 0x9F00 would end at 0xA020, 32 bytes past the variables.
    make_array(0x9F00, 3);  // past the variables' end
    const std::uint16_t kDim = 0x800, kAlias = 0x1000, kBadAlias = 0x1100, kSmall = 0x1200;
    make_array(kDim, 2);
    m().put8(at(kDim) - 1, 0);  // one dimension: an ignored expression first
    // The flag 0x40 makes a variable an alias: the long stored in it is the offset of the array
    // that is meant. The second alias holds 0xF0000, far outside main's block.
    m().put8(at(kAlias) - 2, 0x40);
    m().put32(at(kAlias), A);
    m().put8(at(kBadAlias) - 2, 0x40);
    m().put32(at(kBadAlias), 0xF0000);
    make_array(kSmall, 0);
    // A's records show items 1, 0 and 0.
    const Addr prog = m().get(main(), Entity::program);
    m().set(at(A), Obj::count, std::uint8_t{3});
    // Slots are 4 bytes apart, so record 0 shows item 1 and the other two show item 0. A search
    // for item 0 then has to pass record 0 and stop at record 1, which is 96 bytes in.
    m().set(rec(A, 0), Obj::item, prog + Program::kSlots + 4);
    m().set(rec(A, 1), Obj::item, prog + Program::kSlots);
    m().set(rec(A, 2), Obj::item, prog + Program::kSlots);
    std::uint16_t slot = kHimSlot;
    const auto him = [&](std::uint32_t raw) {
        m().put32(at(slot), raw);
        // Each call uses a global long of its own, because the whole table is built before the
        // first case is decoded; a shared slot would keep only the last value. std::exchange hands
        // out the current slot and moves on to the next.
        return w(0xFFFB) + ex::global_long(std::exchange(slot, static_cast<std::uint16_t>(slot + 4))).code;
    };
    const std::uint32_t h = k.main_handle;
    const Addr none = ObjOperand::kAll;

    // `elem` is a byte offset, not an index: element 2 is 192, and -1 stands for the whole array.
    // An element out of range reports an error and falls back to offset 0. A search that finds
    // nothing also gives 0, but without an error.
    struct Case {
        const char* name;
        Bytes code;
        Addr ptr;
        std::int32_t elem;
        Addr end;
        std::vector<KernelError> errors;
    };
    const Addr a = at(A), a_end = a + 3 * Obj::kSize;
    const std::vector<Case> cases = {
        {"none", w(0xFFFF), none, -1, 0, {}},
        {"reserved", w(0xFF01), none, -1, 0, {}},
        {"self", w(0xFFFE), main(), 0, main() + 96, {}},
        {"whole", w(A), a, -1, a_end, {}},
        {"whole past the variables", w(0x9F00), 0, -1, 0, {KernelError::IncorrectEntry}},
        {"whole of less than a record", w(kSmall), 0, -1, 0, {KernelError::IncorrectEntry}},
        {"whole through an alias", w(kAlias), a, -1, a_end, {}},
        {"alias out of the block", w(kBadAlias), 0, -1, 0, {KernelError::IncorrectEntry}},
        {"dimensioned whole", w(kDim) + ex::num(99).code, at(kDim), -1, at(kDim) + 192, {}},
        {"element", w(0xFFFD) + w(A) + ex::num(2).code, a, 192, a_end, {}},
        {"element -1", w(0xFFFD) + w(A) + ex::num(-1).code, a, 0, a_end, {KernelError::IncorrectEntry}},
        {"element at the count", w(0xFFFD) + w(A) + ex::num(3).code, a, 0, a_end, {KernelError::IncorrectEntry}},
        {"dimensioned element", w(0xFFFD) + w(kDim) + ex::num(7).code + ex::num(1).code, at(kDim), 96,
         at(kDim) + 192, {}},
        {"element past the variables", w(0xFFFD) + w(0x9F00) + ex::num(0).code, 0, -1, 0,
         {KernelError::IncorrectEntry}},
        {"by item", w(0xFFFC) + w(A) + ex::num(0).code, a, 96, a_end, {}},
        {"by item, none shows it", w(0xFFFC) + w(kDim) + ex::num(7).code + ex::num(1).code, at(kDim), 0,
         at(kDim) + 192, {}},
        {"by item out of range", w(0xFFFC) + w(A) + ex::num(9).code, a, 288, a_end, {KernelError::ItemTooBig}},
        {"main's single object", w(0xFFFA) + w(0x300), at(0x300), 0, at(0x300) + 96, {}},
        {"main's object past its variables", w(0xFFFA) + w(0x9FD0), 0, -1, 0, {KernelError::IncorrectEntry}},
        {"him", him((0x300u << 16) | h), at(0x300), 0, at(0x300) + 96, {}},
        {"him's own object", him(h), main(), 0, main() + 96, {}},
        {"him 0", him(0x300u << 16), 0, -1, 0, {}},
        {"him not a multiple of 32", him(h + 4), 0, -1, 0, {KernelError::HimInvalidGetobj}},
        {"him negative", him(0x8020), 0, -1, 0, {KernelError::HimInvalidGetobj}},
        {"him no entity", him(32 * 40), 0, -1, 0, {KernelError::HimKilledGetobj}},
        {"him past its variables", him((0x9FD0u << 16) | h), 0, -1, 0, {KernelError::IncorrectEntry}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors().clear();
        const ObjOperand o = decode(c.code);
        EXPECT_EQ(consumed, c.code.size());
        EXPECT_EQ(o.ptr, c.ptr);
        // For an operand that names no object, elem and end carry no meaning, and the table's -1
        // and 0 only fill the columns.
        if (o.found()) {
            EXPECT_EQ(o.elem, c.elem);
            EXPECT_EQ(o.end, c.end);
        }
        EXPECT_EQ(errors(), c.errors);
    }
}

TEST_F(PutTest, APutIntoNoObjectTakesItsOperandsAndChangesNothing) {
    play([](Asm& a) {
        // An operand may name no object, either outright or through a him of 0. The opcode still
        // has to take its remaining operands from the code, or the put into A that follows would
        // be decoded from the wrong byte.
        a.op("obj_op_put_at", {obj::none(), item(0), n(1), n(2), n(3)});
        a.op("obj_op_put_light", {obj::him(ex::num(0)), n(0), n(1), n(1), n(1), n(1), n(1), n(1), n(1), n(1),
                                  n(0), n(0), n(0)});
        a.op("obj_op_put", {obj::whole(A), item(0)}).yield();
    }, {image_item()});
    make_array(A, 1);
    turn();
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(ring(), std::vector<Addr>{rec(A, 0)});
    EXPECT_EQ(arrays(), std::vector<Addr>{at(A)});
}

}  // namespace
}  // namespace orvane

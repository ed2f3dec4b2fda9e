/*
 * Runs script operations that edit a program's items in place and checks the result byte by byte.
 * A test describes operations as data; run() builds a fresh game whose main entity owns six items,
 * copies the program image and steps one frame. expect_only() applies the listed changes to that
 * copy and compares it with live memory, so a write to a wrong place fails as surely as a missing
 * one. The game, the program address and the copy belong to the latest run(), which therefore has
 * to come before the checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/image_item.h"
#include "engine/shape_item.h"
#include "kernel/entity.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "tests/support/bytes.h"
#include "tests/support/game.h"
#include "tests/support/shape_builder.h"

namespace orvane {
namespace {

using namespace test;

// Size of main's local variables; the results at V and the mark at kMark must both lie below it.
constexpr std::uint32_t kVars = 0x2000;
constexpr std::uint16_t V = 0x1000;      // results, longs from here
constexpr std::uint16_t kMark = 0x1800;  // set after the opcode: its operands were all read

Operand n(std::int32_t v) { return ex::num(v); }
// Destination of result i, four bytes apart: v(2) is the long at 0x1000 + 8 = 0x1008.
Dest v(int i) { return dst::local_long(static_cast<std::uint16_t>(V + 4 * i)); }

// Items of main: 0 a shape, 1 a light, 2 an image, 3 a palette, 4 a form,
// 5 a shape whose arrays lead out of the program.
enum : std::int32_t { SHAPE, LIGHT, IMAGE, PALETTE, FORM, STRAY };

// The shape: six vertices (the last on no face), a triangle of material 0
// whose fourth index names vertex 3, a quadrilateral and a triangle of
// material 1, the triangle with a corner past the vertex count; material 0
// textured by the shape's own image.
constexpr std::size_t kVerts = ShapeItem::kSize, kFaces = kVerts + 6 * ShapeVertex::kSize,
                      kMats = kFaces + 3 * ShapeFace::kSize, kImage = kMats + 2 * ShapeMaterial::kSize;
// These offsets count from the start of the shape item, not from the program image, which is the
// base that Change::off expects.
std::size_t vtx(int i) { return kVerts + static_cast<std::size_t>(i) * ShapeVertex::kSize; }
std::size_t face(int i) { return kFaces + static_cast<std::size_t>(i) * ShapeFace::kSize; }
std::size_t mat(int i) { return kMats + static_cast<std::size_t>(i) * ShapeMaterial::kSize; }

// Start values are chosen so that edits show: six different light bytes, flags 0xAA in material 0
// and 0x00 in material 1, so that both setting and clearing a bit can be seen. The faces of
// material 1 start shadow-only at translucency 254, the face of material 0 without that flag at
// 100. The offsets above hold only while there are six vertices, three faces and two materials.
Bytes shape() {
    ShapeDef d;
    for (const std::uint8_t light : {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}) d.vertices.push_back({.light = light});
    d.faces = {
        {.index = {0, 1, 2, 3}, .material = 0, .colour = {0x1234, 0x5678, 0x9ABC, 0xDEF0}},
        {.index = {1, 2, 3, 4}, .material = 1, .flags = ShapeFace::F_QUAD | ShapeFace::F_SHADOW_ONLY,
         .colour = {0xF7F7, 0xF7F7, 0xF7F7, 0xF7F7}},
        {.index = {4, 9, 0, 0}, .material = 1, .flags = ShapeFace::F_SHADOW_ONLY},
    };
    d.materials = {{.image = 0, .flags = 0xAA, .translucency = 100}, {.flags = 0x00, .translucency = 254}};
    d.images = {ShapeImageDef{}};
    // Bit 0 is set beforehand, so a case can tell adding a bit from overwriting the byte: 0x01
    // must become 0x11, not 0x10.
    d.model_flags = 0x00010001;
    Bytes b = build_shape(d);
    // The ids differ from the material numbers 0 and 1, so a lookup by id cannot pass by taking
    // the id for a number.
    put16(b, mat(0) + ShapeMaterial::id.off, 0x11);
    put16(b, mat(1) + ShapeMaterial::id.off, 0x22);
    // Both bytes start non-zero, so that a write of 0 to either would show.
    b[mat(0) + ShapeMaterial::repeat_shift.off] = 0xFE;
    b[mat(0) + ShapeMaterial::texture_cleared.off] = 0x77;
    // Bounds of both signs, and a radius above 32767, which would come back as -25536 if it were
    // read as signed.
    put16(b, ShapeItem::coll_x.off, -5);
    put16(b, ShapeItem::coll_y.off, 6);
    put16(b, ShapeItem::coll_z.off, -7);
    put16(b, ShapeItem::coll_radius.off, 40000);
    return b;
}

// Every byte after the kind patterned, so that a write of a wrong field
// shows even where it writes 0.
Bytes patterned(std::uint8_t kind, std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
    b[0] = kind;
    return b;
}

Bytes image() {
    // Room for 4 x 3 = 12 pixels behind the header, in step with the width and height set below.
    Bytes b = patterned(Item::IMAGE, ImageItem::kPixels + 12);
    put16(b, ImageItem::width.off, 4);
    put16(b, ImageItem::height.off, 3);
    // One known bit replaces the pattern here: switching sub-code 11 on must give 0x09, so 0x01
    // has to survive.
    b[ImageItem::flags.off] = 0x01;
    return b;
}

Bytes palette() {
    // Two entries of three bytes each, matching the count below.
    Bytes b = patterned(Item::PALETTE, PaletteItem::kTriples + 6);
    put16(b, PaletteItem::count.off, 2);
    put16(b, PaletteItem::first.off, 0);
    return b;
}

// The cases that use the form expect it to refuse the edit, so its bytes have to come through
// unchanged.
Bytes form() {
    Bytes b(FormItem::kRecords + FormItem::kRecordSize, 0);
    b[0] = Item::FORM;
    put16(b, FormItem::record_count.off, 1);
    b[FormItem::kRecords + 1] = 0xFF;
    return b;
}

// A shape whose arrays lie outside its program.
Bytes stray() {
    Bytes b = shape();
    // Two offsets lead past the end and one before the start, so both directions are covered.
    put32(b, ShapeItem::vertices.off, 0x100000);
    put32(b, ShapeItem::faces.off, 0x10000);
    put32(b, ShapeItem::materials.off, -0x100000);
    return b;
}

struct Op {
    std::string name;
    std::vector<Operand> operands;
};
// Passes all five operands even where a sub-code uses fewer, since run() checks that an operation
// reads its operands to the end.
Op settings(std::int32_t item, std::int32_t sub, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
    return {"res_op_item_settings", {n(item), n(sub), n(a), n(b), n(c)}};
}
// The item comes last here so that it can default to the shape, although it is the operation's
// first operand.
Op material(std::int32_t number, std::int32_t prop, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0,
            std::int32_t item = SHAPE) {
    return {"res_op_shape_material", {n(item), n(number), n(prop), n(a), n(b), n(c)}};
}
Op material_id(std::int32_t id, std::int32_t prop, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
    return {"res_op_shape_material_by_id", {n(SHAPE), n(id), n(prop), n(a), n(b), n(c)}};
}

// Bytes of item `item` from `off` that must read `bytes` afterwards.
struct Change {
    std::int32_t item;
    std::size_t off;
    Bytes bytes;
};

// An empty list of changes means that the image must stay as it was; this is how ignored settings
// are stated. A change may also name a byte that keeps its value.
struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<Change> changes;
};

// Plays operations in a real kernel. Each run() makes a new Game, so a case cannot see the edits
// or errors of the one before, and it replaces g, prog and before together.
class ItemEditTest : public ::testing::Test {
protected:
    // main runs the ops in its second frame, then sets the mark.
    void run(const std::vector<Op>& ops, bool from_main = false) {
        g = std::make_unique<Game>();
        // The items are passed in the order of the enum, which is what makes SHAPE, LIGHT and the
        // others valid item numbers. The item called LIGHT has the kind VOLUME.
        ASSERT_EQ(g->run_main(
                      [&](Asm& a) {
                          for (const Op& o : ops) a.op(o.name, o.operands);
                          a.let(dst::local_long(kMark), ex::num(1)).yield();
                      },
                      kVars, {shape(), patterned(Item::VOLUME, LightItem::kSize), image(), palette(), form(), stray()}),
                  0);
        // The copy has to be taken before the step that runs the operations, or it would already
        // contain their edits.
        prog = m().get(g->k().main_ctx, Entity::program);
        const auto size = m().get(prog, Program::image_size);
        before = std::vector<std::uint8_t>(m().bytes(prog, size).begin(), m().bytes(prog, size).end());
        // Set between set-up and step, so that it holds while the operations run.
        g->k().put->from_main = from_main;
        ASSERT_TRUE(g->step());
        // An operand left unread would be taken for the next opcode, and the mark would not be set
        // as planned. Script numbers are stored times 64, so the 1 reads back as 64.
        EXPECT_EQ(m().s32(g->k().main_ctx + kMark), 64) << "operands left unread";
    }
    Memory& m() { return g->m(); }
    // A slot holds the signed distance from the slot itself to its item, not from the start of the
    // program.
    Addr item(std::int32_t i) {
        const Addr slot = prog + Program::kSlots + 4 * static_cast<Addr>(i);
        return slot + static_cast<Addr>(m().s32(slot));
    }
    std::vector<KernelError>& errors() { return g->t.host.errors_; }
    // The program's image is as it was but for the changes.
    void expect_only(const std::vector<Change>& changes) {
        // Changes are copied in list order, so a later one wins where two overlap. Each must lie
        // inside the image, because it is copied without a bounds check.
        std::vector<std::uint8_t> want = before;
        for (const Change& c : changes)
            std::memcpy(&want[item(c.item) - prog + c.off], c.bytes.data(), c.bytes.size());
        const auto now = m().bytes(prog, static_cast<std::uint32_t>(before.size()));
        // Stops at the first difference, so that one misplaced write does not flood the log. The
        // position is also given from item 0, the shape, so it can be matched with the offsets at
        // the top.
        for (std::size_t i = 0; i < want.size(); ++i)
            if (now[i] != want[i]) {
                ADD_FAILURE() << "image byte " << i << " (item 0 + " << static_cast<std::int64_t>(prog + i - item(0))
                              << "): " << int{now[i]} << ", want " << int{want[i]};
                return;
            }
    }

    void run_cases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            run(c.ops);
            expect_only(c.changes);
            EXPECT_TRUE(errors().empty());
        }
    }

    std::unique_ptr<Game> g;
    Addr prog = 0;
    std::vector<std::uint8_t> before;
};

}  // namespace

// The two words lie at offsets 8 and 10 of an item and take the low 16 bits of the value: -2 is
// stored as FE FF. For a palette or a form the operation is ignored without an error.
TEST_F(ItemEditTest, DefaultCollisionWordsExceptOfFormsAndPalettes) {
    run_cases({
        {"report of a shape", {{"res_op_set_item_report", {n(SHAPE), n(0x1234)}}}, {{SHAPE, 8, {0x34, 0x12}}}},
        {"class of a light", {{"res_op_set_item_class", {n(LIGHT), n(-2)}}}, {{LIGHT, 10, {0xFE, 0xFF}}}},
        {"report of a palette", {{"res_op_set_item_report", {n(PALETTE), n(7)}}}, {}},
        {"class of a palette", {{"res_op_set_item_class", {n(PALETTE), n(7)}}}, {}},
        {"report of a form", {{"res_op_set_item_report", {n(FORM), n(7)}}}, {}},
    });
}

// A sub-code belongs to one kind of item or more, and on another kind it does nothing and reports
// nothing. For a shape, 4, 5, 6, 9 and 10 each set one flag bit even when the value is 0. For an
// image, 11 follows its value: 5 sets bit 0x08 and 0 clears it again.
TEST_F(ItemEditTest, ItemSettingsBySubCode) {
    // Light sub-code 8 divides its first value by 256 and holds it at 255: 0x2345 gives 0x23,
    // while 0x1FFFF gives 0x1FF and so 0xFF. Its second value is cut to a byte, which makes -3
    // into 0xFD. Image sub-code 15 is cut in the same way, from 0x1C0 to 0xC0.
    run_cases({
        {"light 3", {settings(LIGHT, 3, 0x1234, 0x0567, 99)}, {{LIGHT, 26, {0x34, 0x12}}, {LIGHT, 18, {0x67, 0x05}}, {LIGHT, 56, {0xFF, 0x00}}}},
        {"light 8, a / 256", {settings(LIGHT, 8, 0x2345, -3, 99)}, {{LIGHT, 55, {0x23}}, {LIGHT, 58, {0xFD}}}},
        {"light 8, at most 255", {settings(LIGHT, 8, 0x1FFFF, 1)}, {{LIGHT, 55, {0xFF}}, {LIGHT, 58, {0x01}}}},
        {"light 13", {settings(LIGHT, 13, 0x4321, 5, 6)}, {{LIGHT, 18, {0x21, 0x43}}}},
        {"light 4 is a shape's", {settings(LIGHT, 4, 1)}, {}},
        {"shape 4", {settings(SHAPE, 4, 0)}, {{SHAPE, 0x28, {0x11}}}},
        {"shape 5", {settings(SHAPE, 5, 0)}, {{SHAPE, 0x28, {0x21}}}},
        {"shape 6", {settings(SHAPE, 6, 0)}, {{SHAPE, 0x28, {0x09}}}},
        {"shape 9", {settings(SHAPE, 9, 0)}, {{SHAPE, 0x28, {0x81}}}},
        {"shape 10", {settings(SHAPE, 10, 0)}, {{SHAPE, 0x29, {0x01}}}},
        {"shape 4 again only sets", {settings(SHAPE, 4, 0), settings(SHAPE, 4, 0)}, {{SHAPE, 0x28, {0x11}}}},
        {"shape 7", {settings(SHAPE, 7, -2)}, {{SHAPE, 0x26, {0xFE, 0xFF}}}},
        {"shape 14", {settings(SHAPE, 14, 0x1357)}, {{SHAPE, 0x4E, {0x57, 0x13}}}},
        {"shape 3 is a light's", {settings(SHAPE, 3, 1, 2)}, {}},
        {"image 11 on", {settings(IMAGE, 11, 5)}, {{IMAGE, 0x1B, {0x09}}}},
        {"image 11 on and off", {settings(IMAGE, 11, 5), settings(IMAGE, 11, 0)}, {}},
        {"image 15", {settings(IMAGE, 15, 0x1C0)}, {{IMAGE, 0x0F, {0xC0}}}},
        {"image 12 without colour tables", {settings(IMAGE, 12, 0)}, {}},
        {"palette 15", {settings(PALETTE, 15, 1)}, {}},
        {"form 4", {settings(FORM, 4, 1)}, {}},
    });
}

// A light byte holds two signed four-bit fields, a face word three below its top four bits. Each
// field becomes field * a / 256 + b / 16, rounded down and held within -8 to 7. With a = 128 and b
// = 16, the byte 0x9A holds -7 and -6; they give -2.5 and -2, stored as -3 and -2, which is 0xDE.
TEST_F(ItemEditTest, RescalingColourCodes) {
    // Vertex light bytes 0x12 ... 0xBC, face words as the shape gives them.
    const auto all = [](std::array<std::uint8_t, 6> light, std::array<std::uint16_t, 4> f0, std::uint16_t f1,
                        std::uint16_t f2) {
        // Lists each light byte and all four words of the three faces, including values that stay
        // the same. The words of face 0 differ from one another; faces 1 and 2 repeat a single
        // word.
        std::vector<Change> c;
        for (int i = 0; i < 6; ++i) c.push_back({SHAPE, vtx(i) + 8, {light[static_cast<std::size_t>(i)]}});
        for (int k = 0; k < 4; ++k) {
            const std::uint16_t w = f0[static_cast<std::size_t>(k)];
            c.push_back({SHAPE, face(0) + 24 + 2 * static_cast<std::size_t>(k),
                         {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)}});
            c.push_back({SHAPE, face(1) + 24 + 2 * static_cast<std::size_t>(k),
                         {static_cast<std::uint8_t>(f1), static_cast<std::uint8_t>(f1 >> 8)}});
            c.push_back({SHAPE, face(2) + 24 + 2 * static_cast<std::size_t>(k),
                         {static_cast<std::uint8_t>(f2), static_cast<std::uint8_t>(f2 >> 8)}});
        }
        return c;
    };
    // With a factor of 0 the old colour drops out: -200 / 16 is -12.5, held at -8, so each field
    // ends as the digit 8.
    run_cases({
        // Only the face words' top four bits go.
        {"256 and 0", {settings(SHAPE, 16, 256, 0)}, all({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
                                                         {0x0234, 0x0678, 0x0ABC, 0x0EF0}, 0x07F7, 0)},
        // Positive fields to 7, negative ones to -8: held, never wrapped
        // (the largest factors a script number holds).
        {"a huge factor", {settings(SHAPE, 16, 0x1FFFFFF, 0)}, all({0x77, 0x77, 0x77, 0x78, 0x88, 0x88},
                                                                    {0x0777, 0x0778, 0x0888, 0x0880}, 0x0787, 0)},
        {"a huge negative factor", {settings(SHAPE, 16, -0x2000000, 0)}, all({0x88, 0x88, 0x88, 0x87, 0x77, 0x77},
                                                                            {0x0888, 0x0887, 0x0777, 0x0770}, 0x0878, 0)},
        {"half, plus 16", {settings(SHAPE, 16, 128, 16)}, all({0x12, 0x23, 0x34, 0x4D, 0xDE, 0xEF},
                                                              {0x0223, 0x044D, 0x0EEF, 0x0001}, 0x0404, 0x0111)},
        {"0 and -200", {settings(SHAPE, 16, 0, -200)}, all({0x88, 0x88, 0x88, 0x88, 0x88, 0x88},
                                                          {0x0888, 0x0888, 0x0888, 0x0888}, 0x0888, 0x0888)},
    });
}

// The flag byte at offset 8 starts as 0xAA in material 0 and 0x00 in material 1, and a case picks
// the material that shows its effect: property 7 clears 0x08, turning 0xAA into 0xA2, and property
// 15 sets 0x40 on 0x00. Asking for a state that is already there must change nothing.
TEST_F(ItemEditTest, MaterialProperties) {
    const auto w = [](std::int32_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; };
    // Property 10 also edits the faces of its material: 255 sets the shadow-only bit 0x80, and 100
    // or 3 clears it. Property 12 lights the corners of those faces, three for a triangle and four
    // for a quadrilateral. For material 1 these are 1 to 4, then 4, 9 and 0; 9 is past the six
    // vertices and is skipped, and vertex 5 stays. Property 14 divides by 16: 0x123 gives 0x12,
    // and -32 gives -2, or 0xFE.
    run_cases({
        {"2: a solid colour, also the texture's", {material(0, 2, 0x55)},
         {{SHAPE, mat(0) + 4, {0x55}}, {SHAPE, mat(0) + 8, {0xAA}}, {SHAPE, kImage + 0x1C, {0x55}}}},
        {"2: -1 leaves the texture", {material(1, 2, -1)}, {{SHAPE, mat(1) + 4, {0xFF}}, {SHAPE, mat(1) + 8, {0x20}}}},
        {"2: 0", {material(0, 2, 0, 9, 9)}, {{SHAPE, mat(0) + 8, {0x8A}}}},
        {"3", {material(0, 3, 5, 6, 7)}, {{SHAPE, mat(0) + 11, {0xEE}}}},
        {"19 with a speed", {material(1, 19, 1, 2, 1)}, {{SHAPE, mat(1) + 19, {0x4A}}, {SHAPE, mat(1) + 8, {0x80}}}},
        {"19 without", {material(0, 19, 1, 8, 0)}, {{SHAPE, mat(0) + 19, {0x08}}, {SHAPE, mat(0) + 8, {0x2A}}}},
        {"5", {material(0, 5, 0x1234, 1, 1)}, {{SHAPE, mat(0) + 20, w(0x1234)}}},
        {"6", {material(0, 6, 0x5678)}, {{SHAPE, mat(0) + 22, w(0x5678)}}},
        {"7", {material(0, 7, 1)}, {{SHAPE, mat(0) + 8, {0xA2}}}},
        {"8", {material(1, 8, 0)}, {{SHAPE, mat(1) + 8, {0x08}}}},
        {"9 with 1", {material(0, 9, 1)}, {{SHAPE, mat(0) + 9, {0xFD}}}},
        {"9 with 7", {material(0, 9, 7)}, {{SHAPE, mat(0) + 9, {0xFF}}}},
        {"10: 100 to 255 hides", {material(0, 10, 255)}, {{SHAPE, mat(0) + 10, {0xFF}}, {SHAPE, face(0) + 12, {0x80}}}},
        {"10: and back to 100 shows", {material(0, 10, 255), material(0, 10, 100)}, {}},
        {"10: 254 to 255 changes no face", {material(1, 10, 255)}, {{SHAPE, mat(1) + 10, {0xFF}}}},
        {"10: 254 to 3 shows", {material(1, 10, 3)},
         {{SHAPE, mat(1) + 10, {0x03}}, {SHAPE, face(1) + 12, {0x00}}, {SHAPE, face(2) + 12, {0x00}}}},
        {"11 with 0", {material(1, 11, 0)}, {{SHAPE, mat(1) + 8, {0x10}}}},
        {"11 with 3", {material(1, 11, 3)}, {}},
        // Triangle 0 leaves its fourth index's vertex; the quad sets it.
        {"12 on a triangle", {material(0, 12, 0xC3)}, {{SHAPE, vtx(0) + 8, {0xC3}}, {SHAPE, vtx(1) + 8, {0xC3}}, {SHAPE, vtx(2) + 8, {0xC3}}}},
        {"12 on quads, a corner past the count", {material(1, 12, 0xC3)},
         {{SHAPE, vtx(0) + 8, {0xC3}}, {SHAPE, vtx(1) + 8, {0xC3}}, {SHAPE, vtx(2) + 8, {0xC3}},
          {SHAPE, vtx(3) + 8, {0xC3}}, {SHAPE, vtx(4) + 8, {0xC3}}}},
        {"13", {material(0, 13, -1, 0x0102)}, {{SHAPE, mat(0) + 28, w(-1)}, {SHAPE, mat(0) + 30, w(0x0102)}}},
        {"14", {material(0, 14, 0x123, -32)}, {{SHAPE, mat(0) + 26, {0x12, 0xFE}}}},
        {"15", {material(1, 15, 1)}, {{SHAPE, mat(1) + 8, {0x40}}}},
        {"15 with 0", {material(0, 15, 0)}, {}},
        {"20", {material(1, 20, 1)}, {{SHAPE, mat(1) + 8, {0x04}}}},
        {"16", {material(1, 16, 1)}, {{SHAPE, face(1) + 13, {0xC0}}, {SHAPE, face(2) + 13, {0x40}}}},
        {"16 with 0", {material(1, 16, 0)}, {}},
        {"17", {material(0, 17, 1)}, {{SHAPE, face(0) + 12, {0x10}}}},
        {"4, 18 and 99 do nothing", {material(0, 4, 1, 1, 1), material(0, 18, 1, 1, 1), material(0, 99, 1)}, {}},
        {"a material past the count", {material(2, 5, 0x1234), material(-1, 5, 0x1234)}, {}},
        {"a light has no materials", {material(0, 5, 0x1234, 0, 0, LIGHT)}, {}},
        {"by id", {material_id(0x22, 5, 0x1234)}, {{SHAPE, mat(1) + 20, w(0x1234)}}},
        {"by an id no material has", {material_id(0x99, 5, 0x1234, 1, 1)}, {}},
        // The stray shape's arrays lie outside its program.
        {"outside the program", {settings(STRAY, 16, 0, -200), material(0, 5, 1, 0, 0, STRAY), material(1, 12, 1, 0, 0, STRAY)}, {}},
    });
}

// Property 1 ties a material to an image by two offsets, one to the item and one to its slot, both
// counted from the material itself.
TEST_F(ItemEditTest, ATextureReferenceToTheImageAndItsSlot) {
    run({material(0, 1, IMAGE, 0x33, 0x44)});
    const Addr m0 = item(SHAPE) + mat(0);
    const Addr slot = prog + Program::kSlots + 4 * IMAGE;
    // The difference is read as signed, so a target before the material gives a negative offset.
    // The bytes are listed lowest first, as they lie in memory.
    const auto d = [](Addr to, Addr from) {
        const auto v = static_cast<std::int32_t>(to - from);
        return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 24)};
    };
    // Offsets 16 and 18 take the two further values, and the byte between them must read 0.
    expect_only({{SHAPE, mat(0), d(item(IMAGE), m0)}, {SHAPE, mat(0) + 12, d(slot, m0)}, {SHAPE, mat(0) + 16, {0x33, 0, 0x44}}});
    EXPECT_EQ(ShapeMaterial::texture_of(m(), m0), item(IMAGE));
}

// Main's items are numbered 0 to 5, so 6 is the first number past them; a negative number has to
// be refused as well.
TEST_F(ItemEditTest, ItemNumbersPastTheCountsAreReportedAndEveryOperandRead) {
    struct ErrCase {
        const char* name;
        bool from_main;
        KernelError error;
    };
    const std::vector<Op> ops = {
        {"res_op_set_item_report", {n(6), n(1)}},
        {"res_op_set_item_class", {n(0x7FFF), n(1)}},
        settings(6, 3, 1, 2, 3),
        {"res_op_shape_bounds", {n(6), n(1), v(0), v(1), v(2), v(3)}},
        {"res_op_shape_material", {n(6), n(0), n(5), n(1), n(2), n(3)}},
        {"res_op_shape_material_by_id", {n(-1), n(0x11), n(5), n(1), n(2), n(3)}},
        // A texture past the count changes nothing either.
        material(0, 1, 6, 1, 1),
    };
    // The same operations run twice: from_main decides which of the two errors is reported, while
    // the refusal itself stays the same.
    for (const ErrCase& c : {ErrCase{"the entity's own", false, KernelError::ItemTooBig},
                             ErrCase{"main's, after a put of main's items", true, KernelError::EntItemTooBig}}) {
        SCOPED_TRACE(c.name);
        run(ops, c.from_main);
        expect_only({});
        // Comparing whole lists demands exactly one error for each operation, with none missing
        // and none extra.
        EXPECT_EQ(errors(), std::vector<KernelError>(ops.size(), c.error));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m().s32(g->k().main_ctx + V + 4 * static_cast<Addr>(i)), 0) << i;
    }
}

// Sub-codes 0 and 2, and an item that is not a shape, give four zeros. Results are script numbers,
// so a radius of 40000 is stored as 2560000.
TEST_F(ItemEditTest, ShapeBoundsForSubOneOnly) {
    struct BoundsCase {
        const char* name;
        std::int32_t item, sub;
        std::array<std::int32_t, 4> want;
    };
    for (const BoundsCase& c : {BoundsCase{"shape, sub 1", SHAPE, 1, {-5, 6, -7, 40000}},
                                BoundsCase{"shape, sub 2", SHAPE, 2, {}}, BoundsCase{"shape, sub 0", SHAPE, 0, {}},
                                BoundsCase{"a light", LIGHT, 1, {}}}) {
        SCOPED_TRACE(c.name);
        // The first destination is preset to 99, so a 0 found there proves that the operation
        // stored it.
        run({{"vm_op_let", {ex::num(99), v(0)}}, {"res_op_shape_bounds", {n(c.item), n(c.sub), v(0), v(1), v(2), v(3)}}});
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m().s32(g->k().main_ctx + V + 4 * static_cast<Addr>(i)), c.want[static_cast<std::size_t>(i)] * 64)
                << i;
        expect_only({});
    }
}

// This operation writes to the entity, not to its program: 0x1A5 is cut to 0xA5 there, and the
// image has to stay as it was.
TEST_F(ItemEditTest, TheSpareHeaderByteTakesTheLowByte) {
    run({{"ent_op_set_byte3", {n(0x1A5)}}});
    EXPECT_EQ(m().get(g->k().main_ctx, Entity::cf_byte), 0xA5);
    expect_only({});
}

}  // namespace orvane

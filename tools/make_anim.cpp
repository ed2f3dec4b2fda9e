// Writes the animation sample into a directory: "main" puts a hierarchy of
// three pivots (a hip under the entity, a knee under the hip, a foot under
// the knee) and plays a walk of eight key blocks on it, a quarter frame a
// turn. For 24 turns opcode 37 plays it, which hands the hip's pose to the
// entity itself; for 24 more opcode 6e plays it with the hip's x movement
// given to the entity, so that the entity walks on while the hip stays
// where its first key put it. Every turn prints a line on the console: the
// opcode, the step's result, the hip's position and the entity's, in whole
// units. main dies after the last line.
#include "tests/support/assembler.h"
#include "tests/support/form_builder.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

constexpr int kBlocks = 8;
constexpr std::int32_t kSpeed = 64;  // a quarter frame a turn
constexpr std::int32_t kTurns = 24;
constexpr std::int32_t kRootMotion = 0x100;  // the hip's x movement to the entity

// The walk: the hip strides 4 units along x a block and bobs; the knee and
// the foot swing back and forth.
Bytes walk() {
    std::vector<std::vector<FormBytes>> blocks;
    for (int b = 0; b < kBlocks; ++b) {
        const auto swing = static_cast<std::int16_t>(b % 2 ? 0x800 : -0x800);
        blocks.push_back({
            key({.index = 0, .x = static_cast<std::int16_t>(4 * b), .az = static_cast<std::int16_t>(0x100 * b),
                 .key_byte = static_cast<std::uint8_t>(b), .y = 0, .z = static_cast<std::int16_t>(b % 2 ? 2 : 0)}),
            key({.index = 1, .ax = swing, .z = -20}),
            key({.index = 2, .ax = static_cast<std::int16_t>(-swing), .z = -20}),
        });
    }
    return animation(blocks);
}

// Item 2: the console's colours, a dark blue paper and two inks.
constexpr int kPaper = 0, kInk = 1, kTitle = 2;
Bytes colours() {
    Bytes b(12, 0);
    b[0] = 3;  // a palette item
    put16(b, 8, 3);
    put16(b, 10, kPaper);
    for (const std::uint8_t c : {8, 12, 40, 220, 230, 230, 250, 210, 90}) b.push_back(c);
    return b;
}

constexpr std::uint16_t SCENE = 0x100, LEGS = 0x200, STEP = 0x600, ROW = 0x602, LEFT = 0x604;
constexpr std::uint16_t kLegRecords = 8;

Expr n(std::int32_t v) { return ex::num(v); }

// The console line of a turn: the opcode's name, the step's result, the
// hip's position and the entity's.
void print_line(Asm& a, const char* opcode) {
    a.op("con_op_locate", {n(0), ex::local_int(ROW)});
    a.op("con_op_print_literal", {arg::z(opcode)});
    a.op("con_op_print_literal", {arg::z(" step ")}).op("con_op_print_number", {ex::local_int(STEP)});
    const auto position = [&](const char* what, std::uint16_t obj) {
        a.op("con_op_print_literal", {arg::z(what)});
        for (const std::uint16_t axis : {12, 16, 20}) {
            a.op("con_op_print_number", {ex::local_long(static_cast<std::uint16_t>(obj + axis))});
            a.op("con_op_print_literal", {arg::z(" ")});
        }
    };
    position("  hip ", LEGS);
    position(" entity ", 0);
    a.op("vm_op_add", {n(1), dst::local_int(ROW)});
}

Bytes main_code() {
    Asm a;
    // LEGS: an undimensioned array of eight records.
    constexpr std::uint16_t kSize = kLegRecords * 96 + 8;
    a.op("var_op_copy_bytes", {arg::w(LEGS - 4), arg::ub(kSize & 0xFF), arg::ub(kSize >> 8), arg::ub(0), arg::ub(0xFF)});
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    a.op("obj_op_put", {obj::whole(LEGS), n(0)});
    a.op("pal_op_set", {n(2)}).yield();
    a.op("con_op_set_paper", {n(kPaper)}).op("con_op_set_ink", {n(kTitle)});
    a.op("con_op_locate", {n(0), n(0)});
    a.op("con_op_print_literal", {arg::z("A walk of three pivots, a quarter frame a turn")});
    a.op("con_op_set_ink", {n(kInk)});
    a.let(dst::local_int(STEP), n(0)).let(dst::local_int(ROW), n(2)).let(dst::local_int(LEFT), n(kTurns));
    a.label("play");
    a.op("anim_op_animate", {obj::whole(LEGS), n(1), n(kSpeed), n(1), ex::local_int(STEP), dst::local_int(STEP)});
    print_line(a, "37");
    a.yield().op("vm_op_loop_rel8").rel8("play").v(dst::local_int(LEFT));
    a.let(dst::local_int(LEFT), n(kTurns));
    a.label("walk");
    a.op("anim_op_animate_root_motion", {n(kRootMotion), obj::whole(LEGS), n(1), n(kSpeed), n(1),
                                         ex::local_int(STEP), dst::local_int(STEP)});
    print_line(a, "6e");
    a.yield().op("vm_op_loop_rel8").rel8("walk").v(dst::local_int(LEFT));
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_anim", [](const std::filesystem::path& dir) {
        return write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items({pivots(3), walk(), colours()})
                                               .with_vars(0x800)
                                               .with_handles(16)
                                               .build());
    });
}

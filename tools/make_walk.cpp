// Writes the walk sample into a directory. "main" puts a level in its
// Scene: a low floor, a floor 6 units higher beyond a step at y 40, and a
// wall across the higher floor at y 110; it shows a 3-D screen that follows
// the walker from behind and above. The walker, a small cube with a sphere
// probe at its feet, walks one step a frame along +y by its speed (walk
// opcode f7: nearest ground, falling back when nothing is below), climbs
// the step, and stops at the wall, which the result list names; it then
// turns along +x and walks to the higher floor's edge at x 80, where the
// walk reports nothing below (-2) and keeps it where it was. Its globals,
// from offset 0x100, hold the frames of each leg, where each ended and why.
#include "engine/shape_item.h"
#include "tests/support/assembler.h"
#include "tests/support/bytes.h"
#include "tests/support/shape_builder.h"
#include "tools/sample_main.h"

using namespace orvane;
using namespace orvane::test;

namespace {

namespace SF = ShapeFace;

// Globals, main's variables: ints unless said.
constexpr std::uint16_t LEG1 = 0x100, LEG2 = 0x102;                  // frames walked in each leg
constexpr std::uint16_t WALL_X = 0x104, WALL_Y = 0x108, WALL_Z = 0x10C;  // longs: where the wall stopped it
constexpr std::uint16_t WALL_REPORT = 0x110;                         // the report word of what stopped it
constexpr std::uint16_t EDGE_X = 0x114, EDGE_Y = 0x118, EDGE_Z = 0x11C;  // longs: where the edge halted it
constexpr std::uint16_t EDGE_MARK = 0x120;                           // long: the walk's marker there
constexpr std::uint16_t DONE = 0x124;
constexpr std::uint16_t WALKER_H = 0x128;                            // long: the walker's handle
constexpr std::uint16_t FOUND = 0x12C, ANGLE_A = 0x130, ANGLE_B = 0x134;  // longs: the walk's outputs

// main's variables past the globals.
constexpr std::uint16_t SCREEN = 0x200, SCENE = 0x400, LEVEL = 0x600;
// The walker's: its own Obj's position and speed, its body.
constexpr std::uint16_t OWN_X = 12, OWN_Y = 16, OWN_Z = 20, SPEED_X = 90, SPEED_Y = 92, BODY = 0x100;

Expr n(std::int32_t v) { return ex::num(v); }

void add_quad(ShapeDef& s, const std::array<std::array<std::int16_t, 3>, 4>& c, std::int8_t nx, std::int8_t ny,
              std::int8_t nz, std::uint16_t colour) {
    const auto base = static_cast<std::uint16_t>(s.vertices.size());
    for (const auto& v : c) s.vertices.push_back({v[0], v[1], v[2], 0, 0, 0, nx, ny, nz});
    ShapeFaceDef f;
    f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
               static_cast<std::uint16_t>(base + 3)};
    f.nx = nx;
    f.ny = ny;
    f.nz = nz;
    f.flags = SF::F_QUAD | SF::F_DOUBLE_SIDED | (2u << SF::kReachShift);
    f.colour = {colour, colour, colour, colour};
    s.faces.push_back(f);
}

ShapeBytes with_sphere(ShapeBytes b, std::uint16_t report, std::int16_t cx, std::int16_t cy, std::int16_t cz,
                       std::uint16_t r) {
    put16(b, ShapeItem::report.off, report);
    put16(b, ShapeItem::klass.off, 1);
    put16(b, ShapeItem::centre_x.off, cx);
    put16(b, ShapeItem::centre_y.off, cy);
    put16(b, ShapeItem::centre_z.off, cz);
    put16(b, ShapeItem::radius.off, r);
    return b;
}

// Each piece of the level is a shape of its own, so that the result list
// names what stopped the walker.
ShapeBytes low_floor() {
    ShapeDef s;
    add_quad(s, {{{-40, -20, 0}, {40, -20, 0}, {40, 40, 0}, {-40, 40, 0}}}, 0, 0, 127, 0x3DEF);
    return with_sphere(build_shape(s), 1, 0, 10, 0, 60);
}
ShapeBytes high_floor() {
    ShapeDef s;
    add_quad(s, {{{-40, 40, 6}, {80, 40, 6}, {80, 120, 6}, {-40, 120, 6}}}, 0, 0, 127, 0x7FFF);
    return with_sphere(build_shape(s), 2, 20, 80, 6, 80);
}
ShapeBytes wall() {
    ShapeDef s;
    add_quad(s, {{{-40, 110, 0}, {80, 110, 0}, {80, 110, 60}, {-40, 110, 60}}}, 0, -127, 0, 0x7C00);
    return with_sphere(build_shape(s), 5, 20, 110, 30, 70);
}
ShapeBytes body() {
    ShapeDef s = cube_shape(5);
    for (ShapeFaceDef& f : s.faces) f.colour = {0x03E0, 0x03E0, 0x001F, 0x001F};
    return with_sphere(build_shape(s), 0, 0, 0, 0, 9);
}
Bytes probe() {  // a volume of radius 5 whose centre is 5 units above the walker's feet
    Bytes b(60, 0);
    b[0] = 7;
    put16(b, 10, 1);
    put16(b, 16, 5);
    put16(b, 18, 5);
    return b;
}

constexpr int kPalette = 0, kLowFloor = 1, kHighFloor = 2, kWall = 3;
constexpr int kBody = 0, kProbe = 1;  // the walker's items

Bytes main_code() {
    Asm a;
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(SCENE)});
    a.op("scr_op_projection", {n(320), n(0), n(320), n(5), n(3000)});
    a.op("scr_op_colour_tables", {n(0), n(kPalette), n(0), n(0), n(0), n(0), n(0), n(0), n(128), n(0), n(0), n(0)});
    a.op("scr_op_show", {arg::w(SCREEN)});
    const int pieces[] = {kLowFloor, kHighFloor, kWall};
    for (int i = 0; i < 3; ++i) {
        const auto at = static_cast<std::uint16_t>(LEVEL + i * (96 + 8));
        one_record_array(a, at);
        a.op("obj_op_put", {obj::whole(at), n(pieces[i])});
    }
    a.op("res_op_load").e(ex::str("walker"));
    a.op("ent_op_live").e(ex::str("walker")).v(dst::global_long(WALKER_H));
    // From behind and above, looking down the walk.
    a.op("scr_op_follow_entity",
         {ex::global_long(WALKER_H), n(3), n(0), n(-60), n(35), n(-0x600), n(0), n(0)});
    a.label("wait").yield();
    a.op("vm_op_test").e(ex::global_int(DONE)).op("vm_op_jump_if_false_rel8").rel8("wait");
    a.op("ent_op_die");
    return a.bytes();
}

// One step of the walk; FOUND := its first entry.
void step(Asm& a) {
    a.op("col_op_walk_speed_item", {n(0x600), n(8), n(0), n(0), n(1), n(0xFFFF), n(kProbe),
                                    dst::global_long(ANGLE_A), dst::global_long(ANGLE_B), dst::global_long(FOUND)});
}

void keep_place(Asm& a, std::uint16_t x, std::uint16_t y, std::uint16_t z) {
    a.let(dst::global_long(x), ex::local_long(OWN_X));
    a.let(dst::global_long(y), ex::local_long(OWN_Y));
    a.let(dst::global_long(z), ex::local_long(OWN_Z));
}

Bytes walker_code() {
    Asm a;
    a.op("obj_op_select_scene").w(SCENE);
    one_record_array(a, BODY);
    a.op("obj_op_put_at", {obj::whole(BODY), n(kBody), n(0), n(0), n(5)});
    a.let(dst::local_int(SPEED_Y), n(3));
    // Along +y to the wall.
    a.label("leg1").yield();
    a.op("vm_op_add").e(n(1)).v(dst::global_int(LEG1));
    step(a);
    a.op("vm_op_test").e(ex::global_long(FOUND)).op("vm_op_jump_if_false_rel8").rel8("leg1");
    keep_place(a, WALL_X, WALL_Y, WALL_Z);
    a.op("col_op_result_info_low").v(dst::global_int(WALL_REPORT));
    // Along +x to the edge.
    a.let(dst::local_int(SPEED_Y), n(0));
    a.let(dst::local_int(SPEED_X), n(3));
    a.label("leg2").yield();
    a.op("vm_op_add").e(n(1)).v(dst::global_int(LEG2));
    step(a);
    a.op("vm_op_test").e(ex::global_long(FOUND)).op("vm_op_jump_if_false_rel8").rel8("leg2");
    keep_place(a, EDGE_X, EDGE_Y, EDGE_Z);
    a.let(dst::global_long(EDGE_MARK), ex::global_long(FOUND));
    a.let(dst::global_int(DONE), n(1));
    a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_walk", [](const std::filesystem::path& dir) {
        return write_file(dir / "walker.io", ProgramImage("walker")
                                                 .with_code(walker_code())
                                                 .with_items({body(), probe()})
                                                 .with_vars(0x200)
                                                 .with_stack(64, 64)
                                                 .build()) &&
               write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items({grey_palette(), low_floor(), high_floor(), wall()})
                                               .with_vars(0x1000)
                                               .with_handles(16)
                                               .build());
    });
}

// Writes the rooms sample into a directory: "main" shows a 3-D screen of a
// level of four rooms joined by portals, a grid terrain beneath it and a
// cube standing in each room, and walks the camera through it. The hall,
// the corridor and the far hall lie one behind the other along +y, joined
// by open portals; the side room opens off the corridor through a closed
// portal, so it is never walked: its cube by the portal shows because its
// sphere reaches the portal's plane, the one at its far wall never does.
// The camera walks from the hall into the corridor, turns a quarter to the
// side and back, walks on into the far hall, turns about and walks back.
// `orvane-headless --draws` tells, frame by frame, how many polygons reach
// the back end and how many rooms were walked.
#include "engine/rooms.h"
#include "engine/shape_item.h"
#include "tests/support/assembler.h"
#include "tests/support/bytes.h"
#include "tests/support/shape_builder.h"
#include "tools/sample_main.h"

using namespace orvane;
using namespace orvane::test;

namespace {

namespace SF = ShapeFace;

// A quad of four new vertices, corners in order, seen from both sides.
void add_quad(ShapeDef& s, const std::array<std::array<std::int16_t, 3>, 4>& c, std::int8_t nx, std::int8_t ny,
              std::int8_t nz, std::uint32_t flags = SF::F_QUAD | SF::F_DOUBLE_SIDED, std::uint8_t material = 0) {
    const auto base = static_cast<std::uint16_t>(s.vertices.size());
    for (const auto& v : c) s.vertices.push_back({v[0], v[1], v[2], 0, 0, 0, nx, ny, nz});
    ShapeFaceDef f;
    f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
               static_cast<std::uint16_t>(base + 3)};
    f.nx = nx;
    f.ny = ny;
    f.nz = nz;
    f.flags = flags;
    f.material = material;
    f.colour = {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};
    s.faces.push_back(f);
}

// The bounding sphere an item's header gives its objects.
void set_sphere(ShapeBytes& b, std::int16_t cx, std::int16_t cy, std::int16_t cz, std::uint16_t r) {
    put16(b, ShapeItem::centre_x.off, cx);
    put16(b, ShapeItem::centre_y.off, cy);
    put16(b, ShapeItem::centre_z.off, cz);
    put16(b, ShapeItem::radius.off, r);
}

constexpr std::int16_t kFloor = -100, kCeiling = 200;

// A wall across x at y from y1 to y2, or across y at x from x1 to x2.
void wall_x(ShapeDef& s, std::int16_t x, std::int16_t y1, std::int16_t y2) {
    add_quad(s, {{{x, y1, kCeiling}, {x, y2, kCeiling}, {x, y2, kFloor}, {x, y1, kFloor}}}, 127, 0, 0);
}
void wall_y(ShapeDef& s, std::int16_t y, std::int16_t x1, std::int16_t x2) {
    add_quad(s, {{{x1, y, kCeiling}, {x2, y, kCeiling}, {x2, y, kFloor}, {x1, y, kFloor}}}, 0, 127, 0);
}
void floor(ShapeDef& s, std::int16_t x1, std::int16_t x2, std::int16_t y1, std::int16_t y2) {
    add_quad(s, {{{x1, y2, kFloor}, {x2, y2, kFloor}, {x2, y1, kFloor}, {x1, y1, kFloor}}}, 0, 0, 127);
}

// The level: rooms 0 (the hall, y 0 to 600), 1 (the corridor, to 1200),
// 2 (the far hall, to 1800) between x -300 and 300, and 3 (the side room,
// x 300 to 900 beside the corridor). Each room's faces are its walls and
// floor; the portals' faces are not drawn. The reach byte of a portal face
// covers the opening.
ShapeBytes level() {
    ShapeDef s;
    s.materials.push_back({.flags = ShapeMaterial::MF_CLOSED_PORTAL});
    RoomModelDef r;
    const auto room = [&](std::uint8_t flags, auto&& faces, std::array<std::int32_t, 3> lo,
                          std::array<std::int32_t, 3> hi) {
        RoomDef d;
        d.flags = flags;
        d.first_face = static_cast<std::uint16_t>(s.faces.size());
        faces();
        d.face_count = static_cast<std::uint16_t>(s.faces.size() - d.first_face);
        d.min = lo;
        d.max = hi;
        r.rooms.push_back(d);
    };
    room(0, [&] { wall_y(s, 0, -300, 300); wall_x(s, -300, 0, 600); wall_x(s, 300, 0, 600); floor(s, -300, 300, 0, 600); },
         {-300, 0, kFloor}, {300, 600, kCeiling});
    room(0, [&] { wall_x(s, -300, 600, 1200); floor(s, -300, 300, 600, 1200); }, {-300, 600, kFloor},
         {300, 1200, kCeiling});
    room(0, [&] {
        wall_x(s, -300, 1200, 1800); wall_x(s, 300, 1200, 1800); wall_y(s, 1800, -300, 300);
        floor(s, -300, 300, 1200, 1800);
    }, {-300, 1200, kFloor}, {300, 1800, kCeiling});
    room(0, [&] { wall_y(s, 600, 300, 900); wall_y(s, 1200, 300, 900); wall_x(s, 900, 600, 1200); floor(s, 300, 900, 600, 1200); },
         {300, 600, kFloor}, {900, 1200, kCeiling});
    // The portals: across the corridor's two ends, facing +y, and its side
    // opening into room 3, facing +x, closed.
    constexpr std::uint32_t kPortal = SF::F_QUAD | SF::F_PORTAL | (8u << ShapeFace::kReachShift);
    const auto portal_face = [&](auto&& make) {
        const auto n = static_cast<std::uint16_t>(s.faces.size());
        make();
        s.faces.back().flags = kPortal;
        return n;
    };
    const std::uint16_t p01 = portal_face([&] { wall_y(s, 600, -300, 300); });
    const std::uint16_t p12 = portal_face([&] { wall_y(s, 1200, -300, 300); });
    const std::uint16_t p13 = portal_face([&] { wall_x(s, 300, 700, 1100); });
    s.faces[p13].material = 1;
    // Each side's entry turns the normal into its own room.
    r.rooms[0].portals = {{p01, -1, 1}};
    r.rooms[1].portals = {{p01, 1, 0}, {p12, -1, 2}, {p13, -1, 3}};
    r.rooms[2].portals = {{p12, 1, 1}};
    r.rooms[3].portals = {{p13, 1, 1}};
    ShapeBytes b = build_room_shape(s, r);
    set_sphere(b, 300, 900, 50, 1200);
    return b;
}

// The terrain: 16 x 16 squares of 250 units at z -120, below the level,
// x from -2000 and y from -500; a cell of 256 units lists the squares
// that cross it.
ShapeBytes terrain() {
    constexpr int kSide = 16, kSquare = 250;
    constexpr std::int32_t x0 = -2000, y0 = -500;
    ShapeDef s;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const auto x1 = static_cast<std::int16_t>(x0 + i * kSquare), x2 = static_cast<std::int16_t>(x1 + kSquare);
            const auto y1 = static_cast<std::int16_t>(y0 + j * kSquare), y2 = static_cast<std::int16_t>(y1 + kSquare);
            add_quad(s, {{{x1, y2, -120}, {x2, y2, -120}, {x2, y1, -120}, {x1, y1, -120}}}, 0, 0, 127);
        }
    GridDef g;
    g.min = {x0, y0, -200};
    g.max = {x0 + kSide * kSquare - 1, y0 + kSide * kSquare - 1, 55};
    g.shift = {8, 8, 8};
    g.count = {16, 16, 1};
    g.cells.resize(16 * 16);
    for (int f = 0; f < kSide * kSide; ++f) {
        const int i = f % kSide, j = f / kSide;
        const int cx1 = i * kSquare >> 8, cx2 = ((i + 1) * kSquare - 1) >> 8;
        const int cy1 = j * kSquare >> 8, cy2 = ((j + 1) * kSquare - 1) >> 8;
        for (int cy = cy1; cy <= cy2 && cy < 16; ++cy)
            for (int cx = cx1; cx <= cx2 && cx < 16; ++cx)
                g.cells[static_cast<std::size_t>(cy * 16 + cx)].push_back(static_cast<std::uint16_t>(f));
    }
    ShapeBytes b = build_grid_shape(s, g);
    set_sphere(b, 0, 1500, -120, 3000);
    return b;
}

ShapeBytes cube() {
    ShapeDef s = cube_shape(40);
    for (ShapeFaceDef& f : s.faces) f.colour = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    ShapeBytes b = build_shape(s);
    set_sphere(b, 0, 0, 0, 70);
    return b;
}


constexpr int kPalette = 0, kLevel = 1, kTerrain = 2, kCube = 3;
constexpr std::uint16_t SCREEN = 0x100, SCENE = 0x400, LEVEL = 0x600, GROUND = 0x700, CUBES = 0x800,
                        CAM_Y = 0x1400, LEFT = 0x1402, TURN = 0x1404;
constexpr std::uint16_t kRecord = 96;

struct Place {
    std::int32_t x, y, z;
};
// One cube in the hall, the corridor and the far hall; two in the side
// room, by the closed portal and at its far wall.
constexpr Place kCubes[] = {{150, 300, 0}, {-150, 900, 0}, {0, 1500, 0}, {340, 900, 0}, {820, 900, 0}};

Expr n(std::int32_t v) { return ex::num(v); }

// The camera walks `frames` frames by dy a frame, turning by daz.
void walk(Asm& a, const char* label, std::int32_t frames, std::int32_t dy, std::int32_t daz) {
    a.let(dst::local_int(LEFT), n(frames));
    a.label(label);
    if (dy != 0) a.op("scr_op_move_camera", {n(0), n(dy), n(0)});
    if (daz != 0) a.op("scr_op_turn_camera", {n(0), n(0), n(daz)});
    a.yield().op("vm_op_loop_rel8").rel8(label).v(dst::local_int(LEFT));
}

Bytes main_code() {
    Asm a;
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(SCENE)});
    a.op("scr_op_projection", {n(320), n(0), n(320), n(20), n(3000)});
    a.op("scr_op_colour_tables", {n(0), n(kPalette), n(0), n(0), n(0), n(0), n(0), n(0), n(128), n(0), n(0), n(0)});
    a.op("scr_op_set_camera", {n(0), n(50), n(20)});
    a.op("scr_op_show", {arg::w(SCREEN)});
    one_record_array(a, LEVEL);
    one_record_array(a, GROUND);
    a.op("obj_op_put", {obj::whole(LEVEL), n(kLevel)});
    a.op("obj_op_put", {obj::whole(GROUND), n(kTerrain)});
    for (std::size_t i = 0; i < std::size(kCubes); ++i) {
        const auto at = static_cast<std::uint16_t>(CUBES + i * (kRecord + 8));
        one_record_array(a, at);
        a.op("obj_op_put_at", {obj::whole(at), n(kCube), n(kCubes[i].x), n(kCubes[i].y), n(kCubes[i].z)});
    }
    a.yield();
    // Through the hall into the corridor, a look to the side, on into the
    // far hall, and back.
    walk(a, "in", 24, 25, 0);
    walk(a, "look", 8, 0, 0x800);
    walk(a, "back", 8, 0, -0x800);
    walk(a, "on", 24, 25, 0);
    walk(a, "about", 8, 0, 0x1000);
    walk(a, "out", 16, -50, 0);
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_rooms", [](const std::filesystem::path& dir) {
        return write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items({grey_palette(), level(), terrain(), cube()})
                                               .with_vars(0x1800)
                                               .with_handles(16)
                                               .build());
    });
}

// Writes the scene sample into a directory: "main" sets up a 3-D screen
// with a projection, colour tables with fog, a panorama sky, a directional
// and a point light, and puts a textured cube, an untextured cube, a quad
// with a colour-keyed ring texture, a translucent pane, a far cube that
// the fog swallows, a textured floor that reaches behind the camera, so
// that the near plane cuts it in every frame, and two trees that always
// face the camera; for 40 frames the camera turns and the cubes spin,
// then main dies.
#include <cmath>

#include "engine/image_item.h"
#include "engine/shape_item.h"
#include "tests/support/assembler.h"
#include "tests/support/shape_builder.h"
#include "tools/sample_main.h"

using namespace orvane::test;
namespace SF = orvane::ShapeFace;

namespace {

// --- the palette -----------------------------------------------------------------------

constexpr int kSky = 1, kSkyShades = 48, kHills = 56, kGround = 60, kWarm = 64, kWarmShades = 32, kRing = 100,
              kRingShades = 16, kLeaves = 120, kLeafShades = 8, kTrunk = 130, kGrey = 136, kGreyShades = 16, kRed = 200,
              kWhite = 255;

Bytes palette_item() {
    Bytes p(12 + 768, 0);
    p[0] = 3;  // a palette item
    p[8] = 0, p[9] = 1;  // 256 triples from index 0
    const auto set = [&](int i, int r, int g, int b) {
        p[12 + 3 * i] = static_cast<std::uint8_t>(r);
        p[12 + 3 * i + 1] = static_cast<std::uint8_t>(g);
        p[12 + 3 * i + 2] = static_cast<std::uint8_t>(b);
    };
    for (int i = 0; i < kSkyShades; ++i) set(kSky + i, 30 + i * 3, 60 + i * 3, 140 + i * 2);
    set(kHills, 50, 90, 60);
    set(kHills + 1, 70, 120, 70);
    set(kGround, 90, 80, 60);
    for (int i = 0; i < kWarmShades; ++i) set(kWarm + i, 120 + i * 4, 60 + i * 5, 20 + i * 2);
    for (int i = 0; i < kRingShades; ++i) set(kRing + i, 40 + i * 10, 180 + i * 4, 220);
    for (int i = 0; i < kLeafShades; ++i) set(kLeaves + i, 30 + i * 8, 100 + i * 12, 30 + i * 4);
    set(kTrunk, 110, 70, 40);
    // Greys for the software build to shade white and the pane into, and
    // for its fog to end on.
    for (int i = 0; i < kGreyShades; ++i) set(kGrey + i, 15 + i * 16, 15 + i * 16, 15 + i * 16);
    set(kRed, 220, 40, 40);
    set(kWhite, 255, 255, 255);
    return p;
}

// --- the bitmaps -------------------------------------------------------------------------

constexpr std::uint16_t kSkyWidth = 1024, kSkyHeight = 160, kSkyHorizon = 120;

// A sky lighter toward the horizon over rolling hills, then ground.
Bytes sky_item() {
    ShapeImageDef d{.kind = 1, .width = kSkyWidth, .height = kSkyHeight, .hot_x = 0, .hot_y = kSkyHorizon,
                    .log2_width = 10, .log2_height = 8, .flags = orvane::ImageItem::F_OPAQUE};
    Bytes b = build_image(d);
    for (int y = 0; y < kSkyHeight; ++y)
        for (int x = 0; x < kSkyWidth; ++x) {
            const double hill = kSkyHorizon - 18 - 14 * std::sin(x * 6.2832 / 128) - 6 * std::sin(x * 6.2832 / 37);
            int v = kSky + y * (kSkyShades - 1) / kSkyHorizon;
            if (y >= hill) v = kHills + ((x / 16 + y / 8) & 1);
            if (y >= kSkyHorizon) v = kGround;
            b.push_back(static_cast<std::uint8_t>(v));
        }
    return b;
}

// 64 x 64 texels after the shape's last image header.
void add_texels(Bytes& shape, bool ring) {
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            int v;
            if (ring) {
                const double r = std::hypot(x - 31.5, y - 31.5);
                v = r < 14 || r > 30 ? 0 : kRing + static_cast<int>(r - 14) % kRingShades;
            } else {
                v = kWarm + ((x / 8 + y / 8) & 1 ? 4 : 24) + (x + y) % 6;
            }
            shape.push_back(static_cast<std::uint8_t>(v));
        }
}

Bytes textured_cube() {
    ShapeDef s = cube_shape(100);
    s.materials[0].image = 0;
    s.images.push_back({.kind = 1, .width = 64, .height = 64, .flags = orvane::ImageItem::F_OPAQUE});
    Bytes b = build_shape(s);
    add_texels(b, false);
    return b;
}

// Untextured: a face without an image takes its colour from the
// material's byte 0x1C, the low byte of its first texture offset.
Bytes flat_cube(std::int16_t half) {
    ShapeDef s = cube_shape(half);
    s.materials[0].flags = orvane::ShapeMaterial::MF_UNTEXTURED;
    s.materials[0].txposx = kRed;
    return build_shape(s);
}

Bytes ring_quad() {
    ShapeDef s = facing_square();
    s.faces[0].uv = {0, 0, 63, 0, 63, 63, 0, 63};
    s.materials[0].image = 0;
    s.images.push_back({.kind = 1, .width = 64, .height = 64, .flags = 0});
    Bytes b = build_shape(s);
    add_texels(b, true);
    return b;
}

// A mid grey, not white: the software build's translucency shows a texel
// the more the brighter it is, so that a white pane would hide what lies
// behind it there while the accelerated build shows it through by half.
Bytes pane() {
    ShapeDef s = facing_square();
    s.materials[0].flags = orvane::ShapeMaterial::MF_UNTEXTURED;
    s.materials[0].txposx = kGrey + 9;
    s.materials[0].default_translucency = 128;
    return build_shape(s);
}

// A floor 160 below the camera facing up, a square of 1000 turned by 45
// degrees, one corner 300 behind the camera and the opposite one 1100
// before it: the near plane cuts that corner off in every frame, leaving
// five corners. The corner behind may lie up to 512 behind the camera,
// else it would drop the face. Its pieces' cut corners lie far past the
// screen's edges, where a texture stepped straight across the screen
// drifts by whole texels from line to line: the face asks for perspective
// within the first perspective distance, which the floor never passes.
Bytes floor_quad() {
    ShapeDef s;
    s.vertices = {{0, 1100, -160}, {700, 400, -160}, {0, -300, -160}, {-700, 400, -160}};
    for (ShapeVertexDef& v : s.vertices) v.nz = 127;
    s.vertices[2].tolerance = 8;
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.nz = 127;
    f.flags = SF::F_QUAD | SF::F_PERSPECTIVE_1;
    f.uv = {0, 0, 63, 0, 63, 63, 0, 63};
    s.faces = {f};
    s.materials[0].image = 0;
    s.images.push_back({.kind = 1, .width = 64, .height = 64, .flags = orvane::ImageItem::F_OPAQUE});
    // The software build draws far to near without a depth buffer: at its
    // mean depth the floor would come after the trees standing on it and
    // hide their trunks, so it sorts behind everything else.
    s.sort_bias = 2000;
    Bytes b = build_shape(s);
    add_texels(b, false);
    return b;
}

// A tree for billboards, 64 x 128 (the software build maps only whole
// powers of two), standing on its hot spot at the foot of its trunk;
// around it the colour key 0.
Bytes tree_item() {
    constexpr int kW = 64, kH = 128;
    Bytes b = build_image({.kind = 1, .width = kW, .height = kH, .hot_x = kW / 2, .hot_y = kH - 1, .log2_width = 6,
                           .log2_height = 7, .flags = 0});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double r = std::hypot(x - 31.5, y - 45.0);
            int v = 0;
            if (r < 30) v = kLeaves + static_cast<int>(kLeafShades - 1 - r / 30 * kLeafShades + ((x ^ y) & 1)) % kLeafShades;
            else if (y > 68 && x >= 27 && x < 37) v = kTrunk;
            b.push_back(static_cast<std::uint8_t>(v));
        }
    return b;
}

// --- main --------------------------------------------------------------------------------

constexpr std::int32_t PALETTE = 0, SKY = 1, CUBE = 2, FLAT = 3, RING = 4, PANE = 5, FAR = 6, FLOOR = 7, TREE = 8;
constexpr std::uint16_t SCREEN = 0x1000, SCENE = 0x1200, COUNT = 0x1300;
constexpr std::uint16_t kObjects[] = {0x1400, 0x1480, 0x1500, 0x1580, 0x1600, 0x1680, 0x1700, 0x1780, 0x1800, 0x1880};
constexpr std::int32_t kFrames = 40;

Expr n(std::int32_t v) { return ex::num(v); }

Bytes main_code() {
    Asm a;
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    for (const std::uint16_t at : kObjects) one_record_array(a, at);
    a.op("pal_op_set", {n(PALETTE)});
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(SCENE)});
    a.op("scr_op_set_origin", {n(0), n(0)}).op("scr_op_set_size", {n(640), n(480)}).op("scr_op_set_centre", {n(320), n(240)});
    a.op("scr_op_set_camera_scale", {n(0), n(256)});
    // Palette item 0, fog density 96, ambient 60. The fog colour is also
    // the ambient colour, and in the software build the end weight of each
    // channel's shade rows: 256 for each keeps the lit colours their own
    // (a pale blue of 150, 170, 200 would take half their red away).
    std::vector<Operand> tables;
    for (const std::int32_t v : {0, PALETTE, 96, 0, 256, 256, 256, 60, 128, 0, 1, 255}) tables.push_back(n(v));
    a.op("scr_op_colour_tables", tables);
    a.op("scr_op_projection", {n(320), n(0), n(320), n(50), n(4000)});
    std::vector<Operand> render{n(0)};
    // The texture distance and the floor's perspective distance.
    for (int i = 0; i < 9; ++i) render.push_back(n(i == 7 ? 20000 : i == 8 ? 4000 : -1));
    render.push_back(n(0));
    a.op("scr_op_render_params", render);
    a.op("scr_op_backdrop", {n(3), n(SKY), n(0), n(1024)});
    a.op("scr_op_show", {arg::w(SCREEN)});

    // A directional light and a warm point light to the right.
    a.op("obj_op_put_light", {obj::whole(kObjects[0]), n(0), n(256), n(200), n(200), n(190), n(-1), n(0), n(0), n(0),
                              n(0), n(0), n(0)});
    a.op("obj_op_put_light", {obj::whole(kObjects[1]), n(0), n(256), n(255), n(140), n(60), n(700), n(0xFFFF),
                              n(1400), n(0), n(250), n(700), n(0)});
    a.op("obj_op_put_at", {obj::whole(kObjects[2]), n(CUBE), n(-260), n(1100), n(0)});
    a.op("obj_op_put_at", {obj::whole(kObjects[3]), n(FLAT), n(300), n(1200), n(-40)});
    a.op("obj_op_put_at", {obj::whole(kObjects[4]), n(RING), n(40), n(900), n(120)});
    a.op("obj_op_put_at", {obj::whole(kObjects[5]), n(PANE), n(-150), n(800), n(-60)});
    a.op("obj_op_put_at", {obj::whole(kObjects[6]), n(FAR), n(150), n(3300), n(0)});
    a.op("obj_op_put_at", {obj::whole(kObjects[7]), n(FLOOR), n(0), n(0), n(0)});
    a.op("obj_op_put_at", {obj::whole(kObjects[8]), n(TREE), n(-420), n(1300), n(-160)});
    a.op("obj_op_put_at", {obj::whole(kObjects[9]), n(TREE), n(160), n(600), n(-160)});

    a.let(dst::global_int(COUNT), n(kFrames));
    a.label("frame");
    a.op("scr_op_turn_camera", {n(0), n(0), n(48)});
    a.op("obj_op_turn", {obj::whole(kObjects[2]), n(40), n(0), n(90)});
    a.op("obj_op_turn", {obj::whole(kObjects[3]), n(0), n(60), n(-50)});
    a.yield().op("vm_op_loop_rel8").rel8("frame").v(dst::global_int(COUNT));
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_scene", [](const std::filesystem::path& dir) {
        std::vector<Bytes> items{palette_item(), sky_item(), textured_cube(), flat_cube(90), ring_quad(), pane(),
                                 flat_cube(200), floor_quad(), tree_item()};
        return write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items(std::move(items))
                                               .with_vars(0x2000)
                                               .with_handles(16)
                                               .build());
    });
}

// Writes the smoothing sample into a directory: "main" installs its
// palette, builds the colour tables of its flat screen from it, changes the
// default translucency of a patterned image and smooths it in place, then
// shows it beside an untouched copy of the same pattern for three frames
// and dies.
#include "tests/support/assembler.h"
#include "tests/support/bytes.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

// Index 0 black; 1 to 216 a 6 x 6 x 6 colour cube, red slowest; then 39
// greys.
Bytes palette() {
    Bytes b(12, 0);
    b[0] = 3;  // a palette item
    put16(b, 8, 256);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int bl = 0; bl < 6; ++bl) {
                if (b.size() == 12) b.insert(b.end(), {0, 0, 0});
                b.insert(b.end(), {static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                   static_cast<std::uint8_t>(51 * bl)});
            }
    for (int i = 0; b.size() < 12 + 768; ++i) {
        const auto v = static_cast<std::uint8_t>(6 + 6 * i);
        b.insert(b.end(), {v, v, v});
    }
    return b;
}

std::uint8_t cube(int r, int g, int b) { return static_cast<std::uint8_t>(1 + 36 * r + 6 * g + b); }

// Red and yellow squares of four texels crossed by a white diagonal and a
// blue column: hard edges everywhere for the smoothing to soften.
constexpr int kSide = 128;
Bytes pattern() {
    Bytes b(0x40, 0);
    b[0x00] = 1;
    put16(b, 0x10, kSide);
    put16(b, 0x12, kSide);
    b[0x1B] = 0x01;  // opaque
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            std::uint8_t t = ((x ^ y) & 4) ? cube(5, 0, 0) : cube(5, 5, 0);
            if (x == y || x == y + 1) t = cube(5, 5, 5);
            if (x / 8 == 11) t = cube(0, 0, 5);
            b.push_back(t);
        }
    return b;
}

enum Item : std::int32_t { I_PALETTE, I_SMOOTHED, I_PLAIN };

constexpr std::uint16_t SCREEN = 0x1000, SCENE = 0x1200, SMOOTHED = 0x1400, PLAIN = 0x1480, FRAME = 0x100;
constexpr std::uint32_t kVars = 0x2000;

Expr n(std::int32_t v) { return ex::num(v); }

Bytes main_code() {
    Asm a;
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    one_record_array(a, SMOOTHED);
    one_record_array(a, PLAIN);
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_scene", {arg::w(SCENE)}).op("scr_op_show", {arg::w(SCREEN)});
    a.op("pal_op_set", {n(I_PALETTE)});
    // Tables from the palette item over indexes 1 to 255: flags, palette,
    // fog ramp, shade weight, fog colour, distance, depth, remap level and
    // the index range.
    a.op("scr_op_colour_tables", {n(0), n(I_PALETTE), n(0), n(256), n(0), n(0), n(0), n(0), n(128), n(0), n(1), n(255)});
    a.op("res_op_item_settings", {n(I_SMOOTHED), n(15), n(200), n(0), n(0)});
    a.op("res_op_item_settings", {n(I_SMOOTHED), n(12), n(0), n(0), n(0)});
    a.let(dst::global_int(FRAME), n(0));
    a.label("frame");
    a.op("obj_op_put_at", {obj::whole(SMOOTHED), n(I_SMOOTHED), n(120), n(176), n(10)});
    a.op("obj_op_put_at", {obj::whole(PLAIN), n(I_PLAIN), n(392), n(176), n(10)});
    a.yield();
    a.op("vm_op_add", {n(1), dst::global_int(FRAME)});
    a.op("vm_op_test", {ex::bin(ex::global_int(FRAME), ex::LT, n(3))});
    a.op("vm_op_jump_if_true_rel16").rel16("frame");
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_smooth", [](const std::filesystem::path& dir) {
        return write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items({palette(), pattern(), pattern()})
                                               .with_vars(kVars)
                                               .with_handles(16)
                                               .build());
    });
}

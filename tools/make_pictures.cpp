// Writes the pictures sample into a directory: "main" loads a 640 x 480
// backdrop picture with its palette, fades it in from black on a flat
// screen, and moves images across it for 40 frames (a ring with holes, an
// arrow drawn plain and mirrored, a ball placed by its centre, an opaque
// checker tile), with two sprite items and three blank bars, then dies. Every bitmap and the
// palette are made here.
#include <algorithm>
#include <array>
#include <cmath>

#include "tests/support/assembler.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

// --- the palette ---------------------------------------------------------------------

struct Rgb {
    std::uint8_t r, g, b;
};

// Ramps of the palette and single colours.
constexpr int SKY = 1, WARM = 65, GREEN = 129, GREY = 161, VIOLET = 193;  // 64, 64, 32, 32, 32 entries
constexpr int WHITE = 225, RED = 226, YELLOW = 227, CYAN = 228, MAGENTA = 229, ORANGE = 230, BLUE = 231;

std::array<Rgb, 256> palette() {
    std::array<Rgb, 256> p{};
    const auto ramp = [&](int first, int count, Rgb from, Rgb to) {
        for (int i = 0; i < count; ++i) {
            const auto mix = [&](std::uint8_t a, std::uint8_t b) {
                return static_cast<std::uint8_t>(a + (b - a) * i / (count - 1));
            };
            p[static_cast<std::size_t>(first + i)] = {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
        }
    };
    ramp(SKY, 64, {20, 30, 90}, {160, 210, 250});
    ramp(WARM, 64, {100, 10, 10}, {255, 230, 70});
    ramp(GREEN, 32, {10, 60, 25}, {130, 210, 100});
    ramp(GREY, 32, {40, 40, 50}, {240, 240, 250});
    ramp(VIOLET, 32, {40, 10, 70}, {220, 130, 250});
    p[WHITE] = {255, 255, 255};
    p[RED] = {230, 40, 40};
    p[YELLOW] = {250, 220, 40};
    p[CYAN] = {40, 220, 230};
    p[MAGENTA] = {220, 50, 200};
    p[ORANGE] = {250, 140, 20};
    p[BLUE] = {40, 70, 230};
    return p;
}

Bytes palette_bytes() {
    Bytes b;
    for (const Rgb& c : palette()) b.insert(b.end(), {c.r, c.g, c.b});
    return b;
}

// --- the bitmaps ---------------------------------------------------------------------

constexpr int kWidth = 640, kHeight = 480;
constexpr int kHorizon = 300, kStripesEnd = 324;

std::uint8_t index(int v) { return static_cast<std::uint8_t>(v); }

double distance(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// A sky darkening upward with a sun, a band of slanted stripes, and a
// checkered floor lighter toward the viewer.
Bytes backdrop_pixels() {
    Bytes px(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int v;
            if (y < kHorizon) {
                v = SKY + y * 64 / kHorizon;
                const double d = distance(x, y, 520, 100);
                if (d < 56) v = WARM + 63 - static_cast<int>(d * 40 / 56);
            } else if (y < kStripesEnd) {
                v = ((x + y) / 8) % 2 ? VIOLET + 8 + x * 20 / kWidth : GREY + 6;
            } else {
                const int row = y - kStripesEnd, depth = kHeight - kStripesEnd;
                const bool light = (x / 40 + row / 26) % 2 != 0;
                v = light ? GREEN + 14 + row * 17 / depth : GREEN + row * 12 / depth;
            }
            px[static_cast<std::size_t>(y) * kWidth + x] = index(v);
        }
    return px;
}

// An image item of kind 1: the header's size, hot spot and flags, then the
// texels row after row.
Bytes image_item(int w, int h, int hot_x, int hot_y, std::uint8_t flags, const Bytes& texels) {
    Bytes b(0x40, 0);
    const auto put16 = [&](std::size_t at, int v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    b[0x00] = 1;
    put16(0x10, w);
    put16(0x12, h);
    put16(0x14, hot_x);
    put16(0x16, hot_y);
    b[0x1B] = flags;
    for (const std::uint8_t t : texels) b.push_back(t);
    return b;
}

// A sprite item: a rectangle of its size in one colour.
Bytes sprite_item(int w, int h, int colour) {
    Bytes b = image_item(w, h, 0, 0, 0, {});
    b[0x00] = 5;
    b[0x1C] = index(colour);
    return b;
}

template <class Texel>
Bytes texels(int w, int h, Texel&& at) {
    Bytes t;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.push_back(index(at(x, y)));
    return t;
}

constexpr double kPi = 3.14159265358979323846;

// A ring whose colour turns with the angle; its hole and corners are
// transparent.
Bytes ring() {
    return image_item(48, 48, 0, 0, 0, texels(48, 48, [](int x, int y) {
                          const double d = distance(x, y, 23.5, 23.5);
                          if (d < 13 || d > 23) return 0;
                          const double turn = (std::atan2(y - 23.5, x - 23.5) + kPi) / (2 * kPi);
                          return WARM + 16 + static_cast<int>(turn * 47);
                      }));
}

// An arrow pointing right in violet and grey stripes; drawn mirrored it
// points left.
Bytes arrow() {
    return image_item(64, 32, 0, 0, 0, texels(64, 32, [](int x, int y) {
                          const bool shaft = x < 40 && y >= 10 && y < 22;
                          const bool head = x >= 40 && std::abs(y - 15.5) <= (63 - x) * 16.0 / 24;
                          if (!shaft && !head) return 0;
                          return (y / 4) % 2 ? GREY + 28 : VIOLET + 12 + x / 4;
                      }));
}

// A shaded ball placed by its centre.
Bytes ball() {
    return image_item(40, 40, 20, 20, 0, texels(40, 40, [](int x, int y) {
                          if (distance(x, y, 19.5, 19.5) > 19.5) return 0;
                          return GREY + 31 - std::min(31, static_cast<int>(distance(x, y, 13, 13) * 31 / 30));
                      }));
}

// A checker tile drawn opaque: its black squares are colour 0.
Bytes tile() {
    constexpr std::uint8_t kOpaque = 0x01;
    return image_item(32, 32, 0, 0, kOpaque, texels(32, 32, [](int x, int y) {
                          return (x / 8 + y / 8) % 2 ? WHITE : 0;
                      }));
}

// --- main ----------------------------------------------------------------------------

constexpr std::uint16_t FRAME = 0x100;  // global int: the frame number, 0 to kFrames - 1
constexpr std::int32_t kFrames = 40;
constexpr std::uint16_t SCREEN = 0x1000, SCENE = 0x1200;
// Object arrays of one record each, with room for the next one's
// descriptor between them.
constexpr std::uint16_t PICTURE = 0x1400, RING = 0x1480, ARROW = 0x1500, ARROW_BACK = 0x1580, BALL = 0x1600,
                        TILE = 0x1680, RED_SPRITE = 0x1700, MAGENTA_SPRITE = 0x1780, BARS = 0x1800;
constexpr std::uint32_t kVars = 0x2000;
constexpr int kBars = 3;

enum Item : std::int32_t { I_RING, I_ARROW, I_BALL, I_TILE, I_RED, I_MAGENTA };

std::vector<Bytes> items() {
    return {ring(), arrow(), ball(), tile(), sprite_item(48, 16, RED), sprite_item(16, 48, MAGENTA)};
}

// The frame number x speed + base: a coordinate that moves each frame
// (expressions are read left to right).
Expr moving(std::int32_t base, std::int32_t speed) {
    return ex::compound({ex::global_int(FRAME), ex::MUL, ex::num(speed), ex::ADD, ex::num(base)});
}

void put(Asm& a, const char* how, std::uint16_t array, Item item, const Expr& x, const Expr& y, std::int32_t depth) {
    a.op(how, {obj::whole(array), ex::num(item), x, y, ex::num(depth)});
}

Bytes main_code() {
    Asm a;
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    for (const std::uint16_t at : {PICTURE, RING, ARROW, ARROW_BACK, BALL, TILE, RED_SPRITE, MAGENTA_SPRITE})
        one_record_array(a, at);
    for (int i = 0; i < kBars; ++i) one_record_array(a, static_cast<std::uint16_t>(BARS + 0x80 * i));
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_scene", {arg::w(SCENE)}).op("scr_op_show", {arg::w(SCREEN)});

    // The backdrop at the back, its palette faded in from black: a step
    // every second tick, there after 16 ticks.
    a.op("res_op_load_picture", {ex::str("backdrop.pcx"), ex::num(0)});
    constexpr std::int32_t kWithPalette = 0x10000, kFadeSteps = 10;
    a.op("obj_op_put_picture", {obj::whole(PICTURE), ex::str("backdrop"), ex::num(kWithPalette), ex::num(256),
                                ex::num(kFadeSteps), ex::num(0), ex::num(0), ex::num(100)});

    a.let(dst::global_int(FRAME), ex::num(0));
    a.label("frame");
    put(a, "obj_op_put_at", RING, I_RING, moving(40, 12), moving(40, 4), 15);
    put(a, "obj_op_put_at", ARROW, I_ARROW, moving(10, 14), ex::num(230), 20);
    put(a, "obj_op_put_mirrored_at", ARROW_BACK, I_ARROW, moving(566, -14), ex::num(180), 20);
    put(a, "obj_op_put_at", BALL, I_BALL, moving(60, 12), moving(440, -9), 10);
    put(a, "obj_op_put_at", TILE, I_TILE, moving(590, -9), moving(400, -2), 40);
    put(a, "obj_op_put_at", RED_SPRITE, I_RED, ex::num(420), moving(10, 7), 30);
    put(a, "obj_op_put_at", MAGENTA_SPRITE, I_MAGENTA, moving(20, 4), moving(340, 1), 30);
    const int bar_colours[kBars] = {ORANGE, CYAN, BLUE};
    for (int i = 0; i < kBars; ++i)
        a.op("obj_op_put_blank", {obj::whole(static_cast<std::uint16_t>(BARS + 0x80 * i)), ex::num(0),
                                  ex::num(bar_colours[i]), ex::num(12), ex::num(60), moving(200 + 30 * i, 5 + 2 * i),
                                  ex::num(360 + 12 * i), ex::num(50)});
    a.yield();
    a.op("vm_op_add", {ex::num(1), dst::global_int(FRAME)});
    a.op("vm_op_test", {ex::bin(ex::global_int(FRAME), ex::LT, ex::num(kFrames))});
    a.op("vm_op_jump_if_true_rel16").rel16("frame");
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_pictures", [](const std::filesystem::path& dir) {
        return write_file(dir / "backdrop.pcx", make_pcx(kWidth, kHeight, backdrop_pixels(), palette_bytes())) &&
               write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items(items())
                                               .with_vars(kVars)
                                               .with_handles(16)
                                               .build());
    });
}

// Writes the motion sample into a directory: "main" shows a backdrop
// picture with its palette on a flat screen, marks a target point with a
// cross and starts six "seeker" entities, each with a ball image placed on
// its own Obj. A seeker drifts by its speed for 20 frames, then turns
// toward the target by at most 0x800 a frame and moves 8 units along its own
// heading, its ball following it. After 30 frames of that the seekers of
// even number delete their ball with the area redrawn; 10 frames later
// those of odd number delete theirs leaving it on the display; each dies
// after its delete. main ends a few frames later.
#include <cmath>

#include "tests/support/assembler.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

// --- the palette: a dark ramp for the backdrop, eight shades of six hues, white --------

constexpr int kBackdrop = 1, kBackdropShades = 40, kGrid = 48, kBalls = 64, kShades = 8, kWhite = 255;
constexpr int kSeekers = 6;
constexpr std::uint8_t kHues[kSeekers][3] = {{250, 70, 60},  {250, 200, 40},  {90, 230, 90},
                                             {60, 200, 250}, {150, 110, 250}, {250, 110, 210}};

Bytes palette() {
    Bytes p(768, 0);
    const auto set = [&](int i, int r, int g, int b) {
        p[3 * i] = static_cast<std::uint8_t>(r);
        p[3 * i + 1] = static_cast<std::uint8_t>(g);
        p[3 * i + 2] = static_cast<std::uint8_t>(b);
    };
    for (int i = 0; i < kBackdropShades; ++i) set(kBackdrop + i, 8 + i, 12 + i * 2, 40 + i * 3);
    set(kGrid, 70, 90, 150);
    for (int c = 0; c < kSeekers; ++c)
        for (int s = 0; s < kShades; ++s) {
            // Shade 0 is the lit side, 7 the dark rim.
            const int f = 256 - s * 24;
            set(kBalls + c * kShades + s, kHues[c][0] * f / 256, kHues[c][1] * f / 256, kHues[c][2] * f / 256);
        }
    set(kWhite, 255, 255, 255);
    return p;
}

constexpr int kWidth = 640, kHeight = 480;

// Dark toward the top, with a grid of 40 pixels.
Bytes backdrop() {
    Bytes px(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            px[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(
                x % 40 == 0 || y % 40 == 0 ? kGrid : kBackdrop + y * kBackdropShades / kHeight);
    return px;
}

// A ball of 24 x 24 texels placed by its centre, lit from the upper left;
// texel 0 lets the backdrop through.
Bytes ball(int hue) {
    constexpr int kSize = 24;
    Bytes b(0x40, 0);
    b[0x00] = 1;  // an image item
    const auto put16 = [&](std::size_t at, int v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(0x10, kSize);
    put16(0x12, kSize);
    put16(0x14, kSize / 2);
    put16(0x16, kSize / 2);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - 11.5, y - 11.5), lit = std::hypot(x - 8.0, y - 8.0);
            const int shade = std::min(kShades - 1, static_cast<int>(lit * kShades / 20));
            b.push_back(static_cast<std::uint8_t>(r > 11.5 ? 0 : kBalls + hue * kShades + shade));
        }
    return b;
}

// --- the seeker -----------------------------------------------------------------------------

// Its variables; main writes the first four after starting it. The speed
// lies in its own Obj at 90, 92 and 94, whole units a frame.
constexpr std::uint16_t PX = 0x80, PY = 0x82, BALL_ITEM = 0x84, LEAVE = 0x86, END = 0x8A, FRAME = 0x88, V1 = 0x8C,
                        V2 = 0x90, V3 = 0x94, BALL = 0x100;
constexpr std::uint16_t SPEED_X = 90, SPEED_Y = 92, SPEED_Z = 94;
constexpr std::int32_t kDrift = 20, kErase = 50, kLeave = 60, kTargetX = 320, kTargetY = 240;

Expr n(std::int32_t v) { return ex::num(v); }


// Counts FRAME up and goes back to `label` while it is below `end`.
void next_frame(Asm& a, const char* label, const Expr& end) {
    a.yield();
    a.op("vm_op_add", {n(1), dst::local_int(FRAME)});
    a.op("vm_op_test", {ex::bin(ex::local_int(FRAME), ex::LT, end)});
    a.op("vm_op_jump_if_true_rel16").rel16(label);
}

Bytes seeker_code() {
    Asm a;
    one_record_array(a, BALL);
    a.op("obj_op_set_self_position", {ex::local_int(PX), ex::local_int(PY), n(0)});
    a.op("obj_op_put", {obj::whole(BALL), ex::local_int(BALL_ITEM)});
    a.let(dst::local_int(FRAME), n(0));
    // Drifting: the speed in world axes.
    a.label("drift").op("obj_op_apply_speed");
    next_frame(a, "drift", n(kDrift));
    // Seeking: a limited turn toward the target, then the speed along the
    // own heading (+y turned by the angles).
    a.let(dst::local_int(SPEED_X), n(0)).let(dst::local_int(SPEED_Y), n(8)).let(dst::local_int(SPEED_Z), n(0));
    a.label("seek");
    a.op("obj_op_turn_self_to_point",
         {n(kTargetX), n(kTargetY), n(0), n(0x800), dst::local_long(V1), dst::local_long(V2), dst::local_long(V3)});
    a.op("obj_op_set_self_angles", {ex::local_long(V1), n(0), ex::local_long(V2)});
    a.op("obj_op_apply_local_speed");
    next_frame(a, "seek", ex::local_int(END));
    // The ball goes: erased, or left where it was.
    a.op("vm_op_test", {ex::local_int(LEAVE)}).op("vm_op_jump_if_true_rel8").rel8("leave");
    a.op("obj_op_delete", {obj::whole(BALL)}).op("vm_op_jump_rel8").rel8("gone");
    a.label("leave").op("obj_op_delete_no_erase", {obj::whole(BALL)});
    a.label("gone").yield().op("ent_op_die");
    return a.bytes();
}

// --- main -----------------------------------------------------------------------------------

constexpr std::uint16_t SCREEN = 0x1000, SCENE = 0x1200, PICTURE = 0x1400, CROSS_H = 0x1480, CROSS_V = 0x1500,
                        HANDLE = 0x1580, COUNT = 0x1584;
constexpr std::int32_t kMainFrames = kLeave + 6;

struct Start {
    std::int32_t x, y, dx, dy;
};
constexpr Start kStarts[kSeekers] = {{60, 60, 3, 1},   {580, 70, -2, 3}, {600, 420, -3, -2},
                                     {50, 400, 2, -3}, {320, 40, 4, 0},  {330, 450, -4, -1}};

Bytes main_code() {
    Asm a;
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    for (const std::uint16_t at : {PICTURE, CROSS_H, CROSS_V}) one_record_array(a, at);
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_scene", {arg::w(SCENE)}).op("scr_op_show", {arg::w(SCREEN)});
    a.op("res_op_load_picture", {ex::str("backdrop.pcx"), n(0)});
    constexpr std::int32_t kWithPalette = 0x10000;
    a.op("obj_op_put_picture",
         {obj::whole(PICTURE), ex::str("backdrop"), n(kWithPalette), n(256), n(0), n(0), n(0), n(100)});
    // The target: a white cross.
    a.op("obj_op_put_blank",
         {obj::whole(CROSS_H), n(0), n(kWhite), n(21), n(3), n(kTargetX - 10), n(kTargetY - 1), n(50)});
    a.op("obj_op_put_blank",
         {obj::whole(CROSS_V), n(0), n(kWhite), n(3), n(21), n(kTargetX - 1), n(kTargetY - 10), n(50)});

    a.op("res_op_load", {ex::str("seeker")});
    for (int i = 0; i < kSeekers; ++i) {
        const Start& s = kStarts[i];
        a.op("ent_op_live", {ex::str("seeker"), dst::global_long(HANDLE)});
        a.let(dst::remote_int(HANDLE, PX), n(s.x)).let(dst::remote_int(HANDLE, PY), n(s.y));
        a.let(dst::remote_int(HANDLE, BALL_ITEM), n(i)).let(dst::remote_int(HANDLE, LEAVE), n(i % 2));
        a.let(dst::remote_int(HANDLE, END), n(i % 2 ? kLeave : kErase));
        a.let(dst::remote_int(HANDLE, SPEED_X), n(s.dx)).let(dst::remote_int(HANDLE, SPEED_Y), n(s.dy));
    }
    a.let(dst::global_int(COUNT), n(kMainFrames));
    a.label("frame").yield().op("vm_op_loop_rel8").rel8("frame").v(dst::global_int(COUNT));
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_motion", [](const std::filesystem::path& dir) {
        std::vector<Bytes> balls;
        for (int i = 0; i < kSeekers; ++i) balls.push_back(ball(i));
        return write_file(dir / "backdrop.pcx", make_pcx(kWidth, kHeight, backdrop(), palette())) &&
               write_file(dir / "main.io",
                          ProgramImage("main").with_code(main_code()).with_vars(0x2000).with_handles(16).build()) &&
               write_file(dir / "seeker.io", ProgramImage("seeker")
                                                 .with_code(seeker_code())
                                                 .with_items(std::move(balls))
                                                 .with_vars(0x200)
                                                 .build());
    });
}

// Writes the movies sample into a directory: "main" plays "intro.flc"
// whole (an FLC of 48 frames, 200 x 150, with 16-bit stereo sound on track
// 0, 2 ticks a frame: 22,050 Hz), then steps the FLI movie held in its item
// 0 (40 frames, 96 x 64) one frame a turn at 400, 300, closes it and ends.
#include <cmath>

#include "tests/support/assembler.h"
#include "tests/support/fli_writer.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

constexpr int kIntroW = 200, kIntroH = 150, kIntroFrames = 48;
constexpr int kItemW = 96, kItemH = 64, kItemFrames = 40;
constexpr int kTicks = 2, kPairs = 735;  // 735 x 60 / 2 = 22,050 pairs a second

// Six hue ramps of 32 shades from black, 8-bit components.
FliBytes palette() {
    FliBytes p;
    constexpr int kHues[6][3] = {{255, 80, 60}, {255, 210, 60}, {80, 230, 100},
                                 {60, 200, 255}, {160, 110, 255}, {255, 120, 220}};
    for (int h = 0; h < 6; ++h)
        for (int s = 0; s < 32; ++s)
            for (int c = 0; c < 3; ++c) p.push_back(static_cast<std::uint8_t>(kHues[h][c] * s / 31));
    return p;
}

// Rings around a centre that travels, their shades turning with the frame.
FliImage picture(int w, int h, int f, int hue_base) {
    FliImage img(w, h);
    const double cx = w / 2.0 + std::cos(f * 0.13) * w / 4.0, cy = h / 2.0 + std::sin(f * 0.17) * h / 4.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            const int ring = static_cast<int>(r / 9.0);
            const int hue = (hue_base + ring) % 6;
            const int shade = 31 - std::min(31, (static_cast<int>(r) + f * 2) % 32);
            img.at(x, y) = static_cast<std::uint8_t>(hue * 32 + shade);
        }
    return img;
}

// A chord that rises with the frames, left and right a fifth apart.
FliBytes sound(int f) {
    FliBytes b;
    for (int i = 0; i < kPairs; ++i) {
        const double t = (f * kPairs + i) / 22050.0;
        const double base = 220.0 + f * 4.0;
        const auto l = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * base * t));
        const auto r = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * base * 1.5 * t));
        for (const std::int16_t v : {l, r}) {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return b;
}

FliBytes intro() {
    FliWriter w(kIntroW, kIntroH);
    FliImage prev(kIntroW, kIntroH);
    for (int f = 0; f < kIntroFrames; ++f) {
        const FliImage next = picture(kIntroW, kIntroH, f, 0);
        std::vector<FliChunk> c;
        if (f == 0) c.push_back(fli_colours(FLI_COLOR_256, {{0, 192, palette()}}));
        c.push_back(f % 12 == 0 ? fli_brun(next) : fli_ss2(prev, next));
        c.push_back(fli_sound(3, 0, sound(f)));
        w.frame(std::move(c));
        prev = next;
    }
    return w.bytes();
}

// The stepped movie: an FLI of whole and line-delta frames, its colours in
// 6-bit components.
Bytes movie_item() {
    FliWriter w(kItemW, kItemH, false);
    FliImage prev(kItemW, kItemH);
    FliBytes six = palette();
    for (std::uint8_t& c : six) c = static_cast<std::uint8_t>(c >> 2);
    for (int f = 0; f < kItemFrames; ++f) {
        const FliImage next = picture(kItemW, kItemH, f * 3, 3);
        std::vector<FliChunk> c;
        if (f == 0) c.push_back(fli_colours(FLI_COLOR_64, {{0, 192, six}}));
        c.push_back(f == 0 ? fli_copy(next) : fli_lc(prev, next));
        w.frame(std::move(c));
        prev = next;
    }
    Bytes item(32, 0);
    const FliBytes b = w.bytes();
    item.insert(item.end(), b.begin(), b.end());
    return item;
}

constexpr std::uint16_t RESULT = 0x100, LAST = 0x102, FRAME = 0x104, STATUS = 0x106, COUNT = 0x108;

Expr n(std::int32_t v) { return ex::num(v); }

Bytes main_code() {
    Asm a;
    a.yield();
    constexpr std::int32_t kTrack0 = 0x100, kBlack = 0x08;
    a.op("fli_op_play", {n(kTrack0 | kBlack), ex::str("intro.flc"), ex::str(""), n(kTicks), n(0), n(400), n(220),
                         n(165), dst::global_int(RESULT)});
    a.op("fli_op_place", {n(400), n(300), n(0), n(0), n(0)});
    a.op("fli_op_start_item", {n(0), n(0), n(kTicks), dst::global_int(LAST)});
    a.let(dst::global_int(COUNT), n(kItemFrames));
    a.label("step").op("fli_op_next_frame", {n(1), dst::global_int(FRAME), dst::global_int(STATUS)});
    a.yield().op("vm_op_loop_rel8").rel8("step").v(dst::global_int(COUNT));
    a.op("fli_op_close");
    a.yield().yield();
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_movies", [](const std::filesystem::path& dir) {
        return write_file(dir / "intro.flc", intro()) &&
               write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_items({movie_item()})
                                               .with_vars(0x400)
                                               .with_handles(16)
                                               .build());
    });
}

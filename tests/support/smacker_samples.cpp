// Palettes, pictures and movies written by the Smacker writer, shared by
// the writer's check, the decoder's tests, the fuzz seeds, the benchmark and
// the Smacker sample game.
#include <algorithm>
#include <cmath>
#include <optional>

#include "tests/support/smacker_writer.h"

namespace orvane::test {

SmkPalette smk_ramp(int shift) {
    SmkPalette p{};
    for (int i = 0; i < 256; ++i)
        p[i] = {static_cast<std::uint8_t>((i + shift) & 63), static_cast<std::uint8_t>((i >> 2) & 63),
                static_cast<std::uint8_t>((63 - i + shift) & 63)};
    return p;
}

// Pixels with a block of each kind: fills, two-colour blocks, busy ones.
std::vector<std::uint8_t> smk_mixed(std::uint32_t w, std::uint32_t h, int seed) {
    std::vector<std::uint8_t> px(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t bx = x / 4, by = y / 4;
            std::uint8_t v = 0;
            switch ((bx + by + seed) % 4) {
                case 0: v = static_cast<std::uint8_t>(bx * 7 + by); break;                         // fill
                case 1: v = static_cast<std::uint8_t>(((x ^ y) & 1) ? 200 + seed : 3); break;     // mono
                case 2: v = static_cast<std::uint8_t>((x * 31 + y * 17 + seed * 5) ^ (x * y)); break;  // full
                default: v = static_cast<std::uint8_t>(seed); break;
            }
            px[y * w + x] = v;
        }
    return px;
}

namespace {

SmkMovie one_frame() {
    SmkMovie m;
    m.width = 16;
    m.height = 8;
    m.frames.push_back({smk_mixed(16, 8, 0), smk_ramp(0), {}});
    return m;
}

SmkMovie deltas_and_palette_change() {
    SmkMovie m;
    m.width = 64;
    m.height = 48;
    m.frame_rate = -6667;
    std::vector<std::uint8_t> a = smk_mixed(64, 48, 1);
    std::vector<std::uint8_t> b = a;
    for (std::uint32_t y = 8; y < 20; ++y)  // a few blocks change, the rest stay
        for (std::uint32_t x = 12; x < 40; ++x) b[y * 64 + x] = static_cast<std::uint8_t>(x + y);
    std::vector<std::uint8_t> c = smk_mixed(64, 48, 2);
    SmkPalette changed = smk_ramp(0);
    for (int i = 40; i < 60; ++i) changed[i] = {63, 0, static_cast<std::uint8_t>(i & 63)};
    m.frames.push_back({a, smk_ramp(0), {}});
    m.frames.push_back({b, std::nullopt, {}});
    m.frames.push_back({b, changed, {}});  // the palette alone changes
    m.frames.push_back({c, std::nullopt, {}});
    return m;
}

SmkMovie with_raw_sound() {
    SmkMovie m;
    m.width = 8;
    m.height = 4;
    m.tracks[0] = {22050, true};
    for (int f = 0; f < 3; ++f) {
        SmkFrame fr{smk_mixed(8, 4, f), f == 0 ? std::optional<SmkPalette>(smk_ramp(3)) : std::nullopt, {}};
        for (int i = 0; i < 200; ++i) fr.audio[0].push_back(static_cast<std::int16_t>((f * 1000 + i * 97) - 12000));
        m.frames.push_back(std::move(fr));
    }
    return m;
}

// Blocks of every size of run, up to a whole 2048-block stretch of fills.
SmkMovie long_runs() {
    SmkMovie m;
    m.width = 320;
    m.height = 120;
    std::vector<std::uint8_t> px(320 * 120, 9);
    for (std::uint32_t x = 0; x < 320; ++x) px[100 * 320 + x] = static_cast<std::uint8_t>(x);
    m.frames.push_back({px, smk_ramp(1), {}});
    m.frames.push_back({px, std::nullopt, {}});  // every block unchanged
    return m;
}

// Packed sound whose differences need both bytes: a tone with jumps.
SmkMovie with_packed_sound(bool stereo) {
    SmkMovie m;
    m.width = 8;
    m.height = 8;
    m.tracks[0] = {22050, stereo, true};
    for (int f = 0; f < 3; ++f) {
        SmkFrame fr{smk_mixed(8, 8, f), f == 0 ? std::optional<SmkPalette>(smk_ramp(5)) : std::nullopt, {}};
        for (int i = 0; i < 300; ++i) {
            int v = ((i * 1237 + f * 77) % 4000) - 2000 + (i % 50 == 0 ? 20000 : 0);
            fr.audio[0].push_back(static_cast<std::int16_t>(v));
            if (stereo) fr.audio[0].push_back(static_cast<std::int16_t>(-v / 2 - 30000 * (i % 7 == 0)));
        }
        m.frames.push_back(std::move(fr));
    }
    return m;
}

// Six hue ramps of 32 shades from black.
SmkPalette hues() {
    constexpr int kHues[6][3] = {{63, 20, 15}, {63, 52, 15}, {20, 57, 25}, {15, 50, 63}, {40, 27, 63}, {63, 30, 55}};
    SmkPalette p{};
    for (int h = 0; h < 6; ++h)
        for (int s = 0; s < 32; ++s)
            p[h * 32 + s] = {static_cast<std::uint8_t>(kHues[h][0] * s / 31), static_cast<std::uint8_t>(kHues[h][1] * s / 31),
                             static_cast<std::uint8_t>(kHues[h][2] * s / 31)};
    return p;
}


}  // namespace

std::vector<SmkSample> smk_samples() {
    return {{"one_frame", one_frame()},
            {"deltas_and_palette_change", deltas_and_palette_change()},
            {"with_raw_sound", with_raw_sound()},
            {"long_runs", long_runs()},
            {"with_packed_stereo_sound", with_packed_sound(true)},
            {"with_packed_mono_sound", with_packed_sound(false)}};
}

SmkMovie smk_sample_game_movie() {
    constexpr std::uint32_t kW = 320, kH = 240, kFrames = 30;
    constexpr int kPairs = 1455;  // 66 ms at 22,050 Hz
    SmkMovie m;
    m.width = kW;
    m.height = kH;
    m.frame_rate = 66;
    m.tracks[0] = {22050, true, true};
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        // Rings around a centre that travels; the picture's corners stay.
        std::vector<std::uint8_t> px(std::size_t{kW} * kH);
        const double cx = kW / 2.0 + std::cos(f * 0.21) * kW / 5.0, cy = kH / 2.0 + std::sin(f * 0.27) * kH / 5.0;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const double r = std::hypot(x - cx, y - cy);
                const int hue = (static_cast<int>(r / 14.0)) % 6;
                const int shade = r > 110 ? 8 : 31 - std::min(31, (static_cast<int>(r) + static_cast<int>(f) * 3) % 32);
                px[y * kW + x] = static_cast<std::uint8_t>(hue * 32 + shade);
            }
        SmkFrame fr{std::move(px), f == 0 ? std::optional<SmkPalette>(hues()) : std::nullopt, {}};
        // A chord that rises with the frames, left and right a fifth apart.
        for (int i = 0; i < kPairs; ++i) {
            const double t = (f * kPairs + i) / 22050.0, base = 220.0 + f * 6.0;
            fr.audio[0].push_back(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * base * t)));
            fr.audio[0].push_back(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * base * 1.5 * t)));
        }
        m.frames.push_back(std::move(fr));
    }
    return m;
}

}  // namespace orvane::test

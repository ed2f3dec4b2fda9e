// A sound source is heard from the screen's camera: its volume and
// priority fall off with distance, its pan follows where it is seen
// across the screen, and its pitch rises as it comes nearer. All integer,
// once per source per frame.
#include "sound/sound_source.h"

#include <algorithm>
#include <utility>

#include "engine/matrix.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "sound/sound_obj.h"

namespace orvane {

namespace {

namespace S = SoundObj;

constexpr std::int32_t kMinRate = 100, kMaxRate = 30'000;

}  // namespace

void snd_update_source(Kernel& k, Addr o, Addr sc) {
    Memory& m = k.mem;
    // Every field of both records is read or written once a frame per
    // source: each record is checked once.
    const auto src = m.record<Obj::kSize>(o);
    const auto screen = std::as_const(m).record<Screen::kSize>(sc);
    if (!(field_of(src, S::flags) & S::F_SOURCE)) return;
    Matrix to_cam;
    mtx_obj_to_obj(m, *k.mtx, o, sc, to_cam);
    // Whole units from the listener, in camera space.
    const std::int64_t x = (std::int64_t{to_cam.t[0]} - field_of(screen, Screen::listener_x)) >> 6;
    const std::int64_t y = (std::int64_t{to_cam.t[1]} - field_of(screen, Screen::listener_y)) >> 6;
    const std::int64_t z = (std::int64_t{to_cam.t[2]} - field_of(screen, Screen::listener_z)) >> 6;
    const std::uint64_t d2 = static_cast<std::uint64_t>(x * x) + static_cast<std::uint64_t>(y * y) +
                             static_cast<std::uint64_t>(z * z);
    // Beyond 2^32 the source is out of hearing.
    if (d2 > 0xFFFFFFFFu) {
        set_field(src, S::volume, std::uint8_t{0});
        set_field(src, S::priority, std::uint8_t{0});
        set_field(src, S::pan, std::int8_t{0});
        obj_sound_update(k, o);
        return;
    }
    const auto d = static_cast<std::int64_t>(mtx_isqrt(static_cast<std::uint32_t>(d2)));
    const std::int64_t radius = field_of(src, S::radius);

    const int n = (field_of(src, S::pitch_shift) >> 4) & 15;
    if (n != 0) {
        const std::int64_t prev = field_of(src, S::last_distance);
        set_field(src, S::last_distance, static_cast<std::uint16_t>(std::max<std::int64_t>(d, 1)));
        const std::int64_t base = field_of(src, S::base_rate);
        std::int64_t rate = base;
        if (prev != 0) rate = std::clamp<std::int64_t>(((((prev - d) * d) >> (16 - n)) + 256) * base >> 8, kMinRate, kMaxRate);
        set_field(src, S::rate, static_cast<std::uint16_t>(rate));
    }

    std::int64_t volume = field_of(src, S::base_volume), priority = field_of(src, S::base_priority);
    const std::int32_t falloff = field_of(screen, Screen::sound_falloff);
    if (falloff != -1) {
        const std::int64_t r = (field_of(src, S::flags) & S::F_OWN_RADIUS) ? radius : falloff;
        const std::int64_t e = radius + r - d;
        if (e <= 0) {
            volume = priority = 0;
        } else if (e < r) {
            volume = volume * e / r;
            priority = priority * e / r;
        }
    }
    set_field(src, S::volume, static_cast<std::uint8_t>(volume));
    set_field(src, S::priority, static_cast<std::uint8_t>(std::min<std::int64_t>(priority, 127)));

    // Inside a quarter of the radius a source is heard centred.
    const std::int64_t w = radius / 4;
    std::int64_t px = x, pan = 0;
    const bool centred = px < 0 ? (px += w) >= 0 : (px -= w) < 0;
    if (!centred) pan = std::clamp<std::int64_t>((px * field_of(screen, Screen::proj_h) / ((y < 0 ? -y : y) + 1)) >> 2, -127, 127);
    set_field(src, S::pan, static_cast<std::int8_t>(pan));
    obj_sound_update(k, o);
}

}  // namespace orvane

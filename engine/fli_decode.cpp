// The movie's chunk decoders of the accelerated build (16-bit pixels through
// the HiColourTable, each movie pixel 2 x 2 screen pixels in the 320-wide
// modes), and what the decoders of both builds share: the colour chunks,
// the movie's place on its target and the clear. The slow decoder the tests
// check the pixel decoders against writes one pixel at a time through the
// same rules.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/fli.h"
#include "engine/fli_decode.h"
#include "engine/fli_state.h"
#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/film.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "kernel/variant.h"

namespace orvane {

using fli_detail::Reader;

// Packets of (skip, count, count triples) into the displayed palette, or
// with flag 0x01 and the tint on through the tint table. `shift` makes a
// component 6-bit (COLOR_256) and `widen` 8-bit (COLOR_64) for the tint.
void fli_colour_packets(Kernel& k, const std::uint8_t* data, std::uint32_t length, int shift, int widen, bool apply) {
    FliState& s = *k.fli;
    Reader r{data, data + length};
    if (!r.has(2)) return;
    std::uint32_t packets = r.u16();
    PaletteState& p = *k.pal;
    const bool tint = (s.flags & Film::TINT) && p.tint_on;
    const PaletteTurn turn(k);
    std::int32_t entry = 0;
    while (packets-- > 0 && r.has(2)) {
        entry += r.u8();
        std::int32_t count = r.u8();
        if (count == 0) count = (s.flags & Film::PART_256) ? 160 : 256;
        // Entries past 255 are not written: the packet stops there, and so
        // does the chunk.
        if (entry > 255) break;
        const std::int32_t room = 256 - entry;
        const bool cut = count > room;
        count = std::min(count, room);
        if (!r.has(static_cast<std::uint32_t>(3 * count))) break;
        if (tint) {
            std::uint8_t wide[3 * 256];
            for (std::int32_t i = 0; i < 3 * count; ++i)
                wide[i] = static_cast<std::uint8_t>(r.p[i] << widen);
            pal_tint_copy(p, wide, entry, count);
            std::memcpy(&p.block.displayed[static_cast<std::size_t>(3 * entry)],
                        &p.block.target[static_cast<std::size_t>(3 * entry)], static_cast<std::size_t>(3 * count));
        } else {
            for (std::int32_t i = 0; i < 3 * count; ++i)
                p.block.displayed[static_cast<std::size_t>(3 * entry + i)] = static_cast<std::uint8_t>(r.p[i] >> shift);
        }
        r.p += 3 * count;
        entry += count;
        if (cut) break;
    }
    p.block.displayed[0] = p.block.displayed[1] = p.block.displayed[2] = 0;
    s.pending = 1;
    if (apply && !(s.flags & Film::TINT)) {
        k.variant->screen->build_colour_tables(turn, k);
        s.pending = 0;
        fli_pin_colours(k);
    }
}

void fli_pin_colours(Kernel& k) {
    FliState& s = *k.fli;
    const ColourSwap::Hold h(k.spr->colours);
    s.colour = h->table.colour;
    s.doubled = h->table.doubled;
}

void fli_read_header_16(Kernel& k, const std::uint8_t* header) { fli_place_movie(k, header, k.lores ? 2 : 1, 2); }

void fli_place_movie(Kernel& k, const std::uint8_t* header, std::int32_t scale, std::int32_t bytes) {
    FliState& s = *k.fli;
    s.scale = scale;
    s.pixel_bytes = bytes;
    s.width = le16(header + 8);
    s.height = le16(header + 10);
    fli_cut_to_target(k);
    if (k.mem.get(k.statics.film, Film::flmode) & Film::FM_BLACK) k.variant->movie->clear(k);
}

void fli_cut_to_target(Kernel& k) {
    FliState& s = *k.fli;
    const Addr film = k.statics.film;
    const std::int32_t x = k.mem.get(film, Film::flhx), y = k.mem.get(film, Film::flhy);
    const std::int32_t across = static_cast<std::int32_t>(s.pitch / static_cast<std::uint32_t>(s.pixel_bytes)) / s.scale;
    const std::int64_t bytes = s.pixel_bytes * s.scale;
    const std::int32_t down = static_cast<std::int32_t>(s.rows) / s.scale;
    // The first pixel's offset follows the same position and pitch as the
    // cut: a script may move the movie, or the target change, between two
    // frames, and an offset left from before would put the cut rows before
    // the target's first byte.
    s.row_step = s.pitch * static_cast<std::uint32_t>(s.scale);
    s.start_offset = static_cast<std::int64_t>(y) * s.row_step + bytes * x;
    s.row_skip = static_cast<std::int64_t>(s.row_step) - bytes * s.width;
    s.col_lo = std::clamp(-x, 0, s.width);
    s.col_hi = std::clamp(across - x, s.col_lo, s.width);
    s.row_lo = std::clamp(-y, 0, s.height);
    s.row_hi = std::clamp(down - y, s.row_lo, s.height);
}

void fli_color64(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_colour_packets(k, data, length, 0, 2, true);
}
void fli_color256(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_colour_packets(k, data, length, 2, 0, true);
}
void fli_delta_lc(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_delta_lc_as<std::uint16_t>(*k.fli, data, length);
}
void fli_delta_ss2(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_delta_ss2_as<std::uint16_t>(*k.fli, data, length);
}
void fli_black(Kernel& k, const std::uint8_t*, std::uint32_t) { fli_black_as<std::uint16_t>(*k.fli); }
void fli_brun(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_brun_as<std::uint16_t>(*k.fli, data, length, false);
}
void fli_copy(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_copy_as<std::uint16_t>(*k.fli, data, length);
}

void fli_clear(Kernel& k) {
    fli_clear_target(k);
    fli_pin_colours(k);
}

void fli_clear_target(Kernel& k) {
    FliState& s = *k.fli;
    {
        const PaletteTurn turn(k);
        k.pal->block.displayed.fill(0);
        k.variant->screen->build_colour_tables(turn, k);
    }
    if (s.base == nullptr) return;
    std::memset(s.base, 0, static_cast<std::size_t>(s.pitch) * s.rows);
}

}  // namespace orvane

// The movie's chunk decoders of the accelerated build: 16-bit pixels through
// the HiColourTable, each movie pixel 2 x 2 screen pixels in the 320-wide
// modes. A movie file is trusted for nothing: every read stays inside the
// chunk, every write inside the movie's rectangle cut to the target, and a
// packet that would leave either ends the chunk. The slow decoder the tests
// check these against writes one pixel at a time through the same rules.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/fli.h"
#include "engine/fli_state.h"
#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/film.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "kernel/variant.h"

namespace orvane {

namespace {

// The chunk's bytes, read forward; a read past the end answers false.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool has(std::uint32_t n) const { return static_cast<std::size_t>(end - p) >= n; }
    std::uint8_t u8() { return *p++; }
    std::uint16_t u16() {
        const std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
};

// Movie row y's offset on the target, kOff when the row is off it. The
// offset of a row may lie before the target when the movie starts left of
// it; only the visible columns are ever added to it.
constexpr std::int64_t kOff = INT64_MIN;
std::int64_t row_at(const FliState& s, std::int32_t y) {
    if (s.base == nullptr || y < s.row_lo || y >= s.row_hi) return kOff;
    return s.start_offset + static_cast<std::int64_t>(y) * s.row_step;
}

// Movie column `lo` of a visible row.
std::uint8_t* pixel_at(const FliState& s, std::int64_t row, std::int32_t lo) {
    return s.base + (row + 2 * s.scale * static_cast<std::int64_t>(lo));
}

// Writes movie pixels [x, x + n) of one row from `pick(i)` (the i-th
// index of the run), cut to the visible columns.
template <class Pick>
void put_span(const FliState& s, std::int64_t row, std::int32_t x, std::int32_t n, Pick&& pick) {
    if (row == kOff) return;
    std::int32_t lo = std::max(x, s.col_lo), hi = std::min(x + n, s.col_hi);
    if (lo >= hi) return;
    if (s.scale == 1) {
        std::uint8_t* at = pixel_at(s, row, lo);
        for (std::int32_t c = lo; c < hi; ++c, at += 2) {
            const std::uint16_t v = s.colour[pick(c - x)];
            std::memcpy(at, &v, 2);
        }
    } else {
        std::uint8_t* at = pixel_at(s, row, lo);
        for (std::int32_t c = lo; c < hi; ++c, at += 4) {
            const std::uint32_t v = s.doubled[pick(c - x)];
            std::memcpy(at, &v, 4);
            std::memcpy(at + s.pitch, &v, 4);
        }
    }
}

void put_fill(const FliState& s, std::int64_t row, std::int32_t x, std::int32_t n, std::uint8_t index) {
    if (row == kOff) return;
    std::int32_t lo = std::max(x, s.col_lo), hi = std::min(x + n, s.col_hi);
    if (lo >= hi) return;
    if (s.scale == 1) {
        const std::uint16_t v = s.colour[index];
        std::uint8_t* at = pixel_at(s, row, lo);
        for (std::int32_t c = lo; c < hi; ++c, at += 2) std::memcpy(at, &v, 2);
    } else {
        const std::uint32_t v = s.doubled[index];
        std::uint8_t* at = pixel_at(s, row, lo);
        for (std::int32_t c = lo; c < hi; ++c, at += 4) {
            std::memcpy(at, &v, 4);
            std::memcpy(at + s.pitch, &v, 4);
        }
    }
}

// Fills movie pixels [x, x + n) with raw 0 (not through the colours).
void put_zero(const FliState& s, std::int64_t row, std::int32_t x, std::int32_t n) {
    if (row == kOff) return;
    std::int32_t lo = std::max(x, s.col_lo), hi = std::min(x + n, s.col_hi);
    if (lo >= hi) return;
    const std::size_t bytes = 2 * static_cast<std::size_t>(s.scale) * static_cast<std::size_t>(hi - lo);
    std::uint8_t* at = pixel_at(s, row, lo);
    std::memset(at, 0, bytes);
    if (s.scale == 2) std::memset(at + s.pitch, 0, bytes);
}

// The colour chunks: packets of (skip, count, count triples) into the
// displayed palette, or with flag 0x01 and the tint on through the tint
// table. `shift` makes a component 6-bit (COLOR_256) and `widen` 8-bit
// (COLOR_64) for the tint.
void colour_packets(Kernel& k, const std::uint8_t* data, std::uint32_t length, int shift, int widen) {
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
    if (!(s.flags & Film::TINT)) {
        k.variant->screen->build_colour_tables(turn, k);
        s.pending = 0;
        fli_pin_colours(k);
    }
}

}  // namespace

void fli_pin_colours(Kernel& k) {
    FliState& s = *k.fli;
    const ColourSwap::Hold h(k.spr->colours);
    s.colour = h->table.colour;
    s.doubled = h->table.doubled;
}

void fli_read_header_16(Kernel& k, const std::uint8_t* header) {
    FliState& s = *k.fli;
    Memory& m = k.mem;
    const Addr film = k.statics.film;
    s.scale = k.lores ? 2 : 1;
    s.width = le16(header + 8);
    s.height = le16(header + 10);
    fli_cut_to_target(k);
    if (m.get(film, Film::flmode) & Film::FM_BLACK) k.variant->movie->clear(k);
}

void fli_cut_to_target(Kernel& k) {
    FliState& s = *k.fli;
    const Addr film = k.statics.film;
    const std::int32_t x = k.mem.get(film, Film::flhx), y = k.mem.get(film, Film::flhy);
    const std::int32_t across = static_cast<std::int32_t>(s.pitch / 2) / s.scale;
    const std::int32_t down = static_cast<std::int32_t>(s.rows) / s.scale;
    // The first pixel's offset follows the same position and pitch as the
    // cut: a script may move the movie, or the target change, between two
    // frames, and an offset left from before would put the cut rows before
    // the target's first byte.
    s.row_step = s.pitch * static_cast<std::uint32_t>(s.scale);
    s.start_offset = static_cast<std::int64_t>(y) * s.row_step + 2 * s.scale * static_cast<std::int64_t>(x);
    s.row_skip = static_cast<std::int64_t>(s.row_step) - 2 * s.scale * static_cast<std::int64_t>(s.width);
    s.col_lo = std::clamp(-x, 0, s.width);
    s.col_hi = std::clamp(across - x, s.col_lo, s.width);
    s.row_lo = std::clamp(-y, 0, s.height);
    s.row_hi = std::clamp(down - y, s.row_lo, s.height);
}

void fli_color64(Kernel& k, const std::uint8_t* data, std::uint32_t length) { colour_packets(k, data, length, 0, 2); }
void fli_color256(Kernel& k, const std::uint8_t* data, std::uint32_t length) { colour_packets(k, data, length, 2, 0); }

void fli_delta_lc(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    const FliState& s = *k.fli;
    Reader r{data, data + length};
    if (!r.has(4)) return;
    std::int32_t y = r.u16();
    std::uint32_t lines = r.u16();
    for (; lines > 0; --lines, ++y) {
        if (y >= s.height || !r.has(1)) return;
        const std::int64_t row = row_at(s, y);
        std::uint32_t packets = r.u8();
        std::int32_t x = 0;
        while (packets-- > 0) {
            if (!r.has(2)) return;
            x += r.u8();
            const auto n = static_cast<std::int8_t>(r.u8());
            if (n >= 0) {
                if (x + n > s.width || !r.has(static_cast<std::uint32_t>(n))) return;
                const std::uint8_t* src = r.p;
                put_span(s, row, x, n, [src](std::int32_t i) { return src[i]; });
                r.p += n;
                x += n;
            } else {
                if (x - n > s.width || !r.has(1)) return;
                put_fill(s, row, x, -n, r.u8());
                x -= n;
            }
        }
    }
}

void fli_delta_ss2(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    const FliState& s = *k.fli;
    Reader r{data, data + length};
    if (!r.has(2)) return;
    std::uint32_t lines = r.u16();
    std::int32_t y = 0;
    while (lines > 0) {
        if (!r.has(2)) return;
        const auto word = static_cast<std::int16_t>(r.u16());
        if (word <= 0) {
            y = std::min(y - word, s.height);
            continue;
        }
        if (y >= s.height) return;
        const std::int64_t row = row_at(s, y);
        std::int32_t x = 0;
        for (std::int32_t packets = word; packets > 0; --packets) {
            if (!r.has(2)) return;
            x += r.u8();
            const auto n = static_cast<std::int8_t>(r.u8());
            if (n >= 0) {
                if (x + 2 * n > s.width || !r.has(2u * static_cast<std::uint32_t>(n))) return;
                const std::uint8_t* src = r.p;
                put_span(s, row, x, 2 * n, [src](std::int32_t i) { return src[i]; });
                r.p += 2 * n;
                x += 2 * n;
            } else {
                if (x - 2 * n > s.width || !r.has(2)) return;
                const std::uint8_t pair[2] = {r.p[0], r.p[1]};
                r.p += 2;
                if (s.scale == 1 && row != kOff && x >= s.col_lo && x - 2 * n <= s.col_hi) {
                    // Both colours of the pair in one store.
                    const std::uint32_t v = s.colour[pair[0]] | (std::uint32_t{s.colour[pair[1]]} << 16);
                    std::uint8_t* at = pixel_at(s, row, x);
                    for (std::int32_t i = 0; i < -n; ++i, at += 4) std::memcpy(at, &v, 4);
                } else {
                    put_span(s, row, x, -2 * n, [&pair](std::int32_t i) { return pair[i & 1]; });
                }
                x -= 2 * n;
            }
        }
        ++y;
        --lines;
    }
}

void fli_black(Kernel& k, const std::uint8_t*, std::uint32_t) {
    const FliState& s = *k.fli;
    if (s.flags & Film::TINT) return;
    for (std::int32_t y = 0; y < s.height; ++y) put_zero(s, row_at(s, y), 0, s.width);
}

void fli_brun(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    const FliState& s = *k.fli;
    Reader r{data, data + length};
    for (std::int32_t y = 0; y < s.height; ++y) {
        if (!r.has(1)) return;
        const std::int64_t row = row_at(s, y);
        std::uint32_t packets = r.u8();
        std::int32_t x = 0;
        while (packets-- > 0) {
            if (!r.has(1)) return;
            const auto n = static_cast<std::int8_t>(r.u8());
            if (n >= 0) {
                if (x + n > s.width || !r.has(1)) return;
                put_fill(s, row, x, n, r.u8());
                x += n;
            } else {
                if (x - n > s.width || !r.has(static_cast<std::uint32_t>(-n))) return;
                const std::uint8_t* src = r.p;
                put_span(s, row, x, -n, [src](std::int32_t i) { return src[i]; });
                r.p -= n;
                x -= n;
            }
        }
    }
}

void fli_copy(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    const FliState& s = *k.fli;
    const auto w = static_cast<std::uint32_t>(s.width);
    // Whole groups of four only, as the rows are copied.
    const std::int32_t groups = s.width / 4 * 4;
    for (std::int32_t y = 0; y < s.height; ++y) {
        const std::uint64_t at = static_cast<std::uint64_t>(y) * w;
        if (at + w > length) return;
        const std::uint8_t* src = data + at;
        put_span(s, row_at(s, y), 0, groups, [src](std::int32_t i) { return src[i]; });
    }
}

void fli_clear(Kernel& k) {
    FliState& s = *k.fli;
    {
        const PaletteTurn turn(k);
        k.pal->block.displayed.fill(0);
        k.variant->screen->build_colour_tables(turn, k);
    }
    fli_pin_colours(k);
    if (s.base == nullptr) return;
    std::memset(s.base, 0, static_cast<std::size_t>(s.pitch) * s.rows);
}

}  // namespace orvane

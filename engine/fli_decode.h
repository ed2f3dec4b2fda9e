// The movie's chunk decoders on either pixel type: 16-bit screens take a
// movie index through the HiColourTable (2 x 2 screen pixels a movie pixel
// in the 320-wide modes), 8-bit screens the index itself, one byte a movie
// pixel. A movie file is trusted for nothing: every read stays inside the
// chunk, every write inside the movie's rectangle cut to the target, and a
// packet that would leave either ends the chunk. Each program instantiates
// the forms of its own pixels.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "engine/fli_state.h"
#include "kernel/film.h"

namespace orvane {

struct Kernel;

namespace fli_detail {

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
inline constexpr std::int64_t kOff = INT64_MIN;
inline std::int64_t row_at(const FliState& s, std::int32_t y) {
    if (s.base == nullptr || y < s.row_lo || y >= s.row_hi) return kOff;
    return s.start_offset + static_cast<std::int64_t>(y) * s.row_step;
}

// Pixels [x, x + n) of a movie row cut to the visible columns: false when
// none is visible.
inline bool visible(const FliState& s, std::int64_t row, std::int32_t x, std::int32_t n, std::int32_t& lo,
                    std::int32_t& hi) {
    if (row == kOff) return false;
    lo = std::max(x, s.col_lo);
    hi = std::min(x + n, s.col_hi);
    return lo < hi;
}

// How a movie index becomes the target's pixels.
template <class Pixel>
struct Pixels;

template <>
struct Pixels<std::uint16_t> {
    static std::uint8_t* at(const FliState& s, std::int64_t row, std::int32_t lo) {
        return s.base + (row + 2 * s.scale * static_cast<std::int64_t>(lo));
    }
    // n movie pixels from `at`, the i-th the colour of pick(i).
    template <class Pick>
    static void put(const FliState& s, std::uint8_t* at, std::int32_t n, Pick&& pick) {
        if (s.scale == 1) {
            for (std::int32_t i = 0; i < n; ++i, at += 2) {
                const std::uint16_t v = s.colour[pick(i)];
                std::memcpy(at, &v, 2);
            }
        } else {
            for (std::int32_t i = 0; i < n; ++i, at += 4) {
                const std::uint32_t v = s.doubled[pick(i)];
                std::memcpy(at, &v, 4);
                std::memcpy(at + s.pitch, &v, 4);
            }
        }
    }
    static void literal(const FliState& s, std::uint8_t* at, std::int32_t n, const std::uint8_t* src, bool) {
        put(s, at, n, [src](std::int32_t i) { return src[i]; });
    }
    static void run(const FliState& s, std::uint8_t* at, std::int32_t n, std::uint8_t index, bool) {
        put(s, at, n, [index](std::int32_t) { return index; });
    }
    // A run of index pairs starting on the pair's first index.
    static void pairs(const FliState& s, std::uint8_t* at, std::int32_t pairs, const std::uint8_t pair[2]) {
        if (s.scale == 1) {
            // Both colours of the pair in one store.
            const std::uint32_t v = s.colour[pair[0]] | (std::uint32_t{s.colour[pair[1]]} << 16);
            for (std::int32_t i = 0; i < pairs; ++i, at += 4) std::memcpy(at, &v, 4);
        } else {
            put(s, at, 2 * pairs, [pair](std::int32_t i) { return pair[i & 1]; });
        }
    }
    static std::size_t bytes(const FliState& s, std::int32_t n) {
        return 2 * static_cast<std::size_t>(s.scale) * static_cast<std::size_t>(n);
    }
};

// One byte a movie pixel: the index itself. `keyed` leaves the pixels of
// index 0 as they are.
template <>
struct Pixels<std::uint8_t> {
    static std::uint8_t* at(const FliState& s, std::int64_t row, std::int32_t lo) { return s.base + (row + lo); }
    static void literal(const FliState&, std::uint8_t* at, std::int32_t n, const std::uint8_t* src, bool keyed) {
        if (!keyed) {
            std::memcpy(at, src, static_cast<std::size_t>(n));
            return;
        }
        for (std::int32_t i = 0; i < n; ++i)
            if (src[i] != 0) at[i] = src[i];
    }
    static void run(const FliState&, std::uint8_t* at, std::int32_t n, std::uint8_t index, bool keyed) {
        if (!keyed || index != 0) std::memset(at, index, static_cast<std::size_t>(n));
    }
    static void pairs(const FliState&, std::uint8_t* at, std::int32_t pairs, const std::uint8_t pair[2]) {
        for (std::int32_t i = 0; i < pairs; ++i, at += 2) std::memcpy(at, pair, 2);
    }
    static std::size_t bytes(const FliState&, std::int32_t n) { return static_cast<std::size_t>(n); }
};

template <class Pixel>
void put_literal(const FliState& s, std::int64_t row, std::int32_t x, std::int32_t n, const std::uint8_t* src,
                 bool keyed = false) {
    std::int32_t lo, hi;
    if (visible(s, row, x, n, lo, hi)) Pixels<Pixel>::literal(s, Pixels<Pixel>::at(s, row, lo), hi - lo, src + (lo - x), keyed);
}

template <class Pixel>
void put_run(const FliState& s, std::int64_t row, std::int32_t x, std::int32_t n, std::uint8_t index,
             bool keyed = false) {
    std::int32_t lo, hi;
    if (visible(s, row, x, n, lo, hi)) Pixels<Pixel>::run(s, Pixels<Pixel>::at(s, row, lo), hi - lo, index, keyed);
}

// Raw 0 over movie pixels [x, x + n), not through the colours.
template <class Pixel>
void put_zero(const FliState& s, std::int64_t row, std::int32_t x, std::int32_t n) {
    std::int32_t lo, hi;
    if (!visible(s, row, x, n, lo, hi)) return;
    const std::size_t bytes = Pixels<Pixel>::bytes(s, hi - lo);
    std::uint8_t* at = Pixels<Pixel>::at(s, row, lo);
    std::memset(at, 0, bytes);
    if (s.scale == 2) std::memset(at + s.pitch, 0, bytes);
}

}  // namespace fli_detail

// The header's frame size, the movie placed on its target: `scale` screen
// pixels a movie pixel each way, `bytes` bytes a screen pixel. With
// FM_BLACK the program's clear follows.
void fli_place_movie(Kernel& k, const std::uint8_t* header, std::int32_t scale, std::int32_t bytes);
// The colour chunks: into the displayed palette (or through the tint
// table), entry 0 black, the colours pending; `apply` rebuilds the colour
// tables at once unless the movie tints.
void fli_colour_packets(Kernel& k, const std::uint8_t* data, std::uint32_t length, int shift, int widen, bool apply);
// FM_BLACK's clear: the palette to black through the program's tables,
// then the whole target to 0.
void fli_clear_target(Kernel& k);

template <class Pixel>
void fli_delta_lc_as(const FliState& s, const std::uint8_t* data, std::uint32_t length) {
    using namespace fli_detail;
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
                put_literal<Pixel>(s, row, x, n, r.p);
                r.p += n;
                x += n;
            } else {
                if (x - n > s.width || !r.has(1)) return;
                put_run<Pixel>(s, row, x, -n, r.u8());
                x -= n;
            }
        }
    }
}

template <class Pixel>
void fli_delta_ss2_as(const FliState& s, const std::uint8_t* data, std::uint32_t length) {
    using namespace fli_detail;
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
                put_literal<Pixel>(s, row, x, 2 * n, r.p);
                r.p += 2 * n;
                x += 2 * n;
            } else {
                if (x - 2 * n > s.width || !r.has(2)) return;
                const std::uint8_t pair[2] = {r.p[0], r.p[1]};
                r.p += 2;
                std::int32_t lo, hi;
                if (visible(s, row, x, -2 * n, lo, hi)) {
                    std::uint8_t* at = Pixels<Pixel>::at(s, row, lo);
                    if (lo == x && hi == x - 2 * n) {
                        Pixels<Pixel>::pairs(s, at, -n, pair);
                    } else {
                        for (std::int32_t c = lo; c < hi; ++c) put_run<Pixel>(s, row, c, 1, pair[(c - x) & 1]);
                    }
                }
                x -= 2 * n;
            }
        }
        ++y;
        --lines;
    }
}

template <class Pixel>
void fli_black_as(const FliState& s) {
    if (s.flags & Film::TINT) return;
    for (std::int32_t y = 0; y < s.height; ++y) fli_detail::put_zero<Pixel>(s, fli_detail::row_at(s, y), 0, s.width);
}

// `keyed`: index 0 leaves its pixels.
template <class Pixel>
void fli_brun_as(const FliState& s, const std::uint8_t* data, std::uint32_t length, bool keyed) {
    using namespace fli_detail;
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
                put_run<Pixel>(s, row, x, n, r.u8(), keyed);
                x += n;
            } else {
                if (x - n > s.width || !r.has(static_cast<std::uint32_t>(-n))) return;
                put_literal<Pixel>(s, row, x, -n, r.p, keyed);
                r.p -= n;
                x -= n;
            }
        }
    }
}

template <class Pixel>
void fli_copy_as(const FliState& s, const std::uint8_t* data, std::uint32_t length) {
    const auto w = static_cast<std::uint32_t>(s.width);
    // Whole groups of four only, as the rows are copied.
    const std::int32_t groups = s.width / 4 * 4;
    for (std::int32_t y = 0; y < s.height; ++y) {
        const std::uint64_t at = static_cast<std::uint64_t>(y) * w;
        if (at + w > length) return;
        fli_detail::put_literal<Pixel>(s, fli_detail::row_at(s, y), 0, groups, data + at);
    }
}

}  // namespace orvane

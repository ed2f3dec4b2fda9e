// A screen's colour tables, its 3-D work buffer and the view values derived
// from its projection and its view bounds.
#include "kernel/colour_tables.h"

#include <algorithm>
#include <cstdlib>

#include "engine/face_record.h"
#include "engine/frame_setup.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "kernel/arena.h"
#include "kernel/kernel.h"
#include "kernel/screen.h"

namespace orvane {

namespace {

using namespace ColourTables;

struct IndexRange {
    int low = 1, high = 255;
};

std::span<const std::uint8_t, 768> palette(const Memory& m, Addr rgb) {
    return std::span<const std::uint8_t, 768>(m.bytes(rgb, 768).data(), 768);
}

// The screen's index range: the low bytes of its two blend parameters
// (with a low bound of 0 read as 1 where index 0 must stay out), or the
// full range with flag 0x1000. A range whose high bound lies below its low
// bound names no colour at all; it is taken as the full range, so that a
// script that gives none still gets usable tables.
IndexRange level_range(const Memory& m, Addr sc, bool zero_is_one) {
    IndexRange r{m.get(sc, Screen::blend_a) & 0xFF, m.get(sc, Screen::blend_b) & 0xFF};
    if (zero_is_one && r.low == 0) r.low = 1;
    if (r.high < r.low) return {};
    return r;
}
IndexRange search_range(const Memory& m, Addr sc, bool zero_is_one) {
    if (m.get(sc, Screen::table_flags) & F_FULL_RANGE) return {};
    return level_range(m, sc, zero_is_one);
}

// Components outside 0..255 count as 255 however wide they grew, rather
// than wrap as 16-bit words.
std::uint8_t nearest(const ColourSearch& s, std::int64_t r, std::int64_t g, std::int64_t b) {
    const auto word = [](std::int64_t v) { return static_cast<std::uint16_t>(v < 0 || v > 255 ? 255 : v); };
    return pal_nearest_colour(s, word(r), word(g), word(b));
}

// The fog of a shade build: the index and colour that the last fog level
// reaches, and the divisor of the steps towards it.
struct Fog {
    std::uint8_t index = 0;
    std::array<std::int32_t, 3> target{};
    std::int32_t divisor = 1;
};

Fog find_fog(const ColourSearch& s, std::span<const std::uint8_t, 768> pal, std::array<std::int64_t, 3> colour,
             std::int32_t ramp) {
    const std::int64_t top = std::max({colour[0], colour[1], colour[2]});
    for (std::int64_t& c : colour) {
        if (top > 255) c = c * 255 / top;
        c = (c * ramp) >> 8;
    }
    Fog f;
    f.index = nearest(s, colour[0], colour[1], colour[2]);
    for (int c = 0; c < 3; ++c) f.target[c] = pal[3 * f.index + c];
    f.divisor = ramp >= 255 ? 11 : 2816 / ramp + 1;
    return f;
}

// One fog level's remap row: with a positive remap level the colours darker
// than it keep their index and the brighter ones are darkened towards the
// nearest dark colour; otherwise every colour is darkened.
void build_remap_row(ColourSearch& s, std::span<const std::uint8_t, 768> pal, IndexRange search, std::int32_t remap,
                     std::int32_t h, std::span<std::uint8_t> row) {
    std::int32_t scale = -h * 3 / 2;
    if (remap > 0) {
        const std::int64_t limit = std::int64_t{h} * h * 51;
        for (int c = 0; c < 256; ++c) {
            const std::int64_t r = pal[3 * c], g = pal[3 * c + 1], b = pal[3 * c + 2];
            s.mask[c] = r * r * 17 + g * g * 24 + b * b * 10 > limit;
        }
        pal_build_search_buckets(s, pal, search.low, search.high);
        scale = h * 3 / 2;
    }
    if (scale < 0 || scale > 255) scale = 255;
    for (int c = 0; c < 256; ++c) {
        if (remap > 0 && s.mask[c] == 0) {
            row[c] = static_cast<std::uint8_t>(c);
            continue;
        }
        row[c] = nearest(s, (pal[3 * c] * scale) >> 8, (pal[3 * c + 1] * scale) >> 8, (pal[3 * c + 2] * scale) >> 8);
    }
    s.mask.fill(0);
    pal_build_search_buckets(s, pal, search.low, search.high);
}

// A work buffer the screen names, when the arena gave it out whole; a word
// a script wrote there names nothing to draw into.
Addr work_record(Kernel& k, Addr sc) {
    const Addr rec = k.mem.get(sc, Screen::work_buffer);
    const ArenaState& ar = k.arena;
    if (rec < mem_record(k, Handle::FIRST_FREE) || rec >= mem_record(k, ar.count) || (rec - ar.table) % Handle::kSize)
        return 0;
    const Memory& m = k.mem;
    if (m.get(rec, Handle::pool) != Handle::POOL_TOP || m.get(rec, Handle::type) != WorkBuffer::kArenaType ||
        m.get(rec, Handle::size) < static_cast<std::uint32_t>(WorkBuffer::kSize))
        return 0;
    return rec;
}

}  // namespace

// --- the colour tables ------------------------------------------------------------

void scr_build_blend_table(Kernel& k, Addr sc, Addr block, Addr rgb) {
    Memory& m = k.mem;
    ColourSearch& s = *k.colour_search;
    const auto pal = palette(m, rgb);
    const IndexRange range = search_range(m, sc, false);
    s.mask.fill(0);
    pal_build_search_buckets(s, pal, range.low, range.high);
    const std::span<std::uint8_t> out = m.bytes(block, kBlendSize);
    for (int a = 0; a < 256; ++a) {
        const std::uint8_t* dest = &pal[3 * a];
        std::uint8_t* row = &out[a * 256];
        row[0] = static_cast<std::uint8_t>(a);
        for (int b = 1; b < 256; ++b) {
            // The brighter the texel, the less of the background shows.
            const std::uint8_t* src = &pal[3 * b];
            const int keep = 255 - std::max({src[0], src[1], src[2]});
            const auto mix = [&](int c) { return (((dest[c] - src[c]) * keep) >> 8) + src[c]; };
            row[b] = nearest(s, mix(0), mix(1), mix(2));
        }
    }
}

void scr_build_shade_table(Kernel& k, Addr sc, Addr rows, Addr rgb) {
    Memory& m = k.mem;
    ColourSearch& s = *k.colour_search;
    const auto pal = palette(m, rgb);
    const std::uint16_t flags = m.get(sc, Screen::table_flags);
    const std::int32_t levels = m.get(sc, Screen::shade_levels);
    const std::int32_t ramp = m.get(sc, Screen::fog_ramp);
    const bool fog = ramp > 0;
    const std::int64_t stride = level_stride(levels), bytes = stride * (fog ? kFogLevels : 1);
    // Levels and a ramp from a saved record may ask for more rows than the
    // block holds: then nothing is built.
    if (bytes > std::int64_t{m.get(sc, Screen::renderer_table_size)} - kBlendSize) return;
    const std::span<std::uint8_t> out = m.bytes(rows, static_cast<std::uint32_t>(bytes));
    const bool keep_background = flags & F_KEEP_BACKGROUND;
    if (!keep_background) m.set(sc, Screen::background_index, std::uint8_t{0});

    const IndexRange level = level_range(m, sc, true), search = search_range(m, sc, true);
    s.mask.fill(0);
    pal_build_search_buckets(s, pal, search.low, search.high);

    const std::array<std::int64_t, 3> end{m.u16(sc + Screen::fog_red.off), m.u16(sc + Screen::fog_green.off),
                                          m.u16(sc + Screen::fog_blue.off)};
    const std::int32_t start = m.get(sc, Screen::shade_param);
    // The rows run from the start weight to the end values, or, driven by
    // the ambient level, from the start weight to full intensity. A count
    // of 0 levels has no rows to step between.
    std::array<std::int32_t, 3> step{};
    const std::int32_t ambient = m.get(sc, Screen::fog_distance) >> 7;
    for (int c = 0; c < 3; ++c) {
        if ((flags & F_AMBIENT_STEP) && ambient != 0) step[c] = (256 - start) / ambient;
        else if (static_cast<std::int16_t>(levels) != 0)
            step[c] = static_cast<std::int16_t>(end[c]) / static_cast<std::int16_t>(levels);
    }

    Fog f;
    if (fog) {
        f = find_fog(s, pal, end, ramp);
        if (!keep_background) m.set(sc, Screen::background_index, f.index);
    }
    const std::int32_t remap = m.get(sc, Screen::fog_param);
    for (std::int32_t lv = 0; lv < (fog ? kFogLevels : 1); ++lv) {
        const std::span<std::uint8_t> rows_of = out.subspan(static_cast<std::size_t>(lv * stride));
        std::array<std::int64_t, 3> weight{start, start, start};
        for (std::int32_t r = 0; r < levels; ++r) {
            std::uint8_t* row = &rows_of[static_cast<std::size_t>(r) * kRow];
            row[0] = 0;
            for (int c = level.low; c <= level.high; ++c) {
                std::array<std::int64_t, 3> v{};
                for (int ch = 0; ch < 3; ++ch) {
                    v[ch] = (pal[3 * c + ch] * std::max<std::int64_t>(weight[ch], 0)) >> 8;
                    if (lv > 0) v[ch] = (v[ch] * (f.divisor - lv) + f.target[ch] * lv) / f.divisor;
                }
                row[c] = nearest(s, v[0], v[1], v[2]);
            }
            for (int ch = 0; ch < 3; ++ch) weight[ch] += step[ch];
        }
        std::uint8_t* identity = &rows_of[static_cast<std::size_t>(identity_row(levels))];
        for (int c = 0; c < 256; ++c) identity[c] = static_cast<std::uint8_t>(c);
        const std::int32_t h = lv > 0 ? remap + (255 - remap) * lv / f.divisor : remap;
        build_remap_row(s, pal, search, remap, h,
                        rows_of.subspan(static_cast<std::size_t>(remap_row(levels)), kRow));
    }
}

// --- the 3-D work buffer --------------------------------------------------------------

void scr_view_buffer_alloc(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    Addr rec = work_record(k, sc);
    if (rec == 0) {
        const Alloc a = mem_alloc(k, WorkBuffer::kSize, WorkBuffer::kArenaType);
        if (a.record == 0) return;  // reported by the arena
        rec = a.record;
        m.set(sc, Screen::work_buffer, rec);
        m.set(sc, Screen::work_size, WorkBuffer::kSize);
    }
    // The renderer's reset leaves the transform mode of the scene set-up;
    // the caller's mode comes back after it.
    const std::uint16_t mode = k.mtx->mode;
    g3_reset_renderer(k, mem_block(k, rec) + WorkBuffer::kPoolBytes);
    k.mtx->mode = mode;
}

// --- view values ----------------------------------------------------------------------

void scr_compute_view_angle(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    const auto half = [](std::int32_t centre, std::int32_t origin, std::int32_t size) {
        return std::max(std::abs(std::int32_t{static_cast<std::int16_t>(centre - origin)}),
                        std::abs(std::int32_t{static_cast<std::int16_t>(origin + size - centre)}));
    };
    const std::uint32_t w = half(m.get(sc, Screen::centre_x), m.get(sc, Screen::clip_x1), m.get(sc, Screen::width));
    const std::uint32_t h = half(m.get(sc, Screen::centre_y), m.get(sc, Screen::clip_y1), m.get(sc, Screen::height));
    const std::uint32_t r = mtx_isqrt(w * w + h * h);
    const std::int32_t f = std::abs(std::int32_t{std::min(m.get(sc, Screen::proj_h), m.get(sc, Screen::proj_v))});
    m.set(sc, Screen::view_angle, mtx_atan2_length(f, static_cast<std::int32_t>(r)).angle);
}

namespace {

// One axis of the view bounds, in the 16-bit words the values are kept in:
// the depth offset where the two widths (or heights) meet, and the focal
// length that spans the screen at the far bound. Equal widths have no such
// point and a far width of 0 no focal length: those values stay as they
// were rather than divide by zero, and a quotient too wide for its word
// keeps its low 16 bits.
void view_axis(Memory& m, Addr sc, std::int16_t near, std::int16_t far, std::int16_t at_near, std::int16_t at_far,
               std::int16_t size, Field<std::int16_t> offset, Field<std::int16_t> focal) {
    const auto u = [](std::int16_t v) { return std::uint32_t{static_cast<std::uint16_t>(v)}; };
    const auto num = static_cast<std::int32_t>(u(far) * u(at_near) - u(near) * u(at_far));
    const auto den = static_cast<std::int16_t>(at_far - at_near);
    if (den == 0) return;
    const auto o = static_cast<std::int16_t>(std::int64_t{num} / den);
    m.set(sc, offset, o);
    if (at_far == 0) return;
    const std::int32_t span = std::int32_t{static_cast<std::int16_t>(far - o)} * static_cast<std::int16_t>(size + 1);
    m.set(sc, focal, static_cast<std::int16_t>(span / at_far));
}

}  // namespace

void scr_view_bounds_update(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    std::array<std::int16_t, 6> v{};
    for (int i = 0; i < 6; ++i) v[i] = static_cast<std::int16_t>(m.u32(sc + Screen::kViewBounds + 4 * i));
    const auto [wn, near, hn, wf, far, hf] = v;
    m.set(sc, Screen::view_e, far);
    m.set(sc, Screen::view_d, static_cast<std::int16_t>(near >> 2));
    m.set(sc, Screen::sphere_x, std::int16_t{0});
    m.set(sc, Screen::sphere_y, static_cast<std::int16_t>(static_cast<std::int16_t>(near + far) >> 1));
    m.set(sc, Screen::sphere_z, std::int16_t{0});
    m.set(sc, Screen::sphere_radius, static_cast<std::uint16_t>(static_cast<std::int16_t>(far - near) >> 1));
    view_axis(m, sc, near, far, wn, wf, m.get(sc, Screen::width), Screen::view_a, Screen::proj_h);
    view_axis(m, sc, near, far, hn, hf, m.get(sc, Screen::height), Screen::view_c, Screen::proj_v);
}

}  // namespace orvane

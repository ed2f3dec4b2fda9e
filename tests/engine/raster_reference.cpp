/*
 * Draws one triangle or quad into the target's screen. fill() takes the signed area once, then for
 * each draw row picks a left and a right side, evaluates both with affine() and, in perspective
 * modes, replaces depth, u and v through persp_at(). line() cuts the row to the draw rectangle,
 * moves the start values to the cut and hands a span to t.span, or writes plain solid pixels
 * itself. No position, light or texture value carries over from the row above.
 */
#include "tests/engine/raster_reference.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/render_tables.h"

namespace orvane::test {

namespace {

// side() returns a Side just for a row inside it, so lines is at least 1 and can be divided by.
struct Side {
    RasVertex up, lo;
    std::int32_t first, lines;
};

// x has 16 fraction bits, light has 8. depth stays 0 unless persp_at() sets it.
struct At {
    std::int64_t x;
    std::int32_t light;
    std::int32_t u, v;  // 8.8
    std::int64_t depth;
};

// A negative step goes up by 2 after its low bit is cleared: 5 gives 4, -3 gives -2, and so does
// -4.
std::int32_t even(std::int32_t s) { return s >= 0 ? (s & ~1) : ((s + 2) & ~1); }
std::uint16_t w16(std::int64_t v) { return static_cast<std::uint16_t>(v); }

// Perspective share of a side after i of h screen steps, in 32 fraction bits: halfway with depths
// 1 to 3 gives 1 / (3 + 1), a quarter. Zero depths give 0, the start, instead of a division by
// zero; at i = h the result is held under 1.
std::uint64_t fraction(std::int64_t i, std::int64_t h, std::int64_t zs, std::int64_t ze) {
    const __int128 a = zs >> 8, b = ze >> 8;
    const __int128 den = (h - i) * b + i * a;
    __int128 num = i * a;
    if (den <= 0 || num <= 0) return 0;
    if (num >= den) num = den - 1;
    return static_cast<std::uint64_t>((num << 32) / den);
}
// The shift rounds down, so with t just under 1 a rise from 0 to 256 ends at 255, while a fall
// from 256 reaches 0.
std::int64_t lerp(std::int64_t a, std::int64_t b, std::uint64_t t) {
    return a + static_cast<std::int64_t>((static_cast<__int128>(b - a) * t) >> 32);
}

struct Ref {
    const RasTarget& t;
    const RasPolygon& p;
    std::vector<sp::SpanRecord> records;
    RasDriver driver = ras_driver_table[p.mode & 0xFF];
    sp::SpanFamily family = ras_family_table[p.mode & 0xFF];
    // Members initialise in declaration order, so persp must stay after driver.
    bool half = p.mode & 0x20, blend = p.mode & 0x10, persp = driver == RasDriver::Persp;
    int n = p.quad ? 4 : 3;

    // Affine values of a side at a line, closed form.
    At affine(const Side& s, std::int32_t y, bool right) const {
        const std::int64_t k = y - s.first;
        // An opaque right edge moves out by 16 / 16, one pixel, so neighbours both draw their
        // shared edge; blended ones leave it out, or that pixel would be blended twice.
        const std::int64_t g = right && !blend ? 16 : 0;
        At a{};
        // Truncating the step before multiplying by k gives the same sum as adding it line by
        // line. Wide x differences need the 64 bits.
        a.x = (s.up.x + g) * 4096 + k * (((std::int64_t{s.lo.x} - s.up.x) * 4096) / s.lines);
        a.light = (s.up.light << 8) + static_cast<std::int32_t>(k) * even(((s.lo.light - s.up.light) << 8) / s.lines);
        // Wrapping the step does no harm: 255 texels in one line is 65280, kept as -256, and w16
        // restores the sum modulo 65536.
        a.u = w16((s.up.u << 8) + k * static_cast<std::int16_t>(((s.lo.u - s.up.u) << 8) / s.lines));
        a.v = w16((s.up.v << 8) + k * static_cast<std::int16_t>(((s.lo.v - s.up.v) << 8) / s.lines));
        return a;
    }

    // The exact perspective point of a side at a line.
    void point(const Side& s, std::int32_t y, std::int64_t& z, std::int64_t& u, std::int64_t& v) const {
        const std::int64_t i = y - s.first;
        const std::int64_t zs = std::int64_t{s.up.depth} << 15, ze = std::int64_t{s.lo.depth} << 15;
        const std::uint64_t f = fraction(i, s.lines, zs, ze);
        z = lerp(zs, ze, f);
        u = lerp(s.up.u << 8, s.lo.u << 8, f);
        v = lerp(s.up.v << 8, s.lo.v << 8, f);
    }

    // Perspective values at a line: the block of the line's section (the
    // vertex rows bound the sections), linear from its first point.
    void persp_at(const Side& s, std::int32_t y, At& a) const {
        std::int32_t s0 = -(1 << 30), s1 = 1 << 30;
        for (int i = 0; i < n; ++i) {
            const std::int32_t r = p.v[i].y >> 4;
            if (r <= y) s0 = std::max(s0, r);
            else s1 = std::min(s1, r);
        }
        // Blocks are counted from the first drawn line, so another clip moves the exact points. y2
        // is inclusive, hence the + 1.
        const std::int32_t c0 = std::max(s0, t.draw.y1), c1 = std::min(s1, t.draw.y2 + 1);
        const std::int32_t count = c1 - c0, off = y - c0;
        const std::int32_t block = count < t.persp_threshold ? 1 : 8;
        const std::int32_t first = block == 1 ? 1 : (count % 8 == 0 ? 8 : count % 8);
        const std::int32_t start = off < first ? 0 : first + (off - first) / block * block;
        const std::int32_t len = start == 0 ? first : block;
        const std::int32_t end = std::min(start + len, count);
        std::int64_t z0, u0, v0, z1, u1, v1;
        point(s, c0 + start, z0, u0, v0);
        point(s, c0 + end, z1, u1, v1);
        // The first block truncates towards zero, later blocks of 8 round down: -7 over 8 lines
        // steps by 0 in the first, by -1 in a later one.
        auto step = [&](std::int64_t d) { return start == 0 ? d / len : (block == 8 ? d >> 3 : d); };
        const std::int64_t k = off - start;
        a.depth = static_cast<std::int32_t>(z0 + k * static_cast<std::int32_t>(step(z1 - z0)));
        // Unwrapped: a step may undershoot the next point, below 0 next to 0.
        a.u = static_cast<std::int32_t>(u0 + k * step(u1 - u0));
        a.v = static_cast<std::int32_t>(v0 + k * step(v1 - v0));
    }

    // With y growing downwards, a positive area means clockwise corners, so sides going down are
    // on the right. The lower row is excluded: a corner's row belongs to the side below it, and
    // level sides never match.
    std::optional<Side> side(std::int32_t y, bool want_right, std::int64_t area) const {
        for (int i = 0; i < n; ++i) {
            RasVertex a = p.v[i], b = p.v[(i + 1) % n];
            const bool down = b.y > a.y;
            const bool right = area > 0 ? down : !down;
            if (right != want_right) continue;
            if (!down) std::swap(a, b);
            const std::int32_t first = a.y >> 4, last = b.y >> 4;
            if (y >= first && y < last) return Side{a, b, first, last - first};
        }
        return std::nullopt;
    }

    sp::SpanInputs base(std::int64_t at, std::int32_t count) const {
        sp::SpanInputs in;
        in.dest = t.screen.subspan(static_cast<std::size_t>(at));
        in.count = count;
        in.texels = p.texels;
        in.log2_width = p.log2_width;
        in.log2_height = p.log2_height;
        in.shade = p.shade;
        in.blend = p.blend;
        in.colour = p.colour;
        return in;
    }

    void fill() {
        std::int64_t area = 0;
        for (int i = 0; i < n; ++i) {
            const RasVertex &a = p.v[i], &b = p.v[(i + 1) % n];
            area += std::int64_t{a.x} * b.y - std::int64_t{b.x} * a.y;
        }
        if (area == 0) return;
        std::int32_t flat_row_section = INT32_MIN, flat_row = 0;
        for (std::int32_t y = t.draw.y1; y <= t.draw.y2; ++y) {
            const std::optional<Side> l = side(y, false, area), r = side(y, true, area);
            if (!l || !r) continue;
            At a = affine(*l, y, false), b = affine(*r, y, true);
            if (persp) {
                persp_at(*l, y, a);
                persp_at(*r, y, b);
            }
            if (driver == RasDriver::Flat) {
                // One row per section, from its first drawn line.
                std::int32_t s0 = -(1 << 30);
                for (int i = 0; i < n; ++i)
                    if ((p.v[i].y >> 4) <= y) s0 = std::max(s0, p.v[i].y >> 4);
                if (s0 != flat_row_section) {
                    flat_row_section = s0;
                    // The light is read at corner row s0 even when the clip starts further down.
                    const At first = affine(*l, s0, false);
                    // Four light values share a shade row: 0x4000 >> 10 is row 16. Scrolling
                    // polygons take row 32 whatever their light.
                    flat_row = (p.mode & 0x80) ? p.remap_row : (p.scroll_shift != 0 ? 0x8000 : first.light) >> 10;
                }
            }
            line(y, a, b, flat_row);
        }
    }

    void line(std::int32_t y, const At& l, const At& r, std::int32_t flat_row) {
        if ((l.x >> 16) > t.draw.x2 || r.x < (std::int64_t{t.draw.x1} << 16)) return;
        const std::int32_t xl0 = static_cast<std::int32_t>(l.x >> 16), xr0 = static_cast<std::int32_t>(r.x >> 16);
        // The pixel at xr0 is excluded. Past this check width is at least 1, as the reciprocal
        // needs.
        if (xr0 <= xl0) return;
        const std::int32_t width = xr0 - xl0;
        const std::uint32_t rcp = width < kReciprocalEntries ? 65536u / static_cast<std::uint32_t>(width) : 0;
        const std::int32_t xl = std::max(xl0, t.draw.x1), xr = std::min(xr0, t.draw.x2 + 1);
        if (xr <= xl) return;
        const std::int32_t skip = xl - xl0;
        const std::int64_t row = std::int64_t{y} * t.pitch * (half ? 2 : 1);
        // In half resolution y counts row pairs but x full pixels, so columns 5 to 9 (xr 10)
        // become px 4 and 3 pairs.
        const std::int32_t px = half ? (xl & ~1) : xl;
        const std::int32_t count = half ? (xr - px + 1) >> 1 : xr - xl;
        const int mul = half ? 2 : 1;
        const int s = p.repeat_shift;
        auto light_step = [&] {
            // 1000 across 10 pixels gives 99, made 98; -1000 gives -100, then -98.
            const std::int64_t q = std::int64_t{r.light - l.light} * rcp;
            return static_cast<std::int16_t>(((q >> 16) & ~1LL) + (q < 0 ? 2 : 0));
        };
        auto tex_step = [&](std::int32_t d) { return static_cast<std::int16_t>((std::int64_t{d} * (1 << s) * rcp) >> 16); };

        if (driver == RasDriver::Solid || driver == RasDriver::SolidBlend) {
            const std::int32_t ql = l.light >> 2, qr = r.light >> 2;
            std::int32_t step = static_cast<std::int32_t>((std::int64_t{r.light - l.light} * rcp) >> 16) >> 2;
            if (driver == RasDriver::Solid && ql == qr) {
                if (!half) {
                    const std::uint8_t c = p.shade[static_cast<std::size_t>((ql >> 8) & 0xFF) * 256 + p.colour];
                    std::memset(t.screen.data() + row + xl, c, static_cast<std::size_t>(xr - xl));
                    return;
                }
                step = 0;
            }
            const std::int32_t light = ql + skip * step;
            if (driver == RasDriver::Solid) {
                // A lone pixel is written here because the solid loop steps by pairs; its lower
                // twin in half resolution assumes a pitch of 640.
                if (xr - xl == 1) {
                    const std::uint8_t c = p.shade[static_cast<std::size_t>((light >> 8) & 0xFF) * 256 + p.colour];
                    t.screen[static_cast<std::size_t>(row + xl)] = c;
                    if (half) t.screen[static_cast<std::size_t>(row + xl + 640)] = c;
                    return;
                }
                // Two pixels a step: the per-pixel step doubled.
                sp::SpanInputs in = base(row + xl, xr - xl);
                in.light = w16(light << 2);
                // The step is in quarter units per pixel: times 4 restores the scale, times 2
                // covers the pair.
                in.light_step = static_cast<std::int16_t>(step * 8);
                (void)t.span(family, in);
                return;
            }
            sp::SpanInputs in = base(row + px, count);
            in.light = w16(light << 2);
            in.light_step = static_cast<std::int16_t>(step * 4 * mul);
            (void)t.span(family, in);
            return;
        }
        if (driver == RasDriver::Remap) {
            sp::SpanInputs in = base(row + px, count);
            in.row = p.remap_row;
            (void)t.span(family, in);
            return;
        }
        if (count <= 0) return;
        sp::SpanInputs in = base(row + px, count);
        const std::int16_t ls = light_step();
        // Advancing by the rounded step gives the light an unclipped span would have at this
        // column.
        in.light = w16(l.light + std::int64_t{skip} * ls);
        in.light_step = static_cast<std::int16_t>(ls * mul);
        if (driver == RasDriver::Persp) {
            const std::int32_t left = half ? xl0 >> 1 : xl0, right = half ? xr0 >> 1 : xr0;
            const std::int32_t start = half ? px >> 1 : xl;
            // The short block comes first: 40 pixels make blocks of 8 and 32.
            const std::int32_t blocks = (count + 31) / 32, first = count - 32 * (blocks - 1);
            records.assign(static_cast<std::size_t>(blocks), {});
            auto at = [&](std::int32_t i, std::int64_t& u, std::int64_t& v) {
                // At least one step is kept beyond i, so the right end is not quite reached: 10 of
                // 10 becomes 10 of 11.
                const std::int64_t h = i + std::max<std::int64_t>(right - left - i, 1);
                const std::uint64_t f = fraction(i, h, l.depth, r.depth);
                u = lerp(l.u, r.u, f);
                v = lerp(l.v, r.v, f);
            };
            for (std::int32_t b = 0; b < blocks; ++b) {
                const std::int32_t i0 = start - left + (b == 0 ? 0 : first + 32 * (b - 1));
                const std::int32_t len = b == 0 ? first : 32;
                std::int64_t u0, v0, u1, v1;
                at(i0, u0, v0);
                at(i0 + len, u1, v1);
                const std::int64_t du = b == 0 ? (u1 - u0) / len : (u1 - u0) >> 5;
                const std::int64_t dv = b == 0 ? (v1 - v0) / len : (v1 - v0) >> 5;
                records[static_cast<std::size_t>(b)] = {w16(u0 << s), w16(v0 << s), static_cast<std::int16_t>(du << s),
                                                        static_cast<std::int16_t>(dv << s)};
            }
            // The records describe this line alone; the next perspective line overwrites them.
            in.records = records;
            (void)t.span(family, in);
            return;
        }
        const std::int16_t us = tex_step(r.u - l.u), vs = tex_step(r.v - l.v);
        in.u = w16((std::int64_t{l.u} << s) + std::int64_t{skip} * us);
        in.v = w16((std::int64_t{l.v} << s) + std::int64_t{skip} * vs);
        in.u_step = static_cast<std::int16_t>(us * mul);
        in.v_step = static_cast<std::int16_t>(vs * mul);
        if (driver == RasDriver::Flat) {
            in.row = flat_row;
            if (p.scroll_shift != 0) {
                const std::int64_t sc = p.scroll_shift;
                // Scrolling coordinates come from the screen position, so no skip is added. With a
                // shift of 3 << 20 and no offset, column 16 gives 16 * 48 = 768, texel 3.
                in.u = w16(((px + std::int64_t{p.scroll_u}) * sc) >> 16);
                in.v = w16(((y + 1 + std::int64_t{p.scroll_v}) * sc) >> 16);
                in.u_step = static_cast<std::int16_t>((sc >> 16) * mul);
                in.v_step = 0;
            }
        }
        (void)t.span(family, in);
    }
};

}  // namespace

// Ref holds references to both arguments, so it must not outlive this call.
void ras_reference_fill(const RasTarget& target, const RasPolygon& poly) {
    Ref ref{target, poly, {}};
    ref.fill();
}

}  // namespace orvane::test

#include "engine/raster.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/face_record.h"
#include "engine/flush.h"
#include "engine/image_item.h"
#include "engine/render_tables.h"
#include "engine/shape_item.h"
#include "kernel/obj.h"

namespace orvane {

namespace {

using sp::SpanFamily;

constexpr std::uint8_t M_TEXTURED = 0x02, M_BLEND = 0x10,
                       M_HALF = 0x20, M_REMAP = 0x80;

}  // namespace

// Both tables are the span loops' own mode table, split by what each user
// needs of an entry.
const std::array<RasDriver, 256> ras_driver_table = [] {
    std::array<RasDriver, 256> t{};
    for (std::size_t m = 0; m < t.size(); ++m) t[m] = kSpanModes[m].driver;
    return t;
}();
const std::array<sp::SpanFamily, 256> ras_family_table = [] {
    std::array<sp::SpanFamily, 256> t{};
    for (std::size_t m = 0; m < t.size(); ++m) t[m] = kSpanModes[m].family;
    return t;
}();

bool ras_order_sides(const RasVertex& t, const RasVertex& a, const RasVertex& b) {
    // Both neighbours' x at the nearer one's height; the products need 64 bits.
    const std::int64_t ha = std::int64_t{a.y} - t.y, hb = std::int64_t{b.y} - t.y;
    const std::int64_t h = std::min(ha, hb);
    const std::int64_t xa = ha == 0 ? a.x : t.x + (std::int64_t{a.x} - t.x) * h / ha;
    const std::int64_t xb = hb == 0 ? b.x : t.x + (std::int64_t{b.x} - t.x) * h / hb;
    return xb < xa;
}

namespace {

// Light steps stay even: the lowest bit guards the packed light:v word.
std::int32_t even_step(std::int32_t s) { return s >= 0 ? (s & ~1) : ((s + 2) & ~1); }

// The 8.8 per-pixel light step of a difference across n pixels.
std::int16_t pixel_light_step(std::int32_t diff, std::uint32_t r) {
    const std::int64_t p = std::int64_t{diff} * r;
    std::int64_t s = (p >> 16) & ~std::int64_t{1};
    if (p < 0) s += 2;
    return static_cast<std::int16_t>(s);
}

// The 8.8 per-pixel step of a texture difference, for the reciprocal of
// the pixels times the repeat shift's scale; bits 16 to 31 of the product,
// as a 32-bit multiply leaves them.
std::int16_t pixel_tex_step(std::int32_t diff, std::int64_t scaled_r) {
    return static_cast<std::int16_t>((std::int64_t{diff} * scaled_r) >> 16);
}

std::uint16_t wrap16(std::int64_t v) { return static_cast<std::uint16_t>(v); }

// Perspective: the fraction t of the way from the upper end at offset i of
// h, for depths zs and ze (<< 15), as a 32-bit fraction.
std::uint64_t persp_fraction(std::int64_t i, std::int64_t h, std::int64_t zs, std::int64_t ze) {
    const std::int64_t a = zs >> 8, b = ze >> 8;
    const __int128 den = static_cast<__int128>(h - i) * b + static_cast<__int128>(i) * a;
    __int128 num = static_cast<__int128>(i) * a;
    if (den <= 0 || num <= 0) return 0;  // depths of 0 have no perspective to correct
    if (num >= den) num = den - 1;
    return static_cast<std::uint64_t>((num << 32) / den);
}

std::int64_t persp_lerp(std::int64_t from, std::int64_t to, std::uint64_t t) {
    return from + static_cast<std::int64_t>((static_cast<__int128>(to - from) * static_cast<__int128>(t)) >> 32);
}

struct Edge {
    int lower = 0;
    std::int32_t lines = 0;
    std::int64_t x = 0, x_step = 0;
    std::int32_t light = 0, light_step = 0;
    // Affine: 16 bits that wrap, steps of 16 bits. Perspective: unwrapped,
    // since the steps between two exact points may undershoot the next one
    // and a 16-bit value next to 0 would turn into the far end.
    std::int32_t u = 0, v = 0;
    std::int32_t u_step = 0, v_step = 0;
    // Perspective: the ends, and the depth of the current line.
    std::int32_t first = 0, total = 0;
    std::int64_t zs = 0, ze = 0;
    std::int32_t us = 0, ue = 0, vs = 0, ve = 0;
    std::int32_t depth = 0, depth_step = 0;
};

// One perspective point of an edge: depth, u and v at a line.
struct EdgePoint {
    std::int64_t depth;
    std::int32_t u, v;
};

EdgePoint edge_point(const Edge& e, std::int32_t line) {
    const std::int64_t i = std::clamp<std::int64_t>(line - e.first, 0, e.total);
    const std::uint64_t t = persp_fraction(i, e.total, e.zs, e.ze);
    return {persp_lerp(e.zs, e.ze, t), static_cast<std::int32_t>(persp_lerp(e.us, e.ue, t)),
            static_cast<std::int32_t>(persp_lerp(e.vs, e.ve, t))};
}

class Filler {
public:
    Filler(const RasTarget& t, const RasPolygon& p)
        : t_(t), p_(p), v_(p.v), driver_(ras_driver_table[p.mode & 0xFF]), family_(ras_family_table[p.mode & 0xFF]) {
        half_ = p.mode & M_HALF;
        persp_ = driver_ == RasDriver::Persp;
        // The filler starts at the topmost corner.
        const int n = p.quad ? 4 : 3;
        int top = 0;
        for (int i = 1; i < n; ++i)
            if (v_[i].y < v_[top].y) top = i;
        if (top != 0) std::rotate(v_.begin(), v_.begin() + top, v_.begin() + n);
        y_ = v_[0].y >> 4;
        in_.texels = p.texels;
        in_.log2_width = p.log2_width;
        in_.log2_height = p.log2_height;
        in_.shade = p.shade;
        in_.blend = p.blend;
        in_.colour = p.colour;
        if (driver_ == RasDriver::Remap) in_.row = p.remap_row;
        if (p.mode & M_TEXTURED) scale_ = std::int64_t{1} << p.repeat_shift;
        // The span loops' member for the polygon's family and width, found
        // once: span_draw would find it again for every span.
        if (t.span == &sp::span_draw) entry_ = sp::span_entry(family_, p.log2_width);
    }

    void triangle() {
        setup_pair(0, 1, 2);
        section();
        if (y_ > t_.draw.y2) return;
        if (left_.lines > right_.lines) setup(right_, 1, 2, true);
        else setup(left_, 1, 2, false);
        section();
    }

    void quad() {
        const Bottom b = bottom();
        setup_pair(0, 1, 3);
        section();
        if (y_ > t_.draw.y2) return;
        if (left_.lines == 0) setup(left_, left_.lower, 2, false);
        if (right_.lines == 0) setup(right_, right_.lower, 2, true);
        section();
        if (y_ > t_.draw.y2) return;
        if (left_.lines == 0 && right_.lines == 0) return;
        const int m = middle(b);
        if (left_.lines == 0) setup(left_, m, b.corner, false);
        else if (right_.lines == 0) setup(right_, m, b.corner, true);
        section();
    }

private:
    // The bottom corner B of a quad, ties as the walk takes them, and the
    // winner of its first comparison.
    struct Bottom {
        int corner, first;
    };
    Bottom bottom() const {
        const int a = v_[1].y > v_[3].y ? 1 : 3;
        return {v_[a].y > v_[2].y ? a : 2, a};
    }

    // The middle corner M: the lower of the two that are neither the top
    // nor B.
    int middle(Bottom b) const {
        int p = 0, q = 0;
        if (b.corner == 1) p = 2, q = 3;
        else if (b.corner == 3) p = 2, q = 1;
        else if (b.first == 1) p = 1, q = 3;
        else p = 3, q = 1;
        const RasVertex &vp = v_[p], &vq = v_[q];
        if (vp.y > vq.y) return p;
        if (vp.y < vq.y) return q;
        if ((vp.y >> 4) == (v_[0].y >> 4) && (vq.y >> 4) == (v_[0].y >> 4))
            return (v_[0].x >= vp.x || vp.x >= vq.x) ? p : q;
        return q;
    }

    void setup_pair(int top, int a, int b) {
        if (ras_order_sides(v_[top], v_[a], v_[b])) std::swap(a, b);
        setup(left_, top, a, false);
        setup(right_, top, b, true);
    }

    // One edge, upper corner first; an edge of no lines records only its
    // lower corner.
    void setup(Edge& e, int a, int b, bool right) {
        if (v_[b].y < v_[a].y) std::swap(a, b);
        const RasVertex &up = v_[a], &lo = v_[b];
        e = Edge{};
        e.lower = b;
        e.lines = (lo.y >> 4) - (up.y >> 4);
        if (e.lines == 0) return;
        // Opaque polygons reach one pixel further right, so that neighbours
        // overlap instead of leaving a seam.
        const std::int64_t grow = right && !(p_.mode & M_BLEND) ? 16 : 0;
        const std::int64_t xu = up.x + grow, xl = lo.x + grow;
        e.x = xu * 4096;
        e.x_step = (xl - xu) * 4096 / e.lines;
        e.light = up.light << 8;
        e.light_step = even_step(((lo.light - up.light) << 8) / e.lines);
        if (!persp_) {
            e.u = static_cast<std::uint16_t>(up.u << 8);
            e.v = static_cast<std::uint16_t>(up.v << 8);
            e.u_step = static_cast<std::int16_t>(((lo.u - up.u) << 8) / e.lines);
            e.v_step = static_cast<std::int16_t>(((lo.v - up.v) << 8) / e.lines);
        } else {
            e.first = up.y >> 4;
            e.total = e.lines;
            e.zs = std::int64_t{up.depth} << 15;
            e.ze = std::int64_t{lo.depth} << 15;
            e.us = up.u << 8;
            e.ue = lo.u << 8;
            e.vs = up.v << 8;
            e.ve = lo.v << 8;
        }
    }

    void advance(Edge& e, std::int32_t n) const {
        e.x += e.x_step * n;
        e.light += e.light_step * n;
        if (!persp_) {
            e.u = wrap16(e.u + std::int64_t{e.u_step} * n);
            e.v = wrap16(e.v + std::int64_t{e.v_step} * n);
        }
    }

    // Fixes the section's lines, clips them and draws them; y moves on by
    // the section's lines either way.
    void section() {
        const std::int32_t count = std::min(left_.lines, right_.lines);
        left_.lines -= count;
        right_.lines -= count;
        const std::int32_t y = y_;
        y_ += count;
        if (count <= 0 || y > t_.draw.y2) return;
        // The one-row drivers take the row of the section's own first line,
        // so that a clip above it leaves the row as it is.
        section_light_ = left_.light;
        if (y + count < t_.draw.y1) {
            advance(left_, count);
            advance(right_, count);
            return;
        }
        std::int32_t n = std::min(count, t_.draw.y2 - y + 1);
        std::int32_t first = y;
        if (y < t_.draw.y1) {
            const std::int32_t skip = t_.draw.y1 - y;
            advance(left_, skip);
            advance(right_, skip);
            first = t_.draw.y1;
            n -= skip;
            if (n <= 0) return;
        }
        draw(first, n);
    }

    void draw(std::int32_t y, std::int32_t n) {
        if (persp_) edge_points(y, n);
        if (driver_ == RasDriver::Flat) flat_row();
        // The driver and the resolution are chosen once a section, so that
        // each line is its edges' steps and one span.
        switch (driver_) {
            case RasDriver::Lit: lines_of<RasDriver::Lit>(y, n); break;
            case RasDriver::Persp: lines_of<RasDriver::Persp>(y, n); break;
            case RasDriver::Flat: lines_of<RasDriver::Flat>(y, n); break;
            case RasDriver::Solid: lines_of<RasDriver::Solid>(y, n); break;
            case RasDriver::SolidBlend: lines_of<RasDriver::SolidBlend>(y, n); break;
            case RasDriver::Remap: lines_of<RasDriver::Remap>(y, n); break;
        }
    }

    template <RasDriver D>
    void lines_of(std::int32_t y, std::int32_t n) {
        if (half_) lines<D, true>(y, n);
        else lines<D, false>(y, n);
    }

    // The light and texture values of a line's two ends.
    struct Ends {
        std::int32_t ll, rl;
        std::uint16_t lu, lv, ru, rv;
    };

    // A line's ends as the edges give them; u and v wrap at 16 bits where
    // they are read.
    struct Line {
        std::int64_t lx, rx;
        std::int32_t ll, rl;
        std::uint32_t lu, lv, ru, rv;
    };

    // What a section's lines read of the target and the polygon, in locals
    // that the span calls leave alone.
    struct Consts {
        std::int32_t x1, x2;
        std::int64_t scale;  // of the repeat shift
        sp::SpanEntry entry;
        RasSpanFn span;
        SpanFamily family;
        std::uint8_t* screen;
        std::int64_t size;
    };

    Consts consts() const {
        return {t_.draw.x1, t_.draw.x2, scale_, entry_, t_.span, family_, t_.screen.data(),
                static_cast<std::int64_t>(t_.screen.size())};
    }

    // A line's light and texture as the span takes them.
    struct Affine {
        std::uint16_t light, u, v;
        std::int16_t light_step, u_step, v_step;
    };

    // One line's span, worked out before it is handed on.
    struct Pending {
        std::int64_t at;
        std::int32_t count;
        Affine a;
    };

    // Lines per batch: the edges step through a batch first, the spans are
    // worked out and handed on after, so that the calls leave the edges in
    // registers.
    static constexpr std::int32_t kBatch = 64;

    template <RasDriver D, bool Half>
    void lines(std::int32_t y, std::int32_t n) {
        sp::SpanInputs in = in_;
        if constexpr (D == RasDriver::Flat) in.row = row_;
        const Consts c = consts();
        const std::int64_t stride = std::int64_t{t_.pitch} * (Half ? 2 : 1);
        const std::int32_t x2 = c.x2;
        const std::int64_t x1 = std::int64_t{c.x1} << 16;
        std::int64_t row = y * stride;
        if constexpr (D == RasDriver::Persp) {
            // The perspective edges step through their points on the
            // filler; the spans' own points outweigh the line by far.
            for (std::int32_t i = 0; i < n; ++i, ++y, row += stride) {
                const std::int32_t xl = static_cast<std::int32_t>(left_.x >> 16);
                const std::int32_t xr = static_cast<std::int32_t>(right_.x >> 16);
                if ((left_.x >> 16) <= x2 && right_.x >= x1 && xr > xl) {
                    // The span's texture comes from its own points.
                    const Ends e{left_.light, right_.light, 0, 0, 0, 0};
                    Pending s;
                    if (line<D, Half>(e, c, row, y, xl, xr, s)) {
                        in.records = records_;
                        emit(c, in, s);
                    }
                }
                advance(left_, 1);
                advance(right_, 1);
                persp_line_step(i + 1);
            }
            return;
        }
        std::array<Line, kBatch> batch;
        while (n > 0) {
            const std::int32_t m = std::min(n, kBatch);
            step_edges(batch, m);
            for (std::int32_t i = 0; i < m; ++i, ++y, row += stride) {
                const Line& l = batch[static_cast<std::size_t>(i)];
                // A line whose first pixel lies right of the clip, or whose
                // end lies left of it, draws nothing (compared in whole
                // pixels, so that the clip column itself is drawn as without
                // the clip).
                if ((l.lx >> 16) > x2 || l.rx < x1) continue;
                const std::int32_t xl = static_cast<std::int32_t>(l.lx >> 16);
                const std::int32_t xr = static_cast<std::int32_t>(l.rx >> 16);
                if (xr <= xl) continue;
                const Ends ends{l.ll, l.rl, static_cast<std::uint16_t>(l.lu), static_cast<std::uint16_t>(l.lv),
                                static_cast<std::uint16_t>(l.ru), static_cast<std::uint16_t>(l.rv)};
                Pending s;
                if (line<D, Half>(ends, c, row, y, xl, xr, s)) emit(c, in, s);
            }
            n -= m;
        }
    }

    // The next `m` lines of both affine edges into `batch`, the edges moved
    // on past them.
    void step_edges(std::array<Line, kBatch>& batch, std::int32_t m) {
        Line e{left_.x,
               right_.x,
               left_.light,
               right_.light,
               static_cast<std::uint32_t>(left_.u),
               static_cast<std::uint32_t>(left_.v),
               static_cast<std::uint32_t>(right_.u),
               static_cast<std::uint32_t>(right_.v)};
        const Line step{left_.x_step,
                        right_.x_step,
                        left_.light_step,
                        right_.light_step,
                        static_cast<std::uint32_t>(left_.u_step),
                        static_cast<std::uint32_t>(left_.v_step),
                        static_cast<std::uint32_t>(right_.u_step),
                        static_cast<std::uint32_t>(right_.v_step)};
        for (std::int32_t i = 0; i < m; ++i) {
            batch[static_cast<std::size_t>(i)] = e;
            e.lx += step.lx;
            e.rx += step.rx;
            e.ll += step.ll;
            e.rl += step.rl;
            e.lu += step.lu;
            e.lv += step.lv;
            e.ru += step.ru;
            e.rv += step.rv;
        }
        left_.x = e.lx;
        right_.x = e.rx;
        left_.light = e.ll;
        right_.light = e.rl;
        left_.u = static_cast<std::uint16_t>(e.lu);
        left_.v = static_cast<std::uint16_t>(e.lv);
        right_.u = static_cast<std::uint16_t>(e.ru);
        right_.v = static_cast<std::uint16_t>(e.rv);
    }

    // The line's span into `s`; false when it has none.
    template <RasDriver D, bool Half>
    [[gnu::always_inline]] bool line(const Ends& e, const Consts& c, std::int64_t row, std::int32_t y,
                                     std::int32_t xl, std::int32_t xr, Pending& s) {
        if constexpr (D == RasDriver::Lit) return lit<Half>(e, c, row, xl, xr, s);
        else if constexpr (D == RasDriver::Persp) return persp<Half>(e, c, row, xl, xr, s);
        else if constexpr (D == RasDriver::Flat) return flat<Half>(e, c, row, y, xl, xr, s);
        else if constexpr (D == RasDriver::Solid) return solid<Half>(e, c, row, xl, xr, s);
        else if constexpr (D == RasDriver::SolidBlend) return solid_blend<Half>(e, c, row, xl, xr, s);
        else return remap<Half>(c, row, xl, xr, s);
    }

    // The span from the screen at `at` on, empty when `at` lies outside it.
    static void emit(const Consts& c, sp::SpanInputs& in, const Pending& s) {
        if (static_cast<std::uint64_t>(s.at) <= static_cast<std::uint64_t>(c.size))
            in.dest = std::span<std::uint8_t>(c.screen + s.at, static_cast<std::size_t>(c.size - s.at));
        else
            in.dest = {};
        in.count = s.count;
        in.light = s.a.light;
        in.light_step = s.a.light_step;
        in.u = s.a.u;
        in.v = s.a.v;
        in.u_step = s.a.u_step;
        in.v_step = s.a.v_step;
        (void)(c.entry != nullptr ? c.entry(in) : c.span(c.family, in));
    }

    // Clips [xl, xr) to the draw rectangle's columns; the pixels skipped on
    // the left, or -1 when nothing is left.
    static std::int32_t clip(const Consts& c, std::int32_t& xl, std::int32_t& xr) {
        std::int32_t skipped = 0;
        if (xl < c.x1) {
            skipped = c.x1 - xl;
            xl = c.x1;
        }
        // The span ends after the last column, not one further.
        xr = std::min(xr, c.x2 + 1);
        return xr > xl ? skipped : -1;
    }

    // Half resolution: pairs from an even column; the count, 0 for none.
    static std::int32_t pairs(std::int32_t& xl, std::int32_t xr) {
        xl &= ~1;
        return (xr - xl + 1) >> 1;
    }

    // The affine u and v steps across a line and the start values after
    // the repeat shift.
    static void tex_steps(const Ends& e, const Consts& c, std::uint32_t r, Affine& a) {
        const std::int64_t rs = r * c.scale;
        a.u_step = pixel_tex_step(int{e.ru} - int{e.lu}, rs);
        a.v_step = pixel_tex_step(int{e.rv} - int{e.lv}, rs);
        a.u = wrap16(e.lu * c.scale);
        a.v = wrap16(e.lv * c.scale);
    }

    // Clips [xl, xr) and moves the light and texture on by the pixels
    // skipped; at half resolution they step by pairs. The pixels (or pairs)
    // to draw, or -1 when nothing is left.
    template <bool Half>
    static std::int32_t clip_and_skip(const Consts& c, std::int32_t& xl, std::int32_t& xr, Affine& a) {
        const std::int32_t d = clip(c, xl, xr);
        if (d < 0) return -1;
        if (d > 0) {
            a.light = wrap16(a.light + std::int64_t{d} * a.light_step);
            a.u = wrap16(a.u + std::int64_t{d} * a.u_step);
            a.v = wrap16(a.v + std::int64_t{d} * a.v_step);
        }
        if constexpr (!Half) {
            return xr - xl;
        } else {
            a.light_step = static_cast<std::int16_t>(a.light_step * 2);
            a.u_step = static_cast<std::int16_t>(a.u_step * 2);
            a.v_step = static_cast<std::int16_t>(a.v_step * 2);
            return pairs(xl, xr);
        }
    }

    static bool pending(std::int64_t at, std::int32_t count, const Affine& a, Pending& s) {
        s.at = at;
        s.count = count;
        s.a = a;
        return true;
    }

    template <bool Half>
    static bool lit(const Ends& e, const Consts& c, std::int64_t row, std::int32_t xl, std::int32_t xr, Pending& s) {
        const std::uint32_t r = g3_reciprocal(xr - xl);
        Affine a{};
        a.light_step = pixel_light_step(e.rl - e.ll, r);
        a.light = static_cast<std::uint16_t>(e.ll);
        tex_steps(e, c, r, a);
        const std::int32_t count = clip_and_skip<Half>(c, xl, xr, a);
        return count >= 0 && pending(row + xl, count, a, s);
    }

    void flat_row() {
        if (p_.mode & M_REMAP) {
            row_ = p_.remap_row;
            return;
        }
        const std::int32_t light = p_.scroll_shift != 0 ? 0x80 << 8 : section_light_;
        row_ = light >> 10;
    }

    // The fixed-row families take no light.
    template <bool Half>
    bool flat(const Ends& e, const Consts& c, std::int64_t row, std::int32_t y, std::int32_t xl, std::int32_t xr,
              Pending& s) const {
        const std::uint32_t r = g3_reciprocal(xr - xl);
        Affine a{};
        tex_steps(e, c, r, a);
        const std::int32_t count = clip_and_skip<Half>(c, xl, xr, a);
        if (count < 0) return false;
        if (p_.scroll_shift != 0) {
            // The texture follows the screen, not the polygon.
            const std::int64_t sh = p_.scroll_shift;
            a.u = wrap16(((xl + std::int64_t{p_.scroll_u}) * sh) >> 16);
            a.v = wrap16(((y + 1 + std::int64_t{p_.scroll_v}) * sh) >> 16);
            a.u_step = static_cast<std::int16_t>((sh >> 16) * (Half ? 2 : 1));
            a.v_step = 0;
        }
        return pending(row + xl, count, a, s);
    }

    // The quarter-scale light of the solid drivers: its upper byte is the row.
    static void solid_light(const Ends& e, std::int32_t xl, std::int32_t xr, std::int32_t& light, std::int32_t& step) {
        light = e.ll >> 2;
        const std::int32_t diff = e.rl - e.ll;
        step = static_cast<std::int32_t>((static_cast<std::int64_t>(diff) * g3_reciprocal(xr - xl)) >> 16) >> 2;
    }

    bool solid_colour(std::int32_t light, std::uint8_t& out) const {
        const std::size_t at = static_cast<std::size_t>((light >> 8) & 0xFF) * 256 + p_.colour;
        if (at >= p_.shade.size()) return false;
        out = p_.shade[at];
        return true;
    }

    void put(std::int64_t at, std::uint8_t c) const {
        if (at >= 0 && at < static_cast<std::int64_t>(t_.screen.size())) t_.screen[static_cast<std::size_t>(at)] = c;
    }

    template <bool Half>
    bool solid(const Ends& e, const Consts& c, std::int64_t row, std::int32_t xl, std::int32_t xr, Pending& s) const {
        std::int32_t light = 0, step = 0;
        if (!Half && (e.ll >> 2) == (e.rl >> 2)) {
            if (clip(c, xl, xr) < 0) return false;
            std::uint8_t colour = 0;
            const std::int64_t at = row + xl;
            if (!solid_colour(e.ll >> 2, colour) || at < 0 ||
                at + (xr - xl) > static_cast<std::int64_t>(t_.screen.size()))
                return false;
            std::memset(t_.screen.data() + at, colour, static_cast<std::size_t>(xr - xl));
            return false;
        }
        solid_light(e, xl, xr, light, step);
        if (Half && (e.ll >> 2) == (e.rl >> 2)) step = 0;
        const std::int32_t d = clip(c, xl, xr);
        if (d < 0) return false;
        light += d * step;
        const std::int32_t count = xr - xl;
        if (count == 1) {
            std::uint8_t colour = 0;
            if (!solid_colour(light, colour)) return false;
            put(row + xl, colour);
            if (Half) put(row + xl + sp::kSpanRowBytes, colour);
            return false;
        }
        // The solid loops step two pixels at a time: the light step doubled.
        Affine a{};
        a.light = static_cast<std::uint16_t>(light << 2);
        a.light_step = static_cast<std::int16_t>(step * 8);
        return pending(row + xl, count, a, s);
    }

    template <bool Half>
    static bool solid_blend(const Ends& e, const Consts& c, std::int64_t row, std::int32_t xl, std::int32_t xr,
                            Pending& s) {
        std::int32_t light = 0, step = 0;
        solid_light(e, xl, xr, light, step);
        const std::int32_t d = clip(c, xl, xr);
        if (d < 0) return false;
        light += d * step;
        std::int32_t count = xr - xl;
        if (Half) {
            count = pairs(xl, xr);
            step *= 2;
        }
        Affine a{};
        a.light = static_cast<std::uint16_t>(light << 2);
        a.light_step = static_cast<std::int16_t>(step * 4);
        return pending(row + xl, count, a, s);
    }

    template <bool Half>
    static bool remap(const Consts& c, std::int64_t row, std::int32_t xl, std::int32_t xr, Pending& s) {
        if (clip(c, xl, xr) < 0) return false;
        std::int32_t count = xr - xl;
        if (Half) count = pairs(xl, xr);
        return pending(row + xl, count, Affine{}, s);
    }

    // Perspective edges: exact points at the section's first line and
    // after every block, straight steps between them.
    void edge_points(std::int32_t y, std::int32_t n) {
        block_ = n < t_.persp_threshold ? 1 : 8;
        first_block_ = block_ == 1 ? 1 : (n % 8 == 0 ? 8 : n % 8);
        section_y_ = y;
        section_n_ = n;
        next_point_ = 0;
        load_points(0);
    }

    void load_points(std::int32_t offset) {
        const std::int32_t len = offset == 0 ? first_block_ : block_;
        const std::int32_t next = std::min(offset + len, section_n_);
        for (Edge* e : {&left_, &right_}) {
            const EdgePoint a = edge_point(*e, section_y_ + offset), b = edge_point(*e, section_y_ + next);
            auto step = [&](std::int64_t diff) -> std::int64_t {
                if (offset == 0) return diff / len;
                return block_ == 8 ? diff >> 3 : diff;
            };
            e->depth = static_cast<std::int32_t>(a.depth);
            e->depth_step = static_cast<std::int32_t>(step(b.depth - a.depth));
            e->u = a.u;
            e->v = a.v;
            e->u_step = static_cast<std::int32_t>(step(b.u - a.u));
            e->v_step = static_cast<std::int32_t>(step(b.v - a.v));
        }
        next_point_ = next;
    }

    void persp_line_step(std::int32_t done) {
        if (done >= section_n_) return;
        if (done == next_point_) {
            load_points(done);
            return;
        }
        for (Edge* e : {&left_, &right_}) {
            e->depth += e->depth_step;
            e->u += e->u_step;
            e->v += e->v_step;
        }
    }

    template <bool Half>
    bool persp(const Ends& e, const Consts& c, std::int64_t row, std::int32_t xl, std::int32_t xr, Pending& s) {
        const std::uint32_t r = g3_reciprocal(xr - xl);
        Affine a{};
        a.light_step = pixel_light_step(e.rl - e.ll, r);
        a.light = static_cast<std::uint16_t>(e.ll);
        std::int32_t left = xl, right = xr;
        const std::int32_t d = clip(c, xl, xr);
        if (d < 0) return false;
        a.light = wrap16(a.light + std::int64_t{d} * a.light_step);
        std::int32_t count = xr - xl, start = xl;
        if (Half) {
            count = pairs(xl, xr);
            a.light_step = static_cast<std::int16_t>(a.light_step * 2);
            left >>= 1;
            right >>= 1;
            start = xl >> 1;
        }
        if (count <= 0) return false;
        span_points(start - left, right - left, count);
        return pending(row + xl, count, a, s);
    }

    // Perspective spans: an exact point at every block start and at the
    // end, straight steps between; the first block has count & 31 pixels.
    void span_points(std::int32_t p, std::int32_t len, std::int32_t count) {
        const std::int32_t blocks = (count + 31) / 32, first = count - 32 * (blocks - 1);
        records_.resize(static_cast<std::size_t>(blocks));
        const std::int64_t zl = left_.depth, zr = right_.depth;
        auto at = [&](std::int32_t i, std::int32_t& u, std::int32_t& v) {
            const std::int64_t to_end = std::max<std::int64_t>(len - i, 1);
            const std::uint64_t t = persp_fraction(i, i + to_end, zl, zr);
            u = static_cast<std::int32_t>(persp_lerp(left_.u, right_.u, t));
            v = static_cast<std::int32_t>(persp_lerp(left_.v, right_.v, t));
        };
        const int s = p_.repeat_shift;
        std::int32_t i = p, u0 = 0, v0 = 0;
        at(i, u0, v0);
        for (std::int32_t b = 0; b < blocks; ++b) {
            const std::int32_t n = b == 0 ? first : 32;
            std::int32_t u1 = 0, v1 = 0;
            at(i + n, u1, v1);
            const std::int32_t du = b == 0 ? (u1 - u0) / n : (u1 - u0) >> 5;
            const std::int32_t dv = b == 0 ? (v1 - v0) / n : (v1 - v0) >> 5;
            sp::SpanRecord& rec = records_[static_cast<std::size_t>(b)];
            rec.u = wrap16(std::int64_t{u0} << s);
            rec.v = wrap16(std::int64_t{v0} << s);
            rec.u_step = static_cast<std::int16_t>(std::int64_t{du} << s);
            rec.v_step = static_cast<std::int16_t>(std::int64_t{dv} << s);
            i += n;
            u0 = u1;
            v0 = v1;
        }
    }

    const RasTarget& t_;
    const RasPolygon& p_;
    std::array<RasVertex, 4> v_;
    RasDriver driver_;
    SpanFamily family_;
    bool half_ = false, persp_ = false;
    std::int32_t y_ = 0;
    Edge left_, right_;
    std::int32_t row_ = 0, section_light_ = 0;
    std::int32_t block_ = 8, first_block_ = 8, section_y_ = 0, section_n_ = 0, next_point_ = 0;
    std::vector<sp::SpanRecord> records_;
    // What every span of the polygon shares, and the span loops' member its
    // spans enter (none when they go through the target's function).
    sp::SpanInputs in_;
    sp::SpanEntry entry_ = nullptr;
    // The repeat shift as a factor: one multiply where the lines need it.
    std::int64_t scale_ = 1;
};

}  // namespace

namespace {

bool drawable_shift(const RasPolygon& p) {
    return !(p.mode & M_TEXTURED) || (p.repeat_shift >= 0 && p.repeat_shift <= kRasMaxRepeatShift);
}

}  // namespace

void ras_fill_triangle(const RasTarget& target, const RasPolygon& poly) {
    if (drawable_shift(poly)) Filler(target, poly).triangle();
}

void ras_fill_quad(const RasTarget& target, const RasPolygon& poly) {
    if (drawable_shift(poly)) Filler(target, poly).quad();
}

namespace {

// The texture level of a polygon and the mode bits its image gives.
struct Texture {
    Addr texels = 0;
    int log2_width = 0, log2_height = 0;
    int u_shift = 0, v_shift = 0;
};

int texture_level(const G3Frame& f, const G3Polygon& p, std::uint32_t depth) {
    if (f.mip_factor <= 0 || (p.mode & G3Polygon::MODE_SCROLL)) return 0;
    // Focal lengths that sum to nothing leave the full-size level.
    const std::int64_t divisor = (std::int64_t{f.focal_x16} + f.focal_y16) * 256;
    if (divisor <= 0) return 0;
    const std::int64_t level = std::int64_t{f.mip_factor} * p.mip_byte * depth / divisor;
    return static_cast<int>(std::clamp<std::int64_t>(level, 0, 7));
}

}  // namespace

bool ras_draw_face(Memory& mem, const RasTarget& to, const G3Frame& f, const G3Polygon& p) {
    const Addr rec = p.record;
    std::uint16_t mode = p.mode;
    const std::uint32_t depth = mem.get(rec, FaceRecord::depth);

    std::int64_t shade = f.shade_table;
    if (f.fog_scale != 0 && !(mode & M_BLEND)) {
        const std::int64_t d = std::int64_t{depth} - f.fog_start;
        if (d > 0) {
            // The level stays inside the block, whatever the depth.
            const std::int64_t last = std::int64_t{std::max<std::uint32_t>(f.fog_levels, 1)} - 1;
            const std::int64_t level = std::min<std::int64_t>((d * f.fog_scale) >> 16, last);
            shade += level * f.fog_stride;
        }
    }
    const Addr obj = mem.get(rec, FaceRecord::obj);
    // The second set exists only when the block holds two; without them
    // the offset would lead past the block, so the first set stays.
    if (obj != 0 && (mem.get(obj, Obj::draw_flags) & 0x04) && f.two_sets) shade += f.second_set;

    RasPolygon poly;
    poly.quad = mem.get(rec, FaceRecord::facflag) & 0x8000;
    poly.remap_row = static_cast<std::int32_t>(f.remap_row / 256);
    poly.repeat_shift = p.repeat_shift;
    poly.scroll_u = p.scroll_u;
    poly.scroll_v = p.scroll_v;
    poly.scroll_shift = p.scroll_shift;

    Texture tex;
    const Addr image = mem.get(rec, FaceRecord::facbmp);
    if (image != 0) {
        tex.texels = image + ImageItem::kPixels;
        tex.log2_width = mem.get(image, ImageItem::log2_width);
        tex.log2_height = mem.get(image, ImageItem::log2_height);
        const int level = (mem.get(image, ImageItem::flags) & ImageItem::F_MIPS) ? texture_level(f, p, depth) : 0;
        if (level > 0) {
            tex.texels = image + static_cast<Addr>(mem.s32(image + ImageItem::kMipLevels + 4 * static_cast<Addr>(level)));
            const int w = std::max(tex.log2_width - level, 4), h = std::max(tex.log2_height - level, 1);
            tex.u_shift = std::max(tex.log2_width - w, 0);
            tex.v_shift = std::max(tex.log2_height - h, 0);
            tex.log2_width = w;
            tex.log2_height = h;
        }
        mode = g3_image_mode(mem, image, mode);
        if (mem.get(image, ImageItem::translucency) != 0) mode |= M_BLEND;
        poly.colour = mem.get(image, ImageItem::flat_colour);
    } else {
        mode &= static_cast<std::uint16_t>(~M_TEXTURED);  // nothing to map
        const Addr mat = mem.get(rec, FaceRecord::factex);
        if (mat != 0 && mem.mapped(mat, ShapeMaterial::kSize)) poly.colour = ShapeMaterial::colour_without_image(mem, mat);
    }

    if (mode & M_TEXTURED) {
        if (tex.log2_width < sp::kSpanMinLog2Width || tex.log2_width > sp::kSpanMaxLog2Width ||
            tex.log2_height < sp::kSpanMinLog2Height || tex.log2_height > sp::kSpanMaxLog2Height ||
            poly.repeat_shift > kRasMaxRepeatShift)
            return false;
        const std::uint32_t size = 1u << (tex.log2_width + tex.log2_height);
        if (!mem.mapped(tex.texels, size)) return false;
        poly.texels = mem.bytes(tex.texels, size);
        poly.log2_width = tex.log2_width;
        poly.log2_height = tex.log2_height;
    }

    if (shade < 0 || shade >= std::int64_t{f.tables_end}) return false;
    const Addr shade_at = static_cast<Addr>(shade);
    if (!mem.mapped(shade_at, f.tables_end - shade_at)) return false;
    poly.shade = mem.bytes(shade_at, f.tables_end - shade_at);
    if (shade_at >= static_cast<Addr>(sp::kBlendBytes) && mem.mapped(shade_at - sp::kBlendBytes, sp::kBlendBytes))
        poly.blend = mem.bytes(shade_at - sp::kBlendBytes, sp::kBlendBytes);

    RasTarget target = to;
    // The 2 x 2 loops write their second row 640 bytes on: on a screen of
    // another pitch the polygon is drawn at full resolution.
    if ((mode & M_HALF) && target.pitch != sp::kSpanRowBytes) mode &= static_cast<std::uint16_t>(~M_HALF);
    const bool half = mode & M_HALF;
    if (half) {
        target.draw.y1 >>= 1;
        target.draw.y2 >>= 1;
        g3_grow_polygon_x(mem, rec, 40);
    }
    for (int i = 0; i < 4; ++i) {
        const Addr c = rec + static_cast<Addr>(FaceRecord::corner(i));
        RasVertex& v = poly.v[static_cast<std::size_t>(i)];
        v.x = mem.get(c, ScreenVertex::x);
        v.y = mem.get(c, ScreenVertex::y);
        v.depth = mem.get(c, ScreenVertex::depth);
        v.u = static_cast<std::uint8_t>(mem.get(c, ScreenVertex::u) >> tex.u_shift);
        v.v = static_cast<std::uint8_t>(mem.get(c, ScreenVertex::v) >> tex.v_shift);
        v.light = mem.get(c, ScreenVertex::red);
        if (half) {
            v.y >>= 1;
            // The corners keep the halved rows, doubled again.
            mem.set(c, ScreenVertex::y, v.y * 2);
        }
    }
    poly.mode = mode;
    ras_fill(target, poly);
    return true;
}

}  // namespace orvane

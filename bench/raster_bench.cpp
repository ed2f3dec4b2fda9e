// Polygons per second through the rasterizer's front end and the plain span
// loops, for a seeded set of triangles and quads on the 640 x 480 work
// screen, by mode; the span-less run counts the walk alone, beside a plain
// scanline walker handing the same spans to the same sink.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/plain_spans.h"
#include "engine/raster.h"
#include "engine/render_tables.h"

namespace orvane {
namespace {

struct Set {
    std::vector<std::uint8_t> tables = std::vector<std::uint8_t>(65536 + 64 * 256, 7);
    std::vector<std::uint8_t> texture = std::vector<std::uint8_t>(64 * 64, 9);
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(640 * 480);
    std::vector<RasPolygon> polygons;

    explicit Set(std::uint16_t mode) {
        std::uint32_t s = 0x9E3779B9u;
        auto next = [&] {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return s;
        };
        for (int i = 0; i < 1024; ++i) {
            RasPolygon p;
            p.mode = mode;
            p.quad = i & 1;
            p.shade = std::span<const std::uint8_t>(tables).subspan(65536);
            p.blend = std::span<const std::uint8_t>(tables).first(65536);
            p.texels = texture;
            p.log2_width = p.log2_height = 6;
            // Corners on a circle of 8 to 71 pixels, the topmost first.
            const double cx = next() % 640, cy = next() % 480, r = 8 + next() % 64;
            double a = (next() % 628) / 100.0;
            const int n = p.quad ? 4 : 3;
            for (int k = 0; k < n; ++k, a += 6.283 / n) {
                p.v[k].x = static_cast<std::int32_t>((cx + r * std::cos(a)) * 16);
                p.v[k].y = static_cast<std::int32_t>((cy + r * std::sin(a)) * 16);
                p.v[k].u = static_cast<std::uint8_t>(next());
                p.v[k].v = static_cast<std::uint8_t>(next());
                p.v[k].light = static_cast<std::uint8_t>(next() & 0x7F);
                p.v[k].depth = 100 + static_cast<std::int32_t>(next() % 30000);
            }
            if (!p.quad) p.v[3] = p.v[2];
            polygons.push_back(p);
        }
    }
};

bool no_span(sp::SpanFamily, const sp::SpanInputs& in) {
    benchmark::DoNotOptimize(in.count);
    return true;
}

// The yardstick of the walk: a plain scanline walker for the lit affine
// polygons of the span-less run. Both chains of a convex polygon go down
// from its top corner, each edge stepped in 16.16 from its upper corner with
// the rasterizer's rounding; each line is clipped to the draw rectangle and
// handed on as the span the rasterizer gives. The draw rectangle lies inside
// the screen, so a line finds its first pixel without a check.
struct PlainEdge {
    std::int64_t x = 0, dx = 0;
    std::int32_t light = 0, dlight = 0;
    std::uint16_t u = 0, v = 0;
    std::int16_t du = 0, dv = 0;
    std::int32_t lines = 0;
};

void plain_edge(const RasVertex& up, const RasVertex& lo, std::int64_t grow, PlainEdge& e) {
    const std::int64_t xu = up.x + grow, xl = lo.x + grow;
    e.x = xu * 4096;
    e.dx = (xl - xu) * 4096 / e.lines;
    e.light = up.light << 8;
    const std::int32_t dl = ((lo.light - up.light) << 8) / e.lines;
    e.dlight = dl >= 0 ? (dl & ~1) : ((dl + 2) & ~1);
    e.u = static_cast<std::uint16_t>(up.u << 8);
    e.v = static_cast<std::uint16_t>(up.v << 8);
    e.du = static_cast<std::int16_t>(((lo.u - up.u) << 8) / e.lines);
    e.dv = static_cast<std::int16_t>(((lo.v - up.v) << 8) / e.lines);
}

// Takes the chain's next edge that spans a line from corner `at` on; false
// when the chain turns upwards or goes round.
bool plain_next(const RasPolygon& p, int n, int dir, int& at, std::int64_t grow, PlainEdge& e) {
    for (int taken = 0; taken < n; ++taken) {
        const int lo = (at + dir) % n;
        e.lines = (p.v[lo].y >> 4) - (p.v[at].y >> 4);
        if (e.lines < 0) return false;
        if (e.lines > 0) plain_edge(p.v[at], p.v[lo], grow, e);
        at = lo;
        if (e.lines > 0) return true;
    }
    return false;
}

void plain_step(PlainEdge& e, std::int32_t k) {
    e.x += e.dx * k;
    e.light += e.dlight * k;
    e.u = static_cast<std::uint16_t>(e.u + std::int64_t{e.du} * k);
    e.v = static_cast<std::uint16_t>(e.v + std::int64_t{e.dv} * k);
}

std::int16_t plain_tex_step(std::int32_t diff, int shift, std::uint32_t r) {
    return static_cast<std::int16_t>(((std::int64_t{diff} << shift) * r) >> 16);
}

__attribute__((noinline)) void plain_walk(const RasTarget& t, const RasPolygon& p) {
    const int n = p.quad ? 4 : 3;
    int top = 0;
    for (int i = 1; i < n; ++i)
        if (p.v[i].y < p.v[top].y) top = i;
    const int ldir = ras_order_sides(p.v[top], p.v[(top + 1) % n], p.v[(top + n - 1) % n]) ? n - 1 : 1;
    const int rdir = n - ldir;
    const sp::SpanFamily family = ras_family_table[p.mode & 0xFF];
    const int s = p.repeat_shift;
    const std::int32_t x1 = t.draw.x1, x2 = t.draw.x2, y1 = t.draw.y1, y2 = t.draw.y2;
    const std::int64_t left_clip = std::int64_t{x1} << 16;
    std::uint8_t* const screen = t.screen.data();
    std::uint8_t* const screen_end = screen + t.screen.size();
    const RasSpanFn span = t.span;
    sp::SpanInputs in;
    in.texels = p.texels;
    in.log2_width = p.log2_width;
    in.log2_height = p.log2_height;
    in.shade = p.shade;
    in.blend = p.blend;
    in.colour = p.colour;
    int li = top, ri = top;
    PlainEdge l, r;
    std::int32_t y = p.v[top].y >> 4;
    for (;;) {
        if (l.lines == 0 && !plain_next(p, n, ldir, li, 0, l)) return;
        if (r.lines == 0 && !plain_next(p, n, rdir, ri, 16, r)) return;
        if (y > y2) return;
        const std::int32_t count = std::min(l.lines, r.lines);
        l.lines -= count;
        r.lines -= count;
        std::int32_t line = y, end = std::min(y + count, y2 + 1);
        y += count;
        if (line < y1) {
            const std::int32_t skip = std::min(y1 - line, count);
            plain_step(l, skip);
            plain_step(r, skip);
            line += skip;
        }
        // The section's values in locals, written back for the next one.
        std::int64_t lx = l.x, rx = r.x;
        std::int32_t ll = l.light, rl = r.light;
        std::uint16_t lu = l.u, lv = l.v, ru = r.u, rv = r.v;
        // A section wholly above the clip draws no line: its row is never formed.
        std::uint8_t* row = line < end ? screen + static_cast<std::ptrdiff_t>(line) * t.pitch : screen;
        for (; line < end; ++line, row += t.pitch) {
            // Whole pixels against the clip's columns, before the 32-bit span.
            std::int32_t xl = static_cast<std::int32_t>(lx >> 16), xr = static_cast<std::int32_t>(rx >> 16);
            if ((lx >> 16) <= x2 && rx >= left_clip && xr > xl) {
                const std::uint32_t rcp = g3_reciprocal(xr - xl);
                const std::int64_t pl = std::int64_t{rl - ll} * rcp;
                const std::int16_t dlight = static_cast<std::int16_t>(((pl >> 16) & ~std::int64_t{1}) + (pl < 0 ? 2 : 0));
                const std::int16_t du = plain_tex_step(int{ru} - int{lu}, s, rcp);
                const std::int16_t dv = plain_tex_step(int{rv} - int{lv}, s, rcp);
                std::uint16_t light = static_cast<std::uint16_t>(ll);
                std::uint16_t u = static_cast<std::uint16_t>(lu << s), v = static_cast<std::uint16_t>(lv << s);
                if (xl < x1) {
                    const std::int32_t d = x1 - xl;
                    light = static_cast<std::uint16_t>(light + d * dlight);
                    u = static_cast<std::uint16_t>(u + d * du);
                    v = static_cast<std::uint16_t>(v + d * dv);
                    xl = x1;
                }
                xr = std::min(xr, x2 + 1);
                if (xr > xl) {
                    in.dest = std::span<std::uint8_t>(row + xl, screen_end);
                    in.count = xr - xl;
                    in.light = light;
                    in.light_step = dlight;
                    in.u = u;
                    in.v = v;
                    in.u_step = du;
                    in.v_step = dv;
                    (void)span(family, in);
                }
            }
            lx += l.dx;
            rx += r.dx;
            ll += l.dlight;
            rl += r.dlight;
            lu = static_cast<std::uint16_t>(lu + l.du);
            lv = static_cast<std::uint16_t>(lv + l.dv);
            ru = static_cast<std::uint16_t>(ru + r.du);
            rv = static_cast<std::uint16_t>(rv + r.dv);
        }
        l.x = lx;
        r.x = rx;
        l.light = ll;
        r.light = rl;
        l.u = lu;
        l.v = lv;
        r.u = ru;
        r.v = rv;
    }
}

// The spans a fill hands over, as the sink sees them.
struct SeenSpan {
    std::ptrdiff_t at;
    std::int32_t count;
    std::uint16_t light, u, v;
    std::int16_t light_step, u_step, v_step;
    bool operator==(const SeenSpan&) const = default;
};
std::vector<SeenSpan> seen_spans;
const std::uint8_t* seen_screen = nullptr;

bool record_span(sp::SpanFamily, const sp::SpanInputs& in) {
    seen_spans.push_back({in.dest.data() - seen_screen, in.count, in.light, in.u, in.v, in.light_step, in.u_step,
                          in.v_step});
    return true;
}

// The plain walker is a fair yardstick only while it hands over the
// rasterizer's spans, span for span.
__attribute__((noinline)) bool plain_walker_agrees(Set& set) {
    RasTarget t;
    t.screen = set.screen;
    t.span = &record_span;
    seen_screen = set.screen.data();
    std::size_t spans = 0;
    for (const RasPolygon& p : set.polygons) {
        seen_spans.clear();
        ras_fill(t, p);
        const std::vector<SeenSpan> walk = seen_spans;
        seen_spans.clear();
        plain_walk(t, p);
        if (walk != seen_spans) return false;
        spans += walk.size();
    }
    return spans > 0;
}

void run(benchmark::State& state, std::uint16_t mode, RasSpanFn span) {
    Set set(mode);
    RasTarget t;
    t.screen = set.screen;
    t.span = span;
    for (auto _ : state) {
        for (const RasPolygon& p : set.polygons) ras_fill(t, p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.polygons.size()));
}

void BM_RasterLit(benchmark::State& state) { run(state, 0x07, &sp::span_draw); }
void BM_RasterFlat(benchmark::State& state) { run(state, 0x03, &sp::span_draw); }
void BM_RasterPerspective(benchmark::State& state) { run(state, 0x43, &sp::span_draw); }
void BM_RasterSolid(benchmark::State& state) { run(state, 0x00, &sp::span_draw); }
void BM_RasterWalkOnly(benchmark::State& state) { run(state, 0x07, &no_span); }
BENCHMARK(BM_RasterLit);
BENCHMARK(BM_RasterFlat);
BENCHMARK(BM_RasterPerspective);
BENCHMARK(BM_RasterSolid);
void BM_RasterPlainWalker(benchmark::State& state) {
    Set set(0x07);
    if (!plain_walker_agrees(set)) {
        state.SkipWithError("the plain walker's spans differ from the rasterizer's");
        return;
    }
    RasTarget t;
    t.screen = set.screen;
    t.span = &no_span;
    for (auto _ : state) {
        for (const RasPolygon& p : set.polygons) plain_walk(t, p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.polygons.size()));
}
BENCHMARK(BM_RasterWalkOnly);
BENCHMARK(BM_RasterPlainWalker);

}  // namespace
}  // namespace orvane

// The span loops on their own: the spans that the walk gives the loops for
// a polygon set, kept once and drawn again and again, next to a plain filler
// specialised at compile time drawing the same spans; the walk with either.
namespace orvane {
namespace {

struct KeptSpan {
    sp::SpanFamily family;
    sp::SpanInputs in;
    std::vector<sp::SpanRecord> records;
};

std::vector<KeptSpan>* kept_spans = nullptr;

bool keep_span(sp::SpanFamily family, const sp::SpanInputs& in) {
    kept_spans->push_back({family, in, {in.records.begin(), in.records.end()}});
    return true;
}

struct SpanSet {
    Set set;
    std::vector<KeptSpan> spans;
    std::int64_t pixels = 0;

    explicit SpanSet(std::uint16_t mode) : set(mode) {
        // Tables and texels in which a wrong row, texel or step shows.
        for (std::size_t i = 0; i < set.tables.size(); ++i) set.tables[i] = std::uint8_t(i * 167 + (i >> 8) * 59 + 13);
        for (std::size_t i = 0; i < set.texture.size(); ++i) set.texture[i] = std::uint8_t(i * 13 + (i >> 6) * 71 + 1);
        RasTarget t;
        t.screen = set.screen;
        t.span = &keep_span;
        kept_spans = &spans;
        for (const RasPolygon& p : set.polygons) ras_fill(t, p);
        kept_spans = nullptr;
        for (KeptSpan& s : spans) {
            s.in.records = s.records;
            pixels += s.in.count;
        }
    }

    // Out of line, so that callgrind counts one call per set.
    [[gnu::noinline]] void draw(RasSpanFn span) const { draw_inline(span); }
    void draw_inline(RasSpanFn span) const {
        // Called through the pointer, as the walk calls them: neither is
        // inlined into the loop.
        benchmark::DoNotOptimize(span);
        for (const KeptSpan& s : spans) benchmark::DoNotOptimize(span(s.family, s.in));
    }

    // The plain filler is a yardstick only if it draws what the span loops
    // draw, through the walk and on the kept spans alike.
    bool plain_draws_the_same() {
        std::vector<std::vector<std::uint8_t>> screens;
        for (const RasSpanFn span : {&sp::span_draw, &plain_spans::draw}) {
            std::fill(set.screen.begin(), set.screen.end(), 0);
            draw_inline(span);
            screens.push_back(set.screen);
            std::fill(set.screen.begin(), set.screen.end(), 0);
            RasTarget t;
            t.screen = set.screen;
            t.span = span;
            for (const RasPolygon& p : set.polygons) ras_fill(t, p);
            screens.push_back(set.screen);
        }
        return screens[0] == screens[2] && screens[1] == screens[3];
    }
};

void run_kept(benchmark::State& state, std::uint16_t mode, RasSpanFn span) {
    SpanSet spans(mode);
    if (!spans.plain_draws_the_same()) state.SkipWithError("the plain filler draws something else");
    for (auto _ : state) {
        spans.draw(span);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * spans.pixels);
    state.counters["spans"] = static_cast<double>(spans.spans.size());
    state.counters["pixels"] = static_cast<double>(spans.pixels);
}

void BM_SpanSetPerspective(benchmark::State& state) { run_kept(state, 0x43, &sp::span_draw); }
void BM_SpanSetPerspectivePlain(benchmark::State& state) { run_kept(state, 0x43, &plain_spans::draw); }
void BM_SpanSetSolid(benchmark::State& state) { run_kept(state, 0x00, &sp::span_draw); }
void BM_SpanSetSolidPlain(benchmark::State& state) { run_kept(state, 0x00, &plain_spans::draw); }
void BM_RasterPerspectivePlain(benchmark::State& state) { run(state, 0x43, &plain_spans::draw); }
void BM_RasterSolidPlain(benchmark::State& state) { run(state, 0x00, &plain_spans::draw); }
BENCHMARK(BM_SpanSetPerspective);
BENCHMARK(BM_SpanSetPerspectivePlain);
BENCHMARK(BM_SpanSetSolid);
BENCHMARK(BM_SpanSetSolidPlain);
BENCHMARK(BM_RasterPerspectivePlain);
BENCHMARK(BM_RasterSolidPlain);

}  // namespace
}  // namespace orvane

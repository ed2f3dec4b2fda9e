// The software build's whole 3-D frame against its span loops alone: 1,000
// textured, lit polygons covering the 640 x 480 work screen about twice,
// filed in the depth buckets and flushed from the frame's begin to its end
// through the software back end; then the same frame's spans, recorded as
// the rasterizer handed them over, replayed straight into the span loops.
// Both count the frame's pixels, so the ratio of their pixel rates is what
// the flush, the hand-over and the polygon walk cost on top of the loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/flush.h"
#include "engine/image_item.h"
#include "engine/spans.h"
#include "kernel/arena.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "softbuild/soft.h"
#include "tests/support/test_host.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

constexpr int kW = 640, kH = 480, kPolygons = 1000;
constexpr std::uint32_t kLevels = 32;

// One span as the rasterizer handed it over, with its perspective records.
struct RecordedSpan {
    sp::SpanFamily family;
    sp::SpanInputs in;
    std::vector<sp::SpanRecord> records;
};
std::vector<RecordedSpan>* g_recording = nullptr;

bool record_span(sp::SpanFamily family, const sp::SpanInputs& in) {
    RecordedSpan r{family, in, {in.records.begin(), in.records.end()}};
    g_recording->push_back(std::move(r));
    return sp::span_draw(family, in);
}

struct Frame {
    Frame() {
        t.start();
        mem_reset_arena(t.k, 64);
        Kernel& k = t.k;
        Memory& m = k.mem;
        const auto block = [&](std::uint32_t n) { return mem_alloc(k, n, Handle::T_WORK | Handle::ZERO_FILL).block; };
        const Addr pixels = block(kW * kH);
        k.logical = {pixels, 0, 0, kW - 1, kH - 1, kW, kH, kW};
        k.scr->draw_rect = {0, 0, kW - 1, kH - 1};

        // Colour tables of 32 levels: every row and index its own colour.
        const std::uint32_t size = 65536 + (kLevels + 2) * 256;
        const Alloc held = mem_alloc(k, size, Handle::T_WORK | Handle::ZERO_FILL);
        const Addr tables = held.block;
        for (std::uint32_t i = 0; i < size; ++i) m.put8(tables + i, static_cast<std::uint8_t>(i * 7 + (i >> 8)));
        screen = block(Screen::kSize);
        m.set(screen, Screen::tables, held.record);
        m.set(screen, Screen::table_size, static_cast<std::int32_t>(size));
        m.set(screen, Screen::renderer_table_size, static_cast<std::int32_t>(size));
        m.set(screen, Screen::shade_levels, static_cast<std::uint16_t>(kLevels));

        const Addr image = block(ImageItem::kPixels + 64 * 64);
        m.set(image, ImageItem::kind, ImageItem::KIND_8BIT);
        m.set(image, ImageItem::width, std::uint16_t{64});
        m.set(image, ImageItem::height, std::uint16_t{64});
        m.set(image, ImageItem::log2_width, std::uint8_t{6});
        m.set(image, ImageItem::log2_height, std::uint8_t{6});
        m.set(image, ImageItem::flags, ImageItem::F_OPAQUE);
        for (std::uint32_t i = 0; i < 64 * 64; ++i) m.put8(image + ImageItem::kPixels + i, static_cast<std::uint8_t>(i * 13));

        FaceState& st = *k.g3;
        g3_reset_buckets(st, block(WorkBuffer::kSize));
        std::uint32_t s = 0x9E3779B9u;
        auto next = [&] {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return s;
        };
        for (int i = 0; i < kPolygons; ++i) {
            const Addr rec = st.pool + static_cast<Addr>(i) * FaceRecord::kSize;
            const bool quad = i & 1;
            // Corners on a circle of 12 to 27 pixels, the topmost first:
            // about 1.3 screens of quads and triangles.
            const double cx = next() % kW, cy = next() % kH, r = 12 + next() % 16;
            double a = (next() % 628) / 100.0;
            const int n = quad ? 4 : 3;
            std::int32_t xs[4], ys[4];
            for (int c = 0; c < n; ++c, a += 6.283 / n) {
                xs[c] = static_cast<std::int32_t>((cx + r * std::cos(a)) * 16);
                ys[c] = static_cast<std::int32_t>((cy + r * std::sin(a)) * 16);
            }
            int top = 0;
            for (int c = 1; c < n; ++c)
                if (ys[c] < ys[top]) top = c;
            const std::uint16_t depth = static_cast<std::uint16_t>(200 + next() % 20000);
            for (int c = 0; c < 4; ++c) {
                const int from = (top + std::min(c, n - 1)) % n;
                const Addr v = rec + FaceRecord::corner(c);
                m.set(v, ScreenVertex::x, xs[from]);
                m.set(v, ScreenVertex::y, ys[from]);
                m.set(v, ScreenVertex::u, static_cast<std::uint8_t>(next()));
                m.set(v, ScreenVertex::v, static_cast<std::uint8_t>(next()));
                m.set(v, ScreenVertex::red, static_cast<std::uint8_t>(next() & 0x7F));
                m.set(v, ScreenVertex::depth, std::int32_t{depth});
            }
            m.set(rec, FaceRecord::facflag, quad ? 0x8000u : 0u);
            m.set(rec, FaceRecord::depth, depth);
            m.set(rec, FaceRecord::facdmode, std::uint8_t{RenderFlags::TEXTURED | RenderFlags::PIXEL_LIGHT});
            m.set(rec, FaceRecord::facbmp, image);
            const std::uint32_t b = ((depth + 8000u) % 65536u) / 4;
            m.set(rec, FaceRecord::next, st.buckets[b]);
            st.buckets[b] = rec;
            st.groups[b / 16] = 1;
        }

        // One frame with the recorder in place of the span loops.
        test::VariantCopy recorder(*k.variant);
        recorder.backend3d.draw = [](Kernel& kk, const G3Frame& f, const G3Polygon& p) {
            return g3_draw_polygon_soft_via(kk, f, p, &record_span);
        };
        const Variant* own = k.variant;
        k.variant = &recorder.variant;
        g_recording = &spans;
        g3_flush_frame(k, screen);
        g_recording = nullptr;
        k.variant = own;
        for (RecordedSpan& r : spans) {
            r.in.records = r.records;
            pixels_drawn += r.in.count;
        }
    }

    test::TestKernel t;
    Addr screen = 0;
    std::vector<RecordedSpan> spans;
    std::int64_t pixels_drawn = 0;
};

Frame& frame() {
    static Frame f;
    return f;
}

void BM_SoftFrame(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        g3_flush_frame(f.t.k, f.screen);
        benchmark::ClobberMemory();
    }
    state.counters["spans"] = static_cast<double>(f.spans.size());
    state.counters["screens"] = static_cast<double>(f.pixels_drawn) / (kW * kH);
    state.SetItemsProcessed(state.iterations() * f.pixels_drawn);
}
BENCHMARK(BM_SoftFrame);

void BM_SoftFrameSpansOnly(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        for (const RecordedSpan& r : f.spans) benchmark::DoNotOptimize(sp::span_draw(r.family, r.in));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * f.pixels_drawn);
}
BENCHMARK(BM_SoftFrameSpansOnly);

}  // namespace
}  // namespace orvane

// 2,000 small textured, lit triangles through the 3-D view's frame (doface:
// the deferral test, the state shadows, the corner conversion, the
// clipper) against a loop submitting the same triangles, converted once, in
// one batch through the same shader and framebuffer; both with the frame's
// upload, depth clear and read-back of the viewport, on Mesa's software
// renderer under SDL's offscreen video, in the same run. The counter
// "ratio" is doface's faces per second over the loop's; the goal is 0.5 or
// more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/face_record.h"
#include "engine/shape_item.h"
#include "host/td3d.h"
#include "kernel/kernel.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace ii = host::image_item;
namespace FR = FaceRecord;
namespace SV = ScreenVertex;

// Draws generated faces through host::Td3d, then replays the vertices that path produced as a
// single draw call, and times the two in turn within each iteration. Tap sits between Td3d and the
// real device: one untimed frame with keep set fills its state and kept members, which the direct
// loop then submits. The order matters: D3init has to succeed before tap is used, and the
// recording has to be complete and switched off before the timing starts.
constexpr int kFaces = 2000;

// The device, passing everything on; it keeps what the frame drew while
// `keep` is set.
class Tap final : public platform::GpuDevice {
public:
    // Takes ownership of the real device; the calls below are handed to it unchanged.
    explicit Tap(std::unique_ptr<platform::GpuDevice> d) : d_(std::move(d)) {}
    std::string renderer() const override { return d_->renderer(); }
    std::string version() const override { return d_->version(); }
    bool hardware() const override { return d_->hardware(); }
    bool square_only() const override { return d_->square_only(); }
    std::vector<platform::TexFormat> texture_formats() const override { return d_->texture_formats(); }
    int make_framebuffer(int bits) override { return d_->make_framebuffer(bits); }
    std::uint32_t budget() const override { return d_->budget(); }
    std::uint32_t bytes_held() const override { return d_->bytes_held(); }
    std::uint32_t create_texture(platform::TexFormat f, int w, int h, const std::uint8_t* t,
                                 const platform::TexPalette* p, bool keyed) override {
        return d_->create_texture(f, w, h, t, p, keyed);
    }
    void delete_texture(std::uint32_t id) override { d_->delete_texture(id); }
    void upload_rect(int x, int y, int w, int h, const std::uint16_t* p, int pitch) override {
        d_->upload_rect(x, y, w, h, p, pitch);
    }
    void read_rect(int x, int y, int w, int h, std::uint16_t* o, int pitch) override { d_->read_rect(x, y, w, h, o, pitch); }
    void clear_depth(int x, int y, int w, int h) override { d_->clear_depth(x, y, w, h); }
    void draw_triangles(const platform::DrawState& s, std::span<const platform::GpuVertex> v) override {
        // Draws without a depth test are left out of the recording. The state is overwritten by
        // each recorded draw, so the replay uses the last one for all the vertices; that suits
        // faces which share one image, material and mode.
        if (keep && s.depth) {
            state = s;
            // The span belongs to the caller, so the vertices are copied to outlast this call.
            kept.insert(kept.end(), v.begin(), v.end());
        }
        d_->draw_triangles(s, v);
    }
    void flush() override { d_->flush(); }

    bool keep = false;
    platform::DrawState state;
    std::vector<platform::GpuVertex> kept;

private:
    std::unique_ptr<platform::GpuDevice> d_;
};

void BM_DofaceAgainstDirectLoop(benchmark::State& state) {
    // The final 0 leaves a value already in the environment alone, so a caller can choose another
    // driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    test::TestKernel t;
    // Not an owner: it points at the device handed to Td3d, so it is usable only while d keeps
    // that device.
    Tap* tap = nullptr;
    host::Td3d d(
        t.k, [](std::string_view) {}, [](std::string_view, std::int32_t) {},
        [&](std::string& why) -> std::unique_ptr<platform::GpuDevice> {
            auto gl = platform::open_gl_device(platform::kTextureBudget, why);
            if (gl == nullptr) return nullptr;
            auto p = std::make_unique<Tap>(std::move(gl));
            // The raw pointer is taken before the unique_ptr is returned and ownership passes on.
            tap = p.get();
            return p;
        },
        [] { return std::uint8_t{16}; });
    if (!d.D3init()) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    std::uint8_t rgb[768];
    // The product is formed before the mask, so entries stay within 0 to 63: i = 10 gives 70 & 63
    // = 6.
    for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 & 63);
    d.DDsetpalette(rgb);
    d.D3viewport(0, 1000, 0, 0, 640, 400);
    d.D3fogpalette(0, 0, 0, 0, 0, 0);

    Memory& m = t.k.mem;
    // Two bytes a pixel, which is why the frame's pitch below is 1280 for a width of 640.
    const Addr screen = m.map(640 * 480 * 2, "back screen");
    constexpr std::uint32_t side = 64;
    const Addr image = m.map(ii::texels + side * side, "image");
    m.put8(image, host::kImageKind);
    m.put16(image + ii::width, side);
    m.put16(image + ii::height, side);
    m.put8(image + ii::flags, ii::F_OPAQUE);
    // The shift follows the product and the cast keeps the low byte: i = 200 gives 2600 >> 3 =
    // 325, stored as 69.
    for (std::uint32_t i = 0; i < side * side; ++i) m.put8(image + ii::texels + i, static_cast<std::uint8_t>(i * 13 >> 3));
    const Addr mat = m.map(ShapeMaterial::kSize, "material");
    const Addr records = m.map(FR::kSize * kFaces, "faces");
    // Triangles of about 12 pixels a side over the view, lit in a ramp.
    std::uint32_t seed = 1;
    const auto next = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < kFaces; ++i) {
        const Addr r = records + static_cast<Addr>(i) * FR::kSize;
        // x is at most 619 and y at most 379. With the corner offsets of up to 12 the far edges
        // reach 631 and 391, so the triangles stay inside the 640 by 400 viewport.
        const std::int32_t x = static_cast<std::int32_t>(next(620)), y = static_cast<std::int32_t>(next(380));
        const std::int32_t depth = 200 + static_cast<std::int32_t>(next(700));
        // Corners 2 and 3 coincide, so the four-corner record describes a triangle.
        const std::int32_t cx[4] = {x, x + 12, x + 6, x + 6}, cy[4] = {y, y + 2, y + 12, y + 12};
        for (int c = 0; c < 4; ++c) {
            const Addr v = r + FR::corner(c);
            // Screen positions carry four fraction bits: pixel 100 is stored as 1600.
            m.set(v, SV::x, cx[c] * 16);
            m.set(v, SV::y, cy[c] * 16);
            m.set(v, SV::depth, depth);
            // Corner 3 gets u = 60 and v = 45, still inside the 64-texel image.
            m.set(v, SV::u, static_cast<std::uint8_t>(c * 20));
            m.set(v, SV::v, static_cast<std::uint8_t>(c * 15));
            // The colour sums fit a byte: red runs from 100 to 249, green from 101 to 200 and blue
            // from 50 to 170.
            m.set(v, SV::red, static_cast<std::uint8_t>(100 + i % 150));
            m.set(v, SV::green, static_cast<std::uint8_t>(200 - i % 100));
            m.set(v, SV::blue, static_cast<std::uint8_t>(50 + c * 40));
        }
        m.set(r, FR::facdmode, static_cast<std::uint8_t>(RenderFlags::TEXTURED | RenderFlags::OPAQUE));
        m.set(r, FR::facbmp, image);
        m.set(r, FR::factex, mat);
    }
    G3Frame f;
    f.target = screen;
    f.pitch = 1280;
    f.width = 640;
    f.height = 480;
    f.background = -1;  // no background box: the faces alone
    const auto frame = [&] {
        d.D3beginframe(f);
        for (int i = 0; i < kFaces; ++i) d.doface({.record = records + static_cast<Addr>(i) * FR::kSize});
        d.D3endframe(f);
    };
    // The triangles as the frame converts them, once.
    tap->keep = true;
    frame();
    // Recording must be off before direct() runs. Otherwise its draw would append kept to itself
    // while reading from it, and the timed frames would pay for the copying.
    tap->keep = false;
    // Expects 6,000 vertices, three a face. A dropped face or one cut into more triangles would
    // change the count, and the two timings would no longer cover the same work.
    if (tap->kept.size() != 3u * kFaces) {
        state.SkipWithError("the frame did not draw every face");
        return;
    }
    std::vector<std::uint16_t> pixels(640 * 400);
    const auto direct = [&] {
        // The pixel buffer holds 640 words a row without padding, hence the pitch of 640. It is
        // uploaded and later refilled by the read-back, whose result needs the drawing finished,
        // so rendering falls inside the timed span.
        tap->upload_rect(0, 0, 640, 400, pixels.data(), 640);
        tap->clear_depth(0, 0, 640, 400);
        tap->draw_triangles(tap->state, tap->kept);
        tap->flush();
        tap->read_rect(0, 0, 640, 400, pixels.data(), 640);
    };
    using clock = std::chrono::steady_clock;
    clock::duration through{}, loop{};
    // Alternating the two paths exposes both to the same drift in machine speed. The time the
    // library itself reports covers their sum; the counters hold the separate figures.
    for (auto _ : state) {
        const auto t0 = clock::now();
        frame();
        const auto t1 = clock::now();
        direct();
        const auto t2 = clock::now();
        through += t1 - t0;
        loop += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations()) * kFaces;
    const double through_s = std::chrono::duration<double>(through).count();
    const double loop_s = std::chrono::duration<double>(loop).count();
    state.counters["doface_faces_per_s"] = n / through_s;
    state.counters["loop_faces_per_s"] = n / loop_s;
    // The face count cancels out: 4 ms for the loop against 8 ms for doface gives 0.5.
    state.counters["ratio"] = loop_s / through_s;
}
BENCHMARK(BM_DofaceAgainstDirectLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

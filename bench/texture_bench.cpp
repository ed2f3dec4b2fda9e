// A 256 x 256 image loaded through the texture cache (the cache emptied,
// then the image found again: slot, conversion and upload) against the
// device's upload alone of the same converted texels in the same format,
// both on Mesa's software renderer under SDL's offscreen video, in the same
// run. The counter "ratio" is cache loads per device upload; the cache
// should cost no more than the upload itself (0.5 or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/td3d.h"
#include "kernel/kernel.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace ii = host::image_item;

void BM_TexfindAgainstUpload(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    test::TestKernel t;
    host::Td3d d(
        t.k, [](std::string_view) {}, [](std::string_view, std::int32_t) {},
        [](std::string& why) { return platform::open_gl_device(platform::kTextureBudget, why); },
        [] { return std::uint8_t{16}; });
    if (!d.D3init()) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    std::uint8_t rgb[768];
    for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>(i * 5 & 63);
    d.DDsetpalette(rgb);
    constexpr std::uint32_t side = 256;
    const Addr image = t.k.mem.map(ii::texels + side * side, "image");
    t.k.mem.put8(image, host::kImageKind);
    t.k.mem.put16(image + ii::width, side);
    t.k.mem.put16(image + ii::height, side);
    t.k.mem.put8(image + ii::flags, ii::F_OPAQUE);
    for (std::uint32_t i = 0; i < side * side; ++i) t.k.mem.put8(image + ii::texels + i, i * 13 >> 3);
    // The device's format and texels for this image are the 8-bit ones as
    // they are, through the display palette.
    std::vector<std::uint8_t> texels(side * side);
    t.k.mem.read(image + ii::texels, texels);
    platform::TexPalette palette;
    {
        const host::TexTableSwap::Hold tables(d.tables());
        palette = tables->display;
    }
    platform::GpuDevice& gpu = *d.device();
    using clock = std::chrono::steady_clock;
    clock::duration cache{}, upload{};
    for (auto _ : state) {
        auto t0 = clock::now();
        d.Wclrtex(0);
        const std::uint32_t slot = d.texfind(image);
        auto t1 = clock::now();
        const std::uint32_t id = gpu.create_texture(platform::TexFormat::Pal8, side, side, texels.data(), &palette, false);
        gpu.delete_texture(id);
        auto t2 = clock::now();
        if (slot == 0 || d.slot(slot).texture == 0 || id == 0) {
            state.SkipWithError("a texture was refused");
            return;
        }
        cache += t1 - t0;
        upload += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double cache_s = std::chrono::duration<double>(cache).count();
    const double upload_s = std::chrono::duration<double>(upload).count();
    state.counters["texfind_images_per_s"] = n / cache_s;
    state.counters["upload_images_per_s"] = n / upload_s;
    state.counters["ratio"] = upload_s / cache_s;
}
BENCHMARK(BM_TexfindAgainstUpload)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

// Presenting a full 640 x 480 frame: the picture handed to the window
// alone, and a whole-screen copy through the display module (the copy from
// the work surface to the primary, then the present). Under SDL's dummy
// video driver unless another is asked for; the counter "presents" is per
// second. Well above 1,000 a second, presenting never limits the game's
// 58.8 frames a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/display.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

std::unique_ptr<platform::VideoWindow> window(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    std::string why;
    auto w = platform::VideoWindow::open("present bench", 640, 480, why);
    if (!w) state.SkipWithError(why.c_str());
    return w;
}

void BM_PresentFrame(benchmark::State& state) {
    const auto w = window(state);
    if (!w) return;
    std::vector<std::uint8_t> frame(640 * 480 * 2);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state)
        if (!w->present(frame.data(), 640, 480, 640 * 2, platform::PixelFormat::Rgb565))
            state.SkipWithError(w->last_error().c_str());
    state.counters["presents"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PresentFrame)->Unit(benchmark::kMicrosecond);

void BM_CopyAndPresentFrame(benchmark::State& state) {
    const auto w = window(state);
    if (!w) return;
    test::TestKernel t;
    host::Display d(t.k, w.get(), [](std::string_view) {});
    d.fflip = 0;
    if (!d.DDiniscreen(1)) state.SkipWithError("no display");
    for (auto _ : state) d.DDfentotv(0, 0, 639, 479);
    state.counters["presents"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyAndPresentFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

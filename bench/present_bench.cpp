// Presenting a full 640 x 480 frame: the picture handed to the window
// alone, and a whole-screen copy through the display module (the copy from
// the work surface to the primary, then the present). Under SDL's dummy
// video driver unless another is asked for; the counter "presents" is per
// second. Well above 1,000 a second, presenting never limits the game's
// 58.8 frames a second. The software build's 8-bit screen is set beside
// the 16-bit one: a whole-screen copy shown, and a palette applied with the
// present that shows it beside a plain present of the same picture.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/display.h"
#include "softbuild/display_8bit.h"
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

// The whole screen copied to the primary and shown, at 16 and at 8 bits.
template <class D>
void copy_show(benchmark::State& state, bool (D::*start)(std::uint32_t),
               Addr (D::*copy)(std::int16_t, std::int16_t, std::int16_t, std::int16_t)) {
    const auto w = window(state);
    if (!w) return;
    test::TestKernel t;
    D d(t.k, w.get(), [](std::string_view) {});
    d.fflip = 0;
    if (!(d.*start)(1)) state.SkipWithError("no display");
    for (auto _ : state) {
        (d.*copy)(0, 0, 639, 479);
        d.DDshow();
    }
    state.counters["presents"] = benchmark::Counter(static_cast<double>(d.presents()), benchmark::Counter::kIsRate);
}

void BM_CopyShowFrame16(benchmark::State& state) {
    copy_show<host::Display>(state, &host::Display::DDiniscreen, &host::Display::DDfentotv);
}
BENCHMARK(BM_CopyShowFrame16)->Unit(benchmark::kMicrosecond);

void BM_CopyShowFrame8(benchmark::State& state) {
    copy_show<host::Display8bit>(state, &host::Display8bit::DDiniscreen_8bit, &host::Display8bit::DDfentotv_8bit);
}
BENCHMARK(BM_CopyShowFrame8)->Unit(benchmark::kMicrosecond);

// An 8-bit picture presented as it is, and with a new palette applied
// first (a fade's step on a still picture).
void BM_Present8(benchmark::State& state) {
    const auto w = window(state);
    if (!w) return;
    std::vector<std::uint8_t> frame(640 * 480);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    std::array<std::uint32_t, 256> palette{};
    for (std::uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101;
    for (auto _ : state)
        if (!w->present(frame.data(), 640, 480, 640, platform::PixelFormat::Index8, &palette))
            state.SkipWithError(w->last_error().c_str());
    state.counters["presents"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Present8)->Unit(benchmark::kMicrosecond);

void BM_PaletteAndPresent8(benchmark::State& state) {
    const auto w = window(state);
    if (!w) return;
    test::TestKernel t;
    host::Display8bit d(t.k, w.get(), [](std::string_view) {});
    if (!d.DDiniscreen_8bit(1)) state.SkipWithError("no display");
    std::vector<std::uint8_t> rgb(768);
    std::uint8_t step = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i + step) & 63);
        ++step;
        d.DDsetpalette_8bit(rgb.data());
        d.WMessage_8bit();
    }
    state.counters["presents"] = benchmark::Counter(static_cast<double>(d.presents()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PaletteAndPresent8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

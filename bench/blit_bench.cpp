// The 2-D writers on a 640 x 480 screen of either pixel type: a 64 x 64
// sprite drawn transparent (half its texels 0), the same scaled to twice
// its size, a whole-screen fill and a whole-screen copy beside memset and
// memcpy over the same bytes (the copy between screens placed as mapped
// blocks and as heap neighbours), and the fill of a rectangle inside it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/blit.h"
#include "kernel/screen.h"

namespace orvane {
namespace {

constexpr int kW = 640, kH = 480;

template <class Pixel>
struct Screen {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kW * kH * sizeof(Pixel));
    blit::Canvas<Pixel> canvas() { return {bytes.data(), kW * sizeof(Pixel), kW, kH}; }
};

const std::array<std::uint16_t, 256>& table() {
    static const std::array<std::uint16_t, 256> t = [] {
        std::array<std::uint16_t, 256> a{};
        for (int i = 0; i < 256; ++i) a[i] = static_cast<std::uint16_t>(i * 257);
        return a;
    }();
    return t;
}

std::vector<std::uint8_t> sprite() {
    std::vector<std::uint8_t> t(64 * 64);
    for (int i = 0; i < 64 * 64; ++i) t[i] = (i / 7) % 2 ? static_cast<std::uint8_t>(i) : 0;
    return t;
}

template <class Pixel>
void BM_TransparentImage(benchmark::State& state) {
    Screen<Pixel> s;
    const std::vector<std::uint8_t> texels = sprite();
    const blit::Texels t{texels.data(), 64, 64, 64};
    for (auto _ : state) {
        blit::image(s.canvas(), t, 100, 100, s.canvas().bounds(), state.range(0) != 0, false,
                    blit::Colours<Pixel>{table().data()});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_TransparentImage<std::uint8_t>)->Arg(0)->Arg(1);
BENCHMARK(BM_TransparentImage<std::uint16_t>)->Arg(0)->Arg(1);

template <class Pixel>
void BM_ScaledImage(benchmark::State& state) {
    Screen<Pixel> s;
    const std::vector<std::uint8_t> texels = sprite();
    const blit::Texels t{texels.data(), 64, 64, 64};
    const blit::Colours<Pixel> colours{table().data()};
    const std::uint32_t step = blit::scale_step(64, 128);
    for (auto _ : state) {
        blit::scaled(s.canvas(), 64, 64, blit::Rect{100, 100, 227, 227}, step, step, s.canvas().bounds(), false,
                     [&](std::int32_t u, std::int32_t v, Pixel& p) {
                         const std::uint8_t i = t.at(u, v);
                         p = colours(i);
                         return i != 0;
                     });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_ScaledImage<std::uint8_t>);
BENCHMARK(BM_ScaledImage<std::uint16_t>);

template <class Pixel>
void BM_FillScreen(benchmark::State& state) {
    Screen<Pixel> s;
    for (auto _ : state) {
        blit::fill(s.canvas(), s.canvas().bounds(), static_cast<Pixel>(0x1234));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_FillScreen<std::uint8_t>);
BENCHMARK(BM_FillScreen<std::uint16_t>);

// The yardsticks: memset and memcpy over the same bytes.
template <class Pixel>
void BM_FillScreenMemset(benchmark::State& state) {
    Screen<Pixel> s;
    for (auto _ : state) {
        std::memset(s.bytes.data(), 0x34, s.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_FillScreenMemset<std::uint8_t>);
BENCHMARK(BM_FillScreenMemset<std::uint16_t>);

// Two screens in one block, the second starting `past` bytes beyond a page
// boundary after the first's end: 0 as separately mapped blocks lie, 16 as
// heap blocks side by side do, the display's surfaces either way.
template <class Pixel>
struct ScreenPair {
    static constexpr std::size_t kPage = 4096, kBytes = kW * kH * sizeof(Pixel);
    std::vector<std::uint8_t> block;
    std::uint8_t *from = nullptr, *to = nullptr;
    explicit ScreenPair(std::size_t past) : block(2 * kBytes + 4 * kPage, 1) {
        const auto start = reinterpret_cast<std::uintptr_t>(block.data());
        from = block.data() + (kPage - start % kPage) % kPage;
        to = from + (kBytes + kPage - 1) / kPage * kPage + kPage + past;
    }
    blit::Canvas<Pixel> canvas(std::uint8_t* at) const { return {at, kW * sizeof(Pixel), kW, kH}; }
};

template <class Pixel>
void BM_CopyScreen(benchmark::State& state) {
    ScreenPair<Pixel> s(static_cast<std::size_t>(state.range(0)));
    const blit::Canvas<Pixel> from = s.canvas(s.from), to = s.canvas(s.to);
    for (auto _ : state) {
        blit::copy(to, from, to.bounds());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_CopyScreen<std::uint8_t>)->Arg(0)->Arg(16);
BENCHMARK(BM_CopyScreen<std::uint16_t>)->Arg(0)->Arg(16);

template <class Pixel>
void BM_CopyScreenMemcpy(benchmark::State& state) {
    ScreenPair<Pixel> s(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::memcpy(s.to, s.from, s.kBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_CopyScreenMemcpy<std::uint8_t>)->Arg(0)->Arg(16);
BENCHMARK(BM_CopyScreenMemcpy<std::uint16_t>)->Arg(0)->Arg(16);

// A rectangle inside the screen: rows one by one.
template <class Pixel>
void BM_FillRect(benchmark::State& state) {
    Screen<Pixel> s;
    for (auto _ : state) {
        blit::fill(s.canvas(), blit::Rect{8, 8, kW - 9, kH - 9}, static_cast<Pixel>(0x1234));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (kW - 16) * (kH - 16));
}
BENCHMARK(BM_FillRect<std::uint8_t>);
BENCHMARK(BM_FillRect<std::uint16_t>);

}  // namespace
}  // namespace orvane

// Tracker music: output frames per second of a real module played through
// the music player and the mixer (four music voices, 22,050 Hz, 16-bit
// stereo), against libxmp rendering the same module in the same format with
// nearest interpolation, in the same run.
#include <benchmark/benchmark.h>
#include <xmp.h>

#include "tests/sound/mod_file.h"

namespace orvane {
namespace {

const char* const kModule = "/usr/share/games/tecnoballz/musics/tecnoballz.mod";
constexpr std::uint32_t kBlock = 8192, kFramesPerBlock = kBlock / 4;

void BM_ModuleMixer(benchmark::State& state) {
    const auto mod = test::read_mod(kModule);
    if (!mod) {
        state.SkipWithError("tecnoballz-data is not installed");
        return;
    }
    auto g = test::play_mod(*mod, 30000);
    std::vector<std::uint8_t> out(kBlock);
    std::int64_t frames = 0;
    for (auto _ : state) {
        snd_mix(g->k(), out);
        benchmark::DoNotOptimize(out.data());
        frames += kFramesPerBlock;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ModuleMixer)->Unit(benchmark::kMicrosecond);

void BM_ModuleLibxmp(benchmark::State& state) {
    xmp_context c = xmp_create_context();
    if (xmp_load_module(c, const_cast<char*>(kModule)) != 0) {
        xmp_free_context(c);
        state.SkipWithError("tecnoballz-data is not installed");
        return;
    }
    xmp_start_player(c, 22050, 0);
    xmp_set_player(c, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    std::vector<std::uint8_t> out(kBlock);
    std::int64_t frames = 0;
    for (auto _ : state) {
        xmp_play_buffer(c, out.data(), static_cast<int>(out.size()), 0);
        benchmark::DoNotOptimize(out.data());
        frames += kFramesPerBlock;
    }
    state.SetItemsProcessed(frames);
    xmp_end_player(c);
    xmp_release_module(c);
    xmp_free_context(c);
}
BENCHMARK(BM_ModuleLibxmp)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

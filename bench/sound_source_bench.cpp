// A 3-D frame of 64 models with 64 moving sound sources against the same
// frame without the sources, in the same run: what the sources cost a
// frame (their move opcodes, one object-to-camera matrix, one square root
// and the voice update each). The models are cubes (6 faces, a light
// frame) or grids of 64 quads (4,096 faces in all). The game runs on the test host with the game's sound format; no
// thread mixes, so the figures are the main thread's alone.
#include <benchmark/benchmark.h>

#include <memory>

#include "sound/mixer.h"
#include "tests/support/game.h"
#include "tests/support/shape_builder.h"

namespace orvane {
namespace {

using namespace test;

constexpr int kCubes = 64;
constexpr std::uint16_t SCREEN = 0x100, SCENE = 0x300, CUBES = 0x1000, SOURCES = 0x3000, kStride = 0x80;

Expr n(std::int32_t v) { return ex::num(v); }


// Sources 0: none; 64: sound sources; 65: 64 collision spheres moved the
// same way, which the 3-D pass meets and passes by (the cost of 64 more
// moving objects without their sound).
std::unique_ptr<Game> game(int sources, bool grids) {
    const bool silent = sources == 65;
    if (silent) sources = 64;
    auto g = std::make_unique<Game>();
    Asm a;
    a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
    a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(SCENE)});
    a.op("scr_op_set_view_bounds", {n(640), n(320), n(480), n(16000), n(8000), n(12000)});
    a.op("scr_op_set_listener", {n(0), n(0), n(0), n(0), n(3000)});
    a.op("scr_op_show", {arg::w(SCREEN)});
    for (int i = 0; i < kCubes; ++i) {
        const auto at = static_cast<std::uint16_t>(CUBES + kStride * i);
        one_record_array(a, at);
        a.op("obj_op_put_at", {obj::whole(at), n(0), n(-700 + 200 * (i % 8)), n(800 + 150 * (i / 8)), n(-100 + 25 * (i % 5))});
    }
    for (int i = 0; i < sources; ++i) {
        const auto at = static_cast<std::uint16_t>(SOURCES + kStride * i);
        one_record_array(a, at);
        if (silent) a.op("obj_op_put_kind33", {obj::whole(at), n(0), n(100), n(0), n(0), n(0)});
        else a.op("snd_op_start", {obj::whole(at), n(1), n(0x01), n(i % 20), n(100), n(-1), n(22050), n(0x80), n(100)});
        a.op("obj_op_set_position", {obj::whole(at), n(-2000 + 60 * i), n(200 + 30 * i), n(0)});
    }
    a.label("frame");
    for (int i = 0; i < sources; ++i)
        a.op("obj_op_move", {obj::whole(static_cast<std::uint16_t>(SOURCES + kStride * i)), n(i % 2 ? 13 : -11), n(0), n(0)});
    a.yield().op("vm_op_jump_rel16").rel16("frame");
    Bytes sample(32 + 4000, 20);
    for (int i = 0; i < 32; ++i) sample[i] = 0;
    sample[16] = 4000 & 0xFF;
    sample[17] = 4000 >> 8;
    g->add(ProgramImage("main")
               .with_code(a.bytes())
               .with_vars(0x5400)
               .with_handles(48)
               .with_items({build_shape(grids ? quad_grid_shape(64, 12) : cube_shape(60)), sample}));
    inisound_n(g->k(), 8192, 22050, 1, 0);
    if (g->run(1) != 0) return nullptr;
    return g;
}

void BM_FrameWithSources(benchmark::State& state) {
    const auto g = game(static_cast<int>(state.range(0)), state.range(1) != 0);
    if (!g) {
        state.SkipWithError("the game did not start");
        return;
    }
    for (auto _ : state)
        if (!g->step()) {
            state.SkipWithError("the game left");
            break;
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FrameWithSources)
    ->ArgNames({"sources", "grids"})
    ->Args({0, 0})
    ->Args({64, 0})
    ->Args({65, 0})
    ->Args({0, 1})
    ->Args({64, 1})
    ->Args({65, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

// Faces per second through the model-face stage: a 1,000-face model of
// quads transformed, culled, projected and filed into the depth buckets;
// once wholly beyond the near plane, once tilted so that half its faces
// cross it and go through the clipper; by the accelerated build's stage and
// the software build's (whole quads, corners in the rasterizer's order) in
// the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "engine/faces.h"
#include "engine/faces_state.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "softbuild/soft.h"
#include "tests/engine/accelerated_geometry.h"
#include "tests/support/shape_builder.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

struct Scene {
    Scene(bool tilted, bool soft) : draw(soft ? g3_draw_face_soft : g3_draw_face) {
        t.start();
        if (!soft) accelerated.emplace(t.k);
        mem_reset_arena(t.k, 64);
        const auto block = [&](std::uint32_t n) { return mem_alloc(t.k, n, Handle::T_WORK | Handle::ZERO_FILL).block; };
        work = block(WorkBuffer::kSize);
        marks = block(FaceState::kMarkBlock);
        obj = block(Obj::kSize);
        test::ShapeDef s = test::quad_grid_shape(1000, 10);
        for (test::ShapeVertexDef& v : s.vertices) {
            v.tolerance = 255;
            // Tilted: the depth grows with the height, and the lower half
            // of the grid lies in front of the near plane.
            if (tilted) v.y = static_cast<std::int16_t>(2 * v.z);
        }
        const auto bytes = test::build_shape(s);
        shape = block(static_cast<std::uint32_t>(bytes.size()));
        t.k.mem.write(shape, bytes);

        FaceState& st = *t.k.g3;
        st.win_x1 = st.win_y1 = 0;
        st.win_x2 = 639 * 16;
        st.win_y2 = 479 * 16;
        st.focal_x16 = st.focal_y16 = 256 * 16;
        st.centre_x16 = 320 * 16;
        st.centre_y16 = 240 * 16;
        st.screen_near = 100;
        st.screen_far = st.far_distance = 10000;
        st.texture_distance = 20000;
        const std::int32_t depth = tilted ? 100 : 400;
        for (ViewTransform& v : st.view) {
            v.m.r = {{{1 << 24, 0, 0}, {0, 1 << 24, 0}, {0, 0, 1 << 24}}};
            v.m.t = {0, depth * 64, 0};
            v.focal_x16 = v.focal_y16 = 256 * 16;
            v.centre_x16 = 320 * 16;
            v.centre_y16 = 240 * 16;
            v.far500 = 10500;
        }
        st.camera_in_model = {0, -depth, 0};
    }

    void frame() {
        g3_reset_buckets(*t.k.g3, work);
        if (!g3_begin_model(t.k, obj, shape, marks)) return;
        const FaceState& st = *t.k.g3;
        for (std::uint32_t i = 0; i < st.face_count; ++i) draw(t.k, st.faces + i * ShapeFace::kSize);
    }

    decltype(&g3_draw_face) draw;
    test::TestKernel t;
    std::optional<test::AcceleratedGeometry> accelerated;
    Addr work = 0, marks = 0, obj = 0, shape = 0;
};

void BM_FacesFiled(benchmark::State& state) {
    Scene scene(state.range(0) != 0, state.range(1) != 0);
    for (auto _ : state) {
        scene.frame();
        benchmark::DoNotOptimize(scene.t.k.g3->filed);
    }
    state.counters["filed"] = scene.t.k.g3->filed;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_FacesFiled)->ArgNames({"tilted", "soft"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
}  // namespace orvane

// Lit corners per second: 1,024 model vertices, each with its own position
// and normal, lit by 0, 4 or 31 lights that all reach them (every fourth a
// directional light, the others point lights past their inner radius), as
// the face stage lights a vertex the first time a face shows it; by the
// accelerated build's three colours and by the software build's one shade
// in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/frame_setup.h"
#include "engine/lighting.h"
#include "engine/lighting_state.h"
#include "engine/vertex_light.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "softbuild/soft.h"
#include "tests/engine/accelerated_geometry.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

// A kernel set up once with a screen, a ring of lights, one shape and its vertices. The
// constructor does all the preparation, so that pass() costs nothing but the calls that light the
// vertices.
struct Lit {
    static constexpr std::uint32_t kVertices = 1024;

    Lit(int lights, bool soft) : light(soft ? g3_light_vertex_mode_soft : g3_light_vertex_mode) {
        t.start();
        if (!soft) accelerated.emplace(t.k);
        mem_reset_arena(t.k, 64);
        Memory& mem = t.k.mem;
        // Blocks come zero-filled, which the code below relies on: a field it does not set, such
        // as the shape's position, reads as 0.
        const auto block = [&](std::uint32_t n) { return mem_alloc(t.k, n, Handle::T_WORK | Handle::ZERO_FILL); };
        const Alloc work = block(WorkBuffer::kSize);
        screen = block(Screen::kSize).block;
        const Addr scene = block(Scene::kSize).block;
        mem.set(screen, Screen::cam_scale, std::uint16_t{0x100});
        mem.set(screen, Screen::proj_h, std::int16_t{256});
        mem.set(screen, Screen::proj_v, std::int16_t{256});
        mem.set(screen, Screen::near, 100);
        mem.set(screen, Screen::far, 10000);
        mem.set(screen, Screen::sphere_radius, std::uint16_t{30000});
        // The work buffer is stored by its record, not by its block's address as the scene is.
        mem.set(screen, Screen::work_buffer, work.record);
        mem.set(screen, Screen::scene, scene);
        mem.set(screen, Screen::fog_red, std::int16_t{64});
        mem.set(screen, Screen::fog_green, std::int16_t{64});
        mem.set(screen, Screen::fog_blue, std::int16_t{64});
        mem.set(screen, Screen::fog_distance, 128);
        // Both calls take the screen, so they follow the writes to its fields; both are made
        // whichever build is timed.
        g3_set_lighting_params(t.k, screen);
        g3_set_lighting_params_soft(t.k, screen);
        // The ring runs from a head to a tail inside the scene. Each link joins an object to the
        // last one in both directions, but its own ring_next stays open until the next link or the
        // closing lines after the loop.
        Addr last = scene + Scene::kHead;
        const Addr tail = scene + Scene::kTail;
        const auto link = [&](Addr o) {
            mem.set(o, Obj::ring_prev, last);
            mem.set(last, Obj::ring_next, o);
            last = o;
        };
        for (int i = 0; i < lights; ++i) {
            const Addr o = block(Obj::kSize).block;
            // Lights 3, 7, 11 and so on are directional: one of 4, or 7 of 31.
            const bool directional = i % 4 == 3;
            mem.set(o, Obj::kind, Obj::K_LIGHT);
            mem.set(o, Obj::scale, std::uint16_t{0x100});
            // Spreads the lights over -200 to 199 before the factor of 64: light 11 gets 407 % 400
            // - 200 = -193. As 37 and 53 share no factor with 400, no two lights here have the
            // same x or the same y.
            mem.set(o, Obj::x, (i * 37 % 400 - 200) * 64);
            mem.set(o, Obj::y, (i * 53 % 400 - 200) * 64);
            mem.set(o, Obj::z, (directional ? 1000 : 300) * 64);
            mem.set(o, Obj::intensity, std::int16_t{256});
            mem.set(o, Obj::red, std::int16_t{40});
            mem.set(o, Obj::green, std::int16_t{30});
            mem.set(o, Obj::blue, std::int16_t{20});
            mem.set(o, Obj::reach, static_cast<std::uint16_t>(directional ? 0xFFFF : 5000));
            mem.set(o, Obj::falloff, std::uint16_t{200});
            mem.set(o, Obj::cone, std::uint8_t{127});
            mem.set(o, Obj::light_flags, static_cast<std::uint8_t>(directional ? LF_DIRECTIONAL : 0));
            link(o);
        }
        // Closes the ring. With no lights, last is still the head, so head and tail point at each
        // other; the tail's own ring_next leads back to itself.
        mem.set(last, Obj::ring_next, tail);
        mem.set(tail, Obj::ring_prev, last);
        mem.set(tail, Obj::ring_next, tail);
        obj = block(Obj::kSize).block;
        mem.set(obj, Obj::kind, Obj::K_SHAPE);
        mem.set(obj, Obj::scale, std::uint16_t{0x100});
        mem.set(obj, Obj::radius, std::uint16_t{400});
        // The lights are gathered once, after the ring is complete, so the timed passes do not
        // include the gathering.
        g3_begin_frame(t.k, screen);
        g3_gather_lights(t.k, obj, 0);
        corners = block(kVertices * ScreenVertex::kSize).block;
        // A fixed seed gives every run the same vertices; the 32-bit product wraps by design.
        std::uint32_t s = 0x2545F491;
        for (std::uint32_t i = 0; i < kVertices; ++i) {
            s = s * 1664525u + 1013904223u;
            // Nine bits of s from the given shift, moved to -256 to 255. The three coordinates use
            // separate bits, and the division by 4 narrows the third to -64 to 63.
            const auto c = [&](unsigned shift) { return static_cast<std::int32_t>((s >> shift) & 511) - 256; };
            points.push_back({c(0), c(9), c(18) / 4, 0, 0});
            // A normal toward the lights above, tilted a little.
            normals.push_back(std::uint32_t{static_cast<std::uint8_t>(c(3) / 8)} << 8 |
                              std::uint32_t{static_cast<std::uint8_t>(c(12) / 8)} << 16 | std::uint32_t{120} << 24);
            // Depths run from 500 to 1523, between the near and far values of 100 and 10000.
            mem.set(corners + i * ScreenVertex::kSize, ScreenVertex::depth, static_cast<std::int32_t>(500 + i));
        }
    }

    void pass() {
        for (std::uint32_t i = 0; i < kVertices; ++i)
            light(t.k, points[i], corners + i * ScreenVertex::kSize, normals[i], 0x111);
    }

    // One pointer serves both builds, so the two functions must keep the same signature.
    decltype(&g3_light_vertex_mode) light;
    test::TestKernel t;
    // Empty for the software build. It is made from t.k, so it must stay declared after t: members
    // are destroyed in reverse order, and it has to go before the kernel.
    std::optional<test::AcceleratedGeometry> accelerated;
    Addr screen = 0, obj = 0, corners = 0;
    std::vector<G3LightPoint> points;
    // One normal a word, as signed bytes above an empty low byte: tilts of -32 and 31 with the
    // fixed 120 give 0x781FE000.
    std::vector<std::uint32_t> normals;
};

void BM_LitVertices(benchmark::State& state) {
    Lit lit(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        lit.pass();
        // Reads back a light value from the first corner, so that the pass has a used result.
        benchmark::DoNotOptimize(lit.t.k.mem.u32(lit.corners + ScreenVertex::kLight));
    }
    // Shows how many lights the gathering kept, to be checked against the number asked for.
    state.counters["gathered"] = lit.t.k.lights->gathered_count;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Lit::kVertices);
}
// Six runs: each light count with the accelerated build (soft 0) and the software build (soft 1).
BENCHMARK(BM_LitVertices)->ArgNames({"lights", "soft"})->ArgsProduct({{0, 4, 31}, {0, 1}});

}  // namespace
}  // namespace orvane

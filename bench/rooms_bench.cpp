// Frames per second of large models drawn through their index against the
// same models through the plain face loop: a 16,384-face grid model with
// the camera's sphere over about 1 % of its cells; a model of 64 rooms of
// 250 faces with 4 of them in view. And the room test of 500 objects in a
// 256-room model, with their room words as hints and cleared each frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/faces_state.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/rooms.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "tests/support/shape_builder.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace SF = ShapeFace;

// A 3-D screen: a camera at the world origin looking along +y, focal length 256 on a
// 640 x 480 window, near 100, far 10,000.
struct View3D {
    View3D() {
        t.start();
        mem_reset_arena(t.k, 64);
        Memory& m = t.k.mem;
        const Alloc work = mem_alloc(t.k, WorkBuffer::kSize, Handle::T_WORK | Handle::ZERO_FILL);
        const Alloc marks = mem_alloc(t.k, FaceState::kMarkBlock, Handle::T_WORK | Handle::ZERO_FILL);
        t.k.scr->scratch = marks.record;
        screen = block(Screen::kSize);
        scene = block(Scene::kSize);
        m.set(screen, Screen::cam_scale, std::uint16_t{0x100});
        m.set(screen, Screen::proj_h, std::int16_t{256});
        m.set(screen, Screen::proj_v, std::int16_t{256});
        m.set(screen, Screen::centre_x, std::int16_t{320});
        m.set(screen, Screen::centre_y, std::int16_t{240});
        m.set(screen, Screen::near, 100);
        m.set(screen, Screen::far, 10000);
        m.set(screen, Screen::work_buffer, work.record);
        m.set(screen, Screen::scene, scene);
        for (int i = 0; i < 9; ++i) m.put32(screen + Screen::kDistances + 4 * i, 0xFFFFFFFFu);
        m.put32(screen + Screen::kDistances + 4 * 7, 20000);
        const Addr head = scene + Scene::kHead, tail = scene + Scene::kTail;
        m.set(head, Obj::ring_next, tail);
        m.set(tail, Obj::ring_prev, head);
        m.set(tail, Obj::ring_next, tail);
        t.k.target.x1 = t.k.target.y1 = 0;
        t.k.target.x2 = 639;
        t.k.target.y2 = 479;
    }
    Addr block(std::uint32_t n) { return mem_alloc(t.k, n, Handle::T_WORK | Handle::ZERO_FILL).block; }
    // An item slot for an object's item: it holds the item's offset from itself.
    Addr item_slot(Addr item) {
        const Addr slot = block(4);
        t.k.mem.put32(slot, item - slot);
        return slot;
    }
    Addr load(const test::ShapeBytes& b) {
        const Addr a = block(static_cast<std::uint32_t>(b.size()));
        t.k.mem.write(a, b);
        return a;
    }
    Addr add(Addr shape, std::int32_t x, std::int32_t y, std::int32_t z, std::uint16_t radius) {
        Memory& m = t.k.mem;
        const Addr o = block(Obj::kSize);
        m.set(o, Obj::kind, Obj::K_SHAPE);
        m.set(o, Obj::scale, std::uint16_t{0x100});
        m.set(o, Obj::x, x * 64);
        m.set(o, Obj::y, y * 64);
        m.set(o, Obj::z, z * 64);
        m.set(o, Obj::item, item_slot(shape));
        m.set(o, Obj::radius, radius);
        const Addr tail = scene + Scene::kTail, last = m.get(tail, Obj::ring_prev);
        m.set(o, Obj::ring_prev, last);
        m.set(o, Obj::ring_next, tail);
        m.set(last, Obj::ring_next, o);
        m.set(tail, Obj::ring_prev, o);
        return o;
    }
    void sphere(std::int16_t y, std::int16_t z, std::uint16_t r) {
        t.k.mem.set(screen, Screen::sphere_y, y);
        t.k.mem.set(screen, Screen::sphere_z, z);
        t.k.mem.set(screen, Screen::sphere_radius, r);
    }
    void frame() {
        g3_begin_frame(t.k, screen);
        for (const Addr o : g3_scene_objects(t.k.mem, screen)) g3_draw_scene_object(t.k, o, screen);
    }
    test::TestKernel t;
    Addr screen = 0, scene = 0;
};

// Triangles on a grid of w x h squares of side 10 at depth y, two a
// square, sharing their corners (the mark block holds some 16,000
// vertices); centred on x0, z0. Appends to s; gives the first face.
std::size_t add_triangles(test::ShapeDef& s, int w, int h, std::int16_t x0, std::int16_t y, std::int16_t z0) {
    const auto base = static_cast<std::uint16_t>(s.vertices.size());
    const std::size_t first = s.faces.size();
    for (int z = 0; z <= h; ++z)
        for (int x = 0; x <= w; ++x)
            s.vertices.push_back({static_cast<std::int16_t>(x0 + x * 10 - w * 5), y,
                                  static_cast<std::int16_t>(z0 + z * 10 - h * 5)});
    for (int z = 0; z < h; ++z)
        for (int x = 0; x < w; ++x) {
            const auto v = static_cast<std::uint16_t>(base + z * (w + 1) + x);
            const auto up = static_cast<std::uint16_t>(v + w + 1);
            for (const std::array<std::uint16_t, 4> idx :
                 {std::array<std::uint16_t, 4>{up, static_cast<std::uint16_t>(up + 1), v, 0},
                  std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(up + 1), static_cast<std::uint16_t>(v + 1), v, 0}}) {
                test::ShapeFaceDef f;
                f.index = idx;
                f.ny = -127;
                s.faces.push_back(f);
            }
        }
    return first;
}

// 16,384 triangles on 128 x 64 squares from -640 to 640 on x and -320 to
// 320 on z, in cells of 32 units: 40 x 1 x 20.
test::ShapeBytes grid_model(bool indexed) {
    test::ShapeDef s;
    add_triangles(s, 128, 64, 0, 0, 0);
    test::GridDef g;
    g.min = {-640, -16, -320};
    g.max = {639, 15, 319};
    g.shift = {5, 5, 5};
    g.count = {40, 1, 20};
    g.cells.resize(800);
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
        const test::ShapeVertexDef& a = s.vertices[s.faces[i].index[2]];
        g.cells[static_cast<std::size_t>(((a.z + 320) >> 5) * 40 + ((a.x + 640) >> 5))].push_back(
            static_cast<std::uint16_t>(i));
    }
    return indexed ? test::build_grid_shape(s, g) : test::build_shape(s);
}

void BM_GridModel(benchmark::State& state) {
    View3D sc;
    sc.add(sc.load(grid_model(state.range(0) != 0)), 0, 1000, 0, 30000);
    // 9 of the 800 cells, near the middle of the model.
    sc.sphere(1000, 16, 30);
    for (auto _ : state) {
        sc.frame();
        benchmark::DoNotOptimize(sc.t.k.g3->filed);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["filed"] = sc.t.k.g3->filed;
}
BENCHMARK(BM_GridModel)->ArgName("indexed")->Arg(0)->Arg(1);

// 64 rooms along the depth axis, 1,000 deep, each with 250 small quads at
// its middle and a portal to the next; the camera's sphere reaches 4.
test::ShapeBytes room_model(bool indexed, int rooms, int faces_per_room, int depth) {
    const int base = -rooms * depth / 2;
    test::ShapeDef s;
    const auto quad = [&](std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t h, std::uint32_t flags) {
        const auto base = static_cast<std::uint16_t>(s.vertices.size());
        s.vertices.push_back({static_cast<std::int16_t>(x - h), y, static_cast<std::int16_t>(z + h)});
        s.vertices.push_back({static_cast<std::int16_t>(x + h), y, static_cast<std::int16_t>(z + h)});
        s.vertices.push_back({static_cast<std::int16_t>(x + h), y, static_cast<std::int16_t>(z - h)});
        s.vertices.push_back({static_cast<std::int16_t>(x - h), y, static_cast<std::int16_t>(z - h)});
        test::ShapeFaceDef f;
        f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
                   static_cast<std::uint16_t>(base + 3)};
        f.ny = -127;
        f.flags = flags;
        s.faces.push_back(f);
        return static_cast<std::uint16_t>(s.faces.size() - 1);
    };
    test::RoomModelDef rm;
    for (int r = 0; r < rooms; ++r) {
        test::RoomDef d;
        d.first_face = static_cast<std::uint16_t>(s.faces.size());
        d.face_count = static_cast<std::uint16_t>(faces_per_room);
        if (faces_per_room == 250)
            add_triangles(s, 25, 5, 0, static_cast<std::int16_t>(base + r * depth + depth / 2), 0);
        else
            quad(0, static_cast<std::int16_t>(base + r * depth + depth / 2), 0, 5, SF::F_QUAD);
        d.min = {-500, base + r * depth, -500};
        d.max = {500, base + (r + 1) * depth - 1, 500};
        rm.rooms.push_back(d);
    }
    for (int r = 0; r + 1 < rooms; ++r) {
        const std::uint16_t p = quad(0, static_cast<std::int16_t>(base + (r + 1) * depth), 0, 200, SF::F_QUAD | SF::F_PORTAL);
        rm.rooms[static_cast<std::size_t>(r)].portals.push_back({p, 1, r + 1});
        rm.rooms[static_cast<std::size_t>(r) + 1].portals.push_back({p, -1, r});
    }
    if (!indexed) {
        // The plain loop draws the portals' faces too; keep them out of sight.
        for (test::ShapeFaceDef& f : s.faces)
            if (f.flags & SF::F_PORTAL) f.ny = 127;
        return test::build_shape(s);
    }
    return test::build_room_shape(s, rm);
}

void BM_RoomModel(benchmark::State& state) {
    View3D sc;
    // The camera in room 30, 100 from its start; the sphere reaches the
    // portals to rooms 31 to 33.
    sc.add(sc.load(room_model(state.range(0) != 0, 64, 250, 500)), 0, 16000 - 30 * 500 - 100, 0, 30000);
    sc.sphere(0, 0, 1500);
    for (auto _ : state) {
        sc.frame();
        benchmark::DoNotOptimize(sc.t.k.g3->filed);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["filed"] = sc.t.k.g3->filed;
    state.counters["walked"] = sc.t.k.frame3d->rooms.walks;
}
BENCHMARK(BM_RoomModel)->ArgName("indexed")->Arg(0)->Arg(1);

void BM_RoomSphereVisible(benchmark::State& state) {
    View3D sc;
    const Addr level = sc.add(sc.load(room_model(true, 256, 1, 250)), 0, 0, 0, 30000);
    sc.t.k.mem.set(level, Obj::room_state, 0x01000000u);  // the tag a put gives
    const Addr thing = sc.load(test::build_shape(test::quad_grid_shape(1, 10)));
    std::mt19937 rng(45);
    std::uniform_int_distribution<int> y(-31990, 31990);
    std::vector<Addr> objs;
    const Addr all = sc.block(500 * Obj::kSize), thing_slot = sc.item_slot(thing);
    for (int i = 0; i < 500; ++i) {
        const Addr o = all + static_cast<Addr>(i) * Obj::kSize;
        sc.t.k.mem.set(o, Obj::kind, Obj::K_SHAPE);
        sc.t.k.mem.set(o, Obj::scale, std::uint16_t{0x100});
        sc.t.k.mem.set(o, Obj::y, y(rng) * 64);
        sc.t.k.mem.set(o, Obj::item, thing_slot);
        objs.push_back(o);
    }
    const bool hints = state.range(0) != 0;
    sc.sphere(0, 0, 30000);
    sc.frame();
    for (auto _ : state) {
        for (const Addr o : objs) {
            if (!hints) sc.t.k.mem.set(o, Obj::room_state, 0u);
            benchmark::DoNotOptimize(room_sphere_visible(sc.t.k, o, 0, 0, 0, 10));
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoomSphereVisible)->ArgName("hints")->Arg(0)->Arg(1);

}  // namespace
}  // namespace orvane

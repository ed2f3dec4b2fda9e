// What a probe touches: a probe against a 16,384-face grid floor through
// its index against the same faces as a plain model; and the face test on
// faces that all pass the reach test against a plain double-precision
// sphere-triangle test of the same faces, on corners copied into doubles
// beforehand and on the model's own face records and vertices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/coll.h"
#include "engine/matrix_state.h"
#include "engine/rooms.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "tests/engine/coll_reference.h"
#include "tests/support/shape_builder.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace SF = ShapeFace;

// Sets up a small arena holding one model and one probe and times sphere-against-model tests on
// it, with double-precision versions of the face test as a yardstick. The helpers build on each
// other: block gives zeroed memory, item copies a model into it, shape wraps an item in an object,
// and test runs a probe against such an object. Search settings live in s.p, which a benchmark
// fills in before it calls test. Nothing is freed while a scene lives, so no freed block makes the
// arena move the addresses the helpers return. Object positions are given in whole units and
// stored times 64.
struct CollScene {
    CollScene() {
        t.start();
        mem_reset_arena(t.k, 64);
    }
    Addr block(std::uint32_t n) { return mem_alloc(t.k, n, Handle::T_WORK | Handle::ZERO_FILL).block; }
    Addr object(std::uint8_t kind, std::int32_t x, std::int32_t y, std::int32_t z, std::uint16_t radius) {
        Memory& m = t.k.mem;
        const Addr o = block(Obj::kSize);
        m.set(o, Obj::kind, kind);
        m.set(o, Obj::scale, std::uint16_t{0x100});
        m.set(o, Obj::x, x * 64);
        m.set(o, Obj::y, y * 64);
        m.set(o, Obj::z, z * 64);
        m.set(o, Obj::radius, radius);
        return o;
    }
    Addr item(const test::ShapeBytes& b) {
        const Addr a = block(static_cast<std::uint32_t>(b.size()));
        t.k.mem.write(a, b);
        t.k.mem.set(a, ShapeItem::radius, std::uint16_t{60000});
        return a;
    }
    Addr shape(const test::ShapeBytes& b) {
        const Addr a = item(b);
        const Addr o = object(Obj::K_SHAPE, 0, 0, 0, 60000);
        // The object names its item through a slot holding the item's offset.
        const Addr slot = block(4);
        t.k.mem.put32(slot, a - slot);
        t.k.mem.set(o, Obj::item, slot);
        return o;
    }
    bool test(Addr probe, Addr target) { return coll_test_sphere_model(t.k.mem, *t.k.mtx, s, probe, target); }
    test::TestKernel t;
    CollState s;
};

// A floor of w x h squares of side `side` at z = 0, two triangles a
// square, facing up, centred on the origin.
test::ShapeDef floor_triangles(int w, int h, std::int16_t side) {
    test::ShapeDef s;
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x)
            s.vertices.push_back({static_cast<std::int16_t>((x - w / 2) * side),
                                  static_cast<std::int16_t>((y - h / 2) * side), 0});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Indices are 16 bits wide, so (w + 1) x (h + 1) must not pass 65,536; the larger
            // floor here has 129 x 65 = 8,385 vertices. Row and column order matters to
            // grid_floor, which works back from a face's number to its square.
            const auto v = static_cast<std::uint16_t>(y * (w + 1) + x);
            const auto up = static_cast<std::uint16_t>(v + w + 1);
            for (const std::array<std::uint16_t, 4> idx :
                 {std::array<std::uint16_t, 4>{v, static_cast<std::uint16_t>(v + 1), up, 0},
                  std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(up + 1), up, 0}}) {
                test::ShapeFaceDef f;
                f.index = idx;
                f.nz = 127;
                // Integer division, so the sides used here, 10 and 4, both give 1; the + 1 keeps
                // short sides from ending up with a reach of 0.
                f.flags = (static_cast<std::uint32_t>(side) / 64 + 1) << SF::kReachShift;
                s.faces.push_back(f);
            }
        }
    return s;
}

// 16,384 triangles on 128 x 64 squares of side 10, in cells of 32 units.
test::ShapeBytes grid_floor(bool indexed) {
    test::ShapeDef s = floor_triangles(128, 64, 10);
    test::GridDef g;
    g.min = {-640, -320, -16};
    g.max = {639, 319, 15};
    // 1,280 by 640 units in cells of 32 make 40 columns and 20 rows, the 800 cells sized below.
    g.shift = {5, 5, 5};
    g.count = {40, 20, 1};
    g.cells.resize(800);
    // Each triangle in every cell its square touches.
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
        const int x = static_cast<int>(i / 2 % 128) * 10, y = static_cast<int>(i / 2 / 128) * 10;
        // The far edge of the last square falls on the border: (1270 + 10) >> 5 is 40, so without
        // the clamp a face would be filed outside its row, or past the end of the cells.
        for (int cy = y >> 5; cy <= std::min((y + 10) >> 5, 19); ++cy)
            for (int cx = x >> 5; cx <= std::min((x + 10) >> 5, 39); ++cx)
                g.cells[static_cast<std::size_t>(cy * 40 + cx)].push_back(static_cast<std::uint16_t>(i));
    }
    // Both forms come from the same s, so faces and their order are equal and only the index
    // differs.
    return indexed ? test::build_grid_shape(s, g) : test::build_shape(s);
}

// The probe's centre is 8 above the floor with radius 10, so it overlaps by 2 units. The hit
// counter shows the last probe's answer, which should be the same with and without the index.
void BM_CollGridProbe(benchmark::State& state) {
    const auto owner = std::make_unique<CollScene>();
    CollScene& sc = *owner;
    const Addr floor = sc.shape(grid_floor(state.range(0) != 0));
    const Addr probe = sc.object(Obj::K_VOLUME, 3, 4, 8, 10);
    coll_set_back(sc.s.p, {0, 0, 6 * 64});
    sc.s.p.detail = COLL_SWEPT;
    sc.s.p.nearest = 1;
    sc.s.p.class_mask = 0xFFFF;
    bool hit = false;
    for (auto _ : state) {
        // Nearest mode keeps its closest result here. Putting back the largest value before each
        // probe makes every iteration start without the last one's answer.
        sc.s.p.best = 0x7FFFFFFF;
        hit = sc.test(probe, floor);
        benchmark::DoNotOptimize(hit);
    }
    state.counters["hit"] = hit;
    state.counters["probes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollGridProbe)->ArgName("indexed")->Arg(0)->Arg(1);

// 512 triangles of a 16 x 16 floor of side 4 under a probe of radius 40
// whose reach covers them all; nearest mode, so every face is tested whole.
constexpr int kSide = 16;
test::ShapeDef near_faces() { return floor_triangles(kSide, kSide, 4); }

void BM_CollFaceTest(benchmark::State& state) {
    const auto owner = std::make_unique<CollScene>();
    CollScene& sc = *owner;
    const Addr floor = sc.shape(test::build_shape(near_faces()));
    const Addr probe = sc.object(Obj::K_VOLUME, 1, 2, 20, 40);
    // Clears all settings, so it has to come before the two lines that follow.
    sc.s.p = {};
    sc.s.p.nearest = 1;
    sc.s.p.class_mask = 0xFFFF;
    for (auto _ : state) {
        sc.s.p.best = 0x7FFFFFFF;
        benchmark::DoNotOptimize(sc.test(probe, floor));
    }
    state.counters["faces/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2 * kSide * kSide,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollFaceTest);

// Copies three corners of three doubles per face in advance, so the loop times the arithmetic
// alone, without decoding. Coordinates stay in whole units, and the centre is the same as the
// probe's in BM_CollFaceTest.
void BM_CollFaceDoubleReference(benchmark::State& state) {
    const test::ShapeDef s = near_faces();
    std::vector<double> corners;
    for (const test::ShapeFaceDef& f : s.faces)
        for (int i = 0; i < 3; ++i) {
            const test::ShapeVertexDef& v = s.vertices[f.index[i]];
            corners.insert(corners.end(), {double(v.x), double(v.y), double(v.z)});
        }
    const double centre[3] = {1, 2, 20};
    for (auto _ : state) {
        double nearest = 1e300;
        // Nine doubles make one triangle, hence the stride. The centre is 20 straight above a
        // point of the floor, so the nearest distance is 20, and faces at 40 or more are computed
        // but not taken.
        for (std::size_t i = 0; i < corners.size(); i += 9) {
            const double d = test::triangle_distance(&corners[i], &corners[i + 3], &corners[i + 6], centre);
            if (d < 40 && d < nearest) nearest = d;
        }
        benchmark::DoNotOptimize(nearest);
    }
    state.counters["faces/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2 * kSide * kSide,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollFaceDoubleReference);

// The same double test reading the model as ours does: each face record,
// its checked vertex indices and 16-bit vertices, turned into doubles.
void BM_CollFaceModelDoubleReference(benchmark::State& state) {
    const auto owner = std::make_unique<CollScene>();
    CollScene& sc = *owner;
    Memory& mem = sc.t.k.mem;
    // A bare item is enough, since the arrays are read directly and no object is tested.
    const ModelArrays a = room_model_arrays(mem, sc.item(test::build_shape(near_faces())));
    const MemView fv = mem.view_of(a.faces, a.face_count * ShapeFace::kSize);
    const MemView vv = mem.view_of(a.vertices, a.vertex_count * ShapeVertex::kSize);
    // Checked before any pointer is taken, because the loop reads raw bytes and makes no further
    // range check on the arrays. The return keeps the loop from running after the error.
    if (!fv.holds(a.faces, a.face_count * ShapeFace::kSize) || !vv.holds(a.vertices, a.vertex_count * ShapeVertex::kSize)) {
        state.SkipWithError("the model's arrays leave memory");
        return;
    }
    const std::uint8_t* faces = fv.at(a.faces);
    const std::uint8_t* vertices = vv.at(a.vertices);
    const double centre[3] = {1, 2, 20};
    const auto corner = [&](const std::uint8_t* v, double out[3]) {
        // The cast brings back the sign: stored 0xFFE0 becomes -32, not 65,504.
        for (int i = 0; i < 3; ++i) out[i] = static_cast<std::int16_t>(le16(v + 2 * i));
    };
    double nearest = 1e300;
    for (auto _ : state) {
        nearest = 1e300;
        for (std::uint32_t f = 0; f < a.face_count; ++f) {
            const std::uint8_t* rec = faces + f * ShapeFace::kSize;
            const std::uint32_t i0 = le16(rec + SF::index(0).off), i1 = le16(rec + SF::index(1).off),
                                i2 = le16(rec + SF::index(2).off);
            // An index past the vertex array would read outside the view, so such a face is passed
            // over; it still counts in faces/s.
            if (i0 >= a.vertex_count || i1 >= a.vertex_count || i2 >= a.vertex_count) continue;
            double v0[3], v1[3], v2[3];
            corner(vertices + i0 * ShapeVertex::kSize, v0);
            corner(vertices + i1 * ShapeVertex::kSize, v1);
            corner(vertices + i2 * ShapeVertex::kSize, v2);
            const double d = test::triangle_distance(v0, v1, v2, centre);
            if (d < 40 && d < nearest) nearest = d;
        }
        benchmark::DoNotOptimize(nearest);
    }
    // The pre-copied test's answer, from the shape's definition.
    const test::ShapeDef def = near_faces();
    double expected = 1e300;
    for (const test::ShapeFaceDef& f : def.faces) {
        double v[3][3];
        for (int i = 0; i < 3; ++i) {
            const test::ShapeVertexDef& sv = def.vertices[f.index[i]];
            v[i][0] = sv.x, v[i][1] = sv.y, v[i][2] = sv.z;
        }
        const double d = test::triangle_distance(v[0], v[1], v[2], centre);
        if (d < 40 && d < expected) expected = d;
    }
    // An exact comparison of doubles works here: both sides hand the same small integers, which
    // doubles hold exactly, to the same function. A difference therefore means that the records
    // were decoded wrongly, and the run is reported as an error.
    if (nearest != expected)
        state.SkipWithError(("the model's faces give " + std::to_string(nearest) + ", the pre-copied corners " +
                             std::to_string(expected))
                                .c_str());
    state.counters["faces/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * a.face_count,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollFaceModelDoubleReference);

}  // namespace
}  // namespace orvane

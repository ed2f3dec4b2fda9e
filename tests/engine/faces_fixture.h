// A face stage set up by hand for the face tests of either build: a
// 640 x 480 window, the work buffer and the mark block, and one object.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "tests/engine/accelerated_geometry.h"
#include "tests/support/shape_builder.h"
#include "tests/support/test_host.h"

namespace orvane::test {

constexpr std::int32_t kOne = 1 << 24;  // an exact unit rotation keeps the arithmetic readable
constexpr std::int32_t kFocal = 256, kCentreX = 320, kCentreY = 240;

// A 640 x 480 screen with focal length 256, near distance 100 and far
// distance 10,000, and an object straight ahead of the camera at a depth of
// choice: model point (x, y, z) lies at camera (x, depth + y, z).
class FacesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        t.start();
        accelerated.emplace(k());
        mem_reset_arena(k(), 64);
        work = block(WorkBuffer::kSize);
        marks = block(FaceState::kMarkBlock);
        obj = block(Obj::kSize);
        m().set(obj, Obj::kind, Obj::K_SHAPE);
        st().win_x1 = 0;
        st().win_y1 = 0;
        st().win_x2 = 639 * 16;
        st().win_y2 = 479 * 16;
        st().focal_x16 = st().focal_y16 = kFocal * 16;
        st().centre_x16 = kCentreX * 16;
        st().centre_y16 = kCentreY * 16;
        st().screen_near = 100;
        st().screen_far = 10000;
        st().screen_lighting = 0;
        st().far_distance = 10000;
        st().texture_distance = 20000;
        st().half_res_distance = st().perspective_1 = st().perspective_2 = st().perspective = -1;
        g3_reset_buckets(st(), work);
        place(1000);
    }

    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }
    FaceState& st() { return *t.k.g3; }
    Addr block(std::uint32_t n) { return mem_alloc(k(), n, Handle::T_WORK | Handle::ZERO_FILL).block; }
    Addr load(const std::vector<std::uint8_t>& bytes) {
        const Addr a = block(static_cast<std::uint32_t>(bytes.size()));
        m().write(a, bytes);
        return a;
    }

    void place(std::int32_t depth) {
        for (ViewTransform& v : st().view) {
            v.m = Matrix{};
            v.m.r = {{{kOne, 0, 0}, {0, kOne, 0}, {0, 0, kOne}}};
            v.m.t = {0, depth * 64, 0};
            v.focal_x16 = v.focal_y16 = kFocal * 16;
            v.centre_x16 = kCentreX * 16;
            v.centre_y16 = kCentreY * 16;
            v.far500 = 10500;
        }
        st().camera_in_model = {0, -depth, 0};
    }

    // Begins the model and draws all its faces; false when it was refused.
    bool draw(Addr shape) {
        if (!g3_begin_model(k(), obj, shape, marks)) return false;
        st().lighting = st().screen_lighting;
        g3_draw_faces(k());
        return true;
    }
    bool draw(const ShapeDef& s) { return draw(load(build_shape(s))); }

    std::vector<Addr> records() {
        std::vector<Addr> r;
        for (std::uint32_t i = 0; i < st().filed; ++i) r.push_back(work + i * FaceRecord::kSize);
        return r;
    }
    std::int32_t corner(Addr rec, int i, Field<std::int32_t> f) { return m().get(rec + FaceRecord::corner(i), f); }
    std::uint8_t corner(Addr rec, int i, Field<std::uint8_t> f) { return m().get(rec + FaceRecord::corner(i), f); }
    std::vector<int> us(Addr rec, int n) {
        std::vector<int> u;
        for (int i = 0; i < n; ++i) u.push_back(corner(rec, i, ScreenVertex::u));
        return u;
    }

    TestKernel t;
    std::optional<AcceleratedGeometry> accelerated;
    Addr work = 0, marks = 0, obj = 0;
};

}  // namespace orvane::test

// The walk: a step up, the horizontal move tested against what stands in
// the way, then a probe down for the ground, whose height the entity takes.
// What stops it is told by a marker in the result list: -2 nothing below,
// -3 ground too steep, -4 ground of the class that ends a walk.
#include "engine/matrix.h"
#include "kernel/anim.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/entity.h"
#include "kernel/kernel.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

constexpr std::uint16_t kEndsWalk = 0x8000;  // a ground class bit

void scan(Kernel& k, const ColWalkProbe& probe) {
    if (probe.object != nullptr) col_test_with_object(k, *probe.object);
    else col_test_with_item(k, probe.item);
}

// The list holding only the marker, a script value.
void marker(Kernel& k, std::int32_t v) {
    col_results_clear(k);
    col_results_add(k, static_cast<std::uint32_t>(v * 64), 0);
    col_results_end(k);
}

void set_position(Memory& m, Addr own, const Pose& p) {
    m.set(own, Obj::x, p.x);
    m.set(own, Obj::y, p.y);
    m.set(own, Obj::z, p.z);
    m.set(own, Obj::transform_slot, std::uint16_t{0});
}

}  // namespace

void col_reset(Kernel& k) {
    k.col->walk_height = 0;
    k.col->walk_pitch = 0;
}

std::array<std::uint16_t, 2> col_walk(Kernel& k, const ColWalk& w, const ColWalkProbe& probe) {
    Memory& m = k.mem;
    ColState& c = *k.col;
    ColParams& p = c.p;
    k.collect_all = 0;
    const auto low = static_cast<std::uint8_t>(w.mode);
    if (low == 1) c.walk_height = 0;
    if (low == 2) c.walk_pitch = 0;
    if (w.mode & 0x100) return {0, 0};
    const bool fall_back = (w.mode & 0x200) != 0;
    const Addr own = vm_ctx(k) + Entity::kOwnObj;
    const Pose start = pose_of(m, own);
    c.last_info = 0;
    auto left = static_cast<std::uint8_t>(w.iterations);
    const std::int32_t mx = p.move[0], my = p.move[1];
    for (;;) {
        const Pose before = pose_of(m, own);
        m.set(own, Obj::z, mtx_wrap_add(before.z, w.step));
        if (mx != 0 || my != 0) {
            p.move = {mx, my, 0};
            p.steps = 1;
            p.detail = 0x11;
            p.nearest = 0;
            scan(k, probe);
            if (c.results.count != 0) {
                m.set(own, Obj::z, before.z);
                break;
            }
        }
        p.move = {0, 0, w.step != 0 ? mtx_wrap32(std::int64_t{w.step} * -2) : -2};
        p.steps = 1;
        p.detail = 0x03;
        p.nearest = (w.mode & 0x400) ? 1 : 0;
        scan(k, probe);
        p.move = {mx, my, p.move[2]};
        if (c.results.count == 0) {
            if (fall_back) set_position(m, own, before);
            marker(k, -2);
            c.geo.hit.normal_a = c.geo.hit.normal_b = 0;
            break;
        }
        const std::int32_t z = mtx_wrap_sub(c.geo.hit.contact[2], c.probe_offset[2]);
        m.set(own, Obj::z, z);
        m.set(own, Obj::transform_slot, std::uint16_t{0});
        if ((static_cast<std::uint16_t>(c.last_info >> 16) & p.class_mask) & kEndsWalk) {
            marker(k, -4);
            break;
        }
        // The ground's steepness: how far the way from the probe's centre
        // down to the surface leans from straight down.
        const MtxPoint& s = c.geo.hit.surface;
        const MtxPoint& t = c.geo.hit.contact;
        const auto elevation = static_cast<std::int16_t>(
            mtx_vector_angles(mtx_wrap_sub(s[0], t[0]), mtx_wrap_sub(s[1], t[1]), mtx_wrap_sub(s[2], t[2])).elevation);
        if (w.slope != 0 && -std::int32_t{elevation} < w.slope) {
            if (z > before.z || fall_back) set_position(m, own, before);
            else marker(k, -3);
            break;
        }
        col_results_clear(k);
        col_results_end(k);
        if (--left == 0) break;
    }
    if (w.iterations <= 0) set_position(m, own, start);
    p.detail = 0;
    p.nearest = 0;
    return {c.geo.hit.normal_a, c.geo.hit.normal_b};
}

}  // namespace orvane

// The collision tests' scans: after each step the probe is tried against
// the objects of its Scene, boxes against boxes and spheres against volumes
// and models, and the objects hit go into the result list.
#include <algorithm>

#include "engine/coll.h"
#include "engine/frame_setup.h"
#include "engine/matrix.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/kernel.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

constexpr std::uint8_t kHidden = 0x04;      // attribute: not shown, not hit
constexpr std::uint8_t kSphereOnly = 0x02;  // a shape's draw flag: hit as its collision sphere
// Parent links are words scripts can write: a chain longer than the
// transforms follow is cut where they cut it.
constexpr std::uint32_t kMaxParents = 256;

// --- the nodes met --------------------------------------------------------------

void seen_begin(ColSeenNodes& s) {
    if (s.addr.empty()) {
        s.addr.assign(256, 0);
        s.stamp.assign(256, 0);
    }
    if (++s.now == 0) {
        std::fill(s.stamp.begin(), s.stamp.end(), 0u);
        s.now = 1;
    }
    s.used = 0;
}

std::size_t slot_of(const ColSeenNodes& s, Addr a) {
    std::uint32_t h = (a >> 2) * 2654435761u;
    return (h ^ (h >> 15)) & (s.addr.size() - 1);
}

bool seen_insert(ColSeenNodes& s, Addr a);

void seen_grow(ColSeenNodes& s) {
    std::vector<Addr> old_addr(s.addr.size() * 2, 0);
    std::vector<std::uint32_t> old_stamp(s.addr.size() * 2, 0);
    old_addr.swap(s.addr);
    old_stamp.swap(s.stamp);
    s.used = 0;
    for (std::size_t i = 0; i < old_addr.size(); ++i)
        if (old_stamp[i] == s.now) seen_insert(s, old_addr[i]);
}

// True the first time a walk meets the node.
bool seen_insert(ColSeenNodes& s, Addr a) {
    if ((s.used + 1) * 2 > s.addr.size()) seen_grow(s);
    for (std::size_t i = slot_of(s, a);; i = (i + 1) & (s.addr.size() - 1)) {
        if (s.stamp[i] != s.now) {
            s.stamp[i] = s.now;
            s.addr[i] = a;
            ++s.used;
            return true;
        }
        if (s.addr[i] == a) return false;
    }
}

// Calls fn for each object of the Scene's ring from the head, the sentinels
// left out, until fn returns true. The walk ends at the tail, at a node
// outside memory, or at one it has met.
template <class Fn>
void for_each_in_scene(Kernel& k, Addr scene, Fn&& fn) {
    Memory& m = k.mem;
    if (!m.mapped(scene, Scene::kSize)) return;
    const Addr head = scene + Scene::kHead, tail = scene + Scene::kTail;
    ColSeenNodes& seen = k.col->seen;
    seen_begin(seen);
    seen_insert(seen, head);
    for (Addr node = m.get(head, Obj::ring_next); node != tail && node != 0 && m.mapped(node, Obj::kSize) &&
                                                  seen_insert(seen, node);
         node = m.get(node, Obj::ring_next))
        if (fn(node)) return;
}

// The Scene a probe names, 0 for none.
Addr scene_of(Kernel& k, Addr probe) {
    const std::uint16_t off = k.mem.get(probe, Obj::scene);
    return off == 0 || k.main_ctx == 0 ? 0 : k.main_ctx + off;
}

// What the scan passes over whatever its kind.
bool passed_over(const Memory& m, Addr obj, std::uint16_t mask, std::uint16_t owner) {
    return (m.get(obj, Obj::klass) & mask) == 0 || (m.get(obj, Obj::draw_flags) & Obj::DF_RELOAD) ||
           (m.get(obj, Obj::attributes) & kHidden) || m.get(obj, Obj::owner) == owner;
}

std::uint32_t object_info(const Memory& m, Addr obj) {
    return std::uint32_t{static_cast<std::uint16_t>(m.get(obj, Obj::report))} |
           std::uint32_t{m.get(obj, Obj::klass)} << 16;
}

// The owner's handle, and the object's offset from the owner's context.
std::uint32_t entry_of(Kernel& k, Addr obj) {
    const std::uint16_t owner = k.mem.get(obj, Obj::owner);
    const Addr rec = ent_handle_record(k, owner);
    const Addr off = rec != 0 ? obj - mem_object(k, rec) : 0;
    return std::uint32_t{owner} | (off & 0xFFFF) << 16;
}

// Appends a hit; false when the scan stops there: at the first hit unless
// collect-all is set, and at a full list.
bool append(Kernel& k, Addr obj, std::uint32_t info) {
    ColState& c = *k.col;
    c.last_info = info;
    if (!col_results_add(k, entry_of(k, obj), info) || !k.collect_all) {
        c.stop = true;
        return false;
    }
    return true;
}

struct Sphere {
    std::uint16_t r = 0;
    std::int16_t x = 0, y = 0, z = 0;
};
Sphere sphere_of(const Memory& m, Addr obj) {
    return {m.get(obj, Obj::radius), m.get(obj, Obj::centre_x), m.get(obj, Obj::centre_y), m.get(obj, Obj::centre_z)};
}
void set_sphere(Memory& m, Addr obj, const Sphere& s) {
    m.set(obj, Obj::radius, s.r);
    m.set(obj, Obj::centre_x, s.x);
    m.set(obj, Obj::centre_y, s.y);
    m.set(obj, Obj::centre_z, s.z);
}

// A shape's collision sphere in place of its own sphere fields while it is
// in the way; they come back when it goes. Nothing stands in for a shape
// without its item.
class StandIn {
public:
    StandIn(Memory& m, Addr obj) : m_(m), obj_(obj) {
        const Addr shape = g3_object_item(m, obj, ShapeItem::kSize);
        if (shape == 0) return;
        saved_ = sphere_of(m, obj);
        set_sphere(m, obj, {m.get(shape, ShapeItem::coll_radius), m.get(shape, ShapeItem::coll_x),
                            m.get(shape, ShapeItem::coll_y), m.get(shape, ShapeItem::coll_z)});
        ok_ = true;
    }
    ~StandIn() {
        if (ok_) set_sphere(m_, obj_, saved_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    bool ok() const { return ok_; }

private:
    Memory& m_;
    Addr obj_;
    Sphere saved_;
    bool ok_ = false;
};

// A box probe against the boxes of a Scene.
void scan_boxes(Kernel& k, Addr probe, Addr scene) {
    Memory& m = k.mem;
    const ColBox pb = col_probe_box(m, probe);
    const std::uint16_t mask = k.col->p.class_mask, owner = m.get(probe, Obj::owner);
    for_each_in_scene(k, scene, [&](Addr obj) {
        if (m.get(obj, Obj::kind) != Obj::K_BOX || passed_over(m, obj, mask, owner)) return false;
        if (!col_box_overlap(pb, col_probe_box(m, obj))) return false;
        return !append(k, obj, object_info(m, obj));
    });
}

}  // namespace

ColBox col_probe_box(const Memory& m, Addr box) {
    std::array<std::int64_t, 3> p{};
    std::uint32_t depth = 0;
    for (Addr o = box; o != 0 && depth < kMaxParents && m.mapped(o, Obj::kSize); o = m.get(o, Obj::parent), ++depth) {
        p[0] += m.get(o, Obj::x);
        p[1] += m.get(o, Obj::y);
        p[2] += m.get(o, Obj::z);
    }
    const std::int64_t corner[3] = {m.get(box, Obj::box_x), m.get(box, Obj::box_y), m.get(box, Obj::box_z)};
    const std::int64_t size[3] = {m.get(box, Obj::box_sx), m.get(box, Obj::box_sy), m.get(box, Obj::box_sz)};
    ColBox b;
    for (int i = 0; i < 3; ++i) {
        b.lo[i] = p[i] + corner[i];
        b.hi[i] = b.lo[i] + size[i];
    }
    if (m.get(box, Obj::attributes) & Obj::A_MIRROR) {
        b.lo[0] = p[0] - corner[0] - size[0];
        b.hi[0] = p[0] - corner[0];
    }
    return b;
}

bool col_box_overlap(const ColBox& a, const ColBox& b) {
    for (int i = 0; i < 3; ++i)
        if (a.lo[i] > b.hi[i] || b.lo[i] > a.hi[i]) return false;
    return true;
}

void col_scan_scene(Kernel& k, Addr probe) {
    Memory& m = k.mem;
    const std::uint8_t kind = m.get(probe, Obj::kind);
    if (kind == Obj::K_VOLUME) {
        col_scan_spheres(k, probe);
    } else if (kind == Obj::K_SHAPE) {
        const StandIn s(m, probe);
        if (s.ok()) col_scan_spheres(k, probe);
    } else {
        const Addr scene = scene_of(k, probe);
        if (scene != 0) scan_boxes(k, probe, scene);
    }
}

void col_scan_spheres(Kernel& k, Addr probe) {
    Memory& m = k.mem;
    ColState& c = *k.col;
    CollState& g = c.geo;
    const Addr scene = scene_of(k, probe);
    if (scene == 0) return;
    if (c.p.detail & COLL_LOOK_AHEAD) {
        const MtxPoint centre = coll_object_sphere(m, *k.mtx, g.p, probe).centre;
        const Addr own = vm_ctx(k) + Entity::kOwnObj;
        c.probe_offset = {mtx_wrap_sub(centre[0], m.get(own, Obj::x)), mtx_wrap_sub(centre[1], m.get(own, Obj::y)),
                          mtx_wrap_sub(centre[2], m.get(own, Obj::z))};
    }
    struct Nearest {
        Addr obj = 0;
        std::uint32_t info = 0;
        CollContact hit;
    } best;
    g.p.best = 0x7FFFFFFF;
    const std::uint16_t mask = c.p.class_mask, owner = m.get(probe, Obj::owner);
    const bool nearest = c.p.nearest == 1;
    for_each_in_scene(k, scene, [&](Addr obj) {
        if (passed_over(m, obj, mask, owner)) return false;
        const std::uint8_t kind = m.get(obj, Obj::kind);
        bool hit = false;
        if (kind == Obj::K_VOLUME) {
            hit = coll_test_objects(m, *k.mtx, g, probe, obj);
        } else if (kind == Obj::K_SHAPE && (m.get(obj, Obj::draw_flags) & kSphereOnly)) {
            const StandIn s(m, obj);
            hit = s.ok() && coll_test_objects(m, *k.mtx, g, probe, obj);
        } else if (kind == Obj::K_SHAPE) {
            hit = coll_test_sphere_model(m, *k.mtx, g, probe, obj);
        }
        if (!hit) return false;
        const std::uint32_t info = g.hit.info != 0 ? g.hit.info : object_info(m, obj);
        if (nearest) {
            if (g.hit.distance < g.p.best) {
                best = {obj, info, g.hit};
                g.p.best = g.hit.distance;
            }
            return false;
        }
        return !append(k, obj, info);
    });
    if (nearest && best.obj != 0) {
        g.hit = best.hit;
        append(k, best.obj, best.info);
    }
}

void col_scan_own_boxes(Kernel& k) {
    Memory& m = k.mem;
    const Addr ctx = vm_ctx(k);
    const Addr arr = m.get(ctx + Entity::kArrHead, Obj::list_next);
    const Addr area_end = var_area_end(k, ctx);
    // The records read lie inside the entity's variables and the array.
    if (arr == ctx + Entity::kArrTail || arr < ctx || arr >= area_end) return;
    const std::uint32_t n = std::min<std::uint32_t>(m.get(arr, Obj::count), (area_end - arr) / Obj::kSize);
    for (std::uint32_t i = 0; i < n && !k.col->stop; ++i) {
        const Addr rec = arr + i * Obj::kSize;
        if (m.get(rec, Obj::kind) == Obj::K_BOX) col_scan_scene(k, rec);
    }
}

std::uint32_t col_box_pick(Kernel& k, Addr probe, Addr scene) {
    ColState& c = *k.col;
    c.p.move = {};
    c.p.class_mask = 0xFFFF;
    c.stop = false;
    col_results_clear(k);
    scan_boxes(k, probe, scene);
    col_results_end(k);
    return c.results.infos[0];
}

}  // namespace orvane

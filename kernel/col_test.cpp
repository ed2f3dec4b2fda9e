// The collision test's step loop: the entity moves with its probe, step by
// step, and its Scene is scanned after each step; a hit ends the loop and
// puts the entity back where the parameters say.
#include "engine/coll.h"
#include "engine/matrix.h"
#include "engine/shape_item.h"
#include "kernel/anim.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/entity.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

// The sum is taken unsigned and cut to 16 bits, so an angle wraps instead of overflowing: 32767 +
// 1 gives -32768.
std::int16_t add16(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(a) + static_cast<std::uint16_t>(b)));
}

// The own-boxes scan takes no probe, which is why its caller may pass 0 for it.
void run_scan(Kernel& k, Addr probe) {
    if (k.col->p.scan == ColScan::OWN_BOXES) col_scan_own_boxes(k);
    else col_scan_scene(k, probe);
}

// The block's flags for the geometry; the back vector is the step's.
void hand_over(ColState& c) {
    CollParams& g = c.geo.p;
    g.detail = static_cast<std::uint32_t>(c.p.detail);
    g.nearest = c.p.nearest;
    g.class_mask = c.p.class_mask;
    // Zeroed because the block outlives a test: a box test or one without detail never sets a back
    // vector, and would otherwise keep the last test's.
    coll_set_back(g, {});
}

// Leaves an empty, terminated list, so the caller's read of the first result gives 0 and not an
// entry of an earlier test.
void nothing_tested(Kernel& k) {
    col_results_clear(k);
    col_results_end(k);
}

// True when `need` bytes of the item lie inside the image it was found in.
bool item_holds(Kernel& k, const ItemRef& r, std::uint32_t need) {
    const Memory& m = k.mem;
    // The header must be mapped through the end of its size field before that field is read on the
    // next line.
    if (r.item < r.program || !m.mapped(r.program, Program::image_size.off + 4)) return false;
    // Both sums are made in 64 bits, so a huge image size or a high address cannot wrap round and
    // pass the comparison.
    const std::uint64_t end = std::uint64_t{r.program} + m.get(r.program, Program::image_size);
    return std::uint64_t{r.item} + need <= end && m.mapped(r.item, need);
}

// The kernel's scratch probe, from an item: a sphere for a volume or a
// shape, a box for anything else; 0 when the item lies outside its image.
Addr build_probe(Kernel& k, const ItemRef& r) {
    Memory& m = k.mem;
    const Addr ctx = vm_ctx(k), own = ctx + Entity::kOwnObj, p = k.statics.probe;
    // The size needed depends on the kind, so the kind's own byte is checked first and the whole
    // item after it.
    if (!item_holds(k, r, 1)) return 0;
    const std::uint8_t kind = m.get(r.item, Item::kind);
    const std::uint32_t need = kind == Item::VOLUME  ? LightItem::kSize
                               : kind == Item::SHAPE ? ShapeItem::kSize
                                                     : BoxItem::kSize;
    if (!item_holds(k, r, need)) return 0;
    // The scratch probe is shared and reused; clearing it keeps fields of the last probe's kind
    // out of this one.
    m.fill(p, 0, Obj::kSize);
    // With the entity's own object as parent, the step loop has only to move the entity for the
    // probe to follow.
    m.set(p, Obj::parent, own);
    m.set(p, Obj::scene, m.get(ctx, Entity::scene));
    m.set(p, Obj::owner, m.get(own, Obj::owner));
    m.set(p, Obj::scale, std::uint16_t{256});
    if (kind == Item::VOLUME) {
        m.set(p, Obj::kind, Obj::K_VOLUME);
        m.set(p, Obj::centre_x, m.get(r.item, LightItem::centre_x));
        m.set(p, Obj::centre_y, m.get(r.item, LightItem::centre_y));
        m.set(p, Obj::centre_z, m.get(r.item, LightItem::centre_z));
        m.set(p, Obj::radius, m.get(r.item, LightItem::radius));
    } else if (kind == Item::SHAPE) {
        m.set(p, Obj::kind, Obj::K_VOLUME);
        m.set(p, Obj::centre_x, m.get(r.item, ShapeItem::coll_x));
        m.set(p, Obj::centre_y, m.get(r.item, ShapeItem::coll_y));
        m.set(p, Obj::centre_z, m.get(r.item, ShapeItem::coll_z));
        m.set(p, Obj::radius, m.get(r.item, ShapeItem::coll_radius));
    } else {
        m.set(p, Obj::kind, Obj::K_BOX);
        m.set(p, Obj::box_x, std::int32_t{m.get(r.item, BoxItem::off_x)});
        m.set(p, Obj::box_y, std::int32_t{m.get(r.item, BoxItem::off_y)});
        m.set(p, Obj::box_z, std::int32_t{m.get(r.item, BoxItem::off_z)});
        m.set(p, Obj::box_sx, std::int32_t{m.get(r.item, BoxItem::size_x)});
        m.set(p, Obj::box_sy, std::int32_t{m.get(r.item, BoxItem::size_y)});
        m.set(p, Obj::box_sz, std::int32_t{m.get(r.item, BoxItem::size_z)});
        if (m.get(own, Obj::draw_flags) & 0x01) m.set(p, Obj::attributes, Obj::A_MIRROR);
    }
    return p;
}

}  // namespace

// A positive step count keeps the steps that met nothing: with 3 steps and a hit on the second, a
// sphere's entity ends where the first left it. Zero makes one step and a negative count that
// many, and both then return it to its starting pose.
void col_scan_steps(Kernel& k, Addr probe) {
    Memory& m = k.mem;
    ColState& c = *k.col;
    col_results_clear(k);
    c.stop = false;
    hand_over(c);
    const bool own_boxes = c.p.scan == ColScan::OWN_BOXES;
    // The scan mode is asked first, here and for the box flag below, since an own-boxes test comes
    // with probe 0, which must not be read as an object.
    if (!own_boxes && (probe == 0 || m.get(probe, Obj::kind) == Obj::K_EMPTY)) {
        col_results_end(k);
        return;
    }
    const bool box = own_boxes || m.get(probe, Obj::kind) == Obj::K_BOX;
    const Addr own = vm_ctx(k) + Entity::kOwnObj;
    const std::int32_t n = c.p.steps;
    const std::int32_t count = n > 0 ? n : (n == 0 ? 1 : -n);
    Pose saved = pose_of(m, own);
    bool moved = false;
    const bool any_move = c.p.move != std::array<std::int32_t, 3>{};
    for (std::int32_t i = 0; i < count; ++i) {
        // Refreshed only for positive counts, so turn_a adds up there: from angle 100 with a turn
        // of 10, two steps give 110 and 120, while -2 gives 110 both times.
        if (n > 0) saved = pose_of(m, own);
        if (box) {
            m.set(own, Obj::x, mtx_wrap_add(m.get(own, Obj::x), c.p.move[0]));
            m.set(own, Obj::y, mtx_wrap_add(m.get(own, Obj::y), c.p.move[1]));
            m.set(own, Obj::z, mtx_wrap_add(m.get(own, Obj::z), c.p.move[2]));
        } else {
            if (any_move) {
                // turn_b only steers this step's move, as the angles are rewritten from the saved
                // ones after it.
                m.set(own, Obj::ax, add16(m.get(own, Obj::ax), c.p.turn_b[0]));
                m.set(own, Obj::ay, add16(m.get(own, Obj::ay), c.p.turn_b[1]));
                m.set(own, Obj::az, add16(m.get(own, Obj::az), c.p.turn_b[2]));
                mtx_move_local(m, own, {c.p.move[0], c.p.move[1], c.p.move[2]});
            }
            // Points from the new position back to the saved one: from x 100 to 130 it holds -30.
            // For counts of zero or below, that is the way back to the start.
            if (c.p.detail != 0)
                coll_set_back(c.geo.p, {mtx_wrap_sub(saved.x, m.get(own, Obj::x)),
                                        mtx_wrap_sub(saved.y, m.get(own, Obj::y)),
                                        mtx_wrap_sub(saved.z, m.get(own, Obj::z))});
            m.set(own, Obj::ax, add16(saved.ax, c.p.turn_a[0]));
            m.set(own, Obj::ay, add16(saved.ay, c.p.turn_a[1]));
            m.set(own, Obj::az, add16(saved.az, c.p.turn_a[2]));
            m.set(own, Obj::transform_slot, std::uint16_t{0});
            // Set in this branch alone, so the restore after the loop does not apply to boxes,
            // which stay where their steps took them.
            moved = true;
        }
        const std::uint32_t before = c.results.count;
        run_scan(k, probe);
        // A scan can also end the loop through the stop flag without adding an entry; a positive
        // count then keeps the step just made.
        if (c.results.count != before || c.stop) break;
    }
    if (moved && (c.results.count != 0 || n <= 0)) {
        set_pose(m, own, saved);
        m.set(own, Obj::transform_slot, std::uint16_t{0});
    }
    col_results_end(k);
}

void col_test_with_item(Kernel& k, std::int32_t item) {
    ColState& c = *k.col;
    if (item < 0) {
        // The mode lasts for this one call and is put back, because later tests read the same
        // block.
        c.p.scan = ColScan::OWN_BOXES;
        col_scan_steps(k, 0);
        c.p.scan = ColScan::SCENE;
        k.collect_all = 0;
        return;
    }
    const ItemRef r = res_item(k, static_cast<std::uint32_t>(item));
    // Slot 0 means the item was not found, and is treated like an item that does not fit its
    // image.
    const Addr probe = r.slot != 0 ? build_probe(k, r) : 0;
    if (probe == 0) nothing_tested(k);
    else col_scan_steps(k, probe);
    k.collect_all = 0;
}

void col_test_with_object(Kernel& k, const ObjOperand& probe) {
    if (!probe.found()) nothing_tested(k);
    else col_scan_steps(k, probe.ptr + static_cast<Addr>(probe.elem >= 0 ? probe.elem : 0));
    k.collect_all = 0;
}

}  // namespace orvane

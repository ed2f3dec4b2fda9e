// The entity's own motion: its position, angles and speed in its own Obj,
// and the limited turn that brings it, or one of its objects, toward a point
// or a direction. Moving the entity itself asks for all its objects to be
// re-placed at the end of its turn.
#include "engine/matrix.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/obj_ops.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

inline constexpr Field<std::int16_t> speed_x{Entity::kSpeed}, speed_y{Entity::kSpeed + 2}, speed_z{Entity::kSpeed + 4};
static_assert(field_fits(speed_z, 0, Obj::kSize));

// -1 asks for no limit: half a turn.
constexpr std::int32_t kUnlimited = -1, kHalfTurn = 0x8000;

Addr own_obj(Kernel& k) { return vm_ctx(k) + Entity::kOwnObj; }

std::int16_t angle(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Position and angle changes of the own Obj: its cached transform goes, and
// unless told otherwise the end of the turn re-places its objects.
void own_changed(Memory& m, Addr own, bool moved = true) {
    m.set(own, Obj::transform_slot, std::uint16_t{0});
    if (moved) m.set(own, Entity::mark_all, std::uint8_t{1});
}

void set_position(Memory& m, Addr o, const MtxPoint& p) {
    m.set(o, Obj::x, p[0]);
    m.set(o, Obj::y, p[1]);
    m.set(o, Obj::z, p[2]);
}

MtxPoint position(const Memory& m, Addr o) { return {m.get(o, Obj::x), m.get(o, Obj::y), m.get(o, Obj::z)}; }

// Positions wrap as the original's 32-bit registers did.
MtxPoint plus(const MtxPoint& a, const MtxPoint& b) {
    return {mtx_wrap_add(a[0], b[0]), mtx_wrap_add(a[1], b[1]), mtx_wrap_add(a[2], b[2])};
}
// From the object's position to the point.
MtxPoint toward(const Memory& m, Addr o, const MtxPoint& p) {
    const MtxPoint at = position(m, o);
    return {mtx_wrap_sub(p[0], at[0]), mtx_wrap_sub(p[1], at[1]), mtx_wrap_sub(p[2], at[2])};
}

// Speed in whole units, as a displacement in raw units.
MtxPoint speed(const Memory& m, Addr own) {
    return {m.get(own, speed_x) * 64, m.get(own, speed_y) * 64, m.get(own, speed_z) * 64};
}

// One angle turned toward its target by at most `max` units, the short way.
std::uint16_t turn_by(std::int16_t current, std::uint16_t target, std::int32_t max) {
    std::int32_t d = std::int32_t{target} - current;
    if (d <= -kHalfTurn) d += 0x10000;
    if (d >= kHalfTurn) d -= 0x10000;
    if ((d < 0 ? -d : d) > max) d = d < 0 ? -max : max;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(current) + static_cast<std::uint32_t>(d));
}

}  // namespace

void obj_turn_toward(Kernel& k, Addr obj, const MtxPoint& v, std::int32_t max) {
    Memory& m = k.mem;
    const std::int16_t ax = m.get(obj, Obj::ax), az = m.get(obj, Obj::az);
    const MtxVectorAngles t = mtx_vector_angles(v[0], v[1], v[2]);
    const bool none = v[0] == 0 && v[1] == 0 && v[2] == 0;
    const std::uint16_t target_x = none ? static_cast<std::uint16_t>(ax) : t.elevation;
    const std::uint16_t target_z = none ? static_cast<std::uint16_t>(az) : t.heading;
    if (max == kUnlimited) max = kHalfTurn;
    const std::uint16_t new_x = turn_by(ax, target_x, max), new_z = turn_by(az, target_z, max);
    m.set(obj, Obj::transform_slot, std::uint16_t{0});
    // The x angle comes back signed, the z angle as it lies in its 16 bits.
    var_store_int(k, static_cast<std::int16_t>(new_x));
    var_store_int(k, new_z);
    k.acc = static_cast<std::int32_t>(t.length);
    var_store(k);
}

void obj_op_invalidate_self(Kernel& k) { k.mem.set(own_obj(k), Obj::transform_slot, std::uint16_t{0}); }

void obj_op_set_self_position(Kernel& k) {
    const MtxPoint p = obj_read_fix3(k);
    const Addr own = own_obj(k);
    set_position(k.mem, own, p);
    own_changed(k.mem, own);
}

void obj_op_move_self(Kernel& k) {
    const MtxPoint d = obj_read_fix3(k);
    Memory& m = k.mem;
    const Addr own = own_obj(k);
    set_position(m, own, plus(position(m, own), d));
    own_changed(m, own);
}

void obj_op_set_self_angles(Kernel& k) {
    const MtxPoint a = obj_read_int3(k);
    Memory& m = k.mem;
    const Addr own = own_obj(k);
    m.set(own, Obj::ax, angle(static_cast<std::uint32_t>(a[0])));
    m.set(own, Obj::ay, angle(static_cast<std::uint32_t>(a[1])));
    m.set(own, Obj::az, angle(static_cast<std::uint32_t>(a[2])));
    own_changed(m, own);
}

void obj_op_turn_self(Kernel& k) {
    const MtxPoint a = obj_read_int3(k);
    Memory& m = k.mem;
    const Addr own = own_obj(k);
    const auto add = [&](Field<std::int16_t> f, std::int32_t v) {
        m.set(own, f, angle(static_cast<std::uint32_t>(m.get(own, f)) + static_cast<std::uint32_t>(v)));
    };
    add(Obj::ax, a[0]);
    add(Obj::ay, a[1]);
    add(Obj::az, a[2]);
    own_changed(m, own);
}

void obj_op_apply_speed(Kernel& k) {
    Memory& m = k.mem;
    const Addr own = own_obj(k);
    set_position(m, own, plus(position(m, own), speed(m, own)));
    own_changed(m, own);
}

void obj_op_apply_local_speed(Kernel& k) {
    Memory& m = k.mem;
    const Addr own = own_obj(k);
    const MtxPoint s = speed(m, own);
    if (s[0] == 0 && s[1] == 0 && s[2] == 0) return;
    mtx_move_local(m, own, s);
    own_changed(m, own, false);
}

void obj_op_turn_self_to_point(Kernel& k) {
    const MtxPoint p = obj_read_fix3(k);
    const std::int32_t max = expr_eval_int(k);
    const Addr own = own_obj(k);
    obj_turn_toward(k, own, toward(k.mem, own, p), max);
}

void obj_op_turn_to_point(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint p = obj_read_fix3(k);
    const std::int32_t max = expr_eval_int(k);
    if (!o.found()) return obj_skip_results(k);
    Memory& m = k.mem;
    const Addr obj = obj_named_record(o);
    // The point in the space the object's position is given in: its parent's.
    const MtxPoint q = mtx_point_obj_to_obj(m, *k.mtx, 0, m.get(obj, Obj::parent), p);
    obj_turn_toward(k, obj, toward(m, obj, q), max);
}

void obj_op_turn_to_vector(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint v = obj_read_int3(k);
    const std::int32_t max = expr_eval_int(k);
    if (!o.found()) return obj_skip_results(k);
    obj_turn_toward(k, obj_named_record(o), v, max);
}

}  // namespace orvane

// Changes to objects after their put: delete, parent, place and turn, flags,
// scale and the other per-record words, and the conversions of points and
// angles between object spaces. An operand that names no object has its
// operands read all the same, and nothing changes.
#include <algorithm>

#include "engine/matrix.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/obj_ops.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

std::uint32_t obj_records_in_use(const Memory& m, const ObjOperand& o) {
    const std::uint32_t room = o.end > o.ptr ? (o.end - o.ptr) / Obj::kSize : 0;
    return std::min<std::uint32_t>({m.get(o.ptr, Obj::count), room, Obj::kMaxRecords});
}

Addr obj_named_record(const ObjOperand& o) { return o.ptr + static_cast<Addr>(o.elem >= 0 ? o.elem : 0); }

void obj_drop_transform(Memory& m, Addr rec) {
    m.set(rec, Obj::transform_slot, static_cast<std::uint16_t>(m.get(rec, Obj::transform_slot) & ~Obj::T_CACHED));
}

void obj_mark_changed(Memory& m, Addr rec) {
    m.set(rec, Obj::state, static_cast<std::uint8_t>(m.get(rec, Obj::state) | Obj::S_CHANGED));
}

namespace {

constexpr std::uint8_t DF_SECOND_TEXTURE = 0x04;  // draw flag: the image's second texture handle

constexpr Field<std::int32_t> kPosition[3] = {Obj::x, Obj::y, Obj::z};
constexpr Field<std::int16_t> kAngle[3] = {Obj::ax, Obj::ay, Obj::az};
constexpr Field<std::int16_t> kBase[3] = {Obj::base_x, Obj::base_y, Obj::base_z};

// Which records of a whole array an opcode changes: every record in use, or
// only the roots the running entity put (those whose parent is its own Obj).
enum class Whole { InUse, Owned };

// fn(record, whole) for the record the operand names, or for the records of
// the array it names as a whole.
template <class Fn>
void for_records(Kernel& k, const ObjOperand& o, Whole which, Fn&& fn) {
    if (!o.found()) return;
    if (o.elem >= 0) {
        fn(obj_named_record(o), false);
        return;
    }
    Memory& m = k.mem;
    const Addr own = vm_ctx(k) + Entity::kOwnObj;
    const std::uint32_t n = obj_records_in_use(m, o);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Addr rec = o.ptr + i * Obj::kSize;
        if (which == Whole::Owned && m.get(rec, Obj::parent) != own) continue;
        fn(rec, true);
    }
}

std::int16_t angle(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
// 16-bit words (angles, base words) add modulo 65,536.
std::int16_t add16(std::int16_t a, std::int32_t v) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(v)));
}

// --- delete -----------------------------------------------------------------------

void delete_objects(Kernel& k, std::uint8_t erase) {
    const ObjOperand o = obj_getobj(k);
    k.obj_erase_flag = erase;
    if (o.ptr == ObjOperand::kAll) {
        mtx_empty_hook(k, vm_ctx(k));
        obj_release_all(k, vm_ctx(k), erase);
        return;
    }
    if (!o.found()) return;
    // The array as a whole, whatever element the operand names. Its count is
    // a variable's byte: an array operand's own room bounds it. Of a single
    // record's operand the array's room is not known, and only the entity's
    // variables bound it.
    Memory& m = k.mem;
    if (!o.single && m.get(o.ptr, Obj::count) > obj_records_in_use(m, o))
        m.set(o.ptr, Obj::count, static_cast<std::uint8_t>(obj_records_in_use(m, o)));
    obj_delete_array(k, o.ctx, o.ptr);
}

// --- position and angles ---------------------------------------------------------------

// What dd and 4b do: pos(old, axis) gives the new position, and on a whole
// array base(old base, new position, axis) a shape's base words, so that
// its key poses follow.
template <class Pos, class Base>
void place(Kernel& k, const ObjOperand& o, Pos&& pos, Base&& base) {
    Memory& m = k.mem;
    for_records(k, o, Whole::Owned, [&](Addr rec, bool whole) {
        for (int i = 0; i < 3; ++i) m.set(rec, kPosition[i], pos(m.get(rec, kPosition[i]), i));
        obj_drop_transform(m, rec);
        if (!whole) return;
        if (m.get(rec, Obj::kind) == Obj::K_SHAPE)
            for (int i = 0; i < 3; ++i) m.set(rec, kBase[i], base(m.get(rec, kBase[i]), m.get(rec, kPosition[i]), i));
        obj_mark_changed(m, rec);
    });
}

std::int16_t units(std::int32_t raw) { return static_cast<std::int16_t>(raw >> 6); }

template <class Turn>
void turn_records(Kernel& k, const ObjOperand& o, Turn&& turn) {
    Memory& m = k.mem;
    for_records(k, o, Whole::Owned, [&](Addr rec, bool whole) {
        for (int i = 0; i < 3; ++i) m.set(rec, kAngle[i], turn(m.get(rec, kAngle[i]), i));
        obj_drop_transform(m, rec);
        if (whole) obj_mark_changed(m, rec);
    });
}

// The per-record words that a whole array takes in every record in use.
template <class Set>
void set_each(Kernel& k, Set&& set) {
    const ObjOperand o = obj_getobj(k);
    const std::int32_t v = expr_eval_int(k);
    for_records(k, o, Whole::InUse, [&](Addr rec, bool) { set(k.mem, rec, v); });
}

void store_raw3(Kernel& k, const MtxPoint& q) {
    for (const std::int32_t v : q) {
        k.acc = v;
        var_store(k);
    }
}

}  // namespace

MtxPoint obj_read_fix3(Kernel& k) {
    const std::int32_t x = expr_eval_raw(k), y = expr_eval_raw(k), z = expr_eval_raw(k);
    return {x, y, z};
}

MtxPoint obj_read_int3(Kernel& k) {
    const std::int32_t x = expr_eval_int(k), y = expr_eval_int(k), z = expr_eval_int(k);
    return {x, y, z};
}

void obj_skip_results(Kernel& k) {
    for (int i = 0; i < 3; ++i) var_skip(k);
}

void obj_op_delete(Kernel& k) { delete_objects(k, 1); }
void obj_op_delete_no_erase(Kernel& k) { delete_objects(k, 0); }

void obj_op_set_parent(Kernel& k) {
    const ObjOperand child = obj_getobj(k);
    const ObjOperand parent = obj_getobj(k);
    if (!child.found() || !parent.found()) return;
    // A record may become its own ancestor: the walks up a chain stop at
    // their limits.
    k.mem.set(child.ptr, Obj::parent, parent.ptr);
    obj_drop_transform(k.mem, child.ptr);
}

void obj_op_set_position(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint p = obj_read_fix3(k);
    place(
        k, o, [&](std::int32_t, int i) { return p[i]; },
        [&](std::int16_t, std::int32_t now, int) { return units(now); });
}

void obj_op_move(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint d = obj_read_fix3(k);
    place(
        k, o, [&](std::int32_t was, int i) { return mtx_wrap_add(was, d[i]); },
        [&](std::int16_t base, std::int32_t, int i) { return add16(base, d[i] >> 6); });
}

void obj_op_set_angles(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint a = obj_read_int3(k);
    turn_records(k, o, [&](std::int16_t, int i) { return angle(a[i]); });
}

void obj_op_turn(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint a = obj_read_int3(k);
    turn_records(k, o, [&](std::int16_t was, int i) { return add16(was, a[i]); });
}

void obj_op_set_flags(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const auto mask = static_cast<std::uint32_t>(expr_eval_int(k));
    Memory& m = k.mem;
    const auto byte = [&](int n) { return static_cast<std::uint8_t>(mask >> (8 * n)); };
    for_records(k, o, Whole::Owned, [&](Addr rec, bool) {
        m.set(rec, Obj::attributes, static_cast<std::uint8_t>((m.get(rec, Obj::attributes) | byte(0)) & ~byte(2)));
        m.set(rec, Obj::draw_flags, static_cast<std::uint8_t>((m.get(rec, Obj::draw_flags) | byte(1)) & ~byte(3)));
        m.set(
            rec, Obj::state,
            static_cast<std::uint8_t>(
                (m.get(rec, Obj::state) & ~(MTX_OWN_POSITION | MTX_COMPACT | MTX_TRANSLATION_ONLY)) | Obj::S_CHANGED));
        mtx_set_chain_flags(k, rec);
    });
}

void obj_op_set_scale(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const std::int32_t scale = expr_eval_int(k);
    Memory& m = k.mem;
    for_records(k, o, Whole::Owned, [&](Addr rec, bool whole) {
        m.set(rec, Obj::scale, static_cast<std::uint16_t>(scale));
        if (whole) obj_mark_changed(m, rec);
    });
}

void obj_op_set_translucency(Kernel& k) {
    set_each(k,
             [](Memory& m, Addr rec, std::int32_t v) { m.set(rec, Obj::translucency, static_cast<std::uint8_t>(v)); });
}

void obj_op_set_colour_set(Kernel& k) {
    set_each(k, [](Memory& m, Addr rec, std::int32_t v) {
        const std::uint8_t f = m.get(rec, Obj::draw_flags);
        m.set(rec, Obj::draw_flags, static_cast<std::uint8_t>(v != 0 ? f | DF_SECOND_TEXTURE : f & ~DF_SECOND_TEXTURE));
    });
}

void obj_op_set_report(Kernel& k) {
    set_each(k, [](Memory& m, Addr rec, std::int32_t v) { m.set(rec, Obj::report, static_cast<std::int16_t>(v)); });
}

void obj_op_set_class(Kernel& k) {
    set_each(k, [](Memory& m, Addr rec, std::int32_t v) { m.set(rec, Obj::klass, static_cast<std::uint16_t>(v)); });
}

void obj_op_set_field_5c(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    expr_eval_int(k);
    const std::int32_t v = expr_eval_int(k);
    for_records(k, o, Whole::InUse, [&](Addr rec, bool) {
        if (k.mem.get(rec, Obj::kind) == Obj::K_SHAPE) k.mem.set(rec, Obj::shadow, v);
    });
}

void obj_op_set_bytes_2e(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint b = obj_read_int3(k);
    Memory& m = k.mem;
    for_records(k, o, Whole::InUse, [&](Addr rec, bool whole) {
        m.set(rec, Obj::script_byte_a, static_cast<std::uint8_t>(b[0]));
        m.set(rec, Obj::script_byte_b, static_cast<std::uint8_t>(b[1]));
        m.set(rec, Obj::script_byte_c, static_cast<std::uint8_t>(b[2]));
        if (whole) obj_mark_changed(m, rec);
    });
}

void obj_op_set_group(Kernel& k) {
    const auto v = static_cast<std::uint32_t>(expr_eval_raw(k));
    k.mem.set(vm_ctx(k), Entity::group, static_cast<std::uint16_t>(v));
}

// --- conversions -------------------------------------------------------------------------

void obj_op_to_world(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const MtxPoint p = obj_read_fix3(k);
    if (!o.found()) return obj_skip_results(k);
    store_raw3(k, mtx_point_to_world(k.mem, *k.mtx, obj_named_record(o), p));
}

void obj_op_to_object(Kernel& k) {
    const ObjOperand from = obj_getobj(k);
    const MtxPoint p = obj_read_fix3(k);
    const ObjOperand to = obj_getobj(k);
    if (!from.found() || !to.found()) return obj_skip_results(k);
    store_raw3(k, mtx_point_obj_to_obj(k.mem, *k.mtx, obj_named_record(from), obj_named_record(to), p));
}

void obj_op_relative_angles(Kernel& k) {
    const ObjOperand a = obj_getobj(k);
    const MtxPoint off = obj_read_int3(k);
    const ObjOperand b = obj_getobj(k);
    if (!a.found() || !b.found()) return obj_skip_results(k);
    const MtxAngles r = mtx_relative_angles(k.mem, obj_named_record(a), obj_named_record(b), angle(off[0]),
                                            angle(off[1]), angle(off[2]));
    for (const std::uint16_t v : {r.x, r.y, r.z}) var_store_int(k, v);
}

void obj_op_place_self_on(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    expr_eval_int(k);
    const MtxPoint p = obj_read_fix3(k);
    const MtxPoint a = obj_read_int3(k);
    if (!o.found()) return;
    Memory& m = k.mem;
    const Addr rec = obj_named_record(o), own = vm_ctx(k) + Entity::kOwnObj;
    const MtxPoint q = mtx_point_to_world(m, *k.mtx, rec, p);
    m.set(own, Obj::x, q[0]);
    m.set(own, Obj::y, q[1]);
    m.set(own, Obj::z, q[2]);
    const MtxAngles r = mtx_relative_angles(m, rec, 0, angle(a[0]), angle(a[1]), angle(a[2]));
    m.set(own, Obj::ax, static_cast<std::int16_t>(r.x));
    m.set(own, Obj::ay, static_cast<std::int16_t>(r.y));
    m.set(own, Obj::az, static_cast<std::int16_t>(r.z));
}

}  // namespace orvane

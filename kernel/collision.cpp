// The collision opcodes: tests of a probe where the entity stands, moved
// to a point, by a vector or by its speed, the extended tests that return
// the contact, the walks, and the 2-D pick of a box at a point of the
// current screen. Each test ends like opcode 60, storing the first entry of
// its results.
#include "kernel/anim.h"
#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/var.h"
#include "kernel/vm.h"

#include "engine/matrix.h"

namespace orvane {

std::unique_ptr<ColState> col_new_state() { return std::make_unique<ColState>(); }

namespace {

void store_first(Kernel& k) {
    k.acc = static_cast<std::int32_t>(col_first_result(k));
    var_store(k);
}

// The block as every test but 55 and 8f starts it; a static test that keeps
// its detail flags at 0.
void begin(Kernel& k, bool clear_turns = true) {
    ColParams& p = k.col->p;
    if (clear_turns) {
        p.turn_a = {};
        p.turn_b = {};
    }
    p.detail = 0;
    p.nearest = 0;
}

std::array<std::int32_t, 3> speed_vector(Kernel& k) {
    const Addr ctx = vm_ctx(k);
    std::array<std::int32_t, 3> v{};
    for (int i = 0; i < 3; ++i) v[i] = std::int32_t{k.mem.s16(ctx + Entity::kSpeed + 2 * i)} * 64;
    return v;
}

std::array<std::int32_t, 3> raw_vector(Kernel& k) {
    std::array<std::int32_t, 3> v{};
    for (std::int32_t& c : v) c = expr_eval_raw(k);
    return v;
}

// The vector from the entity to the point, whose operands are raw positions.
std::array<std::int32_t, 3> to_point(Kernel& k) {
    std::array<std::int32_t, 3> pt{};
    for (std::int32_t& c : pt) c = expr_eval_int(k);
    const Addr own = vm_ctx(k) + Entity::kOwnObj;
    const Memory& m = k.mem;
    return {mtx_wrap_sub(pt[0], m.get(own, Obj::x)), mtx_wrap_sub(pt[1], m.get(own, Obj::y)),
            mtx_wrap_sub(pt[2], m.get(own, Obj::z))};
}

std::int8_t steps_of(std::int32_t v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(v)); }

// The probe operand last: an item number, or an object.
void test_with(Kernel& k, bool object) {
    if (object) {
        const ObjOperand o = obj_getobj(k);
        col_test_with_object(k, o);
    } else {
        col_test_with_item(k, expr_eval_int(k));
    }
}

void test(Kernel& k, bool object, const std::array<std::int32_t, 3>& move, std::int32_t steps,
          bool clear_turns = true) {
    begin(k, clear_turns);
    ColParams& p = k.col->p;
    p.move = move;
    p.steps = steps_of(steps);
    p.class_mask = static_cast<std::uint16_t>(expr_eval_int(k));
    test_with(k, object);
    store_first(k);
}
void test_item(Kernel& k, const std::array<std::int32_t, 3>& move, std::int32_t steps) { test(k, false, move, steps); }
void test_object(Kernel& k, const std::array<std::int32_t, 3>& move, std::int32_t steps, bool clear_turns = true) {
    test(k, true, move, steps, clear_turns);
}

// The extended tests: the scan with the contact asked for, then the
// contact point and the normal angles, hit or not.
void extended(Kernel& k, std::int32_t flags, const std::array<std::int32_t, 3>& move, bool object) {
    ColState& c = *k.col;
    begin(k);
    c.p.move = move;
    c.p.steps = steps_of(expr_eval_int(k));
    c.p.class_mask = static_cast<std::uint16_t>(expr_eval_int(k));
    c.p.detail = flags | 1;
    c.p.nearest = (flags & 0x80) ? 1 : 0;
    test_with(k, object);
    c.p.detail = 0;
    c.p.nearest = 0;
    for (const std::int32_t v : c.geo.hit.contact) {
        k.acc = v;
        var_store(k);
    }
    var_store_int(k, c.geo.hit.normal_a);
    var_store_int(k, c.geo.hit.normal_b);
    store_first(k);
}

// The walks' operands after the move vector's source, then the walk and
// its three V.
void walk(Kernel& k, bool object) {
    ColWalk w;
    w.mode = expr_eval_int(k);
    w.step = expr_eval_raw(k);
    expr_eval_raw(k);  // the fall value, which changes nothing
    w.slope = expr_eval_int(k);
    w.iterations = expr_eval_int(k);
    k.col->p.class_mask = static_cast<std::uint16_t>(expr_eval_int(k));
    std::array<std::uint16_t, 2> angles{};
    if (object) {
        const ObjOperand o = obj_getobj(k);
        angles = col_walk(k, w, {.object = &o});
    } else {
        const std::int32_t item = expr_eval_int(k);
        angles = col_walk(k, w, {.item = item});
    }
    var_store_int(k, angles[0]);
    var_store_int(k, angles[1]);
    store_first(k);
}

void walk_by_speed(Kernel& k, bool object) {
    begin(k);
    k.col->p.move = speed_vector(k);
    walk(k, object);
}

// The walk after a pivot's trial: the trial's move and turns stand. Its
// own test's operands are read, and its V gets the list as it stands.
void walk_by_pivot(Kernel& k, bool object) {
    anim_trial_step(k);
    expr_eval_int(k);
    obj_getobj(k);
    store_first(k);
    k.col->p.detail = 0;
    k.col->p.nearest = 0;
    walk(k, object);
}

}  // namespace

void col_op_test_item(Kernel& k) { test_item(k, {}, 0); }
void col_op_test_object(Kernel& k) { test_object(k, {}, 0); }
void col_op_test_to_item(Kernel& k) { test_item(k, to_point(k), 0); }
void col_op_test_to_object(Kernel& k) { test_object(k, to_point(k), 0); }

void col_op_test_move_item(Kernel& k) {
    const auto v = raw_vector(k);
    test_item(k, v, expr_eval_int(k));
}
void col_op_test_move_object(Kernel& k) {
    const auto v = raw_vector(k);
    test_object(k, v, expr_eval_int(k), false);
}
void col_op_test_speed_item(Kernel& k) { test_item(k, speed_vector(k), expr_eval_int(k)); }
void col_op_test_speed_item2(Kernel& k) { col_op_test_speed_item(k); }
void col_op_test_speed_object(Kernel& k) { test_object(k, speed_vector(k), expr_eval_int(k), false); }
void col_op_test_speed_object2(Kernel& k) { test_object(k, speed_vector(k), expr_eval_int(k)); }

void col_op_test_move_item_ex(Kernel& k) {
    const std::int32_t flags = expr_eval_int(k);
    const auto v = raw_vector(k);
    extended(k, flags, v, false);
}
void col_op_test_move_object_ex(Kernel& k) {
    const std::int32_t flags = expr_eval_int(k);
    const auto v = raw_vector(k);
    extended(k, flags, v, true);
}
void col_op_test_speed_item_ex(Kernel& k) {
    const std::int32_t flags = expr_eval_int(k);
    extended(k, flags, speed_vector(k), false);
}
void col_op_test_speed_object_ex(Kernel& k) {
    const std::int32_t flags = expr_eval_int(k);
    extended(k, flags, speed_vector(k), true);
}

void col_op_walk_speed_item(Kernel& k) { walk_by_speed(k, false); }
void col_op_walk_speed_object(Kernel& k) { walk_by_speed(k, true); }
void col_op_walk_item(Kernel& k) { walk_by_pivot(k, false); }
void col_op_walk_object(Kernel& k) { walk_by_pivot(k, true); }

void col_op_pick_at_point(Kernel& k) {
    const std::int32_t x = expr_eval_int(k), y = expr_eval_int(k);
    const Addr sc = scr_current(k);
    Memory& m = k.mem;
    const Addr scene = sc != 0 ? m.get(sc, Screen::scene) : 0;
    if (scene == 0) {
        var_store_int(k, 0);
        return;
    }
    // The probe: a thin box through the point, its long side along the
    // screen's depth.
    const Addr p = k.statics.probe;
    m.fill(p, 0, Obj::kSize);
    const std::uint8_t type = m.get(sc, Screen::type);
    const auto up = static_cast<std::int16_t>(m.get(sc, Screen::centre_y) - y);
    m.set(p, Obj::x, x);
    if (type == 1 || type == 6) m.set(p, Obj::z, std::int32_t{up});
    else if (type >= 2 && type <= 5) m.set(p, Obj::y, std::int32_t{up});
    else m.set(p, Obj::z, y);
    m.set(p, Obj::scene, static_cast<std::uint16_t>(scene - k.main_ctx));
    m.set(p, Obj::kind, Obj::K_BOX);
    m.set(p, Obj::scale, std::uint16_t{256});
    m.set(p, Obj::box_sx, 1);
    m.set(p, Obj::box_sy, type == 2 ? 1 : 2147483647);
    m.set(p, Obj::box_sz, type == 2 ? 2147483647 : 1);
    var_store_int(k, static_cast<std::int32_t>(col_box_pick(k, p, scene)));
}

}  // namespace orvane

// The result list and the entity searches: by name, class word, Scene, or
// distance from the running entity. Each search fills the list from its
// start and ends like opcode 60, storing its first entry.
#include <algorithm>
#include <string>

#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

// --- the result list ---

void col_results_clear(Kernel& k) {
    ColResults& r = k.col->results;
    r.count = 0;
    r.cursor = 0;
    r.entries[0] = 0;
    r.infos[0] = 0;
}

bool col_results_add(Kernel& k, std::uint32_t entry, std::uint32_t info) {
    ColResults& r = k.col->results;
    // Whatever more is found, the last slot stays the terminator's.
    if (r.count >= ColResults::kSize - 1) return false;
    r.entries[r.count] = entry;
    r.infos[r.count] = info;
    ++r.count;
    return true;
}

void col_results_end(Kernel& k) {
    ColResults& r = k.col->results;
    r.entries[r.count] = 0;
    r.infos[r.count] = 0;
    r.cursor = 0;
    k.collect_all = 0;
}

namespace {

std::uint32_t next_result(ColResults& r) {
    const std::uint32_t v = r.entries[r.cursor];
    if (v != 0 && r.cursor + 1 < ColResults::kSize) ++r.cursor;
    return v;
}

void store_raw(Kernel& k, std::uint32_t v) {
    k.acc = static_cast<std::int32_t>(v);
    var_store(k);
}

}  // namespace

std::uint32_t col_first_result(Kernel& k) {
    ColResults& r = k.col->results;
    r.cursor = 0;
    return next_result(r);
}

void col_op_first_result(Kernel& k) { store_raw(k, col_first_result(k)); }
void col_op_next_result(Kernel& k) { store_raw(k, next_result(k.col->results)); }

void col_op_prev_result(Kernel& k) {
    ColResults& r = k.col->results;
    if (r.cursor == 0) {
        store_raw(k, 0);
        return;
    }
    store_raw(k, r.entries[--r.cursor]);
}

namespace {
std::uint32_t info_before_cursor(const ColResults& r) { return r.infos[r.cursor == 0 ? 0 : r.cursor - 1]; }
}  // namespace

void col_op_result_info_low(Kernel& k) {
    var_store_int(k, static_cast<std::int16_t>(info_before_cursor(k.col->results) & 0xFFFF));
}
void col_op_result_info_high(Kernel& k) {
    var_store_int(k, static_cast<std::int16_t>(info_before_cursor(k.col->results) >> 16));
}

void col_op_collect_all(Kernel& k) { k.collect_all = 1; }

// --- searches ---

namespace {

// A name operand as the entities' names are compared: its first 8 bytes,
// zero after its end.
ResName name_operand(Kernel& k) {
    expr_eval_string_reset(k);
    return res_name(expr_string(k, k.str_a));
}

bool has_name(const Memory& m, Addr ctx, const ResName& name) {
    ResName own;
    for (std::size_t i = 0; i < own.size(); ++i) own[i] = m.u8(ctx + Entity::kOwnName + static_cast<Addr>(i));
    return own == name;
}

// Walks the entity list from the first entity, appending the entities
// `match` takes (not the running one); stops at the first unless collect-all
// is set, then ends the list and stores its first entry.
template <class Match>
void search(Kernel& k, Match&& match) {
    col_results_clear(k);
    const bool all = k.collect_all != 0;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        if (r == k.cur_entity || !match(mem_object(k, r))) return false;
        return !col_results_add(k, ent_script_handle(k, r), 0) || !all;
    });
    col_results_end(k);
    store_raw(k, col_first_result(k));
}

}  // namespace

void col_op_find_name(Kernel& k) {
    const ResName name = name_operand(k);
    search(k, [&](Addr ctx) { return has_name(k.mem, ctx, name); });
}

void col_op_find_kind(Kernel& k) {
    const auto klass = static_cast<std::uint16_t>(expr_eval_int(k));
    search(k, [&](Addr ctx) { return k.mem.get(ctx, Entity::klass) == klass; });
}

void col_op_find_in_scene(Kernel& k) {
    const std::uint16_t scene = vm_w(k);
    search(k, [&](Addr ctx) { return k.mem.get(ctx, Entity::scene) == scene; });
}

void col_op_find_all(Kernel& k) {
    col_results_clear(k);
    bool first = true;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        if (first) {
            first = false;
            return false;
        }
        return !col_results_add(k, ent_script_handle(k, r), 0);
    });
    col_results_end(k);
    store_raw(k, col_first_result(k));
}

// --- proximity ---

namespace {

struct Position {
    std::int64_t x = 0, y = 0, z = 0;
};
Position position_of(const Memory& m, Addr ctx) {
    const Addr o = ctx + Entity::kOwnObj;
    return {m.get(o, Obj::x), m.get(o, Obj::y), m.get(o, Obj::z)};
}

// The squared raw distance of two positions, or -1 past 32 bits.
std::int64_t distance2(const Position& a, const Position& b) {
    const std::int64_t dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const std::uint64_t d2 = static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy) +
                             static_cast<std::uint64_t>(dz * dz);
    return d2 > 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(d2);
}

struct Near {
    Position centre;
    std::uint16_t scene = 0;
    // The radius squared in 64 bits: a radius of 65,536 raw units (1,024
    // whole units) would give 0 in 32.
    std::uint64_t r2 = 0;
};

Near near_of(Kernel& k, std::int32_t radius) {
    const Addr ctx = vm_ctx(k);
    const auto r = static_cast<std::int64_t>(radius);
    return {position_of(k.mem, ctx), k.mem.get(ctx, Entity::scene), static_cast<std::uint64_t>(r * r)};
}

// Proximity candidates in the running entity's Scene that `match` takes.
template <class Match>
void near_search(Kernel& k, std::int32_t radius, Match&& match) {
    const Near n = near_of(k, radius);
    search(k, [&](Addr ctx) {
        return k.mem.get(ctx, Entity::scene) == n.scene && match(ctx) && col_near_test(k, ctx, n.centre.x, n.centre.y,
                                                                                         n.centre.z, n.r2);
    });
}

}  // namespace

bool col_near_test(Kernel& k, Addr candidate, std::int64_t x, std::int64_t y, std::int64_t z, std::uint64_t r2) {
    const std::int64_t d2 = distance2(position_of(k.mem, candidate), {x, y, z});
    return d2 >= 0 && static_cast<std::uint64_t>(d2) <= r2;
}

void col_op_near_name(Kernel& k) {
    const std::int32_t radius = expr_eval_int(k);
    const ResName name = name_operand(k);
    near_search(k, radius, [&](Addr ctx) { return has_name(k.mem, ctx, name); });
}

void col_op_near_kind(Kernel& k) {
    const std::int32_t radius = expr_eval_int(k);
    const auto klass = static_cast<std::uint16_t>(expr_eval_int(k));
    near_search(k, radius, [&](Addr ctx) { return k.mem.get(ctx, Entity::klass) == klass; });
}

void col_op_near_handle(Kernel& k) {
    const std::int32_t radius = expr_eval_int(k);
    std::int32_t handle = expr_eval_int(k);
    if (k.collect_all) handle = -1;
    if (handle <= 0) {
        near_search(k, radius, [](Addr) { return true; });
        return;
    }
    // One candidate, named by its handle record.
    k.collect_all = 0;
    const Addr rec = ent_handle_record(k, static_cast<std::uint32_t>(handle));
    if (rec == 0 || rec == k.cur_entity) {
        col_results_clear(k);
        col_results_end(k);
        store_raw(k, col_first_result(k));
        return;
    }
    near_search(k, radius, [&](Addr ctx) { return ctx == mem_object(k, rec); });
}

}  // namespace orvane

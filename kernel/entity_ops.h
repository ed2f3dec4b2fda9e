#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace orvane {

// A script handle names a live entity when it is a multiple of 32, at least
// 192 (past the sentinels), inside the table, and its record is an entity's.
// Returns the record, or 0.
Addr ent_handle_record(const Kernel& k, std::uint32_t handle);
inline std::uint16_t ent_script_handle(const Kernel& k, Addr record) {
    return static_cast<std::uint16_t>(record - k.arena.table);
}

// Makes an entity of a loaded program; creator is the creating entity's
// context or 0. Returns the new context, 0 when no block could be had.
Addr ent_create(Kernel& k, Addr program, Addr creator);
void ent_kill(Kernel& k, std::uint32_t handle, std::uint8_t erase);

// Moves by delta those of an entity's code pointers that lie in [from, to]:
// its Program, main and checkpoint program counters and the live return
// addresses on its stack. Each moves with the block it points into.
void ent_rebase_code(Kernel& k, Addr ctx, Addr from, Addr to, Addr delta);

// Sets and clears bits of an entity's state byte (FREEZE, SLEEP, HALT,
// MSG_PENDING) or of its handler flags byte (F_MESSAGE, F_BEFORE, ...).
void ent_set_state(Memory& m, Addr ctx, std::uint8_t set, std::uint8_t clear = 0);
void ent_set_flags(Memory& m, Addr ctx, std::uint8_t set, std::uint8_t clear = 0);

// Releases every object of an entity (its sounds, cached transforms and,
// with erase, its 2-D images).
void obj_release_all(Kernel& k, Addr ctx, std::uint8_t erase);

// Every Obj of every object array of an entity.
template <class Fn>
void ent_for_each_obj(Kernel& k, Addr ctx, Fn&& fn);

}  // namespace orvane

#include <algorithm>

#include "kernel/entity.h"
#include "kernel/obj.h"
#include "kernel/var.h"

namespace orvane {

template <class Fn>
void ent_for_each_obj(Kernel& k, Addr ctx, Fn&& fn) {
    Memory& m = k.mem;
    const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail;
    const Addr area_end = var_area_end(k, ctx);
    std::uint32_t guard = 0;
    for (Addr arr = m.get(head, Obj::list_next); arr != tail && arr != 0 && guard < 65536;
         arr = m.get(arr, Obj::list_next), ++guard) {
        // The count is a variable's byte: the records walked stay inside
        // the entity's variables. An array put into another entity's
        // variables is passed over, its links still followed.
        if (arr < ctx || arr >= area_end) {
            if (!m.mapped(arr, 8)) break;
            continue;
        }
        const std::uint32_t room = (area_end - arr) / Obj::kSize;
        const std::uint32_t n = std::min<std::uint32_t>(m.get(arr, Obj::count), room);
        for (std::uint32_t i = 0; i < n; ++i) fn(arr + i * Obj::kSize);
    }
}

}  // namespace orvane

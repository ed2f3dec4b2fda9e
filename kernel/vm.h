// The byte-code machine: the fetch loop, its two tables of routines, the
// stream operand readers and the frame loop that gives every entity its turn.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/arena.h"
#include "kernel/kernel.h"

namespace orvane {

using OpRoutine = void (*)(Kernel&);

struct OpEntry {
    OpRoutine fn;
    const char* name;
};

extern const std::array<OpEntry, 256> kMainOps;
extern const std::array<OpEntry, 72> kEscapeOps;

// Stream operands at the program counter, little-endian.
inline std::int8_t vm_b(Kernel& k) { return k.mem.s8(k.pc++); }
inline std::uint8_t vm_ub(Kernel& k) { return k.mem.u8(k.pc++); }
inline std::uint16_t vm_w(Kernel& k) {
    const std::uint16_t v = k.mem.u16(k.pc);
    k.pc += 2;
    return v;
}
inline std::int16_t vm_sw(Kernel& k) { return static_cast<std::int16_t>(vm_w(k)); }
inline std::uint32_t vm_d(Kernel& k) {
    const std::uint32_t v = k.mem.u32(k.pc);
    k.pc += 4;
    return v;
}
// Three bytes: the low word, then a signed high byte.
inline std::int32_t vm_rel24(Kernel& k) {
    const std::uint32_t lo = vm_w(k);
    const std::int32_t hi = vm_b(k);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(hi) << 16 | lo);
}

// A statement whose rest cannot be read (a runaway nesting, an unknown
// destination): the running entity is frozen with a report, and the fetch
// loop ends its turn. Its program counter would point into the middle of the
// statement, so it must not run again.
struct VmBreak {};
[[noreturn]] void vm_break(Kernel& k, const char* why);

// Runs byte code from pc until an opcode yields; returns where it stopped.
Addr vm_fetch_loop(Kernel& k, Addr pc);

// The running entity's context. It moves when an entity below it dies, so
// the cached value is keyed by the record and dropped by every bottom-pool
// compaction.
inline Addr vm_ctx(Kernel& k) {
    if (k.ctx_record != k.cur_entity) {
        k.ctx_cache = mem_object(k, k.cur_entity);
        k.ctx_record = k.cur_entity;
    }
    return k.ctx_cache;
}

// Routines for codes without an operation, and for codes whose operation is
// not part of this build yet: reported once, nothing consumed.
void vm_op_nop(Kernel& k);
void vm_op_not_built(Kernel& k);
void vm_report_unbuilt(Kernel& k, unsigned table, unsigned code);

// One frame: the entity walk, then the frame end.
void vm_frame(Kernel& k);
void vm_prepass(Kernel& k);
void scr_display_frame(Kernel& k);
// The debug aids reached during the walk.
void con_inspect_entities(Kernel& k);
void con_show_config(Kernel& k);

// The entity stack: false (after the report) when there is no room or
// nothing to pop, so that nothing outside the stack is touched.
bool vm_push(Kernel& k, Addr ctx, std::uint32_t v);

}  // namespace orvane

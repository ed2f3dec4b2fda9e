// The byte-code machine: the fetch loop, its two tables of routines, the
// stream operand readers and the frame loop that gives every entity its turn.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kernel/arena.h"
#include "kernel/kernel.h"

namespace orvane {

enum class ProfSection : std::uint8_t;  // kernel/debug.h

using OpRoutine = void (*)(Kernel&);

struct OpEntry {
    OpRoutine fn;
    const char* name;
};

extern const std::array<OpEntry, 256> kMainOps;
extern const std::array<OpEntry, 72> kEscapeOps;

// A program's opcode twins: the codes whose routine its build replaces, as
// the short list the table generator writes from the map's column for the
// program, and the main and escape tables with the list applied. A program
// variant points to them (none: the tables above); the fetch loop takes its
// table once per run, not per statement.
struct OpcodeTwin {
    bool escape;  // an escape code, else a main one
    std::uint8_t code;
    OpEntry entry;
};
struct OpcodeTwins {
    std::span<const OpcodeTwin> list;
    std::array<OpEntry, 256> main;
    std::array<OpEntry, 72> escape;
};
OpcodeTwins vm_opcode_twins(std::span<const OpcodeTwin> list);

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
// A relative offset of 1, 2 or 3 bytes (the low word, then a signed high
// byte) at p, for the readers that hold a statement's bytes.
ORVANE_INLINE std::int32_t vm_rel_at(const std::uint8_t* p, unsigned width) {
    if (width == 1) return static_cast<std::int8_t>(p[0]);
    if (width == 2) return static_cast<std::int16_t>(le16(p));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int8_t>(p[2])) << 16 | le16(p));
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

// Work that one opcode does many times over (a put's placements, an error
// report's characters) counts against the host's opcode budget like
// opcodes: false once the budget is spent, and the work stops there; the
// next opcode then ends the frame.
bool vm_charge(Kernel& k, std::uint64_t n);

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

// Routines for codes without an operation, and for codes whose operation has
// no effect in this version: said once per code, nothing consumed.
void vm_op_nop(Kernel& k);
void vm_op_not_built(Kernel& k);
void vm_report_unbuilt(Kernel& k, unsigned table, unsigned code);

// One frame: the entity walk, then the frame end.
void vm_frame(Kernel& k);
void vm_prepass(Kernel& k);

// True when n stream bytes from the program counter lie inside the running
// image; a table that runs past it is not read, and the counter is moved past
// it so that the fetch loop ends the turn with its report.
bool vm_code_fits(Kernel& k, std::uint64_t n);
// Evaluates and drops n integer operands: the statements that only consume
// their operands.
void vm_skip_ints(Kernel& k, int n);

// The system query of the expression code: free memory, free handles, free
// texture memory, drive letters.
std::uint32_t vm_system_query(Kernel& k, std::uint32_t code);

// The frame-rate meter.
void vm_frame_meter_reset(Kernel& k);
void vm_frame_meter_update(Kernel& k);

// The profiler; its sample, on the timer thread; the label of a section as
// it names it.
void vm_profiler_reset(Kernel& k);
void vm_profiler_sample(OnTimer, DebugState& d);
std::string_view vm_profiler_label(ProfSection s);

// The entity stack: false (after the report) when there is no room or
// nothing to pop, so that nothing outside the stack is touched.
bool vm_push(Kernel& k, Addr ctx, std::uint32_t v);

}  // namespace orvane

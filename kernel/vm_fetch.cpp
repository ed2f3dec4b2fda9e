// The fetch loop: the image check and the dispatch of one statement through
// the main table (its program's, with the opcode twins), the escape table,
// the routines of codes without an operation or not built, and the break
// out of a statement whose rest cannot be read. The fast form of the loop,
// and the entry that chooses between the two, are vm_fast.cpp.
#include "kernel/vm.h"

#include <cstdio>

#include "kernel/vm_fetch.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/program.h"

namespace orvane {

namespace {

// Finds the loaded program whose image holds the program counter (after a
// far call or a return into another program).
bool locate_code(Kernel& k) {
    Memory& m = k.mem;
    return mem_for_each(k, Handle::RES_HEAD, [&](Addr r) {
               if (m.get(r, Handle::type) != Handle::T_PROGRAM) return false;
               const Addr b = mem_block(k, r);
               const std::uint32_t size = m.get(b, Program::image_size);
               if (k.pc - b >= size) return false;
               k.code_base = b;
               k.code_size = size;
               return true;
           }) != 0;
}

// A counter outside the running image: the program that holds it, else a
// report and the end of the turn (true). Out of line, so that a statement
// inside its image pays no frame for the search.
[[gnu::noinline, gnu::cold]] bool code_lost(Kernel& k) {
    if (locate_code(k)) return false;
    // A counter outside every program would run whatever bytes lie there:
    // the turn ends with a report instead.
    char line[80];
    std::snprintf(line, sizeof line, "program counter 0x%08X outside its program", static_cast<unsigned>(k.pc));
    k.host.log->log(line);
    k.yield = true;
    return true;
}

}  // namespace

namespace {

ORVANE_INLINE void statement(Kernel& k, Countdown& budget, const OpEntry* ops) {
    if (k.pc - k.code_base >= k.code_size && code_lost(k)) return;
    const std::uint8_t op = k.mem.u8(k.pc++);
    budget.step(k);
    ops[op].fn(k);
}

}  // namespace

void vm_statement(Kernel& k, Countdown& budget, const OpEntry* ops) { statement(k, budget, ops); }

void vm_general_loop(Kernel& k, Countdown& budget, const OpEntry* ops) {
    // The opcode from a view of the largest region, held in registers for
    // the whole run: a region never moves nor goes, so the view stays good
    // even past a map. A byte outside it goes to the checked accessor.
    const MemView hot = k.mem.hot_view();
    // The budget in a register between the routines, in the kernel while
    // one runs (vm_charge counts there), and stepped as Countdown::step
    // steps it: a spent budget is left at 0.
    std::uint64_t left = k.op_budget;
    while (!k.yield) {
        const Addr pc = k.pc;
        if (pc - k.code_base >= k.code_size && code_lost(k)) continue;
        k.pc = pc + 1;
        const std::uint32_t off = pc - hot.base;
        const std::uint8_t op = off < hot.size ? hot.data[off] : k.mem.u8(pc);
        if (__builtin_sub_overflow(left, 1, &left)) [[unlikely]] budget.spent();
        k.op_budget = left;
        ops[op].fn(k);
        left = k.op_budget;
    }
}

bool vm_charge(Kernel& k, std::uint64_t n) {
    if (k.op_budget <= n) {
        k.op_budget = 0;
        return false;
    }
    k.op_budget -= n;
    return true;
}

void vm_break(Kernel& k, const char* why) {
    k.host.log->log(why);
    if (k.cur_entity != 0) {
        const Addr ctx = vm_ctx(k);
        ent_set_state(k.mem, ctx, Entity::FREEZE);
    }
    throw VmBreak{};
}

void vm_op_nop(Kernel&) {}

OpcodeTwins vm_opcode_twins(std::span<const OpcodeTwin> list) {
    OpcodeTwins t{list, kMainOps, kEscapeOps};
    for (const OpcodeTwin& twin : list) {
        if (twin.escape) t.escape.at(twin.code) = twin.entry;
        else t.main[twin.code] = twin.entry;
    }
    return t;
}

void vm_report_unbuilt(Kernel& k, unsigned table, unsigned code) {
    static constexpr unsigned base[] = {0, 256, 512};
    static constexpr const char* what[] = {"opcode", "escape opcode", "expression code"};
    std::uint8_t& seen = k.unbuilt_seen[base[table] + (code & 0xFF)];
    if (seen) return;
    seen = 1;
    char line[64];
    std::snprintf(line, sizeof line, "%s %02X has no effect in this version", what[table], code);
    k.host.log->log(line);
}

void vm_op_not_built(Kernel& k) { vm_report_unbuilt(k, 0, k.mem.u8(k.pc - 1)); }

void vm_op_escape(Kernel& k) {
    const std::uint8_t code = vm_ub(k);
    if (code >= kEscapeOps.size()) {
        // No entry: reported, and the turn ends rather than run on.
        vm_report_unbuilt(k, 1, code);
        k.yield = true;
        return;
    }
    const OpEntry& e = vm_escape_ops(k)[code];
    // An escape code without a routine is named as one, not as the main
    // opcode of its number.
    if (e.fn == vm_op_not_built) {
        vm_report_unbuilt(k, 1, code);
        return;
    }
    e.fn(k);
}

}  // namespace orvane

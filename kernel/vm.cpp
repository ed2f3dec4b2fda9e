#include "kernel/vm.h"

#include <cstdio>

#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/obj.h"
#include "kernel/program.h"

namespace orvane {

namespace {

// Finds the loaded program whose image holds the program counter (after a
// far call or a return into another program).
bool locate_code(Kernel& k) {
    Memory& m = k.mem;
    const Addr head = mem_record(k, Handle::RES_HEAD);
    for (Addr r = m.get(head, Handle::next); m.get(r, Handle::next) != r; r = m.get(r, Handle::next)) {
        if (m.get(r, Handle::type) != Handle::T_PROGRAM) continue;
        const Addr b = mem_block(k, r);
        const std::uint32_t size = m.get(b, Program::image_size);
        if (k.pc - b < size) {
            k.code_base = b;
            k.code_size = size;
            return true;
        }
    }
    return false;
}

}  // namespace

Addr vm_fetch_loop(Kernel& k, Addr pc) {
    k.pc = pc;
    k.yield = false;
    k.code_size = 0;
    if (k.cur_entity != 0) {
        k.code_base = k.mem.get(vm_ctx(k), Entity::program);
        k.code_size = k.mem.get(k.code_base, Program::image_size);
    }
    try {
        while (!k.yield) {
            // A counter outside every program would run whatever bytes lie
            // there: the turn ends with a report instead.
            if (k.pc - k.code_base >= k.code_size && !locate_code(k)) {
                char line[80];
                std::snprintf(line, sizeof line, "program counter 0x%08X outside its program",
                              static_cast<unsigned>(k.pc));
                k.host->log(line);
                k.yield = true;
                break;
            }
            const std::uint8_t op = k.mem.u8(k.pc++);
            kMainOps[op].fn(k);
        }
    } catch (const VmBreak&) {
        k.yield = true;
    }
    return k.pc;
}

void vm_break(Kernel& k, const char* why) {
    k.host->log(why);
    if (k.cur_entity != 0) {
        const Addr ctx = vm_ctx(k);
        k.mem.set(ctx, Entity::state, static_cast<std::uint8_t>(k.mem.get(ctx, Entity::state) | Entity::FREEZE));
    }
    throw VmBreak{};
}

void vm_op_nop(Kernel&) {}

void vm_report_unbuilt(Kernel& k, unsigned table, unsigned code) {
    static constexpr unsigned base[] = {0, 256, 512};
    static constexpr const char* what[] = {"opcode", "escape opcode", "expression code"};
    std::uint8_t& seen = k.unbuilt_seen[base[table] + (code & 0xFF)];
    if (seen) return;
    seen = 1;
    char line[64];
    std::snprintf(line, sizeof line, "%s %02X not built", what[table], code);
    k.host->log(line);
}

void vm_op_not_built(Kernel& k) { vm_report_unbuilt(k, 0, k.mem.u8(k.pc - 1)); }

bool vm_push(Kernel& k, Addr ctx, std::uint32_t v) {
    Memory& m = k.mem;
    const std::int32_t pos = m.get(ctx, Entity::stack_pos) - 4;
    if (pos < m.get(ctx, Entity::stack_limit)) {
        con_report_error(k, KernelError::StackOverflow);
        return false;
    }
    m.set(ctx, Entity::stack_pos, static_cast<std::int16_t>(pos));
    m.put32(ctx + static_cast<Addr>(pos), v);
    return true;
}

namespace {

// Runs one handler of the running entity from its start; false when the
// entity died during it.
bool run_handler(Kernel& k, Field<std::int32_t> which) {
    Memory& m = k.mem;
    Addr ctx = vm_ctx(k);
    const Addr code = Program::resolve(m, m.get(ctx, Entity::program), which);
    k.handler_base = m.get(ctx, Entity::stack_pos);
    // One reserved slot, never written: a return at the handler's own level
    // pops it.
    m.set(ctx, Entity::stack_pos, static_cast<std::int16_t>(k.handler_base - 4));
    vm_fetch_loop(k, code);
    if (k.turn_ended) return false;
    ctx = vm_ctx(k);
    m.set(ctx, Entity::stack_pos, k.handler_base);
    return true;
}

void mark_all(Kernel& k, Addr ctx, bool whole_slot) {
    Memory& m = k.mem;
    const Addr own = ctx + Entity::kOwnObj;
    if (m.get(own, Entity::mark_all) == 0) return;
    ent_for_each_obj(k, ctx, [&](Addr o) { m.set(o, Obj::state, static_cast<std::uint8_t>(m.get(o, Obj::state) | 1)); });
    m.set(own, Entity::mark_all, std::uint8_t{0});
    const std::uint16_t slot = m.get(own, Obj::transform_slot);
    m.set(own, Obj::transform_slot, static_cast<std::uint16_t>(whole_slot ? 0 : slot & ~3u));
}

// The turn of the entity whose record is k.cur_entity.
void run_turn(Kernel& k) {
    Memory& m = k.mem;
    Addr ctx = vm_ctx(k);
    if (m.get(ctx, Entity::state) & (Entity::FREEZE | Entity::HALT)) return;
    k.collect_all = 0;
    k.in_main_code = 0;
    k.turn_ended = false;
    const std::uint8_t flags = m.get(ctx, Entity::flags);
    if ((m.get(ctx, Entity::state) & Entity::MSG_PENDING) && (flags & Entity::F_MESSAGE) && k.msg_pass_mode == 0)
        if (!run_handler(k, Program::message)) return;
    ctx = vm_ctx(k);
    // A handler that halted or froze its own entity (its program unloaded, a
    // broken statement) ends the turn: the rest would run freed code.
    if (m.get(ctx, Entity::state) & (Entity::SLEEP | Entity::FREEZE | Entity::HALT)) return;
    if (m.get(ctx, Entity::flags) & Entity::F_BEFORE)
        if (!run_handler(k, Program::before)) return;
    ctx = vm_ctx(k);
    if (m.get(ctx, Entity::state) & (Entity::FREEZE | Entity::HALT)) return;
    const std::int32_t now = k.tick_clock.load(std::memory_order_relaxed);
    if (now >= m.get(ctx, Entity::next_run)) {
        m.set(ctx, Entity::next_run,
              static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + m.get(ctx, Entity::period)));
        k.in_main_code = 1;
        const Addr pc = vm_fetch_loop(k, m.get(ctx, Entity::pc));
        if (k.turn_ended) return;
        ctx = vm_ctx(k);
        m.set(ctx, Entity::pc, pc);
        if (m.get(ctx, Entity::state) & (Entity::FREEZE | Entity::HALT)) return;
        if (m.get(ctx, Entity::flags) & Entity::F_AFTER) {
            k.in_main_code = 0;
            if (!run_handler(k, Program::after)) return;
        }
    }
    mark_all(k, vm_ctx(k), false);
}

// Walks the entity list; a death during a turn leaves the current entity on
// the dead one's predecessor, so the walk goes on with its follower.
template <class Fn>
void walk(Kernel& k, Fn&& turn) {
    Memory& m = k.mem;
    const Addr head = mem_record(k, Handle::ENT_HEAD);
    k.cur_entity = m.get(head, Handle::next);
    while (m.get(k.cur_entity, Handle::next) != k.cur_entity) {
        turn();
        k.cur_entity = m.get(k.cur_entity, Handle::next);
    }
    k.cur_entity = 0;
}

}  // namespace

void vm_frame(Kernel& k) {
    if (k.frame_limit == 0) vm_abort(k);
    if (k.frame_limit > 0) --k.frame_limit;
    walk(k, [&] {
        if (k.debug_key == 'e') con_inspect_entities(k);
        else if (k.debug_key == 'd') con_show_config(k);
        run_turn(k);
    });
    if (k.msg_pass_mode == 1) vm_prepass(k);
    scr_display_frame(k);
    if (k.msg_pass_mode == 0xFF) vm_prepass(k);
}

void vm_prepass(Kernel& k) {
    Memory& m = k.mem;
    walk(k, [&] {
        const Addr ctx = vm_ctx(k);
        const std::uint8_t st = m.get(ctx, Entity::state);
        if (st & (Entity::FREEZE | Entity::HALT) || !(st & Entity::MSG_PENDING) ||
            !(m.get(ctx, Entity::flags) & Entity::F_MESSAGE))
            return;
        k.collect_all = 0;
        k.in_main_code = 0;
        k.turn_ended = false;
        if (run_handler(k, Program::message)) mark_all(k, vm_ctx(k), true);
    });
}

void scr_display_frame(Kernel& k) {
    // Drawing, pacing and presenting come with the display pass.
    ++k.frame_count;
    if (k.on_frame_end) k.on_frame_end(k);
}

}  // namespace orvane

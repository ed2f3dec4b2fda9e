// The frame loop: the walk that gives every entity its turn (its message
// handler, its before handler, its main code by its period, its after
// handler), the message pre-pass, and the frame end.
#include "kernel/vm.h"

#include "kernel/variant.h"
#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/obj.h"
#include "kernel/program.h"

namespace orvane {

namespace {

// Runs one handler of the running entity from its start; false when the
// entity died during it.
bool run_handler(Kernel& k, Field<std::int32_t> which) {
    Memory& m = k.mem;
    Addr ctx = vm_ctx(k);
    const Addr code = Program::resolve(m, m.get(ctx, Entity::program), which);
    k.handler_base = m.get(ctx, Entity::stack_pos);
    // One reserved slot, never written: the handler's own level, at which a
    // return ends it.
    k.handler_level = static_cast<std::int16_t>(k.handler_base - 4);
    m.set(ctx, Entity::stack_pos, k.handler_level);
    vm_fetch_loop(k, code);
    if (k.turn_ended) return false;
    ctx = vm_ctx(k);
    m.set(ctx, Entity::stack_pos, k.handler_base);
    return true;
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
    // A handler that halted its own entity (its program unloaded for a
    // reload) ends the turn: the rest would run freed code. A freeze takes
    // effect from the next walk on.
    if (m.get(ctx, Entity::state) & (Entity::SLEEP | Entity::HALT)) return;
    if (m.get(ctx, Entity::flags) & Entity::F_BEFORE)
        if (!run_handler(k, Program::before)) return;
    ctx = vm_ctx(k);
    if (m.get(ctx, Entity::state) & Entity::HALT) return;
    const std::int32_t now = k.tick_clock.load(std::memory_order_relaxed);
    if (now >= m.get(ctx, Entity::next_run)) {
        m.set(ctx, Entity::next_run,
              static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + m.get(ctx, Entity::period)));
        k.in_main_code = 1;
        const Addr pc = vm_fetch_loop(k, m.get(ctx, Entity::pc));
        if (k.turn_ended) return;
        ctx = vm_ctx(k);
        m.set(ctx, Entity::pc, pc);
        if (m.get(ctx, Entity::state) & Entity::HALT) return;
        if (m.get(ctx, Entity::flags) & Entity::F_AFTER) {
            k.in_main_code = 0;
            if (!run_handler(k, Program::after)) return;
        }
    }
    obj_mark_all_changed(k, vm_ctx(k), false);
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
        // A kernel reset during the turn (a new "main") leaves no entity to
        // go on from: the walk ends, and the new main runs in the next frame.
        if (k.cur_entity == 0) break;
        k.cur_entity = m.get(k.cur_entity, Handle::next);
    }
    k.cur_entity = 0;
}

}  // namespace

void vm_frame(Kernel& k) {
    if (k.frame_limit == 0) vm_abort(k);
    if (k.leave_request != nullptr && k.leave_request->load(std::memory_order_relaxed) != 0) vm_abort(k);
    if (k.frame_limit > 0) --k.frame_limit;
    walk(k, [&] {
        if (k.debug_key == 'e') con_inspect_entities(k);
        else if (k.debug_key == 'd') con_show_config(k);
        run_turn(k);
    });
    if (k.msg_pass_mode == 1) vm_prepass(k);
    vm_timer_fault_report(k);
    k.variant->kernel->display_frame(k);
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
        if (run_handler(k, Program::message)) obj_mark_all_changed(k, vm_ctx(k), true);
    });
}

}  // namespace orvane

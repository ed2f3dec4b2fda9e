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

// The running entity's header, on host bytes when the game memory block
// holds it whole (contexts live there), else through the checked accessors,
// which fault as ever: a turn reads it a dozen times. Taken again after
// each run of the fetch loop, which may move or kill the entity.
class Header {
public:
    Header(Memory& m, Addr ctx) : m_(&m), ctx_(ctx) {
        const MemView b = m.hot_view();
        if (b.holds(ctx - Entity::kHeaderSize, Entity::kHeaderSize)) p_ = b.at(ctx);
    }
    template <class T>
    ORVANE_INLINE T get(Field<T> f) const {
        if (p_ == nullptr) return m_->get(ctx_, f);
        const std::uint8_t* q = p_ + f.off;
        if constexpr (sizeof(T) == 1) return static_cast<T>(q[0]);
        else if constexpr (sizeof(T) == 2) return static_cast<T>(le16(q));
        else return static_cast<T>(le32(q));
    }
    template <class T>
    ORVANE_INLINE void set(Field<T> f, T v) {
        if (p_ == nullptr) return m_->set(ctx_, f, v);
        std::uint8_t* q = p_ + f.off;
        if constexpr (sizeof(T) == 1) q[0] = static_cast<std::uint8_t>(v);
        else if constexpr (sizeof(T) == 2) put_le16(q, static_cast<std::uint32_t>(v));
        else put_le32(q, static_cast<std::uint32_t>(v));
    }

private:
    Memory* m_;
    Addr ctx_;
    std::uint8_t* p_ = nullptr;
};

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
    Header h(m, vm_ctx(k));
    if (h.get(Entity::state) & (Entity::FREEZE | Entity::HALT)) return;
    k.collect_all = 0;
    k.in_main_code = 0;
    k.turn_ended = false;
    const std::uint8_t flags = h.get(Entity::flags);
    if ((h.get(Entity::state) & Entity::MSG_PENDING) && (flags & Entity::F_MESSAGE) && k.msg_pass_mode == 0) {
        if (!run_handler(k, Program::message)) return;
        h = Header(m, vm_ctx(k));
    }
    // A handler that halted its own entity (its program unloaded for a
    // reload) ends the turn: the rest would run freed code. A freeze takes
    // effect from the next walk on.
    if (h.get(Entity::state) & (Entity::SLEEP | Entity::HALT)) return;
    if (h.get(Entity::flags) & Entity::F_BEFORE) {
        if (!run_handler(k, Program::before)) return;
        h = Header(m, vm_ctx(k));
    }
    if (h.get(Entity::state) & Entity::HALT) return;
    const std::int32_t now = k.tick_clock.load(std::memory_order_relaxed);
    if (now >= h.get(Entity::next_run)) {
        h.set(Entity::next_run, static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + h.get(Entity::period)));
        k.in_main_code = 1;
        const Addr pc = vm_fetch_loop(k, h.get(Entity::pc));
        if (k.turn_ended) return;
        h = Header(m, vm_ctx(k));
        h.set(Entity::pc, pc);
        if (h.get(Entity::state) & Entity::HALT) return;
        if (h.get(Entity::flags) & Entity::F_AFTER) {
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

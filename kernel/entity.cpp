// Entities: creation and death, the message queue ring below each entity's
// header, the handler and state switches and the periods.
#include "kernel/entity.h"

#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/message.h"
#include "kernel/message_view.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/scene.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

Addr ent_handle_record(const Kernel& k, std::uint32_t handle) {
    const ArenaState& ar = k.arena;
    if (handle % Handle::kSize != 0 || handle < Handle::kSize * Handle::FIRST_FREE) return 0;
    if (handle / Handle::kSize >= ar.count) return 0;
    const Addr rec = ar.table + handle;
    if (k.mem.get(rec, Handle::type) != Handle::T_ENTITY || k.mem.get(rec, Handle::pool) != Handle::POOL_BOTTOM)
        return 0;
    return rec;
}

void ent_set_state(Memory& m, Addr ctx, std::uint8_t set, std::uint8_t clear) {
    m.set(ctx, Entity::state, static_cast<std::uint8_t>((m.get(ctx, Entity::state) & ~clear) | set));
}

void ent_set_flags(Memory& m, Addr ctx, std::uint8_t set, std::uint8_t clear) {
    m.set(ctx, Entity::flags, static_cast<std::uint8_t>((m.get(ctx, Entity::flags) & ~clear) | set));
}

Addr ent_create(Kernel& k, Addr program, Addr creator) {
    Memory& m = k.mem;
    const std::uint32_t s = m.get(program, Program::stack_size), q = m.get(program, Program::queue_size);
    // The loader has checked that the header part fits a signed 16-bit offset.
    const auto header = static_cast<std::uint16_t>(Entity::kHeaderSize + s + q);
    const std::uint32_t vars = m.get(program, Program::var_size);
    // The entity itself uses the first 0x7C bytes of its variables; a smaller
    // area would put them past the block. The stored size stays the program's.
    const std::uint32_t room = vars < Entity::kOwnVars ? Entity::kOwnVars : vars;
    // Summed in 64 bits: a variable size near 4 GiB must not wrap to a
    // small block that the header writes would pass.
    const Alloc a = mem_alloc(k, std::uint64_t{header} + room, Handle::T_ENTITY | Handle::ZERO_FILL);
    if (a.record == 0) return 0;
    const Addr ctx = a.block + header;
    m.set(a.record, Handle::obj, static_cast<std::int32_t>(ctx - a.record));

    const std::uint16_t handle = ent_script_handle(k, a.record);
    const auto base = static_cast<std::int16_t>(-(Entity::kHeaderSize + static_cast<std::int32_t>(q)));
    m.set(ctx, Entity::var_size, static_cast<std::uint16_t>(vars));
    m.set(ctx, Entity::program, program);
    m.set(ctx, Entity::group, handle);
    m.set(ctx + Entity::kOwnObj, Obj::owner, handle);
    m.set(ctx, Entity::stack_base, base);
    m.set(ctx, Entity::stack_pos, base);
    m.set(ctx, Entity::queue_read, base);
    m.set(ctx, Entity::queue_write, base);
    m.set(ctx, Entity::stack_limit, static_cast<std::int16_t>(base - static_cast<std::int32_t>(s)));
    m.copy(ctx + Entity::kOwnName, program + Program::kName, 8);
    m.set(ctx, Entity::pc, Program::resolve(m, program, Program::main_code));
    m.set(ctx, Entity::flags, Entity::F_ACCEPTS);
    const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail;
    m.set(head, Obj::list_prev, head);
    m.set(head, Obj::list_next, tail);
    m.set(tail, Obj::list_prev, head);
    m.set(tail, Obj::list_next, tail);
    m.set(ctx, Entity::obj_size, static_cast<std::uint8_t>(Obj::kSize));

    if (creator != 0) {
        const Addr own = creator + Entity::kOwnObj, mine = ctx + Entity::kOwnObj;
        // The running entity's own record names it for certain; the owner word
        // of its Obj is a variable that scripts can change.
        const bool running = k.cur_entity != 0 && creator == vm_ctx(k);
        m.set(ctx, Entity::creator,
              running ? ent_script_handle(k, k.cur_entity) : m.get(creator + Entity::kOwnObj, Obj::owner));
        m.copy(mine + Obj::x.off, own + Obj::x.off, 12);   // position
        m.copy(mine + Obj::ax.off, own + Obj::ax.off, 6);  // angles
        m.copy(mine + Entity::kSpeed, own + Entity::kSpeed, 6);
        m.set(mine, Obj::draw_flags, m.get(own, Obj::draw_flags));  // the put attribute
        m.set(ctx, Entity::screen, m.get(creator, Entity::screen));
        m.set(ctx, Entity::scene, m.get(creator, Entity::scene));
        m.set(ctx, Entity::font, m.get(creator, Entity::font));
    }
    return ctx;
}

void ent_kill(Kernel& k, std::uint32_t handle, std::uint8_t erase) {
    const Addr rec = ent_handle_record(k, handle);
    if (rec == 0) return;
    // The main entity's variables hold every screen and scene: its death by
    // any route is the kernel's end.
    if (handle == k.main_handle) vm_abort(k);
    obj_release_all(k, mem_object(k, rec), erase);
    obj_release_block(k, mem_block(k, rec), k.mem.get(rec, Handle::size));
    if (rec != k.cur_entity) {
        mem_free(k, rec);
        return;
    }
    // The running entity dies: the walk goes on with the one that followed
    // it, so the current entity becomes its predecessor.
    k.cur_entity = k.mem.get(rec, Handle::prev);
    mem_free(k, rec);
    k.turn_ended = true;
    k.yield = true;
}

void ent_rebase_code(Kernel& k, Addr ctx, Addr from, Addr to, Addr delta) {
    Memory& m = k.mem;
    const auto in = [&](Addr p) { return p >= from && p <= to; };
    const auto move = [&](Field<Addr> f) {
        if (const Addr p = m.get(ctx, f); in(p)) m.set(ctx, f, p + delta);
    };
    move(Entity::program);
    move(Entity::pc);
    if (m.get(ctx, Entity::checkpoint_pc) != 0) move(Entity::checkpoint_pc);
    // The live return addresses, from the stack position up to its base.
    const std::int32_t base = m.get(ctx, Entity::stack_base);
    for (std::int32_t off = m.get(ctx, Entity::stack_pos); off < base; off += 4) {
        const Addr e = ctx + static_cast<Addr>(off);
        if (const Addr p = m.u32(e); in(p)) m.put32(e, p + delta);
    }
}

namespace {

void live(Kernel& k) {
    expr_eval_string_reset(k);
    const std::string name = expr_string(k, k.str_a);
    const ResFound f = res_find_program(k, name);
    std::uint32_t handle = 0;
    if (f.block == 0) {
        con_report_error(k, KernelError::LiveWithoutLoad);
    } else if (const Addr ctx = ent_create(k, f.block, vm_ctx(k)); ctx != 0) {
        handle = k.mem.get(ctx + Entity::kOwnObj, Obj::owner);
    }
    // Handles are stored raw, not as script numbers.
    k.acc = static_cast<std::int32_t>(handle);
    var_store(k);
}

void kill(Kernel& k, std::uint8_t erase) {
    const std::int32_t h = static_cast<std::int16_t>(expr_eval_raw(k) & 0xFFFF);
    if (h > 0) ent_kill(k, static_cast<std::uint32_t>(h), erase);
}

}  // namespace

void ent_op_live(Kernel& k) { live(k); }
void ent_op_live_variant(Kernel& k) { live(k); }
void ent_op_kill(Kernel& k) { kill(k, 1); }
void ent_op_kill_no_erase(Kernel& k) { kill(k, 0); }

void ent_op_die(Kernel& k) {
    if (k.cur_entity == 0 || ent_script_handle(k, k.cur_entity) == k.main_handle) vm_abort(k);
    ent_kill(k, ent_script_handle(k, k.cur_entity), 1);
}

void ent_op_yield(Kernel& k) { k.yield = true; }

void vm_op_return(Kernel& k);

void ent_op_return_and_yield(Kernel& k) {
    if (k.in_main_code) vm_op_return(k);
    k.yield = true;
}

// --- the message queue -----------------------------------------------------

namespace {

using namespace msg_ring;

Ring ring_of(const Memory& m, Addr ctx) {
    Ring r;
    r.base = m.get(ctx, Entity::stack_base);
    r.size = kRingTop - r.base;
    r.read = m.get(ctx, Entity::queue_read);
    r.write = m.get(ctx, Entity::queue_write);
    return r;
}

// The entity a handle operand names (its low 16 bits), or 0.
Addr named_ctx(Kernel& k, std::int32_t raw) {
    const Addr rec = ent_handle_record(k, static_cast<std::uint32_t>(raw) & 0xFFFF);
    return rec ? mem_object(k, rec) : 0;
}

// The running entity's program has the handler when its offset is not 0.
bool has_handler(Kernel& k, Field<std::int32_t> which) {
    return k.mem.get(k.mem.get(vm_ctx(k), Entity::program), which) != 0;
}

}  // namespace

bool ent_post_message(Kernel& k, std::uint32_t handle, std::int32_t value, bool front) {
    // The checked steps below stay the reference that the fast paths off run.
    if (!front && k.fast_paths) {
        if (const MsgPost p = ent_post_in_view(k.mem.hot_view(), k.arena, handle, value); p != MsgPost::declined)
            return p == MsgPost::queued;
    }
    const Addr rec = ent_handle_record(k, handle & 0xFFFF);
    if (rec == 0) return false;
    Memory& m = k.mem;
    const Addr ctx = mem_object(k, rec);
    if (m.get(ctx, Entity::state) & Entity::HALT) return false;
    const Ring r = ring_of(m, ctx);
    if (front) {
        if (!usable(r)) return false;
        std::int32_t prev = r.read - 4;
        if (prev < r.base) prev = kRingTop - 4;
        if (prev == r.write) return false;  // full: nothing happens
        m.put32(ctx + static_cast<Addr>(prev), static_cast<std::uint32_t>(value));
        m.set(ctx, Entity::queue_read, static_cast<std::int16_t>(prev));
        ent_set_state(m, ctx, Entity::MSG_PENDING, 0);
        return true;
    }
    if (!(m.get(ctx, Entity::flags) & Entity::F_ACCEPTS)) return false;
    bool stored = false;
    if (usable(r)) {
        const std::int32_t next = step_up(r, r.write);
        if (next != r.read) {
            m.put32(ctx + static_cast<Addr>(static_cast<std::int32_t>(r.write)), static_cast<std::uint32_t>(value));
            m.set(ctx, Entity::queue_write, static_cast<std::int16_t>(next));
            stored = true;
        }
    }
    // A full ring drops the value but the receiver still hears of it.
    ent_set_state(m, ctx, Entity::MSG_PENDING, 0);
    return stored;
}

std::int32_t ent_receive_message(Kernel& k, Addr ctx) {
    Memory& m = k.mem;
    if (std::int32_t v; k.fast_paths && ent_receive_in_view(m.hot_view(), ctx, v)) return v;
    const Ring r = ring_of(m, ctx);
    if (!usable(r) || r.read == r.write) return 0;
    const std::int32_t v = m.s32(ctx + static_cast<Addr>(static_cast<std::int32_t>(r.read)));
    const std::int32_t next = step_up(r, r.read);
    m.set(ctx, Entity::queue_read, static_cast<std::int16_t>(next));
    if (next == r.write) ent_set_state(m, ctx, 0, Entity::MSG_PENDING);
    return v;
}

void ent_flush_messages(Kernel& k, Addr ctx) {
    Memory& m = k.mem;
    m.set(ctx, Entity::queue_read, m.get(ctx, Entity::queue_write));
    ent_set_state(m, ctx, 0, Entity::MSG_PENDING);
}

std::uint32_t ent_queued_messages(const Kernel& k, Addr ctx) {
    const Ring r = ring_of(k.mem, ctx);
    if (!usable(r)) return 0;
    const std::int32_t d = r.write - r.read;
    return static_cast<std::uint32_t>((d < 0 ? d + r.size : d) / 4);
}

// --- message opcodes ---------------------------------------------------------

void ent_op_send_messages(Kernel& k) {
    const std::uint32_t n = vm_ub(k) + 1u;
    const std::int32_t handle = expr_eval_raw(k);
    // Each value is posted before the next is evaluated.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t v = expr_eval_raw(k);
        ent_post_message(k, static_cast<std::uint32_t>(handle), v);
    }
}

void ent_op_accept_messages(Kernel& k) { ent_set_flags(k.mem, vm_ctx(k), Entity::F_ACCEPTS, 0); }

void ent_op_refuse_messages(Kernel& k) {
    const Addr ctx = vm_ctx(k);
    ent_set_flags(k.mem, ctx, 0, Entity::F_ACCEPTS);
    ent_flush_messages(k, ctx);
}

void ent_op_flush_messages(Kernel& k) { ent_flush_messages(k, vm_ctx(k)); }

// --- handler switches and flags ----------------------------------------------

void ent_op_message_handler_on(Kernel& k) {
    if (has_handler(k, Program::message)) ent_set_flags(k.mem, vm_ctx(k), Entity::F_MESSAGE, 0);
}
void ent_op_message_handler_off(Kernel& k) { ent_set_flags(k.mem, vm_ctx(k), 0, Entity::F_MESSAGE); }
void ent_op_before_handler_on(Kernel& k) {
    if (has_handler(k, Program::before)) ent_set_flags(k.mem, vm_ctx(k), Entity::F_BEFORE, 0);
}
void ent_op_before_handler_off(Kernel& k) { ent_set_flags(k.mem, vm_ctx(k), 0, Entity::F_BEFORE); }
void ent_op_after_handler_on(Kernel& k) {
    if (has_handler(k, Program::after)) ent_set_flags(k.mem, vm_ctx(k), Entity::F_AFTER, 0);
}
void ent_op_after_handler_off(Kernel& k) { ent_set_flags(k.mem, vm_ctx(k), 0, Entity::F_AFTER); }
void ent_op_sensitive_on(Kernel& k) { ent_set_flags(k.mem, vm_ctx(k), Entity::F_SENSITIVE, 0); }
void ent_op_sensitive_off(Kernel& k) { ent_set_flags(k.mem, vm_ctx(k), 0, Entity::F_SENSITIVE); }

// --- sleep, wake, freeze -----------------------------------------------------

void ent_op_sleep(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) ent_set_state(k.mem, ctx, Entity::SLEEP, 0);
}
void ent_op_wake(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) ent_set_state(k.mem, ctx, 0, Entity::SLEEP);
}
void ent_op_freeze(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) ent_set_state(k.mem, ctx, Entity::FREEZE, 0);
}
void ent_op_unfreeze(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) ent_set_state(k.mem, ctx, 0, Entity::FREEZE);
}

void ent_op_sleep_self(Kernel& k) {
    ent_set_state(k.mem, vm_ctx(k), Entity::SLEEP, 0);
    // A handler goes on; the main code stops here until it is woken.
    if (k.in_main_code) k.yield = true;
}

// --- periods and settings ----------------------------------------------------

void ent_op_set_period(Kernel& k) {
    const std::int32_t ticks = expr_eval_int(k);
    const Addr ctx = vm_ctx(k);
    k.mem.set(ctx, Entity::period, static_cast<std::uint16_t>(ticks));
    const std::int32_t now = k.tick_clock.load(std::memory_order_relaxed);
    k.mem.set(ctx, Entity::next_run,
              static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(ticks)));
}

}  // namespace orvane

// Flow control: calls and jumps on the entity's own stack, the checkpoint,
// return, conditional jumps, counted loops, assignments and array storage.
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/program.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

void call_to(Kernel& k, std::int32_t offset) {
    const Addr ret = k.pc;
    // No room on the stack: the call is not made, so nothing outside the
    // stack is written.
    if (!vm_push(k, vm_ctx(k), ret)) return;
    k.pc = ret + static_cast<Addr>(offset);
}

void jump_if(Kernel& k, std::int32_t offset, bool cond) {
    if (cond) k.pc += static_cast<Addr>(offset);
}

bool acc_false(const Kernel& k) { return (k.acc & 0xFFFF) == 0; }
bool acc_equal(const Kernel& k) { return (k.acc & 0xFFFF) == (k.left & 0xFFFF); }

// The code-reference variable at W: name (8), Handle record (4), code offset
// (4). Only a live program's record whose name is the reference's is
// followed: a record reused after an unload names another block.
bool far_target(Kernel& k, Addr& target) {
    Memory& m = k.mem;
    const Addr var = vm_ctx(k) + vm_w(k);
    const Addr rec = m.u32(var + 8);
    const ArenaState& ar = k.arena;
    bool live = rec >= ar.table && (rec - ar.table) % Handle::kSize == 0 &&
                (rec - ar.table) / Handle::kSize < ar.count && m.get(rec, Handle::type) == Handle::T_PROGRAM;
    if (live) {
        const Addr prog = mem_block(k, rec);
        for (Addr i = 0; i < 8 && live; ++i) live = m.u8(var + i) == m.u8(prog + Program::kName + i);
    }
    if (!live) {
        con_report_error(k, KernelError::InvalidProc);
        return false;
    }
    target = mem_object(k, rec) + k.mem.u32(var + 12);
    return true;
}

void checkpoint_call(Kernel& k, std::int32_t offset) {
    Memory& m = k.mem;
    const Addr target = k.pc + static_cast<Addr>(offset);
    const Addr ctx = vm_ctx(k);
    if (k.in_main_code) {
        if (m.get(ctx, Entity::checkpoint_sp) == 0) {
            m.set(ctx, Entity::checkpoint_pc, k.pc);
            m.set(ctx, Entity::checkpoint_sp, m.get(ctx, Entity::stack_pos));
        }
        const std::int32_t pos = m.get(ctx, Entity::checkpoint_sp) - 4;
        if (pos < m.get(ctx, Entity::stack_limit)) {
            con_report_error(k, KernelError::StackOverflow);
            return;
        }
        m.set(ctx, Entity::stack_pos, static_cast<std::int16_t>(pos));
        m.put32(ctx + static_cast<Addr>(pos), m.get(ctx, Entity::checkpoint_pc));
        k.pc = target;
        return;
    }
    // From a handler: the main code is redirected and runs the target at its
    // next run; the handler goes on.
    if (m.get(ctx, Entity::checkpoint_sp) == 0) {
        m.set(ctx, Entity::checkpoint_pc, m.get(ctx, Entity::pc));
        m.set(ctx, Entity::checkpoint_sp, k.handler_base);
    }
    const std::int32_t pos = m.get(ctx, Entity::checkpoint_sp) - 4;
    if (pos < m.get(ctx, Entity::stack_limit)) {
        con_report_error(k, KernelError::StackOverflow);
        return;
    }
    m.put32(ctx + static_cast<Addr>(pos), m.get(ctx, Entity::checkpoint_pc));
    k.handler_base = static_cast<std::int16_t>(pos);
    m.set(ctx, Entity::pc, target);
    m.set(ctx, Entity::state, static_cast<std::uint8_t>(m.get(ctx, Entity::state) & ~Entity::SLEEP));
    m.set(ctx, Entity::next_run, std::int32_t{0});
}

// The array operand: a signed context offset; 0 means the next word is an
// offset into the main entity's context. An offset outside the entity's
// variables (into its header, stack or a neighbour) names no array: 0.
Addr array_var(Kernel& k) {
    const std::int16_t off = vm_sw(k);
    const Addr ctx = off == 0 ? k.main_ctx : vm_ctx(k);
    const Addr var = off == 0 ? ctx + vm_w(k) : ctx + static_cast<Addr>(static_cast<std::int32_t>(off));
    if (var < ctx + 8 || var + 4 > var_area_end(k, ctx)) {
        k.host->log("array operand outside the variables");
        return 0;
    }
    return var;
}

}  // namespace

void vm_op_escape(Kernel& k) {
    const std::uint8_t code = vm_ub(k);
    if (code >= kEscapeOps.size()) {
        // No entry: reported, and the turn ends rather than run on.
        vm_report_unbuilt(k, 1, code);
        k.yield = true;
        return;
    }
    kEscapeOps[code].fn(k);
}

void vm_op_call_rel8(Kernel& k) { const std::int32_t o = vm_b(k); call_to(k, o); }
void vm_op_call_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); call_to(k, o); }
void vm_op_call_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); call_to(k, o); }
void vm_op_jump_rel8(Kernel& k) { const std::int32_t o = vm_b(k); k.pc += static_cast<Addr>(o); }
void vm_op_jump_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); k.pc += static_cast<Addr>(o); }
void vm_op_jump_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); k.pc += static_cast<Addr>(o); }

void vm_op_call_far(Kernel& k) {
    Addr target;
    if (!far_target(k, target)) return;
    if (vm_push(k, vm_ctx(k), k.pc)) k.pc = target;
}

void vm_op_jump_far(Kernel& k) {
    Addr target;
    if (far_target(k, target)) k.pc = target;
}

void vm_op_return(Kernel& k) {
    Memory& m = k.mem;
    const Addr ctx = vm_ctx(k);
    const std::int16_t pos = m.get(ctx, Entity::stack_pos);
    // At the handler's own level (its reserved slot, never written) the
    // handler ends: there is nothing of its own to return to.
    if (!k.in_main_code && pos >= k.handler_base - 4) {
        k.yield = true;
        return;
    }
    if (pos >= m.get(ctx, Entity::stack_base) || pos < m.get(ctx, Entity::stack_limit)) {
        con_report_error(k, KernelError::StackEmpty);
        return;
    }
    k.pc = m.u32(ctx + static_cast<Addr>(static_cast<std::int32_t>(pos)));
    if (pos == m.get(ctx, Entity::checkpoint_sp)) m.set(ctx, Entity::checkpoint_sp, std::int16_t{0});
    m.set(ctx, Entity::stack_pos, static_cast<std::int16_t>(pos + 4));
}

void vm_op_jump_if_false_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, acc_false(k)); }
void vm_op_jump_if_false_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, acc_false(k)); }
void vm_op_jump_if_false_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, acc_false(k)); }
void vm_op_jump_if_true_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, !acc_false(k)); }
void vm_op_jump_if_true_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, !acc_false(k)); }
void vm_op_jump_if_true_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, !acc_false(k)); }
void vm_op_jump_if_equal_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, acc_equal(k)); }
void vm_op_jump_if_equal_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, acc_equal(k)); }
void vm_op_jump_if_equal_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, acc_equal(k)); }
void vm_op_jump_if_different_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, !acc_equal(k)); }
void vm_op_jump_if_different_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, !acc_equal(k)); }
void vm_op_jump_if_different_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, !acc_equal(k)); }

void vm_op_test(Kernel& k) { expr_eval_raw(k); }

void vm_op_let(Kernel& k) {
    expr_eval_raw(k);
    expr_swap(k.str_a, k.str_c);
    expr_reset_stack(k);
    var_store(k);
}

void vm_op_add(Kernel& k) {
    expr_eval_raw(k);
    expr_swap(k.str_a, k.str_c);
    expr_reset_stack(k);
    var_add(k);
}

void vm_op_subtract(Kernel& k) {
    k.acc = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(expr_eval_raw(k)));
    expr_swap(k.str_a, k.str_c);
    expr_reset_stack(k);
    var_add(k);
}

namespace {

void loop(Kernel& k, std::int32_t offset) {
    const Addr after_offset = k.pc;
    k.acc = -64;
    var_add(k);
    if (k.var_result != 0) k.pc = after_offset + static_cast<Addr>(offset);
}

}  // namespace

void vm_op_loop_rel8(Kernel& k) { const std::int32_t o = vm_b(k); loop(k, o); }
void vm_op_loop_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); loop(k, o); }
void vm_op_loop_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); loop(k, o); }

void vm_op_checkpoint_call_rel8(Kernel& k) { const std::int32_t o = vm_b(k); checkpoint_call(k, o); }
void vm_op_checkpoint_call_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); checkpoint_call(k, o); }
void vm_op_checkpoint_call_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); checkpoint_call(k, o); }

void vm_op_set_checkpoint(Kernel& k) {
    if (!k.in_main_code) return;
    const Addr ctx = vm_ctx(k);
    k.mem.set(ctx, Entity::checkpoint_pc, k.pc);
    k.mem.set(ctx, Entity::checkpoint_sp, k.mem.get(ctx, Entity::stack_pos));
}

void var_op_array_alloc(Kernel& k) {
    Memory& m = k.mem;
    const Addr var = array_var(k);
    if (var == 0 || !(m.u8(var - 2) & 0x80) || m.u32(var) != 0) return;
    const std::uint32_t dims = m.u8(var - 1);
    const std::uint64_t size = std::uint64_t{m.u32(var - 8 - 4 * dims)} + 2048;
    if (size > 0xFFFFFFFFull) {
        con_report_error(k, KernelError::ImpossibleMalloc);
        return;
    }
    const Alloc a = mem_alloc(k, static_cast<std::uint32_t>(size), Handle::T_DATA | Handle::ZERO_FILL);
    if (a.record == 0) return;
    // Array data is 2,048-aligned inside its block.
    const Addr data = (a.block + 2047) & ~Addr{2047};
    m.set(a.record, Handle::obj, static_cast<std::int32_t>(data - a.record));
    m.put32(var, a.record - k.arena.table);
}

void var_op_array_free(Kernel& k) {
    Memory& m = k.mem;
    const Addr var = array_var(k);
    if (var == 0) return;
    const std::uint32_t h = m.u32(var);
    if (h == 0) return;
    m.put32(var, 0);
    // Only an array block of the table is freed; anything else the word held
    // is dropped.
    if (h % Handle::kSize == 0 && h / Handle::kSize < k.arena.count &&
        m.get(k.arena.table + h, Handle::type) == Handle::T_DATA)
        mem_free(k, k.arena.table + h);
}

void var_op_array_alias(Kernel& k) {
    Memory& m = k.mem;
    const Addr var = array_var(k);
    const std::uint16_t w = vm_w(k);
    if (var == 0) return;
    const std::uint8_t flags = m.u8(var - 2);
    if (!(flags & 0xC0)) return;
    m.put8(var - 2, (flags & ~0x80u) | 0x40u);
    m.put32(var, w);
}

}  // namespace orvane

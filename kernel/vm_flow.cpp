// Flow control: the entity stack, calls, jumps and returns, the conditional
// jumps, let, add, subtract and test, the counted loops, checkpoints, the
// two switches and the binding of code references for the far calls. The
// fetch loop's fast form (vm_fast.cpp) runs the commonest of them itself,
// and is tested against these.
#include "kernel/console.h"
#include "kernel/vm.h"

#include <cstdio>
#include <string>

#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"

namespace orvane {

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
    // The handler keeps its own level: the counter sits at or above its reserved slot, where no call writes.
    k.handler_base = static_cast<std::int16_t>(pos);
    m.set(ctx, Entity::pc, target);
    ent_set_state(m, ctx, 0, Entity::SLEEP);
    m.set(ctx, Entity::next_run, std::int32_t{0});
}

}  // namespace

namespace {

// Moves the counter to an even address: the switch tables are word-aligned.
void align_even(Kernel& k) { k.pc += k.pc & 1; }

}  // namespace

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
    if (!k.in_main_code && pos >= k.handler_level) {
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

namespace {

// let, add and subtract: the value, then its destination. The state the
// evaluation leaves (value, left slot, empty stack) and the statement's
// exchange of A and C, the counter past `size` bytes.
ORVANE_INLINE void assign_evaluated(Kernel& k, std::int32_t v, std::uint32_t size) {
    expr_reset_stack(k);
    k.left = k.acc;
    k.acc = v;
    expr_swap(k.str_a, k.str_c);
    k.pc += size;
}
// The same with the variable's N bytes at q put too, when nothing can fault
// any more: the value goes to the accumulator last, where the compiler
// keeps its store apart from the left slot's.
template <bool add, std::uint32_t N>
ORVANE_INLINE void assign_put(Kernel& k, std::int32_t v, std::uint32_t size, std::uint8_t* q) {
    expr_reset_stack(k);
    k.left = k.acc;
    expr_swap(k.str_a, k.str_c);
    k.pc += size;
    var_put_at<N>(q, add, v, k.var_result);
    k.acc = v;
}

template <bool negate>
constexpr std::int32_t assign_value(std::int32_t v) {
    return negate ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
}

// The routines' own form: the expression, the exchange, then the table.
template <bool add, bool negate>
ORVANE_INLINE void assign_routines(Kernel& k) {
    k.acc = assign_value<negate>(expr_eval_raw(k));
    expr_swap(k.str_a, k.str_c);
    expr_reset_stack(k);
    if constexpr (add) var_add(k);
    else var_store(k);
}
// The same out of line, as are the forms below: a statement pays for the
// frames of the forms it takes, not of every form after it.
template <bool add, bool negate>
[[gnu::noinline]] void assign_general(Kernel& k) {
    assign_routines<add, negate>(k);
}

// The statement in place when its expression and destination are among the
// commonest (expr_inline, var_inline): its operands at p, checked once,
// and the variables on one check each. Nothing is changed before the
// expression is known to be one of them; else the routines take the
// statement from its start, reading (and faulting) byte by byte. A
// destination of any other kind takes the tables after the expression, as
// the routines would.
template <bool add, bool negate>
[[gnu::noinline]] void assign_inline(Kernel& k, const std::uint8_t* p) {
    const ExprInline e = expr_inline(k, p);
    if (e.size == 0) [[unlikely]] {
        assign_general<add, negate>(k);
        return;
    }
    const std::int32_t v = assign_value<negate>(e.value);
    if (var_inline(k, p + e.size, [&]<std::uint32_t N>(std::uint8_t* q) {
            assign_put<add, N>(k, v, e.size + kVarInlineBytes, q);
        })) [[likely]]
        return;
    assign_evaluated(k, v, e.size);
    if constexpr (add) var_add(k);
    else var_store(k);
}

// let, add and subtract: the commonest shape of all, a byte constant into
// a local long (a counter's step), here; the other shapes that
// assign_inline takes there; every other statement, and one whose operands
// do not lie whole in the largest region, through the routines' own form.
// With the fast paths on, a statement comes here only when the fast form
// declined it, which it does not with these shapes but in a corner: the
// routines' own form at once.
template <bool add, bool negate>
ORVANE_INLINE void assign(Kernel& k) {
    constexpr std::uint32_t n = kExprInlineBytes + kVarInlineBytes;
    const std::uint8_t* p;
    std::uint8_t* q;
    if (k.fast_paths) [[unlikely]] {
        assign_routines<add, negate>(k);
        return;
    }
    if (!k.mem.hot_bytes<n>(k.pc, p) || k.expr_depth >= kExprMaxNesting) [[unlikely]] {
        assign_general<add, negate>(k);
        return;
    }
    if (p[0] == xc::const_byte && p[2] == dest::local_long && k.ctx_record == k.cur_entity &&
        k.mem.hot_bytes<4>(k.ctx_cache + le16(p + 3), q)) [[likely]] {
        const std::int32_t v = assign_value<negate>(sv_from_int(static_cast<std::int8_t>(p[1])));
        assign_put<add, 4>(k, v, 2 + kVarInlineBytes, q);
        return;
    }
    if (expr_inline_code(p[0])) assign_inline<add, negate>(k, p);
    else assign_general<add, negate>(k);
}

[[gnu::noinline]] void test_general(Kernel& k) { expr_eval_raw(k); }

}  // namespace

// A test of a constant or plain variable in place, as assign does it (the
// fast paths on: its routine at once).
void vm_op_test(Kernel& k) {
    const std::uint8_t* p;
    if (!k.fast_paths && k.mem.hot_bytes<kExprInlineBytes>(k.pc, p) && k.expr_depth < kExprMaxNesting) [[likely]] {
        if (const ExprInline e = expr_inline(k, p); e.size != 0) [[likely]] {
            expr_reset_stack(k);
            k.left = k.acc;
            k.acc = e.value;
            k.pc += e.size;
            return;
        }
    }
    test_general(k);
}

void vm_op_let(Kernel& k) { assign<false, false>(k); }
void vm_op_add(Kernel& k) { assign<true, false>(k); }
void vm_op_subtract(Kernel& k) { assign<true, true>(k); }

namespace {

void loop(Kernel& k, std::int32_t offset) {
    // The target first: one value, not two, kept across the add.
    const Addr target = k.pc + static_cast<Addr>(offset);
    k.acc = -64;
    var_add(k);
    if (k.var_result != 0) k.pc = target;
}

// The stream readers' form of the counted loop.
template <unsigned width>
[[gnu::noinline]] void loop_general(Kernel& k) {
    std::int32_t o;
    if constexpr (width == 1) o = vm_b(k);
    else if constexpr (width == 2) o = vm_sw(k);
    else o = vm_rel24(k);
    loop(k, o);
}

// The add table's form, after the offset.
[[gnu::noinline]] void loop_table(Kernel& k, Addr target) {
    var_add(k);
    if (k.var_result != 0) k.pc = target;
}

// The counted loop with its operands at p, checked once: a plain counter
// (var_inline) in place, any other through the add table.
template <unsigned width>
[[gnu::noinline]] void loop_inline(Kernel& k, const std::uint8_t* p) {
    const Addr target = k.pc + width + static_cast<Addr>(vm_rel_at(p, width));
    if (var_inline(k, p + width, [&]<std::uint32_t N>(std::uint8_t* q) {
            k.pc += width + kVarInlineBytes;
            k.acc = -64;
            var_put_at<N>(q, true, -64, k.var_result);
        })) [[likely]] {
        if (k.var_result != 0) k.pc = target;
        return;
    }
    k.pc += width;
    k.acc = -64;
    loop_table(k, target);
}

// The commonest counter, a local long, here; the others that loop_inline
// takes there; operands that do not lie whole in the largest region
// through the stream readers.
template <unsigned width>
ORVANE_INLINE void loop_at(Kernel& k) {
    const std::uint8_t* p;
    std::uint8_t* q;
    if (!k.mem.hot_bytes<width + kVarInlineBytes>(k.pc, p)) [[unlikely]] {
        loop_general<width>(k);
        return;
    }
    if (p[width] == dest::local_long && k.ctx_record == k.cur_entity &&
        k.mem.hot_bytes<4>(k.ctx_cache + le16(p + width + 1), q)) [[likely]] {
        // Nothing here can fault: the counter goes once to where it ends.
        // The offset is read before the counter changes, as the stream
        // readers read it: a counter over the statement's own bytes.
        const Addr after = k.pc + width;
        const Addr target = after + static_cast<Addr>(vm_rel_at(p, width));
        k.acc = -64;
        var_put_at<4>(q, true, -64, k.var_result);
        k.pc = k.var_result != 0 ? target : after + kVarInlineBytes;
        return;
    }
    loop_inline<width>(k, p);
}

}  // namespace

void vm_op_loop_rel8(Kernel& k) { loop_at<1>(k); }
void vm_op_loop_rel16(Kernel& k) { loop_at<2>(k); }
void vm_op_loop_rel24(Kernel& k) { loop_at<3>(k); }

void vm_op_checkpoint_call_rel8(Kernel& k) { const std::int32_t o = vm_b(k); checkpoint_call(k, o); }
void vm_op_checkpoint_call_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); checkpoint_call(k, o); }
void vm_op_checkpoint_call_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); checkpoint_call(k, o); }

void vm_op_set_checkpoint(Kernel& k) {
    if (!k.in_main_code) return;
    const Addr ctx = vm_ctx(k);
    k.mem.set(ctx, Entity::checkpoint_pc, k.pc);
    k.mem.set(ctx, Entity::checkpoint_sp, k.mem.get(ctx, Entity::stack_pos));
}

void vm_op_switch_keys(Kernel& k) {
    const std::int32_t value = expr_eval_int(k);
    const std::uint32_t n = vm_ub(k) + 1u;
    align_even(k);
    constexpr std::uint32_t kEntry = 6;  // 32-bit key, 16-bit rel
    if (!vm_code_fits(k, std::uint64_t{n} * kEntry)) return;
    const Addr table = k.pc;
    k.pc = table + n * kEntry;
    // Keys ascend: a greater key ends the scan.
    for (std::uint32_t i = 0; i < n; ++i) {
        const Addr e = table + i * kEntry;
        const std::int32_t key = k.mem.s32(e);
        if (key > value) break;
        if (key == value) {
            k.pc = e + kEntry + static_cast<Addr>(static_cast<std::int32_t>(k.mem.s16(e + 4)));
            break;
        }
    }
}

void vm_op_switch_table(Kernel& k) {
    const std::int32_t value = expr_eval_int(k);
    const std::uint32_t max = vm_ub(k);
    align_even(k);
    if (!vm_code_fits(k, 4 + 2ull * (max + 1))) return;
    const std::uint32_t bias = vm_d(k);
    const Addr table = k.pc;
    k.pc = table + 2 * (max + 1);
    const std::int32_t i = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + bias);
    if (i < 0 || (static_cast<std::uint32_t>(i) & 0xFFFF) > max) return;
    const Addr e = table + 2 * (static_cast<std::uint32_t>(i) & 0xFFFF);
    k.pc = e + 2 + static_cast<Addr>(static_cast<std::int32_t>(k.mem.s16(e)));
}

void vm_op_bind_proc(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t w = vm_w(k);
    if (!vm_code_fits(k, 12)) return;
    const std::uint32_t offset = vm_d(k);
    const Addr name_at = k.pc;
    k.pc += 8;
    const Addr ctx = vm_ctx(k);
    // The reference is 16 bytes: name, Handle record, code offset.
    if (ctx + w + 16 > var_area_end(k, ctx)) {
        char line[80];
        std::snprintf(line, sizeof line, "code reference at 0x%04X outside the variables", static_cast<unsigned>(w));
        k.host.log->log(line);
        return;
    }
    const Addr var = ctx + w;
    std::string name;
    for (Addr i = 0; i < 8; ++i) {
        const std::uint8_t c = m.u8(name_at + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    // The name is padded with zeros after its terminator, as every resource
    // name is, so that the far calls compare it whole.
    for (Addr i = 0; i < 8; ++i) m.put8(var + i, i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    // Only a program can be called: a text or picture of the name is not one.
    const ResFound f = res_find_program(k, name);
    if (f.block == 0) {
        // The report shows the name from the second accumulator.
        expr_set_string(k, k.str_a, name);
        con_report_error(k, KernelError::ProcNotLoaded);
        return;
    }
    m.put32(var + 8, f.record);
    const Addr main = Program::resolve(m, f.block, Program::main_code);
    m.put32(var + 12, offset + (main - f.block));
}

}  // namespace orvane

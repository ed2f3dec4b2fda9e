// Messages and script control: the queue ring below each entity's header,
// the handler and state switches, the periods, the two switch statements,
// the array header, procedure binding and the opcodes that only consume
// their operands.
#include "kernel/message.h"

#include <cstdio>
#include <string>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

constexpr std::int32_t kRingTop = -Entity::kHeaderSize;  // a position that reaches it wraps

// The ring as the entity's block was laid out: the stack starts right below
// it, so its size is what lies between the stack base and the header.
struct Ring {
    std::int32_t base = 0;  // -(64 + Q)
    std::int32_t size = 0;  // Q
    std::int16_t read = 0, write = 0;
};

Ring ring_of(const Memory& m, Addr ctx) {
    Ring r;
    r.base = m.get(ctx, Entity::stack_base);
    r.size = kRingTop - r.base;
    r.read = m.get(ctx, Entity::queue_read);
    r.write = m.get(ctx, Entity::queue_write);
    return r;
}

bool in_ring(const Ring& r, std::int32_t pos) { return pos >= r.base && pos < kRingTop && (pos - r.base) % 4 == 0; }

// A ring below two slots (queue size 0 or 4) holds nothing: the full test
// would never fire for size 0 and a post would land on the header, so such a
// ring counts as always full. Positions outside the ring (a damaged saved
// state) make it unusable rather than let a post write elsewhere.
bool usable(const Ring& r) { return r.size >= 8 && in_ring(r, r.read) && in_ring(r, r.write); }

std::int32_t step_up(const Ring& r, std::int32_t pos) {
    pos += 4;
    return pos >= kRingTop ? pos - r.size : pos;
}

void set_state_bits(Memory& m, Addr ctx, std::uint8_t set, std::uint8_t clear) {
    m.set(ctx, Entity::state, static_cast<std::uint8_t>((m.get(ctx, Entity::state) & ~clear) | set));
}
void set_flag_bits(Memory& m, Addr ctx, std::uint8_t set, std::uint8_t clear) {
    m.set(ctx, Entity::flags, static_cast<std::uint8_t>((m.get(ctx, Entity::flags) & ~clear) | set));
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

// True when n stream bytes from the program counter lie inside the running
// image; a table that runs past it is not read, and the counter is moved past
// it so that the fetch loop ends the turn with its report.
bool code_fits(Kernel& k, std::uint64_t n) {
    if (k.code_size != 0 && k.pc - k.code_base <= k.code_size && n <= k.code_size - (k.pc - k.code_base))
        return true;
    k.pc = k.code_base + k.code_size;
    return false;
}

void skip_ints(Kernel& k, int n) {
    for (int i = 0; i < n; ++i) expr_eval_int(k);
}

// Moves the counter to an even address: the switch tables are word-aligned.
void align_even(Kernel& k) { k.pc += k.pc & 1; }

}  // namespace

// --- the queue -------------------------------------------------------------

bool ent_post_message(Kernel& k, std::uint32_t handle, std::int32_t value, bool front) {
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
        set_state_bits(m, ctx, Entity::MSG_PENDING, 0);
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
    set_state_bits(m, ctx, Entity::MSG_PENDING, 0);
    return stored;
}

std::int32_t ent_receive_message(Kernel& k, Addr ctx) {
    Memory& m = k.mem;
    const Ring r = ring_of(m, ctx);
    if (!usable(r) || r.read == r.write) return 0;
    const std::int32_t v = m.s32(ctx + static_cast<Addr>(static_cast<std::int32_t>(r.read)));
    const std::int32_t next = step_up(r, r.read);
    m.set(ctx, Entity::queue_read, static_cast<std::int16_t>(next));
    if (next == r.write) set_state_bits(m, ctx, 0, Entity::MSG_PENDING);
    return v;
}

void ent_flush_messages(Kernel& k, Addr ctx) {
    Memory& m = k.mem;
    m.set(ctx, Entity::queue_read, m.get(ctx, Entity::queue_write));
    set_state_bits(m, ctx, 0, Entity::MSG_PENDING);
}

std::uint32_t ent_queued_messages(const Kernel& k, Addr ctx) {
    const Ring r = ring_of(k.mem, ctx);
    if (!usable(r)) return 0;
    const std::int32_t d = r.write - r.read;
    return static_cast<std::uint32_t>((d < 0 ? d + r.size : d) / 4);
}

void expr_receive_message(Kernel& k) { k.acc = k.cur_entity ? ent_receive_message(k, vm_ctx(k)) : 0; }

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

void ent_op_accept_messages(Kernel& k) { set_flag_bits(k.mem, vm_ctx(k), Entity::F_ACCEPTS, 0); }

void ent_op_refuse_messages(Kernel& k) {
    const Addr ctx = vm_ctx(k);
    set_flag_bits(k.mem, ctx, 0, Entity::F_ACCEPTS);
    ent_flush_messages(k, ctx);
}

void ent_op_flush_messages(Kernel& k) { ent_flush_messages(k, vm_ctx(k)); }

// --- handler switches and flags ----------------------------------------------

void ent_op_message_handler_on(Kernel& k) {
    if (has_handler(k, Program::message)) set_flag_bits(k.mem, vm_ctx(k), Entity::F_MESSAGE, 0);
}
void ent_op_message_handler_off(Kernel& k) { set_flag_bits(k.mem, vm_ctx(k), 0, Entity::F_MESSAGE); }
void ent_op_before_handler_on(Kernel& k) {
    if (has_handler(k, Program::before)) set_flag_bits(k.mem, vm_ctx(k), Entity::F_BEFORE, 0);
}
void ent_op_before_handler_off(Kernel& k) { set_flag_bits(k.mem, vm_ctx(k), 0, Entity::F_BEFORE); }
void ent_op_after_handler_on(Kernel& k) {
    if (has_handler(k, Program::after)) set_flag_bits(k.mem, vm_ctx(k), Entity::F_AFTER, 0);
}
void ent_op_after_handler_off(Kernel& k) { set_flag_bits(k.mem, vm_ctx(k), 0, Entity::F_AFTER); }
void ent_op_sensitive_on(Kernel& k) { set_flag_bits(k.mem, vm_ctx(k), Entity::F_SENSITIVE, 0); }
void ent_op_sensitive_off(Kernel& k) { set_flag_bits(k.mem, vm_ctx(k), 0, Entity::F_SENSITIVE); }

// --- sleep, wake, freeze -----------------------------------------------------

void ent_op_sleep(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) set_state_bits(k.mem, ctx, Entity::SLEEP, 0);
}
void ent_op_wake(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) set_state_bits(k.mem, ctx, 0, Entity::SLEEP);
}
void ent_op_freeze(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) set_state_bits(k.mem, ctx, Entity::FREEZE, 0);
}
void ent_op_unfreeze(Kernel& k) {
    if (const Addr ctx = named_ctx(k, expr_eval_raw(k))) set_state_bits(k.mem, ctx, 0, Entity::FREEZE);
}

void ent_op_sleep_self(Kernel& k) {
    set_state_bits(k.mem, vm_ctx(k), Entity::SLEEP, 0);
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

void vm_op_set_frame_period(Kernel& k) { k.frame_period = static_cast<std::uint8_t>(expr_eval_int(k)); }
void vm_op_message_pass_mode(Kernel& k) { k.msg_pass_mode = static_cast<std::uint8_t>(expr_eval_int(k)); }
void pal_op_set_base(Kernel& k) { k.msg.palette_base = expr_eval_int(k); }
void con_op_set_ink(Kernel& k) { k.msg.console_ink = static_cast<std::uint8_t>(expr_eval_int(k)); }
void con_op_set_paper(Kernel& k) { k.msg.console_paper = static_cast<std::uint8_t>(expr_eval_int(k)); }

// --- switches ----------------------------------------------------------------

void vm_op_switch_keys(Kernel& k) {
    const std::int32_t value = expr_eval_int(k);
    const std::uint32_t n = vm_ub(k) + 1u;
    align_even(k);
    constexpr std::uint32_t kEntry = 6;  // 32-bit key, 16-bit rel
    if (!code_fits(k, std::uint64_t{n} * kEntry)) return;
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
    if (!code_fits(k, 4 + 2ull * (max + 1))) return;
    const std::uint32_t bias = vm_d(k);
    const Addr table = k.pc;
    k.pc = table + 2 * (max + 1);
    const std::int32_t i = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + bias);
    if (i < 0 || (static_cast<std::uint32_t>(i) & 0xFFFF) > max) return;
    const Addr e = table + 2 * (static_cast<std::uint32_t>(i) & 0xFFFF);
    k.pc = e + 2 + static_cast<Addr>(static_cast<std::int32_t>(k.mem.s16(e)));
}

// --- array header, binding, inline bytes -------------------------------------

void var_op_array_header(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t w = vm_w(k);
    const std::uint32_t dims = vm_ub(k) + 1u;
    if (!code_fits(k, 3 + 4ull * dims)) return;
    const std::uint8_t type = vm_ub(k);
    const std::uint16_t elem = vm_w(k);
    const Addr ctx = vm_ctx(k);
    // The descriptor lies below the variable and must stay inside the
    // variable area: below it are the entity's header and queue.
    const std::uint32_t below = 4 + 4 * dims;
    if (w < below || ctx + w > var_area_end(k, ctx)) {
        k.pc += 4 * dims;
        char line[80];
        std::snprintf(line, sizeof line, "array header at 0x%04X outside the variables", static_cast<unsigned>(w));
        k.host->log(line);
        return;
    }
    const Addr var = ctx + w;
    m.put8(var - 1, dims - 1);
    m.put8(var - 2, type);
    m.put16(var - 4, elem);
    for (std::uint32_t i = 0; i < dims; ++i) m.put32(var - 8 - 4 * i, vm_d(k));
}

void vm_op_bind_proc(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t w = vm_w(k);
    if (!code_fits(k, 12)) return;
    const std::uint32_t offset = vm_d(k);
    const Addr name_at = k.pc;
    k.pc += 8;
    const Addr ctx = vm_ctx(k);
    // The reference is 16 bytes: name, Handle record, code offset.
    if (ctx + w + 16 > var_area_end(k, ctx)) {
        char line[80];
        std::snprintf(line, sizeof line, "code reference at 0x%04X outside the variables", static_cast<unsigned>(w));
        k.host->log(line);
        return;
    }
    const Addr var = ctx + w;
    m.copy(var, name_at, 8);
    std::string name;
    for (Addr i = 0; i < 8; ++i) {
        const std::uint8_t c = m.u8(name_at + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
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

void var_op_copy_bytes(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t w = vm_w(k);
    // The word holds n + 1: 0 gives a negative count, which copies nothing.
    const std::int32_t n = static_cast<std::int32_t>(vm_w(k)) - 1;
    if (n <= 0) return;
    const Addr src = k.pc;
    if (!code_fits(k, static_cast<std::uint32_t>(n))) return;
    k.pc += static_cast<Addr>(n);
    const Addr ctx = vm_ctx(k), end = var_area_end(k, ctx), dst = ctx + w;
    // The copy stops at the end of the entity's variables.
    if (dst >= end) return;
    const std::uint32_t room = end - dst;
    m.copy(dst, src, static_cast<std::uint32_t>(n) < room ? static_cast<std::uint32_t>(n) : room);
}

// --- operand-consuming opcodes -----------------------------------------------

void vm_op_skip_int_34(Kernel& k) { skip_ints(k, 1); }
void vm_op_skip_int_d9(Kernel& k) { skip_ints(k, 1); }
void vm_op_store_unread_80(Kernel& k) { skip_ints(k, 1); }
void vm_op_skip_2_ints_79(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_2_ints_7a(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_2_ints_7b(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_2_ints_7c(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_2_ints_7e(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_2_ints_7f(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_2_ints_82(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_2_ints_d8(Kernel& k) { skip_ints(k, 2); }
void vm_op_skip_4_ints_6c(Kernel& k) { skip_ints(k, 4); }
void vm_op_skip_4_ints_6d(Kernel& k) { skip_ints(k, 4); }
void vm_op_skip_5_ints_6b(Kernel& k) { skip_ints(k, 5); }
void scr_op_set_params6(Kernel& k) { skip_ints(k, 6); }
void scr_op_set_params8(Kernel& k) { skip_ints(k, 8); }
void vm_op_skip_string_da(Kernel& k) { expr_eval_string_reset(k); }

}  // namespace orvane

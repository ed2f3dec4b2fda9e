#include "kernel/expr.h"

#include "kernel/entity.h"

namespace orvane {

void expr_dispatch(Kernel& k) {
    const std::uint8_t code = k.mem.u8(k.pc++);
    // Odd codes and codes past the table have no routine: reported, value 0.
    if ((code & 1) || code > 0xC6) {
        vm_report_unbuilt(k, 2, code);
        k.acc = 0;
        return;
    }
    kExprOps[code >> 1].fn(k);
}

void expr_step(Kernel& k) {
    k.left = k.acc;
    expr_dispatch(k);
}

void expr_reset_stack(Kernel& k) { k.vsp = 0; }

std::int32_t expr_eval_raw(Kernel& k) {
    expr_reset_stack(k);
    expr_step(k);
    return k.acc;
}

std::int32_t expr_eval_int(Kernel& k) { return sv_int(expr_eval_raw(k)); }

void expr_eval_string(Kernel& k) {
    expr_swap(k.str_a, k.str_b);
    expr_dispatch(k);
}

void expr_eval_string_reset(Kernel& k) {
    expr_reset_stack(k);
    expr_eval_string(k);
}

void expr_push(Kernel& k, std::int32_t v) {
    if (k.vsp + 4 > kValueStackSize) {
        k.host->log("value stack overflow");
        return;
    }
    k.vsp += 4;
    k.mem.put32(k.vstack + kValueStackSize - k.vsp, static_cast<std::uint32_t>(v));
}

std::int32_t expr_pop(Kernel& k) {
    if (k.vsp < 4) return 0;
    const std::int32_t v = k.mem.s32(k.vstack + kValueStackSize - k.vsp);
    k.vsp -= 4;
    return v;
}

std::string expr_string(const Kernel& k, Addr buf) {
    std::string s;
    for (std::uint32_t i = 0; i < kStringSize - 1; ++i) {
        const std::uint8_t c = k.mem.u8(buf + i);
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

void expr_set_string(Kernel& k, Addr buf, std::string_view s) {
    const std::size_t n = s.size() < kStringSize - 1 ? s.size() : kStringSize - 1;
    for (std::size_t i = 0; i < n; ++i) k.mem.put8(buf + i, static_cast<std::uint8_t>(s[i]));
    k.mem.put8(buf + n, 0);
}

void expr_not_built(Kernel& k) {
    vm_report_unbuilt(k, 2, k.mem.u8(k.pc - 1));
    k.acc = 0;
}

// --- constants -------------------------------------------------------------

void expr_const_byte(Kernel& k) { k.acc = sv_from_int(vm_b(k)); }
void expr_const_word(Kernel& k) { k.acc = sv_from_int(vm_sw(k)); }
void expr_const_long(Kernel& k) { k.acc = sv_from_int(static_cast<std::int32_t>(vm_d(k))); }

void expr_const_string(Kernel& k) {
    // The literal goes into A, cut at 255 bytes; the stream is read to its end.
    std::uint32_t n = 0;
    for (;;) {
        const std::uint8_t c = vm_ub(k);
        if (c == 0) break;
        if (n < kStringSize - 1) k.mem.put8(k.str_a + n++, c);
    }
    k.mem.put8(k.str_a + n, 0);
}

// --- compounds and the value stack -----------------------------------------

void expr_begin(Kernel& k) {
    // Codes run one after another until the 0x3A that closes this compound.
    while (k.mem.u8(k.pc) != 0x3A) expr_dispatch(k);
    ++k.pc;
}

void expr_end(Kernel&) {}

void expr_push(Kernel& k) { expr_push(k, k.acc); }

void expr_pop_left(Kernel& k) { k.left = expr_pop(k); }

// --- loads -----------------------------------------------------------------

namespace {

Addr local(Kernel& k) { return vm_ctx(k) + vm_w(k); }
// Global offsets are read as signed words.
Addr global(Kernel& k) { return k.main_ctx + static_cast<Addr>(static_cast<std::int32_t>(vm_sw(k))); }

}  // namespace

void expr_load_local_short(Kernel& k) { k.acc = sv_from_int(k.mem.s8(local(k))); }
void expr_load_local_int(Kernel& k) { k.acc = sv_from_int(k.mem.s16(local(k))); }
void expr_load_local_long(Kernel& k) { k.acc = k.mem.s32(local(k)); }
void expr_load_global_short(Kernel& k) { k.acc = sv_from_int(k.mem.s8(global(k))); }
void expr_load_global_int(Kernel& k) { k.acc = sv_from_int(k.mem.s16(global(k))); }
void expr_load_global_long(Kernel& k) { k.acc = k.mem.s32(global(k)); }

// --- operators -------------------------------------------------------------

namespace {

template <class Op>
void binary(Kernel& k, Op op) {
    // The right operand overwrites the slot when it is itself an operator;
    // 0x36 as the right operand pops the left one into it.
    expr_step(k);
    k.acc = op(k.left, k.acc);
}

std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

void expr_add(Kernel& k) { binary(k, wrap_add); }
void expr_sub(Kernel& k) { binary(k, wrap_sub); }
void expr_eq(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l == r ? kTrue : 0; }); }
void expr_ne(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l != r ? kTrue : 0; }); }
void expr_le(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l <= r ? kTrue : 0; }); }
void expr_ge(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l >= r ? kTrue : 0; }); }
void expr_lt(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l < r ? kTrue : 0; }); }
void expr_gt(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l > r ? kTrue : 0; }); }

}  // namespace orvane

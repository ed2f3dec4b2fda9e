// The expression evaluator's general routines: the dispatch of one code,
// the value stack and the string accumulators, the constants, variables and
// operators, compounds, random numbers, the trigonometry and the string
// operators. Its fast form is expr_fast.cpp; the codes that ask the input,
// the system and the files, and the string functions, are expr_sys.cpp.
#include "kernel/expr.h"

#include <limits>
#include <string>

#include "engine/matrix.h"
#include "engine/tables.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/opcodes.h"
#include "kernel/var.h"

namespace orvane {

namespace {

void report_code(Kernel& k, std::uint8_t code) { vm_report_unbuilt(k, 2, code); }

}  // namespace

void expr_too_deep(Kernel& k) {
    k.acc = 0;
    vm_break(k, "expression nested too deeply: entity frozen");
}

std::int32_t expr_eval_general(Kernel& k) {
    expr_reset_stack(k);
    expr_step(k);
    return k.acc;
}

std::int32_t expr_eval_int(Kernel& k) { return sv_int(expr_eval_raw(k)); }
std::int32_t expr_eval_int_ecx(Kernel& k) { return expr_eval_int(k); }

void expr_eval_string(Kernel& k) {
    expr_swap(k.str_a, k.str_b);
    expr_dispatch(k);
}

void expr_eval_string_reset(Kernel& k) {
    expr_reset_stack(k);
    expr_eval_string(k);
}

// --- the value stack -------------------------------------------------------
// It grows down from the top of its region; vsp counts the bytes in use.

namespace {

Addr stack_top(const Kernel& k) { return k.vstack + kValueStackSize - k.vsp; }

}  // namespace

void expr_push(Kernel& k, std::int32_t v) {
    if (k.vsp + 4 > kValueStackSize) {
        k.host.log->log("value stack overflow");
        return;
    }
    k.vsp += 4;
    k.mem.put32(stack_top(k), static_cast<std::uint32_t>(v));
}

std::int32_t expr_pop(Kernel& k) {
    if (k.vsp < 4) {
        k.vsp = 0;
        return 0;
    }
    const std::int32_t v = k.mem.s32(stack_top(k));
    k.vsp -= 4;
    return v;
}

void expr_push_string(Kernel& k, Addr buf) {
    std::uint32_t n = 0;
    while (n < kStringSize - 1 && k.mem.u8(buf + n) != 0) ++n;
    // The bytes and their terminator, at byte granularity.
    if (k.vsp + n + 1 > kValueStackSize) {
        k.host.log->log("value stack overflow");
        return;
    }
    k.vsp += n + 1;
    const Addr top = stack_top(k);
    k.mem.copy(top, buf, n);
    k.mem.put8(top + n, 0);
}

void expr_pop_string(Kernel& k, Addr buf) {
    // Only the bytes in use are read: a pop past them gives what is there,
    // and an empty stack the empty string.
    const Addr top = stack_top(k);
    const std::uint32_t avail = k.vsp < kStringSize ? k.vsp : kStringSize;
    std::uint32_t n = 0;
    while (n < avail && k.mem.u8(top + n) != 0) ++n;
    const std::uint32_t len = n < kStringSize - 1 ? n : kStringSize - 1;
    k.mem.copy(buf, top, len);
    k.mem.put8(buf + len, 0);
    const std::uint32_t used = n < avail ? n + 1 : avail;
    k.vsp -= used;
}

// --- strings ---------------------------------------------------------------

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

void expr_copy_string(Kernel& k, Addr dst, Addr src) {
    // Both whole in memory: on host bytes, checked once (a forward walk, as
    // below, for strings that overlap). Otherwise byte by byte, so that a
    // fault comes where it always did.
    if (k.mem.mapped(src, kStringSize) && k.mem.mapped(dst, kStringSize)) {
        const std::uint8_t* s = k.mem.bytes(src, kStringSize).data();
        std::uint8_t* d = k.mem.bytes(dst, kStringSize).data();
        std::uint32_t i = 0;
        for (; i < kStringSize - 1 && s[i] != 0; ++i) d[i] = s[i];
        d[i] = 0;
        return;
    }
    std::uint32_t n = 0;
    for (; n < kStringSize - 1; ++n) {
        const std::uint8_t c = k.mem.u8(src + n);
        if (c == 0) break;
        k.mem.put8(dst + n, c);
    }
    k.mem.put8(dst + n, 0);
}

void expr_not_built(Kernel& k) {
    report_code(k, k.mem.u8(k.pc - 1));
    k.acc = 0;
}

// --- array elements and the him check ----------------------------------------

namespace {

// ArrayDescriptor, below the variable.
constexpr std::int32_t kDims = -1, kFlags = -2, kStrLen = -4, kRow = -8;
constexpr std::uint8_t ARR_ALLOCATED = 0x80, ARR_ALIAS = 0x40;
// An alias may name another alias; a ring of them is cut here.
constexpr int kMaxAlias = 8;

void index_error(Kernel& k, std::int64_t off) {
    con_report_error(k, off < 0 ? KernelError::NegativeIndex : KernelError::IndexTooBig);
}

// The data of an allocated array: the start of its handle's block, or 0 when
// the variable's dword names no array block.
Addr array_data(const Kernel& k, std::int32_t h, Addr& end) {
    if (h <= 0 || h % Handle::kSize != 0 || h < static_cast<std::int32_t>(Handle::kSize * Handle::FIRST_FREE) ||
        static_cast<std::uint32_t>(h) / Handle::kSize >= k.arena.count)
        return 0;
    const Addr rec = k.arena.table + static_cast<Addr>(h);
    if (k.mem.get(rec, Handle::type) != Handle::T_DATA || k.mem.get(rec, Handle::pool) == Handle::POOL_FREE) return 0;
    end = mem_block(k, rec) + k.mem.get(rec, Handle::size);
    return mem_object(k, rec);
}

// The context of the entity whose block holds addr: the running entity and
// the main entity first, then the others.
Addr owner_ctx(Kernel& k, Addr addr) {
    const auto holds = [&](Addr rec) {
        return rec != 0 && addr - mem_block(k, rec) < k.mem.get(rec, Handle::size);
    };
    if (holds(k.cur_entity)) return vm_ctx(k);
    if (k.main_ctx != 0 && holds(ent_handle_record(k, k.main_handle))) return k.main_ctx;
    if (const Addr r = mem_for_each(k, Handle::ENT_HEAD, holds); r != 0) return mem_object(k, r);
    return k.cur_entity != 0 ? vm_ctx(k) : k.main_ctx;
}

}  // namespace

ArrayStorage expr_array_storage(Kernel& k, Addr ctx, Addr var) {
    Memory& m = k.mem;
    // An aliased array's variable holds the real array's offset from the
    // context of its entity.
    const Addr area_end = var_area_end(k, ctx);
    for (int hop = 0; hop < kMaxAlias && (m.u8(var + kFlags) & ARR_ALIAS); ++hop) {
        var = ctx + static_cast<Addr>(m.s32(var));
        // The offset is a script's value: an alias that leads out of the
        // entity's variables names no array.
        if (var < ctx || var >= area_end) {
            con_report_error(k, KernelError::IndexTooBig);
            return {};
        }
    }
    // An array kept in the variables stays inside them, whatever its
    // descriptor promises.
    ArrayStorage s{var, var, area_end};
    if (m.u8(var + kFlags) & ARR_ALLOCATED) {
        s.data = array_data(k, m.s32(var), s.end);
        if (s.data == 0) {
            con_report_error(k, KernelError::ArrayNotAllocated);
            s.end = 0;
        }
    }
    return s;
}

Addr expr_element_in(Kernel& k, Addr ctx, Addr var, std::uint32_t size, Addr* array_end) {
    Memory& m = k.mem;
    const ArrayStorage s = expr_array_storage(k, ctx, var);
    if (s.var == 0) return 0;
    var = s.var;
    if (size == 0) size = m.u16(var + kStrLen);

    Addr base = s.data, data_end = s.end;
    const bool none = s.data == 0;
    const Addr first = base;

    const std::int32_t dims = m.s8(var + kDims);
    std::int32_t i = sv_int(k.acc);
    // Outermost unit first; every further index comes off the value stack,
    // whatever the bounds say, so that the stack stays in step.
    for (std::int32_t d = dims; d >= 1; --d) {
        const std::uint32_t unit = m.u32(var + static_cast<Addr>(kRow - 4 * (d - 1)));
        const std::uint32_t bound = m.u32(var + static_cast<Addr>(kRow - 4 * d));
        // 64 bits: an index far out of range cannot wrap back into it.
        const std::int64_t off = std::int64_t{i} * unit;
        if (off < 0 || static_cast<std::uint64_t>(off) >= bound) index_error(k, off);
        else base += static_cast<Addr>(off);
        i = sv_int(expr_pop(k));
    }
    const std::int64_t off = std::int64_t{i} * size;
    if (off < 0 || static_cast<std::uint64_t>(off) >= m.u32(var + kRow)) index_error(k, off);
    else base += static_cast<Addr>(off);

    // No array: no element (a load gives 0 or the empty string, a store nothing).
    if (none) return 0;
    if (array_end != nullptr) {
        // The whole array's size is the descriptor's outermost dword; the
        // array never reaches past its block or the variables.
        const std::uint32_t total = m.u32(var + static_cast<Addr>(kRow - 4 * (dims > 0 ? dims : 0)));
        const std::uint64_t end = std::uint64_t{first} + total;
        *array_end = data_end != 0 && end > data_end ? data_end : static_cast<Addr>(end);
    }
    // A descriptor that promises more than the block holds stays inside it.
    if (data_end != 0 && (base < first || std::uint64_t{base} + (size ? size : 1) > data_end)) {
        con_report_error(k, KernelError::IndexTooBig);
        return first;
    }
    return base;
}

Addr expr_element(Kernel& k, Addr var, std::uint32_t size) {
    return expr_element_in(k, owner_ctx(k, var), var, size);
}

Addr expr_him(Kernel& k, std::uint16_t w1, HimAccess access) {
    struct Errors {
        KernelError invalid, killed;
    };
    static constexpr Errors kErrors[] = {
        {KernelError::HimInvalidReadShort, KernelError::HimKilledReadShort},
        {KernelError::HimInvalidReadInt, KernelError::HimKilledReadInt},
        {KernelError::HimInvalidReadLong, KernelError::HimKilledReadLong},
        {KernelError::HimInvalidWriteShort, KernelError::HimKilledWriteShort},
        {KernelError::HimInvalidWriteInt, KernelError::HimKilledWriteInt},
        {KernelError::HimInvalidWriteLong, KernelError::HimKilledWriteLong},
    };
    const Errors& e = kErrors[static_cast<int>(access)];
    // The handle word is signed: 32,768 and more is no handle.
    const std::int32_t h = k.mem.s16(vm_ctx(k) + w1);
    if (h <= 0 || h % Handle::kSize != 0) {
        con_report_error(k, e.invalid, h);
        return k.main_ctx;
    }
    const Addr rec = ent_handle_record(k, static_cast<std::uint32_t>(h));
    if (rec == 0) {
        con_report_error(k, e.killed, h);
        return 0;
    }
    return mem_object(k, rec);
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
    // It counts as a level of its own, for callers that enter it directly.
    const ExprNest nest(k);
    for (;;) {
        // A program that ends before the closing code is broken: its entity freezes like any broken stream.
        if (k.code_size != 0 && k.pc - k.code_base >= k.code_size) {
            k.acc = 0;
            vm_break(k, "expression without its closing code: entity frozen");
        }
        if (k.mem.u8(k.pc) == xc::end) break;
        expr_dispatch(k);
    }
    ++k.pc;
}

void expr_end(Kernel&) {}

void expr_push(Kernel& k) { expr_push(k, k.acc); }

void expr_pop_left(Kernel& k) { k.left = expr_pop(k); }

void expr_push_string(Kernel& k) { expr_push_string(k, k.str_a); }

void expr_pop_left_string(Kernel& k) {
    // The operator's exchange put the right string in B: back into A, and
    // the left string comes off the stack into B.
    expr_swap(k.str_a, k.str_b);
    expr_pop_string(k, k.str_b);
}

// --- loads -----------------------------------------------------------------

namespace {


void load(Kernel& k, Kind kind, Addr a) {
    switch (kind) {
        case Kind::Short: k.acc = sv_from_int(k.mem.s8(a)); break;
        case Kind::Int: k.acc = sv_from_int(k.mem.s16(a)); break;
        case Kind::Long: k.acc = k.mem.s32(a); break;
        case Kind::String: expr_copy_string(k, k.str_a, a); break;
    }
}

// What an access that finds nothing gives.
void load_nothing(Kernel& k, Kind kind) {
    if (kind == Kind::String) k.mem.put8(k.str_a, 0);
    else k.acc = 0;
}

void load_elem(Kernel& k, Kind kind, Addr ctx, Addr var) {
    const Addr a = expr_element_in(k, ctx, var, expr_kind_width(kind));
    if (a == 0) load_nothing(k, kind);
    else load(k, kind, a);
}

void load_local(Kernel& k, Kind kind) { load(k, kind, vm_ctx(k) + vm_w(k)); }
// Global offsets are unsigned for the loads as for the stores: one offset names one variable.
Addr global_var(Kernel& k) { return k.main_ctx + vm_w(k); }
void load_global(Kernel& k, Kind kind) { load(k, kind, global_var(k)); }

void load_local_elem(Kernel& k, Kind kind) {
    const Addr ctx = vm_ctx(k);
    load_elem(k, kind, ctx, ctx + vm_w(k));
}
void load_global_elem(Kernel& k, Kind kind) { load_elem(k, kind, k.main_ctx, global_var(k)); }

// Remote scalars: a killed entity leaves the accumulator as it was.
void load_remote(Kernel& k, Kind kind) {
    const std::uint16_t w1 = vm_w(k), w2 = vm_w(k);
    const Addr ctx = expr_him(k, w1, expr_him_access(kind, false));
    if (ctx != 0) load(k, kind, ctx + w2);
    else if (kind == Kind::String) load_nothing(k, kind);
}

// Remote strings and elements get the scalar kind's check too: a handle of
// no living entity gives 0 or the empty string.
void load_remote_elem(Kernel& k, Kind kind) {
    const std::uint16_t w1 = vm_w(k), w2 = vm_w(k);
    const Addr ctx = expr_him(k, w1, expr_him_access(kind, false));
    if (ctx == 0) load_nothing(k, kind);
    else load_elem(k, kind, ctx, ctx + w2);
}

}  // namespace

void expr_load_local_short(Kernel& k) { load_local(k, Kind::Short); }
void expr_load_local_int(Kernel& k) { load_local(k, Kind::Int); }
void expr_load_local_long(Kernel& k) { load_local(k, Kind::Long); }
void expr_load_local_string(Kernel& k) { load_local(k, Kind::String); }
void expr_load_local_short_elem(Kernel& k) { load_local_elem(k, Kind::Short); }
void expr_load_local_int_elem(Kernel& k) { load_local_elem(k, Kind::Int); }
void expr_load_local_long_elem(Kernel& k) { load_local_elem(k, Kind::Long); }
void expr_load_local_string_elem(Kernel& k) { load_local_elem(k, Kind::String); }

void expr_load_global_short(Kernel& k) { load_global(k, Kind::Short); }
void expr_load_global_int(Kernel& k) { load_global(k, Kind::Int); }
void expr_load_global_long(Kernel& k) { load_global(k, Kind::Long); }
void expr_load_global_string(Kernel& k) { load_global(k, Kind::String); }
void expr_load_global_short_elem(Kernel& k) { load_global_elem(k, Kind::Short); }
void expr_load_global_int_elem(Kernel& k) { load_global_elem(k, Kind::Int); }
void expr_load_global_long_elem(Kernel& k) { load_global_elem(k, Kind::Long); }
void expr_load_global_string_elem(Kernel& k) { load_global_elem(k, Kind::String); }

void expr_load_remote_short(Kernel& k) { load_remote(k, Kind::Short); }
void expr_load_remote_int(Kernel& k) { load_remote(k, Kind::Int); }
void expr_load_remote_long(Kernel& k) { load_remote(k, Kind::Long); }
void expr_load_remote_string(Kernel& k) { load_remote(k, Kind::String); }
void expr_load_remote_short_elem(Kernel& k) { load_remote_elem(k, Kind::Short); }
void expr_load_remote_int_elem(Kernel& k) { load_remote_elem(k, Kind::Int); }
void expr_load_remote_long_elem(Kernel& k) { load_remote_elem(k, Kind::Long); }
void expr_load_remote_string_elem(Kernel& k) { load_remote_elem(k, Kind::String); }

Addr expr_local_string_elem_at(Kernel& k) {
    const Addr ctx = vm_ctx(k);
    return expr_element_in(k, ctx, ctx + vm_w(k), 0);
}

void expr_local_string_elem_addr(Kernel& k) { expr_local_string_elem_at(k); }

// --- operators -------------------------------------------------------------

namespace {

template <class Op>
void binary(Kernel& k, Op op) {
    // The right operand overwrites the slot when it is itself an operator;
    // 0x36 as the right operand pops the left one into it.
    expr_step(k);
    k.acc = op(k.left, k.acc);
}

// Every 32-bit result wraps.
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int32_t wrap_add(std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); }
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} - b); }

// The integer part of a divisor, 0 counting as 1.
std::int32_t divisor(std::int32_t raw) {
    const std::int32_t d = sv_int(raw);
    return d == 0 ? 1 : d;
}

std::int32_t flag(bool b) { return b ? kTrue : 0; }

}  // namespace

void expr_add(Kernel& k) { binary(k, wrap_add); }
void expr_sub(Kernel& k) { binary(k, wrap_sub); }
void expr_eq(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l == r); }); }
void expr_ne(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l != r); }); }
void expr_le(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l <= r); }); }
void expr_ge(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l >= r); }); }
void expr_lt(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l < r); }); }
void expr_gt(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l > r); }); }

void expr_and(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l & r; }); }
void expr_or(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l | r; }); }
void expr_xor(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l ^ r; }); }
void expr_eqv(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return ~(l ^ r); }); }

void expr_mul(Kernel& k) {
    binary(k, [](std::int32_t l, std::int32_t r) { return wrap((std::int64_t{l} * r) >> 6); });
}

void expr_div(Kernel& k) {
    // Raw by integer, so the quotient is raw. -2^31 / -1 does not fit and
    // wraps to -2^31 rather than trapping.
    binary(k, [](std::int32_t l, std::int32_t r) { return wrap(std::int64_t{l} / divisor(r)); });
}

void expr_idiv(Kernel& k) {
    binary(k, [](std::int32_t l, std::int32_t r) { return sv_from_int(wrap(std::int64_t{sv_int(l)} / divisor(r))); });
}

void expr_mod(Kernel& k) {
    binary(k, [](std::int32_t l, std::int32_t r) { return sv_from_int(wrap(std::int64_t{sv_int(l)} % divisor(r))); });
}

void expr_neg(Kernel& k) { k.acc = wrap(-std::int64_t{k.acc}); }
void expr_abs(Kernel& k) { k.acc = wrap(k.acc < 0 ? -std::int64_t{k.acc} : k.acc); }
void expr_sign(Kernel& k) { k.acc = sv_from_int(k.acc > 0 ? 1 : k.acc < 0 ? -1 : 0); }
void expr_not(Kernel& k) { k.acc = ~k.acc; }

// --- random numbers --------------------------------------------------------

namespace {

std::uint16_t lcg(std::uint16_t s) { return static_cast<std::uint16_t>(s * 0x7AB7u + 0xF881u); }

}  // namespace

void expr_random(Kernel& k) {
    k.seed = lcg(k.seed);
    const std::uint32_t n = static_cast<std::uint32_t>(sv_int(k.acc)) & 0xFFFFu;
    k.acc = sv_from_int(static_cast<std::int32_t>((k.seed * n) >> 16));
}

void expr_randomize(Kernel& k) {
    // The old seed as a raw value, so that handing it back restores it.
    const std::uint16_t old = k.seed;
    if (k.acc != -1) k.seed = static_cast<std::uint16_t>(k.acc);
    k.acc = old;
}

void expr_random_seeded(Kernel& k) {
    const auto s = static_cast<std::uint16_t>(expr_pop(k));
    // The seed's low 16 bits rotated right by 6; the kernel's seed is untouched.
    const std::uint16_t t = lcg(static_cast<std::uint16_t>((s >> 6) | (s << 10)));
    const std::uint32_t n = static_cast<std::uint32_t>(k.acc) & 0xFFFFu;
    k.acc = sv_from_int(static_cast<std::int32_t>((t * n) >> 16));
}

// --- square root and trigonometry ----------------------------------------
// The scripts' own tables, rounded to the nearest integer (the geometry's
// twins are truncated and floored).

namespace {

std::uint32_t cos_index(std::int32_t angle) { return (static_cast<std::uint32_t>(angle) >> 10) & 0xFFFu; }

std::int32_t scale_824(std::int32_t r, std::int32_t t) { return wrap((std::int64_t{r} * t) >> 24); }

}  // namespace

void expr_sqrt(Kernel& k) {
    // A negative number has no root: 0, where the unsigned reading would
    // answer some large number.
    const std::int32_t x = sv_int(k.acc);
    k.acc = x < 0 ? 0 : sv_from_int(static_cast<std::int32_t>(mtx_isqrt(static_cast<std::uint32_t>(x))));
}

void expr_cos(Kernel& k) {
    const std::int32_t r = expr_pop(k);
    k.acc = scale_824(r, expr_cos_table[cos_index(k.acc)]);
}

void expr_sin(Kernel& k) {
    const std::int32_t r = expr_pop(k);
    k.acc = scale_824(r, expr_cos_table[mtx_sine_index(cos_index(k.acc))]);
}

void expr_tan(Kernel& k) {
    const std::int32_t r = expr_pop(k);
    const std::uint32_t i = cos_index(k.acc);
    const std::int32_t c = expr_cos_table[i], s = expr_cos_table[mtx_sine_index(i)];
    if (c == 0) {
        k.acc = 0x7FFFFFFF;
        return;
    }
    // A quotient past 32 bits saturates, as the zero cosine does.
    const std::int64_t q = std::int64_t{r} * s / c;
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    k.acc = static_cast<std::int32_t>(q < lo ? lo : q > hi ? hi : q);
}

void expr_atan(Kernel& k) {
    const std::int32_t x = expr_pop(k), y = k.acc;
    // x = 0 is an infinite tangent with the sign of y.
    std::int64_t q;
    if (x == 0) q = y > 0 ? 1024 : y < 0 ? -1024 : 0;
    else q = std::int64_t{y} * 1024 / x;
    const std::int64_t m = q < 0 ? (-q > 1024 ? 1024 : -q) : (q > 1024 ? 1024 : q);
    const std::int32_t a = expr_atan_table[static_cast<std::size_t>(m)] * 16;
    k.acc = q < 0 ? -a : a;
}

// --- string operators ------------------------------------------------------

namespace {

// B against A, byte by byte as signed numbers, the terminators included.
int compare_strings(const Kernel& k) {
    for (std::uint32_t i = 0; i < kStringSize; ++i) {
        const std::int8_t b = k.mem.s8(k.str_b + i), a = k.mem.s8(k.str_a + i);
        if (b != a) return b < a ? -1 : 1;
        if (b == 0) break;
    }
    return 0;
}

template <class Test>
void string_compare(Kernel& k, Test test) {
    expr_eval_string(k);
    k.acc = flag(test(compare_strings(k)));
}

}  // namespace

void expr_concat(Kernel& k) {
    expr_eval_string(k);
    std::uint32_t n = 0;
    while (n < kStringSize - 1 && k.mem.u8(k.str_b + n) != 0) ++n;
    // The joined string is cut at 255 bytes.
    for (std::uint32_t i = 0; n < kStringSize - 1; ++i, ++n) {
        const std::uint8_t c = k.mem.u8(k.str_a + i);
        if (c == 0) break;
        k.mem.put8(k.str_b + n, c);
    }
    k.mem.put8(k.str_b + n, 0);
    expr_swap(k.str_a, k.str_b);
}

void expr_str_eq(Kernel& k) { string_compare(k, [](int c) { return c == 0; }); }
void expr_str_ne(Kernel& k) { string_compare(k, [](int c) { return c != 0; }); }
void expr_str_le(Kernel& k) { string_compare(k, [](int c) { return c <= 0; }); }
void expr_str_ge(Kernel& k) { string_compare(k, [](int c) { return c >= 0; }); }
void expr_str_lt(Kernel& k) { string_compare(k, [](int c) { return c < 0; }); }
void expr_str_gt(Kernel& k) { string_compare(k, [](int c) { return c > 0; }); }

}  // namespace orvane

// The store and add tables: every destination kind and scope, with the
// value in the accumulator (strings in C). Short and int variables keep the
// low 8 or 16 bits of the integer part, longs the raw value; adds wrap in
// the variable's own width; string adds append.
#include "kernel/var.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/opcodes.h"
#include "kernel/program.h"

namespace orvane {

void expr_begin(Kernel& k);  // the evaluator's compound: codes up to 0x3A

void var_unknown_dest(Kernel& k, std::uint8_t code) {
    char why[64];
    std::snprintf(why, sizeof why, "destination code %02X unknown: entity frozen", code);
    vm_break(k, why);
}

void var_store_int(Kernel& k, std::int32_t v) {
    k.acc = sv_from_int(v);
    var_store(k);
}

void var_skip(Kernel& k) {
    const std::uint8_t slot = var_dest_slot(k);
    switch (static_cast<std::uint8_t>(slot * 2 + 6)) {
        case dest::push:
        case dest::end: return;
        case dest::compound:
            expr_reset_stack(k);
            expr_begin(k);
            // As the compound store: only an element code may follow.
            if (k.mem.u8(k.pc) == dest::compound) {
                k.host.log->log("compound destination without an element code");
                k.yield = true;
                return;
            }
            var_skip(k);
            return;
        case dest::remote_long:
        case dest::remote_long_elem:
        case dest::remote_short:
        case dest::remote_int:
        case dest::remote_string:
        case dest::remote_string_elem:
        case dest::remote_short_elem:
        case dest::remote_int_elem:
            vm_w(k);
            vm_w(k);
            return;
        default: vm_w(k); return;
    }
}

void var_not_built(Kernel& k) { vm_report_unbuilt(k, 2, k.mem.u8(k.pc - 1)); }

Addr var_area_end(const Kernel& k, Addr ctx) {
    // The header keeps only the low 16 bits of the size; the program holds
    // all 32, and a halted entity's program pointer is stale.
    std::uint32_t size = k.mem.get(ctx, Entity::var_size);
    if (!(k.mem.get(ctx, Entity::state) & Entity::HALT)) {
        const Addr prog = k.mem.get(ctx, Entity::program);
        if (k.mem.mapped(prog, Program::kSlots)) size = k.mem.get(prog, Program::var_size);
    }
    return ctx + (size < Entity::kOwnVars ? Entity::kOwnVars : size);
}

namespace {

enum class Op { Store, Add };

// C into [dst, chars_end), stored or appended at dst's terminator, which
// stays below term_end. A variable's slot length is not known to the byte
// code, so its copy stops one byte before the end of the variables; a string
// element keeps its slot's characters and may put its terminator behind
// them, inside the array. A slot without a terminator takes no append.
void put_string(Kernel& k, Op op, Addr dst, Addr chars_end, Addr term_end) {
    Memory& m = k.mem;
    k.var_result = 0;
    if (chars_end > term_end) chars_end = term_end;
    if (dst >= chars_end) return;
    // Both ranges whole in memory: the same walk on host bytes, the ranges
    // checked once. Otherwise byte by byte, so that a fault comes at the
    // first byte that is not there, as it always did.
    if (m.mapped(dst, term_end - dst) && m.mapped(k.str_c, kStringSize)) {
        std::uint8_t* const d = m.bytes(dst, term_end - dst).data();
        const std::uint8_t* const c = m.bytes(k.str_c, kStringSize).data();
        const std::uint32_t chars = chars_end - dst, term = term_end - dst;
        std::uint32_t q = 0;
        if (op == Op::Add) {
            const void* z = std::memchr(d, 0, chars);
            if (z == nullptr) return;
            q = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(z) - d);
        }
        // As many of C's characters as both limits leave room for, in one
        // copy when C lies apart from the variables.
        const auto cp = reinterpret_cast<std::uintptr_t>(c), dp = reinterpret_cast<std::uintptr_t>(d);
        if (cp >= dp + term || cp + kStringSize <= dp) {
            const void* cz = std::memchr(c, 0, kStringSize - 1);
            const std::uint32_t len =
                cz != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(cz) - c) : kStringSize - 1;
            const std::uint32_t n = std::min({len, chars - q, term - 1 - q});
            std::memcpy(d + q, c, n);
            d[q + n] = 0;
            return;
        }
        for (std::uint32_t i = 0; i < kStringSize - 1 && q < chars && q + 1 < term; ++i) {
            const std::uint8_t ch = c[i];
            if (ch == 0) break;
            d[q++] = ch;
        }
        d[q] = 0;
        return;
    }
    Addr p = dst;
    if (op == Op::Add) {
        while (p < chars_end && m.u8(p) != 0) ++p;
        if (p >= chars_end) return;
    }
    for (std::uint32_t i = 0; i < kStringSize - 1 && p < chars_end && p + 1 < term_end; ++i) {
        const std::uint8_t c = m.u8(k.str_c + i);
        if (c == 0) break;
        m.put8(p++, c);
    }
    m.put8(p, 0);
}

// A scalar of the entity at ctx.
void scalar(Kernel& k, Kind kind, Op op, Addr ctx, std::uint16_t w) {
    const Addr a = ctx + w;
    if (kind == Kind::String) {
        const Addr end = var_area_end(k, ctx);
        put_string(k, op, a, end, end);
    } else {
        var_put_number(k, kind, op == Op::Add, a, k.acc);
    }
}

// Local offsets and global store offsets are unsigned words.
void local(Kernel& k, Kind kind, Op op) {
    const std::uint16_t w = vm_w(k);
    scalar(k, kind, op, vm_ctx(k), w);
}
void global(Kernel& k, Kind kind, Op op) { scalar(k, kind, op, k.main_ctx, vm_w(k)); }

// Remote: W1 is the running entity's variable holding the other's handle,
// W2 the variable there; after a killed report W2 is still consumed and
// nothing changes.
// The other entity's context, or 0 (and no result) when it is not alive.
Addr remote_ctx(Kernel& k, Kind kind, std::uint16_t& w2) {
    const std::uint16_t w1 = vm_w(k);
    const Addr ctx = expr_him(k, w1, expr_him_access(kind, true));
    w2 = vm_w(k);
    if (ctx == 0) k.var_result = 0;
    return ctx;
}

void remote(Kernel& k, Kind kind, Op op) {
    std::uint16_t w2;
    if (const Addr ctx = remote_ctx(k, kind, w2); ctx != 0) scalar(k, kind, op, ctx, w2);
}

std::uint32_t element_size(Kind kind) { return kind == Kind::Short ? 1 : kind == Kind::Int ? 2 : 4; }

// The element length of a string array, taken where the addressing takes
// it: past any aliases.
std::uint32_t string_length(const Kernel& k, Addr ctx, Addr var) {
    const Memory& m = k.mem;
    for (int hop = 0; hop < 8 && (m.u8(var - 2) & 0x40); ++hop) var = ctx + static_cast<Addr>(m.s32(var));
    return m.u16(var - 4);
}

// The element of array `var` of the entity at ctx that the accumulator and
// the value stack name, then the value beneath the indices.
void element_in(Kernel& k, Kind kind, Op op, Addr ctx, Addr var) {
    const std::uint32_t size = kind == Kind::String ? string_length(k, ctx, var) : element_size(kind);
    Addr array_end = 0;
    const Addr a = expr_element_in(k, ctx, var, size, &array_end);
    const std::int32_t v = expr_pop(k);
    k.var_result = 0;
    if (a == 0) return;  // no array block: no element
    // A string element stops at its slot length; its terminator only at the
    // array's end.
    if (kind == Kind::String) put_string(k, op, a, a + size, array_end);
    else var_put_number(k, kind, op == Op::Add, a, v);
}

void local_elem(Kernel& k, Kind kind, Op op) {
    const Addr ctx = vm_ctx(k);
    element_in(k, kind, op, ctx, ctx + vm_w(k));
}
void global_elem(Kernel& k, Kind kind, Op op) { element_in(k, kind, op, k.main_ctx, k.main_ctx + vm_w(k)); }

// Remote elements take the him check of their scalar kind.
void remote_elem(Kernel& k, Kind kind, Op op) {
    std::uint16_t w2;
    if (const Addr ctx = remote_ctx(k, kind, w2); ctx != 0) element_in(k, kind, op, ctx, ctx + w2);
}

// The compound destination: the value goes onto the value stack, the index
// codes up to 0x3A leave the first index in the accumulator and push the
// others, then the element code follows.
void compound(Kernel& k, Op op) {
    expr_reset_stack(k);
    expr_push(k, k.acc);
    expr_begin(k);
    // A compound is no element code; taking it as one would nest without end.
    if (k.mem.u8(k.pc) == 0x38) {
        k.host.log->log("compound destination without an element code");
        k.yield = true;
        return;
    }
    if (op == Op::Add) var_add(k);
    else var_store(k);
}

}  // namespace

// --- the store table ---------------------------------------------------------

void var_store_local_short(Kernel& k) { local(k, Kind::Short, Op::Store); }
void var_store_local_int(Kernel& k) { local(k, Kind::Int, Op::Store); }
void var_store_local_long(Kernel& k) { local(k, Kind::Long, Op::Store); }
void var_store_local_string(Kernel& k) { local(k, Kind::String, Op::Store); }
void var_store_local_short_elem(Kernel& k) { local_elem(k, Kind::Short, Op::Store); }
void var_store_local_int_elem(Kernel& k) { local_elem(k, Kind::Int, Op::Store); }
void var_store_local_long_elem(Kernel& k) { local_elem(k, Kind::Long, Op::Store); }
void var_store_local_string_elem(Kernel& k) { local_elem(k, Kind::String, Op::Store); }
void var_store_global_short(Kernel& k) { global(k, Kind::Short, Op::Store); }
void var_store_global_int(Kernel& k) { global(k, Kind::Int, Op::Store); }
void var_store_global_long(Kernel& k) { global(k, Kind::Long, Op::Store); }
void var_store_global_string(Kernel& k) { global(k, Kind::String, Op::Store); }
void var_store_global_short_elem(Kernel& k) { global_elem(k, Kind::Short, Op::Store); }
void var_store_global_int_elem(Kernel& k) { global_elem(k, Kind::Int, Op::Store); }
void var_store_global_long_elem(Kernel& k) { global_elem(k, Kind::Long, Op::Store); }
void var_store_global_string_elem(Kernel& k) { global_elem(k, Kind::String, Op::Store); }
void var_store_remote_short(Kernel& k) { remote(k, Kind::Short, Op::Store); }
void var_store_remote_int(Kernel& k) { remote(k, Kind::Int, Op::Store); }
void var_store_remote_long(Kernel& k) { remote(k, Kind::Long, Op::Store); }
void var_store_remote_string(Kernel& k) { remote(k, Kind::String, Op::Store); }
void var_store_remote_short_elem(Kernel& k) { remote_elem(k, Kind::Short, Op::Store); }
void var_store_remote_int_elem(Kernel& k) { remote_elem(k, Kind::Int, Op::Store); }
void var_store_remote_long_elem(Kernel& k) { remote_elem(k, Kind::Long, Op::Store); }
void var_store_remote_string_elem(Kernel& k) { remote_elem(k, Kind::String, Op::Store); }
void var_store_push(Kernel& k) { expr_push(k, k.acc); }
void var_store_compound(Kernel& k) { compound(k, Op::Store); }

// --- the add table -----------------------------------------------------------

void var_add_local_short(Kernel& k) { local(k, Kind::Short, Op::Add); }
void var_add_local_int(Kernel& k) { local(k, Kind::Int, Op::Add); }
void var_add_local_long(Kernel& k) { local(k, Kind::Long, Op::Add); }
void var_add_local_string(Kernel& k) { local(k, Kind::String, Op::Add); }
void var_add_local_short_elem(Kernel& k) { local_elem(k, Kind::Short, Op::Add); }
void var_add_local_int_elem(Kernel& k) { local_elem(k, Kind::Int, Op::Add); }
void var_add_local_long_elem(Kernel& k) { local_elem(k, Kind::Long, Op::Add); }
void var_add_local_string_elem(Kernel& k) { local_elem(k, Kind::String, Op::Add); }
void var_add_global_short(Kernel& k) { global(k, Kind::Short, Op::Add); }
void var_add_global_int(Kernel& k) { global(k, Kind::Int, Op::Add); }
void var_add_global_long(Kernel& k) { global(k, Kind::Long, Op::Add); }
void var_add_global_string(Kernel& k) { global(k, Kind::String, Op::Add); }
void var_add_global_short_elem(Kernel& k) { global_elem(k, Kind::Short, Op::Add); }
void var_add_global_int_elem(Kernel& k) { global_elem(k, Kind::Int, Op::Add); }
void var_add_global_long_elem(Kernel& k) { global_elem(k, Kind::Long, Op::Add); }
void var_add_global_string_elem(Kernel& k) { global_elem(k, Kind::String, Op::Add); }
void var_add_remote_short(Kernel& k) { remote(k, Kind::Short, Op::Add); }
void var_add_remote_int(Kernel& k) { remote(k, Kind::Int, Op::Add); }
void var_add_remote_long(Kernel& k) { remote(k, Kind::Long, Op::Add); }
void var_add_remote_string(Kernel& k) { remote(k, Kind::String, Op::Add); }
void var_add_remote_short_elem(Kernel& k) { remote_elem(k, Kind::Short, Op::Add); }
void var_add_remote_int_elem(Kernel& k) { remote_elem(k, Kind::Int, Op::Add); }
void var_add_remote_long_elem(Kernel& k) { remote_elem(k, Kind::Long, Op::Add); }
void var_add_remote_string_elem(Kernel& k) { remote_elem(k, Kind::String, Op::Add); }
void var_add_compound(Kernel& k) { compound(k, Op::Add); }

// --- arrays and byte copies ---------------------------------------------------

Addr var_array_operand(Kernel& k, Addr* owner) {
    const std::int16_t off = vm_sw(k);
    const Addr ctx = off == 0 ? k.main_ctx : vm_ctx(k);
    const Addr var = off == 0 ? ctx + vm_w(k) : ctx + static_cast<Addr>(static_cast<std::int32_t>(off));
    if (var < ctx + 8 || var + 4 > var_area_end(k, ctx)) {
        k.host.log->log("array operand outside the variables");
        return 0;
    }
    if (owner != nullptr) *owner = ctx;
    return var;
}

void var_op_array_header(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t w = vm_w(k);
    const std::uint32_t dims = vm_ub(k) + 1u;
    if (!vm_code_fits(k, 3 + 4ull * dims)) return;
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
        k.host.log->log(line);
        return;
    }
    const Addr var = ctx + w;
    m.put8(var - 1, dims - 1);
    m.put8(var - 2, type);
    m.put16(var - 4, elem);
    for (std::uint32_t i = 0; i < dims; ++i) m.put32(var - 8 - 4 * i, vm_d(k));
}

void var_op_copy_bytes(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t w = vm_w(k);
    // The word holds n + 1: 0 gives a negative count, which copies nothing.
    const std::int32_t n = static_cast<std::int32_t>(vm_w(k)) - 1;
    if (n <= 0) return;
    const Addr src = k.pc;
    if (!vm_code_fits(k, static_cast<std::uint32_t>(n))) return;
    k.pc += static_cast<Addr>(n);
    const Addr ctx = vm_ctx(k), end = var_area_end(k, ctx), dst = ctx + w;
    // The copy stops at the end of the entity's variables.
    if (dst >= end) return;
    const std::uint32_t room = end - dst;
    m.copy(dst, src, static_cast<std::uint32_t>(n) < room ? static_cast<std::uint32_t>(n) : room);
}

void var_op_array_alloc(Kernel& k) {
    Memory& m = k.mem;
    const Addr var = var_array_operand(k);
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
    const Addr var = var_array_operand(k);
    if (var == 0) return;
    // Only an allocated array owns a block: an alias or an array in the variables frees nothing.
    if ((m.u8(var - 2) & 0xC0) != 0x80) return;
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
    const Addr var = var_array_operand(k);
    const std::uint16_t w = vm_w(k);
    if (var == 0) return;
    const std::uint8_t flags = m.u8(var - 2);
    if (!(flags & 0xC0)) return;
    m.put8(var - 2, (flags & ~0x80u) | 0x40u);
    m.put32(var, w);
}

}  // namespace orvane

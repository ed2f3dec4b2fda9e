// The expression evaluator: 100 even codes reduce a run of the byte-code
// stream to one ScriptValue (26.6 fixed point) or a string in A.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/opcodes.h"
#include "kernel/vm.h"

namespace orvane {

// ScriptValue: raw / 64. The integer part rounds towards minus infinity.
inline constexpr std::int32_t sv_int(std::int32_t raw) { return raw >> 6; }
inline constexpr std::int32_t sv_from_int(std::int32_t i) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(i) << 6);
}
inline constexpr std::int32_t kTrue = -64;

inline constexpr std::uint32_t kValueStackSize = 1020;
inline constexpr std::uint32_t kStringSize = 256;

extern const std::array<OpEntry, 100> kExprOps;

// Nesting of compounds and right operands: a program that nests deeper is
// broken, and its entity is frozen instead of exhausting the host stack.
inline constexpr std::uint32_t kExprMaxNesting = 256;
// Per evaluation only: the depth returns to 0 before the outermost dispatch
// returns, also when a broken stream or a report leaves the fetch loop.
struct ExprNest {
    explicit ExprNest(Kernel& kernel) : k(kernel) { ++k.expr_depth; }
    ExprNest(const ExprNest&) = delete;
    ExprNest& operator=(const ExprNest&) = delete;
    ~ExprNest() { --k.expr_depth; }
    Kernel& k;
};
[[noreturn, gnu::cold, gnu::noinline]] void expr_too_deep(Kernel& k);
// The routine of a code without an operation: reported once, value 0.
void expr_not_built(Kernel& k);

// Dispatches one code at the program counter. Inline: every operand of
// every statement comes through here.
inline void expr_dispatch(Kernel& k) {
    if (k.expr_depth >= kExprMaxNesting) [[unlikely]] expr_too_deep(k);
    const ExprNest nest(k);
    const std::uint8_t code = k.mem.u8(k.pc++);
    // Odd codes and codes past the table have no routine: reported, value 0
    // (expr_not_built). Turned right by one bit, an odd code lands at 0x80
    // or above, past the table; an even one at its index.
    const auto index = static_cast<std::uint8_t>(code >> 1 | code << 7);
    if (index >= kExprOps.size()) [[unlikely]] {
        expr_not_built(k);
        return;
    }
    kExprOps[index].fn(k);
}
// The numeric step: the accumulator goes to the left-operand slot first.
inline void expr_step(Kernel& k) {
    k.left = k.acc;
    expr_dispatch(k);
}
// A scalar as a script value: its bytes at q, their count in info's low
// three bits.
ORVANE_INLINE std::int32_t var_value(const std::uint8_t* q, std::uint8_t info) {
    switch (info & 7u) {
        case 1: return sv_from_int(static_cast<std::int8_t>(q[0]));
        case 2: return sv_from_int(static_cast<std::int16_t>(le16(q)));
        default: return static_cast<std::int32_t>(le32(q));
    }
}
// The stream bytes that expr_inline may read at once.
inline constexpr std::uint32_t kExprInlineBytes = 5;
// An operand that expr_inline takes: its value and its bytes in the stream.
struct ExprInline {
    std::int32_t value;
    std::uint32_t size;  // 0: not one of them
};
// Whether expr_inline may take the code at all: one test for a statement
// to pass the others straight to their routines.
constexpr bool expr_inline_code(std::uint8_t code) {
    constexpr std::uint64_t kCodes = 1ull << xc::const_byte | 1ull << xc::const_word | 1ull << xc::const_long |
                                     1ull << xc::load_local_short | 1ull << xc::load_local_int |
                                     1ull << xc::load_local_long | 1ull << xc::load_global_short |
                                     1ull << xc::load_global_int | 1ull << xc::load_global_long;
    return code < 64 && (kCodes >> code & 1) != 0;
}
// The commonest operands without their routines: a constant, or a plain
// numeric variable of the running or the main entity that the largest
// region holds. `p` is the stream at the program counter, kExprInlineBytes
// of it on host bytes. It reads and changes nothing else: every other
// operand, a variable outside that region (which may fault) or a running
// context not yet found, gives size 0 and takes its routine from the start.
// None of these codes nests, so none counts a level: the depth its routine
// counts is back before anything could see it.
ORVANE_INLINE ExprInline expr_inline(const Kernel& k, const std::uint8_t* p) {
    // The byte constant first, the commonest operand by far, on one compare.
    if (p[0] == xc::const_byte) [[likely]]
        return {sv_from_int(static_cast<std::int8_t>(p[1])), 2};
    // The variable's n bytes: in the running entity's context, as vm_ctx has
    // it, or in the main entity's.
    const auto var = [&k, p]<std::uint32_t N>(bool local) -> ExprInline {
        if (local && k.ctx_record != k.cur_entity) return {0, 0};
        const Addr a = (local ? k.ctx_cache : k.main_ctx) + le16(p + 1);
        const std::uint8_t* q;
        if (!k.mem.hot_bytes<N>(a, q)) return {0, 0};
        return {var_value(q, N), 3};
    };
    switch (p[0]) {
        case xc::const_word: return {sv_from_int(static_cast<std::int16_t>(le16(p + 1))), 3};
        case xc::const_long: return {sv_from_int(static_cast<std::int32_t>(le32(p + 1))), 5};
        case xc::load_local_long: return var.template operator()<4>(true);
        case xc::load_local_int: return var.template operator()<2>(true);
        case xc::load_local_short: return var.template operator()<1>(true);
        case xc::load_global_long: return var.template operator()<4>(false);
        case xc::load_global_int: return var.template operator()<2>(false);
        case xc::load_global_short: return var.template operator()<1>(false);
        default: return {0, 0};
    }
}

// Statement-level entries: the value stack starts empty.
std::int32_t expr_eval_int(Kernel& k);
// The same, for callers that hold a first operand while taking a second.
std::int32_t expr_eval_int_ecx(Kernel& k);
// The fast forms where they take the operand (expr_fast.cpp), and the
// general routines; the choice is made inline, so that the general path pays
// no frame for the fast one.
std::int32_t expr_eval_raw_fast(Kernel& k);
std::int32_t expr_eval_general(Kernel& k);
inline std::int32_t expr_eval_raw(Kernel& k) { return k.fast_paths ? expr_eval_raw_fast(k) : expr_eval_general(k); }
// Exchanges A and B, then evaluates: the result is in A.
void expr_eval_string(Kernel& k);
void expr_eval_string_reset(Kernel& k);
inline void expr_reset_stack(Kernel& k) { k.vsp = 0; }
// Code 0x38's work, after its byte: codes up to and past the 0x3A that closes
// it. A broken expression (nested too deeply, or running past the end of its
// program) freezes its entity and leaves the fetch loop (vm_break).
void expr_begin(Kernel& k);

// The value stack, bounded: an overflow is reported and the value dropped,
// an underflow gives 0.
void expr_push(Kernel& k, std::int32_t v);
std::int32_t expr_pop(Kernel& k);
// Strings go on it as their bytes and terminator; a pop reads only the bytes
// in use. Both are bounded like the accumulators.
void expr_push_string(Kernel& k, Addr buf);
void expr_pop_string(Kernel& k, Addr buf);

inline void expr_swap(Addr& a, Addr& b) {
    const Addr t = a;
    a = b;
    b = t;
}

// A string accumulator as host text (up to its terminator or 255 bytes).
std::string expr_string(const Kernel& k, Addr buf);
void expr_set_string(Kernel& k, Addr buf, std::string_view s);
// Copies a string in the kernel's memory up to its terminator, at most 255
// bytes, and terminates it.
void expr_copy_string(Kernel& k, Addr dst, Addr src);

// Array element addressing, shared by the loads, stores and adds: var is the
// array variable's address, size the element size (0: the descriptor's
// string length). The accumulator holds the outermost index, the value stack
// the following ones. Reports index and allocation errors as it goes.
// Returns 0 after error 0x1A (no array block): there is no element then.
// An aliased array is followed from the context of the entity that holds var.
Addr expr_element(Kernel& k, Addr var, std::uint32_t size);
// The same with that context given (local: the running entity's, global:
// the main entity's, remote: the other entity's). With array_end, it also
// gives the address just past the whole array.
Addr expr_element_in(Kernel& k, Addr ctx, Addr var, std::uint32_t size, Addr* array_end = nullptr);
// Where an array variable's elements are: the variable after its aliases,
// its data (its block's object, or the variable itself) and the end they
// may not pass (the block's, or the variables'). var is 0 after an alias
// that leads out of the variables, data 0 after error 0x1A; both reported.
struct ArrayStorage {
    Addr var = 0, data = 0, end = 0;
};
ArrayStorage expr_array_storage(Kernel& k, Addr ctx, Addr var);
// Code 0x3E's work: reads W and locates that local string-array element from
// the accumulator (and the value stack), for a caller that wants the address.
Addr expr_local_string_elem_at(Kernel& k);

// The him check of a remote scalar access: w1 is the running entity's
// variable that holds the other entity's handle. Returns that entity's
// context, the main entity's after an invalid handle, or 0 when the entity
// is not alive (the access is skipped). Reports the error of the access kind.
enum class HimAccess { ReadShort, ReadInt, ReadLong, WriteShort, WriteInt, WriteLong };
Addr expr_him(Kernel& k, std::uint16_t w1, HimAccess access);

// The kinds of a script variable, as the loads and the stores see them.
enum class Kind { Short, Int, Long, String };

// Bytes of a scalar of the kind; 0 for a string, whose length is its
// array's element size.
constexpr std::uint32_t expr_kind_width(Kind kind) {
    switch (kind) {
        case Kind::Short: return 1;
        case Kind::Int: return 2;
        case Kind::Long: return 4;
        case Kind::String: break;
    }
    return 0;
}

// The him check's kind for a remote read or write. Strings are bytes: they
// take the short kind's check and messages.
constexpr HimAccess expr_him_access(Kind kind, bool write) {
    switch (kind) {
        case Kind::Int: return write ? HimAccess::WriteInt : HimAccess::ReadInt;
        case Kind::Long: return write ? HimAccess::WriteLong : HimAccess::ReadLong;
        case Kind::Short:
        case Kind::String: break;
    }
    return write ? HimAccess::WriteShort : HimAccess::ReadShort;
}

}  // namespace orvane

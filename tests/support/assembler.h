// A byte-code assembler for tests and samples: opcodes by routine name,
// labels with range-checked rel8/rel16/rel24 fix-ups, expressions and
// destinations in the kernel's encodings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_builder.h"

namespace orvane::test {

// One expression: a run of expression codes.
struct Expr {
    Bytes code;
};

// One destination: a store/add table code with its operands.
struct Dest {
    Bytes code;
};

namespace ex {
Expr num(std::int32_t v);  // the shortest constant that holds v
Expr str(std::string_view s);
Expr code(std::uint8_t c, Bytes operands = {});
Expr local_short(std::uint16_t w);
Expr local_int(std::uint16_t w);
Expr local_long(std::uint16_t w);
Expr local_string(std::uint16_t w);
Expr global_short(std::uint16_t w);
Expr global_int(std::uint16_t w);
Expr global_long(std::uint16_t w);
Expr remote_int(std::uint16_t w1, std::uint16_t w2);
// (a op b) as a compound: 38 a op b 3A.
Expr bin(const Expr& a, std::uint8_t op, const Expr& b);
Expr cat(std::initializer_list<Expr> parts);
inline constexpr std::uint8_t ADD = 0x56, SUB = 0x58, MUL = 0x5E, EQ = 0x4A, NE = 0x4C, LT = 0x52, GT = 0x54;
}  // namespace ex

namespace dst {
Dest local_short(std::uint16_t w);
Dest local_int(std::uint16_t w);
Dest local_long(std::uint16_t w);
Dest local_string(std::uint16_t w);
Dest global_short(std::uint16_t w);
Dest global_int(std::uint16_t w);
Dest global_long(std::uint16_t w);
Dest remote_int(std::uint16_t w1, std::uint16_t w2);
Dest push();
}  // namespace dst

class Asm {
public:
    // A main or escape opcode by its routine name ("vm_op_let", "ent_op_yield").
    Asm& op(std::string_view name);
    Asm& raw(std::initializer_list<std::uint8_t> bytes);
    Asm& b(std::int8_t v);
    Asm& w(std::uint16_t v);
    Asm& d(std::uint32_t v);
    Asm& z(std::string_view s);
    Asm& e(const Expr& x);
    Asm& v(const Dest& x);
    Asm& label(const std::string& name);
    // A relative operand to a label: the target minus the address after the field.
    Asm& rel8(const std::string& name);
    Asm& rel16(const std::string& name);
    Asm& rel24(const std::string& name);

    // Common statements.
    Asm& let(const Dest& d, const Expr& x) { return op("vm_op_let").e(x).v(d); }
    Asm& yield() { return op("ent_op_yield"); }

    std::size_t size() const { return out_.size(); }
    // Resolves the fix-ups; throws std::runtime_error for an unknown label or
    // an offset outside its field.
    Bytes bytes() const;

private:
    struct Fixup {
        std::size_t at;
        int width;
        std::string label;
    };
    Bytes out_;
    std::map<std::string, std::size_t> labels_;
    std::vector<Fixup> fixups_;
};

}  // namespace orvane::test

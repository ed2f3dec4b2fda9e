// A byte-code assembler for tests and samples: opcodes by routine name,
// labels with range-checked rel8/rel16/rel24 fix-ups, expressions and
// destinations in the kernel's encodings, and statements checked against the
// operands that the opcode map gives each opcode.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_builder.h"

namespace orvane::test {

// One expression: a run of expression codes, and what it leaves (a number in
// the accumulator or a string in A) when that is known.
struct Expr {
    enum class Gives : std::uint8_t { Any, Number, String };
    Bytes code;
    Gives gives = Gives::Any;
};

// One destination: a store/add table code with its operands.
struct Dest {
    Bytes code;
};

// One object operand.
struct ObjRef {
    Bytes code;
};

namespace ex {

// An expression code, named after what it is: the byte for bin() and code(),
// and, standing alone, one part of a compound or of cat().
struct Code {
    std::uint8_t value;
    constexpr operator std::uint8_t() const { return value; }
};

// Constants, loads and the compound.
inline constexpr Code CONST_BYTE{0x00}, CONST_WORD{0x02}, CONST_STRING{0x04}, CONST_LONG{0x3C}, CONST_100{0x78},
    ZERO{0xA6}, EMPTY_STRING{0xBC};
inline constexpr Code LOCAL_SHORT{0x06}, LOCAL_INT{0x08}, LOCAL_LONG{0x12}, LOCAL_STRING{0x0A},
    LOCAL_SHORT_ELEM{0x0E}, LOCAL_INT_ELEM{0x10}, LOCAL_LONG_ELEM{0x14}, LOCAL_STRING_ELEM{0x0C},
    LOCAL_STRING_ELEM_ADDR{0x3E};
inline constexpr Code GLOBAL_SHORT{0x1E}, GLOBAL_INT{0x20}, GLOBAL_LONG{0x16}, GLOBAL_STRING{0x22},
    GLOBAL_SHORT_ELEM{0x26}, GLOBAL_INT_ELEM{0x28}, GLOBAL_LONG_ELEM{0x18}, GLOBAL_STRING_ELEM{0x24};
inline constexpr Code REMOTE_SHORT{0x2A}, REMOTE_INT{0x2C}, REMOTE_LONG{0x1A}, REMOTE_STRING{0x2E},
    REMOTE_SHORT_ELEM{0x32}, REMOTE_INT_ELEM{0x34}, REMOTE_LONG_ELEM{0x1C}, REMOTE_STRING_ELEM{0x30};
inline constexpr Code BEGIN{0x38}, END{0x3A}, PUSH{0x40}, POP_LEFT{0x36}, PUSH_STRING{0x96}, POP_LEFT_STRING{0x98};
// Operators: the next code is the right operand.
inline constexpr Code AND{0x42}, OR{0x44}, XOR{0x46}, EQV{0x48}, EQ{0x4A}, NE{0x4C}, LE{0x4E}, GE{0x50}, LT{0x52},
    GT{0x54}, ADD{0x56}, SUB{0x58}, MOD{0x5A}, DIV{0x5C}, MUL{0x5E}, IDIV{0xC6};
inline constexpr Code CONCAT{0x88}, STR_EQ{0x8A}, STR_NE{0x8C}, STR_LE{0x8E}, STR_GE{0x90}, STR_LT{0x92},
    STR_GT{0x94};
// Functions of the accumulator, of string A and of the value stack.
inline constexpr Code NEG{0x60}, ABS{0x62}, RANDOM{0x64}, SIGN{0x66}, NOT{0x68}, RANDOM_SEEDED{0x70},
    RANDOMIZE{0xC0}, SQRT{0xB0}, COS{0xB2}, SIN{0xB4}, TAN{0xB6}, ATAN{0xB8};
inline constexpr Code LEFT{0x7C}, RIGHT{0x7E}, MID{0x80}, LEN{0x82}, ASC{0x84}, STR{0x86}, VAL{0x9A}, CHR{0x9E},
    TEXT_LINE{0xAA};
inline constexpr Code LAST_KEY{0x6A}, KEY_DOWN{0x6C}, JOYSTICK{0x6E}, KEY_MODIFIERS{0x74}, WAIT_KEY{0x7A},
    KEY_QUEUE_GET{0xBA}, KEY_LAYOUT{0xA2}, KEY_LAYOUT_CHAR{0xC4};
inline constexpr Code RECEIVE_MESSAGE{0x72}, SYSTEM_QUERY{0x76}, CPU_SPEED{0xA4}, CONFIG{0xA8}, FRAME_RATE{0xAC},
    ALIVE{0xAE}, TICKS{0xBE}, DRIVE{0xA0}, FILE_EXISTS{0x9C}, FILE_SIZE{0xC2};

// A part of a compound or of cat(): an expression or a single code.
struct Part {
    Part(const Expr& x) : code(x.code) {}
    Part(Code c) : code{c.value} {}
    Bytes code;
};

Expr num(std::int32_t v);  // the shortest constant that holds v
// The constant in that very form: a byte (00), a word (02), a dword (3C).
Expr num8(std::int8_t v);
Expr num16(std::int16_t v);
Expr num32(std::int32_t v);
Expr str(std::string_view s);
Expr code(std::uint8_t c, Bytes operands = {});
// A load code with its variable word, or a remote one with the handle
// variable's word and the variable's.
Expr load(Code c, std::uint16_t w);
Expr load(Code c, std::uint16_t w1, std::uint16_t w2);
Expr local_short(std::uint16_t w);
Expr local_int(std::uint16_t w);
Expr local_long(std::uint16_t w);
Expr local_string(std::uint16_t w);
Expr global_short(std::uint16_t w);
Expr global_int(std::uint16_t w);
Expr global_long(std::uint16_t w);
Expr remote_int(std::uint16_t w1, std::uint16_t w2);
// (a op b) as a compound: 38 a op b 3A.
Expr bin(const Part& a, std::uint8_t op, const Part& b);
// 38 parts 3A.
Expr compound(std::initializer_list<Part> parts);
Expr cat(std::initializer_list<Part> parts);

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

namespace obj {
ObjRef none();
ObjRef self();
// The object variable at w of the running entity, as a whole; its dimension
// byte must be negative, or the operand takes an expression more.
ObjRef whole(std::uint16_t w);
ObjRef element(std::uint16_t w, const Expr& index);
// The first record in use of the array at w that shows item n.
ObjRef by_item(std::uint16_t w, const Expr& item);
ObjRef main(std::uint16_t w);  // the main entity's single object at w
ObjRef him(const Expr& handle_and_offset);
}  // namespace obj

// An operand of a checked statement: its kind in the map's notation ("E",
// "V", "O", "W", "R8", ...) and its bytes, or the label of a relative one.
struct Operand {
    Operand(const Expr& x) : kind("E"), code(x.code), gives(x.gives) {}
    Operand(const Dest& x) : kind("V"), code(x.code) {}
    Operand(const ObjRef& x) : kind("O"), code(x.code) {}
    Operand(std::string k, Bytes c, std::string l = {}) : kind(std::move(k)), code(std::move(c)), label(std::move(l)) {}

    std::string kind;
    Bytes code;
    std::string label;
    Expr::Gives gives = Expr::Gives::Any;
};

// The stream operands.
namespace arg {
Operand b(std::int8_t v);
Operand ub(std::uint8_t v);
Operand w(std::uint16_t v);
Operand d(std::uint32_t v);
Operand z(std::string_view s);
Operand name8(std::string_view s);  // S8: up to 8 bytes, zero-padded
Operand array(std::uint16_t w);      // A: the running entity's variable at w (not 0)
Operand global_array(std::uint16_t w);  // A: the global variable at w
Operand rel8(std::string label);
Operand rel16(std::string label);
Operand rel24(std::string label);
}  // namespace arg

class Asm {
public:
    // A main or escape opcode by its routine name ("vm_op_let", "ent_op_yield");
    // its operands follow through the calls below, unchecked.
    Asm& op(std::string_view name);
    // The same opcode with its operands, checked against the opcode's
    // signature in the map: throws std::invalid_argument for a wrong count or
    // kind. Count fields (UB(n-1), W(n+1), ...) and padding are filled in.
    Asm& op(std::string_view name, std::initializer_list<Operand> operands) {
        return op(name, std::vector<Operand>(operands));
    }
    Asm& op(std::string_view name, const std::vector<Operand>& operands);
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

    // What the map says of an opcode: its code bytes (01 first for an escape)
    // and its operand signature. Throws std::runtime_error for an unknown name.
    struct OpInfo {
        Bytes code;
        std::string_view sig;
    };
    static OpInfo info(std::string_view name);
    // The operand kinds of a signature's first form, in order, with each
    // repeat taken `reps` times; count fields, literals and padding are left
    // out, as the checked op() fills them in.
    static std::vector<std::string> operand_kinds(std::string_view sig, std::size_t reps);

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

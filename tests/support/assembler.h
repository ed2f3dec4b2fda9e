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

#include "kernel/opcodes.h"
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

// An expression code, named after what it is (the code map's names, in
// capitals): the byte for bin() and code(), and, standing alone, one part of
// a compound or of cat().
struct Code {
    std::uint8_t value;
    constexpr operator std::uint8_t() const { return value; }
};

// Constants, loads and the compound.
inline constexpr Code CONST_BYTE{xc::const_byte}, CONST_WORD{xc::const_word}, CONST_STRING{xc::const_string},
    CONST_LONG{xc::const_long}, CONST_100{xc::const_100}, ZERO{xc::zero}, EMPTY_STRING{xc::empty_string};
inline constexpr Code LOCAL_SHORT{xc::load_local_short}, LOCAL_INT{xc::load_local_int}, LOCAL_LONG{xc::load_local_long},
    LOCAL_STRING{xc::load_local_string}, LOCAL_SHORT_ELEM{xc::load_local_short_elem},
    LOCAL_INT_ELEM{xc::load_local_int_elem}, LOCAL_LONG_ELEM{xc::load_local_long_elem},
    LOCAL_STRING_ELEM{xc::load_local_string_elem}, LOCAL_STRING_ELEM_ADDR{xc::local_string_elem_addr};
inline constexpr Code GLOBAL_SHORT{xc::load_global_short}, GLOBAL_INT{xc::load_global_int},
    GLOBAL_LONG{xc::load_global_long}, GLOBAL_STRING{xc::load_global_string},
    GLOBAL_SHORT_ELEM{xc::load_global_short_elem}, GLOBAL_INT_ELEM{xc::load_global_int_elem},
    GLOBAL_LONG_ELEM{xc::load_global_long_elem}, GLOBAL_STRING_ELEM{xc::load_global_string_elem};
inline constexpr Code REMOTE_SHORT{xc::load_remote_short}, REMOTE_INT{xc::load_remote_int},
    REMOTE_LONG{xc::load_remote_long}, REMOTE_STRING{xc::load_remote_string},
    REMOTE_SHORT_ELEM{xc::load_remote_short_elem}, REMOTE_INT_ELEM{xc::load_remote_int_elem},
    REMOTE_LONG_ELEM{xc::load_remote_long_elem}, REMOTE_STRING_ELEM{xc::load_remote_string_elem};
inline constexpr Code BEGIN{xc::begin}, END{xc::end}, PUSH{xc::push}, POP_LEFT{xc::pop_left},
    PUSH_STRING{xc::push_string}, POP_LEFT_STRING{xc::pop_left_string};
// Operators: the next code is the right operand.
inline constexpr Code AND{xc::and_}, OR{xc::or_}, XOR{xc::xor_}, EQV{xc::eqv}, EQ{xc::eq}, NE{xc::ne}, LE{xc::le},
    GE{xc::ge}, LT{xc::lt}, GT{xc::gt}, ADD{xc::add}, SUB{xc::sub}, MOD{xc::mod}, DIV{xc::div}, MUL{xc::mul},
    IDIV{xc::idiv};
inline constexpr Code CONCAT{xc::concat}, STR_EQ{xc::str_eq}, STR_NE{xc::str_ne}, STR_LE{xc::str_le},
    STR_GE{xc::str_ge}, STR_LT{xc::str_lt}, STR_GT{xc::str_gt};
// Functions of the accumulator, of string A and of the value stack.
inline constexpr Code NEG{xc::neg}, ABS{xc::abs}, RANDOM{xc::random}, SIGN{xc::sign}, NOT{xc::not_},
    RANDOM_SEEDED{xc::random_seeded}, RANDOMIZE{xc::randomize}, SQRT{xc::sqrt}, COS{xc::cos}, SIN{xc::sin},
    TAN{xc::tan}, ATAN{xc::atan};
inline constexpr Code LEFT{xc::left}, RIGHT{xc::right}, MID{xc::mid}, LEN{xc::len}, ASC{xc::asc}, STR{xc::str},
    VAL{xc::val}, CHR{xc::chr}, TEXT_LINE{xc::text_line};
inline constexpr Code LAST_KEY{xc::last_key}, KEY_DOWN{xc::key_down}, JOYSTICK{xc::joystick},
    KEY_MODIFIERS{xc::key_modifiers}, WAIT_KEY{xc::wait_key}, KEY_QUEUE_GET{xc::key_queue_get},
    KEY_LAYOUT{xc::key_layout}, KEY_LAYOUT_CHAR{xc::key_layout_char};
inline constexpr Code RECEIVE_MESSAGE{xc::receive_message}, SYSTEM_QUERY{xc::system_query}, CPU_SPEED{xc::cpu_speed},
    CONFIG{xc::config}, FRAME_RATE{xc::frame_rate}, ALIVE{xc::alive}, TICKS{xc::ticks}, DRIVE{xc::drive},
    FILE_EXISTS{xc::file_exists}, FILE_SIZE{xc::file_size};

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

// The descriptor below an undimensioned object array of one record at `at`
// of the running entity's variables, written by byte code.
inline void one_record_array(Asm& a, std::uint16_t at) {
    constexpr std::uint16_t kSize = 96 + 8;
    a.op("var_op_copy_bytes", {arg::w(static_cast<std::uint16_t>(at - 4)), arg::ub(kSize & 0xFF), arg::ub(kSize >> 8),
                               arg::ub(0), arg::ub(0xFF)});
}

}  // namespace orvane::test

/*
 * Assembles bytecode for tests. Small helpers turn numbers, expressions, destinations, object
 * references and operands into bytes, and Asm joins them into one program. When an opcode is given
 * with its operands, its signature text is parsed into forms and the first form that the operands
 * fit is written out. Jumps go in as zero bytes with a note of their label, and bytes() fills them
 * in at the end, so a label may be defined after the jumps to it. Wrong names, operands and labels
 * throw.
 */
#include "tests/support/assembler.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "kernel/opcode_map.h"
#include "kernel/vm.h"

namespace orvane::test {

namespace {

// Writes the low byte first and drops everything above 16 bits without a check, so the caller must
// split or range-check larger values.
void put_w(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

Bytes word(std::uint16_t v) {
    Bytes b;
    put_w(b, v);
    return b;
}

Expr with_word(std::uint8_t c, std::uint16_t w) {
    Expr x{{c}};
    put_w(x.code, w);
    return x;
}
Dest dest_word(std::uint8_t c, std::uint16_t w) {
    Dest x{{c}};
    put_w(x.code, w);
    return x;
}

}  // namespace

namespace ex {

// Picks the shortest encoding: 127 takes two bytes, 128 takes three and 40,000 takes five. A test
// that needs a certain width calls num8, num16 or num32 itself.
Expr num(std::int32_t v) {
    if (v >= -128 && v <= 127) return num8(static_cast<std::int8_t>(v));
    if (v >= -32768 && v <= 32767) return num16(static_cast<std::int16_t>(v));
    return num32(v);
}

Expr num8(std::int8_t v) { return Expr{{CONST_BYTE, static_cast<std::uint8_t>(v)}, Expr::Gives::Number}; }
Expr num16(std::int16_t v) {
    Expr x = with_word(CONST_WORD, static_cast<std::uint16_t>(v));
    x.gives = Expr::Gives::Number;
    return x;
}
Expr num32(std::int32_t v) {
    Expr x{{CONST_LONG}, Expr::Gives::Number};
    // The low half goes first, so -2 becomes FE FF FF FF after the code byte.
    put_w(x.code, static_cast<std::uint32_t>(v) & 0xFFFF);
    put_w(x.code, static_cast<std::uint32_t>(v) >> 16);
    return x;
}

// Built byte by byte: g++ 12 misreads an insert after a one-element
// initializer as an overflow.
Expr str(std::string_view s) {
    Expr x;
    // The two extra bytes are the code in front and the zero that ends the text, since no length
    // is stored.
    x.code.reserve(s.size() + 2);
    x.code.push_back(CONST_STRING);
    for (char c : s) x.code.push_back(static_cast<std::uint8_t>(c));
    x.code.push_back(0);
    x.gives = Expr::Gives::String;
    return x;
}

Expr code(std::uint8_t c, Bytes operands) {
    Expr x;
    x.code.push_back(c);
    for (std::uint8_t b : operands) x.code.push_back(b);
    return x;
}

namespace {

// Any code not listed counts as a number, so a new string code must be added here or fits() will
// refuse it where a string is wanted.
Expr::Gives load_gives(Code c) {
    for (Code s :
         {LOCAL_STRING, LOCAL_STRING_ELEM, GLOBAL_STRING, GLOBAL_STRING_ELEM, REMOTE_STRING, REMOTE_STRING_ELEM})
        if (c == s) return Expr::Gives::String;
    return Expr::Gives::Number;
}

}  // namespace

Expr load(Code c, std::uint16_t w) {
    Expr x = with_word(c, w);
    x.gives = load_gives(c);
    return x;
}
Expr load(Code c, std::uint16_t w1, std::uint16_t w2) {
    Expr x = load(c, w1);
    put_w(x.code, w2);
    return x;
}

Expr local_short(std::uint16_t w) { return load(LOCAL_SHORT, w); }
Expr local_int(std::uint16_t w) { return load(LOCAL_INT, w); }
Expr local_long(std::uint16_t w) { return load(LOCAL_LONG, w); }
Expr local_string(std::uint16_t w) { return load(LOCAL_STRING, w); }
Expr global_short(std::uint16_t w) { return load(GLOBAL_SHORT, w); }
Expr global_int(std::uint16_t w) { return load(GLOBAL_INT, w); }
Expr global_long(std::uint16_t w) { return load(GLOBAL_LONG, w); }
Expr remote_int(std::uint16_t w1, std::uint16_t w2) { return load(REMOTE_INT, w1, w2); }

// Concatenation is the one operator whose result is a string. The kind is set here because
// compound() does not work it out.
Expr bin(const Part& a, std::uint8_t op, const Part& b) {
    Expr x = compound({a, Code{op}, b});
    x.gives = op == CONCAT ? Expr::Gives::String : Expr::Gives::Number;
    return x;
}

Expr compound(std::initializer_list<Part> parts) {
    Expr x;
    x.code.push_back(BEGIN);
    for (const Part& p : parts) x.code.insert(x.code.end(), p.code.begin(), p.code.end());
    x.code.push_back(END);
    return x;
}

// Joins the parts as they stand, without the BEGIN and END that compound() puts around them.
Expr cat(std::initializer_list<Part> parts) {
    Expr x;
    for (const Part& p : parts) x.code.insert(x.code.end(), p.code.begin(), p.code.end());
    return x;
}

}  // namespace ex

namespace dst {

Dest local_short(std::uint16_t w) { return dest_word(dest::local_short, w); }
Dest local_int(std::uint16_t w) { return dest_word(dest::local_int, w); }
Dest local_long(std::uint16_t w) { return dest_word(dest::local_long, w); }
Dest local_string(std::uint16_t w) { return dest_word(dest::local_string, w); }
Dest global_short(std::uint16_t w) { return dest_word(dest::global_short, w); }
Dest global_int(std::uint16_t w) { return dest_word(dest::global_int, w); }
Dest global_long(std::uint16_t w) { return dest_word(dest::global_long, w); }
Dest remote_int(std::uint16_t w1, std::uint16_t w2) {
    Dest x = dest_word(dest::remote_int, w1);
    put_w(x.code, w2);
    return x;
}
Dest push() { return Dest{{dest::push}}; }

}  // namespace dst

namespace obj {

// The object operand's first word selects its form.
ObjRef none() { return ObjRef{word(0xFFFF)}; }
ObjRef self() { return ObjRef{word(0xFFFE)}; }
// The word is itself the selector, so values from 0xFFFA up collide with the special forms:
// whole(0xFFFE) gives the same bytes as self().
ObjRef whole(std::uint16_t w) { return ObjRef{word(w)}; }
// The marker comes first, then the array's word, then the index expression.
ObjRef element(std::uint16_t w, const Expr& index) {
    ObjRef x{word(0xFFFD)};
    put_w(x.code, w);
    x.code.insert(x.code.end(), index.code.begin(), index.code.end());
    return x;
}
ObjRef by_item(std::uint16_t w, const Expr& item) {
    ObjRef x = element(w, item);
    // The low byte is stored first, so changing byte 0 turns the marker 0xFFFD into 0xFFFC.
    // Everything after it has the same layout as in element().
    x.code[0] = 0xFC;
    return x;
}
ObjRef main(std::uint16_t w) {
    ObjRef x{word(0xFFFA)};
    put_w(x.code, w);
    return x;
}
ObjRef him(const Expr& handle_and_offset) {
    ObjRef x{word(0xFFFB)};
    x.code.insert(x.code.end(), handle_and_offset.code.begin(), handle_and_offset.code.end());
    return x;
}

}  // namespace obj

namespace arg {

// The text in front is the kind that fits() compares with the signature. A B operand is refused
// where UB is asked for, even if the byte would be the same.
Operand b(std::int8_t v) { return {"B", {static_cast<std::uint8_t>(v)}}; }
Operand ub(std::uint8_t v) { return {"UB", {v}}; }
Operand w(std::uint16_t v) { return {"W", word(v)}; }
Operand d(std::uint32_t v) {
    Bytes c = word(v & 0xFFFF);
    put_w(c, v >> 16);
    return {"D", c};
}
Operand z(std::string_view s) {
    Bytes c(s.begin(), s.end());
    c.push_back(0);
    return {"Z", c};
}
Operand name8(std::string_view s) {
    // Longer names are refused rather than cut. A name of exactly 8 bytes fills the field and has
    // no zero after it.
    if (s.size() > 8) throw std::invalid_argument("a name of more than 8 bytes: " + std::string(s));
    Bytes c(8, 0);
    std::copy(s.begin(), s.end(), c.begin());
    return {"S8", c};
}
Operand array(std::uint16_t w) {
    // A first word of 0 announces a global array, whose own word follows: global_array(0x110)
    // gives 00 00 10 01.
    if (w == 0) throw std::invalid_argument("array operand 0 names a global: use global_array");
    return {"A", word(w)};
}
Operand global_array(std::uint16_t w) {
    Bytes c = word(0);
    put_w(c, w);
    return {"A", c};
}
// A jump operand carries a label and no bytes; Asm::op reserves one, two or three bytes for it and
// records where they are.
Operand rel8(std::string label) { return {"R8", {}, std::move(label)}; }
Operand rel16(std::string label) { return {"R16", {}, std::move(label)}; }
Operand rel24(std::string label) { return {"R24", {}, std::move(label)}; }

}  // namespace arg

// --- signatures --------------------------------------------------------------

namespace {

// One form of a signature: the items before a repeat, the repeated group and
// the items after it.
struct Item {
    // This decides which other fields count. Pad uses none of them: it stands for a zero byte that
    // is written only at an odd position.
    enum What : std::uint8_t { Kind, Literal, Count, Pad } what;
    std::string kind;        // Kind: "E(int)", "V", ...; Count: "UB" or "W"
    std::uint8_t byte = 0;   // Literal
    int bias = 0;            // Count: the field holds n + bias
};
struct Form {
    std::vector<Item> head, tail;
    bool repeats = false;
    // With "UB(n-1) (n+2)*V" and five V operands, n is 3, so the count byte holds 2.
    int offset = 0;  // the group comes n + offset times
    std::vector<std::string> group;
};

// Splits at spaces outside braces, so "W n*{E V}" gives "W" and "n*{E V}". Repeated spaces make no
// empty tokens.
std::vector<std::string> split_tokens(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char c : s) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (c == ' ' && depth == 0) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::vector<std::string> kinds_of(const std::string& unit) {
    if (unit.size() > 1 && unit.front() == '{') return split_tokens(std::string_view(unit).substr(1, unit.size() - 2));
    return {unit};
}

// "-1" in "UB(n-1)", "+2" in "(n+2)*V": the number after n, 0 for none.
int after_n(std::string_view s) { return s.empty() ? 0 : std::stoi(std::string(s)); }

// Forms are separated by "|". Within one, a token is a pad, a literal byte, a count field, a fixed
// repeat such as "3*V", an open repeat such as "n*V" or "(n+2)*V", or else a plain operand kind.
std::vector<Form> parse(std::string_view sig) {
    std::vector<Form> forms(1);
    for (const std::string& t : split_tokens(sig)) {
        // Looked up again for each token, because adding a form may move the vector's contents.
        Form& f = forms.back();
        // Once the open repeat has been read, whatever follows it belongs to the tail.
        std::vector<Item>& items = f.repeats ? f.tail : f.head;
        const std::size_t star = t.find('*');
        if (t == "|") {
            forms.emplace_back();
        } else if (t == "P") {
            items.push_back({Item::Pad, {}});
        } else if (t.starts_with("0x")) {
            items.push_back({Item::Literal, {}, static_cast<std::uint8_t>(std::stoul(t, nullptr, 16))});
        } else if ((t.starts_with("UB(n") || t.starts_with("W(n")) && t.ends_with(")")) {
            const std::size_t open = t.find('(');
            // Cuts out what stands between the n and the closing bracket: "-1" from "UB(n-1)", and
            // nothing from "W(n)", which gives a bias of 0.
            const int bias = after_n(std::string_view(t).substr(open + 2, t.size() - open - 3));
            items.push_back({Item::Count, t.substr(0, open), 0, bias});
        } else if (star != std::string::npos && std::isdigit(static_cast<unsigned char>(t[0]))) {
            // A fixed repeat is unrolled here, so "2*{E V}" becomes E V E V and only the open
            // repeat is left to be counted later.
            for (int i = std::stoi(t.substr(0, star)); i > 0; --i)
                for (const std::string& k : kinds_of(t.substr(star + 1))) items.push_back({Item::Kind, k});
        } else if (t.starts_with("n*") || (t.starts_with("(n") && star != std::string::npos && t[star - 1] == ')')) {
            f.repeats = true;
            // For "(n+2)*V" the star is at index 5, so the two characters from index 2 are "+2".
            f.offset = t[0] == 'n' ? 0 : after_n(std::string_view(t).substr(2, star - 3));
            f.group = kinds_of(t.substr(star + 1));
        } else {
            items.push_back({Item::Kind, t});
        }
    }
    return forms;
}

// Only a known mismatch is refused: an expression marked neither as a number nor as a string fits
// both kinds. Kinds other than expressions must match exactly.
bool fits(const std::string& kind, const Operand& o) {
    if (kind == "E" || kind == "E(int)") return o.kind == "E" && o.gives != Expr::Gives::String;
    if (kind == "E(str)") return o.kind == "E" && o.gives != Expr::Gives::Number;
    return o.kind == kind;
}

// Literals, counts and pads are written by the assembler itself and use up no operand.
std::size_t operand_items(const std::vector<Item>& items) {
    std::size_t n = 0;
    for (const Item& i : items) n += i.what == Item::Kind;
    return n;
}

const Asm::OpInfo* find_op(std::string_view name) {
    // Built on the first call and not changed afterwards, so the returned pointers stay valid. The
    // escape code is left out of the main names because it is only the first byte of the two-byte
    // opcodes added after them.
    static std::vector<std::pair<std::string_view, Asm::OpInfo>> ops = [] {
        std::vector<std::pair<std::string_view, Asm::OpInfo>> v;
        for (std::size_t i = 0; i < kMainOps.size(); ++i)
            if (i != op::escape) v.push_back({kMainOps[i].name, {{static_cast<std::uint8_t>(i)}, kMainSigs[i]}});
        for (std::size_t i = 0; i < kEscapeOps.size(); ++i)
            v.push_back({kEscapeOps[i].name, {{op::escape, static_cast<std::uint8_t>(i)}, kEscapeSigs[i]}});
        return v;
    }();
    for (const auto& [n, info] : ops)
        if (n == name) return &info;
    return nullptr;
}

// The operand kinds of a form, its group taken reps times.
std::vector<std::string> kinds_in(const Form& f, std::size_t reps) {
    std::vector<std::string> out;
    for (const Item& i : f.head)
        if (i.what == Item::Kind) out.push_back(i.kind);
    for (std::size_t r = 0; r < reps; ++r) out.insert(out.end(), f.group.begin(), f.group.end());
    for (const Item& i : f.tail)
        if (i.what == Item::Kind) out.push_back(i.kind);
    return out;
}

}  // namespace

Asm::OpInfo Asm::info(std::string_view name) {
    if (const OpInfo* i = find_op(name)) return *i;
    throw std::runtime_error("no opcode named " + std::string(name));
}

std::vector<std::string> Asm::operand_kinds(std::string_view sig, std::size_t reps) {
    // Looks at the first form alone, and reps has no effect when that form has no open repeat.
    const Form f = parse(sig).front();
    return kinds_in(f, f.repeats ? reps : 0);
}

// Writes only the opcode. The caller adds the operands with b, w, e, v, rel8 and the like, and
// nothing compares them with the signature.
Asm& Asm::op(std::string_view name) {
    const OpInfo i = info(name);
    out_.insert(out_.end(), i.code.begin(), i.code.end());
    return *this;
}

// Forms are tried in the order of the signature. Each is built in local buffers and joins the
// program only when all of it fits, so a refused form or an exception leaves the program
// unchanged. The message keeps the reason from the last form that gave one.
Asm& Asm::op(std::string_view name, const std::vector<Operand>& ops) {
    const OpInfo info = Asm::info(name);
    std::string why = "no form takes " + std::to_string(ops.size()) + " operands";
    for (const Form& f : parse(info.sig)) {
        // The operands left after the fixed ones make whole groups.
        const std::size_t fixed = operand_items(f.head) + operand_items(f.tail), g = f.group.size();
        if (ops.size() < fixed || (!f.repeats && ops.size() != fixed)) continue;
        if (f.repeats && (ops.size() - fixed) % g != 0) continue;
        const std::size_t reps = f.repeats ? (ops.size() - fixed) / g : 0;
        const std::vector<std::string> kinds = kinds_in(f, reps);
        // The number of repeats was derived from the operand count, so kinds has exactly one entry
        // for each operand.
        std::size_t bad = 0;
        while (bad < ops.size() && fits(kinds[bad], ops[bad])) ++bad;
        if (bad < ops.size()) {
            why = "operand " + std::to_string(bad + 1) + " is " + ops[bad].kind + ", not " + kinds[bad];
            continue;
        }
        // Count fields hold n + bias, where the group comes n + offset times.
        const std::int64_t n = static_cast<std::int64_t>(reps) - f.offset;
        Bytes code = info.code;
        std::vector<Fixup> fix;
        std::size_t next = 0;
        // A negative n means fewer groups than the form demands: one V for "(n+2)*V" gives n = -1,
        // and the form is refused.
        bool counted = n >= 0;
        const auto operand = [&] {
            const Operand& o = ops[next];
            const std::string& kind = kinds[next++];
            const int width = kind == "R8" ? 1 : kind == "R16" ? 2 : kind == "R24" ? 3 : 0;
            if (width == 0) {
                code.insert(code.end(), o.code.begin(), o.code.end());
                return;
            }
            // The new bytes are not in the program yet, so the place of the field is the program's
            // length plus what this instruction has so far.
            fix.push_back({out_.size() + code.size(), width, o.label});
            code.insert(code.end(), static_cast<std::size_t>(width), 0);
        };
        const auto items = [&](const std::vector<Item>& list) {
            for (const Item& i : list) {
                if (i.what == Item::Kind) {
                    operand();
                } else if (i.what == Item::Literal) {
                    code.push_back(i.byte);
                } else if (i.what == Item::Pad) {
                    // Evenness is measured from the start of the program, not from the start of
                    // the instruction.
                    if ((out_.size() + code.size()) & 1) code.push_back(0);
                } else {
                    const std::int64_t v = n + i.bias;
                    // A value too large for its field is still written, but only to the local
                    // buffer, which is dropped below.
                    counted = counted && v >= 0 && v <= (i.kind == "UB" ? 0xFF : 0xFFFF);
                    if (i.kind == "UB") code.push_back(static_cast<std::uint8_t>(v));
                    else put_w(code, static_cast<std::uint32_t>(v));
                }
            }
        };
        items(f.head);
        // One call writes one operand, and next moves through operands and kinds together, so
        // head, group and tail must be written in this order.
        for (std::size_t r = 0; r < reps * g; ++r) operand();
        items(f.tail);
        if (!counted) {
            why = std::to_string(reps) + " repeats do not fit the count";
            continue;
        }
        out_.insert(out_.end(), code.begin(), code.end());
        fixups_.insert(fixups_.end(), fix.begin(), fix.end());
        return *this;
    }
    throw std::invalid_argument(std::string(name) + " takes \"" + std::string(info.sig) + "\": " + why);
}

Asm& Asm::raw(std::initializer_list<std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes);
    return *this;
}
Asm& Asm::b(std::int8_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}
Asm& Asm::w(std::uint16_t v) {
    put_w(out_, v);
    return *this;
}
Asm& Asm::d(std::uint32_t v) {
    put_w(out_, v & 0xFFFF);
    put_w(out_, v >> 16);
    return *this;
}
Asm& Asm::z(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    out_.push_back(0);
    return *this;
}
Asm& Asm::e(const Expr& x) {
    out_.insert(out_.end(), x.code.begin(), x.code.end());
    return *this;
}
Asm& Asm::v(const Dest& x) {
    out_.insert(out_.end(), x.code.begin(), x.code.end());
    return *this;
}
Asm& Asm::label(const std::string& name) {
    // A label names the position of the next byte to be written. emplace does not replace an
    // earlier entry, so a second use of a name is noticed.
    if (!labels_.emplace(name, out_.size()).second) throw std::runtime_error("label twice: " + name);
    return *this;
}

Asm& Asm::rel8(const std::string& name) {
    // Recorded before the placeholder is added, so that the position is that of the field's first
    // byte.
    fixups_.push_back({out_.size(), 1, name});
    out_.push_back(0);
    return *this;
}
Asm& Asm::rel16(const std::string& name) {
    fixups_.push_back({out_.size(), 2, name});
    out_.insert(out_.end(), 2, 0);
    return *this;
}
Asm& Asm::rel24(const std::string& name) {
    fixups_.push_back({out_.size(), 3, name});
    out_.insert(out_.end(), 3, 0);
    return *this;
}

Bytes Asm::bytes() const {
    // Works on a copy, so the program can be extended and its bytes taken again.
    Bytes b = out_;
    for (const Fixup& f : fixups_) {
        const auto it = labels_.find(f.label);
        if (it == labels_.end()) throw std::runtime_error("no label " + f.label);
        // The distance counts from the byte after the field, even if more operands follow. A
        // one-byte field at 10 that aims at a label at 4 holds 4 - 11 = -7.
        const std::int64_t off = static_cast<std::int64_t>(it->second) - static_cast<std::int64_t>(f.at + f.width);
        // One byte reaches from -128 to 127, and three bytes reach about 8.4 million either way.
        const std::int64_t lim = std::int64_t{1} << (8 * f.width - 1);
        if (off < -lim || off >= lim) throw std::runtime_error("label out of range: " + f.label);
        // Stored low byte first in two's complement: -7 becomes F9 in one byte and F9 FF FF in
        // three.
        for (int i = 0; i < f.width; ++i) b[f.at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(off) >> (8 * i));
    }
    return b;
}

}  // namespace orvane::test

#include "tests/support/assembler.h"

#include <stdexcept>

#include "kernel/vm.h"

namespace orvane::test {

namespace {

void put_w(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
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

Expr num(std::int32_t v) {
    if (v >= -128 && v <= 127) return Expr{{0x00, static_cast<std::uint8_t>(v)}};
    if (v >= -32768 && v <= 32767) return with_word(0x02, static_cast<std::uint16_t>(v));
    Expr x{{0x3C}};
    put_w(x.code, static_cast<std::uint32_t>(v) & 0xFFFF);
    put_w(x.code, static_cast<std::uint32_t>(v) >> 16);
    return x;
}

// Built byte by byte: g++ 12 misreads an insert after a one-element
// initializer as an overflow.
Expr str(std::string_view s) {
    Expr x;
    x.code.reserve(s.size() + 2);
    x.code.push_back(0x04);
    for (char c : s) x.code.push_back(static_cast<std::uint8_t>(c));
    x.code.push_back(0);
    return x;
}

Expr code(std::uint8_t c, Bytes operands) {
    Expr x;
    x.code.push_back(c);
    for (std::uint8_t b : operands) x.code.push_back(b);
    return x;
}

Expr local_short(std::uint16_t w) { return with_word(0x06, w); }
Expr local_int(std::uint16_t w) { return with_word(0x08, w); }
Expr local_long(std::uint16_t w) { return with_word(0x12, w); }
Expr local_string(std::uint16_t w) { return with_word(0x0A, w); }
Expr global_short(std::uint16_t w) { return with_word(0x1E, w); }
Expr global_int(std::uint16_t w) { return with_word(0x20, w); }
Expr global_long(std::uint16_t w) { return with_word(0x16, w); }
Expr remote_int(std::uint16_t w1, std::uint16_t w2) {
    Expr x = with_word(0x2C, w1);
    put_w(x.code, w2);
    return x;
}

Expr bin(const Expr& a, std::uint8_t op, const Expr& b) {
    Expr x;
    x.code.reserve(a.code.size() + b.code.size() + 3);
    x.code.push_back(0x38);
    for (std::uint8_t c : a.code) x.code.push_back(c);
    x.code.push_back(op);
    for (std::uint8_t c : b.code) x.code.push_back(c);
    x.code.push_back(0x3A);
    return x;
}

Expr cat(std::initializer_list<Expr> parts) {
    Expr x;
    for (const Expr& p : parts) x.code.insert(x.code.end(), p.code.begin(), p.code.end());
    return x;
}

}  // namespace ex

namespace dst {

Dest local_short(std::uint16_t w) { return dest_word(0x06, w); }
Dest local_int(std::uint16_t w) { return dest_word(0x08, w); }
Dest local_long(std::uint16_t w) { return dest_word(0x12, w); }
Dest local_string(std::uint16_t w) { return dest_word(0x0A, w); }
Dest global_short(std::uint16_t w) { return dest_word(0x1E, w); }
Dest global_int(std::uint16_t w) { return dest_word(0x20, w); }
Dest global_long(std::uint16_t w) { return dest_word(0x16, w); }
Dest remote_int(std::uint16_t w1, std::uint16_t w2) {
    Dest x = dest_word(0x2C, w1);
    put_w(x.code, w2);
    return x;
}
Dest push() { return Dest{{0x36}}; }

}  // namespace dst

Asm& Asm::op(std::string_view name) {
    for (std::size_t i = 0; i < kMainOps.size(); ++i)
        if (name == kMainOps[i].name && i != 0x01) {
            out_.push_back(static_cast<std::uint8_t>(i));
            return *this;
        }
    for (std::size_t i = 0; i < kEscapeOps.size(); ++i)
        if (name == kEscapeOps[i].name) {
            out_.push_back(0x01);
            out_.push_back(static_cast<std::uint8_t>(i));
            return *this;
        }
    throw std::runtime_error("no opcode named " + std::string(name));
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
    if (!labels_.emplace(name, out_.size()).second) throw std::runtime_error("label twice: " + name);
    return *this;
}

Asm& Asm::rel8(const std::string& name) {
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
    Bytes b = out_;
    for (const Fixup& f : fixups_) {
        const auto it = labels_.find(f.label);
        if (it == labels_.end()) throw std::runtime_error("no label " + f.label);
        const std::int64_t off = static_cast<std::int64_t>(it->second) - static_cast<std::int64_t>(f.at + f.width);
        const std::int64_t lim = std::int64_t{1} << (8 * f.width - 1);
        if (off < -lim || off >= lim) throw std::runtime_error("label out of range: " + f.label);
        for (int i = 0; i < f.width; ++i) b[f.at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(off) >> (8 * i));
    }
    return b;
}

}  // namespace orvane::test

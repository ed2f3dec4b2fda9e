/*
 * Writes and reads a bit stream of literal runs and back-references, most significant bit first.
 * pack() searches hash chains for the longest match worth its bits, collects unmatched bytes as
 * pending literals and passes both to a PackStream, whose body packed_file() puts behind a 12-byte
 * header. reference_unpack() walks the same grammar one bit at a time. Writer and reader share one
 * implicit rule: a match straight after a literal run has no flag bit, so two runs can't follow
 * each other.
 */
#include "tests/support/packer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvane::test {

PackStream::PackStream(PackWidths w) : widths_(w) {}

PackStream& PackStream::bits(std::uint32_t value, unsigned width) {
    // A new byte is started only when a bit needs it, so used_ == 0 means the last byte is full or
    // there is none yet.
    for (unsigned i = width; i-- > 0;) {
        if (used_ == 0) out_.push_back(0);
        if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) & 7;
    }
    return *this;
}

PackStream& PackStream::literals(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) throw std::invalid_argument("empty literal run");
    if (after_literals_) throw std::logic_error("two literal runs without a match between");
    bits(1, 1);
    // The length less one goes out in 2-bit groups, where 3 means another group follows. Five
    // bytes give 3, 1; four give 3, 0, since the closing group is needed even when nothing is
    // left.
    std::size_t s = bytes.size() - 1;
    for (; s >= 3; s -= 3) bits(3, 2);
    bits(static_cast<std::uint32_t>(s), 2);
    for (const std::uint8_t b : bytes) bits(b, 8);
    after_literals_ = true;
    return *this;
}

PackStream& PackStream::literals(std::string_view s) {
    return literals({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

PackStream& PackStream::match(unsigned v, std::uint32_t d, std::uint32_t length) {
    // The width test comes first because shifting a 32-bit value by 32 or more is undefined.
    if (v > 7 || (widths_[v] < 32 && (d >> widths_[v]) != 0)) throw std::invalid_argument("offset too wide");
    if ((v & 3) ? length != (v & 3) + 1 : length < 5) throw std::invalid_argument("length does not suit selector");
    if (!after_literals_) bits(0, 1);
    after_literals_ = false;
    bits(v, 3);
    bits(d, widths_[v]);
    if ((v & 3) == 0) {
        // Lengths from 5 up use 3-bit groups, with 7 meaning that more follows: 12 is written as
        // 7, 0.
        std::uint32_t s = length - 5;
        for (; s >= 7; s -= 7) bits(7, 3);
        bits(s, 3);
    }
    ++uses_[v];
    return *this;
}

std::vector<std::uint8_t> PackStream::body() const {
    std::vector<std::uint8_t> b(widths_.begin(), widths_.end());
    b.insert(b.end(), out_.begin(), out_.end());
    // The 8 width bytes are even in number, so the stream's own size decides the padding.
    if (out_.size() & 1) b.push_back(0);
    return b;
}

std::vector<std::uint8_t> packed_file(std::string_view magic, std::uint32_t size, const PackStream& s) {
    std::vector<std::uint8_t> f(magic.begin(), magic.end());
    f.resize(4);
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<std::uint8_t>(size >> shift));
    f.insert(f.end(), 4, 0);
    const std::vector<std::uint8_t> b = s.body();
    f.insert(f.end(), b.begin(), b.end());
    return f;
}

namespace {

// The selector for a match of at most `len` bytes at offset d: the longest
// length that some selector's width can reach, then the narrowest width.
// Returns the length taken (0: none fits).
std::uint32_t choose(const PackWidths& w, std::uint32_t len, std::uint32_t d, unsigned& sel) {
    auto fits = [&](unsigned v) { return (d >> w[v]) == 0; };
    // On equal widths the first selector wins; one that doesn't fit is returned only when neither
    // does, so callers test fits() again.
    auto better = [&](unsigned a, unsigned b) { return fits(a) && (!fits(b) || w[a] <= w[b]) ? a : b; };
    if (len >= 5) {
        sel = better(0, 4);
        if (fits(sel)) return len;
        len = 4;
    }
    for (; len >= 2; --len) {
        // Lengths 2 to 4 have two selectors each, four apart: length 3 may use 2 or 6. If neither
        // reaches d, a shorter length may still have a wider offset.
        sel = better(len - 1, len + 3);
        if (fits(sel)) return len;
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> data, bool interleave, PackWidths w,
                               std::array<unsigned, 8>* uses) {
    std::vector<std::uint8_t> src(data.begin(), data.end());
    if (interleave) {
        if (src.size() & 1) throw std::invalid_argument("PW60 data must be even");
        const std::size_t half = src.size() / 2;
        for (std::size_t i = 0; i < half; ++i) {
            src[i] = data[2 * i];
            src[half + i] = data[2 * i + 1];
        }
    }
    PackStream s(w);
    const unsigned max_width = *std::max_element(w.begin(), w.end());
    // Offsets are stored as distance less one, so a 16-bit width reaches back the full 65536
    // bytes.
    const std::size_t window = std::size_t{1} << max_width;
    constexpr int kChain = 48;
    constexpr std::uint32_t kMaxLen = 1024;

    // Hash chains over byte pairs, the shortest match there is.
    std::vector<std::int32_t> head(65536, -1), prev(src.size(), -1);
    auto key = [&](std::size_t i) { return (src[i] << 8) | src[i + 1]; };
    auto insert = [&](std::size_t i) {
        if (i + 1 < src.size()) {
            prev[i] = head[key(i)];
            head[key(i)] = static_cast<std::int32_t>(i);
        }
    };

    std::vector<std::uint8_t> pending;
    std::size_t i = 0;
    while (i < src.size()) {
        std::uint32_t best_len = 0, best_d = 0;
        unsigned best_sel = 0;
        if (i + 1 < src.size()) {
            int chain = kChain;
            for (std::int32_t c = head[key(i)]; c >= 0 && chain-- > 0; c = prev[static_cast<std::size_t>(c)]) {
                const std::size_t dist = i - static_cast<std::size_t>(c);
                // Chains run from the newest position to older ones, so the rest are farther away
                // still.
                if (dist > window) break;
                std::uint32_t len = 0;
                // The match may run past i into the bytes it is itself producing; the decoder
                // copies byte by byte, which makes such overlaps repeat.
                const std::size_t limit = std::min<std::size_t>(kMaxLen, src.size() - i);
                while (len < limit && src[static_cast<std::size_t>(c) + len] == src[i + len]) ++len;
                unsigned sel;
                const std::uint32_t d = static_cast<std::uint32_t>(dist - 1);
                const std::uint32_t take = choose(w, len, d, sel);
                if (take == 0) continue;
                // A match must cost fewer bits than its bytes as literals.
                const std::uint32_t cost = 4 + w[sel] + ((sel & 3) ? 0 : 3 * ((take - 5) / 7 + 1));
                // Strictly longer, so that among equal lengths the nearest one found stays.
                if (take > best_len && cost < 8 * take) {
                    best_len = take;
                    best_d = d;
                    best_sel = sel;
                }
            }
        }
        if (best_len == 0) {
            pending.push_back(src[i]);
            insert(i);
            ++i;
            continue;
        }
        if (!pending.empty()) {
            s.literals(pending);
            pending.clear();
        }
        s.match(best_sel, best_d, best_len);
        // Positions inside the match are entered too, so later matches can start there.
        for (std::uint32_t j = 0; j < best_len; ++j) insert(i + j);
        i += best_len;
    }
    if (!pending.empty()) s.literals(pending);
    if (uses) *uses = s.selector_uses();
    return packed_file(interleave ? "PW60" : "PB60", static_cast<std::uint32_t>(data.size()), s);
}

RefUnpack reference_unpack(std::span<const std::uint8_t> file, std::uint32_t count) {
    RefUnpack r;
    // The kernel reads the stream from behind the 12 bytes of the header.
    const std::span<const std::uint8_t> body = file.size() > 12 ? file.subspan(12) : std::span<const std::uint8_t>{};
    std::size_t bit = 0;
    auto take = [&](unsigned width, std::uint32_t& v) {
        if (bit + width > body.size() * 8) return false;
        v = 0;
        for (unsigned i = 0; i < width; ++i, ++bit) v = (v << 1) | ((body[bit / 8] >> (7 - bit % 8)) & 1);
        return true;
    };
    // Nothing is read for an empty output, so even a file without a body succeeds.
    if (count == 0) {
        r.ok = true;
        return r;
    }
    std::uint32_t w[8], v;
    for (std::uint32_t& x : w) {
        if (!take(8, x) || x < 1 || x > 16) return r;
    }
    std::vector<std::uint8_t>& out = r.out;
    while (out.size() < count) {
        if (!take(1, v)) return r;
        if (v == 1) {
            std::uint64_t n = 1;
            do {
                if (!take(2, v)) return r;
                n += v;
            } while (v == 3);
            for (; n > 0 && out.size() < count; --n) {
                if (!take(8, v)) return r;
                out.push_back(static_cast<std::uint8_t>(v));
            }
            // A run that completes the output has no match behind it.
            if (out.size() == count) break;
        }
        std::uint32_t sel, d;
        if (!take(3, sel) || !take(w[sel], d)) return r;
        std::uint64_t len = (sel & 3) + 1;
        if ((sel & 3) == 0) {
            len = 5;
            do {
                if (!take(3, v)) return r;
                len += v;
            } while (v == 7);
        }
        // The offset must not reach back before the first output byte.
        if (d + 1 > out.size()) return r;
        // The source index moves along as out grows: with d = 0 the last byte is repeated. A match
        // longer than the room left is cut at count.
        for (; len > 0 && out.size() < count; --len) out.push_back(out[out.size() - d - 1]);
    }
    r.ok = true;
    return r;
}

std::vector<std::uint8_t> reference_interleave(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out(in.begin(), in.end());
    const std::size_t half = in.size() / 2;
    for (std::size_t i = 0; i < half; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = in[half + i];
    }
    return out;
}

}  // namespace orvane::test

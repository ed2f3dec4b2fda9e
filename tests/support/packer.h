// Packed data files for fixtures: a token-level "PB60"/"PW60" stream writer
// (literal runs, matches with any of the 8 selectors, raw bits for broken
// streams), a greedy packer, and a slow bit-at-a-time reference decoder that
// the kernel's fast one is checked against.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::test {

using PackWidths = std::array<std::uint8_t, 8>;

// Selector v: length (v & 3) + 1 for v & 3 != 0, else 5 or more; offset of
// W[v] bits. These give each length class a near and a far selector.
inline constexpr PackWidths kPackWidths = {8, 4, 6, 8, 16, 10, 12, 16};

class PackStream {
public:
    explicit PackStream(PackWidths w = kPackWidths);

    // A literal run (flag 1 and its 2-bit length groups, then the bytes).
    // Unless it ends the output, a match must follow.
    PackStream& literals(std::span<const std::uint8_t> bytes);
    PackStream& literals(std::string_view s);
    // A match copying `length` bytes from d + 1 back; the flag 0 comes first
    // unless it follows a literal run. The length must suit the selector.
    PackStream& match(unsigned selector, std::uint32_t d, std::uint32_t length);
    // Raw bits, most significant first, for streams that break the rules.
    PackStream& bits(std::uint32_t value, unsigned width);

    // The 8 widths and the stream, padded to a whole 16-bit word.
    std::vector<std::uint8_t> body() const;
    const PackWidths& widths() const { return widths_; }
    const std::array<unsigned, 8>& selector_uses() const { return uses_; }

private:
    PackWidths widths_;
    std::vector<std::uint8_t> out_;
    unsigned used_ = 0;  // bits used in the last byte of out_
    bool after_literals_ = false;
    std::array<unsigned, 8> uses_{};
};

// A whole file: magic, big-endian size, 4 unused bytes, then the body.
std::vector<std::uint8_t> packed_file(std::string_view magic, std::uint32_t size, const PackStream& s);

// Greedy LZ packing. "PW60" stores the data de-interleaved (even bytes, then
// odd ones) so that the kernel's interleave restores it; its size is even.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> data, bool interleave = false,
                               PackWidths w = kPackWidths, std::array<unsigned, 8>* uses = nullptr);

// The reference decoder over a whole packed file (header included), giving
// `count` bytes; `ok` is false where the kernel reports error 13, and `out`
// then holds what was decoded before the failure.
struct RefUnpack {
    std::vector<std::uint8_t> out;
    bool ok = false;
};
RefUnpack reference_unpack(std::span<const std::uint8_t> file, std::uint32_t count);

// The "PW60" interleave as its definition reads: byte i of the first half to
// 2i, byte i of the second half to 2i + 1 (an odd last byte stays).
std::vector<std::uint8_t> reference_interleave(std::span<const std::uint8_t> in);

}  // namespace orvane::test

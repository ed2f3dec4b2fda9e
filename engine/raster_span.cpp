/*
 * Draws one horizontal run of a polygon into the 8-bit screen, one step at a time. span_draw looks
 * the family up in kFamilies, which splits it into lighting, texture mapping, pixel effect and
 * step size, and checks the buffers against the count before the first write. Each step takes a
 * light row, gets a texel through Coords when the family is textured, combines them through the
 * shade or blend table, and writes one pixel or a 2 x 2 block. The pair sizes have a loop of their
 * own. Coords keeps running state, so its steps must be taken in order from 0.
 */
#include "engine/raster_span.h"

#include <array>

namespace orvane::ras_plain {

namespace {

// PerPixel takes the shade row from the stepped light value. FixedRow uses SpanInputs::row for the
// whole span and, in the affine families, also selects the packed u:v stepping in Coords::next.
enum class Light : std::uint8_t { PerPixel, FixedRow };
enum class Mapping : std::uint8_t { Affine, Perspective, None };
// KeyTexel leaves the screen alone where the texel is 0, KeyShaded where the shaded result is 0.
// Remap puts the screen's own pixel through the shade row and uses a texel only as a mask.
enum class Effect : std::uint8_t { Opaque, KeyTexel, KeyShaded, Blend, Remap };
// One pixel; 2 x 2; two pixels of one colour per step on one or two rows.
enum class Size : std::uint8_t { One, Two, Pair, PairTwoRows };

struct Family {
    Light light;
    Mapping mapping;
    Effect effect;
    Size size;
    bool right_background;  // a 2 x 2 block blends over its right pixel
};

// span_draw indexes this table with the enum's value, so the rows must stay in the order of
// SpanFamily.
constexpr std::array<Family, kSpanFamilies> kFamilies = [] {
    using L = Light;
    using M = Mapping;
    using E = Effect;
    using S = Size;
    return std::array<Family, kSpanFamilies>{{
        {L::PerPixel, M::Affine, E::Opaque, S::One, false},         // F1
        {L::PerPixel, M::Affine, E::Opaque, S::Two, false},         // F2
        {L::PerPixel, M::Affine, E::KeyTexel, S::One, false},       // F3
        {L::PerPixel, M::Affine, E::KeyTexel, S::Two, false},       // F4
        {L::FixedRow, M::Affine, E::Opaque, S::One, false},         // F5
        {L::FixedRow, M::Affine, E::Opaque, S::Two, false},         // F6
        {L::FixedRow, M::Affine, E::KeyTexel, S::One, false},       // F7
        {L::FixedRow, M::Affine, E::Blend, S::One, false},          // F8
        {L::FixedRow, M::Affine, E::Remap, S::One, false},          // F9
        {L::FixedRow, M::Affine, E::Remap, S::Two, false},          // F10
        {L::FixedRow, M::Affine, E::KeyShaded, S::Two, false},      // F11
        {L::FixedRow, M::Affine, E::Blend, S::Two, false},          // F12
        {L::PerPixel, M::Affine, E::Blend, S::One, false},          // F13
        {L::PerPixel, M::Affine, E::Blend, S::Two, true},           // F14
        {L::PerPixel, M::Perspective, E::Opaque, S::One, false},    // F15
        {L::PerPixel, M::Perspective, E::Opaque, S::Two, false},    // F16
        {L::PerPixel, M::Perspective, E::KeyTexel, S::One, false},  // F17
        {L::PerPixel, M::Perspective, E::KeyTexel, S::Two, false},  // F18
        {L::PerPixel, M::Perspective, E::Blend, S::One, false},     // F19
        {L::PerPixel, M::Perspective, E::Blend, S::Two, true},      // F20
        {L::PerPixel, M::None, E::Opaque, S::Pair, false},          // T1
        {L::PerPixel, M::None, E::Opaque, S::PairTwoRows, false},   // T2
        {L::PerPixel, M::None, E::Blend, S::One, false},            // T3
        {L::PerPixel, M::None, E::Blend, S::Two, false},            // T4
        {L::FixedRow, M::None, E::Remap, S::One, false},            // T5
        {L::FixedRow, M::None, E::Remap, S::Two, false},            // T6
    }};
}();

// The bytes a span needs from its first pixel to its last write. A 2 x 2 span of 3 steps needs 640
// + 6 = 646: its last write is at offset 4 + 640 + 1 = 645.
std::int64_t dest_bytes(Size s, std::int32_t count) {
    switch (s) {
        case Size::One:
        case Size::Pair: return count;
        case Size::Two: return kSpanRowBytes + 2 * std::int64_t{count};
        case Size::PairTwoRows: return kSpanRowBytes + count;
    }
    return 0;
}

// The texture coordinates of every step, as the loops keep them.
class Coords {
public:
    Coords(const Family& f, const SpanInputs& in) : f_(f), in_(in) {
        // Shifts u so that its whole-texel bits end at bit 15 and wrap by overflow, without a
        // mask. For a width of 64 the shift is 2: u = 0x0300 (texel 3) becomes 0x0C00, and 0x0C00
        // >> 10 gives 3 again.
        pre_ = 8 - in.log2_width;
        pair_ = (std::uint32_t{static_cast<std::uint16_t>(in.u << pre_)} << 16) | in.v;
        // The halves form one 32-bit step, so a negative v step can carry into u as well: 0x0100 +
        // 0xFF00 overflows the low half.
        pair_step_ = (std::uint32_t{static_cast<std::uint16_t>(in.u_step << pre_)} << 16) +
                     static_cast<std::uint16_t>(in.v_step);
        u_ = in.u;
        v_ = in.v;
    }

    // The texel index of step k, then advances to step k + 1.
    std::uint32_t next(std::int32_t k) {
        const std::uint32_t wmask = (1u << in_.log2_width) - 1, hmask = (1u << in_.log2_height) - 1;
        std::uint32_t ui = 0, vi = 0;
        if (f_.mapping == Mapping::Perspective) {
            // A short block comes first, then full ones. For a count of 70 the first block has 70
            // & 31 = 6 pixels, so records load at steps 0, 6 and 38.
            if (k == block_end_) {
                const SpanRecord& r = in_.records[record_++];
                u_ = r.u;
                v_ = r.v;
                us_ = r.u_step;
                vs_ = r.v_step;
                const std::int32_t first = in_.count & 31;
                block_end_ += (k == 0 && first != 0) ? first : 32;
            }
            ui = (u_ >> 8) & wmask;
            vi = (v_ >> 8) & hmask;
            u_ = static_cast<std::uint16_t>(u_ + us_);
            v_ = static_cast<std::uint16_t>(v_ + vs_);
        } else if (f_.light == Light::FixedRow) {
            // The pair steps as one word: v's carry reaches u's lowest bit.
            ui = (pair_ >> 16) >> (16 - in_.log2_width);
            vi = ((pair_ & 0xFFFF) >> 8) & hmask;
            pair_ += pair_step_;
        } else {
            ui = (u_ >> 8) & wmask;
            vi = (v_ >> 8) & hmask;
            u_ = static_cast<std::uint16_t>(u_ + in_.u_step);
            v_ = static_cast<std::uint16_t>(v_ + in_.v_step);
        }
        return (vi << in_.log2_width) | ui;
    }

    std::size_t records_used() const { return record_; }

private:
    // Both are references, so the family row and the inputs must outlive this object.
    const Family& f_;
    const SpanInputs& in_;
    int pre_ = 0;
    std::uint32_t pair_ = 0, pair_step_ = 0;
    std::uint16_t u_ = 0, v_ = 0;
    std::int16_t us_ = 0, vs_ = 0;
    // The step that loads the next record; starting at 0 makes the first step load the first one.
    std::int32_t block_end_ = 0;
    std::size_t record_ = 0;
};

// Rounds up to match the blocks Coords::next walks: 70 pixels need 101 / 32 = 3 records.
std::size_t perspective_blocks(std::int32_t count) { return static_cast<std::size_t>((count + 31) / 32); }

}  // namespace

bool span_draw(SpanFamily family, const SpanInputs& in) {
    const Family& f = kFamilies[static_cast<int>(family)];
    // An empty span succeeds before any buffer is looked at.
    if (in.count <= 0) return true;
    if (static_cast<std::int64_t>(in.dest.size()) < dest_bytes(f.size, in.count)) return false;
    const bool textured = f.mapping != Mapping::None;
    if (textured) {
        if (in.log2_width < kSpanMinLog2Width || in.log2_width > kSpanMaxLog2Width ||
            in.log2_height < kSpanMinLog2Height || in.log2_height > kSpanMaxLog2Height)
            return false;
        // The masks in Coords::next keep an index below 2^(width + height), so this one test
        // covers every texel read of the span.
        if (in.texels.size() < (std::size_t{1} << (in.log2_width + in.log2_height))) return false;
    }
    if (f.mapping == Mapping::Perspective && in.records.size() < perspective_blocks(in.count)) return false;
    if (f.effect == Effect::Blend && in.blend.size() < static_cast<std::size_t>(kBlendBytes)) return false;

    Coords coords(f, in);
    // The guard bit is cleared in the step as well as in the start value, so it stays 0 however
    // far the light runs.
    const std::uint16_t light_step = static_cast<std::uint16_t>(in.light_step & ~1);
    std::uint16_t light = static_cast<std::uint16_t>(in.light & ~1);
    auto shaded = [&](std::int32_t row, std::uint32_t index, std::uint8_t& out) {
        const std::size_t at = static_cast<std::size_t>(row) * 256 + index;
        // The row is tested per lookup because light can wrap to any row from 0 to 63. A failure
        // midway returns false with the earlier pixels already drawn.
        if (row < 0 || at >= in.shade.size()) return false;
        out = in.shade[at];
        return true;
    };

    if (f.size == Size::Pair || f.size == Size::PairTwoRows) {
        // Two pixels of one colour per step, an odd last one with the last colour.
        const std::uint16_t pair_step = static_cast<std::uint16_t>(2 * light_step);
        std::uint8_t c = 0;
        for (std::int32_t x = 0; x < in.count; ++x) {
            // A new colour is taken only when a whole pair is left. With a count of 5, steps 0 and
            // 2 look one up and pixel 4 repeats the colour of pixels 2 and 3.
            if ((x & 1) == 0 && x + 1 < in.count) {
                if (!shaded(light >> 10, in.colour, c)) return false;
                light = static_cast<std::uint16_t>(light + pair_step);
            }
            in.dest[x] = c;
            if (f.size == Size::PairTwoRows) in.dest[kSpanRowBytes + x] = c;
        }
        return true;
    }

    const bool two = f.size == Size::Two;
    for (std::int32_t k = 0; k < in.count; ++k) {
        const std::int32_t row = f.light == Light::FixedRow ? in.row : light >> 10;
        // Stepped before the effects, whose transparent pixels leave the iteration early;
        // otherwise the light would lag behind after each of them.
        light = static_cast<std::uint16_t>(light + light_step);
        std::uint32_t texel = in.colour;
        // Called for skipped pixels too, since each call also moves the coordinates on.
        if (textured) texel = in.texels[coords.next(k)];
        const std::size_t at = two ? 2 * static_cast<std::size_t>(k) : static_cast<std::size_t>(k);
        // A 2 x 2 block reads one background pixel and writes the result to all four, so the
        // choice of left or right shows in the whole block.
        const std::uint8_t back = in.dest[at + (two && f.right_background ? 1 : 0)];
        std::uint8_t out = 0;
        switch (f.effect) {
            case Effect::Opaque:
                if (!shaded(row, texel, out)) return false;
                break;
            case Effect::KeyTexel:
                if (texel == 0) continue;
                if (!shaded(row, texel, out)) return false;
                break;
            case Effect::KeyShaded:
                if (!shaded(row, texel, out)) return false;
                if (out == 0) continue;
                break;
            case Effect::Blend: {
                std::uint8_t src = 0;
                if (!shaded(row, texel, src)) return false;
                // Background selects the row and source the column. Both are bytes, so the largest
                // index is 65535, inside the size checked above.
                out = in.blend[std::size_t{back} * 256 + src];
                break;
            }
            case Effect::Remap:
                // Untextured families have no mask, so they remap every pixel of the span.
                if (textured && texel == 0) continue;
                if (!shaded(row, back, out)) return false;
                break;
        }
        in.dest[at] = out;
        if (two) {
            in.dest[at + 1] = out;
            in.dest[at + kSpanRowBytes] = out;
            in.dest[at + kSpanRowBytes + 1] = out;
        }
    }
    return true;
}

}  // namespace orvane::ras_plain

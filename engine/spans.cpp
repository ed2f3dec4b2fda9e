// One template draws every family: the family's description picks the
// light, mapping, effect and pixel size at compile time, the texture width
// is a template argument so that each member's shifts are constants, and
// the block of 32 steps is written out once and entered in the middle.
#include "engine/spans.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace orvane {
namespace {

// The v mask: v's fraction and its integer part modulo the height below the
// guard, the light above it.
constexpr std::uint32_t v_mask(int log2_height) {
    return 0xFFFE0000u | ((((1u << log2_height) - 1) << 8) | 0xFFu);
}

constexpr std::uint16_t pre_shift(std::uint16_t u, int log2_width) {
    return static_cast<std::uint16_t>(u << (8 - log2_width));
}

inline std::uint32_t even(std::uint32_t x) { return x & ~1u; }

// Each byte twice, for the one 16-bit store of a step two pixels wide: a
// load where the doubling itself would cost three instructions.
constexpr std::array<std::uint16_t, 256> kDoubled = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<std::uint16_t>(b * 0x0101u);
    return t;
}();

template <SpanFamily F, int LW>
class SpanLoop {
    static constexpr SpanFamilyInfo kInfo = span_family_info(F);
    static constexpr bool kTextured = kInfo.mapping != SpanMapping::None;
    static constexpr bool kPackedLight = kTextured && kInfo.light == SpanLight::PerPixel;
    static constexpr bool kPerspective = kInfo.mapping == SpanMapping::Perspective;
    static constexpr bool kPaired = kInfo.size == SpanSize::Pair || kInfo.size == SpanSize::PairTwoRows;
    static constexpr bool kTwoRows = kInfo.size == SpanSize::Two || kInfo.size == SpanSize::PairTwoRows;
    static constexpr int kStride = kInfo.size == SpanSize::One ? 1 : 2;
    static constexpr int kBackground = kInfo.size == SpanSize::Two && kInfo.background == SpanBackground::Right;

public:
    explicit SpanLoop(const SpanInputs& in)
        : end_(in.dest.data()),
          texels_(in.texels.data()),
          shade_(in.shade.data()),
          row_(kInfo.light == SpanLight::FixedRow ? in.shade.data() + std::size_t(in.row) * 256
                                                  : in.shade.data() + in.colour),
          blend_(in.blend.data()),
          records_(in.records.data()) {
        const std::uint32_t light = even(in.light), light_step = even(std::uint16_t(in.light_step));
        if constexpr (kPackedLight) {
            v_mask_ = v_mask(in.log2_height);
            lv_ = ((light << 16) | in.v) & v_mask_;
            lv_step_ = (light_step << 16) | std::uint16_t(in.v_step);
            u_ = std::uint32_t(pre_shift(in.u, LW)) << 16;
            u_step_ = std::uint32_t(pre_shift(std::uint16_t(in.u_step), LW)) << 16;
        } else if constexpr (kTextured) {
            index_mask_ = (1u << (LW + in.log2_height)) - 1;
            // One 32-bit pair: a negative v step borrows from u, as the sum
            // of the two packed halves does.
            uv_ = (std::uint32_t(pre_shift(in.u, LW)) << 16) + in.v;
            uv_step_ = (std::uint32_t(pre_shift(std::uint16_t(in.u_step), LW)) << 16) +
                       static_cast<std::uint32_t>(std::int32_t{in.v_step});
        } else {
            light_ = light << 16;
            light_step_ = light_step << 16;
        }
    }

    void run(std::int32_t count) {
        const std::int32_t steps = kPaired ? count >> 1 : count;
        // The first block draws what is left over from whole blocks, the
        // others 32 steps each; every block is the last steps of the one
        // unrolled block, entered at the step that leaves as many as it
        // has to draw.
        std::int32_t first = steps & (kSpanBlock - 1), blocks = steps >> 5;
        if (first == 0 && blocks > 0) {
            first = kSpanBlock;
            --blocks;
        }
        if (first != 0) {
            for (std::int32_t n = first;; n = kSpanBlock) {
                begin_block();
                end_ += n * kStride;
                last_steps(n);
                if (blocks-- == 0) break;
            }
        }
        if constexpr (kPaired) {
            if (count & 1) {
                // The odd last pixel takes the colour of the last pair; a
                // span of one pixel that of its own light.
                const std::uint8_t c = steps == 0 ? solid_colour() : last_;
                end_[0] = c;
                if constexpr (kTwoRows) end_[kSpanRowBytes] = c;
            }
        }
    }

private:
    void begin_block() {
        if constexpr (kPerspective) {
            const SpanRecord& r = *records_++;
            lv_ = ((lv_ & 0xFFFF0000u) | r.v) & v_mask_;
            lv_step_ = (lv_step_ & 0xFFFF0000u) | std::uint16_t(r.v_step);
            u_ = std::uint32_t(pre_shift(r.u, LW)) << 16;
            u_step_ = std::uint32_t(pre_shift(std::uint16_t(r.u_step), LW)) << 16;
        }
    }

    // The upper six bits of the 16-bit light, as the offset of their row.
    static std::uint32_t row_offset(std::uint32_t light_above_16) { return (light_above_16 >> 18) & 0x3F00u; }

    std::uint8_t solid_colour() const { return row_[row_offset(light_)]; }

    // The last n steps (1 to 32) of the block that ends at end_, each at
    // its own constant offset back from the end.
    void last_steps(std::int32_t n) {
        switch (n) {
            case 32: step<32>(); [[fallthrough]];
            case 31: step<31>(); [[fallthrough]];
            case 30: step<30>(); [[fallthrough]];
            case 29: step<29>(); [[fallthrough]];
            case 28: step<28>(); [[fallthrough]];
            case 27: step<27>(); [[fallthrough]];
            case 26: step<26>(); [[fallthrough]];
            case 25: step<25>(); [[fallthrough]];
            case 24: step<24>(); [[fallthrough]];
            case 23: step<23>(); [[fallthrough]];
            case 22: step<22>(); [[fallthrough]];
            case 21: step<21>(); [[fallthrough]];
            case 20: step<20>(); [[fallthrough]];
            case 19: step<19>(); [[fallthrough]];
            case 18: step<18>(); [[fallthrough]];
            case 17: step<17>(); [[fallthrough]];
            case 16: step<16>(); [[fallthrough]];
            case 15: step<15>(); [[fallthrough]];
            case 14: step<14>(); [[fallthrough]];
            case 13: step<13>(); [[fallthrough]];
            case 12: step<12>(); [[fallthrough]];
            case 11: step<11>(); [[fallthrough]];
            case 10: step<10>(); [[fallthrough]];
            case 9: step<9>(); [[fallthrough]];
            case 8: step<8>(); [[fallthrough]];
            case 7: step<7>(); [[fallthrough]];
            case 6: step<6>(); [[fallthrough]];
            case 5: step<5>(); [[fallthrough]];
            case 4: step<4>(); [[fallthrough]];
            case 3: step<3>(); [[fallthrough]];
            case 2: step<2>(); [[fallthrough]];
            case 1: step<1>(); break;
            default: break;
        }
    }

    template <int Left>
    std::uint8_t* at() const {
        return end_ - Left * kStride;
    }

    template <int Left>
    void put(std::uint8_t p) {
        std::uint8_t* const d = at<Left>();
        if constexpr (kStride == 1) {
            d[0] = p;
        } else {
            const std::uint16_t two = kDoubled[p];
            std::memcpy(d, &two, 2);
            if constexpr (kTwoRows) std::memcpy(d + kSpanRowBytes, &two, 2);
        }
    }

    template <int Left>
    std::uint8_t background() const {
        return at<Left>()[kBackground];
    }

    // The step that leaves Left - 1 steps of its block.
    template <int Left>
    void step() {
        if constexpr (kTextured) {
            std::uint32_t index;
            const std::uint8_t* row;
            if constexpr (kPackedLight) {
                // v's integer byte above u's upper byte, shifted down to the
                // width: the texel at (u mod width, v mod height).
                index = ((lv_ & 0xFF00u) | (u_ >> 24)) >> (8 - LW);
                row = shade_ + row_offset(lv_);
                lv_ = (lv_ + lv_step_) & v_mask_;
                u_ += u_step_;
            } else {
                const std::uint32_t t = (uv_ & 0xFFFFFF00u) | ((uv_ >> 8) & 0xFFu);
                index = std::rotl(t, LW) & index_mask_;
                row = row_;
                uv_ += uv_step_;
            }
            const std::uint8_t texel = texels_[index];
            if constexpr (kInfo.effect == SpanEffect::Opaque) {
                put<Left>(row[texel]);
            } else if constexpr (kInfo.effect == SpanEffect::KeyTexel) {
                if (texel != 0) put<Left>(row[texel]);
            } else if constexpr (kInfo.effect == SpanEffect::KeyShaded) {
                const std::uint8_t s = row[texel];
                if (s != 0) put<Left>(s);
            } else if constexpr (kInfo.effect == SpanEffect::Blend) {
                put<Left>(blend_[(std::uint32_t(background<Left>()) << 8) | row[texel]]);
            } else {
                if (texel != 0) put<Left>(row_[background<Left>()]);
            }
        } else if constexpr (kInfo.effect == SpanEffect::Remap) {
            put<Left>(row_[background<Left>()]);
        } else {
            const std::uint8_t c = solid_colour();
            light_ += light_step_;
            if constexpr (kInfo.effect == SpanEffect::Blend) {
                put<Left>(blend_[(std::uint32_t(background<Left>()) << 8) | c]);
            } else {
                if constexpr (Left == 1) last_ = c;
                put<Left>(c);
            }
        }
    }

    // One past the block being drawn.
    std::uint8_t* end_;
    const std::uint8_t* texels_;
    const std::uint8_t* shade_;
    // The fixed row; for the solid families the solid colour's column.
    const std::uint8_t* row_;
    const std::uint8_t* blend_;
    const SpanRecord* records_;
    std::uint8_t last_ = 0;
    std::uint32_t lv_ = 0, lv_step_ = 0, v_mask_ = 0, u_ = 0, u_step_ = 0;
    std::uint32_t uv_ = 0, uv_step_ = 0, index_mask_ = 0;
    std::uint32_t light_ = 0, light_step_ = 0;
};

// The highest shade row that a light stepped `n` times from `light` reaches.
int last_light_row(std::uint16_t light, std::int16_t step, std::int64_t n) {
    const std::int64_t start = even(light), s = std::int64_t{step} & ~std::int64_t{1};
    const std::int64_t end = start + (std::max<std::int64_t>(n, 1) - 1) * s;
    if (end < 0 || end > 0xFFFF) return 63;  // wraps: any row
    return static_cast<int>(std::max(start, end) >> 10);
}

// The checks of one member, its family's sizes known: the texture width is
// the member's own.
template <SpanFamily F, int LW>
bool span_fits(const SpanInputs& in) {
    constexpr SpanFamilyInfo info = span_family_info(F);
    constexpr bool paired = info.size == SpanSize::Pair || info.size == SpanSize::PairTwoRows;
    if (in.count < 0) return false;
    if (span_dest_bytes(F, in.count) > static_cast<std::int64_t>(in.dest.size())) return false;
    const std::int64_t steps = paired ? in.count >> 1 : in.count;
    if constexpr (info.mapping != SpanMapping::None) {
        if (in.log2_width != LW) return false;
        if (in.log2_height < kSpanMinLog2Height || in.log2_height > kSpanMaxLog2Height) return false;
        if (in.texels.size() < (std::size_t{1} << (LW + in.log2_height))) return false;
    }
    if constexpr (info.mapping == SpanMapping::Perspective) {
        if (in.records.size() < static_cast<std::size_t>((steps + kSpanBlock - 1) / kSpanBlock)) return false;
    }
    if constexpr (info.light == SpanLight::PerPixel) {
        // All 64 rows hold whatever the light does.
        constexpr std::size_t all_rows = 64 * 256;
        if (in.shade.size() < all_rows &&
            in.shade.size() < static_cast<std::size_t>(last_light_row(in.light, in.light_step, steps) + 1) * 256)
            return false;
    } else {
        if (in.row < 0 || in.shade.size() < (static_cast<std::size_t>(in.row) + 1) * 256) return false;
    }
    if constexpr (info.effect == SpanEffect::Blend) {
        if (in.blend.size() < static_cast<std::size_t>(kBlendBytes)) return false;
    }
    return true;
}

template <SpanFamily F, int LW>
bool span_member(const SpanInputs& in) {
    if (!span_fits<F, LW>(in)) return false;
    SpanLoop<F, LW> loop(in);
    loop.run(in.count);
    return true;
}

// The five members of a textured family, one per width from 16 to 256; a
// solid family has one member, taken at every width.
template <std::size_t F>
constexpr std::array<SpanEntry, 5> family_members() {
    constexpr auto f = static_cast<SpanFamily>(F);
    if constexpr (span_family_info(f).mapping == SpanMapping::None) {
        return {span_member<f, 4>, span_member<f, 4>, span_member<f, 4>, span_member<f, 4>, span_member<f, 4>};
    } else {
        return {span_member<f, 4>, span_member<f, 5>, span_member<f, 6>, span_member<f, 7>, span_member<f, 8>};
    }
}

template <std::size_t... F>
constexpr std::array<std::array<SpanEntry, 5>, kSpanFamilies> entry_tables(std::index_sequence<F...>) {
    return {family_members<F>()...};
}

constexpr auto kSpanEntries = entry_tables(std::make_index_sequence<kSpanFamilies>{});

}  // namespace

SpanEntry span_entry(SpanFamily family, int log2_width) {
    const auto f = static_cast<std::size_t>(family);
    if (f >= kSpanEntries.size()) return nullptr;
    if (span_family_info(family).mapping == SpanMapping::None) return kSpanEntries[f][0];
    const auto member = static_cast<std::size_t>(log2_width - kSpanMinLog2Width);
    if (log2_width < kSpanMinLog2Width || member >= kSpanEntries[f].size()) return nullptr;
    return kSpanEntries[f][member];
}

bool span_draw(SpanFamily family, const SpanInputs& in) {
    const SpanEntry entry = span_entry(family, in.log2_width);
    return entry != nullptr && entry(in);
}

}  // namespace orvane

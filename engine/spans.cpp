// One template draws every family: the family's description picks the
// light, mapping, effect and pixel size at compile time, the texture width
// is a template argument so that each member's shifts are constants, and
// the block of 32 steps is unrolled by the compiler.
#include "engine/spans.h"

#include <algorithm>
#include <bit>
#include <cassert>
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
        : d_(in.dest.data()),
          texels_(in.texels.data()),
          shade_(in.shade.data()),
          row_(kInfo.light == SpanLight::FixedRow ? in.shade.data() + std::size_t(in.row) * 256 : nullptr),
          blend_(in.blend.data()),
          records_(in.records.data()),
          colour_(in.colour) {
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
        const std::int32_t first = steps & (kSpanBlock - 1);
        std::int32_t blocks = steps >> 5;
        if (first != 0) {
            begin_block();
            for (std::int32_t i = 0; i < first; ++i) {
                step<0>();
                d_ += kStride;
            }
        }
        while (blocks-- > 0) {
            begin_block();
            block(std::make_index_sequence<kSpanBlock>{});
            d_ += kSpanBlock * kStride;
        }
        if constexpr (kPaired) {
            if (count & 1) {
                // The odd last pixel takes the colour of the last pair; a
                // span of one pixel that of its own light.
                const std::uint8_t c = steps == 0 ? solid_colour() : last_;
                d_[0] = c;
                if constexpr (kTwoRows) d_[kSpanRowBytes] = c;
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

    std::uint8_t solid_colour() const { return shade_[((light_ >> 26) << 8) | colour_]; }

    // The 32 steps of a block, each at its own constant offset.
    template <std::size_t... K>
    void block(std::index_sequence<K...>) {
        (step<static_cast<int>(K)>(), ...);
    }

    template <int K>
    void put(std::uint8_t p) {
        std::uint8_t* const d = d_ + K * kStride;
        if constexpr (kStride == 1) {
            d[0] = p;
        } else {
            const std::uint16_t two = std::uint16_t(p * 0x0101u);
            std::memcpy(d, &two, 2);
            if constexpr (kTwoRows) std::memcpy(d + kSpanRowBytes, &two, 2);
        }
    }

    template <int K>
    std::uint8_t background() const {
        return d_[K * kStride + kBackground];
    }

    template <int K>
    void step() {
        if constexpr (kTextured) {
            std::uint32_t index;
            const std::uint8_t* row;
            if constexpr (kPackedLight) {
                // v's integer byte above u's upper byte, shifted down to the
                // width: the texel at (u mod width, v mod height).
                index = ((lv_ & 0xFF00u) | (u_ >> 24)) >> (8 - LW);
                row = shade_ + ((lv_ >> 26) << 8);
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
                put<K>(row[texel]);
            } else if constexpr (kInfo.effect == SpanEffect::KeyTexel) {
                if (texel != 0) put<K>(row[texel]);
            } else if constexpr (kInfo.effect == SpanEffect::KeyShaded) {
                const std::uint8_t s = row[texel];
                if (s != 0) put<K>(s);
            } else if constexpr (kInfo.effect == SpanEffect::Blend) {
                put<K>(blend_[(std::uint32_t(background<K>()) << 8) | row[texel]]);
            } else {
                if (texel != 0) put<K>(row_[background<K>()]);
            }
        } else if constexpr (kInfo.effect == SpanEffect::Remap) {
            put<K>(row_[background<K>()]);
        } else {
            const std::uint8_t c = solid_colour();
            light_ += light_step_;
            if constexpr (kInfo.effect == SpanEffect::Blend) {
                put<K>(blend_[(std::uint32_t(background<K>()) << 8) | c]);
            } else {
                last_ = c;
                put<K>(c);
            }
        }
    }

    std::uint8_t* d_;
    const std::uint8_t* texels_;
    const std::uint8_t* shade_;
    const std::uint8_t* row_;
    const std::uint8_t* blend_;
    const SpanRecord* records_;
    std::uint8_t colour_;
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

bool span_fits(SpanFamily family, const SpanInputs& in) {
    const SpanFamilyInfo& info = span_family_info(family);
    if (in.count < 0) return false;
    if (span_dest_bytes(family, in.count) > static_cast<std::int64_t>(in.dest.size())) return false;
    const bool paired = info.size == SpanSize::Pair || info.size == SpanSize::PairTwoRows;
    const std::int64_t steps = paired ? in.count >> 1 : in.count;
    if (info.mapping != SpanMapping::None) {
        if (in.log2_width < kSpanMinLog2Width || in.log2_width > kSpanMaxLog2Width) return false;
        if (in.log2_height < kSpanMinLog2Height || in.log2_height > kSpanMaxLog2Height) return false;
        if (in.texels.size() < (std::size_t{1} << (in.log2_width + in.log2_height))) return false;
    }
    if (info.mapping == SpanMapping::Perspective &&
        in.records.size() < static_cast<std::size_t>((steps + kSpanBlock - 1) / kSpanBlock))
        return false;
    if (info.light == SpanLight::PerPixel) {
        const std::int64_t rows = last_light_row(in.light, in.light_step, steps) + 1;
        if (in.shade.size() < static_cast<std::size_t>(rows * 256)) return false;
    } else if (in.row < 0 || in.shade.size() < (static_cast<std::size_t>(in.row) + 1) * 256) {
        return false;
    }
    if (info.effect == SpanEffect::Blend && in.blend.size() < static_cast<std::size_t>(kBlendBytes)) return false;
    return true;
}

using SpanEntry = void (*)(const SpanInputs&);

template <SpanFamily F, int LW>
void span_member(const SpanInputs& in) {
    assert(span_fits(F, in));
    SpanLoop<F, LW> loop(in);
    loop.run(in.count);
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

bool span_draw(SpanFamily family, const SpanInputs& in) {
    if (static_cast<int>(family) >= kSpanFamilies) return false;
    if (!span_fits(family, in)) return false;
    if (in.count == 0) return true;
    const bool textured = span_family_info(family).mapping != SpanMapping::None;
    const int member = textured ? in.log2_width - kSpanMinLog2Width : 0;
    kSpanEntries[static_cast<int>(family)][member](in);
    return true;
}

}  // namespace orvane

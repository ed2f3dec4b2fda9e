// The yardstick of the span loops: a filler written plainly, one loop turn
// per pixel and no checks, with every choice of the family (mapping, pixel
// size, texture width) taken at compile time. It draws the perspective
// opaque 1x1 family (F15) and the solid pairs (T1, T2); any other family
// goes to the span loops themselves.
#pragma once

#include <cstdint>

#include "engine/spans.h"

namespace orvane::plain_spans {

// The accumulators are 32 bits: only their low 16 bits are read, so that
// they need no wrapping of their own.
template <int LW>
void perspective_opaque(const SpanInputs& in) {
    std::uint8_t* d = in.dest.data();
    const std::uint8_t* const texels = in.texels.data();
    const std::uint8_t* const shade = in.shade.data();
    const SpanRecord* record = in.records.data();
    const std::uint32_t height_mask = (1u << in.log2_height) - 1;
    std::uint32_t light = in.light & ~1u;
    const std::uint32_t light_step = static_cast<std::uint32_t>(in.light_step & ~1);
    std::int32_t left = in.count;
    std::int32_t n = (left & 31) != 0 ? left & 31 : 32;
    while (left > 0) {
        std::uint32_t u = record->u, v = record->v;
        const auto u_step = static_cast<std::uint32_t>(record->u_step), v_step = static_cast<std::uint32_t>(record->v_step);
        ++record;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::uint32_t index = (((v >> 8) & height_mask) << LW) | ((u >> 8) & ((1u << LW) - 1));
            *d++ = shade[((light >> 2) & 0x3F00u) | texels[index]];
            light += light_step;
            u += u_step;
            v += v_step;
        }
        left -= n;
        n = 32;
    }
}

template <bool TwoRows>
void solid_pairs(const SpanInputs& in) {
    std::uint8_t* d = in.dest.data();
    const std::uint8_t* const colour = in.shade.data() + in.colour;
    std::uint32_t light = in.light & ~1u;
    const std::uint32_t light_step = static_cast<std::uint32_t>(in.light_step & ~1);
    const std::int32_t pairs = in.count >> 1;
    std::uint8_t c = colour[(light >> 2) & 0x3F00u];
    for (std::int32_t i = 0; i < pairs; ++i, d += 2) {
        c = colour[(light >> 2) & 0x3F00u];
        d[0] = d[1] = c;
        if constexpr (TwoRows) d[kSpanRowBytes] = d[kSpanRowBytes + 1] = c;
        light += light_step;
    }
    if (in.count & 1) {
        d[0] = c;
        if constexpr (TwoRows) d[kSpanRowBytes] = c;
    }
}

// The span loops' own entry signature, so that the polygon walk can call
// either.
inline bool draw(SpanFamily family, const SpanInputs& in) {
    switch (family) {
        case SpanFamily::F15:
            switch (in.log2_width) {
                case 4: perspective_opaque<4>(in); return true;
                case 5: perspective_opaque<5>(in); return true;
                case 6: perspective_opaque<6>(in); return true;
                case 7: perspective_opaque<7>(in); return true;
                case 8: perspective_opaque<8>(in); return true;
                default: return false;
            }
        case SpanFamily::T1: solid_pairs<false>(in); return true;
        case SpanFamily::T2: solid_pairs<true>(in); return true;
        default: return span_draw(family, in);
    }
}

}  // namespace orvane::plain_spans

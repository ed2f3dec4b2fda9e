// Transforms and the geometry services built on them.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/tables.h"
#include "kernel/memory.h"

namespace orvane {

struct Kernel;

// Recomputes the transform short-cut bits (state 0x10, 0x20, 0x40) of an
// object and of the records placed under it.
void mtx_set_chain_flags(Kernel& k, Addr obj);
// The between-frames transform cache switch, and the smallest sphere radius
// an object is culled with.
void mtx_set_frame_cache(Kernel& k, bool on);
void mtx_set_min_sphere_radius(Kernel& k, std::int32_t radius);

// Three Newton rounds from a guess of half the bit length, and no more: the
// answer is not always floor(√x) (3 gives 2, 8 gives 3, 0xFFFFFFFF gives
// 65,555), and callers rely on exactly these answers. Inline, since distances
// and collisions call it per object.
constexpr std::uint32_t mtx_isqrt(std::uint32_t x) {
    if (x == 0) return 0;
    const auto n = static_cast<unsigned>(std::bit_width(x)) - 1;
    std::uint32_t g = x >> (n >> 1);
    // x / g + g stays below 2^18 from the first round on: no wrap.
    for (int round = 0; round < 3; ++round) g = (x / g + g) >> 1;
    return g;
}

}  // namespace orvane

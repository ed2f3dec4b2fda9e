// The renderer's tables, built once when a 3-D screen gets its work buffer:
// the division table in the buffer, the reciprocal table, and the built-in
// one-quad shape.
#pragma once

#include <array>
#include <cstdint>

#include "engine/face_record.h"
#include "core/memory.h"

namespace orvane {

// 65,536 / x truncated, entry 0 = 0. It reaches 65,536 so that a span as
// wide as the screen clamp allows (about 64,000 pixels) finds its entry.
inline constexpr std::int32_t kReciprocalEntries = 65537;
extern const std::array<std::uint32_t, kReciprocalEntries> g3_reciprocal_table;

// R(n) for any n: 0 beyond the table, where the truncated quotient is 0.
inline std::uint32_t g3_reciprocal(std::int64_t n) {
    return n >= 0 && n < kReciprocalEntries ? g3_reciprocal_table[static_cast<std::size_t>(n)] : 0;
}

// The division table: 128 x 256 unsigned 32-bit entries right after the
// polygon pool; entry (d, n) at d x 256 + n is n x 65,536 / d truncated,
// and n x 65,536 for d = 0 and 1.
namespace DivisionTable {
inline constexpr std::int32_t kOffset = WorkBuffer::kPoolBytes;
inline constexpr std::int32_t kDivisors = 128, kNumerators = 256;
inline constexpr std::uint32_t entry(std::uint32_t d, std::uint32_t n) { return d < 2 ? n << 16 : (n << 16) / d; }
static_assert(kDivisors * kNumerators * 4 == WorkBuffer::kDivisionBytes);
}  // namespace DivisionTable

// The built-in shape: four vertices, one double-sided quad, one zero
// material. Nothing draws it; it keeps its place beside the tables.
inline constexpr std::uint32_t kBuiltinQuadBytes = 0xA8 + 4 * 12 + 32 + 32;
const std::array<std::uint8_t, kBuiltinQuadBytes>& g3_builtin_quad();

// Builds the division table in the work buffer that starts at `buffer`
// (which must hold WorkBuffer::kSize bytes) and makes sure the built-in
// quad exists.
void g3_init_render_tables(Memory& mem, Addr buffer);

}  // namespace orvane

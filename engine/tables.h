// The angle tables. Angles run 65,536 units to the turn, signed or unsigned
// alike; every lookup drops the low four bits and wraps at the turn, so one
// index rule below serves all of them.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

// cos(2πi / 4096) in 8.24, truncated toward zero: entry 0 is 2^24 (one more
// than a fresh matrix's diagonal), 1024 and 3072 are 0, 2048 is -2^24.
extern const std::array<std::int32_t, 4096> mtx_cos_table;

// floor(atan(q / 1024)) in 4,096 units to the turn, for tangents 0 to 1:
// entry 0 is 0, entry 1024 is 512, one eighth of a turn.
extern const std::array<std::uint16_t, 1025> mtx_atan_table;

// The script evaluator's twins of the two tables, rounded to the nearest
// integer instead: what the expression codes answer is defined on these.
extern const std::array<std::int32_t, 4096> expr_cos_table;
extern const std::array<std::uint16_t, 1025> expr_atan_table;

// The table index of an angle: bits 4 to 15.
constexpr std::uint32_t mtx_angle_index(std::uint16_t angle) { return (angle >> 4) & 0xFFFu; }

// The sine of index i is the cosine three quarters of a turn on.
constexpr std::uint32_t mtx_sine_index(std::uint32_t i) { return (i + 0xC00u) & 0xFFFu; }

inline std::int32_t mtx_cos(std::uint16_t angle) { return mtx_cos_table[mtx_angle_index(angle)]; }
inline std::int32_t mtx_sin(std::uint16_t angle) { return mtx_cos_table[mtx_sine_index(mtx_angle_index(angle))]; }

}  // namespace orvane

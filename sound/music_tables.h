// The tracker's tables: the period table of 16 finetunes by 36 notes (rows
// for finetunes 0..7, then -8..-1) and the vibrato's sine.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

inline constexpr int kNotes = 36, kFinetunes = 16;
extern const std::array<std::array<std::uint16_t, kNotes>, kFinetunes> kPeriods;
extern const std::array<std::uint8_t, 32> kVibratoSine;

// The voice step of a period, 16.16: 15,745,440 / p for p = 1..1023, 0 for 0.
constexpr std::uint32_t mus_step_of(std::uint32_t p) { return p == 0 ? 0 : 15'745'440u / p; }

}  // namespace orvane

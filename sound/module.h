// The records the music player reads: the Module (the pattern part of a
// 31-instrument four-channel tracker module, 6 bytes into its item), the
// InstrumentSlot table the scripts fill, and the instrument items.
#pragma once

#include "core/memory.h"

namespace orvane::Module {

inline constexpr Field<std::uint8_t> song_length{0};
inline constexpr Field<std::uint8_t> restart{1};  // not used: the song restarts at order 0
inline constexpr std::uint32_t kOrders = 2, kOrderCount = 128;
inline constexpr std::uint32_t kPatterns = 134;
inline constexpr std::uint32_t kPatternSize = 1024, kRows = 64, kChannels = 4, kNoteSize = 4, kRowSize = 16;

inline constexpr Addr pattern(std::uint32_t n) { return kPatterns + n * kPatternSize; }

// A note's four bytes.
constexpr std::uint16_t note_period(const std::uint8_t* n) { return static_cast<std::uint16_t>((n[0] & 0x0F) << 8 | n[1]); }
constexpr std::uint8_t note_instrument(const std::uint8_t* n) { return static_cast<std::uint8_t>((n[0] & 0xF0) | (n[2] >> 4)); }
constexpr std::uint8_t note_effect(const std::uint8_t* n) { return n[2] & 0x0F; }

}  // namespace orvane::Module

namespace orvane::InstrumentSlot {

inline constexpr std::uint32_t kCount = 32, kSize = 8;
inline constexpr Field<Addr> data{0};  // the item's address + 16; 0 empty
inline constexpr Field<std::uint32_t> value{4};

}  // namespace orvane::InstrumentSlot

// The instruments' items, from the item's address; the data start 16 bytes
// in.
namespace orvane::InstrumentItem {

inline constexpr Field<std::uint8_t> kind{0};
inline constexpr Field<std::uint32_t> size{2};
inline constexpr Field<std::uint32_t> loop_start{8};  // 0: no loop
inline constexpr Field<std::uint32_t> loop_end{12};   // 0: none
inline constexpr Addr kData = 16;
inline constexpr std::uint8_t SAMPLE_8 = 1, SAMPLE = 2, FM = 6;

}  // namespace orvane::InstrumentItem

// An FM instrument's 30 bytes of data: the fixed channel, two operator
// blocks, the waveforms.
namespace orvane::FmInstrument {

inline constexpr std::uint32_t kSize = 30;
inline constexpr std::uint32_t fixed_flag = 0, fixed_channel = 1, kOperators = 2, kOperatorSize = 13, waveforms = 28;
// Within an operator block.
inline constexpr std::uint32_t ksl = 0, multiplier = 1, feedback = 2, attack = 3, sustain = 4, envelope = 5,
                               decay = 6, release = 7, level = 8, tremolo = 9, vibrato = 10, ksr = 11, fm = 12;

}  // namespace orvane::FmInstrument

// The mixer's Voice record (64 bytes, 8 of them). Its sample pointers count
// sample frames: the byte address divided by the width of the voice's kind.
#pragma once

#include "core/memory.h"

namespace orvane::Voice {

inline constexpr std::int32_t kSize = 64;
// Six effect voices, then the music's: the module's channels 1..4 on
// voices 6..9.
inline constexpr int kCount = 10;
inline constexpr int kEffectVoices = 6;

inline constexpr Field<std::uint8_t> state{0};
inline constexpr Field<std::uint8_t> kind{1};
inline constexpr Field<std::uint8_t> left{2};
inline constexpr Field<std::uint8_t> right{3};
inline constexpr Field<std::uint8_t> priority{4};
inline constexpr Field<std::uint16_t> owner{6};
inline constexpr Field<std::int16_t> segments{8};
inline constexpr Field<std::uint16_t> rate{10};
inline constexpr Field<std::uint32_t> start{12};
inline constexpr Field<std::uint32_t> loop_start{16};
inline constexpr Field<std::uint32_t> loop_end{20};
inline constexpr Field<std::uint32_t> cur_end{24};
inline constexpr Field<std::uint32_t> end_copy{28};
inline constexpr Field<std::uint32_t> position{32};
inline constexpr Field<std::uint32_t> fraction{36};
inline constexpr Field<std::uint32_t> step_frac{40};
inline constexpr Field<std::uint32_t> step_int{44};
inline constexpr Field<std::uint32_t> fade{48};
inline constexpr Field<std::uint16_t> fade_a{52};
inline constexpr Field<std::uint16_t> fade_b{54};
inline constexpr Field<std::uint32_t> serial{56};

// The six pointers that move with the sample data, in record order.
inline constexpr Field<std::uint32_t> kSamplePointers[6] = {start, loop_start, loop_end, cur_end, end_copy, position};

inline constexpr std::uint8_t FREE = 0, STARTED = 1, MIXED = 2, SUSPENDED = 0xFF;
inline constexpr std::uint8_t KIND_8 = 1, KIND_16 = 3, KIND_16_STEREO = 7;

// Sample width in bytes: bit 1 of the kind is 16-bit samples, bit 2 stereo;
// any other kind mixes as 8-bit mono.
constexpr std::uint32_t sample_width(std::uint8_t k) {
    return k == KIND_16 ? 2 : k == KIND_16_STEREO ? 4 : 1;
}

static_assert(field_fits(serial, 0, kSize - 4));

}  // namespace orvane::Voice

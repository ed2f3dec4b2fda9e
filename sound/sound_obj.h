// Sound objects: an Obj of kind 0x20 that plays a sample item of a program
// through one of the mixer's effect voices. The offsets below are part of
// the game-state format, like the rest of the record.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane::SoundObj {

inline constexpr Field<std::uint16_t> flags{64};
inline constexpr Field<std::uint16_t> pitch_shift{66};
inline constexpr Field<std::uint8_t> base_priority{68};
inline constexpr Field<std::uint8_t> priority{69};
inline constexpr Field<std::uint8_t> base_volume{70};
inline constexpr Field<std::uint8_t> volume{71};
inline constexpr Field<std::uint16_t> base_rate{72};
inline constexpr Field<std::uint16_t> rate{74};
inline constexpr Field<std::int16_t> loops{76};
inline constexpr Field<std::uint16_t> last_distance{78};
inline constexpr Field<std::uint8_t> voice{80};
inline constexpr Field<std::int8_t> pan{81};
inline constexpr Field<std::uint16_t> radius{82};
inline constexpr Field<std::uint32_t> serial{84};
inline constexpr Field<std::int32_t> end_tick{88};
inline constexpr Field<std::uint32_t> duration{92};

// flags
inline constexpr std::uint16_t F_SOURCE = 0x01, F_DEFERRED = 0x02, F_OWN_RADIUS = 0x08, F_RATE_FACTOR = 0x10;
// bits of the Obj state byte
inline constexpr std::uint8_t S_CHANGED = 0x01, S_RELEASE = 0x02, S_START = 0x80;
inline constexpr std::uint8_t NO_VOICE = 0xFF;

static_assert(field_fits(duration, 0, 96));

}  // namespace orvane::SoundObj

// The sample items the sound objects play.
namespace orvane::SampleItem {

inline constexpr Field<std::uint8_t> format{8};
inline constexpr Field<std::uint8_t> flags{9};
inline constexpr Field<std::uint32_t> rate{12};
inline constexpr Field<std::uint32_t> length{16};
inline constexpr std::uint32_t kSamples = 32;

inline constexpr std::uint8_t FORMAT_16 = 2, FORMAT_16_STEREO = 3;
inline constexpr std::uint8_t HALF_RATE = 0x01;

}  // namespace orvane::SampleItem

namespace orvane {

struct Kernel;

// The per-frame update of a sound object: its voice by priority, started,
// changed or released.
void obj_sound_update(Kernel& k, Addr obj);
// 0 releases the object's voice, when the voice is still its own; another
// value is recorded in the voice's fade word and the voice plays on.
void obj_sound_fade(Kernel& k, Addr obj, std::int32_t steps);
// The end of the loaded program image that holds `addr`; 0 when none does.
Addr snd_image_end(Kernel& k, Addr addr);

}  // namespace orvane

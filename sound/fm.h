// The FM synthesiser (an OPL2 at ports 0x388 and 0x389, in rhythm mode):
// eleven channels, 0..5 melodic, 6 the bass drum with two operators, 7..10
// snare, tom, cymbal and hi-hat with one operator each.
#pragma once

#include <cstdint>
#include <span>

namespace orvane {

struct Kernel;

inline constexpr std::uint16_t kFmIndexPort = 0x388, kFmDataPort = 0x389;
inline constexpr int kFmChannels = 11, kFmMelodic = 6;

// The register written through the ports, and kept in the shadow copy
// that fm_read answers from.
void fm_write(Kernel& k, std::uint8_t reg, std::uint8_t value);
std::uint8_t fm_read(const Kernel& k, std::uint8_t reg);

// One operator from its 13 bytes, its level scaled by the music volume
// unless it is the first operator of an FM (not additive) pair.
void fm_set_operator(Kernel& k, std::uint8_t op, std::span<const std::uint8_t, 13> block, bool first,
                     std::int32_t music_volume);
// A channel's instrument (30 bytes), then its note (an index among the 36
// notes; -1 plays none).
void fm_set_instrument(Kernel& k, int channel, std::span<const std::uint8_t, 30> data, int note,
                       std::int32_t music_volume);
void fm_note_on(Kernel& k, int channel, int note);
void fm_note_off(Kernel& k, int channel);

}  // namespace orvane

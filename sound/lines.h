// The sound card's mixer lines as gains of the game's own, never the
// system's volume: the wave line on the mixer's output and the movie's
// stream, the CD line on the track, the synthesiser line on the FM, summed
// with saturation after the mixer.
#pragma once

#include <cstdint>
#include <span>

namespace orvane {

struct Kernel;

enum class Line { WAVE, CD, SYNTH };

// A line's control runs 0..65,535; at 65,535 it passes its sound unchanged.
inline constexpr std::uint32_t kLineMax = 65535;

// The script's four values (0..127, -1 keeps a line), for the host's mixer.
void snd_set_volumes(Kernel& k, std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth);

// The host's settings of the controls.
void snd_set_line(Kernel& k, Line line, std::uint32_t level);
std::uint32_t snd_line(const Kernel& k, Line line);

// `frames` (left, right pairs) at the line's level.
void snd_line_scale(std::span<std::int16_t> frames, std::uint32_t level);
// One block of 16-bit stereo output as the mixer (or the driver's silence)
// left it: the wave line's gain, then the synthesiser and the CD added.
void snd_mix_lines(Kernel& k, std::span<std::uint8_t> block);
// The same on movie-stream bytes: only the wave line.
void snd_wave_line(Kernel& k, std::span<std::uint8_t> bytes);

}  // namespace orvane

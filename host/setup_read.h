// The game's side of "_start.stp": the host's copy of the record, the game's
// validity rule and what the game makes of each value. Both builds read it
// once at start; the software build's launcher also acts on the renderer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/setup_file.h"

namespace orvane::host {

class FileService;

inline constexpr std::size_t SETUP_SON = SetupRecord::kSound;

// What the wave mapper accepts: 16-bit stereo at 22,050 Hz, else 8-bit mono
// at 22,050 Hz, else neither (or no wave-out device at all).
enum class WaveProbe : std::uint8_t { None, Mono8, Stereo16 };

// The host's copy of the record: the bytes as read (zeros past a short
// file). The game's rule decides only the sound value and the CD-speed
// class; the readers of the other values take what is there.
struct SetupBuffer {
    SetupRecord::Bytes bytes{};
    bool valid = false;

    char sound() const { return bytes[SETUP_SON]; }
};

// The game's rule: all 18 bytes read, all nine tags in place and a sound
// value of 'B', 'N' or 'S'. Only the first 18 bytes are looked at.
bool record_valid_for_game(std::string_view file);

// The file's bytes from the game directory alone (none: no file there): the
// record belongs to this installation, never to the CD.
std::optional<std::string> read_setup_file(FileService& files);

// Reads the record (none: no file) and settles the sound value against what
// the device can play.
SetupBuffer setup_buffer_from(std::optional<std::string_view> file, WaveProbe wave);
SetupBuffer setup_buffer_load(FileService& files, WaveProbe wave);

// `soundon`: only 'S' starts the DirectSound stream.
inline bool setup_sound_on(const SetupBuffer& b) { return b.sound() == SetupRecord::SOUND_ON; }

// Joysticks are looked for unless the value says off.
inline bool setup_gamepad_on(const SetupBuffer& b) {
    return b.bytes[SetupRecord::kGamepad] != SetupRecord::GAMEPAD_OFF;
}

// The kernel's layout byte: 0 QWERTY, 1 AZERTY, 2 QWERTZ.
std::uint8_t setup_key_layout(const SetupBuffer& b);

// The CD-speed class: 0 2X, 1 4X, 2 8X, 3 16X, or -1 when the speed is to be
// measured (no valid record).
std::int32_t setup_cd_class(const SetupBuffer& b);

// What the launcher does with the renderer character: start another build,
// or run the software build here with this `accel` and page flipping.
struct LaunchEffect {
    std::string_view program;  // empty: run here
    char accel = '1';
    bool fflip = true;

    bool operator==(const LaunchEffect&) const = default;
};

// The accelerated builds started for the characters '2' to '8'.
inline constexpr std::array<std::string_view, 7> kAcceleratedBuilds = {
    "_hwa.exe", "_hwb.exe", "_hwc.exe", "_hwd.exe", "_hwe.exe", "_hwf.exe", "_hwg.exe"};
static_assert(kAcceleratedBuilds.size() == SetupRecord::RENDERER_LAST - '2' + 1);

// The CD-speed class of the 17 ms ticks that a read of 300,000 bytes took:
// 0 2X, 1 4X, 2 8X, 3 16X. The game and the setup program time the drive
// alike.
std::int32_t speed_class(std::uint32_t ticks);

// The launch table for a valid record; an invalid one never launches, and a
// character outside '0' .. '8' runs here with the defaults, silently.
LaunchEffect setup_launch(const SetupBuffer& b);

}  // namespace orvane::host

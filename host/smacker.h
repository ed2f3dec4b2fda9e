// The accelerated build's whole-movie play of Smacker files: the movie the
// Film names, found in the current directory or else on the CD, played at
// its own rate into the display with its sound, until its last frame or,
// when the script allows it, until the player aborts it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "host/dos.h"
#include "kernel/kernel.h"
#include "platform/smacker_player.h"
#include "platform/sound_buffer.h"

namespace orvane::host {

// The SmackOpen flags and the SmackVolumePan arguments of the game.
inline constexpr std::uint32_t kSmkOpenFlags = 0xFE440, kSmkTracks = 0xFE000, kSmkVolume = 0x4CCC,
                               kSmkPan = 0x8000;

// What the movie loop needs of its host beyond the kernel's interfaces.
struct SmkServices {
    FileService* files = nullptr;            // none: every movie is missing
    platform::AudioDevice* sound = nullptr;  // the sound device; none: the alert, and no sound
    std::function<void()> message;           // one turn of the window's messages
    std::function<void(std::string_view)> alert;  // of kind 1
    platform::SmackerPlayer::Clock clock;    // microseconds
    std::function<void()> idle;              // one step of a wait for the next frame
    std::uint32_t width = 640, videoh = 480;  // the display mode's size
    // An 8-bit display: the movie's palette indexes drawn as they are, and
    // its palette (0x00RRGGBB entries) set on the display; none: black.
    bool index8 = false;
    std::function<void(const std::array<std::uint32_t, 256>*)> palette;
};

// The services of the host that kernel k runs on: the game's window pump
// (through the keyboard poll), its sound output's device, its file service,
// its alert and the machine's clock while the timer ticks by itself; on a
// host whose timer is driven by hand, the clock is its 17 ms ticks.
SmkServices smk_services(Kernel& k);

// _Wplaysmk with the given services: 1 played to its last frame, 2
// aborted, -1 missing or not a movie.
std::int32_t smk_play(Kernel& k, const SmkServices& s);

// The movie twin of the accelerated build.
std::int32_t Wplaysmk(Kernel& k);

}  // namespace orvane::host

// CD audio: the CD directory stands for the disc. Track n is the file
// "trackNN" (WAV, FLAC or Ogg) there; track 1 is the data track, without a
// file or a length; the audio tracks lie end to end from 00:02:00. The
// track plays through the mixer's CD line: the timer thread decodes each
// block as it mixes it, and the position is what was heard.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>

#include "host/program.h"
#include "platform/audio_file.h"

namespace orvane {
struct Kernel;
}

namespace orvane::host {

struct Cd {
    static constexpr int kMaxTracks = 99;
    struct Track {
        std::unique_ptr<platform::AudioFile> file;
        std::uint64_t start = 0, frames = 0;  // device frames from the disc's start
    };

    // State and position cross between the main thread's commands and the
    // timer's blocks whole, under this lock.
    mutable std::mutex lock;
    bool open = false;
    int tracks = 0;  // the track count, 1..99 once open
    std::array<Track, kMaxTracks + 1> track;  // by number
    bool playing = false, paused = false;
    int current = 0, base = 0, last = 0;
    std::uint64_t position = 0, stop = 0;
};

// Opens the disc in `dir`; false (and every command without effect) when
// there is none.
bool WIniCD(Cd& cd, const std::filesystem::path& dir);
void WEndCD(Cd& cd);
// `playing_byte` is the kernel's: a TRACK stops a disc it says plays.
std::int32_t WCD(Cd& cd, bool playing_byte, std::int32_t command, std::int32_t a, std::int32_t b);
std::int32_t WCDmode(const Cd& cd);
// The track's next frames over `frames`, written; false while nothing plays.
bool cd_render(Cd& cd, std::span<std::int16_t> frames);

std::unique_ptr<CdModule> game_cd(GameHost& h);

}  // namespace orvane::host

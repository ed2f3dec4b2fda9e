// What the audio device accepts, asked before any sound starts.
#pragma once

namespace orvane::platform {

struct WaveFormats {
    bool device = false;    // there is an output device at all
    bool stereo16 = false;  // 16-bit stereo at 22,050 Hz
    bool mono8 = false;     // 8-bit mono at 22,050 Hz
};

// Opens the default output device in each format in turn and closes it at
// once. The second format is asked only when the first was refused.
WaveFormats wave_formats();

}  // namespace orvane::platform

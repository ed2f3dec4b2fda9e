// The mixer's module state: the output format (MixFormat), where its tables
// lie in the sound area, and what the timer thread and the main thread share.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/memory.h"
#include "kernel/timer_thread.h"
#include "sound/music_state.h"

namespace orvane {

struct Kernel;

struct SoundState {
    // MixFormat. A rate of 0 is "not set by the host".
    std::uint32_t block_bytes = 1024;
    std::uint32_t rate = 0;
    std::uint8_t stereo = 0, bits16 = 0;
    std::uint32_t frames_per_block = 0, bytes_per_second = 0;
    std::uint8_t row_speed = 0;
    // 0: no output device, or the movie watchdog fired; every entry of the
    // core then does nothing. Cleared on the main thread, read by the timer.
    TimerShared<std::uint8_t> device{0};
    std::uint16_t voice_count = 0, effect_voices = 0, music_voices = 0;
    std::uint16_t music_divider = 1, music_reload = 1;

    // The tables in the core block's sound area.
    Addr table_base = 0, volume_table = 0, clip_table = 0, period_table = 0;

    // One block of left and right samples.
    std::vector<std::int16_t> acc;

    // Set once the tables and the accumulator exist: the timer mixes nothing
    // before.
    TimerShared<bool> ready{false};
    // Held by the mixer for one block. The main thread takes it for the few
    // writes that start, change or stop a voice, and a compaction waits on it
    // so that no block is still reading the bytes it moves. The music
    // player holds it for a whole tick or opcode and calls the voice
    // operations, which take it again.
    std::recursive_mutex block;
    // Bit i: effect voice i was started by the game and no block has mixed
    // it yet. A compaction's resume sets the state back to 1 but not this
    // bit, so a voice already in the stream is never mixed into it twice.
    // Written under `block`.
    TimerShared<std::uint8_t> fresh{0};

    // The movie's stream: 0 closed, 1 open, 2 refused (no movie buffer).
    std::uint8_t movie_stream = 0;

    // Main thread only. The last serial a sound object was given; 0 is
    // the serial of movie and music voices, never an object's.
    std::uint32_t serial = 0;
    // The mixer lines' controls (0..65,535), set by the host's mixer on
    // the main thread, read by the timer's sum; and the sum's buffers.
    TimerShared<std::uint32_t> line_wave{65535}, line_cd{65535}, line_synth{65535};
    std::vector<std::int16_t> line_sum, line_block;

    // The kernel's CD playing byte: set by PLAY, cleared by STOP and by a
    // read from the CD (main thread).
    std::uint8_t cd_playing = 0;
    // The music player, and the synthesiser's registers as last written.
    MusicState music;
    std::array<std::uint8_t, 256> fm_shadow{};

    // The music parameters of the play and fade opcodes, in music ticks.
    std::uint8_t music_volume = 0, music_unused = 0;
    std::uint16_t fade_in = 0, fade_out = 0, hold = 0;
};

}  // namespace orvane

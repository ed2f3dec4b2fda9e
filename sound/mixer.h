// The software mixer: eight voices mixed into one block of output at a time,
// on demand of the output driver from the timer thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "kernel/kernel.h"
#include "sound/mix_state.h"

namespace orvane {

struct SoundState;  // sound/mix_state.h
std::unique_ptr<SoundState> snd_new_state();

inline Addr snd_voice(const Kernel& k, int i) { return k.statics.voice_table + static_cast<Addr>(i) * 64; }

// The host's format before the kernel starts. The output is always 16-bit
// stereo, whatever the arguments say; a block that is not a whole number of
// frames (or above 64 KB) or a rate of 0 sets nothing up.
void inisound_n(Kernel& k, std::uint32_t block_bytes, std::uint32_t rate, std::uint32_t stereo, std::uint32_t bits16);

void snd_init(Kernel& k);
void snd_build_tables(Kernel& k);
void snd_reset_voices(Kernel& k);

// One block of output into `out` (timer thread). Bytes beyond the block, or
// beyond `out`, are not written. With `leave_started`, the effect voices
// the game started since they were last mixed stay out of the block, for
// snd_mix_started to mix into the output ahead of it.
void snd_mix(Kernel& k, std::span<std::uint8_t> out, bool leave_started = false);
void snd_mix_voices(Kernel& k, std::span<std::uint8_t> out);
// The effect voices the game started since they were last mixed, added
// with saturation into `frames` (left, right pairs of output already
// written and not yet played), so that a new sound is heard without waiting
// for the next block. Music voices keep the blocks' pace. The voices go on
// from there in the next block; the answer is how many were mixed.
int snd_mix_started(Kernel& k, std::span<std::int16_t> frames);
// Whether snd_mix_started has anything to mix.
bool snd_started_waiting(const Kernel& k);
// Bytes of output per block in the current format.
std::uint32_t snd_output_bytes(const Kernel& k);

Addr snd_alloc_voice(Kernel& k);
void snd_free_voice(Kernel& k, Addr v);
void snd_stop(Kernel& k, std::int32_t n);
// A movie buffer of 8-bit samples: started on a free voice, else queued as
// its next segment. Wait mode 0 waits until the mixer took it.
std::int32_t snd_queue_buffer(Kernel& k, Addr v, Addr data, std::uint32_t length, std::uint32_t rate, std::int32_t wait);

// The movie sound through the driver's stream, `block` bytes of 16-bit
// stereo at `divisor` movie ticks; the player marks a movie's start with
// snd_movie_start so that its first block opens the stream.
void snd_movie_start(Kernel& k);
std::int32_t snd_movie_stream(Kernel& k, Addr source, std::uint32_t block, std::uint32_t divisor);
void snd_movie_wait_fill(Kernel& k, int answer);

// The music player's voice operations.
void snd_voice_volume(Kernel& k, Addr v, std::uint8_t volume);
void snd_voice_step(Kernel& k, Addr v, std::uint32_t step);
void snd_voice_sample(Kernel& k, Addr v, std::uint32_t start, std::uint32_t loop_start, std::uint32_t end);
// State 1, but only for a voice whose samples (in its kind's width) lie in
// the arena: false when it stays off.
bool snd_voice_on(Kernel& k, Addr v);
void snd_voice_off(Kernel& k, Addr v);

// A compaction's wait for the end of the block being mixed.
void snd_wait_block(Kernel& k);


}  // namespace orvane

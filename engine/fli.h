// The FLI/FLC movie player: a movie streamed from its file through a ring
// in the arena, or read from a movie item, decoded into the display or the
// work screen, its colour chunks into the displayed palette and its sound
// chunks to a mixer voice or the output's movie stream. Everything it keeps
// between two calls lies in the Film (kernel/film.h).
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "kernel/variant.h"

namespace orvane {

struct Kernel;

// Whole movie: -1 unrecognised extension, 1 played to its end, 2 aborted,
// or the Smacker player's answer; also kept as the Film's result.
std::int32_t fli_play_movie(Kernel& k);
// Buffer, sound and first read of the movie whose file is open (flhandle
// not 0) or whose item is set (flhandle 0): the program's twin.
void fli_start(Kernel& k);
// The frames the Film's advance count asks for (0 or less: to the end).
void fli_next_frame(Kernel& k);
void fli_close(Kernel& k);
// mode: a file handle (first read), 1 from memory, 0 next record, -1
// forget the read position. 1 when a record was handled.
int fli_open_frames(Kernel& k, std::int32_t mode);
// Reads ahead into the movie's ring within its budget; the sound system
// calls it with the movie stream's answer while that stream is full.
void fli_stream_fill(Kernel& k, int answer);
void fli_decode_frame(Kernel& k);
void fli_show_frame(Kernel& k);
void fli_update_colours(Kernel& k);

// The twins of the accelerated build: 16-bit pixels through the
// HiColourTable, 2 x 2 screen pixels per movie pixel in the 320-wide
// modes. Each chunk decoder takes the chunk's data (after its 6-byte
// header) and its length, reads only inside it and writes only inside the
// movie's rectangle cut to the target; a packet that would leave either
// ends the chunk.
void fli_start_16(Kernel& k);
void fli_read_header_16(Kernel& k, const std::uint8_t* header);
void fli_color64(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_color256(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_delta_lc(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_delta_ss2(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_black(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_brun(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_copy(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_clear(Kernel& k);
// The colours the decoders write, taken from the colour tables as they
// stand; and the movie's rectangle cut to the locked target.
void fli_pin_colours(Kernel& k);
void fli_cut_to_target(Kernel& k);

// The start shared by both programs' twins: the movie drawn into the work
// screen (and copied to the display as each frame is shown), or straight
// into the display.
void fli_begin(Kernel& k, bool work_screen);

// The Film's sizes the player keeps to.
inline constexpr std::uint32_t kFliSoundBuffer = 7333, kFliSoundArea = 22000;
inline constexpr std::uint32_t kFliMinRead = 88000, kFliMinReadHires = 352000;
inline constexpr std::uint32_t kFliMinRing = 176000, kFliMinRingHires = 704000;

// The accelerated build's movie record with the program's Smacker player.
constexpr MovieTwins fli_twins_16(std::int32_t (*play_smk)(Kernel& k)) {
    return {.start = fli_start_16,
            .read_header = fli_read_header_16,
            .color64 = fli_color64,
            .color256 = fli_color256,
            .delta_lc = fli_delta_lc,
            .delta_ss2 = fli_delta_ss2,
            .black = fli_black,
            .brun = fli_brun,
            .copy = fli_copy,
            .clear = fli_clear,
            .play_smk = play_smk};
}

}  // namespace orvane

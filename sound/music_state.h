// The music player's state: what it plays, where it is, the fades, and the
// four channels. The timer's tick and the main thread's opcodes change it
// under the mixer's block lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/memory.h"

namespace orvane {

struct Instrument {
    Addr start = 0, loop_start = 0xFFFFFFFF, end = 0;  // bytes; start 0: empty
    std::uint8_t volume = 64, volume2 = 64, finetune = 0;
    bool fm = false;  // the data are an FM instrument's
};

struct Channel {
    std::array<std::uint8_t, 4> note{};
    Addr start = 0, end = 0, loop_start = 0xFFFFFFFF;
    bool fm = false;  // the instrument of its last note is an FM one
    std::uint16_t period = 0;
    std::uint8_t finetune = 0;
    std::int32_t volume = 0;
    std::uint8_t porta_dir = 0, porta_speed = 0;
    std::uint16_t porta_target = 0;
    std::uint8_t vib_cmd = 0, vib_pos = 0, trem_cmd = 0, trem_pos = 0;
    std::uint8_t wave_control = 0;
    std::uint8_t gliss = 0, invert_speed = 0, invert_count = 0;
    std::uint8_t slide_memory = 0;
    int fm_channel = -1;  // the synthesiser's channel its FM note plays on
    Addr voice = 0;
};

struct MusicState {
    bool playing = false, fm = false;
    Addr module = 0;
    std::uint32_t module_bytes = 0;  // from the module to its program's end
    std::uint8_t song_length = 0;
    std::array<std::uint8_t, 128> orders{};
    std::uint8_t order = 0;
    std::int32_t tick = 0, speed = 0;
    std::uint32_t row = 0, pattern = 0;  // offsets into the module
    std::uint32_t break_row = 0;
    bool break_flag = false;
    std::int32_t target_volume = 0, volume = 0;
    std::int32_t fade_in = 0, fade_in_length = 0, hold = 0, fade_out = 0, fade_out_length = 0;
    bool fading_out = false;
    // Set while the arena moves the bytes the player points into.
    bool suspended = false;
    std::array<Instrument, 32> instruments{};
    std::array<Channel, 4> channels{};
    // A fault in a tick stops the music; the main thread says why.
    std::string fault;
};

}  // namespace orvane

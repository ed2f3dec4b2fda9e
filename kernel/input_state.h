// The input module's state: the KeyQueue, the joysticks and the pointer's
// lock and place, which the timer thread's pointer redraw shares.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/timer_thread.h"

namespace orvane {

struct InputState {
    // The KeyQueue. Keyboard polling on the main thread and the pointer
    // redraw on the timer thread both put words, so the ring's slots and
    // positions are atomics: a put is a store followed by a position update.
    static constexpr std::uint8_t kQueueWords = 64;
    std::array<TimerShared<std::int16_t>, kQueueWords> queue{};
    TimerShared<std::uint8_t> key_read{0}, key_write{0};
    TimerShared<bool> post_lock{false};

    // Joysticks: presence (set by the host's joystick start-up), the last
    // JoyBits of each, and the tick of the last read of either.
    std::array<std::uint8_t, 2> joy_present{};
    std::array<std::uint8_t, 2> joy_state{};
    std::uint32_t joy_poll_tick = 0;

    // 0xFF free, 0 held.
    TimerShared<std::uint8_t> pointer_lock{0xFF};
    // Where the pointer was last drawn; the timer's redraw moves it.
    TimerShared<std::uint16_t> pointer_x{0}, pointer_y{0};

    // 0 QWERTY, 1 AZERTY, 2 QWERTZ (set by the host from the configuration).
    std::uint8_t layout = 0;
};

}  // namespace orvane

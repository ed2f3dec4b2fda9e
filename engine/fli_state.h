// The movie decoders' module state: the movie's geometry on its target, the
// target locked for one frame, and the colours its pixels take.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

struct FliState {
    // The frame's size in movie pixels, and screen pixels per movie pixel
    // (1 in the 640 x 480 mode, 2 in the 320-wide modes).
    std::int32_t width = 0, height = 0;
    std::int32_t scale = 1;
    std::int32_t pixel_bytes = 2;   // bytes of one screen pixel
    std::uint32_t row_step = 0;     // bytes between two movie rows on the target
    std::int64_t start_offset = 0;  // of the movie's first pixel; may lie off the target
    std::int64_t row_skip = 0;
    std::uint32_t target_height = 0;
    std::uint8_t pending = 0;  // colours changed and not yet applied
    std::uint16_t flags = 0;   // the Film's, for the decoders

    // The target while a frame is decoded: host bytes checked to hold
    // pitch x rows. Null when there is none.
    std::uint8_t* base = nullptr;
    std::uint32_t pitch = 0, rows = 0;
    // The movie's columns and rows that land on the target.
    std::int32_t col_lo = 0, col_hi = 0, row_lo = 0, row_hi = 0;
    std::int32_t origin_x = 0, origin_y = 0;  // the movie's first pixel in screen pixels

    std::array<std::uint16_t, 256> colour{};
    std::array<std::uint32_t, 256> doubled{};

    // The overlay key's latch and the overlay's switch.
    bool key_held = false, overlay = false;
};

}  // namespace orvane

// The object module's state: the put parameters.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane {

// The put parameters: one block, filled by a put opcode and used up by
// obj_put_core. The kind, the attribute and the from-main switch outlive
// the put that set them.
struct PutState {
    bool append = false;
    bool from_main = false;  // item numbers refer to "main": every item lookup reads it
    Addr array = 0, array_end = 0;
    Addr item = 0;      // item slot, 0 = none
    Addr item_base = 0, item_end = 0;  // the image the item lies in
    std::int32_t x = 0, y = 0, z = 0;
    std::int16_t ax = 0, ay = 0, az = 0;
    std::uint8_t attr = 0;
    std::uint32_t built = 0;
    bool text = false;
    std::uint8_t text_byte = 0;
    std::uint8_t kind = 0;
    std::uint16_t scale = 256;
    std::uint16_t flags_word = 0;
    std::uint8_t trans = 0, colour_byte = 0;
    Addr parent = 0;
    std::int32_t palette_steps = -1;
    Addr pos = 0;             // where the next record is built
    std::uint32_t depth = 0;  // forms being walked, one inside the other
    // A put ends at its first overflow, and walks at most so many placements
    // (no limit outside a put).
    bool stopped = false;
    std::uint32_t placements_left = UINT32_MAX;
};

}  // namespace orvane

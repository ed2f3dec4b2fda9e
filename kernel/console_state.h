// The console's state: its cursor and colours, and the open text object
// that string output may go to.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "kernel/rect.h"

namespace orvane {

// The open text object. Its record lies in some entity's variables, which
// a compaction moves: it is kept as that entity's handle and offsets from
// its context, and found again at every append.
struct OpenText {
    std::uint16_t owner = 0;            // handle offset; 0 = none open
    std::uint32_t record = 0, end = 0;  // the record and its array's end, from the context
    std::int32_t x = 0, y = 0, z = 0;   // the put position
    std::uint8_t attr = 0;
};

// The console's cursor (in 8 x 8 cells; both wrap as bytes), the colours
// that the ink and paper opcodes set, and where string output goes.
struct ConsoleState {
    static constexpr std::uint8_t kToConsole = 0, kToText = 2;
    std::uint8_t ink = 0;    // foreground palette index
    std::uint8_t paper = 0;  // background palette index
    std::uint8_t column = 0, row = 0;
    std::uint8_t mode = kToConsole;
    OpenText text;
    Addr grab_scratch = 0;  // the bitmap grab's scratch Obj, made at its first use
    // While an error report draws, its cells are shown together at its end:
    // the rectangle they cover and the characters drawn.
    bool gathering = false;
    std::uint32_t gathered = 0;
    Rect16 gathered_rect{};
};

}  // namespace orvane

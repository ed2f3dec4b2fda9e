// The slow movie decoder the player's decoders are checked against: every
// chunk decoded one movie pixel at a time into a picture of indexes, under
// the same rules for what a packet may read and write, and that picture
// put on a target pixel by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orvane::test {

struct FliRefTarget {
    std::vector<std::uint8_t> bytes;  // pitch x rows
    std::uint32_t pitch = 0, rows = 0;
    std::int32_t scale = 1;           // screen pixels per movie pixel, each way
    std::int32_t x = 0, y = 0;        // the movie's position, in movie pixels
    std::array<std::uint16_t, 256> colour{};
};

// One picture chunk's data (after its header) on a target: a movie pixel
// lands where all of its screen pixels fit. Flag 0x01 is the Film's.
void fli_ref_chunk(FliRefTarget& t, std::int32_t width, std::int32_t height, std::uint16_t type,
                   const std::vector<std::uint8_t>& data, std::uint16_t flags);

}  // namespace orvane::test

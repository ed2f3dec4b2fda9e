// The collision tests' parameter block: one test's move and turns, its
// steps and the objects it looks at. Some values outlive the opcode that set
// them, for the next test to use.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

struct ColParams {
    std::array<std::int32_t, 3> move{};   // the step vector, raw
    std::array<std::int16_t, 3> turn_a{};  // added to the entity's saved angles at every step
    std::array<std::int16_t, 3> turn_b{};  // added to its angles just before the step's move
    std::int8_t steps = 0;
    std::uint16_t class_mask = 0;
    std::int32_t detail = 0;  // 0: a static test
    std::int32_t nearest = 0;
};

// What the collision test of this version was last handed.
struct ColSeen {
    ColParams params;
    std::uint32_t probe = 0;  // the probe object, 0 for none
    std::uint32_t tests = 0;
};

// The result list of the searches and the collision tests: entries up to a
// terminating 0, each with its info dword, and the cursor the readers move.
struct ColResults {
    static constexpr std::uint32_t kSize = 128;
    std::array<std::uint32_t, kSize> entries{};
    std::array<std::uint32_t, kSize> infos{};
    std::uint32_t count = 0;  // entries before the terminator, at most kSize - 1
    std::uint32_t cursor = 0;
};

struct ColState {
    ColParams p;
    ColSeen seen;
    ColResults results;
};

}  // namespace orvane

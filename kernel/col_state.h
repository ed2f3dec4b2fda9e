// The collision tests' parameter block: one test's move and turns, its
// steps and the objects it looks at. Some values outlive the opcode that set
// them, for the next test to use.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "engine/coll_state.h"

namespace orvane {

// Which scan follows each step.
enum class ColScan : std::uint8_t { SCENE, OWN_BOXES };

struct ColParams {
    std::array<std::int32_t, 3> move{};   // the step vector, raw
    std::array<std::int16_t, 3> turn_a{};  // added to the entity's saved angles at every step
    std::array<std::int16_t, 3> turn_b{};  // added to its angles just before the step's move
    std::int8_t steps = 0;
    std::uint16_t class_mask = 0;
    std::int32_t detail = 0;  // 0: a static test
    std::int32_t nearest = 0;
    ColScan scan = ColScan::SCENE;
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

// The nodes a ring walk has met, by address: a walk of a ring whose links a
// script damaged ends at the first node met twice. Stamped, so that a new
// walk forgets the last one without clearing the table.
struct ColSeenNodes {
    std::vector<Addr> addr;
    std::vector<std::uint32_t> stamp;
    std::uint32_t now = 0, used = 0;
};

struct ColState {
    ColParams p;
    ColResults results;
    CollState geo;            // the geometry's parameters, work and last contact
    MtxPoint probe_offset{};  // the probe's world centre minus the entity's position, 26.6
    std::uint32_t last_info = 0;
    bool stop = false;  // a scan ended the search
    // The walk's camera offsets that a following screen adds: a height to
    // its vertical position and a pitch to its first angle.
    std::int32_t walk_height = 0;
    std::int16_t walk_pitch = 0;
    ColSeenNodes seen;
};

}  // namespace orvane

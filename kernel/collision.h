// The collision tests: the parameter block the opcodes fill, the tests
// that move the entity with a probe and scan its Scene after each step, and
// the walk that follows the ground.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/memory.h"
#include "kernel/obj.h"

namespace orvane {

struct Kernel;
struct ColState;  // kernel/col_state.h
std::unique_ptr<ColState> col_new_state();
// The walk's camera offsets back to 0, as at the kernel's start.
void col_reset(Kernel& k);

// A test with the object as the probe, by the parameters in the block. A
// missing object tests nothing.
void col_test_with_object(Kernel& k, const ObjOperand& probe);
// A test with a probe built from item n of the running program, or with
// the entity's own boxes for a negative n.
void col_test_with_item(Kernel& k, std::int32_t item);
// The step loop: moves the running entity by the block's steps and scans
// after each, ending the result list.
void col_scan_steps(Kernel& k, Addr probe);

// A box in world space, per axis from lo to hi inclusive.
struct ColBox {
    std::array<std::int64_t, 3> lo{}, hi{};
};
ColBox col_probe_box(const Memory& m, Addr box);
bool col_box_overlap(const ColBox& a, const ColBox& b);
// The scans after a step: a probe against its Scene (box or sphere), and
// the entity's own boxes against theirs.
void col_scan_scene(Kernel& k, Addr probe);
void col_scan_spheres(Kernel& k, Addr probe);
void col_scan_own_boxes(Kernel& k);

// The walk probe: an item number (negative for the entity's own boxes) or
// an object.
struct ColWalkProbe {
    std::int32_t item = -1;
    const ObjOperand* object = nullptr;
};
struct ColWalk {
    std::int32_t mode = 0;
    std::int32_t step = 0;  // the step height, raw
    std::int32_t slope = 0;
    std::int32_t iterations = 0;
};
// Walks the running entity by the move vector's x and y over the ground;
// returns the two normal angles of the last contact.
std::array<std::uint16_t, 2> col_walk(Kernel& k, const ColWalk& w, const ColWalkProbe& probe);

// The first entry of the result list after a rewind, which moves the cursor
// past it as opcode 60 does; 0 when the list is empty.
std::uint32_t col_first_result(Kernel& k);
// Filling the result list: empty it, add entries (false once it holds 127),
// then end it with the terminator, which also clears collect-all.
void col_results_clear(Kernel& k);
bool col_results_add(Kernel& k, std::uint32_t entry, std::uint32_t info);
void col_results_end(Kernel& k);
// True when the candidate entity lies within the raw squared radius r2 of
// the raw position (x, y, z).
bool col_near_test(Kernel& k, Addr candidate, std::int64_t x, std::int64_t y, std::int64_t z, std::uint64_t r2);

}  // namespace orvane

// What the fuzz targets that play a whole game share: a game directory
// played a few frames on the test host under an opcode budget, two timer
// ticks a frame. However it goes, the run ends (its frames run out, its
// budget, main's death, or a memory fault, the kernel's own way out of a
// bad address); nothing else leaves run_n, and a run that did not fault
// leaves the arena whole.
#pragma once

#include <cstdint>

#include "fuzz/harness.h"
#include "kernel/kernel.h"
#include "kernel/vm.h"
#include "tests/support/arena_check.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace orvane::fuzz {

inline constexpr std::int64_t kFrames = 4;
inline constexpr std::uint64_t kBudget = 5000;

// What a target does to the kernel at each frame's end, before the ticks.
inline void (*frame_hook)(Kernel&) = nullptr;

inline void end_frame(Kernel& k) {
    if (frame_hook != nullptr) frame_hook(k);
    // Two ticks a frame, so that entities with a period get their turns.
    vm_timer_tick(k);
    vm_timer_tick(k);
    k.op_budget = kBudget;
}

inline void play(const test::GameDir& dir, std::int64_t frames = kFrames, void (*hook)(Kernel&) = nullptr) {
    frame_hook = hook;
    test::TestKernel t(test::TestKernel::kDefaultBlock, 1);
    t.host.files.set_game_dir(dir.path());
    // The budget bounds the frames; a script may wait for keys as often as it likes.
    t.host.auto_answer_limit_ = UINT32_MAX;
    t.k.on_frame_end = end_frame;
    t.k.op_budget = kBudget;
    check(t.run(frames) == 0);
    if (!t.k.faulted) check(test::check_arena(t.k).empty());
}

}  // namespace orvane::fuzz

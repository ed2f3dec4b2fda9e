// The interpreter on random byte code: a game whose main is the input's own
// bytes, or one that the random-game generator builds from them, plays a few
// frames under an opcode budget. However it goes, the run ends (its frames
// run out, its budget, main's death, or a memory fault, the kernel's own way
// out of a bad address); nothing else leaves run_n, and a run that did not
// fault leaves the arena whole.
#include <cstdint>
#include <span>

#include "fuzz/harness.h"
#include "kernel/vm.h"
#include "tests/support/arena_check.h"
#include "tests/support/random_game.h"
#include "tests/support/test_host.h"

namespace {

using namespace orvane;
using fuzz::check;

constexpr std::int64_t kFrames = 4;
constexpr std::uint64_t kBudget = 5000;

void end_frame(Kernel& k) {
    // Two ticks a frame, so that entities with a period get their turns.
    vm_timer_tick(k);
    vm_timer_tick(k);
    k.op_budget = kBudget;
}

void play(const std::uint8_t* data, std::size_t size) {
    test::Choices c(std::span<const std::uint8_t>(data, size));
    test::RandomGame game;
    if (c.byte() & 1) {
        // The rest of the input is main's code.
        test::ProgramImage main("main");
        main.extra_handles = 8;
        if (size > 1) main.main_code.assign(data + 1, data + size);
        game.programs.push_back(main);
    } else {
        game = test::random_game(c);
    }
    test::GameDir dir;
    game.write(dir);

    test::TestKernel t(test::TestKernel::kDefaultBlock, 1);
    t.host.files.set_game_dir(dir.path());
    // The budget bounds the frames; a script may wait for keys as often as it likes.
    t.host.auto_answer_limit_ = UINT32_MAX;
    t.k.on_frame_end = end_frame;
    t.k.op_budget = kBudget;
    check(t.run(kFrames) == 0);
    if (!t.k.faulted) check(test::check_arena(t.k).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    play(data, size);
    return 0;
}

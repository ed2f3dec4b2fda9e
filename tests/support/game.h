// A game directory with programs made by the assembler, and a kernel that
// plays it on the test host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/entity.h"
#include "tests/support/assembler.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace orvane::test {

// A main that runs `turns` turns of a counted loop in each of `frames`
// turns of its own, yielding after each, then dies: 3 + turns opcodes a
// turn. Its counters are the global ints at `at` and `at` + 2.
inline Asm looping_frames(std::uint16_t at, std::int32_t frames, std::int32_t turns) {
    Asm a;
    a.let(dst::global_int(static_cast<std::uint16_t>(at + 2)), ex::num(frames));
    a.label("frame").let(dst::global_int(at), ex::num(turns));
    a.label("spin").op("vm_op_loop_rel8").rel8("spin").v(dst::global_int(at));
    a.yield().op("vm_op_loop_rel8").rel8("frame").v(dst::global_int(static_cast<std::uint16_t>(at + 2)));
    a.op("ent_op_die");
    return a;
}

struct Game {
    Game() { t.host.files.set_game_dir(dir.path()); }

    void add(const ProgramImage& p) { dir.write_program(p); }
    void add(const std::string& name, const Asm& code, std::uint32_t vars = 0x200) {
        // "main" asks for room for a few dozen blocks.
        add(ProgramImage(name).with_code(code.bytes()).with_vars(vars).with_handles(name == "main" ? 48 : 0));
    }
    // A "main" that yields once (so that a test can lay out its records),
    // runs `body`, then yields for ever; its first frame is played. Returns
    // run_n's result.
    int run_main(const std::function<void(Asm&)>& body, std::uint32_t vars, std::vector<Bytes> items = {},
                 std::uint32_t run_mode = 1) {
        Asm a;
        a.yield();
        body(a);
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        add(ProgramImage("main").with_code(a.bytes()).with_vars(vars).with_handles(48).with_items(std::move(items)));
        return run(1, run_mode);
    }

    // Loads "main" and runs the frames; returns run_n's result.
    int run(std::int64_t frames, std::uint32_t run_mode = 1) { return t.run(frames, run_mode); }
    bool step(int n = 1) { return t.step(n); }

    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }
    // Global variables: the main entity's.
    std::int16_t gint(std::uint16_t off) { return m().s16(k().main_ctx + off); }
    std::int32_t glong(std::uint16_t off) { return m().s32(k().main_ctx + off); }

    GameDir dir;
    TestKernel t;
};

// Runs main code for `frames` frames (one by default) and returns the game
// for inspection.
inline std::unique_ptr<Game> run_once(const Asm& code, int frames = 1) {
    auto g = std::make_unique<Game>();
    g->add("main", code);
    g->run(frames);
    return g;
}

}  // namespace orvane::test

// Workloads written as a game's scripts, each beside the same program in Lua
// 5.4 in the same run, with a check that both computed the same result:
// entities that move, bounce and report to main; a local array; appends of
// numbers' text; subroutine calls; and the counted loop with the fast paths
// off. The short runs are for instruction counts under callgrind
// (--toggle-collect='*kernel_seconds*' for the kernel's side,
// --toggle-collect='*lua_timed_call*' for Lua's).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bench/lua_yardstick.h"
#include "kernel/entity.h"
#include "kernel/vm.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

// The counters every workload reports: nanoseconds per unit on each side
// and their ratio (above 1: the byte code is the faster).
void report(benchmark::State& state, double ours, double theirs, double units) {
    state.counters["orvane_ns"] = ours / units * 1e9;
    state.counters["lua_ns"] = theirs / units * 1e9;
    state.counters["lua_over_orvane"] = theirs / ours;
}

// A main program that yields first: its first frame starts the game.
Asm yielding_first() {
    Asm a;
    a.yield();
    return a;
}

// One main program run from its first yield to its next in each iteration,
// against `lua`; `result` gives the kernel's answer in the form Lua's
// tostring gives its own, so that the two are compared as text. The game's
// start (its tables, the program's loading) is untimed, as Lua's new state
// and the chunk's compiling are.
void race(benchmark::State& state, const Asm& code, std::uint32_t vars, const std::string& lua,
          const std::function<std::string(Game&)>& result, double units, bool fast = true) {
    // Else the workload would run in the untimed first frame.
    if (code.bytes().empty() || code.bytes()[0] != yielding_first().bytes()[0]) {
        state.SkipWithError("the race's program does not yield first");
        return;
    }
    Game g;
    g.add(ProgramImage("main").with_code(code.bytes()).with_vars(vars).with_handles(8));
    double ours = 0, theirs = 0;
    std::string got, want;
    for (auto _ : state) {
        g.run(1);
        g.k().fast_paths = fast;
        ours += bench::kernel_seconds([&] { g.step(); });
        theirs += bench::lua_seconds(lua, &want);
        got = result(g);
        if (got != want) break;
    }
    if (got != want) state.SkipWithError(("the kernel answered " + got + ", Lua " + want).c_str());
    report(state, ours, theirs, units * static_cast<double>(state.iterations()));
}

// A script long as the integer it holds (1/64 of its bits), as Lua's twin
// returns it modulo 2^26: the sums wrap in the long.
std::string long_text(std::int32_t v) { return std::to_string(static_cast<std::uint32_t>(v) / 64); }

// The byte-code string at `a`.
std::string text_at(Memory& m, Addr a) {
    std::string s;
    for (std::uint8_t c; (c = m.u8(a)) != 0; ++a) s += static_cast<char>(c);
    return s;
}

// 1,000 entities, each frame: x += vx, n += 1, s += x; the test
// (x > 1000 or x < 8, as one compound) and the bounce vx = -vx; x sent to main; yield.
// Main's message handler drains its queue into a sum. Lua's twin: the same
// entities as coroutines, their messages in a table that main drains.
void BM_EntitiesVsLua(benchmark::State& state) {
    const auto frames = static_cast<int>(state.range(0));
    constexpr int kEntities = 1000;
    constexpr std::uint16_t X = 0x80, VX = 0x84, N = 0x88, S = 0x8C;
    constexpr std::uint16_t COUNT = 0x100, MAIN = 0x104, SUM = 0x108, V = 0x10C, LEFT = 0x110, KID = 0x114;
    Asm kid;
    kid.let(dst::local_long(X), ex::bin(ex::bin(ex::global_long(COUNT), ex::AND, ex::num(511)), ex::ADD, ex::num(100)));
    kid.let(dst::local_long(VX), ex::bin(ex::bin(ex::global_long(COUNT), ex::AND, ex::num(3)), ex::ADD, ex::num(1)));
    kid.op("vm_op_add").e(ex::num(1)).v(dst::global_long(COUNT));
    kid.label("top");
    kid.op("vm_op_add").e(ex::local_long(VX)).v(dst::local_long(X));
    kid.op("vm_op_add").e(ex::num(1)).v(dst::local_long(N));
    kid.op("vm_op_add").e(ex::local_long(X)).v(dst::local_long(S));
    // A compound on an operator's right would see the left slot that it
    // leaves: the test is |x - 504| > 496.
    kid.op("vm_op_test").e(ex::bin(ex::compound({ex::bin(ex::local_long(X), ex::SUB, ex::num(504)), ex::ABS}), ex::GT,
                                   ex::num(496)));
    kid.op("vm_op_jump_if_false_rel8").rel8("move");
    kid.let(dst::local_long(VX), ex::compound({ex::local_long(VX), ex::NEG}));
    kid.label("move");
    kid.op("ent_op_send_messages").raw({0}).e(ex::global_long(MAIN)).e(ex::local_long(X));
    kid.yield().op("vm_op_jump_rel8").rel8("top");
    // The handler takes every queued value: each is 1 or more.
    Asm handler;
    handler.label("next").let(dst::global_long(V), ex::code(xc::receive_message));
    handler.op("vm_op_test").e(ex::global_long(V));
    handler.op("vm_op_jump_if_false_rel8").rel8("done");
    handler.op("vm_op_add").e(ex::global_long(V)).v(dst::global_long(SUM));
    handler.op("vm_op_jump_rel8").rel8("next");
    handler.label("done").yield();
    Asm main;
    main.op("ent_op_message_handler_on");
    main.op("res_op_load").e(ex::str("kid"));
    main.let(dst::global_int(LEFT), ex::num(kEntities));
    main.label("more").op("ent_op_live").e(ex::str("kid")).v(dst::global_long(KID));
    main.op("vm_op_loop_rel8").rel8("more").v(dst::global_int(LEFT));
    main.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");

    // Set up, untimed: the entities as globals' coroutines, and the
    // kernel's two frames before the timed ones (the second's messages wait).
    const std::string setup = "q, qn, count = {}, 0, 0\n"
                              "local function kid() local i = count count = count + 1\n"
                              "  local x, vx, n, s = (i & 511) + 100, (i & 3) + 1, 0, 0\n"
                              "  coroutine.yield()\n"
                              "  while true do x = x + vx n = n + 1 s = s + x\n"
                              "    if x > 1000 or x < 8 then vx = -vx end\n"
                              "    qn = qn + 1 q[qn] = x coroutine.yield() end end\n"
                              "kids = {} for i = 1, 1000 do kids[i] = coroutine.wrap(kid) kids[i]() end\n"
                              "for i = 1, 1000 do kids[i]() end qn = 0 for i = 1, 1000 do kids[i]() end\n";
    const std::string lua = "local q, kids, sum = q, kids, 0\n"
                            "for f = 1, " + std::to_string(frames) + " do\n"
                            "  for j = 1, qn do sum = sum + q[j] end qn = 0\n"
                            "  for i = 1, 1000 do kids[i]() end end\n"
                            "return sum % (1 << 26)";
    double ours = 0, theirs = 0;
    std::string got, want;
    for (auto _ : state) {
        Game g;
        g.add(ProgramImage("kid").with_code(kid.bytes()).with_vars(0x100));
        g.add(ProgramImage("main").with_code(main.bytes()).with_message(handler.bytes()).with_vars(0x200)
                  .with_handles(kEntities + 100).with_stack(64, 4200));
        g.run(1);
        g.m().put32(g.k().main_ctx + MAIN, static_cast<std::uint32_t>(g.k().main_handle));
        // Each entity's first turn sets it up.
        g.step();
        g.m().put32(g.k().main_ctx + SUM, 0);
        ours += bench::kernel_seconds([&] { g.step(frames); });
        theirs += bench::lua_seconds(setup, lua, &want);
        got = long_text(g.glong(SUM));
        if (got != want) break;
    }
    if (got != want) state.SkipWithError(("the kernel summed " + got + ", Lua " + want).c_str());
    report(state, ours, theirs, static_cast<double>(frames) * kEntities * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EntitiesVsLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(200)->Arg(5);

// A 257-element local long array, elements 1 to 256 in each pass:
// a[i] += i; s += a[i].
void BM_ArrayVsLua(benchmark::State& state) {
    const auto passes = static_cast<std::int32_t>(state.range(0));
    constexpr std::uint16_t A = 0x100, I = 0x80, LEFT = 0x84, S = 0x88, PASSES = 0x8C;
    Asm a = yielding_first();
    a.op("var_op_array_header").w(A).raw({0, 0x00}).w(4).d(257 * 4);
    a.let(dst::local_long(S), ex::num(0));
    a.let(dst::local_long(PASSES), ex::num(passes));
    a.label("pass").let(dst::local_long(I), ex::num(1));
    a.let(dst::local_long(LEFT), ex::num(256));
    a.label("elem");
    a.op("vm_op_add").e(ex::local_long(I));
    a.raw({dest::compound, xc::load_local_long, I, 0, xc::end, dest::local_long_elem, A & 0xFF, A >> 8});
    a.op("vm_op_add").e(ex::compound({ex::local_long(I), ex::load(ex::LOCAL_LONG_ELEM, A)})).v(dst::local_long(S));
    a.op("vm_op_add").e(ex::num(1)).v(dst::local_long(I));
    a.op("vm_op_loop_rel8").rel8("elem").v(dst::local_long(LEFT));
    a.op("vm_op_loop_rel8").rel8("pass").v(dst::local_long(PASSES));
    a.yield();
    const std::string lua = "local a, s = {}, 0 for i = 1, 256 do a[i] = 0 end\n"
                            "for p = 1, " + std::to_string(passes) + " do for i = 1, 256 do\n"
                            "  a[i] = a[i] + i s = s + a[i] end end return s % (1 << 26)";
    race(state, a, 0x100 + 257 * 4 + 16, lua, [&](Game& g) { return long_text(g.glong(S)); }, 256.0 * passes);
}
BENCHMARK(BM_ArrayVsLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(20'000)->Arg(200);

// A string of 20 numbers' text, appended one after another, built again in
// each pass.
void BM_AppendsVsLua(benchmark::State& state) {
    const auto passes = static_cast<std::int32_t>(state.range(0));
    constexpr std::uint16_t T = 0x100, NUM = 0x80, LEFT = 0x84, PASSES = 0x88;
    Asm a = yielding_first();
    a.let(dst::local_long(PASSES), ex::num(passes));
    a.label("pass").let(dst::local_string(T), ex::str(""));
    a.let(dst::local_long(NUM), ex::num(1000));
    a.let(dst::local_long(LEFT), ex::num(20));
    a.label("append").op("vm_op_add").e(ex::compound({ex::local_long(NUM), ex::STR})).v(dst::local_string(T));
    a.op("vm_op_add").e(ex::num(37)).v(dst::local_long(NUM));
    a.op("vm_op_loop_rel8").rel8("append").v(dst::local_long(LEFT));
    a.op("vm_op_loop_rel8").rel8("pass").v(dst::local_long(PASSES));
    a.yield();
    const std::string lua = "local t for p = 1, " + std::to_string(passes) +
                            " do t = '' local n = 1000 for j = 1, 20 do t = t .. n n = n + 37 end end return t";
    race(state, a, 0x300, lua, [&](Game& g) { return text_at(g.m(), g.k().main_ctx + T); }, static_cast<double>(passes));
}
BENCHMARK(BM_AppendsVsLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(200'000)->Arg(2'000);

// A subroutine that adds one and returns, called in a counted loop.
void BM_CallVsLua(benchmark::State& state) {
    const auto calls = static_cast<std::int32_t>(state.range(0));
    constexpr std::uint16_t X = 0x80, LEFT = 0x84;
    Asm a = yielding_first();
    a.let(dst::local_long(X), ex::num(0));
    a.op("vm_op_let").e(ex::num(calls)).v(dst::local_long(LEFT));
    a.label("again").op("vm_op_call_rel8").rel8("inc");
    a.op("vm_op_loop_rel8").rel8("again").v(dst::local_long(LEFT));
    a.yield();
    a.label("inc").op("vm_op_add").e(ex::num(1)).v(dst::local_long(X));
    a.op("vm_op_return");
    const std::string lua = "local function inc(x) return x + 1 end local x = 0 for i = 1, " +
                            std::to_string(calls) + " do x = inc(x) end return x % (1 << 26)";
    race(state, a, 0x100, lua, [&](Game& g) { return long_text(g.glong(X)); }, static_cast<double>(calls));
}
BENCHMARK(BM_CallVsLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(10'000'000)->Arg(100'000);

// The counted loop of BM_TightLoopVsLua (vm_bench.cpp) with the fast paths
// off: what every statement costs on the general path.
void BM_GeneralPathVsLua(benchmark::State& state) {
    const auto passes = static_cast<std::int32_t>(state.range(0));
    constexpr std::uint16_t X = 0x80, LEFT = 0x84;
    Asm a = yielding_first();
    a.let(dst::local_long(X), ex::num(0));
    a.op("vm_op_let").e(ex::num(passes)).v(dst::local_long(LEFT));
    a.label("inner").op("vm_op_add").e(ex::num(1)).v(dst::local_long(X));
    a.op("vm_op_loop_rel8").rel8("inner").v(dst::local_long(LEFT));
    a.yield();
    const std::string lua = "local x = 0 for i = 1, " + std::to_string(passes) + " do x = x + 1 end return x % (1 << 26)";
    race(state, a, 0x100, lua, [&](Game& g) { return long_text(g.glong(X)); }, static_cast<double>(passes), false);
}
BENCHMARK(BM_GeneralPathVsLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(20'000'000)->Arg(200'000);

}  // namespace
}  // namespace orvane

// The evaluator: a mixed expression of loads, a multiply, an add and a
// compare, evaluated straight from the byte-code stream.
#include <benchmark/benchmark.h>

#include "kernel/arena.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/resource.h"
#include "tests/support/assembler.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using namespace test;

void BM_MixedExpression(benchmark::State& state) {
    GameDir dir;
    TestKernel t;
    t.host.files.set_game_dir(dir.path());
    dir.write_program(ProgramImage("main").with_vars(0x200).with_handles(8));
    t.start();
    res_load_main(t.k);
    Kernel& k = t.k;
    k.cur_entity = ent_handle_record(k, k.main_handle);
    k.mem.put32(k.main_ctx + 0x80, 7 * 64);
    k.mem.put16(k.main_ctx + 0x84, 3);
    k.mem.put16(k.main_ctx + 0x88, 40);
    // ((long * int) + global int) > 50
    const Expr e = ex::bin(ex::bin(ex::bin(ex::local_long(0x80), ex::MUL, ex::local_int(0x84)), ex::ADD,
                                   ex::global_int(0x88)),
                           ex::GT, ex::num(50));
    const Addr code = k.mem.map(0x1000, "expression");
    k.mem.write(code, e.code);
    std::int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            k.pc = code;
            benchmark::DoNotOptimize(expr_eval_raw(k));
        }
        n += 1000;
    }
    if (k.acc != kTrue) state.SkipWithError("wrong result");
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_MixedExpression)->Iterations(10000);  // 10^7 evaluations

}  // namespace
}  // namespace orvane

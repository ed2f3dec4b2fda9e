// Saving and loading a state of 2,000 allocated arrays, against writing and
// reading the same bytes through the file service in the same run.
#include <benchmark/benchmark.h>

#include "kernel/arena.h"
#include "kernel/entity_ops.h"
#include "kernel/file.h"
#include "kernel/resource.h"
#include "kernel/save.h"
#include "tests/support/assembler.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

constexpr int kArrays = 2000;
constexpr std::int32_t kFlags = 0x47;  // system values, resources, entities, palettes

struct Fixture {
    test::GameDir dir;
    test::TestKernel t{18'000'000, 1};
    Addr code = 0;
    std::uint32_t bytes = 0;

    Fixture() {
        t.host.files.set_game_dir(dir.path());
        dir.write_program(test::ProgramImage("main").with_vars(0x200).with_handles(kArrays + 64));
        t.start();
        Kernel& k = t.k;
        res_load_main(k);
        k.cur_entity = ent_handle_record(k, k.main_handle);
        for (int i = 0; i < kArrays; ++i) mem_alloc(k, 64 + 16 * (i % 8), Handle::T_DATA | Handle::ZERO_FILL);
        code = k.mem.map(16, "statement");
        k.mem.write(code, test::ex::num(kFlags).code);
        op(save_op_save, 0x300);
        bytes = static_cast<std::uint32_t>(dir.read("s.sav").size());
    }
    void op(void (*fn)(Kernel&), std::uint32_t mode) {
        Kernel& k = t.k;
        file_open(k, "s.sav", mode);
        k.pc = code;
        fn(k);
        k.cur_entity = ent_handle_record(k, k.main_handle);
        file_close_current(k);
    }
};

void BM_SaveAndLoad(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.op(save_op_save, 0x300);
        f.op(save_op_load, 0);
    }
    state.counters["bytes"] = f.bytes;
    if (!f.t.host.errors_.empty()) state.SkipWithError("the round trip reported errors");
}
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMillisecond);

// The yardstick: the save's bytes written and read back through the file
// service, from and into the arena.
void BM_FileBytesOfTheSave(benchmark::State& state) {
    Fixture f;
    Kernel& k = f.t.k;
    const Addr from = k.arena.top;
    for (auto _ : state) {
        file_open(k, "y.dat", 0x300);
        file_write_chunked(k, from, f.bytes);
        file_close_current(k);
        file_open(k, "y.dat", 0);
        file_read_current(k, from, f.bytes);
        file_close_current(k);
    }
    state.counters["bytes"] = f.bytes;
}
BENCHMARK(BM_FileBytesOfTheSave)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

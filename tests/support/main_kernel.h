// A kernel with the main entity loaded and running, for code evaluated
// outside the fetch loop (the evaluator's tests and benchmarks).
#pragma once

#include "kernel/entity_ops.h"
#include "kernel/resource.h"
#include "kernel/vm.h"
#include "tests/support/assembler.h"
#include "tests/support/test_host.h"

namespace orvane::test {

struct MainKernel {
    GameDir dir;
    TestKernel t;

    MainKernel() {
        t.host.files.set_game_dir(dir.path());
        dir.write_program(ProgramImage("main").with_vars(0x200).with_handles(8));
        t.start();
        res_load_main(t.k);
        t.k.cur_entity = ent_handle_record(t.k, t.k.main_handle);
    }
};

}  // namespace orvane::test

// The collision test with an object probe: in this version it never moves
// the entity and never hits anything, so an animation played through its
// collision opcode finds no obstacle and no result.
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/kernel.h"

namespace orvane {

void col_test_with_object(Kernel& k, const ObjOperand& probe) {
    constexpr std::string_view line =
        "collision tests with an object have no effect in this version: the entity passes through everything";
    if (k.first_time(line)) k.host.log->log(line);
    k.col->seen = {k.col->p, probe.found() ? probe.ptr : 0, k.col->seen.tests + 1};
    col_results_clear(k);
    col_results_end(k);
}

}  // namespace orvane

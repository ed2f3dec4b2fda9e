// What the fetch loop's general form (vm_fetch.cpp) and its fast form
// (vm_fast.cpp) share: the host's opcode budget and the general path of one
// statement.
#pragma once

#include <cstdint>

#include "kernel/variant.h"
#include "kernel/vm.h"

namespace orvane {

// The tables a kernel dispatches through: its program's twins' or the shared ones.
inline const OpEntry* vm_main_ops(const Kernel& k) {
    const OpcodeTwins* t = k.variant->kernel->opcode_twins;
    return t != nullptr ? t->main.data() : kMainOps.data();
}
inline const OpEntry* vm_escape_ops(const Kernel& k) {
    const OpcodeTwins* t = k.variant->kernel->opcode_twins;
    return t != nullptr ? t->escape.data() : kEscapeOps.data();
}

// The host's opcode budget as the fetch loop counts it down; the fast form
// keeps it in a register while it runs.
struct Countdown {
    Kernel& k;
    std::uint64_t& left;
    explicit Countdown(Kernel& kernel) : k(kernel), left(kernel.op_budget) {}
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;
    ORVANE_INLINE void step() {
        // One step per opcode, tested only when it runs out.
        if (left-- == 0) [[unlikely]] spent();
    }
    // The same, for a caller that holds the kernel: its budget is `left`,
    // reached without loading the reference from the countdown.
    ORVANE_INLINE void step(Kernel& kernel) {
        if (kernel.op_budget-- == 0) [[unlikely]] spent();
    }
    [[noreturn, gnu::cold, gnu::noinline]] void spent() {
        left = 0;
        k.op_budget_spent = true;
        vm_abort(k);
    }
};

// The general path of one statement at k.pc: the image check, then the
// routine of its opcode in `ops`, the kernel's main table. Out of line, so
// that the fast form pays no prologue for it.
[[gnu::noinline]] void vm_statement(Kernel& k, Countdown& budget, const OpEntry* ops);
// Statements on the general path only, until one yields.
void vm_general_loop(Kernel& k, Countdown& budget, const OpEntry* ops);

}  // namespace orvane

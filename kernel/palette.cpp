// The palette. Palette changes and fades have no effect in this version:
// there is no displayed palette yet, only the base index the scripts set.
#include "kernel/palette.h"

#include "kernel/expr.h"
#include "kernel/kernel.h"

namespace orvane {

Addr pal_displayed(Kernel&) { return 0; }

void pal_forget_sent(Kernel&) {}

void pal_apply_item(Kernel& k, Addr, std::int32_t) {
    constexpr std::string_view line = "a palette change has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

void pal_op_set_base(Kernel& k) { k.pal.base = expr_eval_int(k); }

}  // namespace orvane

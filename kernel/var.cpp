#include "kernel/var.h"

#include "kernel/expr.h"

namespace orvane {

void var_store(Kernel& k) {
    const std::uint8_t code = k.mem.u8(k.pc++);
    if ((code & 1) || code < 0x06 || code > 0x3A) {
        vm_report_unbuilt(k, 2, code);
        return;
    }
    kStoreOps[(code - 6) >> 1].fn(k);
}

void var_add(Kernel& k) {
    const std::uint8_t code = k.mem.u8(k.pc++);
    if ((code & 1) || code < 0x06 || code > 0x3A) {
        vm_report_unbuilt(k, 2, code);
        return;
    }
    kAddOps[(code - 6) >> 1].fn(k);
}

void var_store_int(Kernel& k, std::int32_t v) {
    k.acc = sv_from_int(v);
    var_store(k);
}

void var_not_built(Kernel& k) { vm_report_unbuilt(k, 2, k.mem.u8(k.pc - 1)); }

namespace {

Addr local(Kernel& k) { return vm_ctx(k) + vm_w(k); }
// Global stores read the offset as unsigned.
Addr global(Kernel& k) { return k.main_ctx + vm_w(k); }

// Scalar stores keep the low 8 or 16 bits of the integer part; longs the
// raw value. var_result keeps what was stored, at its width, for the loops.
void store_short(Kernel& k, Addr a) {
    k.mem.put8(a, static_cast<std::uint32_t>(sv_int(k.acc)));
    k.var_result = k.mem.s8(a);
}
void store_int(Kernel& k, Addr a) {
    k.mem.put16(a, static_cast<std::uint32_t>(sv_int(k.acc)));
    k.var_result = k.mem.s16(a);
}
void store_long(Kernel& k, Addr a) {
    k.mem.put32(a, static_cast<std::uint32_t>(k.acc));
    k.var_result = k.mem.s32(a);
}
void add_short(Kernel& k, Addr a) {
    k.mem.put8(a, k.mem.u8(a) + static_cast<std::uint32_t>(sv_int(k.acc)));
    k.var_result = k.mem.s8(a);
}
void add_int(Kernel& k, Addr a) {
    k.mem.put16(a, k.mem.u16(a) + static_cast<std::uint32_t>(sv_int(k.acc)));
    k.var_result = k.mem.s16(a);
}
void add_long(Kernel& k, Addr a) {
    k.mem.put32(a, k.mem.u32(a) + static_cast<std::uint32_t>(k.acc));
    k.var_result = k.mem.s32(a);
}

}  // namespace

void var_store_local_short(Kernel& k) { store_short(k, local(k)); }
void var_store_local_int(Kernel& k) { store_int(k, local(k)); }
void var_store_local_long(Kernel& k) { store_long(k, local(k)); }
void var_store_global_short(Kernel& k) { store_short(k, global(k)); }
void var_store_global_int(Kernel& k) { store_int(k, global(k)); }
void var_store_global_long(Kernel& k) { store_long(k, global(k)); }
void var_add_local_short(Kernel& k) { add_short(k, local(k)); }
void var_add_local_int(Kernel& k) { add_int(k, local(k)); }
void var_add_local_long(Kernel& k) { add_long(k, local(k)); }
void var_add_global_short(Kernel& k) { add_short(k, global(k)); }
void var_add_global_int(Kernel& k) { add_int(k, global(k)); }
void var_add_global_long(Kernel& k) { add_long(k, global(k)); }

void var_store_push(Kernel& k) { expr_push(k, k.acc); }

}  // namespace orvane

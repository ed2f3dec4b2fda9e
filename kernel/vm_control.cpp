// Script control: the settings statements, the statements that only consume
// their operands, and the stream checks they and the switches share.
#include "kernel/vm.h"

#include "kernel/expr.h"
#include "kernel/obj.h"

namespace orvane {

// Tells whether n more bytes from pc lie inside the running image, and on failure parks pc at the
// image's end. With a 100-byte image and pc at offset 96, n = 4 fits, while n = 5 fails and leaves
// pc at offset 100.
bool vm_code_fits(Kernel& k, std::uint64_t n) {
    // The middle test keeps the last subtraction from wrapping; a zero code_size fails even for n
    // = 0.
    if (k.code_size != 0 && k.pc - k.code_base <= k.code_size && n <= k.code_size - (k.pc - k.code_base))
        return true;
    k.pc = k.code_base + k.code_size;
    return false;
}

void vm_skip_ints(Kernel& k, int n) {
    // Operands are evaluated, not stepped over by a byte count, since an expression's length
    // depends on its codes.
    for (int i = 0; i < n; ++i) expr_eval_int(k);
}

// The cast keeps the low 8 bits: 256 stores 0, -1 stores 255.
void vm_op_set_frame_period(Kernel& k) { k.frame_period = static_cast<std::uint8_t>(expr_eval_int(k)); }
void vm_op_message_pass_mode(Kernel& k) { k.msg_pass_mode = static_cast<std::uint8_t>(expr_eval_int(k)); }

// Each count here must match the statement's encoded operands, or the next fetch would start
// inside an operand.
void vm_op_skip_int_34(Kernel& k) { vm_skip_ints(k, 1); }
void vm_op_skip_int_d9(Kernel& k) { vm_skip_ints(k, 1); }
void vm_op_skip_4_ints_esc21(Kernel& k) { vm_skip_ints(k, 4); }
void vm_op_skip_object_esc0e(Kernel& k) { obj_getobj(k); }
void vm_op_store_unread_80(Kernel& k) { vm_skip_ints(k, 1); }
void vm_op_skip_2_ints_79(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7a(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7b(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7c(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7e(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7f(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_82(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_d8(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_4_ints_6c(Kernel& k) { vm_skip_ints(k, 4); }
void vm_op_skip_4_ints_6d(Kernel& k) { vm_skip_ints(k, 4); }
void vm_op_skip_5_ints_6b(Kernel& k) { vm_skip_ints(k, 5); }

void vm_op_skip_string_da(Kernel& k) { expr_eval_string_reset(k); }

}  // namespace orvane

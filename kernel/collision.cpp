// The collision opcodes: the 2-D pick of a box at a point of the current
// screen.
#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

std::unique_ptr<ColState> col_new_state() { return std::make_unique<ColState>(); }

void col_op_pick_at_point(Kernel& k) {
    const std::int32_t x = expr_eval_int(k), y = expr_eval_int(k);
    const Addr sc = scr_current(k);
    Memory& m = k.mem;
    const Addr scene = sc != 0 ? m.get(sc, Screen::scene) : 0;
    if (scene == 0) {
        var_store_int(k, 0);
        return;
    }
    // The probe: a thin box through the point, its long side along the
    // screen's depth.
    const Addr p = k.statics.probe;
    m.fill(p, 0, Obj::kSize);
    const std::uint8_t type = m.get(sc, Screen::type);
    const auto up = static_cast<std::int16_t>(m.get(sc, Screen::centre_y) - y);
    m.set(p, Obj::x, x);
    if (type == 1 || type == 6) m.set(p, Obj::z, std::int32_t{up});
    else if (type >= 2 && type <= 5) m.set(p, Obj::y, std::int32_t{up});
    else m.set(p, Obj::z, y);
    m.set(p, Obj::scene, static_cast<std::uint16_t>(scene - k.main_ctx));
    m.set(p, Obj::kind, Obj::K_BOX);
    m.set(p, Obj::scale, std::uint16_t{256});
    m.set(p, Obj::box_sx, 1);
    m.set(p, Obj::box_sy, type == 2 ? 1 : 2147483647);
    m.set(p, Obj::box_sz, type == 2 ? 2147483647 : 1);
    var_store_int(k, static_cast<std::int32_t>(col_box_pick(k, p, scene)));
}

}  // namespace orvane

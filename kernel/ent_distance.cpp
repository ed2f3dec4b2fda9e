// Sensitive entities frozen while they are far from the running entity and
// woken, with a message, when they come near.
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/message.h"
#include "kernel/obj.h"
#include "kernel/vm.h"

namespace orvane {

// The system message an entity woken by distance receives, as a script integer.
inline constexpr std::uint32_t kActivatedByDistance = 0xFF800001u;

void ent_op_activate_by_distance(Kernel& k) {
    const std::int64_t radius = expr_eval_int(k);
    const std::uint64_t r2 = static_cast<std::uint64_t>(radius * radius);
    Memory& m = k.mem;
    const Addr own = vm_ctx(k) + Entity::kOwnObj;
    const std::int64_t x = m.get(own, Obj::x), y = m.get(own, Obj::y), z = m.get(own, Obj::z);
    const auto sender = static_cast<std::int32_t>(ent_script_handle(k, k.cur_entity));
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        const Addr ctx = mem_object(k, r);
        if (!(m.get(ctx, Entity::flags) & Entity::F_SENSITIVE)) return;
        const Addr o = ctx + Entity::kOwnObj;
        // Whole units, each axis truncated.
        const std::int64_t dx = (m.get(o, Obj::x) - x) / 64, dy = (m.get(o, Obj::y) - y) / 64,
                           dz = (m.get(o, Obj::z) - z) / 64;
        const auto d2 = static_cast<std::uint64_t>(dx * dx + dy * dy + dz * dz);
        const bool frozen = m.get(ctx, Entity::state) & Entity::FREEZE;
        if (d2 > 0xFFFFFFFFu || d2 >= r2) {
            if (!frozen) ent_set_state(m, ctx, Entity::FREEZE);
            return;
        }
        if (!frozen) return;
        ent_set_state(m, ctx, 0, Entity::FREEZE);
        const std::uint32_t handle = ent_script_handle(k, r);
        ent_post_message(k, handle, sv_from_int(static_cast<std::int32_t>(kActivatedByDistance)));
        ent_post_message(k, handle, sender);
    });
}

}  // namespace orvane

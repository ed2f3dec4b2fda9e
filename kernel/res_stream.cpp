// Programs streamed by distance: sensitive entities of the running entity's
// Scene are halted and their programs unloaded when they are far, and
// reloaded and resumed when they come near again.
//
// Loading and unloading move the arena's blocks, so the walk goes by handle
// records (which stay put) and reads every context and position afresh.
#include <string>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/message.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/vm.h"

namespace orvane {

// The system message a reloaded entity receives, as a script integer,
// followed by its own handle.
inline constexpr std::uint32_t kReloadedByDistance = 0xFF800006u;

namespace {

// An 8-byte name as a string, to its first zero.
std::string name_at(const Memory& m, Addr name) {
    std::string s;
    for (Addr i = 0; i < 8; ++i) {
        const char c = static_cast<char>(m.u8(name + i));
        if (c == '\0') break;
        s += c;
    }
    return s;
}

std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

void res_op_stream_by_distance(Kernel& k) {
    const std::int64_t ri = expr_eval_int(k), ro = expr_eval_int(k);
    // Squares in 64 bits: an outer radius past 46,340 raw units would wrap.
    const std::uint64_t ri2 = static_cast<std::uint64_t>(ri * ri), ro2 = static_cast<std::uint64_t>(ro * ro);
    Memory& m = k.mem;
    const Addr running = k.cur_entity;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        if (r == running) return;
        const Addr ctx = mem_object(k, r), me = mem_object(k, running);
        if (!(m.get(ctx, Entity::flags) & Entity::F_SENSITIVE) || m.get(ctx, Entity::scene) != m.get(me, Entity::scene))
            return;
        const Addr o = ctx + Entity::kOwnObj, mo = me + Entity::kOwnObj;
        const std::int64_t d[3] = {std::int64_t{m.get(o, Obj::x)} - m.get(mo, Obj::x),
                                   std::int64_t{m.get(o, Obj::y)} - m.get(mo, Obj::y),
                                   std::int64_t{m.get(o, Obj::z)} - m.get(mo, Obj::z)};
        const auto d2 = static_cast<std::uint64_t>(d[0] * d[0]) + static_cast<std::uint64_t>(d[1] * d[1]) +
                        static_cast<std::uint64_t>(d[2] * d[2]);
        const bool far = abs64(d[0]) >= ro || abs64(d[1]) >= ro || abs64(d[2]) >= ro || d2 >= ro2;
        const bool halted = m.get(ctx, Entity::state) & Entity::HALT;
        if (far && !halted) {
            const Addr prog = m.get(ctx, Entity::program);
            m.set(prog, Program::flags, static_cast<std::uint8_t>(m.get(prog, Program::flags) | Program::FLAG_STREAM_UNLOAD));
            res_halt_for_reload(k, ctx, prog);
        } else if (!far && d2 < ri2 && halted) {
            k.load_mode = 0;
            const Addr prog = res_get(k, name_at(m, ctx + Entity::kOwnName));
            // A program that cannot be had leaves its entity halted.
            if (prog == 0) return;
            res_relocate_entities(k, prog);
            const std::uint32_t handle = ent_script_handle(k, r);
            ent_post_message(k, handle, sv_from_int(static_cast<std::int32_t>(kReloadedByDistance)));
            ent_post_message(k, handle, static_cast<std::int32_t>(handle));
        }
    });
    // The marked programs go, except the one the running entity runs: its
    // code must not run from freed memory. Its mark is cleared instead.
    const Addr own_prog = m.get(mem_object(k, running), Entity::program);
    mem_for_each(k, Handle::RES_HEAD, [&](Addr r) {
        if (m.get(r, Handle::type) != Handle::T_PROGRAM) return;
        const Addr prog = mem_block(k, r);
        const std::uint8_t flags = m.get(prog, Program::flags);
        if (!(flags & Program::FLAG_STREAM_UNLOAD)) return;
        m.set(prog, Program::flags, static_cast<std::uint8_t>(flags & ~Program::FLAG_STREAM_UNLOAD));
        const std::string name = name_at(m, prog + Program::kName);
        // "main" holds every entity's globals: it is never streamed out.
        if (prog != own_prog && name != "main") res_unload(k, name, 2);
    });
}

}  // namespace orvane

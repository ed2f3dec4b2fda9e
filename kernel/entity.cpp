#include "kernel/entity.h"

#include "kernel/arena.h"
#include "kernel/entity_ops.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/expr.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

Addr ent_handle_record(const Kernel& k, std::uint32_t handle) {
    const ArenaState& ar = k.arena;
    if (handle % Handle::kSize != 0 || handle < Handle::kSize * Handle::FIRST_FREE) return 0;
    if (handle / Handle::kSize >= ar.count) return 0;
    const Addr rec = ar.table + handle;
    if (k.mem.get(rec, Handle::type) != Handle::T_ENTITY || k.mem.get(rec, Handle::pool) != Handle::POOL_BOTTOM)
        return 0;
    return rec;
}

Addr ent_create(Kernel& k, Addr program, Addr creator) {
    Memory& m = k.mem;
    const std::uint32_t s = m.get(program, Program::stack_size), q = m.get(program, Program::queue_size);
    // The loader has checked that the header part fits a signed 16-bit offset.
    const auto header = static_cast<std::uint16_t>(Entity::kHeaderSize + s + q);
    const std::uint32_t vars = m.get(program, Program::var_size);
    // The entity itself uses the first 0x7C bytes of its variables; a smaller
    // area would put them past the block. The stored size stays the program's.
    const std::uint32_t room = vars < Entity::kOwnVars ? Entity::kOwnVars : vars;
    // Summed in 64 bits: a variable size near 4 GiB must not wrap to a
    // small block that the header writes would pass.
    const Alloc a = mem_alloc(k, std::uint64_t{header} + room, Handle::T_ENTITY | Handle::ZERO_FILL);
    if (a.record == 0) return 0;
    const Addr ctx = a.block + header;
    m.set(a.record, Handle::obj, static_cast<std::int32_t>(ctx - a.record));

    const std::uint16_t handle = ent_script_handle(k, a.record);
    const auto base = static_cast<std::int16_t>(-(Entity::kHeaderSize + static_cast<std::int32_t>(q)));
    m.set(ctx, Entity::var_size, static_cast<std::uint16_t>(vars));
    m.set(ctx, Entity::program, program);
    m.set(ctx, Entity::group, handle);
    m.set(ctx + Entity::kOwnObj, Obj::owner, handle);
    m.set(ctx, Entity::stack_base, base);
    m.set(ctx, Entity::stack_pos, base);
    m.set(ctx, Entity::queue_read, base);
    m.set(ctx, Entity::queue_write, base);
    m.set(ctx, Entity::stack_limit, static_cast<std::int16_t>(base - static_cast<std::int32_t>(s)));
    m.copy(ctx + Entity::kOwnName, program + Program::kName, 8);
    m.set(ctx, Entity::pc, Program::resolve(m, program, Program::main_code));
    m.set(ctx, Entity::flags, Entity::F_ACCEPTS);
    const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail;
    m.set(head, Obj::list_prev, head);
    m.set(head, Obj::list_next, tail);
    m.set(tail, Obj::list_prev, head);
    m.set(tail, Obj::list_next, tail);
    m.set(ctx, Entity::obj_size, static_cast<std::uint8_t>(Obj::kSize));

    if (creator != 0) {
        const Addr own = creator + Entity::kOwnObj, mine = ctx + Entity::kOwnObj;
        // The running entity's own record names it for certain; the owner word
        // of its Obj is a variable that scripts can change.
        const bool running = k.cur_entity != 0 && creator == vm_ctx(k);
        m.set(ctx, Entity::creator,
              running ? ent_script_handle(k, k.cur_entity) : m.get(creator + Entity::kOwnObj, Obj::owner));
        m.copy(mine + Obj::x.off, own + Obj::x.off, 12);   // position
        m.copy(mine + Obj::ax.off, own + Obj::ax.off, 6);  // angles
        m.copy(mine + Entity::kSpeed, own + Entity::kSpeed, 6);
        m.set(mine, Obj::draw_flags, m.get(own, Obj::draw_flags));  // the put attribute
        m.set(ctx, Entity::screen, m.get(creator, Entity::screen));
        m.set(ctx, Entity::scene, m.get(creator, Entity::scene));
        m.set(ctx, Entity::font, m.get(creator, Entity::font));
    }
    return ctx;
}

void ent_kill(Kernel& k, std::uint32_t handle, std::uint8_t erase) {
    const Addr rec = ent_handle_record(k, handle);
    if (rec == 0) return;
    // The main entity's variables hold every screen and scene: its death by
    // any route is the kernel's end.
    if (handle == k.main_handle) vm_abort(k);
    obj_release_all(k, mem_object(k, rec), erase);
    if (rec != k.cur_entity) {
        mem_free(k, rec);
        return;
    }
    // The running entity dies: the walk goes on with the one that followed
    // it, so the current entity becomes its predecessor.
    k.cur_entity = k.mem.get(rec, Handle::prev);
    mem_free(k, rec);
    k.turn_ended = true;
    k.yield = true;
}

void ent_rebase_code(Kernel& k, Addr ctx, Addr delta) {
    Memory& m = k.mem;
    m.set(ctx, Entity::program, m.get(ctx, Entity::program) + delta);
    m.set(ctx, Entity::pc, m.get(ctx, Entity::pc) + delta);
    if (const Addr cp = m.get(ctx, Entity::checkpoint_pc); cp != 0) m.set(ctx, Entity::checkpoint_pc, cp + delta);
    // The live return addresses, from the stack position up to its base.
    const std::int32_t base = m.get(ctx, Entity::stack_base);
    for (std::int32_t off = m.get(ctx, Entity::stack_pos); off < base; off += 4) {
        const Addr e = ctx + static_cast<Addr>(off);
        m.put32(e, m.u32(e) + delta);
    }
}

void obj_release_all(Kernel& k, Addr, std::uint8_t erase) {
    // The objects' sounds, transforms and images are released by the object
    // operations; what stays here is the erase flag they read.
    k.obj_erase_flag = erase;
}

}  // namespace orvane

// --- opcodes -----------------------------------------------------------------

namespace orvane {

namespace {

void live(Kernel& k) {
    expr_eval_string_reset(k);
    const std::string name = expr_string(k, k.str_a);
    const ResFound f = res_find_program(k, name);
    std::uint32_t handle = 0;
    if (f.block == 0) {
        con_report_error(k, KernelError::LiveWithoutLoad);
    } else if (const Addr ctx = ent_create(k, f.block, vm_ctx(k)); ctx != 0) {
        handle = k.mem.get(ctx + Entity::kOwnObj, Obj::owner);
    }
    // Handles are stored raw, not as script numbers.
    k.acc = static_cast<std::int32_t>(handle);
    var_store(k);
}

void kill(Kernel& k, std::uint8_t erase) {
    const std::int32_t h = static_cast<std::int16_t>(expr_eval_raw(k) & 0xFFFF);
    if (h > 0) ent_kill(k, static_cast<std::uint32_t>(h), erase);
}

}  // namespace

void ent_op_live(Kernel& k) { live(k); }
void ent_op_live_variant(Kernel& k) { live(k); }
void ent_op_kill(Kernel& k) { kill(k, 1); }
void ent_op_kill_no_erase(Kernel& k) { kill(k, 0); }

void ent_op_die(Kernel& k) {
    if (k.cur_entity == 0 || ent_script_handle(k, k.cur_entity) == k.main_handle) vm_abort(k);
    ent_kill(k, ent_script_handle(k, k.cur_entity), 1);
}

void ent_op_yield(Kernel& k) { k.yield = true; }

void vm_op_return(Kernel& k);

void ent_op_return_and_yield(Kernel& k) {
    if (k.in_main_code) vm_op_return(k);
    k.yield = true;
}

}  // namespace orvane

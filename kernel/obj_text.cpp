// The Font table's define and select, and the text objects that the
// console's printers append strings to.
#include <algorithm>

#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/console_state.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/font.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

// The entity whose variables hold the address, or 0.
Addr holder_of(Kernel& k, Addr at) {
    return mem_for_each(k, Handle::ENT_HEAD, [&](Addr rec) {
        const Addr ctx = mem_object(k, rec);
        return at >= ctx && at < var_area_end(k, ctx);
    });
}

}  // namespace

void obj_op_set_font(Kernel& k) { k.mem.set(vm_ctx(k), Entity::font, static_cast<std::uint8_t>(expr_eval_int(k))); }

void obj_op_define_font(Kernel& k) {
    Memory& m = k.mem;
    const std::int32_t n = expr_eval_int(k);
    std::int32_t v[7];
    for (std::int32_t& e : v) e = expr_eval_int(k);
    const std::int32_t flags = v[0], spare = v[1], first = v[2], item = v[3], spacing = v[5], height = v[6];
    std::int32_t count = v[4];
    // A number past the 16 records would name memory beyond the table: the
    // operands are read and nothing changes.
    if (n < 0 || n >= Font::kCount) return;
    const Addr ctx = vm_ctx(k), f = k.statics.font_table + static_cast<Addr>(n) * Font::kSize;
    m.set(f, Font::owner, m.get(ctx + Entity::kOwnObj, Obj::owner));
    m.copy(f + Font::kOwnerName, ctx + Entity::kOwnName, 8);
    m.set(f, Font::flags, static_cast<std::uint32_t>(flags));
    m.set(f, Font::spare, static_cast<std::uint8_t>(spare));
    m.set(f, Font::first, first);
    m.set(f, Font::item, static_cast<std::uint16_t>(item));
    Addr glyphs = static_cast<Addr>(item);  // a negative number is kept as it is
    if (item >= 0) {
        const ItemRef r = res_item(k, static_cast<std::uint32_t>(item));
        glyphs = r.slot;
        // The glyphs end with the program's items: a count past them is cut.
        if (r.slot != 0) {
            const bool from_main = k.put->from_main || k.cur_entity == 0;
            const Addr prog = m.get(from_main ? k.main_ctx : ctx, Entity::program);
            const std::int32_t left = static_cast<std::int32_t>(m.get(prog, Program::item_count)) - (item & 0xFFFF);
            count = std::min(count, left);
        }
    }
    m.set(f, Font::glyphs, glyphs);
    m.set(f, Font::count, count);
    m.set(f, Font::spacing, spacing);
    m.set(f, Font::line_height, height);
}

void obj_op_open_text(Kernel& k) {
    k.put->from_main = false;
    const ObjOperand o = obj_getobj(k);
    std::int32_t pos[3];
    for (std::int32_t& e : pos) e = expr_eval_raw(k);
    const std::int32_t attr = expr_eval_int(k);
    OpenText& t = k.con->text;
    t.owner = 0;
    if (!o.found()) return;
    const Addr holder = holder_of(k, o.ptr);
    if (holder == 0) return;
    const Addr ctx = mem_object(k, holder);
    obj_begin_put(k, o);
    k.mem.set(o.ptr, Obj::item, Addr{0});
    t = {ent_script_handle(k, holder), o.ptr - ctx, o.end - ctx, pos[0], pos[1], pos[2],
         static_cast<std::uint8_t>(attr)};
}

void obj_op_text_append_string(Kernel& k) {
    expr_eval_string_reset(k);
    k.con->mode = ConsoleState::kToText;
    con_print_string(k);
}

void obj_op_text_append_string_b9(Kernel& k) { obj_op_text_append_string(k); }

void obj_op_text_append_number(Kernel& k) {
    const std::int32_t n = expr_eval_int(k);
    k.con->mode = ConsoleState::kToText;
    con_print_number(k, n);
}

}  // namespace orvane

// Bitmap variables: two-dimensional byte arrays that a script shows as
// display objects and grabs scaled screen rectangles into, with the header
// below them that the define and rect opcodes fill.
#include <bit>

#include "engine/image_item.h"
#include "engine/sprite.h"
#include "engine/sprite_util.h"
#include "kernel/console.h"
#include "kernel/console_state.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "kernel/screen_state.h"
#include "kernel/var.h"
#include "kernel/variant.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

// The array operand: W names a variable of the running entity; W = 0, the
// next word one of the main entity.
struct ArrayWord {
    Addr ctx = 0;
    std::uint32_t off = 0;
};

ArrayWord read_array(Kernel& k) {
    const std::uint16_t w = vm_w(k);
    if (w == 0) return {k.main_ctx, vm_w(k)};
    return {vm_ctx(k), w};
}

struct Bitmap {
    Addr var = 0;  // 0: none
    std::uint32_t row_length = 0, size = 0;
    std::uint32_t rows() const { return size / row_length; }
};

// The bitmap at the operand's variable, or none after error 0x27. The array
// is used where the variable lies, so its header below it and its pixels
// must both lie in the entity's variables; its descriptor must give two
// dimensions held there (neither allocated nor an alias, whose elements are
// elsewhere) and a row of 1 to size bytes.
Bitmap bitmap_at(Kernel& k, const ArrayWord& a) {
    Memory& m = k.mem;
    Bitmap b;
    if (a.ctx != 0 && a.off >= static_cast<std::uint32_t>(BitmapHeader::kSize)) {
        const Addr var = a.ctx + a.off, area_end = var_area_end(k, a.ctx);
        constexpr std::uint8_t kElsewhere = 0xC0;  // allocated, alias
        if (var < area_end && m.s8(var - 1) == 1 && (m.u8(var - 2) & kElsewhere) == 0) {
            const std::uint32_t row_length = m.u32(var - 8), size = m.u32(var - 12);
            if (row_length != 0 && row_length <= size && size <= area_end - var) b = {var, row_length, size};
        }
    }
    if (b.var == 0) con_report_error(k, KernelError::IncorrectEntry);
    return b;
}

std::uint16_t w16(std::int32_t v) { return static_cast<std::uint16_t>(v); }

// The index of the highest set bit; 0 for 0 and 1.
std::uint16_t top_bit(std::int32_t v) {
    const int width = std::bit_width(w16(v));
    return static_cast<std::uint16_t>(width > 1 ? width - 1 : 0);
}

// The header opcodes' operands: the array, then n integers.
template <std::size_t N>
Bitmap header_operands(Kernel& k, std::int32_t (&v)[N]) {
    const ArrayWord a = read_array(k);
    for (std::int32_t& e : v) e = expr_eval_int(k);
    return bitmap_at(k, a);
}

}  // namespace

void obj_op_bitmap_define(Kernel& k) {
    std::int32_t v[7];
    const Bitmap b = header_operands(k, v);
    if (b.var == 0) return;
    Memory& m = k.mem;
    using namespace BitmapHeader;
    const Addr x = b.var;
    m.set(x, first, static_cast<std::uint8_t>(v[0]));
    m.set(x, zero, std::uint8_t{0});
    m.set(x, second_high, static_cast<std::uint8_t>(v[1] >> 8));
    m.set(x, second_low, static_cast<std::uint8_t>(v[1]));
    m.set(x, owner, m.get(vm_ctx(k) + Entity::kOwnObj, Obj::owner));
    m.set(x, first_index, w16(v[2]));
    m.set(x, last_index, w16(v[2] + v[3] - 1));
    m.set(x, size_a, w16(v[4]));
    m.set(x, size_b, w16(v[5]));
    m.set(x, size_c, w16(v[6]));
    m.set(x, four, std::uint16_t{4});
    m.set(x, zero_word, std::uint16_t{0});
    m.set(x, kind, Obj::K_IMAGE_PTR);
    m.set(x, half_row_length, w16(static_cast<std::int32_t>(b.row_length >> 1)));
    m.set(x, rows, w16(static_cast<std::int32_t>(b.rows())));
    m.set(x, row_length, w16(static_cast<std::int32_t>(b.row_length)));
    m.set(x, rows_again, w16(static_cast<std::int32_t>(b.rows())));
    m.set(x, bit_a, top_bit(v[4]));
    m.set(x, bit_b, top_bit(v[5]));
    m.set(x, bit_c, top_bit(v[6]));
    m.set(x, zero_word_end, std::uint16_t{0});
}

void obj_op_bitmap_rect(Kernel& k) {
    std::int32_t v[6];
    const Bitmap b = header_operands(k, v);
    if (b.var == 0) return;
    const auto set = [&](Field<std::int16_t> f, std::int32_t value) {
        k.mem.set(b.var, f, static_cast<std::int16_t>(value));
    };
    // Halving is an unsigned 16-bit shift.
    set(BitmapHeader::centre_x, v[0] + (w16(v[3] - 1) >> 1));
    set(BitmapHeader::second, v[1]);
    set(BitmapHeader::centre_y, v[2] + (w16(v[5] - 1) >> 1));
    set(BitmapHeader::width, v[3]);
    set(BitmapHeader::fifth, v[4]);
    set(BitmapHeader::height, v[5]);
    set(BitmapHeader::last_x, v[3] - 1);
    set(BitmapHeader::last_y, v[5] - 1);
}

void obj_op_bitmap_show(Kernel& k) {
    const ArrayWord a = read_array(k);
    const ObjOperand o = obj_getobj(k);
    std::int32_t pos[3];
    for (std::int32_t& e : pos) e = expr_eval_raw(k);
    k.put->from_main = false;
    if (!o.found()) return;
    const Bitmap b = bitmap_at(k, a);
    if (b.var == 0) return;
    obj_begin_put(k, o);
    PutState& p = *k.put;
    // The kind is the show's alone: a later put of an item of no known kind
    // keeps the one the last blank, light or volume put left.
    const std::uint8_t kind = p.kind;
    p.kind = Obj::K_IMAGE_PTR;
    p.x = pos[0];
    p.y = pos[1];
    p.z = pos[2];
    obj_put_core(k);
    p.kind = kind;
    if (p.built == 0) return;
    // The object points at the pixels themselves (the arena moves the
    // pointer with the entity); its size is the header's.
    Memory& m = k.mem;
    m.set(o.ptr, Obj::item, b.var);
    m.set(o.ptr, Obj::screen_w, m.get(b.var, BitmapHeader::half_row_length));
    m.set(o.ptr, Obj::screen_h, m.get(b.var, BitmapHeader::rows));
}

void obj_op_bitmap_grab(Kernel& k) {
    const ArrayWord a = read_array(k);
    expr_eval_int(k);
    std::int16_t r[8];
    for (std::int16_t& e : r) e = static_cast<std::int16_t>(expr_eval_int(k));
    const Bitmap b = bitmap_at(k, a);
    if (b.var == 0) return;
    Memory& m = k.mem;
    if (k.con->grab_scratch == 0) k.con->grab_scratch = k.static_alloc(Obj::kSize);
    const Addr scratch = k.con->grab_scratch;
    m.set(scratch, Obj::rect_x1, r[0]);
    m.set(scratch, Obj::rect_y1, r[1]);
    m.set(scratch, Obj::rect_x2, r[2]);
    m.set(scratch, Obj::rect_y2, r[3]);
    // The work screen is scaled into the bitmap, whose bounds and the
    // screen's cut the copy; the clip window and the target are the display
    // pass's again afterwards.
    const ScrRect window = k.scr->clip_window;
    const Surface target = k.target;
    k.scr->clip_window = {r[4], r[5], r[6], r[7]};
    {
        const WorkScreenLock lock(k);
        k.variant->draw2d->draw_scaled(k, scratch, b.var, b.row_length, b.rows());
    }
    k.scr->clip_window = window;
    k.target = target;
}

void obj_op_skip_bitmap_esc1f(Kernel& k) {
    read_array(k);
    vm_skip_ints(k, 2);
}

}  // namespace orvane

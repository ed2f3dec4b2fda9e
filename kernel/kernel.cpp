// The game record: the kernel's start, which has every module build its
// state and gives the statics that records point into; the one place that
// sees every module's state record.
#include "kernel/kernel.h"

#include <stdexcept>
#include <string>

#include "kernel/anim.h"
#include "kernel/anim_state.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/colour_tables.h"
#include "kernel/console.h"
#include "kernel/console_state.h"
#include "kernel/debug.h"
#include "kernel/expr_fast.h"
#include "kernel/film.h"
#include "kernel/font.h"
#include "kernel/input.h"
#include "kernel/input_state.h"
#include "kernel/item.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "engine/backend.h"
#include "engine/faces.h"
#include "engine/fli_state.h"
#include "engine/faces_state.h"
#include "engine/flush.h"
#include "engine/flush_state.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/lighting.h"
#include "engine/lighting_state.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"
#include "sound/voice.h"

namespace orvane {

// The initialisers build every module's state first; the body then checks the host and the
// variant, maps the statics block and carves it up. The steps that receive the kernel itself come
// after the mapping, because they may call static_alloc.
Kernel::Kernel(const KernelHost& h, const Variant& v)
    : host(h),
      variant(&v),
      input(key_new_state()),
      debug(con_new_debug_state()),
      con(con_new_state()),
      pal(pal_new_state()),
      put(obj_new_put_state()),
      anim(anim_new_state()),
      col(col_new_state()),
      scr(scr_new_state()),
      colour_search(pal_new_colour_search()),
      expr_cache(expr_new_cache()),
      mtx(mtx_new_state()),
      flush(g3_new_flush_state()),
      frame3d(g3_new_frame_state()),
      spr(spr_new_state()),
      snd(snd_new_state()),
      fli(std::make_unique<FliState>()) {
    // The network interface may still be null here, since complete() leaves it out, so its users
    // have to test for it.
    if (!host.complete()) throw std::invalid_argument("kernel host: every interface must be given");
    // The first empty slot ends the start with an exception that names it.
    variant_for_each_slot(v, [](const char* slot, bool filled) {
        if (!filled) throw std::invalid_argument(std::string("program variant: no ") + slot);
    });
    // Must come before the first static_alloc, which hands out addresses relative to this base.
    statics.base = mem.map(Statics::kSize, "kernel statics");
    // Each address follows from the order and sizes of the requests before it: the font table
    // takes 16 x 40 = 640 bytes, and a change here moves everything behind it.
    statics.font_table = static_alloc(Font::kSize * Font::kCount);
    statics.voice_table = static_alloc(Voice::kSize * Voice::kCount);
    statics.instrument_slots = static_alloc(32 * 8);
    statics.pointer_save = static_alloc(Statics::kPointerSave);
    statics.load_buf = static_alloc(1024);
    statics.strings = static_alloc(3 * 256);
    statics.value_stack = static_alloc(1020, 4);
    // The sizes match a palette item: 12 bytes up to its triples, then 256 x 3 bytes of colour.
    statics.put_palette = static_alloc(12 + 768);
    // The stages that keep scratch records in the statics take them now.
    g3 = g3_new_state(*this);
    lights = g3_new_light_state(*this);
    statics.view_palette = static_alloc(12 + 768);
    statics.view_palette_slot = static_alloc(4, 4);
    statics.probe = static_alloc(Obj::kSize, 4);
    statics.zero_key = static_alloc(FormItem::kRecordSize, 4);
    // This is byte 3 of the record, one before the pose at 4. With 0xFF, key_coord shifts by (255
    // + 7) mod 256 = 6, so a coordinate of 1 becomes 64.
    mem.put8(statics.zero_key + FormItem::kPose + KeyPose::shift.off, 0xFF);
    statics.film = static_alloc(Film::kSize, 4);
    mem.put32(statics.film + Film::read_pos.off, Film::kNone);
}

// Defined here because deleting a state through its unique_ptr needs the complete type, and
// input.h, for one, only declares InputState.
Kernel::~Kernel() = default;

// Hands out the block front to back and takes nothing back. The alignment must be a power of two
// and applies to the offset: with 1021 bytes used and alignment 4, the next piece starts at 1024.
Addr Kernel::static_alloc(std::uint32_t size, std::uint32_t align) {
    const std::uint32_t at = (statics.used + align - 1) & ~(align - 1);
    // Testing the offset first keeps the unsigned subtraction from wrapping, and comparing the
    // space left avoids an overflow in offset plus size.
    if (at > Statics::kSize || Statics::kSize - at < size) Memory::fault(statics.base + at, size, true);
    statics.used = at + size;
    return statics.base + at;
}

}  // namespace orvane

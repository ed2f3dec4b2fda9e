// Screens: the Screen records in the main entity's variables, the display
// list, the opcodes that set screens up and change them, and the video mode.
// The display pass that draws and presents them is kernel/dirty_rect.cpp.
#include "kernel/screen.h"

#include <algorithm>
#include <array>

#include "kernel/arena.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/input.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/scene.h"
#include "kernel/var.h"
#include "kernel/vm.h"
#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/pick.h"
#include "engine/sprite.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"

namespace orvane {

// The caller owns the new state; every kernel needs one before a screen opcode runs, because
// clipping writes through k.scr without a null test.
std::unique_ptr<ScreenState> scr_new_state() { return std::make_unique<ScreenState>(); }

namespace {

// Keeps the low bits and lets the rest go, with no clamping: 40000 narrowed to 16 signed bits
// becomes -25536. Where a value has to stay in range instead, byte_cap clamps it.
template <class T>
T narrow(std::int32_t v) {
    return static_cast<T>(v);
}

std::uint16_t own_handle(Kernel& k) { return k.mem.get(vm_ctx(k) + Entity::kOwnObj, Obj::owner); }

// Only the moved bit is added, so a hidden screen stays hidden while its parameters change.
void set_moved(Memory& m, Addr sc) {
    m.set(sc, Screen::flags, static_cast<std::uint8_t>(m.get(sc, Screen::flags) | Screen::F_MOVED));
}

// The offsets of the display list, head first. A next word that leaves the
// variables or names a screen already walked ends the list there, so that
// no next word a script wrote makes a walk go on for ever.
std::vector<std::uint16_t> listed_offsets(Kernel& k) {
    // The result doubles as the record of screens already seen, which the loop searches before it
    // takes another.
    std::vector<std::uint16_t> out;
    for (std::uint16_t off = k.display_list; off != 0;) {
        const Addr sc = scr_at(k, off);
        // The address is tested before the offset is taken, so every offset returned resolves
        // through scr_at, and callers use such addresses without testing them again.
        if (sc == 0 || std::find(out.begin(), out.end(), off) != out.end()) break;
        out.push_back(off);
        off = k.mem.get(sc, Screen::next);
    }
    return out;
}

// The clip rectangle from x1, y1, x2, y2 as they stand, clipped to the
// logical screen. An empty one keeps x1, y1 and the size asked for, so that
// a later origin or size brings it back, but holds no pixel.
void reclip(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    // The target fields are refreshed at every reclip, since the logical screen may have changed
    // size since scr_op_init filled them in.
    m.set(sc, Screen::target, k.logical.pixels);
    m.set(sc, Screen::target_x1, std::int16_t{0});
    m.set(sc, Screen::target_y1, std::int16_t{0});
    // The target's far corner is the size itself, one past the last pixel, while clip_x2 and
    // clip_y2 name the last pixel. On a display 640 wide target_x2 is 640 and a full clip_x2 is
    // 639.
    m.set(sc, Screen::target_x2, static_cast<std::int16_t>(k.logical.width));
    m.set(sc, Screen::target_y2, static_cast<std::int16_t>(k.logical.height));
    // This has to come before scr_clip_align_rect, which clips against clip_window and not against
    // k.logical.
    k.scr->clip_window = {k.logical.x1, k.logical.y1, k.logical.x2, k.logical.y2};
    ScrRect r{m.get(sc, Screen::clip_x1), m.get(sc, Screen::clip_y1), m.get(sc, Screen::clip_x2),
              m.get(sc, Screen::clip_y2)};
    // A failed clip leaves r as it was read, so the branch below can still work from the corner
    // asked for.
    if (!scr_clip_align_rect(k, r)) {
        // The rectangle lies off the display: it is stored empty rather
        // than as asked, which would have the screen drawn outside it.
        m.set(sc, Screen::clip_x2, static_cast<std::int16_t>(r.x1 - 1));
        // With y1 = 500 on a display 480 high, y2 becomes 499. That is below y1, which is what
        // scr_has_area tests for, and height still holds the size asked for.
        m.set(sc, Screen::clip_y2, static_cast<std::int16_t>(r.y1 - 1));
        return;
    }
    m.set(sc, Screen::clip_x1, r.x1);
    m.set(sc, Screen::clip_y1, r.y1);
    m.set(sc, Screen::clip_x2, r.x2);
    m.set(sc, Screen::clip_y2, r.y2);
    // The size is rewritten to match the aligned rectangle, and a later origin starts from it.
    // Origin 10 with width 100 gives 10 to 109, which aligns to 0 to 111, so width becomes 112.
    m.set(sc, Screen::width, static_cast<std::int16_t>(r.x2 - r.x1 + 1));
    m.set(sc, Screen::height, static_cast<std::int16_t>(r.y2 - r.y1 + 1));
}

// x2, y2 from x1, y1 and the size.
void place_rect(Memory& m, Addr sc) {
    // Both corners are inclusive, hence the -1: x1 = 16 with width 320 ends at 335. The size may
    // still reach off the display here; reclip deals with that.
    m.set(sc, Screen::clip_x2, narrow<std::int16_t>(m.get(sc, Screen::clip_x1) + m.get(sc, Screen::width) - 1));
    m.set(sc, Screen::clip_y2, narrow<std::int16_t>(m.get(sc, Screen::clip_y1) + m.get(sc, Screen::height) - 1));
}

// The palette the tables are built from, in the static palette item.
void take_palette(Kernel& k, Addr sc, std::int32_t source) {
    // There is one static palette item for all screens, so the colours taken here replace those of
    // whichever screen built its tables before. A source of 0 or more is an item number; a
    // negative one takes the palette now shown.
    Memory& m = k.mem;
    const Addr pal = k.statics.view_palette;
    constexpr std::uint32_t kRgb = 768;
    if (source >= 0) {
        // If the item cannot be had, or its 12 header bytes and 768 colour bytes are not all
        // mapped, the function leaves early: the static item keeps its former colours and the
        // screen its former palette_slot.
        const ItemRef r = res_item(k, static_cast<std::uint32_t>(source));
        if (r.item == 0 || !m.mapped(r.item, 12 + kRgb)) return;
        m.copy(pal + 12, r.item + 12, kRgb);
    } else {
        const PaletteBytes shown = pal_shown(k);
        // Each shown component is scaled by 4 into a byte, so 63 becomes 252; a component above 63
        // would wrap.
        for (std::uint32_t i = 0; i < kRgb; ++i) m.put8(pal + 12 + i, static_cast<std::uint8_t>(shown[i] * 4));
    }
    // The header is rebuilt for both sources, as only the colours from byte 12 on were copied.
    // Clearing comes first because the kind and the word at byte 8 lie within these 12 bytes.
    m.fill(pal, 0, 12);
    m.set(pal, Item::kind, orvane::Item::PALETTE);
    m.put16(pal + 8, 256);
    m.put32(k.statics.view_palette_slot, pal);
    m.set(sc, Screen::palette_slot, k.statics.view_palette_slot);
}

// The translucency table at the front of a colour-table block.
constexpr std::int32_t kBlendSize = 65536;

// Clamps where narrow would wrap: 300 gives 255 and -5 gives 0. Fog colours are signed 16-bit
// words, and they pass through here to become background bytes.
std::uint8_t byte_cap(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// --- records and the display list ---------------------------------------------

Addr scr_at(Kernel& k, std::uint16_t off) {
    // Offset 0 means no screen, both as an operand and as the end of the display list.
    if (off == 0 || k.main_ctx == 0) return 0;
    const Addr sc = k.main_ctx + off;
    // The sum is made in 64 bits so that an address near the top of the range cannot wrap and
    // pass. The whole record has to fit in the variables, not just its first byte.
    return std::uint64_t{sc} + Screen::kSize <= var_area_end(k, k.main_ctx) ? sc : 0;
}

// Resolved afresh at each call from the offset the running entity holds, so it answers 0 when that
// offset is 0 or no longer fits main's variables. Each opcode tests for that before it writes.
Addr scr_current(Kernel& k) {
    if (k.cur_entity == 0) return 0;
    return scr_at(k, k.mem.get(vm_ctx(k), Entity::screen));
}

// The colour-table block of a screen when the record there is one the
// arena gave out for it; a word a script wrote names nothing to free.
Addr scr_tables_record(Kernel& k, Addr sc) {
    // The word is first shown to be the address of a record in the handle table, and only then is
    // anything read through it.
    const Addr rec = k.mem.get(sc, Screen::tables);
    const ArenaState& ar = k.arena;
    // It must lie from the first free-use record up to, but not including, the one at the arena's
    // count, and at a whole multiple of the record size from the table's start.
    if (rec < mem_record(k, Handle::FIRST_FREE) || rec >= mem_record(k, ar.count) || (rec - ar.table) % Handle::kSize)
        return 0;
    // A well-placed record may still belong to something else; only a work block from the top pool
    // counts as colour tables.
    if (k.mem.get(rec, Handle::pool) != Handle::POOL_TOP || k.mem.get(rec, Handle::type) != Handle::T_WORK) return 0;
    return rec;
}

void scr_list_remove(Kernel& k, std::uint16_t off) {
    // Until it is walked no more: a next word that led back to it would
    // list it again.
    for (;;) {
        // The list is walked anew after each unlinking, since changing a next word can alter what
        // the walk reaches.
        const std::vector<std::uint16_t> list = listed_offsets(k);
        // When the offset is not listed nothing is written, so removing an unlisted screen is
        // harmless, and scr_list_append relies on that.
        const auto at = std::find(list.begin(), list.end(), off);
        if (at == list.end()) return;
        // The follower is the next screen walked: a next word that led back
        // or out of the variables is not carried over.
        const std::uint16_t next = at + 1 != list.end() ? *(at + 1) : 0;
        // The head has no predecessor record, so the kernel's head word takes the follower.
        // Otherwise, in a list A, B, C, removing B makes A's next word C. The removed screen's own
        // next word is left alone.
        if (at == list.begin()) k.display_list = next;
        else k.mem.set(scr_at(k, *(at - 1)), Screen::next, next);
    }
}

// A screen already in the list moves to its tail. An offset that does not resolve leaves the list
// unchanged.
void scr_list_append(Kernel& k, std::uint16_t off) {
    const Addr sc = scr_at(k, off);
    if (sc == 0) return;
    // Unlinked first: a screen listed twice would make the list a loop.
    scr_list_remove(k, off);
    // Walked after the removal, so the last entry can never be the screen being added, which would
    // then link to itself.
    const std::vector<std::uint16_t> list = listed_offsets(k);
    // Removal leaves the old next word in place. Without this zero the new tail would lead on to
    // the screens that used to follow it.
    k.mem.set(sc, Screen::next, std::uint16_t{0});
    if (list.empty()) k.display_list = off;
    else k.mem.set(scr_at(k, list.back()), Screen::next, off);
}

std::vector<Addr> scr_display_list(Kernel& k) {
    std::vector<Addr> out;
    // No address here is 0, because listed_offsets stops at the first offset scr_at refuses.
    for (const std::uint16_t off : listed_offsets(k)) out.push_back(scr_at(k, off));
    return out;
}

// Works on r in place and leaves the result in the shared draw_rect, draw_width and draw_height as
// well. On false, r and those three keep their earlier values and only draw_rect_nonempty tells
// that they are stale.
bool scr_clip_align_rect(Kernel& k, ScrRect& r) {
    ScreenState& s = *k.scr;
    const ScrRect& w = s.clip_window;
    s.draw_rect_nonempty = false;
    // Corners are inclusive, so a rectangle that shares a single edge pixel with the window still
    // counts as touching it.
    if (r.x1 > w.x2 || r.y1 > w.y2 || r.x2 < w.x1 || r.y2 < w.y1) return false;
    // An inverted rectangle holds no pixel either.
    if (r.x2 < r.x1 || r.y2 < r.y1) return false;
    r.x1 = std::max(r.x1, w.x1);
    r.y1 = std::max(r.y1, w.y1);
    r.x2 = std::min(r.x2, w.x2);
    r.y2 = std::min(r.y2, w.y2);
    // The sides are widened outward to blocks of 16 pixels: 10 goes down to 0 and 109 up to 111.
    // This follows the clipping, so the result stays inside the window only when the window's own
    // sides lie on such blocks, as 0 to 639 does.
    r.x1 = static_cast<std::int16_t>(r.x1 & ~15);
    r.x2 = static_cast<std::int16_t>(r.x2 | 15);
    s.draw_rect = r;
    // Taken from the rounded sides, so the width is a multiple of 16 while the height is exactly
    // what the clipping left.
    s.draw_width = static_cast<std::int16_t>(r.x2 - r.x1 + 1);
    s.draw_height = static_cast<std::int16_t>(r.y2 - r.y1 + 1);
    s.draw_rect_nonempty = true;
    return true;
}

bool scr_has_area(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    // Equal corners are one pixel and count as area; reclip stores x2 = x1 - 1 and y2 = y1 - 1 for
    // a rectangle that has none.
    return m.get(sc, Screen::clip_x2) >= m.get(sc, Screen::clip_x1) &&
           m.get(sc, Screen::clip_y2) >= m.get(sc, Screen::clip_y1);
}

// --- what the renderer is told --------------------------------------------------

void scr_sync_colour_scale(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    // Words are read unsigned, so a script's -1 reaches the renderer as 65535. Word 0 of the four
    // is stored in the record but not passed on.
    const auto word = [&](int i) { return std::int32_t{m.u16(sc + Screen::kColourScale + 2 * i)}; };
    k.variant->screen->colour_scale(k, 0, word(1), word(2), word(3), sc);
}

void scr_sync_viewport(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    // The values are handed over by position, so their order is part of the call. Corner and size
    // are those in the record, and so already aligned if a size or origin opcode set them.
    k.variant->screen->viewport(k, {m.get(sc, Screen::proj_h), m.get(sc, Screen::proj_v), m.get(sc, Screen::near),
                                    m.get(sc, Screen::far), m.get(sc, Screen::clip_x1), m.get(sc, Screen::clip_y1),
                                    m.get(sc, Screen::width), m.get(sc, Screen::height), m.get(sc, Screen::centre_x),
                                    m.get(sc, Screen::centre_y)});
}

void scr_sync_backdrop(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    // An unset or unmapped slot gives image 0, and the renderer is still called with it. The
    // offset is signed, so the image may lie below its slot.
    const Addr slot = m.get(sc, Screen::backdrop_slot);
    // The slot holds the image's offset from itself.
    const Addr image = slot != 0 && m.mapped(slot, 4) ? slot + static_cast<Addr>(m.s32(slot)) : 0;
    k.variant->screen->sky_load(k, m.get(sc, Screen::backdrop_flags), image);
}

// Needs far, fog_depth, shade_levels and table_flags to be in the record already. Both the
// projection and the colour-table opcode call it, since each changes some of these.
void scr_compute_fog(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    const std::int32_t far = m.get(sc, Screen::far);
    // Fog starts at a quarter of the far distance. With far = 8000 it starts at 2000 and spans
    // 6000.
    const auto start = static_cast<std::int32_t>(static_cast<std::uint32_t>(far) / 4);
    m.set(sc, Screen::fog_start, start);
    m.set(sc, Screen::level_copy, m.get(sc, Screen::shade_levels));
    m.set(sc, Screen::fog_zero, 0);
    // A far distance of 0 gives a start of 0 and no span; 1 stands in so that the division below
    // is defined.
    std::int64_t span = std::int64_t{far} - start;
    if (span == 0) span = 1;
    // The step is depth times 512 over the span, cut to a whole number: depth 64 over 6000 gives
    // 32768 / 6000 = 5.
    m.set(sc, Screen::fog_step, static_cast<std::int32_t>(std::int64_t{m.get(sc, Screen::fog_depth)} * 512 / span));
    // Until the colour-table opcode has stored a level count the renderer is told nothing, so a
    // projection set earlier only fills in the record.
    if (!(m.get(sc, Screen::table_flags) & Screen::T_FOG_OFF) && m.get(sc, Screen::shade_levels) != 0)
        k.variant->screen->lighting_params(k, sc);
}

void scr_texture_hook(Kernel& k, Addr sc) {
    // Textures are kept when the screen has fog switched off.
    if (!(k.mem.get(sc, Screen::table_flags) & Screen::T_FOG_OFF)) k.variant->screen->clear_textures(k, 0);
}

// --- the video mode -------------------------------------------------------------

void scr_set_video_mode(Kernel& k, std::uint32_t mode) {
    // Held until the function returns, so the lock spans both palette builds and the mode switch
    // between them.
    PointerLock lock(k);
    // The switch happens on a black screen. The palettes' turn is held
    // throughout, so that the fade neither shows colours on the black
    // screen nor steps the black palette; its ticks are made after the
    // switch. The display takes the whole palette at every change, so
    // nothing of an earlier one lingers.
    const PaletteTurn turn(k);
    // A reference to the live palette, with a true copy beside it: filling the first with black
    // must not touch the second.
    PaletteBytes& shown = k.pal->block.displayed;
    const PaletteBytes saved = shown;
    shown.fill(0);
    k.variant->screen->build_colour_tables(turn, k);
    k.variant->screen->set_screen_mode(k, mode);
    // The colours go back into the live palette before the second build, which is what makes them
    // visible again in the new mode.
    shown = saved;
    k.variant->screen->build_colour_tables(turn, k);
    // Read after the switch, when the physical size is that of the new mode. No Screen record is
    // changed here; each keeps its rectangle.
    k.logical.width = k.physical.width;
    k.logical.height = k.physical.height;
}

// --- the opcodes ------------------------------------------------------------------

void scr_op_init(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t off = vm_w(k);
    // The screen becomes the entity's current one before any test, so naming a screen that is
    // already set up just selects it, and an offset that does not resolve leaves the entity
    // without a usable screen.
    m.set(vm_ctx(k), Entity::screen, off);
    const Addr sc = scr_at(k, off);
    if (sc == 0 || m.get(sc, Screen::set_up) != 0) return;
    const auto w = static_cast<std::int16_t>(k.logical.width), h = static_cast<std::int16_t>(k.logical.height);
    m.set(sc, Screen::type, Screen::TYPE_FLAT);
    m.set(sc, Screen::clip_x1, std::int16_t{0});
    m.set(sc, Screen::clip_y1, std::int16_t{0});
    m.set(sc, Screen::width, w);
    m.set(sc, Screen::height, h);
    // The last pixel, not the size: 639 for a width of 640. The target fields below take the size
    // itself.
    m.set(sc, Screen::clip_x2, static_cast<std::int16_t>(w - 1));
    m.set(sc, Screen::clip_y2, static_cast<std::int16_t>(h - 1));
    // A leftover word must not pass for a table block; with 0 here scr_tables_record finds none,
    // and the first colour-table opcode allocates.
    m.set(sc, Screen::tables, Addr{0});
    m.set(sc, Screen::reserved_a, 0);
    m.fill(sc + Screen::kReservedB, 0, Screen::kReservedBSize);
    m.set(sc, Screen::options, std::uint8_t{0});
    // A new screen is listed but hidden until scr_op_show clears the bit. The whole byte is
    // written, so an old moved bit goes too.
    m.set(sc, Screen::flags, Screen::F_HIDDEN);
    m.set(sc, Screen::target, k.logical.pixels);
    m.set(sc, Screen::target_x1, std::int16_t{0});
    m.set(sc, Screen::target_y1, std::int16_t{0});
    m.set(sc, Screen::target_x2, w);
    m.set(sc, Screen::target_y2, h);
    m.set(sc, Screen::background_index, std::uint8_t{0});
    m.set(sc, Screen::bg_red, std::uint8_t{0});
    m.set(sc, Screen::bg_green, std::uint8_t{0});
    m.set(sc, Screen::bg_blue, std::uint8_t{0});
    scr_list_append(k, off);
    // From now on scr_op_init leaves this record's contents alone.
    m.set(sc, Screen::set_up, std::uint8_t{1});
}

// Like hiding, this acts on the screen its operand names, which need not be the entity's current
// one.
void scr_op_show(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t off = vm_w(k);
    const Addr sc = scr_at(k, off);
    if (sc == 0) return;
    m.set(sc, Screen::flags,
          static_cast<std::uint8_t>((m.get(sc, Screen::flags) & ~Screen::F_HIDDEN) | Screen::F_MOVED));
    // Showing a screen that is already listed moves it to the tail of the display list.
    scr_list_append(k, off);
    // A type-5 screen's sound hook is empty.
    if (m.get(sc, Screen::type) == Screen::TYPE_3D) {
        scr_view_buffer_alloc(k, sc);
        vm_frame_meter_reset(k);
        k.debug->frame_rate = 20;
    }
}

void scr_op_hide(Kernel& k) { scr_hide(k, scr_texture_hook); }

// The screen stays in the display list and is only flagged. What a 3D screen does about its
// textures is passed in, so that callers can share the rest.
void scr_hide(Kernel& k, void (*texture_hook)(Kernel& k, Addr screen)) {
    Memory& m = k.mem;
    const Addr sc = scr_at(k, vm_w(k));
    if (sc == 0) return;
    m.set(sc, Screen::flags, static_cast<std::uint8_t>(m.get(sc, Screen::flags) | Screen::F_HIDDEN));
    if (m.get(sc, Screen::type) == Screen::TYPE_3D) texture_hook(k, sc);
}

// The operand is evaluated before the screen is looked up, as in the opcodes below: the program
// has to be read past it even when there is no screen to change.
void scr_op_set_type(Kernel& k) {
    const std::int32_t t = expr_eval_int(k);
    if (const Addr sc = scr_current(k)) k.mem.set(sc, Screen::type, static_cast<std::uint8_t>(t));
}

void scr_op_flags(Kernel& k) {
    const std::int32_t v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    const auto low = static_cast<std::uint8_t>(v), o = k.mem.get(sc, Screen::options);
    // Bit 8 chooses between setting and clearing, and the low byte says which bits: 0x104 sets bit
    // 2, 0x004 clears it, and 0x100 alone changes nothing.
    k.mem.set(sc, Screen::options, static_cast<std::uint8_t>(v & 0x100 ? o | low : o & ~low));
}

void scr_op_transform_cache(Kernel& k) {
    const bool on = expr_eval_int(k) != 0;
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    const std::uint8_t o = k.mem.get(sc, Screen::options);
    k.mem.set(sc, Screen::options, static_cast<std::uint8_t>(on ? o | Screen::O_CACHE : o & ~Screen::O_CACHE));
    // The option bit belongs to this screen, but the cache switch takes no screen, so the last
    // opcode run decides for all.
    mtx_set_frame_cache(k, on);
}

void scr_op_background(Kernel& k) {
    Memory& m = k.mem;
    const std::int32_t v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    const std::uint8_t o = m.get(sc, Screen::options);
    // -1 turns clearing off and keeps the stored colours, so it has to be caught before the value
    // is split into bytes.
    if (v == -1) {
        m.set(sc, Screen::options, static_cast<std::uint8_t>(o | Screen::O_NO_CLEAR));
        return;
    }
    // The low byte serves as both palette index and blue: 0x102030 gives index 0x30, red 0x10,
    // green 0x20 and blue 0x30.
    m.set(sc, Screen::background_index, static_cast<std::uint8_t>(v));
    m.set(sc, Screen::bg_red, static_cast<std::uint8_t>(v >> 16));
    m.set(sc, Screen::bg_green, static_cast<std::uint8_t>(v >> 8));
    m.set(sc, Screen::bg_blue, static_cast<std::uint8_t>(v));
    m.set(sc, Screen::options, static_cast<std::uint8_t>(o & ~Screen::O_NO_CLEAR));
}

namespace {

void camera_angles(Kernel& k, bool add) {
    std::array<std::int32_t, 3> a{};
    // All three operands are read before any angle changes, so an expression cannot see a
    // half-turned camera. The sums are then cut to 16 bits, which makes a turn wrap: 30000 plus
    // 10000 is stored as -25536.
    for (std::int32_t& v : a) v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    const Field<std::int16_t> f[] = {Screen::cam_ax, Screen::cam_ay, Screen::cam_az};
    for (int i = 0; i < 3; ++i)
        m.set(sc, f[i], narrow<std::int16_t>(a[i] + (add ? m.get(sc, f[i]) : 0)));
    set_moved(m, sc);
}

}  // namespace

void scr_op_turn_camera(Kernel& k) { camera_angles(k, true); }
void scr_op_set_camera_angles(Kernel& k) { camera_angles(k, false); }

void scr_op_follow_entity(Kernel& k) {
    // Declarators in one declaration are evaluated left to right, which keeps the operands in
    // program order; as arguments of one call they would have no fixed order.
    const std::int32_t handle = expr_eval_raw(k), flags = expr_eval_int(k);
    std::array<std::int32_t, 6> v{};
    // Position operands are read raw and angles as integers, so the six values need two loops.
    // Changing the reader would change how the program's bytes are taken.
    for (int i = 0; i < 3; ++i) v[i] = expr_eval_raw(k);
    for (int i = 3; i < 6; ++i) v[i] = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    m.set(sc, Screen::follow_handle, static_cast<std::uint16_t>(handle));
    m.set(sc, Screen::follow_flags, static_cast<std::uint8_t>(flags));
    m.set(sc, Screen::follow_x, v[0]);
    m.set(sc, Screen::follow_y, v[1]);
    m.set(sc, Screen::follow_z, v[2]);
    m.set(sc, Screen::follow_ax, narrow<std::int16_t>(v[3]));
    m.set(sc, Screen::follow_ay, narrow<std::int16_t>(v[4]));
    m.set(sc, Screen::follow_az, narrow<std::int16_t>(v[5]));
    set_moved(m, sc);
}

void scr_op_set_listener(Kernel& k) {
    // Read and dropped, to bring the program to the first coordinate.
    expr_eval_int(k);
    std::array<std::int32_t, 3> p{};
    for (std::int32_t& v : p) v = expr_eval_raw(k);
    const std::int32_t distance = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    m.set(sc, Screen::listener_x, p[0]);
    m.set(sc, Screen::listener_y, p[1]);
    m.set(sc, Screen::listener_z, p[2]);
    // The last operand of scr_op_render_params goes to this same field, so the later of the two
    // opcodes wins.
    m.set(sc, Screen::sound_falloff, distance);
}

void scr_op_colour_scale(Kernel& k) {
    std::array<std::int32_t, 4> w{};
    for (std::int32_t& v : w) v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    for (int i = 0; i < 4; ++i) k.mem.put16(sc + Screen::kColourScale + 2 * i, static_cast<std::uint16_t>(w[i]));
    // The words are in the record before the renderer is told, since the sync reads them from
    // there and not from the operands.
    set_moved(k.mem, sc);
    scr_sync_colour_scale(k, sc);
    k.scr->colour_scale_screen = sc;
}

void scr_op_colour_tables(Kernel& k) { scr_colour_tables(k, true); }

// Order matters throughout: the record's fields first, then the fog worked out from them, then the
// tables. With fog_palette false the renderer gets no fog palette, but all else is done.
void scr_colour_tables(Kernel& k, bool fog_palette) {
    std::array<std::int32_t, 12> e{};
    for (std::int32_t& v : e) v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    const std::int32_t flags = e[0];
    // T_BUILT is added only at the end, so a failed allocation returns without adding it.
    m.set(sc, Screen::table_flags, static_cast<std::uint16_t>(flags));
    // Both table builders read their colours from the static item this fills, so it has to come
    // before them.
    take_palette(k, sc, e[1]);
    m.set(sc, Screen::fog_ramp, narrow<std::int16_t>(e[2]));
    // Must be stored before scr_compute_fog, which copies the count and skips the renderer when it
    // is 0.
    m.set(sc, Screen::shade_levels, std::uint16_t{32});
    m.set(sc, Screen::shade_param, narrow<std::int16_t>(e[3]));
    m.set(sc, Screen::fog_red, narrow<std::int16_t>(e[4]));
    m.set(sc, Screen::fog_green, narrow<std::int16_t>(e[5]));
    m.set(sc, Screen::fog_blue, narrow<std::int16_t>(e[6]));
    std::int32_t distance = e[7];
    // The operand is centred on 128: 192 gives a depth of 64, 128 gives none and lower values go
    // negative.
    auto depth = static_cast<std::int16_t>(e[8] - 128);
    // The whole low byte is compared, not one bit. Distance and depth are both halved, so a depth
    // of 64 becomes 32.
    if ((flags & 0xFF) == Screen::T_HALF_FOG) {
        distance >>= 1;
        depth = static_cast<std::int16_t>(depth >> 1);
    }
    m.set(sc, Screen::fog_distance, distance);
    m.set(sc, Screen::fog_depth, depth);
    m.set(sc, Screen::fog_param, narrow<std::int16_t>(e[9]));
    scr_compute_fog(k, sc);
    m.set(sc, Screen::blend_a, narrow<std::int16_t>(e[10]));
    m.set(sc, Screen::blend_b, narrow<std::int16_t>(e[11]));

    // Remembers a replaced block so that it is freed as the very last step, once no address into
    // the arena is needed any more.
    Addr freed = 0;
    // With either flag set the tables are left as they are: an existing block stays with the
    // screen and is neither rebuilt nor freed.
    if (!(flags & (Screen::T_NO_TABLES | Screen::T_FOG_OFF))) {
        m.set(sc, Screen::background_index, std::uint8_t{0});
        m.set(sc, Screen::bg_red, std::uint8_t{0});
        m.set(sc, Screen::bg_green, std::uint8_t{0});
        m.set(sc, Screen::bg_blue, std::uint8_t{0});
        // A ramp sizes the block for twelve fog levels; a negative one counts
        // as none.
        const std::int32_t levels = m.get(sc, Screen::shade_levels), ramp = std::max<std::int32_t>(e[2], 0);
        // The clamped ramp replaces the one stored earlier, so the record agrees with the size
        // worked out next.
        m.set(sc, Screen::fog_ramp, narrow<std::int16_t>(ramp));
        // With 32 levels and no ramp this is 34 * 256 + 65536 = 74240 bytes. A ramp makes twelve
        // sets of the first part, 104448 + 65536 = 169984, and T_DOUBLE doubles the whole to
        // 339968.
        std::int32_t size = (levels + 2) * 256 * (ramp != 0 ? 12 : 1) + kBlendSize;
        if (flags & Screen::T_DOUBLE) size *= 2;
        const Addr old = scr_tables_record(k, sc);
        Addr rec = old;
        // The old block is reused only for the same size. Its handle's own size is checked as
        // well, because table_size is a word in the variables and need not match what was
        // allocated.
        if (old == 0 || m.get(sc, Screen::table_size) != size || m.get(old, Handle::size) < mem_block_size(size)) {
            // The new block is taken while the old one still exists. If that fails, the screen
            // keeps its old block and table_size.
            const Alloc a = mem_alloc(k, static_cast<std::uint32_t>(size), Handle::T_WORK | Handle::ZERO_FILL);
            if (a.record == 0) return;  // reported by the arena
            rec = a.record;
            freed = old;
            m.set(sc, Screen::tables, rec);
        }
        m.set(sc, Screen::table_size, size);
        // A doubled block counts only half its size for the renderer: 169984 of 339968.
        m.set(sc, Screen::renderer_table_size, flags & Screen::T_DOUBLE ? size / 2 : size);
        // The address is looked up after the allocation and used only before the free at the end,
        // which can move blocks.
        const Addr block = mem_block(k, rec), rgb = k.statics.view_palette + 12;
        scr_build_blend_table(k, sc, block, rgb);
        // The shade table starts right behind the 65536 bytes of the translucency table.
        scr_build_shade_table(k, sc, block + kBlendSize, rgb);
        // With a ramp the background takes the fog colour; without one it stays the black set
        // above.
        if (ramp != 0) {
            m.set(sc, Screen::bg_red, byte_cap(m.get(sc, Screen::fog_red)));
            m.set(sc, Screen::bg_green, byte_cap(m.get(sc, Screen::fog_green)));
            m.set(sc, Screen::bg_blue, byte_cap(m.get(sc, Screen::fog_blue)));
        }
        if (fog_palette)
            k.variant->screen->fog_palette(k, {flags, ramp, m.get(sc, Screen::shade_param),
                                               m.get(sc, Screen::fog_red), m.get(sc, Screen::fog_green),
                                               m.get(sc, Screen::fog_blue), m.get(sc, Screen::fog_param), rgb});
        k.scr->fog_screen = sc;
        vm_frame_meter_reset(k);
    }
    m.set(sc, Screen::table_flags, static_cast<std::uint16_t>(m.get(sc, Screen::table_flags) | Screen::T_BUILT));
    // The arena moves the running program, and the counter with it, when
    // the program lies below the freed block.
    mem_free(k, freed);
}

void scr_op_backdrop(Kernel& k) {
    std::array<std::int32_t, 4> e{};
    for (std::int32_t& v : e) v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    m.set(sc, Screen::backdrop_flags, static_cast<std::uint16_t>(e[0]));
    m.set(sc, Screen::backdrop_item, static_cast<std::uint16_t>(e[1]));
    m.set(sc, Screen::backdrop_owner, own_handle(k));
    // A negative item number means no backdrop; the empty reference then stores slot 0, which
    // scr_sync_backdrop passes on as image 0.
    const ItemRef r = e[1] >= 0 ? res_item(k, static_cast<std::uint32_t>(e[1])) : ItemRef{};
    m.set(sc, Screen::backdrop_slot, r.slot);
    m.set(sc, Screen::backdrop_value, e[2]);
    std::int64_t width = 0;
    // The header must be mapped up to the pixels before kind and width are read. An item that is
    // no image leaves the width at 0.
    if (r.item != 0 && m.mapped(r.item, ImageItem::kPixels) && m.get(r.item, Item::kind) == orvane::Item::IMAGE)
        width = m.get(r.item, ImageItem::width);
    if (e[0] & 0x200) width *= 2;
    // The last operand is a scale in 4096ths: width 320 with 8192 gives 640, or 1280 when flag
    // 0x200 has doubled it. The product is made in 64 bits before the cut to 16.
    m.set(sc, Screen::backdrop_width, static_cast<std::int16_t>(width * e[3] / 4096));
    k.scr->backdrop_screen = sc;
    scr_sync_backdrop(k, sc);
    set_moved(m, sc);
}

void scr_op_set_view_bounds(Kernel& k) {
    std::array<std::int32_t, 6> e{};
    for (std::int32_t& v : e) v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    // The six values go in as consecutive dwords in operand order, and must be there before the
    // update, which is given only the screen.
    for (int i = 0; i < 6; ++i) k.mem.put32(sc + Screen::kViewBounds + 4 * i, static_cast<std::uint32_t>(e[i]));
    scr_view_bounds_update(k, sc);
    set_moved(k.mem, sc);
}

void scr_op_projection(Kernel& k) { scr_projection(k, true); }

// With viewport false the record, the fog and projection_screen are still brought up to date; only
// the viewport call is left out.
void scr_projection(Kernel& k, bool viewport) {
    std::array<std::int32_t, 5> e{};
    for (std::int32_t& v : e) v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    m.set(sc, Screen::proj_h, narrow<std::int16_t>(e[0]));
    m.set(sc, Screen::proj_mid, narrow<std::int16_t>(e[1]));
    m.set(sc, Screen::proj_v, narrow<std::int16_t>(e[2]));
    for (const auto f : {Screen::view_a, Screen::view_b, Screen::view_c}) m.set(sc, f, std::int16_t{0});
    const std::int32_t near = e[3], far = e[4];
    m.set(sc, Screen::near, near);
    m.set(sc, Screen::far, far);
    m.set(sc, Screen::sphere_x, std::int16_t{0});
    // The bounding sphere is centred halfway to the far distance. With far = 8000 the centre is at
    // 4000 and the radius 4201, so it reaches from -201 to 8201 along this axis.
    m.set(sc, Screen::sphere_y, narrow<std::int16_t>(far / 2));
    m.set(sc, Screen::sphere_z, std::int16_t{0});
    m.set(sc, Screen::sphere_zero, 0);
    scr_compute_view_angle(k, sc);
    const auto radius = static_cast<std::uint16_t>(far / 2 + 201);
    m.set(sc, Screen::sphere_radius, radius);
    // A sixteenth of the radius, in whole units: 4201 gives 262. This setting belongs to the
    // matrix code and not to the screen.
    mtx_set_min_sphere_radius(k, radius / 16);
    // Runs after far is stored, since the fog start and step come from it.
    scr_compute_fog(k, sc);
    k.scr->projection_screen = sc;
    if (viewport) scr_sync_viewport(k, sc);
}

void scr_op_render_params(Kernel& k) {
    std::array<std::int32_t, 11> e{};
    for (std::int32_t& v : e) v = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    k.mem.set(sc, Screen::render_flags, static_cast<std::uint16_t>(e[0]));
    // Operands 1 to 9 fill nine consecutive dwords; operand 0 is the flags and operand 10 the
    // sound falloff.
    for (int i = 0; i < 9; ++i) k.mem.put32(sc + Screen::kDistances + 4 * i, static_cast<std::uint32_t>(e[1 + i]));
    k.mem.set(sc, Screen::sound_falloff, e[10]);
}

void scr_op_move_camera(Kernel& k) {
    std::array<std::int32_t, 3> d{};
    for (std::int32_t& v : d) v = expr_eval_raw(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    const Field<std::int32_t> f[] = {Screen::cam_x, Screen::cam_y, Screen::cam_z};
    for (int i = 0; i < 3; ++i) {
        // An axis that does not move is skipped, so a move by zero on all three leaves the moved
        // flag as it was.
        if (d[i] == 0) continue;
        // Positions wrap as the processor adds them.
        const std::uint32_t sum = static_cast<std::uint32_t>(m.get(sc, f[i])) + static_cast<std::uint32_t>(d[i]);
        m.set(sc, f[i], static_cast<std::int32_t>(sum));
        set_moved(m, sc);
    }
}

void scr_op_set_camera(Kernel& k) {
    std::array<std::int32_t, 3> p{};
    for (std::int32_t& v : p) v = expr_eval_raw(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    Memory& m = k.mem;
    const Field<std::int32_t> f[] = {Screen::cam_x, Screen::cam_y, Screen::cam_z};
    for (int i = 0; i < 3; ++i) {
        // Only a real change raises the moved flag, so a script may set the same position every
        // frame. Setting angles flags the screen regardless.
        if (m.get(sc, f[i]) == p[i]) continue;
        m.set(sc, f[i], p[i]);
        set_moved(m, sc);
    }
}

void scr_op_set_centre(Kernel& k) {
    const std::int32_t x = expr_eval_int(k), y = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    k.mem.set(sc, Screen::centre_x, narrow<std::int16_t>(x));
    k.mem.set(sc, Screen::centre_y, narrow<std::int16_t>(y));
    set_moved(k.mem, sc);
}

void scr_op_set_scene(Kernel& k) {
    const std::uint16_t off = vm_w(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    // Only a Scene that lies whole in the variables is shown; else none.
    const Addr scene = off != 0 && std::uint64_t{k.main_ctx} + off + Scene::kSize <= var_area_end(k, k.main_ctx)
                           ? k.main_ctx + off
                           : 0;
    // Kept as an absolute address, unlike screens, which are named by their offset in main's
    // variables. If those variables move, this word has to be adjusted.
    k.mem.set(sc, Screen::scene, scene);
    set_moved(k.mem, sc);
}

namespace {

// Origin or size: the other corner follows, and the rectangle is clipped.
void set_corner_or_size(Kernel& k, Field<std::int16_t> fx, Field<std::int16_t> fy) {
    // The field pair says what the operands replace, the origin or the size; the other pair is
    // read from the record, as the last reclip left it.
    const std::int32_t x = expr_eval_int(k), y = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    k.mem.set(sc, fx, narrow<std::int16_t>(x));
    k.mem.set(sc, fy, narrow<std::int16_t>(y));
    // The far corner has to be worked out before reclip, which reads all four corners and would
    // otherwise clip the old rectangle.
    place_rect(k.mem, sc);
    reclip(k, sc);
    set_moved(k.mem, sc);
}

}  // namespace

void scr_op_set_size(Kernel& k) { set_corner_or_size(k, Screen::width, Screen::height); }
void scr_op_set_origin(Kernel& k) { set_corner_or_size(k, Screen::clip_x1, Screen::clip_y1); }

void scr_op_set_camera_scale(Kernel& k) {
    expr_eval_int(k);
    const std::int32_t s = expr_eval_int(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    k.mem.set(sc, Screen::cam_scale, static_cast<std::uint16_t>(s));
    set_moved(k.mem, sc);
}

void scr_op_link_object(Kernel& k) {
    expr_eval_int(k);
    // The first word is an offset in the running entity, stored with that entity's handle. If it
    // is 0, a second word follows and is stored with handle 0. The instruction's length thus
    // depends on the first word.
    std::uint16_t handle = 0, off = vm_w(k);
    if (off == 0) off = vm_w(k);
    else handle = own_handle(k);
    const Addr sc = scr_current(k);
    if (sc == 0) return;
    k.mem.set(sc, Screen::link_handle, handle);
    k.mem.set(sc, Screen::link_offset, off);
}

// The operands are still skipped, or the next opcode would be read from the middle of this one.
void scr_op_global_params_a(Kernel& k) { vm_skip_ints(k, 6); }
void scr_op_global_params_b(Kernel& k) { vm_skip_ints(k, 4); }

void scr_op_3d_display_on(Kernel& k) {
    if (scr_current(k) != 0) k.page_flip = 1;
}
void scr_op_3d_display_off(Kernel& k) {
    if (scr_current(k) != 0) k.page_flip = 0;
}

void scr_op_video_mode(Kernel& k) {
    const std::int32_t mode = expr_eval_int(k);
    vm_skip_ints(k, 2);
    // Only the three logical modes exist.
    if (scr_current(k) != 0 && mode >= 0 && mode <= 2) scr_set_video_mode(k, static_cast<std::uint32_t>(mode));
}

// --- questions to the last drawn frame ---------------------------------------

void scr_op_object_depth(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    std::int32_t depth = 0;
    const Addr sc = scr_current(k);
    if (sc != 0 && o.found()) {
        Memory& m = k.mem;
        if (o.elem >= 0) {
            // The element is a byte offset from the array's start, so it is added as it stands and
            // not multiplied by the record size.
            depth = g3_object_depth_in_rect(k, sc, o.ptr + static_cast<Addr>(o.elem));
        } else {
            // The records in use, and only those inside the array.
            const std::uint32_t room = o.end > o.ptr ? (o.end - o.ptr) / Obj::kSize : 0;
            // The count is a word in memory, so it is held to what fits before the array's end:
            // 200 bytes have room for two 96-byte records, whatever the count says.
            const std::uint32_t n = std::min<std::uint32_t>({m.get(o.ptr, Obj::count), room, Obj::kMaxRecords});
            // The first record with a depth other than 0 answers for the whole array; it need not
            // be the nearest.
            for (std::uint32_t i = 0; i < n && depth == 0; ++i)
                depth = g3_object_depth_in_rect(k, sc, o.ptr + i * Obj::kSize);
        }
    }
    // Stored in every case, since the target operand must be consumed; 0 means nothing was found.
    var_store_int(k, depth);
}

namespace {

// The floor of the square root of a 64-bit sum; the 32-bit root where the
// sum fits, so that near distances answer as everywhere else.
std::uint32_t isqrt64(std::uint64_t x) {
    // Builds the root from bit 31 down, keeping a bit when the square still fits. The largest
    // trial value is 2^32 - 1, whose square fits 64 bits, so the test cannot overflow.
    if (x <= UINT32_MAX) return mtx_isqrt(static_cast<std::uint32_t>(x));
    std::uint64_t r = 0;
    for (std::uint64_t bit = std::uint64_t{1} << 31; bit != 0; bit >>= 1)
        if ((r + bit) * (r + bit) <= x) r += bit;
    return static_cast<std::uint32_t>(r);
}

}  // namespace

void scr_op_pick_3d_at_point(Kernel& k) {
    const std::int32_t x = expr_eval_int(k), y = expr_eval_int(k), min_depth = expr_eval_int(k);
    // Position x, y, z, distance, face information and owner, in the order they are stored.
    // Without a screen or a hit, or while unloaded_flag is set, all six stay 0.
    std::array<std::int32_t, 6> out{};
    const Addr sc = scr_current(k);
    if (sc != 0 && k.unloaded_flag == 0) {
        const G3Pick p = g3_pick_at_point(k, sc, x, y, min_depth);
        if (p.obj != 0) {
            Memory& m = k.mem;
            out[0] = p.x;
            out[1] = p.y;
            out[2] = p.z;
            // A difference of two positions takes 33 bits and its square 64;
            // the sum of three saturates rather than wrap to a near distance.
            std::uint64_t sum = 0;
            const std::int32_t cam[] = {m.get(sc, Screen::cam_x), m.get(sc, Screen::cam_y), m.get(sc, Screen::cam_z)};
            const std::int32_t hit[] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                // Widened before subtracting: 2000000000 and -2000000000 lie 4000000000 apart,
                // which 32 signed bits cannot hold.
                const std::uint64_t d = static_cast<std::uint64_t>(std::llabs(std::int64_t{hit[i]} - cam[i]));
                const std::uint64_t sq = d * d;
                // That gap squared is 1.6e19 and fits, but a second one added to it would not, so
                // the sum stops at the maximum and its root is 4294967295.
                sum = sq > UINT64_MAX - sum ? UINT64_MAX : sum + sq;
            }
            out[3] = static_cast<std::int32_t>(isqrt64(sum));
            // A face without a number in its low word is described by its object: report 5 and
            // klass 2 give 0x20005. The 16-bit cast keeps a negative report from spreading its
            // sign into the upper half.
            std::uint32_t info = p.face_info;
            if ((info & 0xFFFF) == 0)
                info = static_cast<std::uint16_t>(m.get(p.obj, Obj::report)) |
                       std::uint32_t{m.get(p.obj, Obj::klass)} << 16;
            out[4] = static_cast<std::int32_t>(info);
            out[5] = m.get(p.obj, Obj::owner);
        }
    }
    // Six targets are always read and written, so the program goes on at the right place after a
    // miss too.
    for (const std::int32_t v : out) var_store_int(k, v);
}

// The screen parameter opcodes read their operands and have no effect in
// this version.
void scr_op_set_params6(Kernel& k) { vm_skip_ints(k, 6); }
void scr_op_set_params8(Kernel& k) { vm_skip_ints(k, 8); }

}  // namespace orvane

// The palette: a change is written into the target, then shown at once or
// left as a fade for the frame end, from where the timer thread steps it.
// Every write of the palettes that the timer's fade also reads or writes is
// made in one write turn of the colour tables (engine/sprite.h), which
// keeps the timer's tick away until it ends.
#include "kernel/palette.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/colour_tables.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/obj_state.h"
#include "kernel/palette_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/variant.h"
#include "kernel/vm.h"

namespace orvane {

std::unique_ptr<PaletteState> pal_new_state() { return std::make_unique<PaletteState>(); }
std::unique_ptr<ColourSearch> pal_new_colour_search() { return std::make_unique<ColourSearch>(); }

PaletteBytes pal_shown(Kernel& k) {
    const ColourSwap::Hold h(k.spr->colours);
    return h->palette;
}

void pal_edit_shown(Kernel& k, const std::function<void(PaletteBytes&)>& edit) {
    const PaletteTurn turn(k);
    edit(k.pal->block.displayed);
    k.variant->screen->build_colour_tables(turn, k);
}

// An 8-bit component through its 8.8 factor into 6 bits: a product past
// 16 bits stays at the brightest. A black entry that a factor brightens is
// taken as a dark grey, so that the tint shows on it.
void pal_tint_copy(PaletteState& p, const std::uint8_t* rgb, int first, int count) {
    for (int i = 0; i < count; ++i) {
        const int e = first + i;
        const std::uint16_t* f = &p.block.tint[static_cast<std::size_t>(3 * e)];
        std::uint32_t c[3] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
        if (c[0] == 0 && c[1] == 0 && c[2] == 0 && (f[0] > PaletteState::kTintOne || f[1] > PaletteState::kTintOne ||
                                                    f[2] > PaletteState::kTintOne))
            c[0] = c[1] = c[2] = 2;
        for (int j = 0; j < 3; ++j) {
            const std::uint32_t product = std::min<std::uint32_t>(c[j] * f[j], 0xFFFF);
            p.block.target[static_cast<std::size_t>(3 * e + j)] = static_cast<std::uint8_t>(product >> 10);
        }
    }
}

namespace {

constexpr int kEntries = 256;

// The fade's parameters for n steps: the step size, and a step every
// period + 1 ticks. Toward black the period is one tick shorter for the
// long fades. A period past a byte waits as long as a byte can.
void set_fade(PaletteState& p, std::int16_t n, bool to_black) {
    p.step = 1;
    if (n <= 0) return;
    if (n < 63) {
        p.step = static_cast<std::uint8_t>(63 / n + 1);
        p.period = 1;
    } else {
        p.period = static_cast<std::uint8_t>(std::min(n / 63 + (to_black ? 0 : 1), 255));
    }
    p.countdown = p.period;
}

void clear_fade(PaletteState& p) {
    p.step = 1;
    p.period = 0;
    p.countdown = 0;
}

// Triples of 8-bit components into the target from index `first`.
void install(PaletteState& p, const std::uint8_t* rgb, int first, int count) {
    if (p.tint_on) {
        pal_tint_copy(p, rgb, first, count);
        return;
    }
    for (int i = 0; i < 3 * count; ++i) p.block.target[static_cast<std::size_t>(3 * first + i)] = rgb[i] >> 2;
}

// Inside the turn, after the target was written: shown at once, or one
// step made and the fade left for the frame end.
void show_or_fade(const PaletteTurn& turn, Kernel& k, std::int16_t n) {
    PaletteState& p = *k.pal;
    set_fade(p, n, false);
    if (n <= 0) {
        clear_fade(p);
        p.block.displayed = p.block.target;
        p.pending = PaletteState::kApplyOnce;
    } else {
        spr_fade_step(turn, k);
        p.pending = PaletteState::kFading;
    }
    p.base = 0;
}

// A saved palette (-1 or -2), or null.
PaletteBytes* saved(PaletteState& p, std::int16_t n) {
    if (n == -1) return &p.block.saved1;
    if (n == -2) return &p.block.saved2;
    return nullptr;
}

void install_saved(Kernel& k, const PaletteBytes& from, std::int16_t steps) {
    PaletteState& p = *k.pal;
    const PaletteTurn turn(k);
    if (p.tint_on) {
        PaletteBytes wide;
        for (int i = 0; i < kPaletteBytes; ++i) wide[i] = static_cast<std::uint8_t>(from[i] << 2);
        pal_tint_copy(p, wide.data(), 0, kEntries);
    } else {
        p.block.target = from;
    }
    show_or_fade(turn, k, steps);
}

// Item n of the running entity's program, with the image it lies in; none
// when the lookup reported it or it is not a palette.
PaletteSource palette_item(Kernel& k, std::int16_t n) {
    k.put->from_main = false;
    const ItemRef r = res_item(k, static_cast<std::uint32_t>(static_cast<std::uint16_t>(n)));
    if (r.slot == 0) return {};
    Memory& m = k.mem;
    const Addr prog = m.get(k.cur_entity == 0 ? k.main_ctx : vm_ctx(k), Entity::program);
    const PaletteSource src{r.item, prog, prog + m.get(prog, Program::image_size)};
    if (src.item < src.begin || src.item >= src.end || m.get(src.item, Item::kind) != orvane::Item::PALETTE) return {};
    return src;
}

// Palette p (an item or a saved palette) in n steps; other numbers do
// nothing.
void set_or_fade(Kernel& k, std::int16_t p, std::int16_t n) {
    if (const PaletteBytes* s = saved(*k.pal, p)) {
        install_saved(k, *s, n);
        return;
    }
    if (p < 0) return;
    if (const PaletteSource src = palette_item(k, p); src.item != 0) pal_apply_item(k, src, n);
}

std::int16_t eval16(Kernel& k) { return static_cast<std::int16_t>(expr_eval_int(k)); }

}  // namespace

void pal_apply_item(Kernel& k, const PaletteSource& src, std::int32_t steps) {
    PaletteState& p = *k.pal;
    Memory& m = k.mem;
    // Read first: the turn holds the timer's fade off, and a fault must not
    // leave it taken. Only the triples inside the image are installed.
    std::array<std::uint8_t, kPaletteBytes> rgb{};
    std::int64_t first = 0, count = 0;
    if (src.item != 0 && src.item >= src.begin && src.end >= src.item &&
        src.end - src.item >= std::uint32_t{PaletteItem::kTriples}) {
        first = std::int64_t{m.get(src.item, PaletteItem::first)} + p.base;
        count = m.get(src.item, PaletteItem::count);
        count = std::min<std::int64_t>(count, (src.end - src.item - PaletteItem::kTriples) / 3);
        // Entries before index 0 or past 255 have no place.
        count = std::min<std::int64_t>(count, kEntries - first);
        const std::int64_t skip = std::max<std::int64_t>(0, -first);
        if (count > skip) {
            m.read(src.item + PaletteItem::kTriples + static_cast<Addr>(3 * skip),
                   std::span(rgb.data(), static_cast<std::size_t>(3 * (count - skip))));
            first += skip;
            count -= skip;
        } else {
            count = 0;
        }
    }
    const PaletteTurn turn(k);
    if (count > 0) install(p, rgb.data(), static_cast<int>(first), static_cast<int>(count));
    show_or_fade(turn, k, static_cast<std::int16_t>(steps));
}

void pal_frame_hand_over(Kernel& k) {
    PaletteState& p = *k.pal;
    if (p.pending == 0) return;
    const PaletteTurn turn(k);
    spr_fade_tick(turn, k);
    p.changing.store(p.pending, std::memory_order_release);
    p.pending = 0;
}

// --- the opcodes ------------------------------------------------------------------

void pal_op_set(Kernel& k) { set_or_fade(k, eval16(k), 0); }

void pal_op_fade_to(Kernel& k) {
    const std::int16_t p = eval16(k);
    const std::int16_t n = eval16(k);
    set_or_fade(k, p, n);
}

// Below one step the screen turns black at once; the fade still ends at
// the frame end like any other.
void pal_op_fade_to_black(Kernel& k) {
    const std::int16_t n = eval16(k);
    PaletteState& p = *k.pal;
    const PaletteTurn turn(k);
    set_fade(p, n, true);
    p.block.target.fill(0);
    if (n <= 0) {
        p.block.displayed.fill(0);
        clear_fade(p);
    }
    spr_fade_step(turn, k);
    p.pending = PaletteState::kFading;
    p.base = 0;
}

void pal_op_save(Kernel& k) {
    PaletteState& p = *k.pal;
    if (PaletteBytes* s = saved(p, eval16(k))) *s = p.block.target;
}

TintOperands pal_colour_tint_operands(Kernel& k) {
    TintOperands t;
    for (std::int32_t* x : {&t.red, &t.green, &t.blue, &t.first, &t.last}) *x = expr_eval_int(k);
    const std::int32_t rgb[] = {t.red, t.green, t.blue};
    for (std::size_t i = 0; i < 3; ++i) k.pal->colour_scale[i] = static_cast<std::uint16_t>(rgb[i]);
    return t;
}

void pal_op_colour_tint(Kernel& k) {
    pal_colour_tint_operands(k);
    const std::array<std::uint16_t, 3>& s = k.pal->colour_scale;
    k.variant->screen->colour_scale(k, 0, s[0], s[1], s[2], 0);
}

// The colour services behind these have no effect in this version.
void vm_op_set_colour(Kernel& k) {
    for (int i = 0; i < 3; ++i) expr_eval_int(k);
}

void vm_op_get_colour(Kernel& k) {
    for (int i = 0; i < 3; ++i) var_store_int(k, 0);
}

void vm_op_skip_2_ints_69(Kernel& k) {
    expr_eval_int(k);
    expr_eval_int(k);
}

void vm_op_skip_2_ints_bd(Kernel& k) { vm_op_skip_2_ints_69(k); }

void pal_op_set_base(Kernel& k) { k.pal->base = expr_eval_int(k); }

}  // namespace orvane

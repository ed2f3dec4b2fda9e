// The colour tables, the palette fade and the screen mode. The fade runs on
// the timer thread while the main thread draws: every change of the tables
// is made in a write turn into the set no reader holds, then switched in.
#include <thread>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/kernel.h"
#include "kernel/palette_state.h"
#include "kernel/variant.h"

namespace orvane {

namespace {

// Inside a write turn: the display told of the displayed palette, and the
// set no reader holds given it (with the tables built from it when the
// screen's pixels are colours), then switched in.
void build_tables(Kernel& k, bool colours) {
    SpriteState& s = *k.spr;
    const PaletteBytes& shown = k.pal->block.displayed;
    ColourSet* back = s.colours.back();
    while (back == nullptr) {
        std::this_thread::yield();
        back = s.colours.back();
    }
    k.host.display->setpalette(shown.data());
    back->palette = shown;
    if (colours) hicolour_build(back->table, shown, k.host.display->colour_bits());
    s.colours.publish();
    if (colours) s.full_redraw.store(true, std::memory_order_release);
}

// Inside a write turn: each byte one step toward the target, compared as
// signed bytes.
bool fade_step(PaletteState& p) {
    PaletteBytes& shown = p.block.displayed;
    const PaletteBytes& target = p.block.target;
    bool differed = false;
    for (int i = 0; i < kPaletteBytes; ++i) {
        const int cur = static_cast<std::int8_t>(shown[i]), want = static_cast<std::int8_t>(target[i]);
        if (cur == want) continue;
        differed = true;
        const int next = cur < want ? std::min(cur + p.step, want) : std::max(cur - p.step, want);
        shown[i] = static_cast<std::uint8_t>(next);
    }
    return differed;
}

// Inside a write turn: one tick of the fade; the program's tables follow
// the displayed palette.
void fade_tick(const PaletteTurn& turn, Kernel& k) {
    PaletteState& p = *k.pal;
    if (p.fade_off == 1) return;
    k.variant->screen->build_colour_tables(turn, k);
    if (p.changing.load(std::memory_order_relaxed) == PaletteState::kApplyOnce) {
        p.changing.store(PaletteState::kIdle, std::memory_order_relaxed);
        return;
    }
    if (--p.countdown >= 0) return;
    p.countdown = p.period;
    p.changing.store(fade_step(p) ? PaletteState::kFading : PaletteState::kIdle, std::memory_order_relaxed);
}

}  // namespace

// The ticks of a turn the caller holds.
class FadeTurn {
public:
    static void ticks(Kernel& k, std::uint32_t n) {
        const PaletteTurn turn(k, PaletteTurn::Taken{});
        for (; n != 0; --n)
            if (k.pal->changing.load(std::memory_order_relaxed) != PaletteState::kIdle) fade_tick(turn, k);
    }
};

namespace {

// The ticks owed to the fade, made by whoever gets the turn; a tick owed
// just after a holder looked is seen by the holder's next look, or made by
// the tick's own thread. The timer's thread never waits for a drawing that
// still reads the set the tables would go into: its ticks stay owed to its
// next one (only a writer makes a set the back one, so the test holds
// while the turn is ours).
void make_owed_ticks(Kernel& k, bool on_timer) {
    ColourSwap& c = k.spr->colours;
    PaletteState& p = *k.pal;
    while (p.owed.load() != 0 && c.try_begin_write()) {
        if (on_timer && c.back() == nullptr) {
            c.end_write();
            return;
        }
        FadeTurn::ticks(k, p.owed.exchange(0));
        c.end_write();
    }
}

}  // namespace


PaletteTurn::PaletteTurn(Kernel& k) : k_(k) {
    k.spr->colours.begin_write([] { std::this_thread::yield(); });
}

PaletteTurn::~PaletteTurn() {
    if (taken_) return;
    k_.spr->colours.end_write();
    make_owed_ticks(k_, false);
}

void spr_build_colour_tables(const PaletteTurn&, Kernel& k) { build_tables(k, true); }

void spr_build_colour_tables(Kernel& k) {
    const PaletteTurn turn(k);
    build_tables(k, true);
}

void spr_hand_palette(const PaletteTurn&, Kernel& k) { build_tables(k, false); }

bool spr_fade_step(const PaletteTurn&, Kernel& k) { return fade_step(*k.pal); }

void spr_fade_tick(const PaletteTurn& turn, Kernel& k) { fade_tick(turn, k); }

// The timer's side: a tick owed, then made now unless the main thread
// holds the turn.
void spr_fade_tick(OnTimer, Kernel& k) {
    k.pal->owed.fetch_add(1);
    make_owed_ticks(k, true);
}

void spr_fade_disable(Kernel& k, bool off) {
    const PaletteTurn turn(k);
    k.pal->fade_off = off ? 1 : 0;
}

bool spr_fade_active(const Kernel& k) {
    return k.pal->changing.load(std::memory_order_acquire) != PaletteState::kIdle;
}

bool spr_take_full_redraw(Kernel& k) { return k.spr->full_redraw.exchange(false, std::memory_order_acq_rel); }

void spr_set_screen_mode(Kernel& k, std::uint32_t mode) {
    const std::uint8_t was_3d = k.page_flip;
    if (const Addr p = k.host.display->video(mode)) k.logical.pixels = p;
    std::uint16_t w = 320, h = 200;
    if (mode == 1) {
        w = 640;
        h = 480;
        k.hires = 1;
        k.lores = 0;
        k.page_flip = k.page_flip_copy;
    } else {
        if (mode == 2) {
            w = was_3d == 1 ? 320 : 640;
            h = 240;
        }
        k.hires = 0;
        k.lores = 1;
        k.page_flip = 0;
    }
    k.physical.width = w;
    k.physical.height = h;
}

}  // namespace orvane

// The colour tables, the palette fade and the screen mode. The fade runs on
// the timer thread while the main thread draws: every change of the tables
// is made in a write turn into the set no reader holds, then switched in.
#include <thread>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/kernel.h"

namespace orvane {

namespace {

void wait_turn(ColourSwap& c) {
    c.begin_write([] { std::this_thread::yield(); });
}

class WriteTurn {
public:
    explicit WriteTurn(ColourSwap& c) : c_(c) {}
    ~WriteTurn() { c_.end_write(); }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

private:
    ColourSwap& c_;
};

// Inside a write turn: the tables from the displayed palette, into the set
// no reader holds.
void build_tables(Kernel& k) {
    SpriteState& s = *k.spr;
    ColourSet* back = s.colours.back();
    while (back == nullptr) {
        std::this_thread::yield();
        back = s.colours.back();
    }
    k.host.display->setpalette(s.displayed.data());
    back->palette = s.displayed;
    hicolour_build(back->table, s.displayed, k.host.display->colour_bits());
    s.colours.publish();
    s.full_redraw.store(true, std::memory_order_release);
}

// Inside a write turn: each byte one step toward the target, compared as
// signed bytes; the state says whether any moved.
std::uint8_t fade_step(SpriteState& s) {
    FadeState& f = s.fade;
    bool differed = false;
    for (int i = 0; i < kPaletteBytes; ++i) {
        const int cur = static_cast<std::int8_t>(s.displayed[i]), want = static_cast<std::int8_t>(f.target[i]);
        if (cur == want) continue;
        differed = true;
        const int next = cur < want ? std::min(cur + f.step, want) : std::max(cur - f.step, want);
        s.displayed[i] = static_cast<std::uint8_t>(next);
    }
    if (differed) f.state.store(FadeState::kFading, std::memory_order_release);
    return f.state.load(std::memory_order_relaxed);
}

}  // namespace

void spr_build_colour_tables(Kernel& k) {
    ColourSwap& c = k.spr->colours;
    wait_turn(c);
    WriteTurn turn(c);
    build_tables(k);
}

void spr_set_palette(Kernel& k, const PaletteBytes& palette) {
    SpriteState& s = *k.spr;
    wait_turn(s.colours);
    WriteTurn turn(s.colours);
    s.displayed = palette;
    s.fade.state.store(FadeState::kApplyOnce, std::memory_order_release);
}

void spr_fade_start(Kernel& k, const PaletteBytes& target, std::uint8_t period, std::uint8_t step) {
    SpriteState& s = *k.spr;
    wait_turn(s.colours);
    WriteTurn turn(s.colours);
    s.fade.target = target;
    s.fade.period = period;
    s.fade.step = step;
    s.fade.countdown = period;
    s.fade.state.store(FadeState::kFading, std::memory_order_release);
}

void spr_fade_disable(Kernel& k, bool off) {
    SpriteState& s = *k.spr;
    wait_turn(s.colours);
    WriteTurn turn(s.colours);
    s.fade.off = off ? 1 : 0;
}

bool spr_fade_active(const Kernel& k) {
    return k.spr->fade.state.load(std::memory_order_acquire) != FadeState::kIdle;
}

bool spr_take_full_redraw(Kernel& k) { return k.spr->full_redraw.exchange(false, std::memory_order_acq_rel); }

void spr_fade_tick(Kernel& k) {
    SpriteState& s = *k.spr;
    // A turn that finds the main thread writing the tables is skipped whole:
    // the fade's count waits for the next tick. A reader holds a set only
    // for one drawing, so the wait for it is short.
    if (!s.colours.try_begin_write()) return;
    WriteTurn turn(s.colours);
    FadeState& f = s.fade;
    if (f.off == 1) return;
    build_tables(k);
    const std::uint8_t st = f.state.load(std::memory_order_acquire);
    if (st == FadeState::kIdle) return;
    if (st == FadeState::kApplyOnce) {
        f.state.store(FadeState::kIdle, std::memory_order_release);
        return;
    }
    if (--f.countdown >= 0) return;
    f.countdown = f.period;
    f.state.store(FadeState::kIdle, std::memory_order_release);
    fade_step(s);
}

std::uint8_t spr_fade_step(Kernel& k) {
    SpriteState& s = *k.spr;
    wait_turn(s.colours);
    WriteTurn turn(s.colours);
    return fade_step(s);
}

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

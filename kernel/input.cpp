#include "kernel/input.h"

#include <array>

#include "kernel/arena.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"

namespace orvane {

namespace {

constexpr std::uint8_t kShown = 1, kHidden = 0xFF;

// The pointer state byte is written by the main thread and read by the
// timer's redraw.
std::uint8_t pointer_state(Kernel& k) {
    return k.pointer_state.load(std::memory_order_acquire);
}
void set_pointer_state(Kernel& k, std::uint8_t s) {
    k.pointer_state.store(s, std::memory_order_release);
}

std::uint8_t next_slot(std::uint8_t i) { return static_cast<std::uint8_t>((i + 1) % InputState::kQueueWords); }

std::uint32_t now(const Kernel& k) { return static_cast<std::uint32_t>(k.tick_clock.load(std::memory_order_relaxed)); }

// The pointer lock held for a scope, released however the scope ends.
class PointerLock {
public:
    explicit PointerLock(Kernel& k) : k_(k) { key_pointer_lock(k_); }
    ~PointerLock() { key_pointer_unlock(k_); }
    PointerLock(const PointerLock&) = delete;
    PointerLock& operator=(const PointerLock&) = delete;

private:
    Kernel& k_;
};

// The keyboard layouts: what a character typed on the configured keyboard
// stands for; 0 leaves the character as it is.
using LayoutTable = std::array<std::uint8_t, 128>;

constexpr LayoutTable make_layout(std::uint8_t layout) {
    LayoutTable t{};
    const auto swap = [&t](char a, char b) {
        t[static_cast<std::uint8_t>(a)] = static_cast<std::uint8_t>(b);
        t[static_cast<std::uint8_t>(b)] = static_cast<std::uint8_t>(a);
    };
    if (layout == 1) {
        swap('A', 'Q');
        swap('a', 'q');
        swap('W', 'Z');
        swap('w', 'z');
        t['M'] = ';';
        t['m'] = ';';
        t[';'] = 'm';
    } else if (layout == 2) {
        swap('Y', 'Z');
        swap('y', 'z');
    }
    return t;
}

constexpr LayoutTable kAzerty = make_layout(1), kQwertz = make_layout(2);

}  // namespace

// --- the KeyQueue ---

void key_queue_reset(Kernel& k) {
    k.input.key_read.store(0);
    k.input.key_write.store(0);
}

void key_post_event(Kernel& k, std::uint8_t code, int release) {
    if (code == KEY_NEVER) return;
    InputState& in = k.input;
    const auto word = static_cast<std::int16_t>(release ? -static_cast<int>(code) : code);
    // Both threads post (the timer's pointer redraw posts mouse buttons): the
    // writers take turns on a one-bit lock held for a few instructions, so
    // that no word is lost and the write position never moves back. The
    // reader takes no lock.
    while (in.post_lock.test_and_set(std::memory_order_acquire)) {
    }
    // Positions are kept inside the ring whatever was stored in them.
    const std::uint8_t w = in.key_write.load(std::memory_order_relaxed) % InputState::kQueueWords;
    const std::uint8_t put = next_slot(w);
    // A full ring loses its oldest word. This is decided before the word is
    // published, not after: a reader that empties the ring in between would
    // otherwise look like a full ring, and the get position would jump past
    // the put position onto stale words.
    std::uint8_t get = put;
    in.key_read.compare_exchange_strong(get, next_slot(put), std::memory_order_acq_rel);
    in.queue[w].store(word, std::memory_order_relaxed);
    in.key_write.store(put, std::memory_order_release);
    in.post_lock.clear(std::memory_order_release);
}

std::int32_t key_queue_get(Kernel& k) {
    InputState& in = k.input;
    std::uint8_t r = in.key_read.load(std::memory_order_acquire);
    for (;;) {
        if (r == in.key_write.load(std::memory_order_acquire)) return 0;
        const std::int16_t word = in.queue[r % InputState::kQueueWords].load(std::memory_order_relaxed);
        // A put that dropped this word meanwhile has moved the position on.
        if (in.key_read.compare_exchange_weak(r, next_slot(r), std::memory_order_acq_rel)) return word;
    }
}

// --- keyboard bridges ---

std::uint8_t key_last_key(Kernel& k) { return k.host->io_inkey(k); }

std::uint8_t key_modifiers(Kernel& k) { return static_cast<std::uint8_t>(k.host->io_shift(k)); }

std::uint8_t key_is_down(Kernel& k, std::uint8_t code) { return k.host->io_keydown(k, code) ? 1 : 0; }

std::uint8_t key_layout_char(const Kernel& k, std::uint8_t c) {
    if (c == 0 || c >= 128) return c;
    const LayoutTable* t = k.input.layout == 1 ? &kAzerty : k.input.layout == 2 ? &kQwertz : nullptr;
    if (t == nullptr || (*t)[c] == 0) return c;
    return (*t)[c];
}

std::uint8_t key_wait(Kernel& k) {
    for (;;) {
        vm_frame_meter_reset(k);
        if (const std::uint8_t key = key_last_key(k); key != 0) {
            while (key_last_key(k) != 0) k.host->io_idle(k);
            return key;
        }
        if (k.debug_key == 'e') {
            if (k.cur_entity != 0) con_show_entity(k, k.cur_entity);
            return KEY_ENTER;
        }
        k.host->io_idle(k);
    }
}

// --- joysticks ---

std::uint8_t key_joystick_read(Kernel& k, int stick) {
    k.input.joy_poll_tick = now(k);
    return k.host->joy_read(stick);
}

void key_poll_joysticks(Kernel& k) {
    InputState& in = k.input;
    for (int s = 0; s < 2; ++s) {
        if (!in.joy_present[s]) continue;
        const std::uint8_t bits = key_joystick_read(k, s);
        const std::uint8_t changed = bits ^ in.joy_state[s];
        const std::uint8_t base = s == 0 ? KEY_JOY0 : KEY_JOY1;
        for (int b = 7; b >= 0; --b)
            if (changed >> b & 1) key_post_event(k, static_cast<std::uint8_t>(base + b), (bits >> b & 1) ? 0 : -1);
        in.joy_state[s] = bits;
    }
}

std::uint8_t key_joystick_state(Kernel& k, std::int32_t stick) {
    const int s = stick == 1 ? 1 : 0;
    if (!k.input.joy_present[s]) return 0;
    if (now(k) - k.input.joy_poll_tick > 2) key_poll_joysticks(k);
    return k.input.joy_state[s];
}

// --- mouse and pointer ---

MouseState key_mouse_read(Kernel& k) {
    MouseState m;
    m.x = static_cast<std::int16_t>(k.input.pointer_x.load(std::memory_order_relaxed));
    m.y = static_cast<std::int16_t>(k.input.pointer_y.load(std::memory_order_relaxed));
    k.host->io_mouse(k, m);
    return m;
}

void key_mouse_move(Kernel& k, std::int32_t x, std::int32_t y) { k.host->io_setmouse(x, y); }

bool key_pointer_try_lock(Kernel& k) {
    std::uint8_t free = 0xFF;
    return k.input.pointer_lock.compare_exchange_strong(free, 0, std::memory_order_acquire);
}

void key_pointer_lock(Kernel& k) {
    while (!key_pointer_try_lock(k)) k.host->spin();
}

void key_pointer_unlock(Kernel& k) { k.input.pointer_lock.store(0xFF, std::memory_order_release); }

void key_pointer_draw(Kernel& k) {
    const MouseState m = key_mouse_read(k);
    k.input.pointer_x.store(static_cast<std::uint16_t>(m.x), std::memory_order_relaxed);
    k.input.pointer_y.store(static_cast<std::uint16_t>(m.y), std::memory_order_relaxed);
    spr_draw_pointer(k);
}

void key_pointer_erase(Kernel& k) { spr_restore_pointer(k); }

std::uint8_t key_pointer_overlaps_clip(Kernel& k) {
    if (pointer_state(k) != kShown) return 0;
    const std::int32_t px = k.input.pointer_x.load(std::memory_order_relaxed);
    const std::int32_t py = k.input.pointer_y.load(std::memory_order_relaxed);
    const Rect16& r = k.copy_rect;
    const bool apart = px > r.x2 || px + k.pointer_extent_x < r.x1 || py > r.y2 || py + k.pointer_extent_y < r.y1;
    return apart ? 0 : 1;
}

void key_op_show_pointer(Kernel& k) {
    if (pointer_state(k) == kShown) return;
    // Drawn under the lock, so that no redraw of the timer can meet it half way.
    PointerLock lock(k);
    key_pointer_draw(k);
    set_pointer_state(k, kShown);
}

void key_op_hide_pointer(Kernel& k) {
    if (pointer_state(k) != kShown) return;
    set_pointer_state(k, kHidden);
    // Erased under the lock: a redraw of the timer that had already begun
    // finishes first, instead of drawing over the restored background.
    PointerLock lock(k);
    key_pointer_erase(k);
}

void key_op_read_pointer(Kernel& k) {
    const MouseState m = key_mouse_read(k);
    var_store_int(k, m.x);
    var_store_int(k, m.y);
    var_store_int(k, m.buttons);
}

void key_op_pointer_shape(Kernel& k) {
    const std::int32_t n = expr_eval_int(k);
    const Addr program = k.mem.get(vm_ctx(k), Entity::program);
    const ItemRef r = res_item_lookup(k, program, static_cast<std::uint32_t>(n), KernelError::ItemTooBig);
    if (r.item != 0 && k.mem.u8(r.item) == Item::IMAGE) spr_load_pointer(k, r.item);
}

void key_op_move_pointer(Kernel& k) {
    expr_eval_int(k);  // evaluated and not used
    const std::int32_t x = expr_eval_int(k);
    const std::int32_t y = expr_eval_int(k);
    key_mouse_move(k, x, y);
}

// --- timer and system ---

void vm_timer_tick(Kernel& k) {
    k.tick_clock.fetch_add(1, std::memory_order_relaxed);
    // The frame-tick counter saturates: a long pause must not wrap it to a
    // short one.
    // A reset to 0 by the main thread between the read and the write must
    // not be overwritten with the old count.
    std::uint8_t t = k.frame_ticks.load(std::memory_order_relaxed);
    while (t != 255 && !k.frame_ticks.compare_exchange_weak(t, static_cast<std::uint8_t>(t + 1), std::memory_order_relaxed)) {
    }
    if (spr_fade_active(k)) spr_fade_tick(k);
    vm_profiler_sample(k);
    // The pointer follows the mouse; a turn whose lock is taken is skipped.
    if (pointer_state(k) != kShown || !key_pointer_try_lock(k)) return;
    // Hidden while the lock was being taken: the hide erases, not we.
    if (pointer_state(k) == kShown) {
        const MouseState m = key_mouse_read(k);
        const auto x = static_cast<std::uint16_t>(m.x), y = static_cast<std::uint16_t>(m.y);
        if (x != k.input.pointer_x.load(std::memory_order_relaxed) ||
            y != k.input.pointer_y.load(std::memory_order_relaxed)) {
            spr_restore_pointer(k);
            k.input.pointer_x.store(x, std::memory_order_relaxed);
            k.input.pointer_y.store(y, std::memory_order_relaxed);
            spr_draw_pointer(k);
        }
    }
    key_pointer_unlock(k);
}

std::uint32_t vm_system_query(Kernel& k, std::uint32_t code) {
    const std::uint32_t c = code & 0xFFFF;
    switch (c) {
        case 0:
        case 1: return mem_free_space(k) / 1000;
        case 2:
        case 3: {
            // The free chain's records before its end marker; the last of
            // them is never handed out either (mem_alloc stops there).
            const ArenaState& ar = k.arena;
            std::uint32_t n = 0;
            for (Addr r = ar.free_head; r != ar.free_end && n <= ar.count; r = k.mem.get(r, Handle::next)) ++n;
            return n > 0 ? n - 1 : 0;
        }
        case 4: return k.host->free_texture_memory() / 1000;
        default: break;
    }
    if ((c >= 'a' && c <= 'd') || (c >= 'A' && c <= 'D')) return code;
    return (code & 0xFFFF0000u) | 0xFFFFu;
}

void scr_set_video_mode(Kernel& k, std::uint32_t mode) {
    PointerLock lock(k);
    // The switch happens on a black screen.
    std::array<std::uint8_t, 768> saved{};
    const Addr palette = pal_displayed(k);
    if (palette != 0) {
        k.mem.read(palette, saved);
        k.mem.fill(palette, 0, 768);
    }
    spr_build_colour_tables(k);
    spr_set_screen_mode(k, mode);
    if (palette != 0) k.mem.write(palette, saved);
    pal_forget_sent(k);
    spr_build_colour_tables(k);
    k.logical.width = k.physical.width;
    k.logical.height = k.physical.height;
}

void scr_picture_stub(Kernel&) {}
void con_colour_stub(Kernel&) {}
void scr_frame_start_stub(Kernel&) {}
void scr_frame_poll_stub(Kernel&) {}
bool vm_drive_stub(Kernel&, std::uint8_t) { return true; }

// --- the 2-D layer's and the palette's services, until they are built ---

Addr pal_displayed(Kernel&) { return 0; }
void pal_forget_sent(Kernel&) {}
void spr_build_colour_tables(Kernel&) {}
void spr_set_screen_mode(Kernel&, std::uint32_t) {}
bool spr_fade_active(const Kernel&) { return false; }
void spr_fade_tick(Kernel&) {}
void spr_load_pointer(Kernel&, Addr) {}
void spr_draw_pointer(Kernel&) {}
void spr_restore_pointer(Kernel&) {}

}  // namespace orvane

#include "kernel/input.h"

#include <array>

#include "engine/sprite.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/input_state.h"
#include "kernel/variant.h"

namespace orvane {

std::unique_ptr<InputState> key_new_state() { return std::make_unique<InputState>(); }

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

bool key_pointer_shown(const Kernel& k) { return k.pointer_state.load(std::memory_order_acquire) == kShown; }

// --- the KeyQueue ---

void key_queue_reset(Kernel& k) {
    k.input->key_read.store(0);
    k.input->key_write.store(0);
}

void key_post_event(Kernel& k, std::uint8_t code, int release) {
    if (code == KEY_NEVER) return;
    InputState& in = *k.input;
    const auto word = static_cast<std::int16_t>(release ? -static_cast<int>(code) : code);
    // Both threads post (the timer's pointer redraw posts mouse buttons): the
    // writers take turns on a one-bit lock held for a few instructions, so
    // that no word is lost and the write position never moves back. The
    // reader takes no lock.
    while (in.post_lock.exchange(true, std::memory_order_acquire)) {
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
    in.post_lock.store(false, std::memory_order_release);
}

std::int32_t key_queue_get(Kernel& k) {
    InputState& in = *k.input;
    std::uint8_t r = in.key_read.load(std::memory_order_acquire);
    for (;;) {
        if (r == in.key_write.load(std::memory_order_acquire)) return 0;
        const std::int16_t word = in.queue[r % InputState::kQueueWords].load(std::memory_order_relaxed);
        // A put that dropped this word meanwhile has moved the position on.
        if (in.key_read.compare_exchange_weak(r, next_slot(r), std::memory_order_acq_rel)) return word;
    }
}

// --- keyboard bridges ---

std::uint8_t key_last_key(Kernel& k) { return k.host.input->io_inkey(k); }

std::uint8_t key_modifiers(Kernel& k) { return static_cast<std::uint8_t>(k.host.input->io_shift(k)); }

std::uint8_t key_is_down(Kernel& k, std::uint8_t code) { return k.host.input->io_keydown(k, code) ? 1 : 0; }

std::uint8_t key_layout_char(const Kernel& k, std::uint8_t c) {
    if (c == 0 || c >= 128) return c;
    const LayoutTable* t = k.input->layout == 1 ? &kAzerty : k.input->layout == 2 ? &kQwertz : nullptr;
    if (t == nullptr || (*t)[c] == 0) return c;
    return (*t)[c];
}

std::uint8_t key_wait(Kernel& k) {
    for (;;) {
        vm_frame_meter_reset(k);
        if (const std::uint8_t key = key_last_key(k); key != 0) {
            while (key_last_key(k) != 0) k.host.input->io_idle(k);
            return key;
        }
        if (k.debug_key == 'e') {
            if (k.cur_entity != 0) con_show_entity(k, k.cur_entity);
            return KEY_ENTER;
        }
        k.host.input->io_idle(k);
    }
}

// --- joysticks ---

std::uint8_t key_joystick_read(Kernel& k, int stick) {
    k.input->joy_poll_tick = now(k);
    return k.host.input->joy_read(stick);
}

void key_poll_joysticks(Kernel& k) {
    InputState& in = *k.input;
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
    if (!k.input->joy_present[s]) return 0;
    if (now(k) - k.input->joy_poll_tick > 2) key_poll_joysticks(k);
    return k.input->joy_state[s];
}

// --- mouse and pointer ---

MouseState key_mouse_read(Kernel& k) {
    MouseState m;
    m.x = static_cast<std::int16_t>(k.input->pointer_x.load(std::memory_order_relaxed));
    m.y = static_cast<std::int16_t>(k.input->pointer_y.load(std::memory_order_relaxed));
    k.host.input->io_mouse(k, m);
    return m;
}

void key_mouse_move(Kernel& k, std::int32_t x, std::int32_t y) { k.host.input->io_setmouse(x, y); }

bool key_pointer_try_lock(Kernel& k) {
    std::uint8_t free = 0xFF;
    return k.input->pointer_lock.compare_exchange_strong(free, 0, std::memory_order_acquire);
}

void key_pointer_lock(Kernel& k) {
    while (!key_pointer_try_lock(k)) k.host.timer->spin();
}

void key_pointer_unlock(Kernel& k) { k.input->pointer_lock.store(0xFF, std::memory_order_release); }

void key_pointer_draw(Kernel& k) {
    const MouseState m = key_mouse_read(k);
    k.input->pointer_x.store(static_cast<std::uint16_t>(m.x), std::memory_order_relaxed);
    k.input->pointer_y.store(static_cast<std::uint16_t>(m.y), std::memory_order_relaxed);
    k.variant->draw2d->draw_pointer(k);
}

void key_pointer_erase(Kernel& k) { k.variant->draw2d->restore_pointer(k); }

std::uint8_t key_pointer_overlaps_clip(Kernel& k) {
    if (pointer_state(k) != kShown) return 0;
    const std::int32_t px = k.input->pointer_x.load(std::memory_order_relaxed);
    const std::int32_t py = k.input->pointer_y.load(std::memory_order_relaxed);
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

}  // namespace orvane

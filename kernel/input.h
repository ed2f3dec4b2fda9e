// The kernel's input and timer services: the KeyQueue, keyboard, mouse and
// joystick bridges, the pointer lock and the timer tick.
#pragma once

#include <cstdint>
#include <memory>

#include "core/memory.h"

namespace orvane {

struct Kernel;

// Codes of the KeyQueue beside the keyboard's KeyCodes.
inline constexpr std::uint8_t KEY_ENTER = 13, KEY_ESC = 27;
inline constexpr std::uint8_t KEY_MOUSE_LEFT = 0xEC, KEY_MOUSE_RIGHT = 0xED;
inline constexpr std::uint8_t KEY_JOY0 = 0xF0, KEY_JOY1 = 0xF8;  // + bit number
inline constexpr std::uint8_t KEY_NEVER = 0xE6;                  // never queued

// JoyBits
inline constexpr std::uint8_t JOY_UP = 0x01, JOY_DOWN = 0x02, JOY_LEFT = 0x04, JOY_RIGHT = 0x08, JOY_B4 = 0x10,
                              JOY_B3 = 0x20, JOY_B2 = 0x40, JOY_B1 = 0x80;

// ShiftMask
inline constexpr std::uint16_t SHIFT_LEFT = 0x001, SHIFT_RIGHT = 0x002, SHIFT_LCTRL = 0x004, SHIFT_LALT = 0x008,
                               SHIFT_CAPS = 0x010, SHIFT_RCTRL = 0x020, SHIFT_ALTGR = 0x040, SHIFT_LWIN = 0x080,
                               SHIFT_RWIN = 0x100, SHIFT_MENU = 0x200;

// What a mouse read gives: logical screen pixels and the button bits.
struct MouseState {
    std::int16_t x = 0, y = 0, buttons = 0;
};

struct InputState;  // kernel/input_state.h
std::unique_ptr<InputState> key_new_state();

// --- the KeyQueue ---
void key_queue_reset(Kernel& k);
// Host entry, from both threads: release is 0 for a press, -1 for a release.
void key_post_event(Kernel& k, std::uint8_t code, int release);
// The oldest word, sign-extended; 0 when the ring is empty.
std::int32_t key_queue_get(Kernel& k);

// --- keyboard bridges ---
std::uint8_t key_last_key(Kernel& k);
std::uint8_t key_modifiers(Kernel& k);
std::uint8_t key_is_down(Kernel& k, std::uint8_t code);
std::uint8_t key_layout_char(const Kernel& k, std::uint8_t c);
std::uint8_t key_wait(Kernel& k);

// --- joysticks ---
void key_poll_joysticks(Kernel& k);
std::uint8_t key_joystick_state(Kernel& k, std::int32_t stick);
std::uint8_t key_joystick_read(Kernel& k, int stick);

// --- mouse and pointer ---
// Unchanged fields when the host's read fails: the pointer's position, no buttons.
MouseState key_mouse_read(Kernel& k);
void key_mouse_move(Kernel& k, std::int32_t x, std::int32_t y);
// Taking succeeds only on a free lock; key_pointer_lock waits for it.
bool key_pointer_try_lock(Kernel& k);
void key_pointer_lock(Kernel& k);
void key_pointer_unlock(Kernel& k);
void key_pointer_draw(Kernel& k);
void key_pointer_erase(Kernel& k);
// 1 when the shown pointer's square overlaps the next screen copy's rectangle.
std::uint8_t key_pointer_overlaps_clip(Kernel& k);

// The pointer state byte: shown (1) or hidden (0xFF); the timer's redraw
// reads it.
bool key_pointer_shown(const Kernel& k);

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

// A pointer lock already taken (by key_pointer_try_lock), released however
// the scope ends.
class PointerLockHeld {
public:
    explicit PointerLockHeld(Kernel& k) : k_(k) {}
    ~PointerLockHeld() { key_pointer_unlock(k_); }
    PointerLockHeld(const PointerLockHeld&) = delete;
    PointerLockHeld& operator=(const PointerLockHeld&) = delete;

private:
    Kernel& k_;
};

}  // namespace orvane

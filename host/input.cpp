/*
 * Turns raw key, mouse and stick input into what the kernel asks for. take_event only records:
 * held keys, a queue of key events, and atomic sums of motion and buttons. Wio_scan renews the
 * state copy, drains the queue into the kernel's key events and then pumps the window; the other
 * keyboard reads begin by calling it. Wio_mouse collects motion and buttons under mouse_lock.
 * WIniKey starts the events and then the mouse, while WIniJoy separately measures the rest
 * positions that later stick reads are judged against.
 */
#include "host/input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/alert.h"
#include "host/keytables.h"
#include "host/winmain.h"
#include "kernel/input_state.h"

namespace orvane::host {

namespace {

constexpr std::size_t kEventsPerRead = 16;

std::uint8_t mouse_bit(std::uint8_t button) {
    using platform::MouseButton;
    switch (static_cast<MouseButton>(button)) {
        case MouseButton::Left: return 1;
        case MouseButton::Right: return 2;
        case MouseButton::Middle: return 4;
        case MouseButton::X1: return 8;
        // Any other button gives 0: its press then sets no bit, and its release masks with ~0 and
        // clears none.
        default: return 0;
    }
}

// Quarter and seven quarters of the rest position.
void set_thresholds(InputDevices::Joy& j, const platform::StickReading& rest) {
    j.left = rest.x / 4;
    j.up = rest.y / 4;
    // Multiplied before dividing, so that the fraction is lost only once: a rest of 1001 gives
    // right 7007 / 4 = 1751 and left 1001 / 4 = 250.
    j.right = 7 * rest.x / 4;
    j.down = 7 * rest.y / 4;
}

// The comparisons are strict, so a stick exactly on a threshold gives no direction. With a rest of
// 1000 the limits are 250 and 1750: x = 200 sets JOY_LEFT, x = 1750 sets nothing.
std::uint8_t joy_bits(const InputDevices::Joy& j, const platform::StickReading& r) {
    std::uint8_t bits = 0;
    if (r.y < j.up) bits |= JOY_UP;
    if (r.y > j.down) bits |= JOY_DOWN;
    if (r.x < j.left) bits |= JOY_LEFT;
    if (r.x > j.right) bits |= JOY_RIGHT;
    if (r.buttons & 1) bits |= JOY_B1;
    if (r.buttons & 2) bits |= JOY_B2;
    if (r.buttons & 4) bits |= JOY_B3;
    if (r.buttons & 8) bits |= JOY_B4;
    return bits;
}

std::int16_t clamp_to(std::int64_t v, std::int64_t hi) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, 0, hi));
}

}  // namespace

bool InputDevices::start_events() {
    if (events_started) return true;
    events_started = platform::input_start();
    if (!events_started) alert("Directx Input not available", ALERT_CONTINUE_ASK);
    return events_started;
}

// The key left of 1 with X: the shutdown sequence, and the process ends at
// once.
void InputDevices::quit_chord() {
    h_.program.shutdown(h_);
    // _Exit runs no exit handlers and need not flush the C streams, so they are flushed by hand
    // first.
    std::fflush(nullptr);
    std::_Exit(0);
}

void InputDevices::read_key_state() {
    const std::uint32_t t = h_.ticks.load(std::memory_order_relaxed);
    // Within one tick the copy stays as it is. state_read covers the first call, when the counter
    // may still equal state_tick's initial 0.
    if (state_read && t == state_tick) return;
    state = held;
    state_read = true;
    state_tick = t;
    if (state[SCAN_DEBUG]) {
        debug = 1;
        if (state[SCAN_X]) quit_chord();
    } else {
        debug = 0;
        h_.k.debug_key = 0;
    }
}

void InputDevices::take_key(KeyEvent e) {
    Kernel& k = h_.k;
    const std::uint8_t c = keycode_of_scan(e.scan);
    if (e.press) {
        win_key = e.scan == 219 || e.scan == 220;
        // While debug is set, keys go to debug_key alone and the kernel's queue gets none of them.
        if (debug) {
            k.debug_key = c;
            return;
        }
        if (c != 0) key_post_event(k, c, 0);
        // The Windows, shift, control, alt and caps lock keys have codes from 220 to 230. They
        // post events but do not become last_key, so pressing shift does not replace the letter
        // held before it.
        if (c < 220 || c > 230) last_key = e.scan;
    } else {
        if (debug) {
            if (c == k.debug_key) k.debug_key = 0;
            return;
        }
        if (c != 0) key_post_event(k, c, -1);
        // Only the release of the newest key clears it: press A, press B, release A leaves B as
        // last_key.
        if (e.scan == last_key) last_key = 0;
    }
}

void InputDevices::set_relative(bool on) {
    if (relative == on) return;
    // Refused, the motion events still carry their relative fields.
    platform::mouse_relative(on);
    // Kept even when the request was refused, so that the next equal call does not repeat it.
    relative = on;
}

void InputDevices::take_event(const platform::InputEvent& e) {
    using platform::InputEvent;
    switch (e.kind) {
        case InputEvent::KeyDown:
        case InputEvent::KeyUp: {
            if (e.x != 0) return;  // the key's repeat
            const std::uint8_t scan = scan_of_key(static_cast<platform::Key>(e.code));
            if (scan == SCAN_NONE) return;
            const bool press = e.kind == InputEvent::KeyDown;
            // Recorded before the queue's limit is tested: with kEventsKept events waiting a
            // further one is dropped, but held still follows the key.
            held[scan] = press;
            if (events.size() < kEventsKept) events.push_back({scan, press});
            return;
        }
        case InputEvent::MouseMotion:
            motion_x.fetch_add(e.dx, std::memory_order_relaxed);
            motion_y.fetch_add(e.dy, std::memory_order_relaxed);
            return;
        case InputEvent::MouseDown:
            buttons_held.fetch_or(mouse_bit(static_cast<std::uint8_t>(e.code)), std::memory_order_relaxed);
            return;
        case InputEvent::MouseUp:
            buttons_held.fetch_and(static_cast<std::uint8_t>(~mouse_bit(static_cast<std::uint8_t>(e.code))),
                                   std::memory_order_relaxed);
            return;
        default: return;  // the sticks are read from their devices
    }
}

void InputDevices::take_focus(bool gained) {
    focused = gained;
    if (gained) {
        if (mouse_on.load(std::memory_order_relaxed)) set_relative(true);
    } else {
        // The devices are lost with the focus.
        last_key = 0;
        set_relative(false);
    }
}

// A wait for a key lets the timer run meanwhile: the keyboard's state is
// read anew at each tick.
void InputDevices::io_idle(Kernel&) { h_.timer->wait(); }

// --- keyboard ---

bool InputDevices::WIniKey() {
    keyboard = start_events();
    h_.k.input->layout = setup_key_layout(h_.setup);
    last_key = 0;
    return WIniMouse();
}

void InputDevices::WEndKey() {
    WEndJoy();
    WEndMouse();
    keyboard = false;
    events.clear();
    if (events_started) platform::input_stop();
    events_started = false;
}

// The queue is drained before the window is pumped, so a key the pump brings in becomes a KeyCode
// at the next poll. The queue has no lock: poll and pump must stay on the same thread.
std::int32_t InputDevices::Wio_scan() {
    leave_if_asked(h_);
    if (keyboard) {
        read_key_state();
        // The device gives its events sixteen at a time; the read goes on
        // while more wait, so that none is lost.
        while (!events.empty()) {
            for (std::size_t i = 0; i < kEventsPerRead && !events.empty(); ++i) {
                const KeyEvent e = events.front();
                events.pop_front();
                take_key(e);
            }
        }
    }
    // The keyboard poll is where the window's messages are taken.
    h_.window->pump();
    return 1;
}

// Gives the newest key still held, not the oldest one queued, and 0 when last_key is 0, since scan
// code 0 has no KeyCode.
std::uint8_t InputDevices::Wio_inkey() {
    Wio_scan();
    return keycode_of_scan(static_cast<std::uint8_t>(last_key));
}

bool InputDevices::Wio_keydown(std::uint8_t code) {
    if (code == 0 || code == 255) return false;
    // The key table lists letters in lower case only: 'A', 65, becomes 'a', 97.
    if (code >= 'A' && code <= 'Z') code = static_cast<std::uint8_t>(code + ('a' - 'A'));
    Wio_scan();
    const std::uint8_t scan = scan_of_keycode(code);
    return scan != SCAN_ABSENT && state[scan] != 0;
}

std::uint16_t InputDevices::Wio_shift() {
    Wio_scan();
    struct Bit {
        std::uint8_t scan;
        std::uint16_t mask;
    };
    static constexpr Bit kBits[] = {{42, SHIFT_LEFT},  {54, SHIFT_RIGHT}, {29, SHIFT_LCTRL},  {56, SHIFT_LALT},
                                    {58, SHIFT_CAPS},  {157, SHIFT_RCTRL}, {184, SHIFT_ALTGR}, {219, SHIFT_LWIN},
                                    {220, SHIFT_RWIN}, {221, SHIFT_MENU}};
    std::uint16_t mask = 0;
    for (const Bit& b : kBits)
        if (state[b.scan]) mask = static_cast<std::uint16_t>(mask | b.mask);
    return mask;
}

// --- mouse ---

bool InputDevices::WIniMouse() {
    if (!start_events()) return false;
    {
        std::lock_guard lock(mouse_lock);
        mouse_x = 320;
        mouse_y = 240;
        mouse_buttons = 0;
    }
    // Set once the position is ready; the release store pairs with the acquire load in Wio_mouse,
    // which may run on another thread.
    mouse_on.store(true, std::memory_order_release);
    if (focused) set_relative(true);
    return true;
}

void InputDevices::WEndMouse() {
    mouse_on.store(false, std::memory_order_release);
    set_relative(false);
}

void InputDevices::Wio_mouse(MouseState& m) {
    if (!mouse_on.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mouse_lock);
    const std::uint8_t b = buttons_held.load(std::memory_order_relaxed);
    // The bits that differ are the changes to post: left before (1) and right now (2) give 3, so a
    // left release and a right press. Middle and X1 changes post nothing and show only in
    // m.buttons.
    const std::uint8_t changed = b ^ mouse_buttons;
    if (changed & 1) key_post_event(h_.k, KEY_MOUSE_LEFT, (b & 1) ? 0 : -1);
    if (changed & 2) key_post_event(h_.k, KEY_MOUSE_RIGHT, (b & 2) ? 0 : -1);
    mouse_buttons = b;
    // The exchange takes and zeroes the sum in one step, so motion the pump adds meanwhile is kept
    // for the next read.
    mouse_x += motion_x.exchange(0, std::memory_order_relaxed);
    mouse_y += motion_y.exchange(0, std::memory_order_relaxed);
    // The logical mode the display runs now: the game changes it after
    // start-up.
    const bool small = h_.screen->logical_mode() == 0;
    m.x = clamp_to(mouse_x, small ? 319 : 639);
    m.y = clamp_to(mouse_y, small ? 199 : 479);
    m.buttons = b;
}

void InputDevices::Wio_setmouse(std::int32_t x, std::int32_t y) {
    std::lock_guard lock(mouse_lock);
    mouse_x = x;
    mouse_y = y;
}

// --- joysticks ---

std::int32_t InputDevices::WIniJoy() {
    for (int s = 0; s < 2; ++s) {
        joy[s] = {};
        h_.k.input->joy_present[s] = 0;
    }
    if (!setup_gamepad_on(h_.setup)) return 0;
    if (!joy_started) joy_started = platform::joystick_start();
    if (!joy_started) return 6;
    const int n = platform::joystick_count();
    std::int32_t caps = 0;
    for (int s = 0; s < 2 && s < n; ++s) {
        joy[s].dev = platform::Stick::open(s);
        if (joy[s].dev) caps |= 1 << s;
    }
    // The rest position is where the stick is now. One that is off centre
    // or has a button held now, judged against the middle of the axis
    // range, would send its bits for the whole run: it counts as absent.
    Joy centred;
    set_thresholds(centred, platform::StickReading{});
    for (int s = 0; s < 2; ++s) {
        Joy& j = joy[s];
        platform::StickReading rest;
        // The tests depend on their order: a device must exist before it is read, and the bits
        // need the reading just made.
        if (!j.dev || !j.dev->read(rest) || joy_bits(centred, rest) != 0) {
            j = {};
            continue;
        }
        set_thresholds(j, rest);
        j.present = true;
        h_.k.input->joy_present[s] = 1;
        h_.theconfig = static_cast<std::uint16_t>(h_.theconfig | 1 << s);
    }
    return caps;
}

std::uint8_t InputDevices::WJoy(int stick) {
    if (stick < 0 || stick > 1) return 0;
    const Joy& j = joy[stick];
    // present is set only after the device opened and answered a read, so dev is not null below.
    if (!j.present) return 0;
    platform::StickReading r;
    if (!j.dev->read(r)) return 0;
    return joy_bits(j, r);
}

void InputDevices::Wjoypos(int stick) {
    const Joy& j = joy[stick == 0 ? 0 : 1];
    if (j.dev) j.dev->read(joy_pos);
}

void InputDevices::WEndJoy() {}

std::unique_ptr<InputModule> game_input(GameHost& h) { return std::make_unique<InputDevices>(h); }

}  // namespace orvane::host

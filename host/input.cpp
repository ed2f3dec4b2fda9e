#include "host/input.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/alert.h"
#include "host/display.h"
#include "host/keytables.h"
#include "host/winmain.h"

namespace orvane::host {

namespace {

constexpr std::size_t kEventsPerRead = 16;

bool start_events(GameHost& h) {
    InputDevices& d = input_devices(h);
    if (d.events_started) return true;
    d.events_started = platform::input_start();
    if (!d.events_started) alert("Directx Input not available", ALERT_CONTINUE_ASK);
    return d.events_started;
}

// The key left of 1 with X: the shutdown sequence, and the process ends at
// once.
[[noreturn]] void quit_chord(GameHost& h) {
    h.variant.shutdown(h);
    std::fflush(nullptr);
    std::_Exit(0);
}

void read_key_state(GameHost& h, InputDevices& d) {
    const std::uint32_t t = h.ticks.load(std::memory_order_relaxed);
    if (d.state_read && t == d.state_tick) return;
    d.state = d.held;
    d.state_read = true;
    d.state_tick = t;
    if (d.state[SCAN_DEBUG]) {
        d.debug = 1;
        if (d.state[SCAN_X]) quit_chord(h);
    } else {
        d.debug = 0;
        h.k.debug_key = 0;
    }
}

void take_key(GameHost& h, InputDevices& d, InputDevices::KeyEvent e) {
    const std::uint8_t c = keycode_of_scan(e.scan);
    if (e.press) {
        d.win_key = e.scan == 219 || e.scan == 220;
        if (d.debug) {
            h.k.debug_key = c;
            return;
        }
        if (c != 0) key_post_event(h.k, c, 0);
        if (c < 220 || c > 230) d.last_key = e.scan;
    } else {
        if (d.debug) {
            if (c == h.k.debug_key) h.k.debug_key = 0;
            return;
        }
        if (c != 0) key_post_event(h.k, c, -1);
        if (e.scan == d.last_key) d.last_key = 0;
    }
}

std::uint8_t mouse_bit(std::uint8_t button) {
    using platform::MouseButton;
    switch (static_cast<MouseButton>(button)) {
        case MouseButton::Left: return 1;
        case MouseButton::Right: return 2;
        case MouseButton::Middle: return 4;
        case MouseButton::X1: return 8;
        default: return 0;
    }
}

void set_relative(InputDevices& d, bool on) {
    if (d.relative == on) return;
    // Refused, the motion events still carry their relative fields.
    platform::mouse_relative(on);
    d.relative = on;
}

void take_focus(InputDevices& d, bool gained) {
    d.focused = gained;
    if (gained) {
        if (d.mouse_on.load(std::memory_order_relaxed)) set_relative(d, true);
    } else {
        // The devices are lost with the focus.
        d.last_key = 0;
        set_relative(d, false);
    }
}

// Quarter and seven quarters of the rest position.
void set_thresholds(InputDevices::Joy& j, const platform::StickReading& rest) {
    j.left = rest.x / 4;
    j.up = rest.y / 4;
    j.right = 7 * rest.x / 4;
    j.down = 7 * rest.y / 4;
}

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

InputDevices& input_devices(GameHost& h) {
    if (!h.input) h.input = std::make_shared<InputDevices>();
    return *h.input;
}

void input_take_event(GameHost& h, const platform::InputEvent& e) {
    using platform::InputEvent;
    InputDevices& d = input_devices(h);
    switch (e.kind) {
        case InputEvent::KeyDown:
        case InputEvent::KeyUp: {
            if (e.x != 0) return;  // the key's repeat
            const std::uint8_t scan = scan_of_key(static_cast<platform::Key>(e.code));
            if (scan == SCAN_NONE) return;
            const bool press = e.kind == InputEvent::KeyDown;
            d.held[scan] = press;
            if (d.events.size() < InputDevices::kEventsKept) d.events.push_back({scan, press});
            return;
        }
        case InputEvent::MouseMotion:
            d.motion_x.fetch_add(e.dx, std::memory_order_relaxed);
            d.motion_y.fetch_add(e.dy, std::memory_order_relaxed);
            return;
        case InputEvent::MouseDown:
            d.buttons_held.fetch_or(mouse_bit(static_cast<std::uint8_t>(e.code)), std::memory_order_relaxed);
            return;
        case InputEvent::MouseUp:
            d.buttons_held.fetch_and(static_cast<std::uint8_t>(~mouse_bit(static_cast<std::uint8_t>(e.code))),
                                     std::memory_order_relaxed);
            return;
        default: return;  // the sticks are read from their devices
    }
}

void input_take_focus(GameHost& h, bool gained) { take_focus(input_devices(h), gained); }

// --- keyboard ---

bool WIniKey(GameHost& h) {
    InputDevices& d = input_devices(h);
    d.keyboard = start_events(h);
    h.k.input.layout = setup_key_layout(h.setup);
    d.last_key = 0;
    return WIniMouse(h);
}

void WEndKey(GameHost& h) {
    WEndJoy(h);
    WEndMouse(h);
    InputDevices& d = input_devices(h);
    d.keyboard = false;
    d.events.clear();
    if (d.events_started) platform::input_stop();
    d.events_started = false;
}

std::int32_t Wio_scan(GameHost& h) {
    InputDevices* d = h.input.get();
    if (d != nullptr && d->keyboard) {
        read_key_state(h, *d);
        // The device gives its events sixteen at a time; the read goes on
        // while more wait, so that none is lost.
        while (!d->events.empty()) {
            for (std::size_t i = 0; i < kEventsPerRead && !d->events.empty(); ++i) {
                const InputDevices::KeyEvent e = d->events.front();
                d->events.pop_front();
                take_key(h, *d, e);
            }
        }
    }
    // The keyboard poll is where the window's messages are taken.
    if (h.svc.message != nullptr) h.svc.message(h);
    return 1;
}

std::uint8_t Wio_inkey(GameHost& h) {
    Wio_scan(h);
    const InputDevices* d = h.input.get();
    return d != nullptr ? keycode_of_scan(static_cast<std::uint8_t>(d->last_key)) : 0;
}

bool Wio_keydown(GameHost& h, std::uint8_t code) {
    if (code == 0 || code == 255) return false;
    if (code >= 'A' && code <= 'Z') code = static_cast<std::uint8_t>(code + ('a' - 'A'));
    Wio_scan(h);
    const std::uint8_t scan = scan_of_keycode(code);
    const InputDevices* d = h.input.get();
    return d != nullptr && scan != SCAN_ABSENT && d->state[scan] != 0;
}

std::uint16_t Wio_shift(GameHost& h) {
    Wio_scan(h);
    const InputDevices* d = h.input.get();
    if (d == nullptr) return 0;
    struct Bit {
        std::uint8_t scan;
        std::uint16_t mask;
    };
    static constexpr Bit kBits[] = {{42, SHIFT_LEFT},  {54, SHIFT_RIGHT}, {29, SHIFT_LCTRL},  {56, SHIFT_LALT},
                                    {58, SHIFT_CAPS},  {157, SHIFT_RCTRL}, {184, SHIFT_ALTGR}, {219, SHIFT_LWIN},
                                    {220, SHIFT_RWIN}, {221, SHIFT_MENU}};
    std::uint16_t mask = 0;
    for (const Bit& b : kBits)
        if (d->state[b.scan]) mask = static_cast<std::uint16_t>(mask | b.mask);
    return mask;
}

// --- mouse ---

bool WIniMouse(GameHost& h) {
    InputDevices& d = input_devices(h);
    if (!start_events(h)) return false;
    {
        std::lock_guard lock(d.mouse_lock);
        d.mouse_x = 320;
        d.mouse_y = 240;
        d.mouse_buttons = 0;
    }
    d.mouse_on.store(true, std::memory_order_release);
    if (d.focused) set_relative(d, true);
    return true;
}

void WEndMouse(GameHost& h) {
    InputDevices& d = input_devices(h);
    d.mouse_on.store(false, std::memory_order_release);
    set_relative(d, false);
}

void Wio_mouse(GameHost& h, MouseState& m) {
    InputDevices* d = h.input.get();
    if (d == nullptr || !d->mouse_on.load(std::memory_order_acquire)) return;
    std::lock_guard lock(d->mouse_lock);
    const std::uint8_t b = d->buttons_held.load(std::memory_order_relaxed);
    const std::uint8_t changed = b ^ d->mouse_buttons;
    if (changed & 1) key_post_event(h.k, KEY_MOUSE_LEFT, (b & 1) ? 0 : -1);
    if (changed & 2) key_post_event(h.k, KEY_MOUSE_RIGHT, (b & 2) ? 0 : -1);
    d->mouse_buttons = b;
    d->mouse_x += d->motion_x.exchange(0, std::memory_order_relaxed);
    d->mouse_y += d->motion_y.exchange(0, std::memory_order_relaxed);
    // The logical mode the display runs now: the game changes it after
    // start-up.
    const bool small = (h.display ? h.display->ddmode.load(std::memory_order_relaxed) : h.ddmode) == 0;
    m.x = clamp_to(d->mouse_x, small ? 319 : 639);
    m.y = clamp_to(d->mouse_y, small ? 199 : 479);
    m.buttons = b;
}

void Wio_setmouse(GameHost& h, std::int32_t x, std::int32_t y) {
    InputDevices& d = input_devices(h);
    std::lock_guard lock(d.mouse_lock);
    d.mouse_x = x;
    d.mouse_y = y;
}

// --- joysticks ---

std::int32_t WIniJoy(GameHost& h) {
    InputDevices& d = input_devices(h);
    for (int s = 0; s < 2; ++s) {
        d.joy[s] = {};
        h.k.input.joy_present[s] = 0;
    }
    if (!setup_gamepad_on(h.setup)) return 0;
    if (!d.joy_started) d.joy_started = platform::joystick_start();
    if (!d.joy_started) return 6;
    const int n = platform::joystick_count();
    std::int32_t caps = 0;
    for (int s = 0; s < 2 && s < n; ++s) {
        d.joy[s].dev = platform::Stick::open(s);
        if (d.joy[s].dev) caps |= 1 << s;
    }
    // The rest position is where the stick is now. One that is off centre
    // or has a button held now, judged against the middle of the axis
    // range, would send its bits for the whole run: it counts as absent.
    InputDevices::Joy centred;
    set_thresholds(centred, platform::StickReading{});
    for (int s = 0; s < 2; ++s) {
        InputDevices::Joy& j = d.joy[s];
        platform::StickReading rest;
        if (!j.dev || !j.dev->read(rest) || joy_bits(centred, rest) != 0) {
            j = {};
            continue;
        }
        set_thresholds(j, rest);
        j.present = true;
        h.k.input.joy_present[s] = 1;
        h.theconfig = static_cast<std::uint16_t>(h.theconfig | 1 << s);
    }
    return caps;
}

std::uint8_t WJoy(GameHost& h, int stick) {
    InputDevices* d = h.input.get();
    if (d == nullptr || stick < 0 || stick > 1) return 0;
    const InputDevices::Joy& j = d->joy[stick];
    if (!j.present) return 0;
    platform::StickReading r;
    if (!j.dev->read(r)) return 0;
    return joy_bits(j, r);
}

void Wjoypos(GameHost& h, int stick) {
    InputDevices& d = input_devices(h);
    const InputDevices::Joy& j = d.joy[stick == 0 ? 0 : 1];
    if (j.dev) j.dev->read(d.joy_pos);
}

void WEndJoy(GameHost&) {}

void bind_input_services(HostServices& s) {
    s.inikey = [](GameHost& h) { WIniKey(h); };
    s.endkey = WEndKey;
    s.inijoy = [](GameHost& h) { WIniJoy(h); };
}

}  // namespace orvane::host

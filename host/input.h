// The host's keyboard, mouse and joysticks. The window's message pump hands
// every input event to take_event; the keyboard poll turns the keys that
// wait into KeyCodes in the kernel's KeyQueue, the mouse read turns the
// motion into a clamped position with its button events, and the sticks are
// reduced to JoyBits by thresholds around their rest position.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "host/program.h"
#include "kernel/input.h"
#include "platform/sdl_input.h"
#include "platform/sdl_video.h"

namespace orvane::host {

class InputDevices final : public InputModule {
public:
    explicit InputDevices(GameHost& h) : h_(h) {}

    bool start() override { return WIniKey(); }
    void end() override { WEndKey(); }
    std::int32_t start_joysticks() override { return WIniJoy(); }
    // From the window's message pump (main thread): keys, mouse motion and
    // buttons, the focus of the window.
    void take_event(const platform::InputEvent& e) override;
    void take_focus(bool gained) override;

    // The kernel's input interface.
    void io_scan(Kernel&) override { Wio_scan(); }
    std::uint8_t io_inkey(Kernel&) override { return Wio_inkey(); }
    bool io_keydown(Kernel&, std::uint8_t code) override { return Wio_keydown(code); }
    std::uint16_t io_shift(Kernel&) override { return Wio_shift(); }
    void io_idle(Kernel&) override;
    void io_mouse(Kernel&, MouseState& m) override { Wio_mouse(m); }
    void io_setmouse(std::int32_t x, std::int32_t y) override { Wio_setmouse(x, y); }
    std::uint8_t joy_read(int stick) override { return WJoy(stick); }

    // The mouse start's result.
    bool WIniKey();
    void WEndKey();
    bool WIniMouse();
    void WEndMouse();

    std::int32_t Wio_scan();
    std::uint8_t Wio_inkey();
    bool Wio_keydown(std::uint8_t code);
    std::uint16_t Wio_shift();
    // Either thread; calls no SDL function. A failed read leaves `m` alone.
    void Wio_mouse(MouseState& m);
    void Wio_setmouse(std::int32_t x, std::int32_t y);

    // Present sticks as bits 1 and 2; 0 when the setup turned them off, 6
    // when the system has no joystick support.
    std::int32_t WIniJoy();
    std::uint8_t WJoy(int stick);
    void Wjoypos(int stick);
    void WEndJoy();

    bool events_started = false;

    // Keyboard: the events the pump handed over, until a poll takes them;
    // the keys held as the events tell (no device state is read: pushed
    // events never reach SDL's), and the copy the poll reads, renewed at
    // most once per host tick.
    struct KeyEvent {
        std::uint8_t scan;
        bool press;
    };
    static constexpr std::size_t kEventsKept = 256;
    bool keyboard = false;
    std::deque<KeyEvent> events;
    std::array<std::uint8_t, 256> held{}, state{};
    bool state_read = false;
    std::uint32_t state_tick = 0;
    std::uint32_t last_key = 0;  // scan code, 0 none
    std::uint8_t win_key = 0, debug = 0;
    bool focused = false;

    // Mouse: the pump adds motion and button bits here (main thread); a read
    // takes them on whichever thread it runs. The running position, the
    // buttons last seen and the taking are one read's work under the lock,
    // so that a change is posted once.
    std::atomic<bool> mouse_on{false};
    std::atomic<std::int32_t> motion_x{0}, motion_y{0};
    std::atomic<std::uint8_t> buttons_held{0};
    std::mutex mouse_lock;
    std::int64_t mouse_x = 320, mouse_y = 240;
    std::uint8_t mouse_buttons = 0;
    bool relative = false;

    // Joysticks: the device, presence, thresholds (left and up a quarter of
    // the rest position, right and down seven quarters).
    struct Joy {
        std::unique_ptr<platform::Stick> dev;
        bool present = false;
        std::uint32_t left = 0, up = 0, right = 0, down = 0;
    };
    bool joy_started = false;
    std::array<Joy, 2> joy;
    platform::StickReading joy_pos;

private:
    bool start_events();
    [[noreturn]] void quit_chord();
    void read_key_state();
    void take_key(KeyEvent e);
    void set_relative(bool on);

    GameHost& h_;
};

std::unique_ptr<InputModule> game_input(GameHost& h);

}  // namespace orvane::host

// The keyboard, mouse and joystick devices on SDL2: the subsystems, the
// relative mouse and the sticks, read as the host's joystick code expects
// them (axes 0..65,535 with 32,768 at rest, four buttons).
#pragma once

#include <cstdint>
#include <memory>

namespace orvane::platform {

// The event subsystem that keyboard and mouse events arrive through; the
// calls nest, each start is matched by one stop.
bool input_start();
void input_stop();

// Relative motion while the game has the focus; false when the system
// refuses it (the events still carry their relative motion).
bool mouse_relative(bool on);

// The joystick and game-controller subsystems, nesting as above.
bool joystick_start();
void joystick_stop();
int joystick_count();

struct StickReading {
    std::uint32_t x = 32768, y = 32768;  // 0..65,535
    std::uint8_t buttons = 0;            // bit n: button n + 1
};

// One opened device: a pad known to the controller database reads its left
// stick (the d-pad at full deflection) and A, B, X, Y; another stick its
// axes 0 and 1 and buttons 0 to 3.
class Stick {
public:
    // None when the device cannot be opened.
    static std::unique_ptr<Stick> open(int index);
    ~Stick();
    Stick(const Stick&) = delete;
    Stick& operator=(const Stick&) = delete;

    bool is_pad() const { return pad_ != nullptr; }
    // False when the device is gone; `r` is then left as it was.
    bool read(StickReading& r) const;

private:
    Stick() = default;
    void* pad_ = nullptr;    // SDL_GameController
    void* stick_ = nullptr;  // SDL_Joystick
};

}  // namespace orvane::platform

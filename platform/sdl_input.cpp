/*
 * Wraps SDL's event, mouse and joystick calls and reduces a device to two axes and four button
 * bits. Opening picks the game controller interface where SDL has a mapping, the plain joystick
 * one otherwise. An open Stick thus holds one of two handles, and reading and closing go by which
 * is set.
 */
#include "platform/sdl_input.h"

#include <SDL.h>

#include <algorithm>

namespace orvane::platform {

namespace {

// The sum is done in int, so it cannot overflow: -32768 gives 0, the centre 0 gives 32768 and
// 32767 gives 65535.
std::uint32_t axis_range(Sint16 v) { return static_cast<std::uint32_t>(v + 32768); }

}  // namespace

bool input_start() { return SDL_InitSubSystem(SDL_INIT_EVENTS) == 0; }
void input_stop() { SDL_QuitSubSystem(SDL_INIT_EVENTS); }

bool mouse_relative(bool on) { return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0; }

bool joystick_start() { return SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0; }
void joystick_stop() { SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER); }

// SDL reports an error as a negative number, which counts here as no devices.
int joystick_count() { return std::max(SDL_NumJoysticks(), 0); }

std::unique_ptr<Stick> Stick::open(int index) {
    std::unique_ptr<Stick> s(new Stick);
    if (SDL_IsGameController(index)) {
        SDL_GameController* pad = SDL_GameControllerOpen(index);
        if (pad == nullptr) return nullptr;
        s->pad_ = pad;
    } else {
        SDL_Joystick* j = SDL_JoystickOpen(index);
        if (j == nullptr) return nullptr;
        s->stick_ = j;
    }
    return s;
}

Stick::~Stick() {
    if (pad_ != nullptr) SDL_GameControllerClose(static_cast<SDL_GameController*>(pad_));
    if (stick_ != nullptr) SDL_JoystickClose(static_cast<SDL_Joystick*>(stick_));
}

bool Stick::read(StickReading& r) const {
    // The position as of now, whether or not an event pump ran since.
    SDL_JoystickUpdate();
    if (pad_ != nullptr) {
        auto* pad = static_cast<SDL_GameController*>(pad_);
        // A removed device gives false and leaves r unchanged.
        if (!SDL_GameControllerGetAttached(pad)) return false;
        const auto held = [pad](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
        Sint16 x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        Sint16 y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
        // A held direction overrides the stick on its axis. With opposites held the later test
        // wins: right over left, down over up.
        if (held(SDL_CONTROLLER_BUTTON_DPAD_LEFT)) x = SDL_JOYSTICK_AXIS_MIN;
        if (held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) x = SDL_JOYSTICK_AXIS_MAX;
        if (held(SDL_CONTROLLER_BUTTON_DPAD_UP)) y = SDL_JOYSTICK_AXIS_MIN;
        if (held(SDL_CONTROLLER_BUTTON_DPAD_DOWN)) y = SDL_JOYSTICK_AXIS_MAX;
        r.x = axis_range(x);
        r.y = axis_range(y);
        // A and X held give 1 | 4 = 5.
        r.buttons = static_cast<std::uint8_t>(held(SDL_CONTROLLER_BUTTON_A) | held(SDL_CONTROLLER_BUTTON_B) << 1 |
                                              held(SDL_CONTROLLER_BUTTON_X) << 2 | held(SDL_CONTROLLER_BUTTON_Y) << 3);
        return true;
    }
    auto* j = static_cast<SDL_Joystick*>(stick_);
    if (!SDL_JoystickGetAttached(j)) return false;
    // SDL reads an axis the device lacks as 0, which becomes the centre, 32768.
    r.x = axis_range(SDL_JoystickGetAxis(j, 0));
    r.y = axis_range(SDL_JoystickGetAxis(j, 1));
    std::uint8_t b = 0;
    // Button i sets bit i, so 1 and 3 held give 2 | 8 = 10.
    for (int i = 0; i < 4; ++i)
        if (SDL_JoystickGetButton(j, i)) b = static_cast<std::uint8_t>(b | 1 << i);
    r.buttons = b;
    return true;
}

}  // namespace orvane::platform

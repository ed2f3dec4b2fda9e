/*
 * Wraps the SDL calls that tests use to play the part of a desktop with joysticks. A test starts
 * the subsystems, attaches sticks, sets their axes and buttons, then detaches them and stops SDL.
 * Button and axis numbers go to SDL unconverted, which is why the enums are checked against SDL's
 * own at compile time.
 */
#include "platform/test_events.h"

#include <SDL.h>

static_assert(static_cast<int>(orvane::platform::PadButton::A) == SDL_CONTROLLER_BUTTON_A &&
              static_cast<int>(orvane::platform::PadButton::Y) == SDL_CONTROLLER_BUTTON_Y &&
              static_cast<int>(orvane::platform::PadButton::Start) == SDL_CONTROLLER_BUTTON_START &&
              static_cast<int>(orvane::platform::PadButton::DpadUp) == SDL_CONTROLLER_BUTTON_DPAD_UP &&
              static_cast<int>(orvane::platform::PadButton::DpadRight) == SDL_CONTROLLER_BUTTON_DPAD_RIGHT &&
              orvane::platform::kPadButtons == SDL_CONTROLLER_BUTTON_MAX);
static_assert(static_cast<int>(orvane::platform::PadAxis::LeftX) == SDL_CONTROLLER_AXIS_LEFTX &&
              static_cast<int>(orvane::platform::PadAxis::LeftY) == SDL_CONTROLLER_AXIS_LEFTY &&
              orvane::platform::kPadAxes == SDL_CONTROLLER_AXIS_MAX);

namespace orvane::platform {

// On failure SDL's message is copied into `why` at once, before a later SDL call can replace it.
bool test_subsystems_start(std::string& why) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0) return true;
    why = SDL_GetError();
    return false;
}

void test_subsystems_stop() { SDL_Quit(); }

void flush_events() { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }

std::string key_name(Key k) { return SDL_GetScancodeName(static_cast<SDL_Scancode>(k)); }

std::unique_ptr<VirtualStick> VirtualStick::attach(Type type, int axes, int buttons, std::string& why) {
    const SDL_JoystickType t = type == Type::Pad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    const int index = SDL_JoystickAttachVirtual(t, axes, buttons, 0);
    if (index < 0) {
        why = SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<VirtualStick> s(new VirtualStick);
    s->index_ = index;
    s->stick_ = SDL_JoystickOpen(index);
    // On this return the destructor runs with a null stick and closes nothing; the device itself
    // stays attached until detach_virtual_sticks.
    if (s->stick_ == nullptr) {
        why = SDL_GetError();
        return nullptr;
    }
    return s;
}

VirtualStick::~VirtualStick() {
    if (stick_ != nullptr) SDL_JoystickClose(static_cast<SDL_Joystick*>(stick_));
}

void VirtualStick::set_axis(int axis, std::int16_t value) {
    // SDL applies the value at its next joystick update, not at this call.
    SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(stick_), axis, value);
}

void VirtualStick::set_button(int button, bool down) {
    SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(stick_), button, down ? 1 : 0);
}

void detach_virtual_sticks() {
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
}

bool is_pad(int index) { return SDL_IsGameController(index) == SDL_TRUE; }

// SDL_QUERY reads the pointer's state without changing it.
bool cursor_shown() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

}  // namespace orvane::platform

// What a test needs of the platform to stand in for the desktop and the
// devices: the video and joystick subsystems started and stopped, the
// window's queue emptied, a key's name for a message, and virtual
// joysticks whose axes and buttons the test sets. The events themselves go
// into the queue through post_event (platform/sdl_video.h), as the real
// driver would put them there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/keys.h"

namespace orvane::platform {

// Video (with its events), joysticks and game controllers; false after
// setting `why`. The stop ends every subsystem.
bool test_subsystems_start(std::string& why);
void test_subsystems_stop();

// Drops every event that waits in the window's queue.
void flush_events();

// The key's name, for a test's messages.
std::string key_name(Key k);

// Whether the desktop's pointer is shown.
bool cursor_shown();

// A pad's buttons and axes as the controller database numbers them: a
// virtual pad's button n is the pad's button n.
enum class PadButton : std::uint8_t {
    A, B, X, Y, Back, Guide, Start, LeftStick, RightStick, LeftShoulder, RightShoulder,
    DpadUp, DpadDown, DpadLeft, DpadRight,
};
enum class PadAxis : std::uint8_t { LeftX, LeftY, RightX, RightY, TriggerLeft, TriggerRight };
inline constexpr int kPadButtons = 21, kPadAxes = 6;

// A virtual joystick, attached and opened; closed when it goes (detached
// by detach_virtual_sticks).
class VirtualStick {
public:
    enum class Type : std::uint8_t { Pad, FlightStick };
    // The next device index; none after setting `why`.
    static std::unique_ptr<VirtualStick> attach(Type type, int axes, int buttons, std::string& why);
    ~VirtualStick();
    VirtualStick(const VirtualStick&) = delete;
    VirtualStick& operator=(const VirtualStick&) = delete;

    int index() const { return index_; }
    void set_axis(int axis, std::int16_t value);
    void set_button(int button, bool down);

private:
    VirtualStick() = default;
    int index_ = -1;
    void* stick_ = nullptr;  // SDL_Joystick
};

void detach_virtual_sticks();
// Whether the controller database knows the device as a pad.
bool is_pad(int index);

}  // namespace orvane::platform

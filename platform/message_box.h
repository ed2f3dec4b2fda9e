// The system's message box, on SDL's.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace orvane::platform {

struct MessageButton {
    int id;
    const char* text;
    bool enter = false;   // Enter presses it
    bool escape = false;  // Esc presses it
};

// The id of the button pressed, -1 when the box was closed without one;
// none when no box can be shown (no display).
std::optional<int> message_box(std::string_view caption, std::string_view text,
                               std::span<const MessageButton> buttons);

}  // namespace orvane::platform

// The system's message box, on SDL's, and what stands for it where no box
// can be shown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::platform {

struct MessageButton {
    int id;
    const char* text;
    bool enter = false;   // Enter presses it
    bool escape = false;  // Esc presses it
};

enum class MessageIcon : std::uint8_t { None, Information, Warning, Error, Question };

// The id of the button pressed, -1 when the box was closed without one;
// none when no box can be shown (no display).
std::optional<int> message_box(std::string_view caption, std::string_view text,
                               std::span<const MessageButton> buttons, MessageIcon icon = MessageIcon::None);

// The button that `answer` names (its text, without case): none when it
// names none.
std::optional<int> button_named(std::span<const MessageButton> buttons, std::string_view answer);

// Asks as a box would. While the environment variable `setting` is set, or
// when no box can be shown, the caption and text go to standard error with
// the answer, which is the button the setting names, else the one Enter
// presses, else the first. A box closed without a button answers as Esc
// would (the escape button, else the Enter one).
int ask_box(std::string_view setting, std::string_view caption, std::string_view text,
            std::span<const MessageButton> buttons, MessageIcon icon = MessageIcon::None);

}  // namespace orvane::platform

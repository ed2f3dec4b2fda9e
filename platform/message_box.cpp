/*
 * Shows a message box through SDL, or answers in its place when the environment says so or no box
 * can be shown. ask_box ties the rest together: it calls message_box only while its variable is
 * unset, and otherwise, or when that fails, picks the answer by button_named or default_button and
 * prints the exchange to standard error.
 */
#include "platform/message_box.h"

#include <SDL.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace orvane::platform {

std::optional<int> message_box(std::string_view caption, std::string_view text,
                               std::span<const MessageButton> buttons, MessageIcon icon) {
    std::vector<SDL_MessageBoxButtonData> b;
    b.reserve(buttons.size());
    for (const MessageButton& m : buttons) {
        Uint32 flags = 0;
        if (m.enter) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (m.escape) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        b.push_back({flags, m.id, m.text});
    }
    // SDL has no question mark; a question is told as information.
    Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
    if (icon == MessageIcon::Warning) kind = SDL_MESSAGEBOX_WARNING;
    if (icon == MessageIcon::Error) kind = SDL_MESSAGEBOX_ERROR;
    // SDL wants terminated strings, which a string_view need not be; these copies live until the
    // call returns.
    const std::string c(caption), t(text);
    const SDL_MessageBoxData data{kind, nullptr, c.c_str(), t.c_str(), static_cast<int>(b.size()), b.data(), nullptr};
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return std::nullopt;
    return pressed;
}

namespace {

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

int default_button(std::span<const MessageButton> buttons, bool escape) {
    for (const MessageButton& m : buttons)
        if (escape ? m.escape : m.enter) return m.id;
    // Without buttons there is no id to give, so -1 stands for none.
    return buttons.empty() ? -1 : buttons.front().id;
}

}  // namespace

std::optional<int> button_named(std::span<const MessageButton> buttons, std::string_view answer) {
    for (const MessageButton& m : buttons)
        if (m.text != nullptr && same_without_case(m.text, answer)) return m.id;
    return std::nullopt;
}

int ask_box(std::string_view setting, std::string_view caption, std::string_view text,
            std::span<const MessageButton> buttons, MessageIcon icon) {
    const std::string name(setting);
    const char* answer = name.empty() ? nullptr : std::getenv(name.c_str());
    if (answer == nullptr) {
        if (const std::optional<int> pressed = message_box(caption, text, buttons, icon)) {
            for (const MessageButton& m : buttons)
                if (m.id == *pressed) return *pressed;
            // Reached when the box was closed without a button. The escape mark is looked for
            // separately because default_button, finding none, falls back to the first button and
            // not to the Enter one.
            const int esc = default_button(buttons, true);
            bool has_escape = false;
            for (const MessageButton& m : buttons) has_escape |= m.escape;
            return has_escape ? esc : default_button(buttons, false);
        }
    }
    // With "Yes" marked for Enter and a plain "No", the setting "no" gives No; "maybe", or a
    // variable set but empty, names neither and gives Yes.
    const std::optional<int> named = answer ? button_named(buttons, answer) : std::nullopt;
    const int id = named ? *named : default_button(buttons, false);
    const char* label = "";
    for (const MessageButton& m : buttons)
        if (m.id == id && m.text != nullptr) label = m.text;
    std::cerr << caption << ": " << text << "\n" << caption << ": answered " << label << std::endl;
    return id;
}

}  // namespace orvane::platform

#include "platform/message_box.h"

#include <SDL.h>

#include <string>
#include <vector>

namespace orvane::platform {

std::optional<int> message_box(std::string_view caption, std::string_view text,
                               std::span<const MessageButton> buttons) {
    std::vector<SDL_MessageBoxButtonData> b;
    b.reserve(buttons.size());
    for (const MessageButton& m : buttons) {
        Uint32 flags = 0;
        if (m.enter) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (m.escape) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        b.push_back({flags, m.id, m.text});
    }
    const std::string c(caption), t(text);
    const SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION, nullptr, c.c_str(), t.c_str(),
                                  static_cast<int>(b.size()), b.data(), nullptr};
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return std::nullopt;
    return pressed;
}

}  // namespace orvane::platform

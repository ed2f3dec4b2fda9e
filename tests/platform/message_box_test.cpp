#include "platform/message_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace orvane::platform {
namespace {

const MessageButton kYesNo[] = {{6, "Yes", true, false}, {7, "No", false, true}};
const MessageButton kOk[] = {{1, "OK", true, true}};

// Without a display (SDL's dummy driver), or while the setting is set, the
// box is told on standard error and answered by the setting.
TEST(MessageBoxFallback, AnsweredByTheSetting) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::unsetenv("DISPLAY");
    struct Case {
        const char* setting;  // nullptr: unset
        std::span<const MessageButton> buttons;
        int answer;
    };
    const Case cases[] = {
        {"no", kYesNo, 7}, {"NO", kYesNo, 7}, {"yes", kYesNo, 6}, {"maybe", kYesNo, 6},  // unknown: Enter's
        {nullptr, kYesNo, 6}, {"cancel", kOk, 1}, {"", kOk, 1},
    };
    for (const Case& c : cases) {
        if (c.setting) ::setenv("ORVANE_TEST_ANSWER", c.setting, 1);
        else ::unsetenv("ORVANE_TEST_ANSWER");
        testing::internal::CaptureStderr();
        EXPECT_EQ(ask_box("ORVANE_TEST_ANSWER", "STOP", "Go on?", c.buttons, MessageIcon::Question), c.answer)
            << (c.setting ? c.setting : "unset");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("STOP: Go on?\n"), std::string::npos) << err;
    }
    ::unsetenv("ORVANE_TEST_ANSWER");
    EXPECT_EQ(button_named(kYesNo, "nO"), 7);
    EXPECT_EQ(button_named(kYesNo, "N"), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform

// The one alert of the system: its text, its buttons and what each button
// means, by kind. A run without a display gets the text on standard error
// and its answer from the setting ORVANE_ALERT ("ok", the default, or
// "abort"; "no" is the same control), so that no run ever blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::host {

enum AlertKind : std::int32_t {
    ALERT_FATAL = 0,          // OK ends the process
    ALERT_CONTINUE_ASK = 1,   // OK goes on, ABORT ends; the question is added
    ALERT_CONTINUE = 2,       // OK goes on, ABORT ends
    ALERT_CONTINUE_OLD = -1,  // as 2
    ALERT_YES_NO = 3,         // OK 1, NO 0; never ends the process
};

inline constexpr std::string_view kAlertCaption = "ORVANE MESSAGE";
inline constexpr std::string_view kAlertQuestion =
    "\n\n\n\nIf you decide to continue, the game should not work properly.\nDo you want to continue anyway ?";
// An alert that ends the process ends it with this status, so that a script
// or a launcher can see the failure.
inline constexpr int kAlertExitStatus = 1;
inline constexpr const char* kAlertSetting = "ORVANE_ALERT";

// The game's window as an alert needs it: the pointer lent to the desktop
// (grab released, pointer shown) while the alert is up, then taken back and
// the window raised, so that the alert is never hidden behind a full-screen
// window holding the mouse.
class AlertOwner {
public:
    virtual ~AlertOwner() = default;
    virtual void lend() = 0;
    virtual void take_back() = 0;
};
// The window that alerts go over from now on; none before it exists and
// after it is closed (a window that is not the owner any more leaves the
// owner as it is).
void alert_owner(AlertOwner* owner);
void alert_owner_gone(AlertOwner* owner);

// The text shown: kind 1 adds the question.
std::string alert_text(std::string_view text, std::int32_t kind);

// Control 1 and control 2 (none: hidden).
struct AlertButtons {
    const char* first;
    const char* second;
};
AlertButtons alert_buttons(std::int32_t kind);

// What pressing control 1 or 2 gives: the alert's result, or none when the
// process ends.
std::optional<int> alert_outcome(std::int32_t kind, int control);

// The control chosen by the setting, for a run without a display.
int alert_scripted_control(std::int32_t kind);

// Shows the alert and returns 1 or 0, or ends the process.
int alert(std::string_view text, std::int32_t kind);
int alertv(std::string_view text, double value, std::int32_t kind);

}  // namespace orvane::host

/*
 * Puts a message to the player and turns the answer into a return value or the end of the process.
 * alert() lends the owner's window to the desktop, has ask() get control 1 or 2 from a message box
 * or from the setting, takes the window back, and lets alert_outcome() say what that control means
 * for the kind. The owner pointer is the one piece of state kept between calls.
 */
#include "host/alert.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "host/log.h"
#include "platform/message_box.h"

namespace orvane::host {

std::string alert_text(std::string_view text, std::int32_t kind) {
    std::string s(text);
    if (kind == ALERT_CONTINUE_ASK) s += kAlertQuestion;
    return s;
}

AlertButtons alert_buttons(std::int32_t kind) {
    if (kind == ALERT_FATAL) return {"OK", nullptr};
    return {"OK", kind == ALERT_YES_NO ? "NO" : "ABORT"};
}

// Kind 3 with control 2 gives 0, while kind 1 with control 2 gives none, which alert() takes as
// the order to exit.
std::optional<int> alert_outcome(std::int32_t kind, int control) {
    if (kind == ALERT_FATAL) {
        if (control == 1) return std::nullopt;
        return 0;  // Esc in the fatal alert's dialog: control 2, hidden, still answers
    }
    if (control == 1) return 1;
    if (kind == ALERT_YES_NO) return 0;
    return std::nullopt;
}

int alert_scripted_control(std::int32_t kind) {
    if (kind == ALERT_FATAL) return 1;  // its only button
    const char* v = std::getenv(kAlertSetting);
    if (v == nullptr) return 1;
    const std::string_view s(v);
    return s == "abort" || s == "no" || s == "ABORT" || s == "NO" ? 2 : 1;
}

namespace {

AlertOwner* g_owner = nullptr;

// Setting the variable suppresses the box even where a display exists. If no box could be shown,
// the scripted control answers, which is 1 while the variable is unset.
int ask(const std::string& text, std::int32_t kind) {
    const AlertButtons b = alert_buttons(kind);
    if (std::getenv(kAlertSetting) == nullptr) {
        std::vector<platform::MessageButton> buttons{{1, b.first, true, false}};
        if (b.second != nullptr) buttons.push_back({2, b.second, false, true});
        if (const std::optional<int> pressed = platform::message_box(kAlertCaption, text, buttons)) {
            // A box closed without a button answers as Esc would.
            if (*pressed == 1 || *pressed == 2) return *pressed;
            return b.second != nullptr ? 2 : 1;
        }
    }
    const int control = alert_scripted_control(kind);
    std::cerr << kAlertCaption << ": " << text << "\n"
              << kAlertCaption << ": answered " << (control == 1 ? b.first : b.second ? b.second : "CANCEL")
              << std::endl;
    return control;
}

}  // namespace

void alert_owner(AlertOwner* owner) { g_owner = owner; }

void alert_owner_gone(AlertOwner* owner) {
    if (g_owner == owner) g_owner = nullptr;
}

int alert(std::string_view text, std::int32_t kind) {
    // Held in a local so that lend and take_back reach the same object.
    AlertOwner* const owner = g_owner;
    if (owner != nullptr) owner->lend();
    const int control = ask(alert_text(text, kind), kind);
    if (owner != nullptr) owner->take_back();
    if (const std::optional<int> r = alert_outcome(kind, control)) return *r;
    // _Exit runs no destructors or exit handlers, so buffered stdio output has to be flushed here.
    std::fflush(nullptr);
    std::_Exit(kAlertExitStatus);
}

int alertv(std::string_view text, double value, std::int32_t kind) {
    std::string s(text);
    s += whole_number(value);
    return alert(s, kind);
}

}  // namespace orvane::host

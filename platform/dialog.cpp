/*
 * Keeps the lookups on a dialog's control table and the view that plays a prepared list of acts
 * instead of a user's. The parser turns script text into events; the scripted view then checks
 * each event against the table as it stands at that moment, and returns it or sets it aside.
 * Nothing here changes the table: the caller applies an event and passes the updated table to the
 * next call.
 */
#include "platform/dialog.h"

#include <charconv>
#include <cstdlib>

namespace orvane::platform {

Control* DialogTable::find(int id) {
    for (Control& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

const Control* DialogTable::find(int id) const {
    for (const Control& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

Control& DialogTable::at(int id) {
    Control* c = find(id);
    if (c == nullptr) std::abort();
    return *c;
}

Control make_control(int id, ControlKind kind, std::string text, int x, int y, int w, int h) {
    Control c;
    c.id = id;
    c.kind = kind;
    c.text = std::move(text);
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = h;
    return c;
}

namespace {

// Whether a user could have done this to the table as it is shown.
bool possible(const DialogTable& t, const DialogEvent& e) {
    // Closing concerns the whole dialog, so it needs no control and is possible whatever the table
    // holds.
    if (e.kind == DialogEvent::Kind::Close) return true;
    const Control* c = t.find(e.control);
    if (c == nullptr || !c->visible || !c->enabled) return false;
    switch (e.kind) {
        case DialogEvent::Kind::Click:
            return c->kind == ControlKind::PushButton || c->kind == ControlKind::RadioButton ||
                   c->kind == ControlKind::CheckBox || c->kind == ControlKind::Picture;
        case DialogEvent::Kind::Edit:
            return c->kind == ControlKind::ComboEdit;
        case DialogEvent::Kind::Select:
            return (c->kind == ControlKind::DropList || c->kind == ControlKind::ComboEdit) && e.index >= 0 &&
                   static_cast<std::size_t>(e.index) < c->items.size();
        case DialogEvent::Kind::Close:
            break;
    }
    return true;
}

}  // namespace

std::optional<DialogEvent> ScriptedDialogView::next(const DialogTable& table) {
    // Recorded before an act is chosen, so the last table is kept even when the script has run
    // out.
    shown_.push_back(table);
    while (at_ < acts_.size()) {
        // The position moves on for skipped acts too: a click on a disabled button is not tried
        // again once the button is enabled.
        const DialogEvent& e = acts_[at_++];
        if (possible(table, e)) return e;
        skipped_.push_back(e);
    }
    return std::nullopt;
}

void ScriptedDialogView::draw(const DialogTable& table) { shown_.push_back(table); }

std::optional<std::vector<DialogEvent>> parse_dialog_script(std::string_view text, std::string* why) {
    std::vector<DialogEvent> acts;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // The cut comes before the line is split, so the text of an edit cannot contain '#'.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty()) continue;
        // Takes one word and a single blank after it. Two blanks in a row yield an empty word,
        // which number() refuses.
        const auto word = [&line]() {
            const std::size_t sp = line.find(' ');
            const std::string_view w = line.substr(0, sp);
            line.remove_prefix(sp == std::string_view::npos ? line.size() : sp + 1);
            return w;
        };
        // The whole word must be a number: "12" passes, "12x" does not.
        const auto number = [](std::string_view w, int& out) {
            const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
            return r.ec == std::errc() && r.ptr == w.data() + w.size();
        };
        // Copied now because word() eats the line, and a refusal reports it entire.
        const std::string whole(line);
        const std::string_view verb = word();
        DialogEvent e;
        bool ok = false;
        if (verb == "close") {
            e.kind = DialogEvent::Kind::Close;
            ok = line.empty();
        } else if (verb == "click") {
            e.kind = DialogEvent::Kind::Click;
            ok = number(word(), e.control) && line.empty();
        } else if (verb == "edit") {
            e.kind = DialogEvent::Kind::Edit;
            ok = number(word(), e.control);
            e.text = std::string(line);  // the rest of the line, blanks and all
        } else if (verb == "select") {
            e.kind = DialogEvent::Kind::Select;
            // The operands run left to right, so "select 7 2" reads control 7 first and then index
            // 2; anything left over refuses the line.
            ok = number(word(), e.control) && number(word(), e.index) && line.empty();
        }
        if (!ok) {
            if (why) *why = whole;
            return std::nullopt;
        }
        acts.push_back(std::move(e));
    }
    return acts;
}

}  // namespace orvane::platform

// The dialogs of the setup program in place of the original system's: a
// table of controls that the program's dialog procedures keep, and a view
// that shows the table and reports what the user did, by control number.
// The window view draws with Dear ImGui on SDL; the scripted view plays a
// list of acts, for tests and for runs without anybody at the keyboard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

enum class ControlKind : std::uint8_t {
    GroupBox,
    PushButton,  // the default one is the table's `default_id`
    RadioButton,
    CheckBox,
    Static,
    DropList,   // pick one of `items`
    ComboEdit,  // an edit field with a list
    Picture,
    Frame,  // an invisible frame that others are measured by
    Bar,    // a static painted full (a progress bar)
};

struct Control {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    std::string text;
    // Place and size in dialog units of the table's width and height.
    int x = 0, y = 0, w = 0, h = 0;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    std::vector<std::string> items;
    int selected = -1;
};

struct DialogTable {
    std::string title;
    int width = 359, height = 184;
    std::vector<Control> controls;
    int default_id = 0;  // 0: none
    int focus = 0;
    bool wait_cursor = false;

    Control* find(int id);
    const Control* find(int id) const;
    // A control the table must hold: a missing one ends the program, as a
    // dialog built without it is a fault of the program's own.
    Control& at(int id);
};

Control make_control(int id, ControlKind kind, std::string text, int x, int y, int w, int h);

struct DialogEvent {
    enum class Kind : std::uint8_t { Click, Edit, Select, Close };
    Kind kind = Kind::Click;
    int control = 0;
    std::string text;  // Edit: the field's new text
    int index = -1;    // Select: the item chosen

    bool operator==(const DialogEvent&) const = default;
};

class DialogView {
public:
    virtual ~DialogView() = default;
    // Shows the table as it is and waits for the user's next act; none when
    // the view has nothing more to report (its window or script ended).
    virtual std::optional<DialogEvent> next(const DialogTable& table) = 0;
    // Shows the table at once, waiting for nothing (progress during work).
    virtual void draw(const DialogTable& table) = 0;
};

// Plays its acts in order, one per `next`; a click on a control that is
// hidden or disabled, or an act that names no control, is skipped as a
// user could not have done it. Keeps every table it was shown.
class ScriptedDialogView : public DialogView {
public:
    explicit ScriptedDialogView(std::vector<DialogEvent> acts) : acts_(std::move(acts)) {}
    std::optional<DialogEvent> next(const DialogTable& table) override;
    void draw(const DialogTable& table) override;

    const std::vector<DialogTable>& shown() const { return shown_; }
    const std::vector<DialogEvent>& skipped() const { return skipped_; }
    std::size_t left() const { return acts_.size() - at_; }

private:
    std::vector<DialogEvent> acts_;
    std::size_t at_ = 0;
    std::vector<DialogTable> shown_;
    std::vector<DialogEvent> skipped_;
};

// A script's acts, one a line: "click N", "edit N TEXT", "select N INDEX",
// "close"; '#' starts a comment. None, with the line in `why`, when a line
// is none of these.
std::optional<std::vector<DialogEvent>> parse_dialog_script(std::string_view text, std::string* why = nullptr);

// A window on the display; none (with the reason) when none can be had.
std::unique_ptr<DialogView> open_window_view(std::string* why = nullptr);

// Draws the table once into an image of its own size times `scale`, with
// SDL's software renderer and no window (tests): 32-bit ARGB pixels, row
// by row; empty when it cannot.
std::vector<std::uint32_t> render_dialog_image(const DialogTable& table, int scale, int* width, int* height);

}  // namespace orvane::platform

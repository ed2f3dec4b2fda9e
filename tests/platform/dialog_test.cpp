/*
 * Checks how dialog input becomes DialogEvent values and how a DialogTable becomes pixels. Script
 * text is parsed into events, and a scripted view then hands them out one per call to next,
 * passing over those the table's controls could not accept. The window view answers the same call
 * from posted window events instead. The image tests compare whole renderings with each other, so
 * they rely on no stored picture.
 */
#include "platform/dialog.h"
#include "platform/keys.h"
#include "platform/sdl_video.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace orvane::platform {
namespace {

using K = DialogEvent::Kind;

// The edit line shows the trimming: blanks before the verb, the blank after the path and the
// carriage return go, while blanks inside the path stay. Comment lines and empty lines yield no
// event. Fields a verb does not use keep 0, an empty text or -1.
TEST(DialogScript, ActsOneALine) {
    const std::optional<std::vector<DialogEvent>> acts = parse_dialog_script(
        "# a run\nclick 110\n  edit 109 /tmp/a dir with blanks \r\nselect 112 2\nclose\n\nclick 2 # Cancel\n");
    ASSERT_TRUE(acts);
    const std::vector<DialogEvent> want = {
        {K::Click, 110, {}, -1}, {K::Edit, 109, "/tmp/a dir with blanks", -1}, {K::Select, 112, {}, 2},
        {K::Close, 0, {}, -1},   {K::Click, 2, {}, -1},
    };
    EXPECT_EQ(*acts, want);

    // A good click stands before each bad line, so one bad line must fail the whole script. The
    // reason handed back is the text of that line alone, without the line before it.
    for (const char* bad : {"click", "click x", "click 1 2", "select 112", "select 1 a", "tap 3", "close 1", "edit"}) {
        std::string why;
        EXPECT_FALSE(parse_dialog_script(std::string("click 1\n") + bad + "\n", &why)) << bad;
        EXPECT_EQ(why, bad);
    }
}

TEST(ScriptedView, SkipsWhatNoUserCouldDo) {
    DialogTable t;
    Control button;
    button.id = 1;
    button.kind = ControlKind::PushButton;
    Control off = button;
    off.id = 2;
    off.enabled = false;
    Control hidden = button;
    hidden.id = 3;
    hidden.visible = false;
    Control list;
    list.id = 4;
    list.kind = ControlKind::DropList;
    list.items = {"a", "b"};
    Control label;
    label.id = 5;
    t.controls = {button, off, hidden, list, label};
    ScriptedDialogView v({{K::Click, 2, {}, -1}, {K::Click, 3, {}, -1}, {K::Click, 9, {}, -1},
                          {K::Select, 4, {}, 2}, {K::Click, 5, {}, -1}, {K::Edit, 1, "x", -1},
                          {K::Select, 4, {}, 1}, {K::Click, 1, {}, -1}});
    // This one call passes over six events: a disabled button, a hidden one, an id not in the
    // table, item 2 of a list whose items are 0 and 1, a click on a control left at its default
    // kind, and an edit of a push button.
    EXPECT_EQ(v.next(t), (DialogEvent{K::Select, 4, {}, 1}));
    EXPECT_EQ(v.next(t), (DialogEvent{K::Click, 1, {}, -1}));
    EXPECT_EQ(v.next(t), std::nullopt);
    EXPECT_EQ(v.skipped().size(), 6u);
    // One entry for each call of next, the last one included although it had no event left to
    // give.
    EXPECT_EQ(v.shown().size(), 3u);
}

// The pixels of a table holding one static text.
std::vector<std::uint32_t> text_image(const std::string& text) {
    DialogTable t;
    t.width = 60;
    t.height = 20;
    Control c;
    c.id = 1;
    c.kind = ControlKind::Static;
    c.text = text;
    c.x = 2;
    c.y = 2;
    c.w = 50;
    c.h = 12;
    t.controls = {c};
    int w = 0, h = 0;
    // At scale 2 the 60 by 20 table gives 120 by 40 pixels, the size the caller checks.
    return render_dialog_image(t, 2, &w, &h);
}

TEST(DialogImage, AccentedLettersAreDrawn) {
    const std::vector<std::uint32_t> blank = text_image("");
    ASSERT_EQ(blank.size(), 120u * 40u);
    struct Case {
        const char* plain;
        const char* accented;
    };
    for (const Case c : {Case{"e", "é"}, Case{"u", "ü"}, Case{"E", "É"}, Case{"a", "à"}}) {
        const std::vector<std::uint32_t> p = text_image(c.plain), a = text_image(c.accented);
        // The blank image shows that something was drawn at all; the plain letter shows that the
        // accent was not simply dropped.
        EXPECT_NE(p, blank) << c.plain;
        EXPECT_NE(a, blank) << c.accented;
        EXPECT_NE(a, p) << c.accented;
        // A letter the font lacks would be drawn as the question mark.
        EXPECT_NE(a, text_image("?")) << c.accented;
    }
}

}  // namespace
}  // namespace orvane::platform

namespace orvane::platform {
namespace {

// The window view under SDL's dummy video driver: Enter presses the
// default button, closing the window ends the dialog.
TEST(WindowView, EnterAndClose) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::unsetenv("DISPLAY");
    std::string why;
    std::unique_ptr<DialogView> v = open_window_view(&why);
    ASSERT_TRUE(v) << why;
    DialogTable t;
    t.title = "Orvane Setup : Mini V1.0";
    t.controls = {make_control(210, ControlKind::PushButton, "Play", 8, 148, 100, 26),
                  make_control(112, ControlKind::DropList, "", 124, 86, 150, 14),
                  make_control(109, ControlKind::ComboEdit, "/tmp/é", 112, 17, 232, 13)};
    t.default_id = 210;
    v->draw(t);
    WindowEvent enter;
    enter.kind = WindowEvent::Input;
    enter.input.kind = InputEvent::KeyDown;
    enter.input.code = static_cast<std::int32_t>(Key::RETURN);
    // The event is posted before next is called, so it is already queued when the view looks for
    // input.
    ASSERT_TRUE(post_event(enter));
    // Enter names no control itself; the 210 comes from the table's default_id.
    EXPECT_EQ(v->next(t), (DialogEvent{DialogEvent::Kind::Click, 210, {}, -1}));
    // A table showing the wait cursor must still let the window be closed.
    t.wait_cursor = true;
    v->draw(t);
    WindowEvent quit;
    quit.kind = WindowEvent::Quit;
    ASSERT_TRUE(post_event(quit));
    EXPECT_EQ(v->next(t), (DialogEvent{DialogEvent::Kind::Close, 0, {}, -1}));
}

}  // namespace
}  // namespace orvane::platform

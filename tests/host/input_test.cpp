// The keyboard, mouse and joysticks under SDL's dummy video driver: events
// put into the window's queue as the desktop would and polled as the
// window's pump polls them, joysticks attached as virtual devices.
#include "host/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/display.h"
#include "host/hwg.h"
#include "host/winmain.h"
#include "platform/test_events.h"
#include "kernel/input_state.h"

namespace orvane::host {
namespace {

using platform::InputEvent;
using platform::Key;
using platform::MouseButton;
using platform::WindowEvent;

// SDL picks its drivers when it starts, so both variables are set before the subsystems come up;
// the 1 replaces a value already in the environment, such as a desktop's own. A failed ASSERT
// returns from this function alone, and the caller runs on.
void start_sdl() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string why;
    ASSERT_TRUE(platform::test_subsystems_start(why)) << why;
}

WindowEvent input_event(InputEvent e) { return {WindowEvent::Input, e}; }

// The key travels as a plain number in the event's second field; repeat marks a press the keyboard
// generates while the key stays held.
WindowEvent key_event(Key s, bool down, bool repeat = false) {
    return input_event({down ? InputEvent::KeyDown : InputEvent::KeyUp, static_cast<std::int32_t>(s), 0, repeat});
}

// dx and dy are relative steps that add to the position held by the input devices, not a place on
// the screen.
WindowEvent motion_event(int dx, int dy) { return input_event({InputEvent::MouseMotion, 0, 0, 0, 0, dx, dy}); }

WindowEvent button_event(MouseButton button, bool down) {
    return input_event({down ? InputEvent::MouseDown : InputEvent::MouseUp, static_cast<std::int32_t>(button)});
}

WindowEvent focus_event(bool gained) { return {gained ? WindowEvent::FocusGained : WindowEvent::FocusLost}; }

// A failed post is recorded and ends this helper alone, so the test goes on and fails again at its
// next check.
void push(const WindowEvent& e) { ASSERT_TRUE(platform::post_event(e)); }

// What the window's pump does with the events that wait.
void pump(GameHost& h) {
    // Runs until the queue answers None, so one call takes everything pushed before it. Kinds
    // other than input and focus are taken out and dropped.
    for (platform::WindowEvent e = platform::poll_event(); e.kind != platform::WindowEvent::None;
         e = platform::poll_event()) {
        if (e.kind == platform::WindowEvent::Input) h.input->take_event(e.input);
        if (e.kind == platform::WindowEvent::FocusLost || e.kind == platform::WindowEvent::FocusGained)
            h.input->take_focus(e.kind == platform::WindowEvent::FocusGained);
    }
}

// The accelerated build's devices of a host.
InputDevices& devices(GameHost& h) { return dynamic_cast<InputDevices&>(*h.input); }

// A word of 0 is the queue's answer for empty and ends the loop. Presses come out as positive
// codes and releases as the same codes negated.
std::vector<int> drain(Kernel& k) {
    std::vector<int> words;
    while (const std::int32_t w = key_queue_get(k)) words.push_back(w);
    return words;
}

// SDL starts once for the whole suite while each test gets a fresh GameHost, so what a test leaves
// in SDL's event queue would reach the next one unless it is flushed.
class Input : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_sdl(); }
    static void TearDownTestSuite() { platform::test_subsystems_stop(); }

    // The flush comes after WIniKey, so neither events left over nor those its start raises reach
    // the test. The scan then fixes the key state for the current tick: a key pushed later shows
    // in Wio_keydown or Wio_shift after tick() has been called.
    void SetUp() override {
        host = std::make_unique<GameHost>(hwg_program());
        ASSERT_TRUE(dev().WIniKey());
        platform::flush_events();
        dev().Wio_scan();  // the first state read
    }
    void TearDown() override {
        dev().WEndKey();
        platform::flush_events();
    }

    // This member hides the free function of the same name, hence the qualified call.
    void pump() { orvane::host::pump(*host); }
    // Pushes the whole list before pumping once, so its changes arrive in order with no state read
    // between them.
    void keys(std::initializer_list<std::pair<Key, bool>> ks) {
        for (const auto& [s, down] : ks) push(key_event(s, down));
        pump();
    }
    // Moves the host's clock on by one, which lets the next state query read the keyboard afresh
    // instead of reusing the state of the last tick.
    void tick() { host->ticks.fetch_add(1); }
    // Takes the scan first, so that the words it brings are in the queue when it is drained.
    std::vector<int> scanned() {
        dev().Wio_scan();
        return drain(host->k);
    }
    // Reading the mouse has an effect: it also posts button changes since the last read to the key
    // queue. Wio_mouse leaves m untouched when the mouse is not started, so the test of that case
    // passes its own filled state instead.
    MouseState mouse() {
        MouseState m;
        dev().Wio_mouse(m);
        return m;
    }

    InputDevices& dev() { return devices(*host); }

    std::unique_ptr<GameHost> host;
};

// Runs each key through press and release before a single scan and expects the code and then its
// negative: A gives 97, -97. No tick passes, so the words come from the events and not from the
// key state, which still shows the keys as they were in SetUp.
TEST_F(Input, EveryKeyPostsItsCodeAndItsRelease) {
    struct Case {
        Key key;
        int code;  // 0: nothing posted
    };
    // A code does not identify its key: BACKSLASH and NONUSHASH share 60, PERIOD and KP_DIVIDE
    // share 47, and both Enter keys give 13.
    const Case cases[] = {
        {Key::ESCAPE, 27}, {Key::BACKSPACE, 8}, {Key::TAB, 9}, {Key::RETURN, 13},
        {Key::SPACE, 32},
        {Key::K1, 38}, {Key::K2, 130}, {Key::K3, 34}, {Key::K4, 39},
        {Key::K5, 40}, {Key::K6, 96}, {Key::K7, 138}, {Key::K8, 33},
        {Key::K9, 135}, {Key::K0, 133}, {Key::MINUS, 41}, {Key::EQUALS, 61},
        {Key::Q, 'q'}, {Key::W, 'w'}, {Key::E, 'e'}, {Key::R, 'r'},
        {Key::T, 't'}, {Key::Y, 'y'}, {Key::U, 'u'}, {Key::I, 'i'},
        {Key::O, 'o'}, {Key::P, 'p'}, {Key::LEFTBRACKET, 94},
        {Key::RIGHTBRACKET, 36},
        {Key::A, 'a'}, {Key::S, 's'}, {Key::D, 'd'}, {Key::F, 'f'},
        {Key::G, 'g'}, {Key::H, 'h'}, {Key::J, 'j'}, {Key::K, 'k'},
        {Key::L, 'l'}, {Key::SEMICOLON, 59}, {Key::APOSTROPHE, 151},
        {Key::BACKSLASH, 60}, {Key::NONUSHASH, 60},
        {Key::Z, 'z'}, {Key::X, 'x'}, {Key::C, 'c'}, {Key::V, 'v'},
        {Key::B, 'b'}, {Key::N, 'n'}, {Key::M, 'm'}, {Key::COMMA, 44},
        {Key::PERIOD, 47}, {Key::SLASH, 63}, {Key::NONUSBACKSLASH, 124},
        {Key::F1, 187}, {Key::F2, 188}, {Key::F3, 189}, {Key::F4, 190},
        {Key::F5, 191}, {Key::F6, 192}, {Key::F7, 193}, {Key::F8, 194},
        {Key::F9, 195}, {Key::F10, 196}, {Key::F11, 197}, {Key::F12, 198},
        {Key::LSHIFT, 224}, {Key::RSHIFT, 225}, {Key::LCTRL, 226},
        {Key::RCTRL, 229}, {Key::LALT, 227},
        {Key::RALT, 0},  // 230, which the KeyQueue never takes
        {Key::CAPSLOCK, 228}, {Key::LGUI, 220}, {Key::RGUI, 221},
        {Key::NUMLOCKCLEAR, 140}, {Key::SCROLLLOCK, 231}, {Key::PRINTSCREEN, 232},
        {Key::KP_0, '0'}, {Key::KP_1, '1'}, {Key::KP_2, '2'}, {Key::KP_3, '3'},
        {Key::KP_4, '4'}, {Key::KP_5, '5'}, {Key::KP_6, '6'}, {Key::KP_7, '7'},
        {Key::KP_8, '8'}, {Key::KP_9, '9'}, {Key::KP_MINUS, '-'},
        {Key::KP_PLUS, '+'}, {Key::KP_PERIOD, '.'}, {Key::KP_DIVIDE, '/'},
        {Key::KP_MULTIPLY, '*'}, {Key::KP_ENTER, 13},
        {Key::HOME, 200}, {Key::UP, 201}, {Key::PAGEUP, 202}, {Key::LEFT, 204},
        {Key::RIGHT, 206}, {Key::END, 208}, {Key::DOWN, 209},
        {Key::PAGEDOWN, 210}, {Key::INSERT, 211}, {Key::DELETE, 212},
        // Keys with a place and no code, and one a PC keyboard lacks.
        {Key::PAUSE, 0}, {Key::APPLICATION, 0}, {Key::F13, 0}, {Key::MUTE, 0},
    };
    for (const Case& c : cases) {
        keys({{c.key, true}, {c.key, false}});
        // A code of 0 stands for an empty queue, so such a key must post neither a press nor a
        // release.
        const std::vector<int> want = c.code ? std::vector<int>{c.code, -c.code} : std::vector<int>{};
        EXPECT_EQ(scanned(), want) << platform::key_name(c.key);
    }
}

// Separates the two paths a key takes: its event feeds the key queue at once, while Wio_keydown
// answers from a state read at most once per tick.
TEST_F(Input, KeyStateIsReadOncePerTick) {
    keys({{Key::A, true}});
    EXPECT_FALSE(dev().Wio_keydown('a')) << "the state read at this tick stands";
    tick();
    EXPECT_TRUE(dev().Wio_keydown('a'));
    // The test ignores case: 'A' and 'a' ask for the same key.
    EXPECT_TRUE(dev().Wio_keydown('A'));
    // Outside the inverse table, or no key gives it.
    for (const std::uint8_t code : {0, 254, 255, 1})
        EXPECT_FALSE(dev().Wio_keydown(code)) << int{code};

    // Both Enter keys post 13; the key test reads the main one.
    keys({{Key::KP_ENTER, true}});
    tick();
    // The 'a' pressed at the start is still queued, because Wio_keydown takes nothing out of the
    // queue.
    EXPECT_EQ(scanned(), (std::vector<int>{'a', 13}));
    EXPECT_FALSE(dev().Wio_keydown(13));
    keys({{Key::RETURN, true}});
    tick();
    EXPECT_TRUE(dev().Wio_keydown(13));
}

// Any value other than 'A' or 'Z' falls back to layout 0, the zero byte included.
TEST_F(Input, TheLayoutComesFromTheSetup) {
    const std::pair<char, std::uint8_t> cases[] = {{'A', 1}, {'Z', 2}, {'Q', 0}, {0, 0}};
    for (const auto& [value, layout] : cases) {
        // The byte is written before WIniKey because the layout is taken from the setup there;
        // calling it again on a running host picks up the new value.
        host->setup.bytes[SetupRecord::kKeyboard] = value;
        dev().WIniKey();
        EXPECT_EQ(host->k.input->layout, layout) << value;
    }
}

// While the state read at a tick shows GRAVE held, key presses go to debug_key instead of the key
// queue. The mode follows that state and not GRAVE's events, so the tick() calls decide where it
// begins and ends.
TEST_F(Input, TheKeyLeftOfOneMakesDebugKeys) {
    keys({{Key::GRAVE, true}});
    tick();
    keys({{Key::E, true}});
    // The empty queue covers GRAVE as well, whose press was pushed before the tick and posts no
    // code.
    EXPECT_EQ(scanned(), std::vector<int>{});
    EXPECT_EQ(host->k.debug_key, 'e');
    // D takes over debug_key from E, so E's release finds another key there and leaves it alone.
    keys({{Key::D, true}, {Key::E, false}});
    dev().Wio_scan();
    EXPECT_EQ(host->k.debug_key, 'd') << "only the debug key's own release clears it";
    keys({{Key::D, false}});
    dev().Wio_scan();
    EXPECT_EQ(host->k.debug_key, 0);

    // S goes down and GRAVE up within the same tick, so the state still has GRAVE held and S lands
    // in debug_key.
    keys({{Key::S, true}, {Key::GRAVE, false}});
    dev().Wio_scan();
    EXPECT_EQ(host->k.debug_key, 's') << "debug mode lasts until the next state read";
    tick();
    keys({{Key::E, true}});
    EXPECT_EQ(scanned(), std::vector<int>{'e'});
    // S was never released; debug_key is empty because the mode has ended.
    EXPECT_EQ(host->k.debug_key, 0);
}

// Writes to stderr because that is the stream a death test matches its pattern against.
bool RecordingShutdown(GameHost&) {
    std::fputs("shutdown ran\n", stderr);
    return true;
}

// A plain TEST, so that SDL is started in the child process alone and not by a fixture in the
// parent. The threadsafe style runs the test binary anew for the child instead of going on from a
// bare fork, which matters once threads exist.
TEST(InputQuit, TheKeyLeftOfOneWithXShutsDown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The scan itself must end the process with code 0 after calling the program's shutdown. If it
    // returns, the block exits with 3 and the expectation fails. No tick is needed, as this host
    // has had no scan before and so has no earlier state to reuse.
    EXPECT_EXIT(
        {
            start_sdl();
            static Program p = hwg_program();
            p.shutdown = RecordingShutdown;
            auto h = std::make_unique<GameHost>(p);
            devices(*h).WIniKey();
            for (const Key s : {Key::GRAVE, Key::X}) push(key_event(s, true));
            pump(*h);
            devices(*h).Wio_scan();
            std::fputs("still running\n", stderr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "shutdown ran");
}

// The first half follows Wio_inkey, which goes by events and needs no tick; the second follows
// Wio_shift, which reads the per-tick state.
TEST_F(Input, LastKeyAndShiftMask) {
    keys({{Key::LSHIFT, true}});
    EXPECT_EQ(dev().Wio_inkey(), 0) << "a modifier is never the last key";
    keys({{Key::A, true}});
    EXPECT_EQ(dev().Wio_inkey(), 'a');
    keys({{Key::RSHIFT, true}});
    EXPECT_EQ(dev().Wio_inkey(), 'a');
    keys({{Key::B, true}});
    EXPECT_EQ(dev().Wio_inkey(), 'b');
    // Releasing the last key leaves none; the key held before it does not come back.
    keys({{Key::B, false}});
    EXPECT_EQ(dev().Wio_inkey(), 0) << "A is still held, but B was the last key";
    keys({{Key::A, false}, {Key::C, true}});
    EXPECT_EQ(dev().Wio_inkey(), 'c');
    keys({{Key::APPLICATION, true}});
    EXPECT_EQ(dev().Wio_inkey(), 0) << "a key without a code is a last key that gives none";
    // APPLICATION had replaced C as the last key, and D's press now replaces it, whatever is
    // released before.
    keys({{Key::APPLICATION, false}, {Key::C, false}, {Key::D, true}});
    EXPECT_EQ(dev().Wio_inkey(), 'd');
    push(focus_event(false));
    pump();
    EXPECT_EQ(dev().Wio_inkey(), 0) << "a focus loss loses the last key";
    // Both shifts have been down since the first lines; left so, they would add 0x003 to the masks
    // below.
    keys({{Key::D, false}, {Key::LSHIFT, false}, {Key::RSHIFT, false}});
    drain(host->k);

    struct Case {
        Key key;
        std::uint16_t mask;
    };
    // APPLICATION and RALT have a mask bit although neither posts a code, and A stands for an
    // ordinary key, which adds none.
    const Case cases[] = {{Key::LSHIFT, 0x001}, {Key::RSHIFT, 0x002}, {Key::LCTRL, 0x004},
                          {Key::LALT, 0x008},   {Key::CAPSLOCK, 0x010}, {Key::RCTRL, 0x020},
                          {Key::RALT, 0x040},   {Key::LGUI, 0x080},    {Key::RGUI, 0x100},
                          {Key::APPLICATION, 0x200}, {Key::A, 0}};
    std::uint16_t all = 0;
    for (const Case& c : cases) {
        keys({{c.key, true}});
        tick();
        EXPECT_EQ(dev().Wio_shift(), c.mask) << platform::key_name(c.key);
        keys({{c.key, false}});
        tick();
        EXPECT_EQ(dev().Wio_shift(), 0) << platform::key_name(c.key);
        all = static_cast<std::uint16_t>(all | c.mask);
    }
    // With the whole table held the bits add up to 0x3FF, so no modifier hides another.
    for (const Case& c : cases) keys({{c.key, true}});
    tick();
    EXPECT_EQ(dev().Wio_shift(), all);
}

// Pushes 60 events before one pump: a press, a repeat and a release for each of 20 letters. The 20
// repeats fall away and 40 words remain, 97, -97, 98, -98 and so on, which the key queue must hold
// at once.
TEST_F(Input, WaitingEventsArePostedInOrderWithoutRepeats) {
    std::vector<int> want;
    for (int i = 0; i < 20; ++i) {
        // Relies on the Key values from A to T being consecutive, as their codes are.
        const auto s = static_cast<Key>(static_cast<int>(Key::A) + i);
        push(key_event(s, true));
        push(key_event(s, true, true));
        push(key_event(s, false));
        const int code = 'a' + i;
        want.insert(want.end(), {code, -code});
    }
    pump();
    EXPECT_EQ(scanned(), want);
}

// Motion adds to a running sum, and the limits are applied to the value handed out on each read.
// From 320, a step of -420 makes the sum -100, read as 0; 50 more makes -50, still read as 0.
TEST_F(Input, MousePositionIsClampedAndTheSumsAreNot) {
    EXPECT_EQ(mouse().x, 320);
    push(motion_event(-420, 0));
    pump();
    EXPECT_EQ(mouse().x, 0);
    push(motion_event(50, 300));
    pump();
    MouseState m = mouse();
    EXPECT_EQ(m.x, 0) << "50 back from 100 past the edge";
    EXPECT_EQ(m.y, 479);

    // The logical mode the display runs now decides, not the mode the host
    // started in.
    Display& d = dynamic_cast<Display&>(*host->screen);
    // Mode 0 limits the position to 319 by 199, so 400, 300 is cut at both edges, while 100, 150
    // below passes unchanged.
    d.ddmode = 0;
    dev().Wio_setmouse(400, 300);
    m = mouse();
    EXPECT_EQ(m.x, 319);
    EXPECT_EQ(m.y, 199);
    dev().Wio_setmouse(100, 150);
    m = mouse();
    EXPECT_EQ(m.x, 100);
    EXPECT_EQ(m.y, 150);
    // The two modes are set apart here and swapped further down, so that a read following the
    // host's field would give the wrong limits in both cases.
    host->ddmode = 0;
    d.ddmode = 2;
    dev().Wio_setmouse(400, 300);
    m = mouse();
    EXPECT_EQ(m.x, 400);
    EXPECT_EQ(m.y, 300);
    host->ddmode = 1;
    d.ddmode = 0;
    // No new position was set: the 400, 300 from before is cut afresh by the new mode, which shows
    // that the stored value was never cut.
    m = mouse();
    EXPECT_EQ(m.x, 319);
    EXPECT_EQ(m.y, 199);

}

// Left, Right, Middle and X1 are bits 1, 2, 4 and 8, so the presses build 1, 3, 7, 15 and the two
// releases leave 14 and 12. Middle and X1 show in the bits but post no key code.
TEST_F(Input, MouseButtonsPostTheirChangesOnce) {
    struct Step {
        MouseButton button;
        bool down;
        std::int16_t bits;
        std::vector<int> posted;
    };
    const Step steps[] = {
        {MouseButton::Left, true, 1, {KEY_MOUSE_LEFT}},   {MouseButton::Right, true, 3, {KEY_MOUSE_RIGHT}},
        {MouseButton::Middle, true, 7, {}},              {MouseButton::X1, true, 15, {}},
        {MouseButton::Left, false, 14, {-KEY_MOUSE_LEFT}}, {MouseButton::Right, false, 12, {-KEY_MOUSE_RIGHT}},
    };
    for (const Step& s : steps) {
        push(button_event(s.button, s.down));
        pump();
        EXPECT_EQ(mouse().buttons, s.bits);
        // The second read finds the same bits and must post nothing; a doubled word would show in
        // the drain below.
        EXPECT_EQ(mouse().buttons, s.bits);
        EXPECT_EQ(drain(host->k), s.posted) << static_cast<int>(s.button);
    }
    // A press and release between two reads are never seen.
    push(button_event(MouseButton::Left, true));
    // A read compares the buttons with those of the read before, and here both are 12.
    push(button_event(MouseButton::Left, false));
    pump();
    mouse();
    EXPECT_EQ(drain(host->k), std::vector<int>{});
}

TEST_F(Input, AMouseNotStartedLeavesTheValues) {
    dev().WEndMouse();
    MouseState m{7, 8, 9};
    push(motion_event(5, 5));
    pump();
    dev().Wio_mouse(m);
    EXPECT_EQ(m.x, 7);
    EXPECT_EQ(m.y, 8);
    EXPECT_EQ(m.buttons, 9);
    // WIniKey has not run on this host, so its mouse has never been started, unlike the first one,
    // which was started and ended.
    GameHost fresh(hwg_program());
    devices(fresh).Wio_mouse(m);
    EXPECT_EQ(m.x, 7);
}

// Virtual sticks: a pad that SDL's controller database knows, or a plain
// stick; detached again at the end.
class Joysticks : public Input {
protected:
    using Type = platform::VirtualStick::Type;
    // Returns the device's index, or -1 after recording a failure. An ASSERT cannot be used here
    // because the function returns a value.
    int attach(Type type, int axes = 2, int buttons = 4) {
        std::string why;
        auto s = platform::VirtualStick::attach(type, axes, buttons, why);
        EXPECT_NE(s, nullptr) << why;
        if (!s) return -1;
        opened.push_back(std::move(s));
        return opened.back()->index();
    }
    // Stands in for the base TearDown and repeats its steps. The host goes before the sticks, so
    // its devices are released while the sticks they were started on are still attached.
    void TearDown() override {
        dev().WEndKey();
        host.reset();
        opened.clear();
        platform::detach_virtual_sticks();
        platform::flush_events();
    }
    // stick is the place in opened, in order of attachment, and not the index that attach returns.
    void axes(int stick, std::int16_t x, std::int16_t y) {
        opened[stick]->set_axis(0, x);
        opened[stick]->set_axis(1, y);
    }
    void button(int stick, int b, bool down) { opened[stick]->set_button(b, down); }
    void pad_button(int stick, platform::PadButton b, bool down) { button(stick, static_cast<int>(b), down); }

    std::vector<std::unique_ptr<platform::VirtualStick>> opened;
};

// The stick is centred before WIniJoy, since one that is off centre at the start is not counted as
// present. The result and the low two bits of theconfig hold one bit per stick, so a single stick
// gives 1.
TEST_F(Joysticks, APlainStickGoesByItsThresholds) {
    attach(Type::FlightStick);
    ASSERT_FALSE(platform::is_pad(0));
    axes(0, 0, 0);
    EXPECT_EQ(dev().WIniJoy(), 1);
    EXPECT_EQ(host->theconfig & 3, 1);
    EXPECT_EQ(host->k.input->joy_present[0], 1);
    EXPECT_EQ(host->k.input->joy_present[1], 0);

    // At rest 32,768: left below 8,192, right above 57,344 (axis + 32,768).
    struct Case {
        std::int16_t x, y;
        std::uint8_t bits;
    };
    // The limits themselves still count as rest: -24576 + 32768 is 8192, not below it, while
    // -24577 gives 8191 and reads as left. On the other side 24576 gives 57344 and 24577 gives
    // 57345, which reads as right.
    const Case cases[] = {{0, 0, 0},           {-24576, 0, 0},       {-24577, 0, JOY_LEFT},
                          {24576, 0, 0},       {24577, 0, JOY_RIGHT}, {0, -24577, JOY_UP},
                          {0, 24577, JOY_DOWN}, {-32768, 32767, JOY_LEFT | JOY_DOWN}};
    for (const Case& c : cases) {
        axes(0, c.x, c.y);
        EXPECT_EQ(dev().WJoy(0), c.bits) << c.x << " " << c.y;
    }
    // The last case left the stick in a corner, whose direction bits would mix with those of the
    // buttons.
    axes(0, 0, 0);
    const std::uint8_t button_bits[] = {JOY_B1, JOY_B2, JOY_B3, JOY_B4};
    for (int b = 0; b < 4; ++b) {
        button(0, b, true);
        EXPECT_EQ(dev().WJoy(0), button_bits[b]) << b;
        button(0, b, false);
    }
    EXPECT_EQ(dev().WJoy(1), 0);
}

// The D-pad and the left stick feed the same direction bits, and a button with no place among
// them, such as Start, gives 0.
TEST_F(Joysticks, APadGivesItsLeftStickDPadAndFaceButtons) {
    attach(Type::Pad, platform::kPadAxes, platform::kPadButtons);
    ASSERT_TRUE(platform::is_pad(0));
    attach(Type::FlightStick);
    EXPECT_EQ(dev().WIniJoy(), 3) << "a second device is the second stick";
    EXPECT_EQ(host->theconfig & 3, 3);

    using platform::PadButton;
    struct Case {
        PadButton button;
        std::uint8_t bits;
    };
    const Case cases[] = {{PadButton::A, JOY_B1},           {PadButton::B, JOY_B2},
                          {PadButton::X, JOY_B3},           {PadButton::Y, JOY_B4},
                          {PadButton::DpadUp, JOY_UP},      {PadButton::DpadDown, JOY_DOWN},
                          {PadButton::DpadLeft, JOY_LEFT},  {PadButton::DpadRight, JOY_RIGHT},
                          {PadButton::Start, 0}};
    for (const Case& c : cases) {
        pad_button(0, c.button, true);
        EXPECT_EQ(dev().WJoy(0), c.bits) << static_cast<int>(c.button);
        pad_button(0, c.button, false);
    }
    opened[0]->set_axis(static_cast<int>(platform::PadAxis::LeftX), 32767);
    opened[0]->set_axis(static_cast<int>(platform::PadAxis::LeftY), -32768);
    EXPECT_EQ(dev().WJoy(0), JOY_RIGHT | JOY_UP);
    EXPECT_EQ(dev().WJoy(1), 0);
}

// WIniJoy's result tells what was found, while joy_present and theconfig tell what is in use; here
// they differ.
TEST_F(Joysticks, AStickOffCentreAtStartIsAbsent) {
    attach(Type::FlightStick);
    axes(0, -32768, 0);
    EXPECT_EQ(dev().WIniJoy(), 1) << "found, then set aside";
    EXPECT_EQ(host->k.input->joy_present[0], 0);
    EXPECT_EQ(host->theconfig & 3, 0);
    axes(0, 0, 0);
    EXPECT_EQ(dev().WJoy(0), 0);

    // A button held at start is the same.
    button(0, 0, true);
    // The stick is centred again by now, so the held button alone is what sets it aside. Each
    // WIniJoy judges the stick anew.
    EXPECT_EQ(dev().WIniJoy(), 1);
    EXPECT_EQ(host->k.input->joy_present[0], 0);
}

// The setting is read on each WIniJoy: off gives 0 with a stick attached, and on finds the same
// stick with nothing plugged in again.
TEST_F(Joysticks, TheSetupCanTurnThemOff) {
    attach(Type::FlightStick);
    axes(0, 0, 0);
    host->setup.bytes[SetupRecord::kGamepad] = SetupRecord::GAMEPAD_OFF;
    EXPECT_EQ(dev().WIniJoy(), 0);
    EXPECT_EQ(host->k.input->joy_present[0], 0);
    EXPECT_EQ(dev().WJoy(0), 0);
    host->setup.bytes[SetupRecord::kGamepad] = SetupRecord::GAMEPAD_ON;
    EXPECT_EQ(dev().WIniJoy(), 1);
}

// Key polls on the main thread and mouse reads on both threads, as while the
// timer thread redraws the pointer: every change posted once, in order, and
// no motion lost.
TEST(InputOnTimer, ScansAndMouseReadsPostTogether) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto h = std::make_unique<GameHost>(hwg_program());
    ASSERT_TRUE(devices(*h).WIniKey());
    // Starting from 0 makes the final x equal the number of one-step motions, provided 600 lies
    // within the display's limit.
    devices(*h).Wio_setmouse(0, 0);
    constexpr int kRounds = 600;
    std::atomic<bool> done{false};
    std::thread timer([&] {
        MouseState m;
        while (!done.load()) devices(*h).Wio_mouse(m);
    });
    std::vector<int> words;
    MouseState m;
    for (int i = 0; i < kRounds; ++i) {
        // Even rounds press and odd ones release, so each round changes both the button and the
        // key.
        const bool down = i % 2 == 0;
        push(button_event(MouseButton::Left, down));
        push(motion_event(1, 0));
        push(key_event(Key::A, down));
        pump(*h);
        devices(*h).Wio_scan();
        // This read ensures that the round's button change is noticed before the next round
        // reverses it; otherwise press and release could cancel out unseen. Either thread may be
        // the one that posts it.
        devices(*h).Wio_mouse(m);
        for (const int w : drain(h->k)) words.push_back(w);
    }
    done = true;
    timer.join();
    // The timer may have posted a word after the last round's drain, so a final read and drain
    // follow once it has stopped.
    devices(*h).Wio_mouse(m);
    for (const int w : drain(h->k)) words.push_back(w);
    EXPECT_EQ(m.x, kRounds);

    std::vector<int> keys, buttons;
    // The timer can post a button word before or after the key word of the same round, so the
    // order between the two kinds is not fixed. Split by kind, each must alternate press and
    // release through all 600 rounds.
    for (const int w : words) (std::abs(w) == KEY_MOUSE_LEFT ? buttons : keys).push_back(w);
    std::vector<int> want_keys, want_buttons;
    for (int i = 0; i < kRounds; ++i) {
        want_keys.push_back(i % 2 == 0 ? 'a' : -'a');
        want_buttons.push_back(i % 2 == 0 ? KEY_MOUSE_LEFT : -KEY_MOUSE_LEFT);
    }
    EXPECT_EQ(keys, want_keys);
    EXPECT_EQ(buttons, want_buttons);
    // The devices end after the join, when no other thread can be reading them.
    devices(*h).WEndKey();
}

}  // namespace
}  // namespace orvane::host

// The keyboard, mouse and joysticks under SDL's dummy video driver: events
// pushed into SDL's queue and polled as the window's pump polls them,
// joysticks attached as virtual devices.
#include "host/input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "host/display.h"
#include "host/hwg.h"
#include "host/winmain.h"

namespace orvane::host {
namespace {

void start_sdl() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
}

SDL_Event key_event(SDL_Scancode s, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = s;
    return e;
}

SDL_Event motion_event(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

SDL_Event button_event(std::uint8_t button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_Event focus_event(bool gained) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    return e;
}

void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// What the window's pump does with the events that wait.
void pump(GameHost& h) {
    for (platform::WindowEvent e = platform::poll_event(); e.kind != platform::WindowEvent::None;
         e = platform::poll_event()) {
        if (e.kind == platform::WindowEvent::Input) input_take_event(h, e.input);
        if (e.kind == platform::WindowEvent::FocusLost || e.kind == platform::WindowEvent::FocusGained)
            input_take_focus(h, e.kind == platform::WindowEvent::FocusGained);
    }
}

std::vector<int> drain(Kernel& k) {
    std::vector<int> words;
    while (const std::int32_t w = key_queue_get(k)) words.push_back(w);
    return words;
}

class Input : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_sdl(); }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        host = std::make_unique<GameHost>(hwg_variant());
        ASSERT_TRUE(WIniKey(*host));
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        Wio_scan(*host);  // the first state read
    }
    void TearDown() override {
        WEndKey(*host);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    void pump() { orvane::host::pump(*host); }
    void keys(std::initializer_list<std::pair<SDL_Scancode, bool>> ks) {
        for (const auto& [s, down] : ks) push(key_event(s, down));
        pump();
    }
    void tick() { host->ticks.fetch_add(1); }
    std::vector<int> scanned() {
        Wio_scan(*host);
        return drain(host->k);
    }
    MouseState mouse() {
        MouseState m;
        Wio_mouse(*host, m);
        return m;
    }

    std::unique_ptr<GameHost> host;
};

TEST_F(Input, EveryKeyPostsItsCodeAndItsRelease) {
    struct Case {
        SDL_Scancode key;
        int code;  // 0: nothing posted
    };
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 27}, {SDL_SCANCODE_BACKSPACE, 8}, {SDL_SCANCODE_TAB, 9}, {SDL_SCANCODE_RETURN, 13},
        {SDL_SCANCODE_SPACE, 32},
        {SDL_SCANCODE_1, 38}, {SDL_SCANCODE_2, 130}, {SDL_SCANCODE_3, 34}, {SDL_SCANCODE_4, 39},
        {SDL_SCANCODE_5, 40}, {SDL_SCANCODE_6, 96}, {SDL_SCANCODE_7, 138}, {SDL_SCANCODE_8, 33},
        {SDL_SCANCODE_9, 135}, {SDL_SCANCODE_0, 133}, {SDL_SCANCODE_MINUS, 41}, {SDL_SCANCODE_EQUALS, 61},
        {SDL_SCANCODE_Q, 'q'}, {SDL_SCANCODE_W, 'w'}, {SDL_SCANCODE_E, 'e'}, {SDL_SCANCODE_R, 'r'},
        {SDL_SCANCODE_T, 't'}, {SDL_SCANCODE_Y, 'y'}, {SDL_SCANCODE_U, 'u'}, {SDL_SCANCODE_I, 'i'},
        {SDL_SCANCODE_O, 'o'}, {SDL_SCANCODE_P, 'p'}, {SDL_SCANCODE_LEFTBRACKET, 94},
        {SDL_SCANCODE_RIGHTBRACKET, 36},
        {SDL_SCANCODE_A, 'a'}, {SDL_SCANCODE_S, 's'}, {SDL_SCANCODE_D, 'd'}, {SDL_SCANCODE_F, 'f'},
        {SDL_SCANCODE_G, 'g'}, {SDL_SCANCODE_H, 'h'}, {SDL_SCANCODE_J, 'j'}, {SDL_SCANCODE_K, 'k'},
        {SDL_SCANCODE_L, 'l'}, {SDL_SCANCODE_SEMICOLON, 59}, {SDL_SCANCODE_APOSTROPHE, 151},
        {SDL_SCANCODE_BACKSLASH, 60}, {SDL_SCANCODE_NONUSHASH, 60},
        {SDL_SCANCODE_Z, 'z'}, {SDL_SCANCODE_X, 'x'}, {SDL_SCANCODE_C, 'c'}, {SDL_SCANCODE_V, 'v'},
        {SDL_SCANCODE_B, 'b'}, {SDL_SCANCODE_N, 'n'}, {SDL_SCANCODE_M, 'm'}, {SDL_SCANCODE_COMMA, 44},
        {SDL_SCANCODE_PERIOD, 47}, {SDL_SCANCODE_SLASH, 63}, {SDL_SCANCODE_NONUSBACKSLASH, 124},
        {SDL_SCANCODE_F1, 187}, {SDL_SCANCODE_F2, 188}, {SDL_SCANCODE_F3, 189}, {SDL_SCANCODE_F4, 190},
        {SDL_SCANCODE_F5, 191}, {SDL_SCANCODE_F6, 192}, {SDL_SCANCODE_F7, 193}, {SDL_SCANCODE_F8, 194},
        {SDL_SCANCODE_F9, 195}, {SDL_SCANCODE_F10, 196}, {SDL_SCANCODE_F11, 197}, {SDL_SCANCODE_F12, 198},
        {SDL_SCANCODE_LSHIFT, 224}, {SDL_SCANCODE_RSHIFT, 225}, {SDL_SCANCODE_LCTRL, 226},
        {SDL_SCANCODE_RCTRL, 229}, {SDL_SCANCODE_LALT, 227},
        {SDL_SCANCODE_RALT, 0},  // 230, which the KeyQueue never takes
        {SDL_SCANCODE_CAPSLOCK, 228}, {SDL_SCANCODE_LGUI, 220}, {SDL_SCANCODE_RGUI, 221},
        {SDL_SCANCODE_NUMLOCKCLEAR, 140}, {SDL_SCANCODE_SCROLLLOCK, 231}, {SDL_SCANCODE_PRINTSCREEN, 232},
        {SDL_SCANCODE_KP_0, '0'}, {SDL_SCANCODE_KP_1, '1'}, {SDL_SCANCODE_KP_2, '2'}, {SDL_SCANCODE_KP_3, '3'},
        {SDL_SCANCODE_KP_4, '4'}, {SDL_SCANCODE_KP_5, '5'}, {SDL_SCANCODE_KP_6, '6'}, {SDL_SCANCODE_KP_7, '7'},
        {SDL_SCANCODE_KP_8, '8'}, {SDL_SCANCODE_KP_9, '9'}, {SDL_SCANCODE_KP_MINUS, '-'},
        {SDL_SCANCODE_KP_PLUS, '+'}, {SDL_SCANCODE_KP_PERIOD, '.'}, {SDL_SCANCODE_KP_DIVIDE, '/'},
        {SDL_SCANCODE_KP_MULTIPLY, '*'}, {SDL_SCANCODE_KP_ENTER, 13},
        {SDL_SCANCODE_HOME, 200}, {SDL_SCANCODE_UP, 201}, {SDL_SCANCODE_PAGEUP, 202}, {SDL_SCANCODE_LEFT, 204},
        {SDL_SCANCODE_RIGHT, 206}, {SDL_SCANCODE_END, 208}, {SDL_SCANCODE_DOWN, 209},
        {SDL_SCANCODE_PAGEDOWN, 210}, {SDL_SCANCODE_INSERT, 211}, {SDL_SCANCODE_DELETE, 212},
        // Keys with a place and no code, and one a PC keyboard lacks.
        {SDL_SCANCODE_PAUSE, 0}, {SDL_SCANCODE_APPLICATION, 0}, {SDL_SCANCODE_F13, 0}, {SDL_SCANCODE_MUTE, 0},
    };
    for (const Case& c : cases) {
        keys({{c.key, true}, {c.key, false}});
        const std::vector<int> want = c.code ? std::vector<int>{c.code, -c.code} : std::vector<int>{};
        EXPECT_EQ(scanned(), want) << SDL_GetScancodeName(c.key);
    }
}

TEST_F(Input, KeyStateIsReadOncePerTick) {
    keys({{SDL_SCANCODE_A, true}});
    EXPECT_FALSE(Wio_keydown(*host, 'a')) << "the state read at this tick stands";
    tick();
    EXPECT_TRUE(Wio_keydown(*host, 'a'));
    EXPECT_TRUE(Wio_keydown(*host, 'A'));
    // Outside the inverse table, or no key gives it.
    for (const std::uint8_t code : {0, 254, 255, 1})
        EXPECT_FALSE(Wio_keydown(*host, code)) << int{code};

    // Both Enter keys post 13; the key test reads the main one.
    keys({{SDL_SCANCODE_KP_ENTER, true}});
    tick();
    EXPECT_EQ(scanned(), (std::vector<int>{'a', 13}));
    EXPECT_FALSE(Wio_keydown(*host, 13));
    keys({{SDL_SCANCODE_RETURN, true}});
    tick();
    EXPECT_TRUE(Wio_keydown(*host, 13));
}

TEST_F(Input, TheLayoutComesFromTheSetup) {
    const std::pair<char, std::uint8_t> cases[] = {{'A', 1}, {'Z', 2}, {'Q', 0}, {0, 0}};
    for (const auto& [value, layout] : cases) {
        host->setup.bytes[SetupRecord::kKeyboard] = value;
        WIniKey(*host);
        EXPECT_EQ(host->k.input.layout, layout) << value;
    }
}

TEST_F(Input, TheKeyLeftOfOneMakesDebugKeys) {
    keys({{SDL_SCANCODE_GRAVE, true}});
    tick();
    keys({{SDL_SCANCODE_E, true}});
    EXPECT_EQ(scanned(), std::vector<int>{});
    EXPECT_EQ(host->k.debug_key, 'e');
    keys({{SDL_SCANCODE_D, true}, {SDL_SCANCODE_E, false}});
    Wio_scan(*host);
    EXPECT_EQ(host->k.debug_key, 'd') << "only the debug key's own release clears it";
    keys({{SDL_SCANCODE_D, false}});
    Wio_scan(*host);
    EXPECT_EQ(host->k.debug_key, 0);

    keys({{SDL_SCANCODE_S, true}, {SDL_SCANCODE_GRAVE, false}});
    Wio_scan(*host);
    EXPECT_EQ(host->k.debug_key, 's') << "debug mode lasts until the next state read";
    tick();
    keys({{SDL_SCANCODE_E, true}});
    EXPECT_EQ(scanned(), std::vector<int>{'e'});
    EXPECT_EQ(host->k.debug_key, 0);
}

bool RecordingShutdown(GameHost&) {
    std::fputs("shutdown ran\n", stderr);
    return true;
}

TEST(InputQuit, TheKeyLeftOfOneWithXShutsDown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_sdl();
            static Variant v = hwg_variant();
            v.shutdown = RecordingShutdown;
            auto h = std::make_unique<GameHost>(v);
            WIniKey(*h);
            for (const SDL_Scancode s : {SDL_SCANCODE_GRAVE, SDL_SCANCODE_X}) push(key_event(s, true));
            pump(*h);
            Wio_scan(*h);
            std::fputs("still running\n", stderr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "shutdown ran");
}

TEST_F(Input, LastKeyAndShiftMask) {
    keys({{SDL_SCANCODE_LSHIFT, true}});
    EXPECT_EQ(Wio_inkey(*host), 0) << "a modifier is never the last key";
    keys({{SDL_SCANCODE_A, true}});
    EXPECT_EQ(Wio_inkey(*host), 'a');
    keys({{SDL_SCANCODE_RSHIFT, true}});
    EXPECT_EQ(Wio_inkey(*host), 'a');
    keys({{SDL_SCANCODE_B, true}});
    EXPECT_EQ(Wio_inkey(*host), 'b');
    keys({{SDL_SCANCODE_B, false}});
    EXPECT_EQ(Wio_inkey(*host), 0) << "A is still held, but B was the last key";
    keys({{SDL_SCANCODE_A, false}, {SDL_SCANCODE_C, true}});
    EXPECT_EQ(Wio_inkey(*host), 'c');
    keys({{SDL_SCANCODE_APPLICATION, true}});
    EXPECT_EQ(Wio_inkey(*host), 0) << "a key without a code is a last key that gives none";
    keys({{SDL_SCANCODE_APPLICATION, false}, {SDL_SCANCODE_C, false}, {SDL_SCANCODE_D, true}});
    EXPECT_EQ(Wio_inkey(*host), 'd');
    push(focus_event(false));
    pump();
    EXPECT_EQ(Wio_inkey(*host), 0) << "a focus loss loses the last key";
    keys({{SDL_SCANCODE_D, false}, {SDL_SCANCODE_LSHIFT, false}, {SDL_SCANCODE_RSHIFT, false}});
    drain(host->k);

    struct Case {
        SDL_Scancode key;
        std::uint16_t mask;
    };
    const Case cases[] = {{SDL_SCANCODE_LSHIFT, 0x001}, {SDL_SCANCODE_RSHIFT, 0x002}, {SDL_SCANCODE_LCTRL, 0x004},
                          {SDL_SCANCODE_LALT, 0x008},   {SDL_SCANCODE_CAPSLOCK, 0x010}, {SDL_SCANCODE_RCTRL, 0x020},
                          {SDL_SCANCODE_RALT, 0x040},   {SDL_SCANCODE_LGUI, 0x080},    {SDL_SCANCODE_RGUI, 0x100},
                          {SDL_SCANCODE_APPLICATION, 0x200}, {SDL_SCANCODE_A, 0}};
    std::uint16_t all = 0;
    for (const Case& c : cases) {
        keys({{c.key, true}});
        tick();
        EXPECT_EQ(Wio_shift(*host), c.mask) << SDL_GetScancodeName(c.key);
        keys({{c.key, false}});
        tick();
        EXPECT_EQ(Wio_shift(*host), 0) << SDL_GetScancodeName(c.key);
        all = static_cast<std::uint16_t>(all | c.mask);
    }
    for (const Case& c : cases) keys({{c.key, true}});
    tick();
    EXPECT_EQ(Wio_shift(*host), all);
}

TEST_F(Input, WaitingEventsArePostedInOrderWithoutRepeats) {
    std::vector<int> want;
    for (int i = 0; i < 20; ++i) {
        const auto s = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
        push(key_event(s, true));
        push(key_event(s, true, true));
        push(key_event(s, false));
        const int code = 'a' + i;
        want.insert(want.end(), {code, -code});
    }
    pump();
    EXPECT_EQ(scanned(), want);
}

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

    host->ddmode = 0;
    Wio_setmouse(*host, 400, 300);
    m = mouse();
    EXPECT_EQ(m.x, 319);
    EXPECT_EQ(m.y, 199);
    Wio_setmouse(*host, 100, 150);
    m = mouse();
    EXPECT_EQ(m.x, 100);
    EXPECT_EQ(m.y, 150);

    // The display's current mode decides, not the mode the host started in.
    host->ddmode = 1;
    host->display = std::make_shared<Display>(host->k, nullptr, [](std::string_view) {});
    host->display->ddmode = 0;
    Wio_setmouse(*host, 400, 300);
    m = mouse();
    EXPECT_EQ(m.x, 319);
    EXPECT_EQ(m.y, 199);
    host->display->ddmode = 2;
    m = mouse();
    EXPECT_EQ(m.x, 400);
    EXPECT_EQ(m.y, 300);
}

TEST_F(Input, MouseButtonsPostTheirChangesOnce) {
    struct Step {
        std::uint8_t button;
        bool down;
        std::int16_t bits;
        std::vector<int> posted;
    };
    const Step steps[] = {
        {SDL_BUTTON_LEFT, true, 1, {KEY_MOUSE_LEFT}},   {SDL_BUTTON_RIGHT, true, 3, {KEY_MOUSE_RIGHT}},
        {SDL_BUTTON_MIDDLE, true, 7, {}},              {SDL_BUTTON_X1, true, 15, {}},
        {SDL_BUTTON_LEFT, false, 14, {-KEY_MOUSE_LEFT}}, {SDL_BUTTON_RIGHT, false, 12, {-KEY_MOUSE_RIGHT}},
    };
    for (const Step& s : steps) {
        push(button_event(s.button, s.down));
        pump();
        EXPECT_EQ(mouse().buttons, s.bits);
        EXPECT_EQ(mouse().buttons, s.bits);
        EXPECT_EQ(drain(host->k), s.posted) << int{s.button};
    }
    // A press and release between two reads are never seen.
    push(button_event(SDL_BUTTON_LEFT, true));
    push(button_event(SDL_BUTTON_LEFT, false));
    pump();
    mouse();
    EXPECT_EQ(drain(host->k), std::vector<int>{});
}

TEST_F(Input, AMouseNotStartedLeavesTheValues) {
    WEndMouse(*host);
    MouseState m{7, 8, 9};
    push(motion_event(5, 5));
    pump();
    Wio_mouse(*host, m);
    EXPECT_EQ(m.x, 7);
    EXPECT_EQ(m.y, 8);
    EXPECT_EQ(m.buttons, 9);
    GameHost fresh(hwg_variant());
    Wio_mouse(fresh, m);
    EXPECT_EQ(m.x, 7);
}

// Virtual sticks: a pad that SDL's controller database knows, or a plain
// stick; detached again at the end.
class Joysticks : public Input {
protected:
    int attach(SDL_JoystickType type, int axes = 2, int buttons = 4) {
        const int index = SDL_JoystickAttachVirtual(type, axes, buttons, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        opened.push_back(j);
        return index;
    }
    void TearDown() override {
        WEndKey(*host);
        host.reset();
        for (SDL_Joystick* j : opened) SDL_JoystickClose(j);
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void axes(int stick, Sint16 x, Sint16 y) {
        SDL_JoystickSetVirtualAxis(opened[stick], 0, x);
        SDL_JoystickSetVirtualAxis(opened[stick], 1, y);
    }
    void button(int stick, int b, bool down) { SDL_JoystickSetVirtualButton(opened[stick], b, down); }

    std::vector<SDL_Joystick*> opened;
};

TEST_F(Joysticks, APlainStickGoesByItsThresholds) {
    attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK);
    ASSERT_FALSE(SDL_IsGameController(0));
    axes(0, 0, 0);
    EXPECT_EQ(WIniJoy(*host), 1);
    EXPECT_EQ(host->theconfig & 3, 1);
    EXPECT_EQ(host->k.input.joy_present[0], 1);
    EXPECT_EQ(host->k.input.joy_present[1], 0);

    // At rest 32,768: left below 8,192, right above 57,344 (axis + 32,768).
    struct Case {
        Sint16 x, y;
        std::uint8_t bits;
    };
    const Case cases[] = {{0, 0, 0},           {-24576, 0, 0},       {-24577, 0, JOY_LEFT},
                          {24576, 0, 0},       {24577, 0, JOY_RIGHT}, {0, -24577, JOY_UP},
                          {0, 24577, JOY_DOWN}, {-32768, 32767, JOY_LEFT | JOY_DOWN}};
    for (const Case& c : cases) {
        axes(0, c.x, c.y);
        EXPECT_EQ(WJoy(*host, 0), c.bits) << c.x << " " << c.y;
    }
    axes(0, 0, 0);
    const std::uint8_t button_bits[] = {JOY_B1, JOY_B2, JOY_B3, JOY_B4};
    for (int b = 0; b < 4; ++b) {
        button(0, b, true);
        EXPECT_EQ(WJoy(*host, 0), button_bits[b]) << b;
        button(0, b, false);
    }
    EXPECT_EQ(WJoy(*host, 1), 0);
}

TEST_F(Joysticks, APadGivesItsLeftStickDPadAndFaceButtons) {
    attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX);
    ASSERT_TRUE(SDL_IsGameController(0));
    attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK);
    EXPECT_EQ(WIniJoy(*host), 3) << "a second device is the second stick";
    EXPECT_EQ(host->theconfig & 3, 3);

    struct Case {
        int button;
        std::uint8_t bits;
    };
    const Case cases[] = {{SDL_CONTROLLER_BUTTON_A, JOY_B1},         {SDL_CONTROLLER_BUTTON_B, JOY_B2},
                          {SDL_CONTROLLER_BUTTON_X, JOY_B3},         {SDL_CONTROLLER_BUTTON_Y, JOY_B4},
                          {SDL_CONTROLLER_BUTTON_DPAD_UP, JOY_UP},   {SDL_CONTROLLER_BUTTON_DPAD_DOWN, JOY_DOWN},
                          {SDL_CONTROLLER_BUTTON_DPAD_LEFT, JOY_LEFT}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, JOY_RIGHT},
                          {SDL_CONTROLLER_BUTTON_START, 0}};
    for (const Case& c : cases) {
        button(0, c.button, true);
        EXPECT_EQ(WJoy(*host, 0), c.bits) << c.button;
        button(0, c.button, false);
    }
    SDL_JoystickSetVirtualAxis(opened[0], SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(opened[0], SDL_CONTROLLER_AXIS_LEFTY, -32768);
    EXPECT_EQ(WJoy(*host, 0), JOY_RIGHT | JOY_UP);
    EXPECT_EQ(WJoy(*host, 1), 0);
}

TEST_F(Joysticks, AStickOffCentreAtStartIsAbsent) {
    attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK);
    axes(0, -32768, 0);
    EXPECT_EQ(WIniJoy(*host), 1) << "found, then set aside";
    EXPECT_EQ(host->k.input.joy_present[0], 0);
    EXPECT_EQ(host->theconfig & 3, 0);
    axes(0, 0, 0);
    EXPECT_EQ(WJoy(*host, 0), 0);

    // A button held at start is the same.
    button(0, 0, true);
    EXPECT_EQ(WIniJoy(*host), 1);
    EXPECT_EQ(host->k.input.joy_present[0], 0);
}

TEST_F(Joysticks, TheSetupCanTurnThemOff) {
    attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK);
    axes(0, 0, 0);
    host->setup.bytes[SetupRecord::kGamepad] = SetupRecord::GAMEPAD_OFF;
    EXPECT_EQ(WIniJoy(*host), 0);
    EXPECT_EQ(host->k.input.joy_present[0], 0);
    EXPECT_EQ(WJoy(*host, 0), 0);
    host->setup.bytes[SetupRecord::kGamepad] = SetupRecord::GAMEPAD_ON;
    EXPECT_EQ(WIniJoy(*host), 1);
}

// Key polls on the main thread and mouse reads on both threads, as while the
// timer thread redraws the pointer: every change posted once, in order, and
// no motion lost.
TEST(InputOnTimer, ScansAndMouseReadsPostTogether) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto h = std::make_unique<GameHost>(hwg_variant());
    ASSERT_TRUE(WIniKey(*h));
    Wio_setmouse(*h, 0, 0);
    constexpr int kRounds = 600;
    std::atomic<bool> done{false};
    std::thread timer([&] {
        MouseState m;
        while (!done.load()) Wio_mouse(*h, m);
    });
    std::vector<int> words;
    MouseState m;
    for (int i = 0; i < kRounds; ++i) {
        const bool down = i % 2 == 0;
        push(button_event(SDL_BUTTON_LEFT, down));
        push(motion_event(1, 0));
        push(key_event(SDL_SCANCODE_A, down));
        pump(*h);
        Wio_scan(*h);
        Wio_mouse(*h, m);
        for (const int w : drain(h->k)) words.push_back(w);
    }
    done = true;
    timer.join();
    Wio_mouse(*h, m);
    for (const int w : drain(h->k)) words.push_back(w);
    EXPECT_EQ(m.x, kRounds);

    std::vector<int> keys, buttons;
    for (const int w : words) (std::abs(w) == KEY_MOUSE_LEFT ? buttons : keys).push_back(w);
    std::vector<int> want_keys, want_buttons;
    for (int i = 0; i < kRounds; ++i) {
        want_keys.push_back(i % 2 == 0 ? 'a' : -'a');
        want_buttons.push_back(i % 2 == 0 ? KEY_MOUSE_LEFT : -KEY_MOUSE_LEFT);
    }
    EXPECT_EQ(keys, want_keys);
    EXPECT_EQ(buttons, want_buttons);
    WEndKey(*h);
}

}  // namespace
}  // namespace orvane::host

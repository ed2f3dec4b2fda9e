// The window and its message pump under SDL's dummy video driver: the focus
// rule that blocks the game while the timer goes on, the quit message, the
// input events handed to the input devices and the window procedure's cases.
#include "host/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/input.h"
#include "kernel/input.h"

#include "host/hwg.h"
#include "host/timer.h"
#include "host/winmain.h"
#include "platform/test_events.h"
#include "tests/support/test_dir.h"

namespace orvane::host {
namespace {

const bool kDummyVideo = [] { return setenv("SDL_VIDEODRIVER", "dummy", 1) == 0; }();

std::atomic<int> g_refills{0};
std::vector<std::string> g_calls;

// The game's sound module, but for a refill that counts its calls.
struct CountingSound final : SoundModule {
    void start_mixer() override {}
    bool start() override { return true; }
    void end() override {}
    void refill_now() override {}
    void refill() override { ++g_refills; }
    void end_stream() override {}
};

// The process's end, as a test sees it.
struct Exited {
    int status;
};

class Pump : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::fresh_test_dir("window", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    {"game"});
        g_refills = 0;
        g_calls.clear();
        variant = hwg_variant();
        screen = *variant.screen;
        screen.clear_textures = [](Kernel&, std::int32_t n) { g_calls.push_back("clrtex " + std::to_string(n)); };
        variant.screen = &screen;
        program = hwg_program();
        program.game = &variant;
        program.sound = [](GameHost&) -> std::unique_ptr<SoundModule> { return std::make_unique<CountingSound>(); };
        program.shutdown = [](GameHost& h) {
            g_calls.emplace_back("shutdown");
            h.timer->end();
            return true;
        };
        h = std::make_unique<GameHost>(program);
        h->game_dir = root / "game";
        ASSERT_TRUE(window().WIniWin());
        window().exit_process = [](int status) { throw Exited{status}; };
        drain();
    }
    void TearDown() override {
        h->timer->end();
        window().WEndWin();
        std::filesystem::remove_all(root);
    }
    Window& window() { return dynamic_cast<Window&>(*h->window); }
    // The desktop's own events of the new window are not the test's.
    void drain() {
        while (platform::poll_event().kind != platform::WindowEvent::None) {
        }
    }
    std::string log() {
        std::ifstream f(root / "game" / "_error.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void post(platform::WindowEvent::Kind kind) { ASSERT_TRUE(platform::post_event({kind})); }

    std::filesystem::path root;
    Variant variant;
    Program program;
    ScreenTwins screen;
    std::unique_ptr<GameHost> h;
};

TEST_F(Pump, TheWindowIsMadeWithItsProcedureReady) {
    EXPECT_EQ(window().created, 1);
    ASSERT_NE(window().video_window, nullptr);
    EXPECT_EQ(h->window->video(), window().video_window.get()) << "what the display shows on";
    EXPECT_EQ(window().WMessage(), 0u) << "an empty queue";
}

TEST_F(Pump, LosingTheFocusBlocksThePumpWhileTheTimerTicksWithoutRefills) {
    h->soundon = 1;
    ASSERT_TRUE(h->timer->start());
    std::atomic<std::uint32_t> ticks_blocked{0};
    std::atomic<int> refills_blocked{-1};
    post(platform::WindowEvent::FocusLost);
    std::thread desktop([&] {
        while (h->noitsound.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A tick that read the flag before it was set may still be refilling.
        const std::uint32_t seen = h->ticks.load();
        while (h->ticks.load() - seen < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint32_t t0 = h->ticks.load();
        const int r0 = g_refills.load();
        while (h->ticks.load() - t0 < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ticks_blocked = h->ticks.load() - t0;
        refills_blocked = g_refills.load() - r0;
        post(platform::WindowEvent::FocusGained);
    });
    window().WMessage();
    desktop.join();
    EXPECT_GE(ticks_blocked.load(), 10u) << "the ticks went on";
    EXPECT_EQ(refills_blocked.load(), 0) << "the stream was not refilled while inactive";
    EXPECT_EQ(h->noitsound.load(), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{"clrtex -3"});
    const std::string l = log();
    const auto un = l.find("UNactiveapp"), des = l.find("wmess = desactivateapp"), re = l.find("REactiveapp"),
               act = l.find("wmess = activateapp");
    ASSERT_NE(act, std::string::npos) << l;
    EXPECT_TRUE(un < des && des < re && re < act) << l;
    // Running again: the refills come back.
    const int before = g_refills.load();
    const std::uint32_t t = h->ticks.load();
    while (h->ticks.load() - t < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(g_refills.load(), before);
}

TEST_F(Pump, AQuitWhileInactiveShutsDownAndEnds) {
    ASSERT_TRUE(h->timer->start());
    post(platform::WindowEvent::FocusLost);
    post(platform::WindowEvent::Quit);
    try {
        window().WMessage();
        ADD_FAILURE() << "the pump came back";
    } catch (const Exited& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(g_calls, std::vector<std::string>{"shutdown"});
    EXPECT_EQ(h->noitsound.load(), 1) << "the game never came back";
    EXPECT_EQ(log().find("wmess = activateapp"), std::string::npos);
}

TEST_F(Pump, AQuitMessageShutsDownAndEnds) {
    struct Case {
        const char* what;
        bool through_procedure;
        const char* logged;
    } cases[] = {{"from the queue", false, nullptr}, {"sent to the procedure", true, "WM_QUIT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        int status = -1;
        try {
            if (c.through_procedure) {
                window().WndProc(WM_QUIT, 0);
            } else {
                post(platform::WindowEvent::Quit);
                window().WMessage();
            }
        } catch (const Exited& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(g_calls, std::vector<std::string>{"shutdown"});
        if (c.logged) {
            EXPECT_NE(log().find(c.logged), std::string::npos);
        }
    }
}

// Keys reach the input devices through the pump, in order, as scan codes
// by position (A is 30).
TEST_F(Pump, InputEventsGoToTheInputDevicesInOrder) {
    platform::WindowEvent down{platform::WindowEvent::Input};
    down.input.kind = platform::InputEvent::KeyDown;
    down.input.code = 4;
    platform::WindowEvent up = down;
    up.input.kind = platform::InputEvent::KeyUp;
    ASSERT_TRUE(platform::post_event(down));
    ASSERT_TRUE(platform::post_event(up));
    window().WMessage();
    window().WMessage();
    const auto& events = dynamic_cast<InputDevices&>(*h->input).events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].scan, 30);
    EXPECT_TRUE(events[0].press);
    EXPECT_EQ(events[1].scan, 30);
    EXPECT_FALSE(events[1].press);
}

// One poll takes every event that waits: a key behind three seconds of
// mouse motion reaches the game at the next poll, and the motion is all
// there for the pointer's next read.
TEST_F(Pump, AKeyBehindManyMouseEventsArrivesAtTheNextPoll) {
    InputDevices& in = dynamic_cast<InputDevices&>(*h->input);
    ASSERT_TRUE(in.WIniKey());
    drain();
    platform::WindowEvent motion{platform::WindowEvent::Input};
    motion.input.kind = platform::InputEvent::MouseMotion;
    motion.input.dx = 1;
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(platform::post_event(motion));
    platform::WindowEvent key{platform::WindowEvent::Input};
    key.input.kind = platform::InputEvent::KeyDown;
    key.input.code = 4;  // A
    ASSERT_TRUE(platform::post_event(key));
    in.Wio_scan();
    MouseState m;
    in.Wio_mouse(m);
    EXPECT_EQ(m.x, 320 + 200);
    in.Wio_scan();
    EXPECT_EQ(key_queue_get(h->k), 'a');
    in.WEndKey();
}

// While an alert is up the pointer is the desktop's: shown, and given back
// hidden as the game had it.
TEST_F(Pump, TheWindowLendsThePointerAroundAnAlert) {
    window().hide_cursor();
    window().lend();
    EXPECT_TRUE(platform::cursor_shown());
    window().take_back();
    EXPECT_FALSE(platform::cursor_shown());
}

// However the inactive wait ends, the sound service's pause ends with it.
TEST_F(Pump, AWaitThatFailsWhileInactiveLetsTheSoundGoOn) {
    window().wait_message = [](int) { return platform::WindowEvent{}; };
    post(platform::WindowEvent::FocusLost);
    window().WMessage();
    EXPECT_EQ(h->noitsound.load(), 0);
    EXPECT_NE(log().find("wmess = desactivateapp"), std::string::npos);
}

TEST_F(Pump, ActivationMessagesAreLoggedAndOthersIgnored) {
    window().WndProc(WM_ACTIVATEAPP, 0);
    window().WndProc(WM_ACTIVATEAPP, 1);
    window().WndProc(WM_PAINT, 0);
    const std::string l = log();
    EXPECT_NE(l.find("UNactiveapp\n\rREactiveapp\n\r"), std::string::npos) << l;
    EXPECT_TRUE(g_calls.empty());
}

TEST(WndProc, MessagesBeforeTheWindowExistsGoNowhere) {
    const auto root = test::fresh_test_dir("window", "before_create", {"game"});
    auto h = std::make_unique<GameHost>(hwg_program());
    h->game_dir = root / "game";
    Window& w = dynamic_cast<Window&>(*h->window);
    w.WndProc(WM_ACTIVATEAPP, 0);
    EXPECT_FALSE(std::filesystem::exists(root / "game" / "_error.txt"));
    w.WndProc(WM_CREATE, 0);
    w.WndProc(WM_ACTIVATEAPP, 0);
    EXPECT_TRUE(std::filesystem::exists(root / "game" / "_error.txt"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orvane::host

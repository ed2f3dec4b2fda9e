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

#include "host/hwg.h"
#include "host/timer.h"
#include "host/winmain.h"
#include "tests/support/test_dir.h"

namespace orvane::host {
namespace {

const bool kDummyVideo = [] { return setenv("SDL_VIDEODRIVER", "dummy", 1) == 0; }();

std::atomic<int> g_refills{0};
std::vector<std::string> g_calls;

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
        services = hwg_services();
        services.dsupdate = [](GameHost&) { ++g_refills; };
        variant = hwg_variant();
        variant.services = &services;
        variant.shutdown = [](GameHost& h) {
            g_calls.emplace_back("shutdown");
            WEndTimer(h);
            return true;
        };
        variant.clear_textures = [](Kernel&, std::int32_t n) { g_calls.push_back("clrtex " + std::to_string(n)); };
        h = std::make_unique<GameHost>(variant);
        h->game_dir = root / "game";
        ASSERT_TRUE(WIniWin(*h));
        h->window->exit_process = [](int status) { throw Exited{status}; };
        drain();
    }
    void TearDown() override {
        WEndTimer(*h);
        WEndWin(*h);
        std::filesystem::remove_all(root);
    }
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
    HostServices services;
    Variant variant;
    std::unique_ptr<GameHost> h;
};

TEST_F(Pump, TheWindowIsMadeWithItsProcedureReady) {
    EXPECT_EQ(h->window->created, 1);
    ASSERT_NE(h->window->video, nullptr);
    EXPECT_EQ(WMessage(*h), 0u) << "an empty queue";
}

TEST_F(Pump, LosingTheFocusBlocksThePumpWhileTheTimerTicksWithoutRefills) {
    h->soundon = 1;
    ASSERT_TRUE(WIniTimer(*h));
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
    WMessage(*h);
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
    ASSERT_TRUE(WIniTimer(*h));
    post(platform::WindowEvent::FocusLost);
    post(platform::WindowEvent::Quit);
    try {
        WMessage(*h);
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
                WndProc(*h, WM_QUIT, 0);
            } else {
                post(platform::WindowEvent::Quit);
                WMessage(*h);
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
    WMessage(*h);
    WMessage(*h);
    ASSERT_TRUE(h->input);
    const auto& events = h->input->events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].scan, 30);
    EXPECT_TRUE(events[0].press);
    EXPECT_EQ(events[1].scan, 30);
    EXPECT_FALSE(events[1].press);
}

TEST_F(Pump, ActivationMessagesAreLoggedAndOthersIgnored) {
    WndProc(*h, WM_ACTIVATEAPP, 0);
    WndProc(*h, WM_ACTIVATEAPP, 1);
    WndProc(*h, WM_PAINT, 0);
    const std::string l = log();
    EXPECT_NE(l.find("UNactiveapp\n\rREactiveapp\n\r"), std::string::npos) << l;
    EXPECT_TRUE(g_calls.empty());
}

TEST(WndProc, MessagesBeforeTheWindowExistsGoNowhere) {
    const auto root = test::fresh_test_dir("window", "before_create", {"game"});
    Variant v = hwg_variant();
    auto h = std::make_unique<GameHost>(v);
    h->game_dir = root / "game";
    WndProc(*h, WM_ACTIVATEAPP, 0);
    EXPECT_FALSE(std::filesystem::exists(root / "game" / "_error.txt"));
    WndProc(*h, WM_CREATE, 0);
    WndProc(*h, WM_ACTIVATEAPP, 0);
    EXPECT_TRUE(std::filesystem::exists(root / "game" / "_error.txt"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orvane::host

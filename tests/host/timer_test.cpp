// The periodic timer's deadlines, WTimer's order and what it skips, and the
// timer run by the game's start and end.
#include "host/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "host/hwg.h"
#include "host/winmain.h"
#include "tests/support/test_dir.h"

namespace orvane::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<int> g_refills{0};
// What the main thread's refill does, when a test gives it something to do.
void (*g_refill_now)(GameHost&) = nullptr;

// The game's sound module, but for a refill that counts its calls.
struct CountingSound final : SoundModule {
    explicit CountingSound(GameHost& h) : h(h) {}
    void start_mixer() override {}
    bool start() override { return true; }
    void end() override {}
    void refill_now() override {
        if (g_refill_now != nullptr) g_refill_now(h);
    }
    void refill() override { ++g_refills; }
    void end_stream() override {}
    GameHost& h;
};

// A game host whose stream refill counts its calls.
struct TickHost {
    TickHost() {
        root = test::fresh_test_dir("timer", ::testing::UnitTest::GetInstance()->current_test_info()->name(), {"game"});
        g_refills = 0;
        g_refill_now = nullptr;
        program = hwg_program();
        program.sound = [](GameHost& g) -> std::unique_ptr<SoundModule> { return std::make_unique<CountingSound>(g); };
        h = std::make_unique<GameHost>(program);
        h->game_dir = root / "game";
    }
    ~TickHost() {
        h->timer->end();
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    Program program;
    std::unique_ptr<GameHost> h;
};

// Absolute deadlines: 600 ticks of 17 ms end 10.2 s after the start, within
// one tick, however late any single tick woke.
TEST(Timer17, SixHundredTicksTakeTenPointTwoSecondsWithoutDrift) {
    platform::PeriodicTimer t;
    std::atomic<int> n{0};
    std::atomic<bool> early{false};
    Clock::time_point start, last;
    std::atomic<bool> done{false};
    start = Clock::now();
    ASSERT_TRUE(t.start(kTickPeriod, [&] {
        const int i = n.fetch_add(1) + 1;
        const Clock::time_point now = Clock::now();
        if (now < start + kTickPeriod * i) early = true;
        if (i == 600) {
            last = now;
            done = true;
        }
    }));
    while (!done.load()) std::this_thread::sleep_for(milliseconds(5));
    t.stop();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(last - start);
    EXPECT_FALSE(early.load()) << "no tick comes before its deadline";
    EXPECT_GE(took.count(), 10'200'000);
    EXPECT_LT(took.count(), 10'200'000 + 17'000) << "took " << took.count() << " us";
}

TEST(Timer17, StopsAtOnceAndTicksNoMore) {
    platform::PeriodicTimer t;
    std::atomic<int> n{0};
    ASSERT_TRUE(t.start(milliseconds(1000), [&] { ++n; }));
    EXPECT_FALSE(t.start(milliseconds(1), [] {})) << "one thread at a time";
    const Clock::time_point before = Clock::now();
    t.stop();
    EXPECT_LT(Clock::now() - before, milliseconds(500)) << "a stop does not wait for the next deadline";
    EXPECT_EQ(n.load(), 0);
    EXPECT_FALSE(t.running());
}

TEST(WTimer, CountsRefillsUnlessPausedAndTicksTheKernel) {
    struct Case {
        const char* what;
        std::int32_t soundon, noitsound;
        int refills;
    } cases[] = {
        {"sound on, service running", 1, 0, 1},
        {"sound on, service paused", 1, 1, 0},
        {"sound off", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TickHost t;
        t.h->soundon = c.soundon;
        t.h->noitsound = c.noitsound;
        WTimer(*t.h);
        WTimer(*t.h);
        EXPECT_EQ(t.h->ticks.load(), 2u);
        EXPECT_EQ(g_refills.load(), 2 * c.refills);
        EXPECT_EQ(t.h->k.tick_clock.load(), 2);
        EXPECT_EQ(t.h->k.frame_ticks.load(), 2);
    }
}

TEST(WTimer, TheGamesTimerTicksOnItsOwnThreadUntilItEnds) {
    TickHost t;
    t.h->soundon = 1;
    // Read before the thread starts: it counts its periods from its own
    // start, which a loaded machine may place before a later reading here.
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(t.h->timer->start());
    while (t.h->ticks.load() < 6 && Clock::now() - start < std::chrono::seconds(5)) t.h->timer->spin();
    EXPECT_GE(t.h->ticks.load(), 6u);
    EXPECT_GE(Clock::now() - start, kTickPeriod * 6);
    EXPECT_GE(g_refills.load(), 5) << "each tick but the one running refilled";
    t.h->timer->end();
    const std::uint32_t ended = t.h->ticks.load();
    std::this_thread::sleep_for(kTickPeriod * 3);
    EXPECT_EQ(t.h->ticks.load(), ended);
    // The movie's sound tail is counted in ticks: without a timer it is
    // not waited for.
    Wendmoviesound(*t.h);
}

TEST(WTimer, TheMainThreadsRefillPausesTheTimersOwn) {
    TickHost t;
    static std::atomic<std::int32_t> paused_during{-1};
    g_refill_now = [](GameHost& h) { paused_during = h.noitsound.load(); };
    t.h->soundon = 1;
    Wsoundnow(*t.h);
    EXPECT_EQ(paused_during.load(), 1);
    EXPECT_EQ(t.h->noitsound.load(), 0);
    paused_during = -1;
    t.h->soundon = 0;
    Wsoundnow(*t.h);
    EXPECT_EQ(paused_during.load(), -1) << "without sound nothing is refilled";
}

// A refill from the main thread during the start-up's pause (a long read
// of the CD-speed test) leaves the pause as it found it.
TEST(WTimer, TheMainThreadsRefillKeepsAPauseItFound) {
    TickHost t;
    t.h->soundon = 1;
    t.h->noitsound = 1;
    Wsoundnow(*t.h);
    EXPECT_EQ(t.h->noitsound.load(), 1);
}

// The frame's wait sleeps between the ticks: over ten ticks the waiting
// thread uses a small part of the time it waits.
TEST(WTimer, AWaitForTicksLeavesTheProcessorIdle) {
    TickHost t;
    ASSERT_TRUE(t.h->timer->start());
    const auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    const auto cpu0 = cpu();
    const auto wall0 = std::chrono::steady_clock::now();
    const std::uint32_t t0 = t.h->ticks.load();
    while (t.h->ticks.load() - t0 < 10) t.h->timer->wait();
    const auto busy = cpu() - cpu0, waited = std::chrono::steady_clock::now() - wall0;
    EXPECT_LT(busy * 10, waited) << std::chrono::duration<double>(busy).count() << " s busy of "
                                 << std::chrono::duration<double>(waited).count() << " s";
    // And a tick is not missed: the wait ends with the tenth tick.
    EXPECT_LT(waited, std::chrono::milliseconds(11 * 17 + 10));
}

}  // namespace
}  // namespace orvane::host

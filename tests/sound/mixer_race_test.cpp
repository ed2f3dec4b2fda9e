// The mixer on its own thread while the main thread moves, starts and stops
// what it plays; the output's device, timer and main threads together. Run
// under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <optional>
#include <thread>

#include "host/dsound.h"
#include "tests/sound/mixer_fixture.h"

namespace orvane {
namespace {

using MixerRace = test::MixerFixture;

// A looping voice on a block that every free above it moves: the mixer must
// hear only its samples (or silence while it is suspended), never the bytes
// that were there before or lie beside it.
TEST_F(MixerRace, CompactionMovesAPlayingVoice) {
    constexpr std::int16_t kHeard = (50 * 95 >> 6) << 6;
    std::atomic<bool> stop{false};
    std::atomic<int> heard{0}, wrong{0};
    const auto count = [&](std::int16_t l) {
        if (l == kHeard) heard.fetch_add(1, std::memory_order_relaxed);
        else if (l != 0) wrong.fetch_add(1, std::memory_order_relaxed);
    };
    // Each new start is mixed at once into written output, as the output
    // does, then by the blocks.
    std::thread timer([&] {
        std::vector<std::uint8_t> out(8192);
        std::vector<std::int16_t> ahead(2 * 600);
        while (!stop.load(std::memory_order_relaxed)) {
            std::fill(ahead.begin(), ahead.end(), std::int16_t{0});
            snd_mix_started(k(), ahead);
            for (std::size_t i = 0; i < ahead.size(); i += 2) count(ahead[i]);
            snd_mix(k(), out);
            for (std::size_t i = 0; i < out.size(); i += 4) count(static_cast<std::int16_t>(out[i] | (out[i + 1] << 8)));
        }
    });
    std::mt19937 rng(7);
    const Addr v = snd_voice(k(), 2);
    for (int round = 0; round < 200; ++round) {
        std::vector<Addr> fillers;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t size = 256 + rng() % 4096;
            const Alloc f = mem_alloc(k(), size, Handle::T_DATA);
            m().fill(f.block, 0x9C, size);
            fillers.push_back(f.record);
        }
        const Alloc s = mem_alloc(k(), 3000, Handle::T_DATA);
        m().fill(s.block, 50, 3000);
        snd_voice_sample(k(), v, s.block, s.block + 10, s.block + 3000);
        m().set(v, Voice::kind, Voice::KIND_8);
        snd_voice_volume(k(), v, 95);
        snd_voice_step(k(), v, 0x10000 + rng() % 0x30000);
        ASSERT_TRUE(snd_voice_on(k(), v));
        std::shuffle(fillers.begin(), fillers.end(), rng);
        for (const Addr f : fillers) {
            mem_free(k(), f);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
        }
        mem_free(k(), s.record);
        EXPECT_EQ(m().load8_acquire(v + Voice::state.off), Voice::FREE) << "its data is gone";
    }
    stop = true;
    timer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(heard.load(), 0);
}

// The device's thread drains, the timer refills, the main thread refills
// and feeds a movie at once.
TEST_F(MixerRace, OutputThreads) {
    std::atomic<std::uint32_t> ticks{0};
    const auto out = manual_output(ticks);
    host::DSound& d = *out;
    const Addr s = samples(std::vector<std::uint8_t>(4000, 30));
    start(0, {.segments = -1, .start = s, .loop_start = s, .loop_end = s + 4000, .end = s + 4000});
    std::optional<test::OutputThreads> threads(std::in_place, d, ticks, std::chrono::microseconds(300));
    for (int i = 0; i < 300; ++i) {
        host::DSupdatenow(d);
        if (i % 10 == 0) game_start(1, {.start = s, .end = s + 4000});
    }
    ASSERT_EQ(host::DSinistream(d, 2940, 2, s), 1000);
    for (int i = 0; i < 300; ++i) {
        host::DSfeedstream(d, s, 2940);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    host::DSendstream(d);
    for (int i = 0; i < 100; ++i) host::DSupdatenow(d);
    threads.reset();
    EXPECT_GT(d.written, 0u);
}

}  // namespace
}  // namespace orvane

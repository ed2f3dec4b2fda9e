// Sound sources that the 3-D pass updates every frame (volumes, rate and
// step rewritten, voices taken and started again) while the timer thread
// mixes them. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/sound/sound_fixture.h"

namespace orvane {
namespace {

using namespace test;
using SoundRace = SoundGameFixture;

TEST_F(SoundRace, SourcesUpdatedEveryFrameWhileTheTimerMixes) {
    constexpr int kSources = 8, kFrames = 150;
    constexpr std::uint16_t SCREEN = 0x1400, COUNT = 0x110;
    play(
        [&](Asm& a) {
            a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
            a.op("scr_op_init", {arg::w(SCREEN)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(SCENE)});
            a.op("scr_op_set_view_bounds", {n(640), n(320), n(480), n(16000), n(8000), n(12000)});
            a.op("scr_op_set_listener", {n(0), n(0), n(0), n(0), n(1500)});
            a.op("scr_op_show", {arg::w(SCREEN)});
            // Eight sources of rising priority on six voices: the stronger
            // take the weaker's voices as they come near and go.
            for (int i = 0; i < kSources; ++i) {
                const auto at = static_cast<std::uint16_t>(A + 0x100 * i);
                start(a, obj::whole(at), 0, 0x01, 10 + i, 120, -1, 22050, 0x80, 50);
                a.op("obj_op_set_position", {obj::whole(at), n(-1000 + 250 * i), n(100 + 50 * i), n(0)});
            }
            a.let(dst::global_int(COUNT), n(kFrames));
            a.label("frame");
            for (int i = 0; i < kSources; ++i)
                a.op("obj_op_move", {obj::whole(static_cast<std::uint16_t>(A + 0x100 * i)), n(i % 2 ? 37 : -29), n(0), n(0)});
            a.yield().op("vm_op_loop_rel8").rel8("frame").v(dst::global_int(COUNT));
        },
        {test::sample_item(0, 0, 22050, Bytes(3000, 40))});
    for (int i = 0; i < kSources; ++i) make_array(static_cast<std::uint16_t>(A + 0x100 * i), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread timer([&] {
        std::vector<std::uint8_t> out(8192);
        std::vector<std::int16_t> ahead(2 * 600);
        while (!stop.load(std::memory_order_relaxed)) {
            snd_mix_started(k(), ahead);
            snd_mix(k(), out);
            blocks.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    // Each frame waits for a block mixed after the last one, so the frames
    // and the mixing interleave however the threads are scheduled (a fast
    // machine otherwise ran all the frames before the timer first mixed).
    const auto mixed_once_more = [&] {
        for (const int from = blocks.load(); blocks.load() == from;) std::this_thread::yield();
    };
    int started = 0;
    for (int f = 0; f < kFrames; ++f) {
        mixed_once_more();
        if (!g->step()) {
            ADD_FAILURE() << "the game stopped at frame " << f;
            break;
        }
        for (int i = 0; i < Voice::kEffectVoices; ++i) started += voice_state(i) != Voice::FREE;
    }
    stop = true;
    timer.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(started, 0) << "the sources were heard";
}

}  // namespace
}  // namespace orvane

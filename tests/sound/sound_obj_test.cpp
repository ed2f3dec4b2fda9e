#include "sound/sound_obj.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/obj.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"
#include "sound/voice.h"
#include "tests/support/game.h"
#include "tests/sound/sound_fixture.h"

namespace orvane {
namespace {

using namespace test;
namespace S = SoundObj;

using SoundObjTest = SoundGameFixture;

// --- starts -------------------------------------------------------------------------

struct StartCase {
    const char* name;
    std::int32_t flags;
    std::uint8_t item_flags, format;
    std::uint32_t item_rate;
    std::int32_t loops, rate;
    // Expected; kind 0: no voice started.
    std::uint8_t kind;
    std::int16_t segments;
    std::uint32_t step;
    std::int32_t duration, left;
};

constexpr std::uint32_t kBytes = 2205;

const StartCase kStarts[] = {
    {"8-bit once", 0, 0, 0, 11025, 1, 22050, Voice::KIND_8, 1, 0x10000, 7, 7},
    {"rate as a factor of the item's", 0x10, 0, 0, 11025, 1, 512, Voice::KIND_8, 1, 0x10000, 7, 7},
    {"item at half rate", 0, 1, 0, 11025, 1, 22050, Voice::KIND_8, 1, 0x8000, 13, 13},
    {"16-bit mono", 0, 0, 2, 11025, 1, 22050, Voice::KIND_16, 1, 0x10000, 4, 4},
    {"16-bit stereo", 0, 0, 3, 11025, 1, 22050, Voice::KIND_16_STEREO, 1, 0x10000, 2, 2},
    // Format bit 0 halves the duration though the samples play as 8-bit.
    {"another format", 0, 0, 1, 11025, 1, 22050, Voice::KIND_8, 1, 0x10000, 4, 4},
    {"endless", 0, 0, 0, 11025, -1, 22050, Voice::KIND_8, -1, 0x10000, 7, -1},
    {"three plays", 0, 0, 0, 11025, 3, 22050, Voice::KIND_8, 3, 0x10000, 7, 21},
    {"no plays", 0, 0, 0, 11025, 0, 22050, 0, 0, 0, 7, 0},
    {"rate 0", 0, 0, 0, 11025, 1, 0, 0, 0, 0, 0, 0},
    {"rate 1 halved", 0, 1, 0, 11025, 1, 1, 0, 0, 0, 0, 0},
    {"a factor of an item rate of 0", 0x10, 0, 0, 0, 1, 256, 0, 0, 0, 0, 0},
};

TEST_F(SoundObjTest, StartsGiveTheVoiceItsKindRangeSegmentsVolumesAndStep) {
    for (const StartCase& c : kStarts) {
        SCOPED_TRACE(c.name);
        fresh();
        const Bytes data(kBytes, 0x10);
        play(
            [&](Asm& a) {
                start(a, obj::whole(A), 0, c.flags, 10, 100, c.loops, c.rate);
                status(a, obj::whole(A));
            },
            {sample_item(c.format, c.item_flags, c.item_rate, data)});
        make_array(A, 1);
        turn();
        EXPECT_EQ(m().get(rec(A), Obj::kind), Obj::K_SOUND);
        EXPECT_EQ(g->gint(LEFT), c.left);
        EXPECT_EQ(g->gint(DURATION), c.duration);
        const Addr v = snd_voice(k(), 0);
        if (c.kind == 0) {
            EXPECT_EQ(voice_state(0), Voice::FREE);
            EXPECT_EQ(m().get(rec(A), S::voice), S::NO_VOICE);
            continue;
        }
        ASSERT_EQ(voice_state(0), Voice::STARTED);
        EXPECT_EQ(m().get(rec(A), S::voice), 0);
        EXPECT_EQ(m().get(v, Voice::kind), c.kind);
        const std::uint32_t w = Voice::sample_width(c.kind), first = item_data(0) / w;
        EXPECT_EQ(m().get(v, Voice::start), first);
        EXPECT_EQ(m().get(v, Voice::loop_start), first);
        EXPECT_EQ(m().get(v, Voice::position), first);
        EXPECT_EQ(m().get(v, Voice::cur_end), (item_data(0) + kBytes) / w);
        EXPECT_EQ(m().get(v, Voice::loop_end), (item_data(0) + kBytes) / w);
        EXPECT_EQ(m().get(v, Voice::segments), c.segments);
        EXPECT_EQ(m().get(v, Voice::left), 50);
        EXPECT_EQ(m().get(v, Voice::right), 25);
        EXPECT_EQ(m().get(v, Voice::step_int) * 0x10000 + (m().get(v, Voice::step_frac) >> 16), c.step);
        EXPECT_EQ(m().get(v, Voice::serial), m().get(rec(A), S::serial));
        EXPECT_EQ(m().get(v, Voice::priority), 10);
        // Started once: the next update does not start it again.
        EXPECT_EQ(m().get(rec(A), S::loops), c.loops == -1 ? -1 : 0);
        EXPECT_EQ(m().get(rec(A), Obj::state) & (S::S_START | S::S_CHANGED), 0);
    }
}

TEST_F(SoundObjTest, TheStatusCountsDownThePlaysThatAreLeft) {
    play(
        [&](Asm& a) {
            a.let(dst::global_long(T0), ex::code(xc::ticks));
            start(a, obj::whole(A), 0, 0, 10, 100, 3, 22050);
            status(a, obj::whole(A));
            a.yield();
            a.let(dst::global_long(T1), ex::code(xc::ticks));
            status(a, obj::whole(A));
            a.yield();
            a.let(dst::global_long(T1), ex::code(xc::ticks));
            status(a, obj::whole(A));
            a.yield();
            // Not a sound object: 0 and 0.
            status(a, obj::whole(B));
        },
        {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
    make_array(A, 1);
    make_array(B, 1);
    turn();
    const std::int32_t t0 = g->glong(T0) >> 6;
    EXPECT_EQ(g->gint(LEFT), 21);
    EXPECT_EQ(g->gint(DURATION), 7);
    // One play later, then all three: the status is what is left at the
    // tick it is asked.
    k().tick_clock.store(t0 + 7);
    turn();
    const std::int32_t t1 = g->glong(T1) >> 6;
    ASSERT_LT(t1 - t0, 14);
    EXPECT_EQ(g->gint(LEFT), t0 + 21 - t1);
    k().tick_clock.store(t0 + 21);
    turn();
    EXPECT_EQ(g->gint(LEFT), 0);
    k().tick_clock.store(t0 + 40);
    turn();
    EXPECT_EQ(g->gint(LEFT), 0);
    EXPECT_EQ(g->gint(DURATION), 0);
}

TEST_F(SoundObjTest, DeferredStartsWaitForTheNextUpdate) {
    for (const std::int32_t flags : {0x01, 0x02, 0x03}) {
        SCOPED_TRACE(flags);
        fresh();
        play([&](Asm& a) { start(a, obj::whole(A), 0, flags, 10, 100, 1, 22050); },
             {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
        make_array(A, 1);
        turn();
        EXPECT_EQ(voice_state(0), Voice::FREE);
        EXPECT_NE(m().get(rec(A), Obj::state) & S::S_START, 0);
        obj_sound_update(k(), rec(A));
        EXPECT_EQ(voice_state(0), Voice::STARTED);
    }
}

}  // namespace
}  // namespace orvane

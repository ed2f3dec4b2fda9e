/*
 * Follows a sound from the opcode that asks for it, through the object record that remembers it,
 * to the voice that plays it. Each test gives main a body with play(), lays out its object arrays
 * with make_array(), which needs the context that play() sets up, and then runs the body from
 * yield to yield with turn(). The record names its voice by number and both carry a serial; a
 * record owns the voice only while the two serials agree. Many tests therefore change a voice or a
 * record between turns and check which of them the next opcode touches.
 */
#include "sound/sound_obj.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/obj.h"
#include "kernel/program.h"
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
    // One start and what it must leave behind. Steps are 16.16 fractions of the output's 22,050
    // Hz, durations are in sixtieths of a second, and the time left is the duration times the
    // plays, or -1 when the sound is endless.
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

// A tenth of a second at 22,050 bytes a second: 2205 * 60 / 22050 = 6 ticks, plus 1, gives the 7
// seen below.
constexpr std::uint32_t kBytes = 2205;

// Half the rate gives 12 + 1 = 13 ticks, 16-bit mono 6 / 2 + 1 = 4 and stereo 6 / 4 + 1 = 2. With
// flag 0x10 the rate is in 256ths of the item's: 11025 * 512 / 256 = 22050. A rate that comes to 0
// starts nothing and has no duration, while no plays keeps the duration of 7.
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
        // The record becomes a sound object even when no voice starts, so a status can still be
        // asked of it.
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
        // Voices count in samples and not in bytes: addresses are divided by the width of the
        // kind, and the end is rounded down when 2205 bytes do not fill the last sample.
        const std::uint32_t w = Voice::sample_width(c.kind), first = item_data(0) / w;
        EXPECT_EQ(m().get(v, Voice::start), first);
        EXPECT_EQ(m().get(v, Voice::loop_start), first);
        EXPECT_EQ(m().get(v, Voice::position), first);
        EXPECT_EQ(m().get(v, Voice::cur_end), (item_data(0) + kBytes) / w);
        EXPECT_EQ(m().get(v, Voice::loop_end), (item_data(0) + kBytes) / w);
        EXPECT_EQ(m().get(v, Voice::segments), c.segments);
        // At pan 0 a volume of 100 gives 100 * 128 >> 8 = 50 on the left and 100 * 128 >> 9 = 25
        // on the right.
        EXPECT_EQ(m().get(v, Voice::left), 50);
        EXPECT_EQ(m().get(v, Voice::right), 25);
        // The fraction is kept in the upper half of its 32-bit field, so it is shifted down to
        // join the whole part.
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
    // The ticks that main reads are scaled by 64, and the shift brings them back to the units of
    // tick_clock.
    const std::int32_t t0 = g->glong(T0) >> 6;
    EXPECT_EQ(g->gint(LEFT), 21);
    EXPECT_EQ(g->gint(DURATION), 7);
    // One play later, then all three: the status is what is left at the
    // tick it is asked.
    k().tick_clock.store(t0 + 7);
    turn();
    const std::int32_t t1 = g->glong(T1) >> 6;
    // The clock may have moved on between the store and main's reading, so the expected value
    // comes from the tick that main saw. This bound keeps that tick inside the second play.
    ASSERT_LT(t1 - t0, 14);
    // Three plays of 7 ticks end at t0 + 21, so a reading at t0 + 7 leaves 14.
    EXPECT_EQ(g->gint(LEFT), t0 + 21 - t1);
    k().tick_clock.store(t0 + 21);
    turn();
    EXPECT_EQ(g->gint(LEFT), 0);
    k().tick_clock.store(t0 + 40);
    // Asks about B, which never held a sound. Both results are 0, where A kept its duration of 7
    // after it had finished.
    turn();
    EXPECT_EQ(g->gint(LEFT), 0);
    EXPECT_EQ(g->gint(DURATION), 0);
}

TEST_F(SoundObjTest, DeferredStartsWaitForTheNextUpdate) {
    // Either of the two low flag bits, or both, puts the start off.
    for (const std::int32_t flags : {0x01, 0x02, 0x03}) {
        SCOPED_TRACE(flags);
        fresh();
        play([&](Asm& a) { start(a, obj::whole(A), 0, flags, 10, 100, 1, 22050); },
             {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
        make_array(A, 1);
        turn();
        EXPECT_EQ(voice_state(0), Voice::FREE);
        // The request waits in the record's state until an update carries it out, which the direct
        // call below does in place of the scene.
        EXPECT_NE(m().get(rec(A), Obj::state) & S::S_START, 0);
        obj_sound_update(k(), rec(A));
        EXPECT_EQ(voice_state(0), Voice::STARTED);
    }
}

// --- voices by priority, pan, stop, deletion and the switches ----------------------------

constexpr std::int16_t kFree = 1000;

TEST_F(SoundObjTest, AVoiceIsTakenFreeFirstThenFromTheWeakestAndOnlyByAStrongerSound) {
    struct Case {
        const char* name;
        // Wider than a priority, so that kFree, 1000, cannot be mistaken for one.
        std::int16_t voices[6];  // priorities of busy voices; kFree: free
        std::int32_t priority;
        int taken;  // -1: none
    };
    // A free voice is taken even by the weakest sound, and the first one wins: voice 2, not 4.
    // With none free the new priority must be above the lowest found, and between voices 1 and 3,
    // both at 3, the later is given up.
    const Case cases[] = {
        {"a free voice at once", {5, 5, kFree, 5, kFree, 5}, 1, 2},
        {"the weakest", {5, 3, 7, 4, 9, 8}, 4, 1},
        {"of equal weakest the later", {5, 3, 7, 3, 9, 8}, 4, 3},
        {"an equal priority takes none", {5, 3, 7, 3, 9, 8}, 3, -1},
        {"priorities compare signed", {10, 10, 10, -128, 10, 10}, -5, 3},
        {"all stronger", {10, 10, 10, 10, 10, 10}, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        play([&](Asm& a) { start(a, obj::whole(A), 0, 0, c.priority, 100, 1, 22050); },
             {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
        make_array(A, 1);
        // The voices are filled after play() and before the turn, so the start meets them as they
        // stand here. Their serial, 0x7777, is not the record's.
        for (int i = 0; i < 6; ++i)
            if (c.voices[i] != kFree) busy(i, static_cast<std::int8_t>(c.voices[i]));
        turn();
        for (int i = 0; i < 6; ++i) {
            const Addr v = snd_voice(k(), i);
            const bool mine = i == c.taken;
            // The serial must match on the taken voice and on no other; when none is taken, no
            // voice may carry it.
            EXPECT_EQ(m().get(v, Voice::serial) == m().get(rec(A), S::serial), mine) << i;
            if (mine) {
                EXPECT_EQ(voice_state(i), Voice::STARTED);
                EXPECT_EQ(static_cast<std::int8_t>(m().get(v, Voice::priority)), static_cast<std::int8_t>(c.priority));
                EXPECT_EQ(m().get(v, Voice::owner), m().get(rec(A), Obj::owner));
            } else {
                EXPECT_EQ(voice_state(i), c.voices[i] == kFree ? Voice::FREE : Voice::STARTED) << i;
            }
        }
        // A sound that found no voice says so in its record, and so cannot change or stop
        // another's voice later.
        EXPECT_EQ(m().get(rec(A), S::voice), c.taken < 0 ? S::NO_VOICE : c.taken);
    }
}

TEST_F(SoundObjTest, PanComesFromThePositionAndTheRightChannelIsShiftedOneMore) {
    struct Case {
        std::int32_t x;
        std::int8_t pan;
        std::uint8_t left, right;
    };
    // The pan is x / 256 held to -127 to 127. The left volume is 100 * (128 - pan) >> 8 and the
    // right 100 * (128 + pan) >> 9: at pan 40 they are 8800 >> 8 = 34 and 16800 >> 9 = 32.
    const Case cases[] = {
        {-127 * 256, -127, 95, 0},  // 100 x 255 >> 8 = 99, at most 95
        {0, 0, 50, 25},
        {127 * 256, 127, 0, 49},    // 100 x 255 >> 9
        {-300 * 256, -127, 95, 0},  // clamped
        {40 * 256 + 255, 40, 34, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        fresh();
        play([&](Asm& a) { start(a, obj::whole(A), 0, 0, 10, 100, 1, 22050); },
             {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
        make_array(A, 1);
        // The position is set before the turn because the start reads it, and then clears it.
        m().set(rec(A), Obj::x, c.x);
        turn();
        EXPECT_EQ(m().get(rec(A), S::pan), c.pan);
        EXPECT_EQ(m().get(rec(A), Obj::x), 0) << "put at the origin";
        EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::left), c.left);
        EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::right), c.right);
    }
}

TEST_F(SoundObjTest, AStartWithoutAnItemChangesTheSoundThatPlays) {
    play(
        [&](Asm& a) {
            start(a, obj::whole(A), 0, 0, 10, 100, -1, 22050);
            a.yield();
            // Item -1 means that the sound stays as it is and only its settings change.
            start(a, obj::whole(A), -1, 0, 10, 40, -1, 11025);
            // Without an item a record of another kind is left alone.
            start(a, obj::whole(B), -1, 0, 10, 40, -1, 11025);
        },
        {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
    make_array(A, 1);
    make_array(B, 1);
    turn();
    const Addr v = snd_voice(k(), 0);
    // Moved by hand, since nothing mixes here; a restart would put the position back to the first
    // sample.
    m().set(v, Voice::position, m().get(v, Voice::position) + 100);  // it has played a while
    const std::uint32_t pos = m().get(v, Voice::position);
    turn();
    EXPECT_EQ(voice_state(0), Voice::STARTED);
    EXPECT_EQ(m().get(v, Voice::position), pos) << "not started again";
    // The new volume of 40 gives 40 * 128 >> 8 = 20 and 40 * 128 >> 9 = 10, and 11025 Hz is half
    // the output's rate.
    EXPECT_EQ(m().get(v, Voice::left), 20);
    EXPECT_EQ(m().get(v, Voice::right), 10);
    EXPECT_EQ(m().get(v, Voice::step_frac) >> 16, 0x8000u);
    EXPECT_EQ(m().get(rec(B), Obj::kind), Obj::K_EMPTY);
    EXPECT_EQ(m().get(rec(B), S::volume), 0);
}

TEST_F(SoundObjTest, StopWithMinusOneSilencesEveryEffectVoiceAndAnotherValueDeletesTheObject) {
    // With -1 the object named does not matter: both effect voices fall silent and A stays a sound
    // object. With 0 or 25 only A's voice is freed and its record emptied, while B plays on.
    for (const std::int32_t fade : {-1, 0, 25}) {
        SCOPED_TRACE(fade);
        fresh();
        play(
            [&](Asm& a) {
                start(a, obj::whole(A), 0, 0, 10, 100, -1, 22050);
                start(a, obj::whole(B), 0, 0, 10, 100, -1, 22050);
                a.yield();
                a.op("snd_op_stop", {obj::whole(A), n(fade)});
            },
            {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
        make_array(A, 1);
        make_array(B, 1);
        turn();
        // Taken after the starts, so that it is busy when the stop runs; neither form of stop may
        // reach it.
        busy(6, 10, 0);  // a music voice
        turn();
        EXPECT_EQ(voice_state(0), Voice::FREE);
        EXPECT_EQ(voice_state(1), fade == -1 ? Voice::FREE : Voice::STARTED);
        EXPECT_EQ(voice_state(6), Voice::STARTED);
        EXPECT_EQ(m().get(rec(A), Obj::kind), fade == -1 ? Obj::K_SOUND : Obj::K_EMPTY);
    }
}

TEST_F(SoundObjTest, AReleaseLeavesAVoiceThatAStrongerSoundHasTakenSince) {
    // Stop, a fade of 0 and the deletion of the record each release
    // through the serial: voice 0 now plays another object's sound.
    for (const char* how : {"stop", "fade", "delete"}) {
        // The fade has no opcode in the body: it is called on the record directly, in place of the
        // second turn.
        SCOPED_TRACE(how);
        fresh();
        play(
            [&](Asm& a) {
                start(a, obj::whole(A), 0, 0, 10, 100, -1, 22050);
                a.yield();
                if (std::string(how) == "stop") a.op("snd_op_stop", {obj::whole(A), n(0)});
                if (std::string(how) == "delete") a.op("obj_op_delete", {obj::whole(A)});
            },
            {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
        make_array(A, 1);
        turn();
        // Hands voice 0 to another serial while A's record still names voice 0, as when a stronger
        // sound takes it.
        busy(0, 50, 0xABCD);
        if (std::string(how) == "fade") obj_sound_fade(k(), rec(A), 0);
        else turn();
        EXPECT_EQ(voice_state(0), Voice::STARTED);
        EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::serial), 0xABCDu);
        // The record lets go of its voice even though the voice itself is left alone.
        EXPECT_EQ(m().get(rec(A), S::voice), S::NO_VOICE);
    }
}

TEST_F(SoundObjTest, DeletingASoundObjectSilencesItAtOnce) {
    play(
        [&](Asm& a) {
            // Endless, so that nothing but the deletion can end it.
            start(a, obj::whole(A), 0, 0, 10, 100, -1, 22050);
            a.yield();
            a.op("obj_op_delete", {obj::whole(A)});
            // Asked in the same turn as the deletion: the record is no longer a sound, so both
            // results are 0.
            status(a, obj::whole(A));
        },
        {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
    make_array(A, 1);
    turn();
    EXPECT_EQ(voice_state(0), Voice::STARTED);
    turn();
    EXPECT_EQ(voice_state(0), Voice::FREE);
    EXPECT_EQ(g->gint(LEFT), 0);
    EXPECT_EQ(g->gint(DURATION), 0);
}

TEST_F(SoundObjTest, TheSwitchesTurnEffectsAndMusicOnAndOff) {
    play([&](Asm& a) {
        // Each yield ends a step, so the two switches are seen to change separately: the effects
        // come back while the music stays off.
        a.op("snd_op_sounds_off").op("mus_op_music_off").yield();
        a.op("snd_op_sounds_on").yield();
        a.op("mus_op_music_on").yield();
    });
    EXPECT_EQ(k().effects_on.load(), 1);
    EXPECT_EQ(k().music_on.load(), 1);
    turn();
    EXPECT_EQ(k().effects_on.load(), 0);
    EXPECT_EQ(k().music_on.load(), 0);
    turn();
    EXPECT_EQ(k().effects_on.load(), 1);
    EXPECT_EQ(k().music_on.load(), 0);
    turn();
    EXPECT_EQ(k().music_on.load(), 1);
}

// --- faults of the original, mended ----------------------------------------------------------

TEST_F(SoundObjTest, AVoiceBytePastTheEffectVoicesIsTakenAsNone) {
    // The effect voices are 0 to 5. The values begin just past them and go on to numbers that name
    // no voice.
    for (const std::uint8_t byte : {std::uint8_t{6}, std::uint8_t{7}, std::uint8_t{0x40}, std::uint8_t{0xFE}}) {
        SCOPED_TRACE(int{byte});
        fresh();
        play(
            [&](Asm& a) {
                start(a, obj::whole(A), 0, 0, 10, 100, -1, 22050);
                a.yield();
                start(a, obj::whole(A), -1, 0, 10, 60, -1, 22050);
            },
            {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
        make_array(A, 1);
        turn();
        // A game file says the record plays on music voice 6, which carries
        // the record's serial.
        m().set(rec(A), S::voice, byte);
        const Addr music = snd_voice(k(), 6);
        // The serial is made to match on purpose: comparing serials alone would accept voice 6, so
        // the number must be checked as well.
        busy(6, 0, m().get(rec(A), S::serial));
        // A mark to recognise: had the change reached this voice, its left volume would be 60 *
        // 128 >> 8 = 30.
        m().set(music, Voice::left, std::uint8_t{7});
        turn();
        EXPECT_EQ(m().get(music, Voice::left), 7) << "the music voice is not the record's";
        EXPECT_LT(m().get(rec(A), S::voice), Voice::kEffectVoices);
    }
}

TEST_F(SoundObjTest, SerialsStartAtOneAndSkipZeroWhenTheyWrap) {
    play(
        [&](Asm& a) {
            start(a, obj::whole(A), 0, 0, 10, 100, 1, 22050);
            start(a, obj::whole(B), 0, 0, 10, 100, 1, 22050);
            // A record that is a sound already keeps its serial.
            start(a, obj::whole(A), 0, 0, 10, 100, 1, 22050);
        },
        {sample_item(0, 0, 11025, Bytes(kBytes, 0))});
    make_array(A, 1);
    make_array(B, 1);
    // One more than this wraps to 0, which is passed over, so A gets 1 and B gets 2. A's second
    // start takes no new serial; otherwise A would end with 3.
    k().snd->serial = 0xFFFFFFFF;
    turn();
    EXPECT_EQ(m().get(rec(A), S::serial), 1u);
    EXPECT_EQ(m().get(rec(B), S::serial), 2u);
}

TEST_F(SoundObjTest, ASampleThatRunsPastItsProgramIsCutThere) {
    // The item claims 0x7FFFFFF0 bytes but holds 2205, so the length has to be limited by the
    // program that contains it.
    play([&](Asm& a) { start(a, obj::whole(A), 0, 0, 10, 100, 1, 22050); },
         {sample_item(2, 0, 11025, Bytes(kBytes, 0), 0x7FFFFFF0)});
    make_array(A, 1);
    turn();
    const Addr prog = m().get(k().main_ctx, Entity::program);
    const Addr end = prog + m().get(prog, Program::image_size);
    ASSERT_EQ(voice_state(0), Voice::STARTED);
    // The samples are 16-bit, so the program's end is halved to give the voice's units.
    EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::cur_end), end / 2);
    // The duration is that of the bytes that are there.
    EXPECT_EQ(m().get(rec(A), S::duration), (end - item_data(0)) * 60 / 22050 / 2 + 1);
}

// --- the arena ------------------------------------------------------------------------------------

TEST_F(SoundObjTest, ACompactionMovingTheProgramKeepsItsSoundPlaying) {
    // "snd" is loaded after "pad": unloading "pad" moves "snd" in the top
    // pool while its sound plays.
    g->add(ProgramImage("pad").with_vars(0x100).with_items({Bytes(20000, 1)}));
    g->add(ProgramImage("snd").with_vars(0x100).with_items({sample_item(0, 0, 22050, Bytes(8192, 64))}));
    play([&](Asm& a) {
        a.op("res_op_load", {ex::str("pad")}).op("res_op_load", {ex::str("snd")});
        // Volume 95 at pan 0 gives 95 * 128 >> 8 = 47 on the left and 95 * 128 >> 9 = 23 on the
        // right, the factors behind the output checked below.
        a.op("snd_op_start_of_program",
             {obj::whole(A), ex::str("snd"), n(0), n(0), n(10), n(95), n(-1), n(22050), n(0), n(0)});
        a.yield();
        a.op("res_op_unload", {ex::str("pad"), n(0)});
    });
    make_array(A, 1);
    turn();
    const Addr v = snd_voice(k(), 0);
    ASSERT_EQ(voice_state(0), Voice::STARTED);
    // Taken before the second turn, whose unload of "pad" moves the samples under the running
    // voice.
    const std::uint32_t before = m().get(v, Voice::start);
    turn();
    const std::uint32_t after = m().get(v, Voice::start);
    EXPECT_GT(after, before) << "moved up with the program";
    EXPECT_EQ(voice_state(0), Voice::STARTED);
    // What it plays is still the item's samples, and the record's item
    // still names them.
    std::vector<std::uint8_t> out(snd_output_bytes(k()));
    snd_mix(k(), out);
    // The output is 16-bit stereo, low byte first and left before right. Samples of 64 come out as
    // 64 * 47 = 3008 and 64 * 23 = 1472, so the voice reads the moved data and not what now lies
    // at the old address.
    EXPECT_EQ(static_cast<std::int16_t>(out[0] | out[1] << 8), 3008);
    EXPECT_EQ(static_cast<std::int16_t>(out[2] | out[3] << 8), 1472);
    const Addr slot = m().get(rec(A), Obj::item);
    // The record holds the address of the item's slot, which has to move too. The offset stored
    // there counts from the slot, so following it must lead to the voice's new start.
    EXPECT_EQ((slot + static_cast<Addr>(m().s32(slot)) + SampleItem::kSamples), after);
}

TEST_F(SoundObjTest, AProgramThatIsNotLoadedConsumesTheEightExpressions) {
    play([&](Asm& a) {
        a.op("snd_op_start_of_program",
             {obj::whole(A), ex::str("absent"), n(0), n(0), n(10), n(95), n(-1), n(22050), n(0), n(0)});
        // Runs only if the start has read past all eight arguments after the name; stopping short
        // would leave the interpreter in the middle of them, and 77 would not be stored.
        a.let(dst::global_int(LEFT), n(77));
    });
    make_array(A, 1);
    turn();
    EXPECT_EQ(g->gint(LEFT), 77);
    EXPECT_EQ(m().get(rec(A), Obj::kind), Obj::K_EMPTY);
    // A missing program is no error: the start does nothing and the record stays empty.
    EXPECT_TRUE(g->t.host.errors_.empty());
}

}  // namespace
}  // namespace orvane

/*
 * Drives the module player one mixer call at a time and checks what it leaves in the voices and in
 * its own state. Patterns and instruments are built as program items, play_module starts the song,
 * and tick() runs the player without mixing, so a note just begun stays STARTED until
 * snd_mix_voices or snd_mix is called. Pitch is read as a voice step, 15,745,440 divided by the
 * period. Tests that go through several cases call fresh() between them, because volumes, slides
 * and the song position would otherwise carry over.
 */
#include "sound/music.h"

#include <gtest/gtest.h>

#include "kernel/program.h"
#include "kernel/resource.h"
#include "tests/sound/music_fixture.h"

namespace orvane {
namespace {

using test::instrument_item;
using test::module_item;
using test::Note;
using test::Pattern;

// The loop start a voice holds when its instrument has no loop; the instrument cases below also
// use it to mean that none is expected.
constexpr std::uint32_t kNoLoop = 0xFFFFFFFF;

// Sample bytes of one constant value, for tests that care about lengths and addresses and not
// about the sound.
test::Bytes data(std::size_t n, std::uint8_t v = 40) { return test::Bytes(n, v); }

// Speed 5 (F10) from row 0 on channel 3, so that rows run their effect ticks.
constexpr Note kSlow{0, 0, 0xF, 0x10};

class MusicTest : public test::MusicFixture {};

TEST_F(MusicTest, RowStartsTheFourChannelsOnTheirVoices) {
    Pattern p;
    p.at(0, 0, {428, 1}).at(0, 1, {856, 1}).at(0, 2, {113, 2}).at(0, 3, {254, 2});
    // Instrument 1 is 4000 bytes without a loop; instrument 2 is 300 bytes with a loop from 100 to
    // 200.
    play_module(module_item({0}, {p}), {instrument_item(data(4000)), instrument_item(data(300), 100, 200)});
    ASSERT_TRUE(music().playing);
    tick();
    const std::uint32_t periods[] = {428, 856, 113, 254};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const std::uint32_t ins = c < 2 ? 1 : 2;
        EXPECT_EQ(vstate(c), Voice::STARTED);
        // The step falls as the period grows, with the fraction dropped: 15,745,440 / 428 = 36788.
        EXPECT_EQ(step(c), 15'745'440u / periods[c]);
        EXPECT_EQ(volume(c), 64) << "instrument 64 at music volume 128 / 2";
        EXPECT_EQ(m().get(voice(c), Voice::kind), Voice::KIND_8);
        EXPECT_EQ(m().get(voice(c), Voice::start), data_of(ins));
        EXPECT_EQ(m().get(voice(c), Voice::loop_start), ins == 1 ? kNoLoop : data_of(ins) + 100);
        // A looped voice ends at its loop's end, 200, and not at the end of its 300 bytes.
        EXPECT_EQ(m().get(voice(c), Voice::cur_end), data_of(ins) + (ins == 1 ? 4000 : 200));
        // One segment plays the data once; -1 goes on without end, as a loop must.
        EXPECT_EQ(m().get(voice(c), Voice::segments), ins == 1 ? 1 : -1);
    }
    // All four are mixed, channels 3 and 4 after 1 and 2.
    std::vector<std::uint8_t> out(snd_output_bytes(k()));
    // Mixing is what takes a voice from STARTED to MIXED, so the state shows that each of the four
    // was reached.
    snd_mix_voices(k(), out);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(vstate(c), Voice::MIXED) << c;
    // Music off mixes none of them; a reset frees them all.
    k().music_on.store(0);
    // A mixed voice would move its position on, so an unchanged position proves that it was passed
    // over.
    const std::uint32_t at = m().get(voice(3), Voice::position);
    snd_mix(k(), out);
    EXPECT_EQ(m().get(voice(3), Voice::position), at);
    snd_reset_voices(k());
    for (int c = 0; c < 4; ++c) EXPECT_EQ(vstate(c), Voice::FREE) << c;
}

TEST_F(MusicTest, NotePeriodsComeFromTheTable) {
    // A period between two entries of the table takes the lower one: 114 plays as 113 and 500 as
    // 480. Values past either end are held to 113 and 856.
    struct Case {
        std::uint16_t period;
        std::uint16_t plays;
    } cases[] = {{428, 428}, {500, 480}, {4095, 856}, {50, 113}, {114, 113}, {857, 856}};
    Pattern p;
    // At the default speed each call plays a row, so one row per case lets the loop below check
    // one case per tick.
    for (int i = 0; i < 6; ++i) p.at(i, 0, {cases[i].period, 1});
    play_module(module_item({0}, {p}), {instrument_item(data(64))});
    for (const Case& c : cases) {
        tick();
        EXPECT_EQ(step(0), 15'745'440u / c.plays) << c.period;
    }
}

TEST_F(MusicTest, SpeedCountsMixerCallsPerRow) {
    // Default speed 6 with the factor 5: a row every call. F10: 16 * 5 >> 4 = 5.
    Pattern p;
    p.at(0, 0, {428, 1}).at(1, 0, {404, 1, 0xF, 0x10}).at(2, 0, {381, 1}).at(3, 0, {360, 1, 0xF, 0x03});
    play_module(module_item({0}, {p}), {instrument_item(data(64))});
    // Default speed 6 becomes 6 * 5 >> 4 = 1.
    EXPECT_EQ(music().speed, 1);
    tick();
    EXPECT_EQ(step(0), step_of(428));
    // Row 1 sets speed 5 for itself as well: this tick plays the row, and four effect ticks follow
    // before row 2.
    tick();
    EXPECT_EQ(step(0), step_of(404));
    EXPECT_EQ(music().speed, 5);
    tick(4);
    EXPECT_EQ(step(0), step_of(404)) << "rows 1's effect ticks";
    tick();
    EXPECT_EQ(step(0), step_of(381));
    // Four effect ticks of row 2, then row 3, whose F03 gives 3 * 5 >> 4 = 0. The row itself still
    // plays, so the music is on until the call after it.
    tick(5);
    // F03 gives speed 0: the next tick stops the music and its voices.
    EXPECT_TRUE(music().playing);
    tick();
    EXPECT_FALSE(music().playing);
    EXPECT_EQ(vstate(0), Voice::FREE);
}

TEST_F(MusicTest, BreaksAndJumpsChooseTheNextRow) {
    // The parameter of D is read as two decimal digits, so 0x32 means row 32 and not 50. B keeps
    // the low seven bits, 0x85 & 0x7F = 5, and the song's orders run from 0 to 5.
    struct Case {
        const char* name;
        Note effect;
        std::uint8_t order;
        std::uint32_t row;
    } cases[] = {
        {"D32 breaks to row 32 of the next order", {0, 0, 0xD, 0x32}, 1, 32},
        {"D70 (70 >= 63) breaks to row 0", {0, 0, 0xD, 0x70}, 1, 0},
        {"B05 goes to row 0 of order 5", {0, 0, 0xB, 0x05}, 5, 0},
        {"B85 passes no orders: order 5", {0, 0, 0xB, 0x85}, 5, 0},
        {"B07 past the song's 6 orders restarts it", {0, 0, 0xB, 0x06}, 0, 0},
    };
    for (const Case& c : cases) {
        fresh();
        Pattern a, b;
        a.at(0, 1, c.effect);
        // The orders alternate between patterns 0 and 1, so the pattern expected for an order is
        // its number modulo 2.
        play_module(module_item({0, 1, 0, 1, 0, 1}, {a, b}), {});
        tick();
        EXPECT_EQ(music().order, c.order) << c.name;
        // The row is kept as an offset into the module: a row takes 16 bytes, four for each of
        // four channels, so row 32 lies 512 bytes into its pattern.
        EXPECT_EQ(music().row, Module::pattern(c.order % 2) + 16 * c.row) << c.name;
    }
    // Without a break, the 64th row leads to the next order and the song's
    // end to its start.
    fresh();
    // The patterns are listed in reverse so that an order number mistaken for a pattern number
    // would show.
    play_module(module_item({1, 0}, {Pattern{}, Pattern{}}), {});
    tick(64);
    EXPECT_EQ(music().order, 1);
    EXPECT_EQ(music().row, Module::pattern(0));
    tick(64);
    EXPECT_EQ(music().order, 0);
    EXPECT_EQ(music().row, Module::pattern(1));
}

TEST_F(MusicTest, PatternsOutsideTheProgramStopTheMusic) {
    // Order 1 names pattern 1, which the item does not hold.
    play_module(module_item({0, 1}, {Pattern{}}), {});
    ASSERT_TRUE(music().playing);
    // The first 63 rows leave the position inside pattern 0. The 64th moves on to order 1, and the
    // missing pattern is noticed in that same call, not when its first row would play.
    tick(63);
    EXPECT_TRUE(music().playing);
    tick();
    EXPECT_FALSE(music().playing);
    // A first pattern beyond the program never starts.
    fresh();
    play_module(module_item({0}, {Pattern{}}, 16), {});
    EXPECT_FALSE(music().playing);
}

TEST_F(MusicTest, InstrumentsAreCutAndTheirLoopsChecked) {
    struct Case {
        const char* name;
        std::uint32_t loop_start, loop_end;
        std::uint32_t want_loop, want_end;  // offsets into the data; kNoLoop none
    } cases[] = {
        {"a loop inside the sample", 10, 50, 10, 50},
        {"loop start 0 is no loop", 0, 50, kNoLoop, 64},
        {"a loop end past the sample is no loop", 10, 65, kNoLoop, 64},
        {"a loop end not after its start is no loop", 30, 30, kNoLoop, 64},
    };
    for (const Case& c : cases) {
        fresh();
        Pattern p;
        p.at(0, 0, {428, 1});
        // Only the first case has a usable loop, so its voice ends at 50; the others fall back to
        // playing all 64 bytes once.
        play_module(module_item({0}, {p}), {instrument_item(data(64), c.loop_start, c.loop_end)});
        tick();
        const Addr d = data_of(1);
        EXPECT_EQ(m().get(voice(0), Voice::loop_start), c.want_loop == kNoLoop ? kNoLoop : d + c.want_loop) << c.name;
        EXPECT_EQ(m().get(voice(0), Voice::cur_end), d + c.want_end) << c.name;
    }
    // A size beyond the program is cut to its image.
    fresh();
    Pattern p;
    p.at(0, 0, {428, 1});
    // The item claims 5,000,000 bytes but holds 64. The note still starts, with its end brought
    // back to where the program's image ends.
    play_module(module_item({0}, {p}), {instrument_item(data(64), 0, 0, 5'000'000)});
    tick();
    EXPECT_EQ(vstate(0), Voice::STARTED);
    EXPECT_EQ(m().get(voice(0), Voice::cur_end), snd_image_end(k(), item(1)));
}

// Effect ticks at speed 5, against steps and volumes worked out by hand.
TEST_F(MusicTest, EffectTicksMoveStepsAndVolumes) {
    struct Case {
        const char* name;
        Note note;
        std::vector<std::uint32_t> periods;  // the voice's period after row 0 and each effect tick
        std::vector<std::uint8_t> volumes;   // the same for its volume, when given
    } cases[] = {
        {"slide up from 120 by 10 stops at 113", {120, 1, 0x1, 10}, {120, 113, 113}, {}},
        {"slide down stops at 856", {808, 1, 0x2, 0x40}, {808, 856, 856}, {}},
        {"arpeggio 37 on 428", {428, 1, 0x0, 0x37}, {428, 360, 285, 428, 360}, {}},
        {"vibrato speed 4 depth 8", {428, 1, 0x4, 0x48}, {428, 428, 434, 439}, {}},
        {"volume slide down 3", {428, 1, 0xA, 0x03}, {}, {64, 61, 58, 55}},
        {"volume slide up stops at 64", {428, 1, 0xA, 0x50}, {}, {64, 64}},
        {"fine slide up 4 on the row", {428, 1, 0xE, 0x14}, {424, 424}, {}},
        {"fine volume down 3 on the row", {428, 1, 0xE, 0xB3}, {}, {61, 61}},
        {"cut at tick 2", {428, 1, 0xE, 0xC2}, {}, {64, 64, 0, 0}},
        {"set volume 0x20", {428, 1, 0xC, 0x20}, {}, {32, 32}},
        {"set volume above 64 is 64", {428, 1, 0xC, 0x70}, {}, {64}},
    };
    // Worked cases: 120 - 10 = 110 is held at 113; arpeggio 37 goes through the note, three
    // semitones up and seven semitones up, then begins again; the vibrato adds 0, 6 and 11 to 428
    // on its first three effect ticks.
    for (const Case& c : cases) {
        fresh();
        Pattern p;
        // The slow speed on channel 3 gives the row four effect ticks, so a case can list at most
        // five values before row 1 begins.
        p.at(0, 0, c.note).at(0, 3, kSlow);
        play_module(module_item({0}, {p}), {instrument_item(data(64))});
        // A case may give periods, volumes or both, so the loop runs for the longer list and each
        // check stops at the end of its own.
        for (std::size_t t = 0; t < std::max(c.periods.size(), c.volumes.size()); ++t) {
            tick();
            if (t < c.periods.size()) {
                EXPECT_EQ(step(0), step_of(c.periods[t])) << c.name << " tick " << t;
            }
            if (t < c.volumes.size()) {
                EXPECT_EQ(volume(0), c.volumes[t]) << c.name << " tick " << t;
            }
        }
    }
}

TEST_F(MusicTest, TonePortamentoSlidesToItsTargetWithoutRestarting) {
    Pattern p;
    p.at(0, 0, {428, 1}).at(0, 3, kSlow).at(1, 0, {404, 0, 0x3, 8});
    play_module(module_item({0}, {p}), {instrument_item(data(64))});
    // Row 0 and its four effect ticks, which leaves row 1 for the next call.
    tick(5);
    std::vector<std::uint8_t> out(snd_output_bytes(k()));
    // Moves the voice away from its start; without this a restarted note would have the same
    // position as one left alone.
    snd_mix_voices(k(), out);
    const std::uint32_t pos = m().get(voice(0), Voice::position);
    tick();  // row 1: the target, no new start
    EXPECT_EQ(m().get(voice(0), Voice::position), pos);
    // Row 1 only sets the target. Each effect tick then takes 8 off the period, 428 to 420, 412
    // and 404, and the last tick stays there instead of passing it.
    for (const std::uint32_t want : {420u, 412u, 404u, 404u}) {
        tick();
        EXPECT_EQ(step(0), step_of(want));
    }
}

TEST_F(MusicTest, DelayAndRetriggerStartTheNoteOnTheirTicks) {
    Pattern p;
    // Channel 0 delays its note to tick 2 and channel 1 strikes its note again every second tick;
    // the row itself is tick 0.
    p.at(0, 0, {428, 1, 0xE, 0xD2}).at(0, 1, {428, 1, 0xE, 0x92}).at(0, 3, kSlow);
    play_module(module_item({0}, {p}), {instrument_item(data(4000))});
    std::vector<std::uint8_t> out(snd_output_bytes(k()));
    tick();
    EXPECT_EQ(vstate(0), Voice::FREE) << "the delayed note waits";
    EXPECT_EQ(vstate(1), Voice::STARTED);
    // Mixing carries voice 1 past its start, so that going back to the first sample on tick 2 can
    // be told from never having moved.
    snd_mix_voices(k(), out);
    tick();
    EXPECT_EQ(vstate(0), Voice::FREE);
    EXPECT_NE(m().get(voice(1), Voice::position), data_of(1));
    tick();
    EXPECT_EQ(vstate(0), Voice::STARTED) << "tick 2";
    EXPECT_EQ(vstate(1), Voice::STARTED) << "retriggered on tick 2";
    EXPECT_EQ(m().get(voice(1), Voice::position), data_of(1));
}

TEST_F(MusicTest, SetVolumeWritesTheInstrumentByItsLowNibble) {
    Pattern p;
    // Row 0 sets volumes on two channels, with instrument 1 on the first and no instrument on the
    // second. Row 1 plays instruments 1 and 2 without an effect, which shows the volume each
    // instrument has kept.
    p.at(0, 0, {428, 1, 0xC, 0x20}).at(0, 1, {0, 0, 0xC, 0x10}).at(1, 0, {428, 1}).at(1, 1, {428, 2});
    play_module(module_item({0}, {p}), {instrument_item(data(64)), instrument_item(data(64))});
    tick();
    EXPECT_EQ(volume(0), 32);
    EXPECT_EQ(volume(1), 16) << "instrument 0: the channel only";
    tick();
    EXPECT_EQ(volume(0), 32) << "instrument 1 keeps 0x20";
    EXPECT_EQ(volume(1), 64) << "instrument 2 untouched";
}

TEST_F(MusicTest, FadesShapeTheMusicVolumeAndEndIt) {
    // Fade-in 10, hold 0, fade-out 0: playing for the fade-in only.
    Pattern p;
    // At a row a call, twelve rows give every tick of the longest part, eleven in all, a note of
    // its own.
    for (int r = 0; r < 12; ++r) p.at(r, 0, {428, 1});
    play_module(module_item({0}, {p}), {instrument_item(data(64))}, {.volume = 128, .fade_in = 10, .hold = 0});
    tick();
    // Nine of the ten calls are still to come: 9 * 64 / 10 = 57, so the music volume is 64 - 57 +
    // 1 = 8 and the voice gets 64 * 8 >> 6 = 8.
    EXPECT_EQ(volume(0), (64 * (64 - 9 * 64 / 10 + 1)) >> 6);
    tick(9);
    EXPECT_TRUE(music().playing);
    EXPECT_EQ(volume(0), 65) << "the music volume ends the fade-in at its target + 1";
    tick();
    EXPECT_FALSE(music().playing);
    // A fade of 4 calls from volume 64.
    fresh();
    play_module(module_item({0}, {p}), {instrument_item(data(64))});
    tick();
    mus_fade(k(), 4);
    // The calls that remain give music volumes of 49, 33, 17 and 1. The last is still played, and
    // the music ends on the call after it.
    for (const std::int32_t n : {3, 2, 1, 0}) {
        tick();
        EXPECT_EQ(music().volume, n * 64 / 4 + 1);
        EXPECT_EQ(volume(0), (64 * (n * 64 / 4 + 1)) >> 6);
    }
    tick();
    EXPECT_FALSE(music().playing);
    // 0 stops at once.
    fresh();
    play_module(module_item({0}, {p}), {instrument_item(data(64))});
    tick();
    // No tick follows: the call itself has to stop the player and free its voices.
    mus_fade(k(), 0);
    EXPECT_FALSE(music().playing);
    EXPECT_EQ(vstate(0), Voice::FREE);
}

TEST_F(MusicTest, MusicOffOrAnItemOfAnotherKindPlaysNothing) {
    play(
        [&](test::Asm& a) {
            // The first play is asked for while the music is off, and turning it on afterwards
            // must not bring that play back. The second names item 1, built with another kind.
            a.op("mus_op_music_off").op("mus_op_play", {n(0), n(128), n(0), n(0), n(100), n(0)}).op("mus_op_music_on");
            a.op("mus_op_play", {n(1), n(128), n(0), n(0), n(100), n(0)});
        },
        {module_item({0}, {Pattern{}}), module_item({0}, {Pattern{}}, 0, 1)});
    turn();
    EXPECT_FALSE(music().playing);
}

// A fault in a tick (on the timer thread) stops the music; the main thread
// says why at its next music opcode.
TEST_F(MusicTest, FaultInATickStopsTheMusicAndIsTold) {
    Pattern p;
    p.at(0, 0, {428, 1});
    play_module(module_item({0}, {p}), {instrument_item(data(64))});
    {
        // The player's state is changed under the lock it shares with the timer thread. No module
        // lies at 0x10, so the next tick faults when it reads there.
        std::lock_guard g(k().snd->block);
        k().snd->music.module = 0x10;
    }
    tick();
    EXPECT_FALSE(music().playing);
    mus_report(k());
    ASSERT_FALSE(g->t.host.log_.empty());
    EXPECT_NE(g->t.host.log_.back().find("the music stopped"), std::string::npos);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The player's pointers follow the arena's compaction: a program unloaded
// below the module's moves it, and the music goes on from its new place;
// the module's own program unloaded stops the music and empties its slots.
TEST_F(MusicTest, PointersFollowACompaction) {
    Pattern p;
    for (int r = 0; r < 64; ++r) p.at(r, 0, {428, 1});
    g->add(test::ProgramImage("pad").with_items({data(5000)}));
    g->add(test::ProgramImage("mus").with_items({module_item({0}, {p}), instrument_item(data(2000))}));
    play([&](test::Asm& a) { a.op("res_op_load", {test::ex::str("pad")}).op("res_op_load", {test::ex::str("mus")}); });
    turn();
    const Addr prog = res_find_program(k(), "mus").block;
    ASSERT_NE(prog, 0u);
    const auto item_of = [&](std::uint32_t n) {
        // A slot holds its item's distance from the slot itself, so the sum stays right wherever
        // the program lies.
        const Addr slot = prog + Program::kSlots + 4 * n;
        return slot + static_cast<Addr>(m().s32(slot));
    };
    const Addr module = item_of(0) + 6, instrument = item_of(1);
    // mus_play is called directly here, so the test fills the first instrument slot, the volume
    // and the hold time itself. A hold of 1000 keeps the music from ending within the test.
    m().set(k().statics.instrument_slots, InstrumentSlot::data, instrument + InstrumentItem::kData);
    k().snd->music_volume = 128;
    k().snd->hold = 1000;
    mus_play(k(), module, false);
    tick();
    ASSERT_EQ(m().get(voice(0), Voice::start), instrument + InstrumentItem::kData);

    // Taking out "pad" closes the gap and moves "mus" to a higher address. Each stored address
    // must move by the same distance.
    res_unload(k(), "pad", 0);
    const Addr moved = res_find_program(k(), "mus").block;
    ASSERT_GT(moved, prog);
    const Addr by = moved - prog;
    EXPECT_EQ(music().module, module + by);
    EXPECT_EQ(m().get(k().statics.instrument_slots, InstrumentSlot::data), instrument + by + InstrumentItem::kData);
    tick();
    EXPECT_TRUE(music().playing);
    EXPECT_EQ(m().get(voice(0), Voice::start), instrument + by + InstrumentItem::kData);
    // The row is an offset from the module and needs no change by the move: two rows played are 2
    // * 16 = 32 bytes.
    EXPECT_EQ(music().row, Module::pattern(0) + 32);

    res_unload(k(), "mus", 0);
    EXPECT_FALSE(music().playing);
    EXPECT_EQ(m().get(k().statics.instrument_slots, InstrumentSlot::data), 0u);
}

}  // namespace
}  // namespace orvane

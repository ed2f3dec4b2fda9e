/*
 * Tests the software mixer: voices held as records in kernel memory are mixed block by block into
 * 16-bit or 8-bit output, and the results are compared with hand-worked numbers or with the slow
 * reference mixer. Voices 0 to 5 carry effects and 6 and 7 music. A voice goes from FREE to
 * STARTED when it is switched on, to MIXED once the mixer has taken it, and back to FREE at its
 * end. The later tests cover queued buffers, with their waits and watchdog, and the movie stream,
 * where the mixer or the clock must move for a waiting call to return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/sound/mixer_fixture.h"
#include "sound/mix_state.h"

namespace orvane {
namespace {

using test::MixerFixture;
using test::reference_mix;
using test::RefVoice;

using MixerTest = MixerFixture;

// One block of the fixture's format: 8192 bytes at 4 bytes a 16-bit stereo frame.
constexpr std::uint32_t kFrames = 2048;

// The format follows from the fixture's set-up: 22050 frames a second at 4 bytes each give 88,200.
// The tables must also lie inside the core block's sound area, which the bounds below check at
// both ends.
TEST_F(MixerTest, StartUpFormatAndTables) {
    const SoundState& s = *k().snd;
    EXPECT_EQ(s.frames_per_block, kFrames);
    EXPECT_EQ(s.bytes_per_second, 88'200u);
    EXPECT_EQ(s.row_speed, 5);
    EXPECT_EQ(s.device.load(), 5);
    EXPECT_EQ(s.table_base % 256, 0u);
    EXPECT_GE(s.table_base, k().core.sound + 256);
    EXPECT_LE(s.period_table + 4096, k().core.sound + CoreBlock::kSound);
    struct Entry {
        int volume, byte;
        std::int16_t value;
    };
    // An entry is the signed byte times the volume, shifted right by 6: 127 * 95 = 12065 gives
    // 188. The shift rounds down, so -1 at volume 1 stays -1 while 1 at volume 63 becomes 0. The
    // index is volume * 256 + byte, in 2-byte entries.
    for (const Entry e : {Entry{95, 127, 188}, Entry{95, 0x80, -190}, Entry{64, 0xFF, -1}, Entry{1, 0xFF, -1},
                          Entry{0, 100, 0}, Entry{63, 1, 0}})
        EXPECT_EQ(m().s16(s.volume_table + static_cast<Addr>((e.volume * 256 + e.byte) * 2)), e.value)
            << e.volume << " " << e.byte;
    EXPECT_EQ(m().u8(s.clip_table), 0);          // -1024
    EXPECT_EQ(m().u8(s.clip_table + 1023), 128);  // -1 / 2 = 0
    // 300 / 2 = 150 is clamped to 127, and the offset of 128 makes it 255.
    EXPECT_EQ(m().u8(s.clip_table + 1024 + 300), 255);
}

TEST_F(MixerTest, WithoutTheHostsFormatTheMixerRunsAtRateOneWithoutADevice) {
    // This kernel starts without inisound_n, so the defaults stay: 1024 bytes for 1024 frames, one
    // byte a frame.
    t = std::make_unique<test::TestKernel>();
    t->start();
    EXPECT_EQ(k().snd->rate, 1u);
    EXPECT_EQ(k().snd->block_bytes, 1024u);
    EXPECT_EQ(k().snd->frames_per_block, 1024u);
    EXPECT_EQ(k().snd->device.load(), 0);
    // Every sound entry does nothing without a device.
    const Addr v = snd_voice(k(), 0);
    EXPECT_EQ(snd_queue_buffer(k(), v, 0, 0, 22050, 1), -1);
}

TEST_F(MixerTest, RefusedHostFormatsSetNothingUp) {
    // A block of 0, one of 8190 that leaves half a 4-byte frame over, and one of 0x10004, just
    // past 64K. Each gets its own kernel, so an earlier refusal can't hide a later acceptance.
    for (const std::uint32_t block : {0u, 8190u, 0x10004u}) {
        test::TestKernel fresh;
        inisound_n(fresh.k, block, 22050, 1, 0);
        EXPECT_EQ(fresh.k.snd->device.load(), 0) << block;
    }
    test::TestKernel fresh;
    // A rate of 0 is refused as well: a queued buffer's step is its own rate divided by the
    // output's.
    inisound_n(fresh.k, 8192, 0, 1, 0);
    EXPECT_EQ(fresh.k.snd->device.load(), 0);
}

TEST_F(MixerTest, NoVoiceGivesZerosAndEffectsOffLeavesTheBufferAlone) {
    const std::vector<std::int16_t> out = mix();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));

    const Addr a = samples(std::vector<std::uint8_t>(4096, 50));
    start(0, {.start = a, .end = a + 4096});
    k().effects_on = 0;
    // The fill is not zero so that a mixer clearing the buffer would be noticed. With effects off
    // the buffer keeps its bytes and the voice keeps its position, ready to go on later.
    std::vector<std::uint8_t> raw(8192, 0xAA);
    snd_mix(k(), raw);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0xAA; }));
    EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::position), a);
}

TEST_F(MixerTest, FullVolumeVoicesAddAndSaturateOnTheirChannel) {
    const Addr a = samples(std::vector<std::uint8_t>(4096, 127));
    for (int n = 1; n <= 3; ++n) {
        // The voices of the round before still have half their 4096 frames left and would add to
        // this one.
        for (int i = 0; i < 6; ++i) snd_free_voice(k(), snd_voice(k(), i));
        for (int i = 0; i < n; ++i) start(i, {.left = 95, .right = 0, .start = a, .end = a + 4096});
        const std::vector<std::int16_t> out = mix();
        // One voice gives (127 * 95 >> 6) << 6 = 12032. Three would give 36096, which is clamped
        // to 32767.
        const std::int16_t want[] = {0, 12032, 24064, 32767};
        EXPECT_EQ(out[0], want[n]) << n;
        EXPECT_EQ(out[2 * kFrames - 2], want[n]) << n;
        EXPECT_EQ(out[1], 0) << n;
    }
}

// A voice the game starts is added into output already written, with
// saturation, and goes on in the next block where it left off. Only voices
// started since they were last mixed are taken, and only effect voices.
TEST_F(MixerTest, StartedVoicesMixIntoWrittenOutputAndGoOnInTheNextBlock) {
    const Addr a = samples(std::vector<std::uint8_t>(4096, 127));
    std::vector<std::uint8_t> wave(3000);
    // The bytes run from 1 to 250 without a short repeat, so a position that is off by a frame
    // changes the output.
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::uint8_t>(1 + (i * 37) % 250);
    const Addr b = samples(wave);
    const RefVoice loud{.left = 95, .right = 95, .start = a, .end = a + 4096};
    const RefVoice music{.left = 50, .right = 50, .start = a, .end = a + 4096};
    // At 0x14000, or 1.25 source frames for each output frame, the 2548 frames compared at the end
    // cover 3185 source frames. That passes the end at 3000, so the loop is crossed inside the
    // second part.
    const RefVoice later{.left = 70, .right = 33, .segments = -1, .start = b, .loop_start = b + 5, .loop_end = b + 3000,
                         .end = b + 3000,
                         .step = 0x14000};
    game_start(1, loud);
    game_start(6, music);
    std::vector<std::int16_t> written(2 * 300);
    for (std::size_t i = 0; i < written.size(); i += 2) {
        // The left value makes the sum overflow (30000 + 12032) and the right one does not, so
        // clamping and plain adding are both seen.
        written[i] = 30000;
        written[i + 1] = -100;
    }
    EXPECT_EQ(snd_mix_started(k(), written), 1) << "the music voice waits for the block";
    EXPECT_EQ(written[0], 32767);
    EXPECT_EQ(written[1], -100 + 12032);
    EXPECT_EQ(state(1), Voice::MIXED);
    EXPECT_EQ(state(6), Voice::STARTED);
    const std::vector<std::int16_t> again = written;
    // Voice 1 is now MIXED, and a second call must not add it again.
    EXPECT_EQ(snd_mix_started(k(), written), 0);
    EXPECT_EQ(written, again);

    // Effects off: nothing is taken until they are on again.
    snd_free_voice(k(), snd_voice(k(), 1));
    // Both other voices have to be silent before mix() below, because the reference run holds the
    // later voice alone.
    snd_voice_off(k(), snd_voice(k(), 6));
    game_start(4, later);
    std::vector<std::int16_t> head(2 * 500, 0);
    k().effects_on = 0;
    EXPECT_EQ(snd_mix_started(k(), head), 0);
    EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](std::int16_t v) { return v == 0; }));
    k().effects_on = 1;
    EXPECT_EQ(snd_mix_started(k(), head), 1);
    std::vector<std::int16_t> heard = head;
    const std::vector<std::int16_t> next = mix();
    heard.insert(heard.end(), next.begin(), next.end());
    // One unbroken reference run of 500 + 2048 frames: a frame lost or repeated where the two
    // calls meet would shift the rest.
    EXPECT_EQ(heard, reference_mix(m(), {later}, 500 + kFrames));
}

// The first voice ends after 100 frames and writes zeros behind itself; a
// later voice still adds into the whole block.
TEST_F(MixerTest, FirstVoiceEndingMidBlockLeavesTheLaterVoicesAudible) {
    const Addr a = samples(std::vector<std::uint8_t>(100, 64));
    const Addr b = samples(std::vector<std::uint8_t>(4096, 0xF0));
    const RefVoice first{.start = a, .end = a + 100}, later{.left = 40, .right = 95, .start = b, .end = b + 4096};
    start(0, first);
    start(3, later);
    const std::vector<std::int16_t> out = mix();
    EXPECT_EQ(out, reference_mix(m(), {first, later}, kFrames));
    // 6080 from the first voice and -640 from the later one make 5440. From frame 100 on, the
    // later voice is heard alone.
    EXPECT_EQ(out[2 * 99], (64 * 95 >> 6 << 6) + (-16 * 40 >> 6 << 6));
    EXPECT_EQ(out[2 * 100], -16 * 40 >> 6 << 6);
    // -16 * 95 = -1520 is no multiple of 64 and rounds down, to -24 * 64 = -1536.
    EXPECT_EQ(out[2 * 100 + 1], -16 * 95 >> 6 << 6);
    // The first voice used up its single segment and is freed, while the later one still has 2048
    // frames to play.
    EXPECT_EQ(state(0), Voice::FREE);
    EXPECT_EQ(state(3), Voice::MIXED);
}

// Kinds, steps, volumes and loops through the fast loops against the
// reference, over two blocks so that positions carry across.
TEST_F(MixerTest, KindsStepsAndLoopsMatchTheReference) {
    std::vector<std::int16_t> wave(6000);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    const Addr w16 = samples16(wave);
    std::vector<std::uint8_t> bytes(6000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
    const Addr w8 = samples(bytes);

    struct Case {
        const char* name;
        std::vector<RefVoice> voices;
    };
    // A voice's positions count frames of its own kind, so the block's byte address is divided by
    // the frame's width: 2 for 16-bit mono, 4 for 16-bit stereo.
    const std::uint32_t f16 = w16 / 2, f32 = w16 / 4;
    // Segments of -1 and 0 both loop for ever: the count drops by one at the end of a segment and,
    // once below zero, is put back. The step-2 voice of 2001 frames ends after 1001 output frames,
    // inside the first block, and the 6000-frame one after 3000, inside the second. In the last
    // case one loop is a single frame long, and the voice with step 0 repeats its first frame
    // without reaching its end.
    const Case cases[] = {
        {"kind 1, step 0.5", {{.left = 95, .right = 30, .start = w8, .end = w8 + 6000, .step = 0x8000}}},
        {"kind 1, step 2, ends", {{.left = 11, .right = 80, .start = w8, .end = w8 + 2001, .step = 0x20000}}},
        {"kind 3, step 2", {{.kind = Voice::KIND_16, .left = 95, .right = 50, .start = f16, .end = f16 + 6000, .step = 0x20000}}},
        {"kind 7, step 0.5", {{.kind = Voice::KIND_16_STEREO, .start = f32, .end = f32 + 3000, .step = 0x8000}}},
        {"kind 1, looping, step 1.3",
         {{.segments = -1, .start = w8 + 10, .loop_start = w8 + 300, .loop_end = w8 + 977, .end = w8 + 1500, .step = 0x14CCC}}},
        {"kind 3 looping under kind 7, saturating",
         {{.kind = Voice::KIND_16_STEREO, .start = f32, .end = f32 + 3000, .step = 0x10000},
          {.kind = Voice::KIND_16, .segments = 0, .start = f16, .loop_start = f16 + 5, .loop_end = f16 + 333, .end = f16 + 400, .step = 0x18000},
          {.left = 95, .right = 95, .start = w8, .end = w8 + 6000, .step = 0x10000}}},
        {"kind 1 then kind 3, step 1, short loops, a step of 0",
         {{.left = 60, .right = 20, .segments = -1, .start = w8 + 3, .loop_start = w8 + 40, .loop_end = w8 + 47, .end = w8 + 90, .step = 0x10000},
          {.kind = Voice::KIND_16, .left = 95, .right = 7, .segments = -1, .start = f16 + 1, .loop_start = f16 + 2, .loop_end = f16 + 3, .end = f16 + 500, .step = 0x10000},
          {.kind = Voice::KIND_16_STEREO, .start = f32 + 9, .end = f32 + 10, .step = 0}}},
    };
    // The restart clears the voices of the case before, some of which loop without end.
    for (const Case& c : cases) {
        restart(8192, 22050);
        // The arena is the same after a restart: the same addresses again.
        ASSERT_EQ(samples16(wave), w16);
        ASSERT_EQ(samples(bytes), w8);
        for (std::size_t i = 0; i < c.voices.size(); ++i) start(static_cast<int>(i), c.voices[i]);
        // The voices are started once and mixed twice, so the second block depends on the
        // position, fraction and segment count stored after the first.
        std::vector<std::int16_t> two = mix();
        const std::vector<std::int16_t> second = mix();
        two.insert(two.end(), second.begin(), second.end());
        EXPECT_EQ(two, reference_mix(m(), c.voices, 2 * kFrames)) << c.name;
    }
}

TEST_F(MixerTest, OneShotOvershootFreesAndLoopRestartsExactlyAtLoopStart) {
    const Addr a = samples(std::vector<std::uint8_t>(64, 1));
    // Step 3 over 10 frames: 0, 3, 6, 9, then 12 passes the end.
    start(0, {.start = a, .end = a + 10, .step = 0x30000});
    // Loop of 7 frames at step 3: the overshoot past the end is dropped.
    start(1, {.segments = -1, .start = a, .loop_start = a + 20, .loop_end = a + 27, .end = a + 10, .step = 0x30000});
    std::vector<std::uint8_t> out(16);  // four frames only: the rest stays in the voice
    snd_mix(k(), out);
    // Its fourth and last frame is at 9. The step to 12 passes the end at 10, so the voice is
    // freed within this call, before a fifth frame is asked for.
    EXPECT_EQ(state(0), Voice::FREE);
    const Addr v = snd_voice(k(), 1);
    // Frames at 0, 3, 6, 9 -> loop start 20, 23, 26 -> 20...
    std::vector<std::uint8_t> full(8192);
    // The short mix has already moved this voice to its loop, so it is started again to count from
    // frame 0.
    start(1, {.segments = -1, .start = a, .loop_start = a + 20, .loop_end = a + 27, .end = a + 10, .step = 0x30000});
    // 2044 frames follow the first 4. That is 681 full cycles of 3 and one frame more, which
    // leaves the position at 20 + 3 = 23.
    snd_mix(k(), full);
    // 2048 frames: 4 before the loop, then cycles of 3 (20, 23, 26).
    EXPECT_EQ(m().get(v, Voice::position), a + 20 + 3 * ((2048 - 4) % 3));
    // The first pass ended at 10. On entering the loop, the loop's own end replaces it.
    EXPECT_EQ(m().get(v, Voice::cur_end), a + 27);
    EXPECT_EQ(m().get(v, Voice::segments), -1);
    EXPECT_EQ(m().get(v, Voice::fraction), 0u);
}

TEST_F(MixerTest, AVoiceOutsideTheArenaIsNotTouched) {
    const Addr in = samples(std::vector<std::uint8_t>(64, 1));
    struct Case {
        const char* name;
        RefVoice r;
    };
    const Addr sound_area = k().core.sound + 100;
    // The last case checks the width of the address arithmetic: (0x40000000 + in / 4) * 4 is 2^32
    // + in, which cut to 32 bits would look like a valid address in the arena.
    const Case cases[] = {
        {"in the core block's sound area", {.start = sound_area, .end = sound_area + 10}},
        {"beyond the arena", {.start = k().core.arena_end, .end = k().core.arena_end + 10}},
        {"end beyond the arena", {.start = in, .end = k().core.arena_end + 1}},
        {"loop beyond the arena", {.segments = -1, .start = in, .loop_start = 1, .loop_end = 30, .end = in + 30}},
        {"16-bit frames that wrap 32 bits", {.kind = Voice::KIND_16_STEREO, .start = 0x40000000u + in / 4, .end = 0x40000000u + in / 4 + 8}},
    };
    for (const Case& c : cases) {
        // start() writes the fields directly and skips the range check of snd_voice_on, so the
        // mixer itself has to refuse the voice.
        start(2, c.r);
        std::vector<std::uint8_t> out(8192, 0x55);
        snd_mix(k(), out);
        // A refused voice is passed over, not freed: its state and position stay, and the block is
        // filled with silence in place of the 0x55 bytes.
        EXPECT_EQ(state(2), Voice::STARTED) << c.name;
        EXPECT_EQ(m().get(snd_voice(k(), 2), Voice::position), c.r.start) << c.name;
        EXPECT_EQ(out[0], 0) << c.name;
    }
}

TEST_F(MixerTest, EightBitOutput) {
    const Addr a = samples(std::vector<std::uint8_t>(4096, 127));
    const Addr b = samples(std::vector<std::uint8_t>(4096, 0x81));
    // At step 1 the 4096 frames last for two blocks, enough for the stereo and the mono mix below.
    start(0, {.left = 95, .right = 20, .start = a, .end = a + 4096});
    start(1, {.left = 95, .right = 0, .start = a, .end = a + 4096});
    start(2, {.left = 95, .right = 0, .start = a, .end = a + 4096});
    start(3, {.left = 0, .right = 30, .start = b, .end = b + 4096});
    // left: 3 x 12032 saturates at 32767; right: 2,496 - 3,840.
    const std::int32_t right = (127 * 20 >> 6 << 6) + (-127 * 30 >> 6 << 6);
    ASSERT_EQ(right, -1344);
    // Changing the format here also changes what snd_output_bytes answers: 2 bytes a frame now,
    // and 1 once stereo is off.
    k().snd->bits16 = 0;
    std::vector<std::uint8_t> out(snd_output_bytes(k()));
    ASSERT_EQ(out.size(), 2u * kFrames);
    snd_mix(k(), out);
    EXPECT_EQ(out[0], 127 + 0x80);
    // -1344 >> 6 = -21, and the offset of 128 makes it 107.
    EXPECT_EQ(out[1], (right >> 6) + 0x80);
    k().snd->stereo = 0;
    out.assign(snd_output_bytes(k()), 0);
    snd_mix(k(), out);
    // Mono adds the two sides after each was clamped: (32767 - 1344) >> 7 = 245, which is clamped
    // to 127 and stored as 255.
    EXPECT_EQ(out[0], std::clamp((32767 + right) >> 7, -128, 127) + 0x80);
    // Nothing mixed: the 8-bit silence.
    for (int i = 0; i < 4; ++i) snd_free_voice(k(), snd_voice(k(), i));
    snd_mix(k(), out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t x) { return x == 0x80; }));
}

TEST_F(MixerTest, MusicOffStopsOnlyTheMusicVoicesAndTheTicks) {
    // The music ticks once every `reload` blocks: the divider counts the
    // blocks still to go, and ticks at 0.
    const auto divider = [&] { return k().snd->music_divider; };
    // Three blocks to a tick. The effect voice is on the left and the music voice on the right, so
    // each switch shows on its own side.
    k().snd->music_divider = k().snd->music_reload = 3;
    const Addr a = samples(std::vector<std::uint8_t>(4096, 64));
    start(0, {.left = 95, .right = 0, .start = a, .end = a + 4096});
    start(7, {.left = 0, .right = 95, .start = a, .end = a + 4096});
    std::vector<std::int16_t> out = mix();
    EXPECT_EQ(out[0], 64 * 95 >> 6 << 6);
    EXPECT_EQ(out[1], 64 * 95 >> 6 << 6);
    EXPECT_EQ(divider(), 2);
    // With music off the divider stands still too, so the music goes on from the same place when
    // it is switched on again.
    k().music_on = 0;
    out = mix();
    EXPECT_EQ(out[0], 64 * 95 >> 6 << 6);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(divider(), 2);
    // Effects off: no voice, but the music still ticks.
    k().music_on = 1;
    k().effects_on = 0;
    mix();
    EXPECT_EQ(divider(), 1);
    // This block takes the divider from 1 to 0, which ticks and reloads it with 3.
    mix();
    EXPECT_EQ(divider(), 3);
}

TEST_F(MixerTest, AllocTakesOverVoiceZeroAndStopSparesTheMusic) {
    const Addr a = samples(std::vector<std::uint8_t>(4096, 64));
    EXPECT_EQ(snd_alloc_voice(k()), snd_voice(k(), 0));
    for (int i = 0; i < 8; ++i) start(i, {.start = a, .end = a + 4096});
    // A free voice is preferred, wherever it lies in the table. With none left, the next call
    // takes voice 0 from its sound and hands it out FREE.
    snd_free_voice(k(), snd_voice(k(), 4));
    EXPECT_EQ(snd_alloc_voice(k()), snd_voice(k(), 4));
    start(4, {.start = a, .end = a + 4096});
    const Addr v = snd_alloc_voice(k());
    EXPECT_EQ(v, snd_voice(k(), 0));
    EXPECT_EQ(state(0), Voice::FREE);
    EXPECT_EQ(m().get(v, Voice::priority), 0x7F);

    for (int i = 0; i < 8; ++i) start(i, {.start = a, .end = a + 4096});
    // Voice 6 belongs to the music, so naming it here does nothing. A stop with -1 likewise ends
    // voices 0 to 5 and leaves 6 and 7 playing.
    snd_stop(k(), 6);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state(i), Voice::STARTED) << i;
    snd_stop(k(), 2);
    EXPECT_EQ(state(2), Voice::FREE);
    EXPECT_EQ(m().get(snd_voice(k(), 2), Voice::priority), 0x80);
    snd_stop(k(), -1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(state(i), Voice::FREE) << i;
    EXPECT_EQ(state(6), Voice::STARTED);
    EXPECT_EQ(state(7), Voice::STARTED);
}

TEST_F(MixerTest, MusicVoiceOperations) {
    const Addr a = samples(std::vector<std::uint8_t>(256, 10));
    const Addr v = snd_voice(k(), 6);
    // A loop start makes the sample repeat (segments -1), while 0xFFFFFFFF, used further down,
    // means a single pass (segments 1).
    snd_voice_sample(k(), v, a, a + 100, a + 200);
    EXPECT_EQ(m().get(v, Voice::segments), -1);
    EXPECT_EQ(m().get(v, Voice::cur_end), a + 200);
    EXPECT_EQ(m().get(v, Voice::end_copy), a + 200);
    snd_voice_volume(k(), v, 33);
    // The 16.16 step 0x18000 is 1.5: the whole part 1, and the half held as 0x80000000 in a 32-bit
    // fraction.
    snd_voice_step(k(), v, 0x18000);
    EXPECT_EQ(m().get(v, Voice::step_frac), 0x80000000u);
    EXPECT_EQ(m().get(v, Voice::step_int), 1u);
    // The kind has to be set before snd_voice_on, whose range check depends on the width of a
    // frame.
    m().set(v, Voice::kind, Voice::KIND_8);
    EXPECT_TRUE(snd_voice_on(k(), v));
    EXPECT_EQ(state(6), Voice::STARTED);
    snd_voice_off(k(), v);
    EXPECT_EQ(state(6), Voice::FREE);
    snd_voice_sample(k(), v, a, 0xFFFFFFFF, a + 200);
    EXPECT_EQ(m().get(v, Voice::segments), 1);
    // The same frames as 16-bit stereo reach four times as far: past the arena.
    m().set(v, Voice::kind, Voice::KIND_16_STEREO);
    EXPECT_FALSE(snd_voice_on(k(), v));
    EXPECT_EQ(state(6), Voice::FREE);
    // Start 0: nothing is set, and the voice stays off.
    snd_voice_sample(k(), v, 0, 0, 0);
    EXPECT_EQ(m().get(v, Voice::start), a);
    // The call above left the old start in place, so the zero is written by hand to reach the
    // refusal in snd_voice_on.
    m().set(v, Voice::start, 0u);
    m().set(v, Voice::kind, Voice::KIND_8);
    EXPECT_FALSE(snd_voice_on(k(), v));
}

TEST_F(MixerTest, QueuedBufferStartsThenPlaysAsTheNextSegment) {
    const Addr a = samples(std::vector<std::uint8_t>(1000, 20));
    const Addr b = samples(std::vector<std::uint8_t>(3000, 0xE0));
    const Addr v = snd_voice(k(), 5);
    EXPECT_EQ(snd_queue_buffer(k(), v, a, 1000, 22050, 1), -1);  // not waiting: -1 at once
    EXPECT_EQ(state(5), Voice::STARTED);
    EXPECT_EQ(m().get(v, Voice::step_int), 1u);
    EXPECT_EQ(m().get(v, Voice::left), 95);
    // The voice is still waiting to be mixed, so this buffer is put behind the first one and the
    // count rises to 2.
    EXPECT_EQ(snd_queue_buffer(k(), v, b, 3000, 22050, 1), -1);
    EXPECT_EQ(m().get(v, Voice::segments), 2);
    const std::vector<std::int16_t> out = mix();
    EXPECT_EQ(out[2 * 999], 20 * 95 >> 6 << 6);
    // Sample 0xE0 is -32: -3040 rounds down to -48 * 64 = -3072. It follows the first buffer's
    // last frame with no gap.
    EXPECT_EQ(out[2 * 1000], -32 * 95 >> 6 << 6);
    EXPECT_EQ(out[2 * 2047], -32 * 95 >> 6 << 6);
    EXPECT_EQ(m().get(v, Voice::segments), 1);
    // The first buffer filled 1000 of the 2048 frames, so 1048 of the second have been played.
    EXPECT_EQ(m().get(v, Voice::position), b + 1048);
}

TEST_F(MixerTest, QueuedBufferStepIsComputedInSixtyFourBits) {
    const Addr a = samples(std::vector<std::uint8_t>(100, 0));
    const Addr v = snd_voice(k(), 0);
    snd_queue_buffer(k(), v, a, 100, 65535, 1);
    // The product doesn't fit a signed 32-bit integer. The step is 194,780: 2 whole frames and
    // 63,708 / 65,536 of one.
    const std::uint64_t step = 65535ull * 65536 / 22050;
    EXPECT_EQ(m().get(v, Voice::step_int), step >> 16);
    EXPECT_EQ(m().get(v, Voice::step_frac), static_cast<std::uint32_t>(step << 16));
}

TEST_F(MixerTest, QueuedBufferOutsideTheItemRegionStartsNothing) {
    const Addr a = samples(std::vector<std::uint8_t>(100, 0));
    const Addr v = snd_voice(k(), 0);
    // Added in 32 bits, this length wraps round to 16 bytes below the start, so the end has to be
    // checked without wrapping.
    EXPECT_EQ(snd_queue_buffer(k(), v, a, 0xFFFFFFF0u, 22050, 1), -1);
    EXPECT_EQ(snd_queue_buffer(k(), v, k().core.sound, 100, 22050, 1), -1);
    EXPECT_EQ(snd_queue_buffer(k(), v, k().arena.bottom, 16, 22050, 1), -1);  // below the top pool
    EXPECT_EQ(state(0), Voice::FREE);
    // The refusal comes before any field is written.
    EXPECT_EQ(m().get(v, Voice::start), 0u);
}

TEST_F(MixerTest, QueuedBufferWaitEndsWhenTheMixerTakesIt) {
    t->host.spins_per_tick_ = 0;  // the clock stands still: only the mixer ends the waits
    const Addr a = samples(std::vector<std::uint8_t>(20000, 5));
    const Addr v = snd_voice(k(), 1);
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        std::vector<std::uint8_t> out(8192);
        while (!stop.load()) {
            snd_mix(k(), out);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // A last argument of 0 makes the call wait, and 0 is the answer when the wait ends well. The
    // 20,000 frames last almost ten blocks, so the next call finds the voice busy and really has
    // to wait.
    EXPECT_EQ(snd_queue_buffer(k(), v, a, 20000, 22050, 0), 0);
    EXPECT_EQ(snd_queue_buffer(k(), v, a, 100, 22050, 0), 0);  // waits for the segment's turn
    stop = true;
    timer.join();
    // The device is still on, so neither wait ended through the watchdog.
    EXPECT_EQ(k().snd->device.load(), 5);
}

TEST_F(MixerTest, QueuedBufferWaitEndsWhenTheVoiceIsFreed) {
    // With the clock still and no thread mixing, freeing the voice is what ends the wait.
    t->host.spins_per_tick_ = 0;
    const Addr a = samples(std::vector<std::uint8_t>(100, 5));
    const Addr v = snd_voice(k(), 1);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        snd_free_voice(k(), v);
    });
    EXPECT_EQ(snd_queue_buffer(k(), v, a, 100, 22050, 0), 0);
    stopper.join();
}

TEST_F(MixerTest, QueuedBufferWatchdogSwitchesAllSoundOff) {
    const Addr a = samples(std::vector<std::uint8_t>(100, 5));
    const Addr v = snd_voice(k(), 1);
    const std::int32_t t0 = k().tick_clock.load();
    // Nothing mixes here, but the clock runs as the call spins. The wait gives up after 11 ticks,
    // answers -1 and switches the device off for every voice.
    EXPECT_EQ(snd_queue_buffer(k(), v, a, 100, 22050, 0), -1);
    EXPECT_EQ(k().tick_clock.load() - t0, 11);
    EXPECT_EQ(k().snd->device.load(), 0);
    // From now on: silence, and every entry does nothing.
    const std::vector<std::int16_t> out = mix();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(snd_queue_buffer(k(), snd_voice(k(), 2), a, 100, 22050, 1), -1);
    EXPECT_EQ(state(2), Voice::FREE);
}

// A stand-in for the driver's stream: full for `full` offers at a time.
struct FakeStream : HostAudio {
    // `full` counts down by one with each refused offer, so a small number gives a stream that
    // drains and a huge one a stream that stays full.
    int opens = 0, feeds = 0, refused_feeds = 0, full = 0, open_answer = 1000;
    std::uint32_t block = 0, divisor = 0;
    int inistream(std::uint32_t a, std::uint32_t b, Addr) override {
        ++opens;
        block = a;
        divisor = b;
        return open_answer;
    }
    int feedstream(Addr, std::uint32_t) override {
        if (full > 0) {
            --full;
            ++refused_feeds;
            return 0;
        }
        ++feeds;
        return 1;
    }
};

TEST_F(MixerTest, MovieStreamOpensOnceThenFeedsAndOffersAgainWhileFull) {
    FakeStream f;
    k().host.audio = &f;
    const Addr src = samples(std::vector<std::uint8_t>(2940, 0));
    snd_movie_start(k());
    // The first call opens the stream without a feedstream call: after the second call the count
    // of feeds is 1.
    EXPECT_EQ(snd_movie_stream(k(), src, 2940, 2), 0);
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.block, 2940u);
    EXPECT_EQ(f.divisor, 2u);
    f.full = 3;
    const std::uint64_t spins = t->host.spins_;
    EXPECT_EQ(snd_movie_stream(k(), src, 2940, 2), 0);
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.feeds, 1);
    // Each refused offer waits one step of the clock before the next.
    EXPECT_EQ(f.refused_feeds, 3);
    EXPECT_EQ(t->host.spins_ - spins, 3u);
    // A stream that never drains gives up on the block.
    f.full = 1'000'000;
    const std::int32_t t0 = k().tick_clock.load();
    EXPECT_EQ(snd_movie_stream(k(), src, 2940, 2), 0);
    // 10 + 9 * 2 + 1 = 29 ticks pass before the block is dropped. The answer is still 0, so a
    // stuck stream delays the movie but is not reported as an error.
    EXPECT_EQ(k().tick_clock.load() - t0, 10 + 9 * 2 + 1);
    EXPECT_EQ(f.feeds, 1);
}

TEST_F(MixerTest, MovieStreamWithoutAMovieBufferAnswersMinusOne) {
    FakeStream f;
    f.open_answer = 0;
    k().host.audio = &f;
    snd_movie_start(k());
    const Addr src = samples(std::vector<std::uint8_t>(2940, 0));
    EXPECT_EQ(snd_movie_stream(k(), src, 2940, 2), -1);
    // The failed opening is remembered: later blocks answer -1 at once, without another try.
    EXPECT_EQ(snd_movie_stream(k(), src, 2940, 2), -1);
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.feeds, 0);
    k().effects_on = 0;
    // With effects off, even a newly started movie doesn't try to open the stream, so the count
    // stays at 1.
    snd_movie_start(k());
    EXPECT_EQ(snd_movie_stream(k(), src, 2940, 2), -1);
    EXPECT_EQ(f.opens, 1);
}

}  // namespace
}  // namespace orvane

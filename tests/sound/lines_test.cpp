/*
 * Checks how the mixed wave block, the CD source and the synthesiser source are scaled by their
 * line levels and summed into one output block, and how script volumes become those levels. The
 * first tests set levels and host sources by hand and call snd_mix_lines; the middle ones drive
 * host::WMixer between WIniMixer, which saves the levels, and WEndMixer, which restores them. The
 * last two go end to end, from a playing voice to the drained device and from a script opcode to
 * the host's recorded call.
 */
#include "sound/lines.h"

#include <gtest/gtest.h>

#include "host/dsound.h"
#include "host/mixer.h"
#include "sound/mix_state.h"
#include "tests/sound/mixer_fixture.h"
#include "tests/sound/sound_fixture.h"

namespace orvane {
namespace {

using test::RefVoice;

// A source that plays one value on both channels.
std::function<bool(std::span<std::int16_t>)> constant(std::int16_t v) {
    // The value is captured by copy because the closure outlives this call.
    return [v](std::span<std::int16_t> f) {
        std::fill(f.begin(), f.end(), v);
        return true;
    };
}

// Builds interleaved 16-bit stereo, low byte first: 4 bytes a frame, left before right.
std::vector<std::uint8_t> bytes_of(std::int16_t l, std::int16_t r, std::size_t frames) {
    std::vector<std::uint8_t> b(frames * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        put_le16(&b[4 * i], static_cast<std::uint16_t>(l));
        put_le16(&b[4 * i + 2], static_cast<std::uint16_t>(r));
    }
    return b;
}

using LinesTest = test::MixerFixture;

TEST_F(LinesTest, LinesAreScaledAndSummedWithSaturation) {
    struct Case {
        const char* name;
        std::uint32_t wave, cd, synth;
        std::int16_t mixed, fm, track;  // 0 for fm or track: that source is silent
        std::int16_t want_left;
    } cases[] = {
        {"full lines pass the mixer's output", kLineMax, kLineMax, kLineMax, 1000, 0, 0, 1000},
        {"half a wave line halves it", 32768, kLineMax, kLineMax, 1000, 0, 0, 500},
        {"the synthesiser adds at its level", kLineMax, kLineMax, 16384, 1000, 4000, 0, 2000},
        {"the CD adds at its level", 0, 32768, kLineMax, 1000, 0, -3000, -1500},
        {"the sum saturates", kLineMax, kLineMax, kLineMax, 30000, 2000, 3000, 32767},
        {"and below", kLineMax, kLineMax, kLineMax, -30000, -2000, -3000, -32768},
    };
    // Levels are in 65536ths: 16384 takes a quarter of 4000, so 1000 + 1000 = 2000. The clamp
    // applies to the whole sum: 30000 + 2000 + 3000 = 35000 gives 32767.
    for (const Case& c : cases) {
        snd_set_line(k(), Line::WAVE, c.wave);
        snd_set_line(k(), Line::CD, c.cd);
        snd_set_line(k(), Line::SYNTH, c.synth);
        // A null source stands for silence, and setting it in each round removes the source of the
        // round before.
        t->host.fm_source_ = c.fm != 0 ? constant(c.fm) : nullptr;
        t->host.cd_source_ = c.track != 0 ? constant(c.track) : nullptr;
        std::vector<std::uint8_t> block = bytes_of(c.mixed, 0, 8);
        snd_mix_lines(k(), block);
        EXPECT_EQ(static_cast<std::int16_t>(le16(&block[0])), c.want_left) << c.name;
        // Eight frames take 32 bytes, so the last frame's left sample starts at byte 28.
        EXPECT_EQ(static_cast<std::int16_t>(le16(&block[28])), c.want_left) << c.name << ": the last frame";
    }
}

TEST_F(LinesTest, ScriptVolumesReachTheHostsMixer) {
    // The -1 must arrive as it is, since its meaning of "keep" is applied later, in WMixer.
    snd_set_volumes(k(), 127, -1, 64, 0);
    ASSERT_EQ(t->host.mixer_calls_.size(), 1u);
    EXPECT_EQ(t->host.mixer_calls_[0], (std::array<std::int32_t, 4>{127, -1, 64, 0}));
}

TEST_F(LinesTest, HostMixerSetsTheControlsFromTheMaster) {
    host::MixerLines lines;
    ASSERT_TRUE(host::WIniMixer(k(), lines));
    // Set after WIniMixer saved the levels, so the end must restore the full level and not 1234.
    snd_set_line(k(), Line::SYNTH, 1234);
    // The values are master, wave, CD and synthesiser. Halving the CD's 127 drops the remainder,
    // hence 63.
    host::WMixer(k(), lines, 127, 127, 127, -1);
    EXPECT_EQ(snd_line(k(), Line::WAVE), 65535u * 127 / 128) << "wave at 127/128 of its range";
    EXPECT_EQ(snd_line(k(), Line::CD), 65535u * 63 / 128) << "the CD's value is halved";
    EXPECT_EQ(snd_line(k(), Line::SYNTH), 1234u) << "-1 keeps the synthesiser";
    // The master scales the later settings but sets no line itself.
    host::WMixer(k(), lines, 64, -1, -1, 127);
    EXPECT_EQ(snd_line(k(), Line::WAVE), 65535u * 127 / 128);
    // 127 * 64 / 127 = 64, and 64 * 65535 >> 7 = 32767, about half the range.
    EXPECT_EQ(snd_line(k(), Line::SYNTH), (127u * 64 / 127) * 65535 >> 7);
    host::WMixer(k(), lines, 0, 127, 127, 127);
    EXPECT_EQ(snd_line(k(), Line::WAVE), 0u);
    // Values out of range are taken at their ends.
    host::WMixer(k(), lines, 127, 500, -7, 127);
    EXPECT_EQ(snd_line(k(), Line::WAVE), 65535u * 127 / 128);
    EXPECT_EQ(snd_line(k(), Line::CD), 0u);
    // The end gives back the levels found at the start.
    host::WEndMixer(k(), lines);
    EXPECT_EQ(snd_line(k(), Line::WAVE), kLineMax);
    EXPECT_EQ(snd_line(k(), Line::CD), kLineMax);
    EXPECT_EQ(snd_line(k(), Line::SYNTH), kLineMax);
}

// The game's start-up setting heard through the output: the wave at
// 127/128, the CD at 63/128, the synthesiser left at its full level.
TEST_F(LinesTest, StartupLevelsAreHeardInTheOutput) {
    std::atomic<std::uint32_t> ticks{0};
    const auto out = manual_output(ticks);
    host::DSound& d = *out;
    const Addr a = samples(std::vector<std::uint8_t>(4096, 100));
    // The voice loops over a constant sample, so every frame drained below has the same value.
    start(0, RefVoice{.left = 64, .right = 64, .segments = -1, .start = a, .loop_start = a, .loop_end = a + 4096,
                      .end = a + 4096});
    t->host.cd_source_ = constant(20000);
    t->host.fm_source_ = constant(-3000);
    host::MixerLines lines;
    host::WIniMixer(k(), lines);
    host::WMixer(k(), lines, 127, 127, 127, -1);
    host::DSupdate(d);
    std::vector<std::int16_t> heard(2 * 64);
    d.device.render(heard);
    // The voice gives 6400. Scaled by 65023 it is 6349, the CD adds 9843 and the synthesiser takes
    // 3000 away: 13192.
    const std::int32_t voice = (100 * 64 >> 6) << 6;
    const std::int32_t want = (voice * 65023 >> 16) + (20000 * 32255 >> 16) - 3000;
    EXPECT_EQ(heard[0], want);
    EXPECT_EQ(heard[1], want);
    EXPECT_EQ(heard[126], want);
}

// The script's opcode goes to the host with its four values.
using LinesOpTest = test::SoundGameFixture;

TEST_F(LinesOpTest, SetVolumesOpcodePassesItsValues) {
    using namespace test;
    // Four different values, so that a swapped pair would show.
    play([](Asm& a) {
        a.op("snd_op_set_volumes", {ex::num(100), ex::num(-1), ex::num(127), ex::num(5)}).yield();
    });
    turn();
    ASSERT_EQ(g->t.host.mixer_calls_.size(), 1u);
    EXPECT_EQ(g->t.host.mixer_calls_[0], (std::array<std::int32_t, 4>{100, -1, 127, 5}));
}

}  // namespace
}  // namespace orvane

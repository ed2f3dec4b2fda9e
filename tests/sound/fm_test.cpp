#include "sound/fm.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/fm_chip.h"
#include "platform/sound_buffer.h"
#include "tests/sound/music_fixture.h"

namespace orvane {
namespace {

using test::instrument_item;
using test::module_item;
using test::Pattern;

using Writes = std::vector<std::pair<int, int>>;

// An FM instrument: fixed channel, the two operators' 13 bytes each, the
// waveforms.
struct Operator {
    std::uint8_t ksl = 0, mult = 1, feedback = 0, attack = 15, sustain = 0, envelope = 1, decay = 0, release = 0,
                 level = 0, tremolo = 0, vibrato = 0, ksr = 0, fm = 0;
};
test::Bytes fm_item(Operator a, Operator b, std::uint8_t wave_a = 0, std::uint8_t wave_b = 0, std::uint8_t fixed = 0,
                    std::uint8_t channel = 0) {
    test::Bytes d(FmInstrument::kSize, 0);
    d[0] = fixed;
    d[1] = channel;
    std::size_t at = 2;
    for (const Operator& o : {a, b})
        for (const std::uint8_t v : {o.ksl, o.mult, o.feedback, o.attack, o.sustain, o.envelope, o.decay, o.release,
                                     o.level, o.tremolo, o.vibrato, o.ksr, o.fm})
            d[at++] = v;
    d[28] = wave_a;
    d[29] = wave_b;
    return instrument_item(d, 0, 0, -1, InstrumentItem::FM);
}

class FmTest : public test::MusicFixture {
protected:
    // The register writes since the last call, from the ports' accesses:
    // each is its index, 4 status reads, its value and 23 reads.
    Writes writes() {
        Writes w;
        auto& log = g->t.host.fm_ports_;
        for (std::size_t i = 0; i + 28 < log.size() + 1; i += 29) {
            EXPECT_EQ(log[i].port, kFmIndexPort);
            EXPECT_FALSE(log[i].read);
            for (std::size_t r = 1; r <= 4; ++r) EXPECT_TRUE(log[i + r].read && log[i + r].port == kFmIndexPort);
            EXPECT_EQ(log[i + 5].port, kFmDataPort);
            for (std::size_t r = 6; r <= 28; ++r) EXPECT_TRUE(log[i + r].read && log[i + r].port == kFmIndexPort);
            w.emplace_back(log[i].value, log[i + 5].value);
        }
        EXPECT_EQ(log.size() % 29, 0u);
        log.clear();
        return w;
    }
    // Three FM instruments make the module play on the synthesiser.
    void play_fm(const Pattern& p, std::vector<test::Bytes> instruments, std::int32_t volume = 128) {
        while (instruments.size() < 3) instruments.push_back(fm_item({}, {}));
        play_module(module_item({0}, {p}), instruments, {.volume = volume});
        ASSERT_TRUE(music().fm);
        g->t.host.fm_ports_.clear();
    }
};

TEST_F(FmTest, WritesGoThroughThePortsAndTheShadow) {
    play([](test::Asm&) {});
    fm_write(k(), 0xA0, 0x34);
    EXPECT_EQ(writes(), (Writes{{0xA0, 0x34}}));
    EXPECT_EQ(fm_read(k(), 0xA0), 0x34);
    EXPECT_EQ(fm_read(k(), 0xA1), 0);
}

TEST_F(FmTest, NoteSetsTheOperatorsFeedbackAndFnumber) {
    Pattern p;
    p.at(0, 0, {428, 1});
    play_fm(p,
            {fm_item({.ksl = 1, .mult = 2, .feedback = 5, .attack = 15, .sustain = 3, .envelope = 1, .decay = 4,
                      .release = 6, .level = 20, .tremolo = 1, .vibrato = 0, .ksr = 1, .fm = 0},
                     {.ksl = 0, .mult = 1, .feedback = 0, .attack = 10, .sustain = 2, .envelope = 0, .decay = 3,
                      .release = 7, .level = 10, .tremolo = 0, .vibrato = 1, .ksr = 0, .fm = 1},
                     1, 2)},
            64);
    tick();
    // Music volume 32: level' = 63 - ((63 - level) * 32 >> 6) on both (FM flag 0).
    EXPECT_EQ(writes(), (Writes{{0xB0, 0x00},
                                {0x40, 1 << 6 | 42}, {0x20, 0xB2}, {0x60, 0xF4}, {0x80, 0x36}, {0xE0, 1},
                                {0x43, 37}, {0x23, 0x41}, {0x63, 0xA3}, {0x83, 0x27}, {0xE3, 2},
                                {0xC0, 5 << 1 | 1},
                                {0xA0, 0x34}, {0xB0, 0x01 | 4 << 2 | 0x20}}));
    EXPECT_EQ(vstate(0), Voice::FREE) << "an FM note starts no sample voice";
}

TEST_F(FmTest, LevelsScaleByTheMusicVolumeWithinTheirRange) {
    struct Case {
        std::int32_t volume;  // the opcode's; the music's is half
        std::uint8_t fm, level;
        int first, second;
    } cases[] = {
        {128, 0, 20, 20, 20},    // 64: unchanged
        {0, 0, 20, 63, 63},      // silent
        {254, 0, 20, 0, 0},      // 127 would give -22
        {64, 1, 20, 20, 42},     // the first operator of an FM pair keeps its level
    };
    for (const Case& c : cases) {
        fresh();
        Pattern p;
        p.at(0, 0, {428, 1});
        play_fm(p, {fm_item({.level = c.level, .fm = c.fm}, {.level = c.level})}, c.volume);
        tick();
        const Writes w = writes();
        ASSERT_GE(w.size(), 7u);
        EXPECT_EQ(w[1], (std::pair<int, int>{0x40, c.first})) << c.volume;
        EXPECT_EQ(w[6], (std::pair<int, int>{0x43, c.second})) << c.volume;
    }
}

TEST_F(FmTest, RhythmChannelsSetTheirBitsAndFixedChannelsAreChecked) {
    Pattern p;
    p.at(0, 0, {428, 1}).at(1, 1, {428, 2}).at(2, 0, {428, 3}).at(3, 2, {500, 3});
    play_fm(p, {fm_item({}, {}, 0, 0, 1, 7), fm_item({}, {}, 0, 0, 1, 6), fm_item({}, {}, 0, 0, 1, 12)});
    tick();
    Writes w = writes();
    // The snare: one operator at 0x14, no feedback register, then its bit.
    EXPECT_EQ(w.front(), (std::pair<int, int>{0xBD, 0x20}));
    EXPECT_EQ(w[1].first, 0x54);
    EXPECT_EQ(w.size(), 1 + 5 + 2u);
    EXPECT_EQ(w[w.size() - 2], (std::pair<int, int>{0xB7, 0}));
    EXPECT_EQ(w.back(), (std::pair<int, int>{0xBD, 0x28}));
    tick();
    w = writes();
    EXPECT_EQ(w.back(), (std::pair<int, int>{0xBD, 0x38})) << "the bass drum's bit beside the snare's";
    EXPECT_NE(std::find(w.begin(), w.end(), std::pair<int, int>{0xC6, 0x01}), w.end()) << "the bass drum has two operators";
    // Fixed channel 12 is beyond the 11: the note plays on its music channel,
    // and the snare it took over on channel 1 is let go.
    tick();
    w = writes();
    EXPECT_EQ(w.front(), (std::pair<int, int>{0xBD, 0x30}));
    EXPECT_EQ(w.back(), (std::pair<int, int>{0xB0, 0x31}));
    // A period not among the 36 notes plays nothing.
    tick();
    w = writes();
    EXPECT_EQ(w.front(), (std::pair<int, int>{0xB2, 0}));
    EXPECT_NE(w.back().first, 0xB2);
    EXPECT_NE(w.back().first, 0xA2);
}

// The register writes of a note, played on the game's emulator, sound at
// the note's pitch: F-number 0x134 in block 4 is 308 * 49,716 / 2^16 Hz.
TEST_F(FmTest, NoteSoundsAtItsPitchOnTheEmulator) {
    Pattern p;
    p.at(0, 0, {428, 1});
    play_fm(p, {fm_item({.level = 63, .fm = 1}, {.level = 0})});
    tick();
    platform::FmChip chip(platform::kDeviceRate);
    std::vector<std::int16_t> frames(2 * platform::kDeviceRate);
    EXPECT_FALSE(chip.render(frames)) << "silent before its first write";
    for (const auto& [reg, value] : writes()) {
        chip.out(kFmIndexPort, static_cast<std::uint8_t>(reg));
        chip.out(kFmDataPort, static_cast<std::uint8_t>(value));
    }
    ASSERT_TRUE(chip.render(frames));
    int crossings = 0, peak = 0;
    for (std::size_t i = 2; i < frames.size(); i += 2) {
        if ((frames[i - 2] < 0) != (frames[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs(static_cast<int>(frames[i])));
    }
    EXPECT_GT(peak, 1000);
    const double hz = crossings / 2.0, want = 308 * 49716.0 / 65536;
    EXPECT_NEAR(hz, want, want * 0.01);
}

}  // namespace
}  // namespace orvane

// A game whose main program holds a module and its instruments as items,
// plays it through the music opcodes, and lets the test run the music's
// ticks by hand and read the four music voices.
#pragma once

#include <array>
#include <vector>

#include "sound/mix_state.h"
#include "sound/module.h"
#include "sound/music.h"
#include "sound/music_tables.h"
#include "tests/sound/sound_fixture.h"

namespace orvane::test {

struct Note {
    std::uint16_t period = 0;
    std::uint8_t instrument = 0, effect = 0, param = 0;
};

// A pattern: 64 rows of 4 notes, empty unless set.
struct Pattern {
    std::array<std::array<Note, 4>, 64> rows{};
    Pattern& at(int row, int channel, Note n) {
        rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(channel)] = n;
        return *this;
    }
};

// The module's item: kind byte 0, the module 6 bytes in; `cut` bytes fewer
// than its patterns need.
inline Bytes module_item(const std::vector<std::uint8_t>& orders, const std::vector<Pattern>& patterns,
                         std::size_t cut = 0, std::uint8_t kind = 0) {
    Bytes b(6 + Module::kPatterns + Module::kPatternSize * patterns.size(), 0);
    b[0] = kind;
    b[6] = static_cast<std::uint8_t>(orders.size());
    std::copy(orders.begin(), orders.end(), b.begin() + 6 + Module::kOrders);
    std::copy_n("M.K.", 4, b.begin() + 6 + 130);
    for (std::size_t p = 0; p < patterns.size(); ++p)
        for (std::size_t r = 0; r < 64; ++r)
            for (std::size_t c = 0; c < 4; ++c) {
                const Note& n = patterns[p].rows[r][c];
                std::uint8_t* q = &b[6 + Module::pattern(static_cast<std::uint32_t>(p)) + r * 16 + c * 4];
                q[0] = static_cast<std::uint8_t>((n.instrument & 0xF0) | (n.period >> 8));
                q[1] = static_cast<std::uint8_t>(n.period);
                q[2] = static_cast<std::uint8_t>((n.instrument & 15) << 4 | (n.effect & 15));
                q[3] = n.param;
            }
    b.resize(b.size() - cut);
    return b;
}

// A sample instrument's item: its kind, size, loop and 8-bit data.
inline Bytes instrument_item(const Bytes& data, std::uint32_t loop_start = 0, std::uint32_t loop_end = 0,
                             std::int64_t size = -1, std::uint8_t kind = InstrumentItem::SAMPLE_8) {
    Bytes b(InstrumentItem::kData + data.size(), 0);
    b[0] = kind;
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(InstrumentItem::size.off, size < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(size));
    put32(InstrumentItem::loop_start.off, loop_start);
    put32(InstrumentItem::loop_end.off, loop_end);
    std::copy(data.begin(), data.end(), b.begin() + InstrumentItem::kData);
    return b;
}

// The play opcode's music parameters.
struct MusicPlay {
    std::int32_t volume = 128, fade_in = 0, hold = 30000, fade_out = 0;
};

class MusicFixture : public SoundGameFixture {
protected:
    // Item 0 is the module, items 1.. the instruments in slots 0..
    void play_module(const Bytes& module, const std::vector<Bytes>& instruments, MusicPlay p = MusicPlay()) {
        std::vector<Bytes> items{module};
        items.insert(items.end(), instruments.begin(), instruments.end());
        const auto n = static_cast<std::int32_t>(instruments.size());
        play(
            [&](Asm& a) {
                for (std::int32_t i = 0; i < n; ++i) a.op("mus_op_set_instrument", {this->n(i), this->n(i + 1), this->n(0)});
                a.op("mus_op_play", {this->n(0), this->n(p.volume), this->n(0), this->n(p.fade_in), this->n(p.hold),
                                     this->n(p.fade_out)});
            },
            std::move(items));
        turn();
    }
    // Main's item n.
    Addr item(std::uint32_t n) {
        const Addr prog = m().get(k().main_ctx, Entity::program);
        const Addr slot = prog + Program::kSlots + 4 * n;
        return slot + static_cast<Addr>(m().s32(slot));
    }
    Addr data_of(std::uint32_t n) { return item(n) + InstrumentItem::kData; }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) mus_tick(k());
    }
    const MusicState& music() { return k().snd->music; }

    // Music channel c's voice.
    Addr voice(int c) { return snd_voice(k(), kFirstMusicVoice + c); }
    std::uint32_t step(int c) { return m().get(voice(c), Voice::step_int) << 16 | m().get(voice(c), Voice::step_frac) >> 16; }
    std::uint8_t volume(int c) { return m().get(voice(c), Voice::left); }
    std::uint8_t vstate(int c) { return m().load8_acquire(voice(c) + Voice::state.off); }
    static std::uint32_t step_of(std::uint32_t period) { return 15'745'440u / period; }
};

}  // namespace orvane::test

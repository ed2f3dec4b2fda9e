/*
 * Turns instruments and notes into register writes on the FM chip, sent through the host's port
 * calls. Register writes here go through fm_write, which also records the value in the kernel's
 * shadow array. The rhythm channels share one key register, so their note on and note off read
 * that shadow, change one bit and write the whole byte back. Loading an instrument first silences
 * the channel, then sets its operators, and last starts the note.
 */
#include "sound/fm.h"

#include <algorithm>
#include <array>

#include "kernel/kernel.h"
#include "sound/mix_state.h"
#include "sound/module.h"

namespace orvane {

namespace {

namespace F = FmInstrument;

// The operator offsets of each channel; one for the rhythm channels 7..10.
constexpr std::array<std::array<int, 2>, kFmChannels> kOperators = {{{0x00, 0x03},
                                                                     {0x01, 0x04},
                                                                     {0x02, 0x05},
                                                                     {0x08, 0x0B},
                                                                     {0x09, 0x0C},
                                                                     {0x0A, 0x0D},
                                                                     {0x10, 0x13},
                                                                     {0x14, -1},
                                                                     {0x12, -1},
                                                                     {0x15, -1},
                                                                     {0x11, -1}}};

// The F-numbers of one octave; the 36 notes take blocks 3, 4 and 5.
constexpr std::array<std::uint16_t, 12> kFnumbers = {0x134, 0x147, 0x15A, 0x16F, 0x184, 0x19C,
                                                     0x1B4, 0x1CE, 0x1E9, 0x207, 0x225, 0x246};

// The low five bits of this register are the drums' keys, and bit 5 keeps the chip in rhythm mode,
// so it goes into each write.
constexpr std::uint8_t kRhythm = 0xBD, kRhythmOn = 0x20;

// Channel 6 gives 0x10 and each later channel the next lower bit, down to 0x01 for channel 10. The
// caller must pass a rhythm channel.
std::uint8_t rhythm_bit(int channel) { return static_cast<std::uint8_t>(0x10 >> (channel - kFmMelodic)); }

}  // namespace

void fm_write(Kernel& k, std::uint8_t reg, std::uint8_t value) {
    HostAudio& a = *k.host.audio;
    a.fm_out(kFmIndexPort, reg);
    // The values read are dropped: the reads only pass the time the chip needs after an index
    // write, and the 23 below the longer time after a data write.
    for (int i = 0; i < 4; ++i) a.fm_in(kFmIndexPort);
    a.fm_out(kFmDataPort, value);
    for (int i = 0; i < 23; ++i) a.fm_in(kFmIndexPort);
    k.snd->fm_shadow[reg] = value;
}

// The chip's registers cannot be read back, so this is the only source of their state; a register
// not yet written answers 0.
std::uint8_t fm_read(const Kernel& k, std::uint8_t reg) { return k.snd->fm_shadow[reg]; }

void fm_set_operator(Kernel& k, std::uint8_t op, std::span<const std::uint8_t, 13> b, bool first,
                     std::int32_t music_volume) {
    // The chip's level is an attenuation, 0 loudest and 63 silent, so the volume scales its
    // distance from 63. Level 10 at volume 32 gives 63 - (53 * 32 >> 6) = 37. An FM pair's first
    // operator shapes the tone, not the loudness, and keeps its level.
    std::int32_t level = b[F::level] & 63;
    // Kept in 0..63: a music volume above 64 would make it negative.
    if (!(first && b[F::fm] == 1)) level = std::clamp(63 - (((63 - level) * music_volume) >> 6), 0, 63);
    const auto u8 = [](std::int32_t v) { return static_cast<std::uint8_t>(v); };
    fm_write(k, u8(0x40 + op), u8((b[F::ksl] & 3) << 6 | level));
    fm_write(k, u8(0x20 + op),
             u8((b[F::multiplier] & 15) | (b[F::envelope] & 1) << 5 | (b[F::tremolo] & 1) << 7 |
                (b[F::vibrato] & 1) << 6 | (b[F::ksr] & 1) << 4));
    fm_write(k, u8(0x60 + op), u8((b[F::attack] & 15) << 4 | (b[F::decay] & 15)));
    fm_write(k, u8(0x80 + op), u8((b[F::sustain] & 15) << 4 | (b[F::release] & 15)));
}

void fm_set_instrument(Kernel& k, int channel, std::span<const std::uint8_t, 30> data, int note,
                       std::int32_t music_volume) {
    if (channel < 0 || channel >= kFmChannels) return;
    // The key goes off first, so that the old note does not sound through a half-changed
    // instrument.
    fm_note_off(k, channel);
    std::array<std::uint8_t, 13> ops[2];
    std::copy_n(data.begin() + F::kOperators, 13, ops[0].begin());
    std::copy_n(data.begin() + F::kOperators + F::kOperatorSize, 13, ops[1].begin());
    ops[1][F::fm] = ops[0][F::fm];
    const auto& offs = kOperators[static_cast<std::size_t>(channel)];
    for (int i = 0; i < 2; ++i) {
        if (offs[i] < 0) continue;
        const auto op = static_cast<std::uint8_t>(offs[i]);
        fm_set_operator(k, op, ops[i], i == 0, music_volume);
        fm_write(k, static_cast<std::uint8_t>(0xE0 + op), data[F::waveforms + i] & 3);
    }
    // Feedback and connection belong to the channel and come from the
    // first operator; only the channels with two operators have them.
    if (channel <= kFmMelodic)
        fm_write(k, static_cast<std::uint8_t>(0xC0 + channel),
                 static_cast<std::uint8_t>((ops[0][F::feedback] & 7) << 1 | (ops[0][F::fm] == 0 ? 1 : 0)));
    // A note of -1 fails the range check there, which leaves the instrument loaded and the channel
    // silent.
    fm_note_on(k, channel, note);
}

void fm_note_on(Kernel& k, int channel, int note) {
    if (channel < 0 || channel >= kFmChannels || note < 0 || note >= 36) return;
    const auto ch = static_cast<std::uint8_t>(channel);
    if (channel < kFmMelodic) {
        // Note 14 takes entry 2, 0x15A, in block 4: the low register gets 0x5A and the high one
        // 0x01 | 0x10 | 0x20 = 0x31. The high one goes last because its 0x20 is the key, which
        // must find the pitch complete.
        const std::uint16_t f = kFnumbers[static_cast<std::size_t>(note % 12)];
        const int block = 3 + note / 12;
        fm_write(k, static_cast<std::uint8_t>(0xA0 + ch), static_cast<std::uint8_t>(f & 0xFF));
        fm_write(k, static_cast<std::uint8_t>(0xB0 + ch), static_cast<std::uint8_t>((f >> 8) | block << 2 | 0x20));
        return;
    }
    fm_write(k, static_cast<std::uint8_t>(0xB0 + ch), 0);
    // The other drums' bits are kept. A drum whose bit is already set does not strike again, so a
    // repeat needs fm_note_off first.
    fm_write(k, kRhythm, static_cast<std::uint8_t>(fm_read(k, kRhythm) | rhythm_bit(channel) | kRhythmOn));
}

void fm_note_off(Kernel& k, int channel) {
    if (channel < 0 || channel >= kFmChannels) return;
    if (channel < kFmMelodic) {
        // This clears the block and the top F-number bits along with the key; fm_note_on writes
        // them all again.
        fm_write(k, static_cast<std::uint8_t>(0xB0 + channel), 0);
        return;
    }
    fm_write(k, kRhythm, static_cast<std::uint8_t>((fm_read(k, kRhythm) & ~rhythm_bit(channel)) | kRhythmOn));
}

}  // namespace orvane

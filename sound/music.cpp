// The player runs on the timer thread, one tick per mixer call; the
// opcodes that start, fade and stop it run on the main thread. Both hold
// the mixer's block lock for all they do, so a tick sees a whole start or
// stop. Every byte of a module or an instrument is read through the
// checked accessors, and its bounds come from the program that holds it.
#include "sound/music.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "kernel/kernel.h"
#include "sound/fm.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"
#include "sound/module.h"
#include "sound/music_tables.h"
#include "sound/sound_obj.h"
#include "sound/voice.h"

namespace orvane {

namespace {

namespace M = Module;
namespace IS = InstrumentSlot;
namespace II = InstrumentItem;

// The first two bound the period slides. kStepPeriods is the number of entries in the step table,
// whose entry 0 is built but not looked up.
constexpr std::uint16_t kMinPeriod = 113, kMaxPeriod = 856, kStepPeriods = 1024;
// The loop start of a sample without a loop. It must stay unshifted when a compaction moves the
// sample.
constexpr Addr kNone = 0xFFFFFFFF;

// Shared by the timer thread and the main thread, so callers hold k.snd->block while they use the
// reference.
MusicState& player(Kernel& k) { return k.snd->music; }

std::uint32_t step_of(const Kernel& k, std::uint32_t period) {
    // A period outside the step table plays at its nearest end.
    period = std::clamp<std::uint32_t>(period, 1, kStepPeriods - 1);
    // The table holds one 32-bit step per period, written by mus_build_steps, hence the factor 4.
    return k.mem.u32(k.snd->period_table + 4 * period);
}

// The mask keeps the finetune within 16 rows. Values with bit 3 set are the negative finetunes.
const std::array<std::uint16_t, kNotes>& row_of(const Channel& c) { return kPeriods[c.finetune & 15]; }

// The index of the first finetune-0 period not above p; the last note for
// a period below them all.
int note_index(std::uint16_t p) {
    for (int i = 0; i < kNotes; ++i)
        if (kPeriods[0][static_cast<std::size_t>(i)] <= p) return i;
    return kNotes - 1;
}

// Scales a channel volume of 0 to 64 by the music volume. With 32 and a music volume of 60 the
// voice gets 32 * 60 / 64 = 30; 64 at 127 would give 127 and is cut to 95.
std::uint8_t voice_volume(const MusicState& s, std::int32_t volume) {
    return static_cast<std::uint8_t>(std::clamp((volume * s.volume) >> 6, 0, 95));
}

// The period is passed apart from c.period so that vibrato, arpeggio and glissando can sound
// another pitch while the channel keeps its own.
void set_step(Kernel& k, const Channel& c, std::uint32_t period) { snd_voice_step(k, c.voice, step_of(k, period)); }

// As with set_step, the volume is an argument so that tremolo can sound a level that is not stored
// in c.volume.
void set_volume(Kernel& k, const MusicState& s, const Channel& c, std::int32_t volume) {
    snd_voice_volume(k, c.voice, voice_volume(s, volume));
}

// Plays the channel's current sample from its start. A start of 0 means an empty instrument or a
// sample that a compaction freed, and then the voice is left as it was.
void start_voice(Kernel& k, const MusicState& s, Channel& c) {
    // An FM note starts no sample voice on its bytes.
    if (c.fm || c.start == 0) return;
    snd_voice_sample(k, c.voice, c.start, c.loop_start, c.end);
    // The kind has to be set before snd_voice_on, which checks the sample's bounds in the width of
    // the voice's kind.
    k.mem.set(c.voice, Voice::kind, Voice::KIND_8);
    snd_voice_step(k, c.voice, step_of(k, c.period));
    snd_voice_volume(k, c.voice, voice_volume(s, c.volume));
    snd_voice_on(k, c.voice);
}

// The caller holds the block lock. Stopping twice does no harm, and each channel keeps its voice
// for the next start.
void stop_locked(Kernel& k) {
    MusicState& s = player(k);
    // Kept before s.fm is cleared, because the loop below still needs it to release the FM notes.
    const bool fm = s.fm;
    s.playing = false;
    s.fading_out = false;
    s.fm = false;
    for (Channel& c : s.channels) {
        if (c.voice != 0) snd_voice_off(k, c.voice);
        if (fm && c.fm_channel >= 0) fm_note_off(k, c.fm_channel);
        c.fm_channel = -1;
    }
}

// The row pointer to pattern n at row r; false (the music stopped) when
// the pattern is not inside the module's program.
bool go_to(Kernel& k, MusicState& s, std::uint8_t order, std::uint32_t r) {
    const std::uint32_t pattern = M::pattern(s.orders[order & 127]);
    if (std::uint64_t{pattern} + M::kPatternSize > s.module_bytes) {
        stop_locked(k);
        return false;
    }
    // Both are offsets from the module's start, not addresses, so they stay right when a
    // compaction moves the module. Order entry 2 at row 5 gives pattern 134 + 2048 = 2182 and row
    // 2182 + 80 = 2262.
    s.pattern = pattern;
    s.row = pattern + r * M::kRowSize;
    return true;
}

// Building the instrument table from the slots. A sample is cut to the
// image that holds it; a loop end past the sample or not after its start
// is no loop.
void load_instruments(Kernel& k, MusicState& s) {
    Memory& m = k.mem;
    // Instrument 0 stands for none, so instrument i comes from slot i - 1. Each entry is cleared
    // first, and a slot that fails a check below leaves it empty.
    for (std::uint32_t i = 1; i < IS::kCount; ++i) {
        Instrument& in = s.instruments[i];
        in = Instrument{};
        const Addr data = m.get(k.statics.instrument_slots + (i - 1) * IS::kSize, IS::data);
        // Covers the empty slot, and keeps the subtraction below from wrapping.
        if (data < II::kData) continue;
        const Addr item = data - II::kData;
        const Addr end = snd_image_end(k, item);
        // Past this check end - data cannot wrap, which the size tests below depend on.
        if (end == 0 || end < data) continue;
        const std::uint8_t kind = m.get(item, II::kind);
        if (kind == II::FM) {
            // row_fm later reads all 30 bytes from in.start, so a shorter item is not accepted.
            if (end - data < FmInstrument::kSize) continue;
            in.start = data;
            in.end = data + FmInstrument::kSize;
            in.fm = true;
            continue;
        }
        const std::uint32_t size = std::min(m.get(item, II::size), end - data);
        if (size == 0) continue;
        in.start = data;
        in.end = data + size;
        const std::uint32_t ls = m.get(item, II::loop_start), le = m.get(item, II::loop_end);
        // With a loop the sample ends at the loop's end and the bytes after it are dropped: size
        // 1000 and a loop from 200 to 600 give loop_start data + 200 and end data + 600.
        if (ls != 0 && le > ls && le <= size) {
            in.loop_start = data + ls;
            in.end = data + le;
        }
    }
}

// ProTracker's tone-portamento target, with its one-note correction for
// the negative finetunes.
void set_porta_target(Channel& c, std::uint16_t p) {
    const auto& row = row_of(c);
    int i = 0;
    while (i < kNotes - 1 && row[static_cast<std::size_t>(i)] > p) ++i;
    // One entry back is the next longer period, a note lower.
    if ((c.finetune & 8) != 0 && i > 0) --i;
    c.porta_target = row[static_cast<std::size_t>(i)];
    c.porta_dir = c.porta_target < c.period ? 1 : 0;
    // A target of 0 means that there is no slide to do, as porta reads it.
    if (c.porta_target == c.period) c.porta_target = 0;
}

// Moves the period one step towards the target without overshooting: from 400 to 428 at speed 10
// it takes 410, 420 and then 428, where the slide ends.
void porta(Kernel& k, Channel& c) {
    if (c.porta_target == 0) return;
    if (c.period < c.porta_target) {
        c.period = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.period + c.porta_speed, c.porta_target));
    } else {
        // The subtraction is signed, so a speed larger than the period goes below zero and is
        // caught by the target instead of wrapping.
        c.period = static_cast<std::uint16_t>(std::max<std::int32_t>(c.period - c.porta_speed, c.porta_target));
    }
    if (c.period == c.porta_target) c.porta_target = 0;
    std::uint32_t heard = c.period;
    // With glissando only the sounded pitch snaps to a note of the row. c.period keeps the exact
    // value, or small steps would never add up to the next note.
    if (c.gliss != 0) {
        const auto& row = row_of(c);
        for (const std::uint16_t p : row)
            if (p <= c.period) {
                heard = p;
                break;
            }
    }
    set_step(k, c, heard);
}

// The size of the wave at a position: bits 2 to 6 pick one of 32 points, and bit 7 is the half of
// the cycle, from which the callers take the sign. For the ramp, position 0x14 is point 5 and
// gives 40, and 0x94 gives 255 - 40 = 215.
std::int32_t wave_value(std::uint8_t waveform, std::uint8_t pos) {
    const std::uint32_t i = (pos >> 2) & 31;
    switch (waveform & 3) {
        case 0: return kVibratoSine[i];
        case 1: return (pos & 0x80) != 0 ? 255 - static_cast<std::int32_t>(i << 3) : static_cast<std::int32_t>(i << 3);
        default: return 255;
    }
}

// The low nibble of vib_cmd is the depth and the high one the speed. A wave value of 255 at depth
// 4 moves the sounded period by 1020 >> 7 = 7; c.period itself does not change.
void vibrato(Kernel& k, Channel& c) {
    const std::int32_t delta = (wave_value(c.wave_control, c.vib_pos) * (c.vib_cmd & 15)) >> 7;
    const std::int32_t p = (c.vib_pos & 0x80) != 0 ? c.period - delta : c.period + delta;
    set_step(k, c, static_cast<std::uint32_t>(std::max(p, 1)));
    // The 8-bit position wraps by itself, which closes the cycle: speed 8 adds 32 a tick, a full
    // wave in 8 ticks.
    c.vib_pos = static_cast<std::uint8_t>(c.vib_pos + ((c.vib_cmd >> 4) << 2));
}

// Works like vibrato, but with the high nibble of wave_control as its waveform, and on the volume.
void tremolo(Kernel& k, const MusicState& s, Channel& c) {
    const std::int32_t delta = (wave_value(c.wave_control >> 4, c.trem_pos) * (c.trem_cmd & 15)) >> 7;
    const std::int32_t v = std::clamp((c.trem_pos & 0x80) != 0 ? c.volume - delta : c.volume + delta, 0, 64);
    set_volume(k, s, c, v);
    c.trem_pos = static_cast<std::uint8_t>(c.trem_pos + ((c.trem_cmd >> 4) << 2));
}

void volume_slide(Kernel& k, const MusicState& s, Channel& c, std::uint8_t param) {
    c.slide_memory = param;
    // The upward nibble wins when both are set: 0x23 raises the volume by 2 and ignores the 3.
    if ((param >> 4) != 0) c.volume = std::min(c.volume + (param >> 4), 64);
    else c.volume = std::max(c.volume - (param & 15), 0);
    set_volume(k, s, c, c.volume);
}

// Cycles through three pitches by the tick: the channel's own, then up by the high nibble, then up
// by the low one. 0x47 sounds the note, 4 semitones above and 7 above, held at the row's last
// note.
void arpeggio(Kernel& k, const MusicState& s, Channel& c, std::uint8_t param) {
    const int t = s.tick % 3;
    if (t == 0) {
        set_step(k, c, c.period);
        return;
    }
    const auto& row = row_of(c);
    // A period below the row's last entry is left alone.
    for (int i = 0; i < kNotes; ++i) {
        if (row[static_cast<std::size_t>(i)] > c.period) continue;
        const int up = t == 1 ? param >> 4 : param & 15;
        set_step(k, c, row[static_cast<std::size_t>(std::min(i + up, kNotes - 1))]);
        return;
    }
}

// The extended effects; `row` on the row's own tick.
void extended(Kernel& k, MusicState& s, Channel& c, std::uint8_t param, bool row) {
    const std::uint8_t x = param & 15;
    const bool has_period = M::note_period(c.note.data()) != 0;
    switch (param >> 4) {
        case 0x1:
            // The fine slides act once per row, whatever the speed, where effects 1 and 2 act on
            // the ticks between rows.
            if (row) {
                c.period = static_cast<std::uint16_t>(std::max<std::int32_t>(c.period - x, kMinPeriod));
                set_step(k, c, c.period);
            }
            break;
        case 0x2:
            if (row) {
                c.period = static_cast<std::uint16_t>(std::min<std::int32_t>(c.period + x, kMaxPeriod));
                set_step(k, c, c.period);
            }
            break;
        case 0x3: c.gliss = x; break;
        case 0x4: c.wave_control = static_cast<std::uint8_t>((c.wave_control & 0xF0) | x); break;
        case 0x5: c.finetune = x; break;
        case 0x7: c.wave_control = static_cast<std::uint8_t>((c.wave_control & 0x0F) | x << 4); break;
        case 0x9:
            // Also keeps the remainder below from dividing by zero.
            if (x == 0) break;
            // On the row itself a note with a period was already started by row_channel. After
            // that, x = 3 restarts the sample on ticks 3, 6 and so on.
            if (row ? !has_period : s.tick % x == 0) start_voice(k, s, c);
            break;
        case 0xA:
            // Shifted into the high nibble, x slides the volume up; case 0xB passes it in the low
            // nibble to slide down.
            if (row) volume_slide(k, s, c, static_cast<std::uint8_t>(x << 4));
            break;
        case 0xB:
            if (row) volume_slide(k, s, c, x);
            break;
        case 0xC:
            // The tick is 0 on the row itself, so x = 0 silences the note at once. An x not below
            // the speed is never reached.
            if (s.tick == x) {
                c.volume = 0;
                set_volume(k, s, c, 0);
            }
            break;
        case 0xD:
            // The second half of a delayed note: row_channel has set the sample and period without
            // starting the voice.
            if (!row && s.tick == x && has_period) start_voice(k, s, c);
            break;
        case 0xF:
            // Only a counter advances: nothing is heard.
            c.invert_speed = x;
            c.invert_count = static_cast<std::uint8_t>(c.invert_count + x);
            break;
        default: break;
    }
}

void row_effect(Kernel& k, MusicState& s, Channel& c) {
    const std::uint8_t* n = c.note.data();
    const std::uint8_t param = n[3];
    switch (M::note_effect(n)) {
        case 0xB:
            // The order byte passes the 128 orders unmasked.
            s.order = static_cast<std::uint8_t>((param - 1) & 127);
            // Channels are taken in order, so a row break on an earlier channel is lost here,
            // while one on a later channel still sets the row in the new order.
            s.break_row = 0;
            s.break_flag = true;
            break;
        case 0xD: {
            // The parameter holds two decimal digits, so 0x12 means row 12.
            const std::uint32_t r = 10u * (param >> 4) + (param & 15);
            s.break_row = r >= 63 ? 0 : r;
            s.break_flag = true;
            break;
        }
        case 0xC: {
            c.volume = std::min<std::int32_t>(param, 64);
            // The instrument's own volume too, by the low nibble of its
            // number; instrument 0 is none.
            const std::uint8_t ins = n[2] >> 4;
            if (ins != 0) s.instruments[ins].volume = static_cast<std::uint8_t>(c.volume);
            set_volume(k, s, c, c.volume);
            break;
        }
        // With a row_speed of 16 the parameter is the number of ticks per row. A result of 0 makes
        // the next tick stop the music.
        case 0xF: s.speed = (param * k.snd->row_speed) >> 4; break;
        case 0xE: extended(k, s, c, param, true); break;
        case 0x9: break;
        // Returns to the channel's own pitch, ending what vibrato, arpeggio or glissando left
        // sounding.
        default: set_step(k, c, c.period); break;
    }
}

// Matching a period exactly against the 36 notes: -1 for none.
int fm_note_of(std::uint16_t p) {
    for (int i = 0; i < kNotes; ++i)
        if (kPeriods[0][static_cast<std::size_t>(i)] == p) return i;
    return -1;
}

void row_fm(Kernel& k, MusicState& s, Channel& c, int channel, std::uint8_t ins) {
    const Instrument& in = s.instruments[ins];
    if (!in.fm) return;
    std::array<std::uint8_t, FmInstrument::kSize> data{};
    k.mem.read(in.start, data);
    int ch = channel;
    // A fixed channel beyond the synthesiser's plays on the music channel.
    if (data[FmInstrument::fixed_flag] != 0 && data[FmInstrument::fixed_channel] < kFmChannels)
        ch = data[FmInstrument::fixed_channel];
    // The old channel must be released before fm_channel forgets it, as stop_locked releases only
    // the channel recorded there.
    if (c.fm_channel >= 0 && c.fm_channel != ch) fm_note_off(k, c.fm_channel);
    c.fm_channel = ch;
    fm_set_instrument(k, ch, data, fm_note_of(M::note_period(c.note.data())), s.volume);
}

// A new row on one channel.
void row_channel(Kernel& k, MusicState& s, int index, const std::uint8_t* note) {
    Channel& c = s.channels[static_cast<std::size_t>(index)];
    // This looks at the previous row's note, so it must come before the new one is copied in.
    if (c.note[0] == 0 && c.note[1] == 0 && c.note[2] == 0) set_step(k, c, c.period);
    std::copy_n(note, 4, c.note.begin());
    // A number beyond the 31 instruments is none.
    std::uint8_t ins = M::note_instrument(note);
    if (ins >= IS::kCount) ins = 0;
    // An instrument number alone changes the sample and volume but starts no sample voice; that
    // takes a period. Without a number the channel keeps what it had.
    if (ins != 0) {
        const Instrument& in = s.instruments[ins];
        c.start = in.start;
        c.end = in.end;
        c.loop_start = in.loop_start;
        c.finetune = in.finetune;
        c.volume = in.volume;
        c.fm = in.fm;
        set_volume(k, s, c, c.volume);
        if (s.fm) row_fm(k, s, c, index, ins);
    }
    const std::uint16_t period = M::note_period(note);
    const std::uint8_t effect = M::note_effect(note), param = note[3];
    if (period != 0) {
        // Set before the period is looked up below. Left to row_effect, the new finetune would
        // come too late for this note.
        if (effect == 0xE && (param >> 4) == 0x5) c.finetune = param & 15;
        // For a tone portamento the period is only a target: the voice is not restarted and goes
        // on from its present pitch.
        if (effect == 0x3 || effect == 0x5) {
            set_porta_target(c, period);
            row_effect(k, s, c);
            return;
        }
        // The module's period is matched in the finetune-0 row, and the same note is then taken
        // from the channel's own row.
        c.period = row_of(c)[static_cast<std::size_t>(note_index(period))];
        // A delayed note has its period set but is not started; extended starts it on its tick.
        if (effect == 0xE && (param >> 4) == 0xD) {
            row_effect(k, s, c);
            return;
        }
        if ((c.wave_control & 0x02) == 0) c.vib_pos = 0;
        if ((c.wave_control & 0x20) == 0) c.trem_pos = 0;
        start_voice(k, s, c);
    }
    row_effect(k, s, c);
}

void tick_channel(Kernel& k, MusicState& s, Channel& c) {
    const std::uint8_t* n = c.note.data();
    const std::uint8_t param = n[3];
    switch (M::note_effect(n)) {
        case 0x0: arpeggio(k, s, c, param); break;
        case 0x1:
            c.period = static_cast<std::uint16_t>(std::max<std::int32_t>(c.period - param, kMinPeriod));
            set_step(k, c, c.period);
            break;
        case 0x2:
            c.period = static_cast<std::uint16_t>(std::min<std::int32_t>(c.period + param, kMaxPeriod));
            set_step(k, c, c.period);
            break;
        case 0x3:
            // The speed is remembered and the parameter cleared in the channel's copy of the note,
            // not in the module. A parameter of 0 thus goes on at the earlier speed.
            if (param != 0) {
                c.porta_speed = param;
                c.note[3] = 0;
            }
            porta(k, c);
            break;
        case 0x4:
            // A zero nibble keeps the earlier depth or speed, so 0x40 changes only the speed.
            if ((param & 15) != 0) c.vib_cmd = static_cast<std::uint8_t>((c.vib_cmd & 0xF0) | (param & 15));
            if ((param >> 4) != 0) c.vib_cmd = static_cast<std::uint8_t>((c.vib_cmd & 0x0F) | (param & 0xF0));
            vibrato(k, c);
            break;
        // Here and in effect 6 the parameter belongs to the volume slide; the portamento or
        // vibrato goes on with its remembered values.
        case 0x5:
            porta(k, c);
            volume_slide(k, s, c, param);
            break;
        case 0x6:
            vibrato(k, c);
            volume_slide(k, s, c, param);
            break;
        case 0x7:
            if ((param & 15) != 0) c.trem_cmd = static_cast<std::uint8_t>((c.trem_cmd & 0xF0) | (param & 15));
            if ((param >> 4) != 0) c.trem_cmd = static_cast<std::uint8_t>((c.trem_cmd & 0x0F) | (param & 0xF0));
            tremolo(k, s, c);
            break;
        case 0xA: volume_slide(k, s, c, param); break;
        case 0xE: extended(k, s, c, param, false); break;
        default: set_step(k, c, c.period); break;
    }
}

// False when the fade ended the music.
bool fade_step(Kernel& k, MusicState& s) {
    // Without a requested fade the music passes through fade-in, hold and fade-out, each counted
    // in ticks, and then stops. A request skips straight to the fade-out. Only s.volume changes
    // here; a voice hears it when its volume is next set.
    if (!s.fading_out) {
        if (s.fade_in > 0) {
            --s.fade_in;
            // With a target of 100 over 10 ticks the first gives 100 - 90 + 1 = 11. The lower
            // bound of 1 on the length avoids a division by zero.
            s.volume = std::min(s.target_volume - s.fade_in * s.target_volume / std::max(s.fade_in_length, 1) + 1, 127);
            return true;
        }
        if (s.hold > 0) {
            --s.hold;
            return true;
        }
    }
    if (s.fade_out > 0) {
        --s.fade_out;
        // From 80 over 4 ticks the volume goes 61, 41, 21, 1, and the next tick stops the music.
        s.volume = std::min(s.fade_out * s.target_volume / std::max(s.fade_out_length, 1) + 1, 127);
        return true;
    }
    stop_locked(k);
    return false;
}

void tick_locked(Kernel& k) {
    MusicState& s = player(k);
    if (!s.playing || s.suspended) return;
    if (!fade_step(k, s)) return;
    // Without this a speed of 0 would read a new row on every tick.
    if (s.speed <= 0) {
        stop_locked(k);
        return;
    }
    // At speed 6, five ticks run the effects and the sixth reads a row. Since a start sets the
    // tick to 0, the first row also comes on the sixth tick.
    if (++s.tick < s.speed) {
        for (Channel& c : s.channels) tick_channel(k, s, c);
        return;
    }
    s.tick = 0;
    std::array<std::uint8_t, M::kRowSize> row{};
    k.mem.read(s.module + s.row, row);
    for (int i = 0; i < kMusicChannels && s.playing; ++i) row_channel(k, s, i, &row[static_cast<std::size_t>(4 * i)]);
    if (!s.playing) return;
    s.row += M::kRowSize;
    if (s.row < s.pattern + M::kPatternSize && !s.break_flag) return;
    std::uint8_t next = static_cast<std::uint8_t>((s.order + 1) & 127);
    // Only an exact match restarts the song, so a jump past its length plays on through order 127
    // before it wraps to 0.
    if (next == s.song_length) next = 0;
    s.order = next;
    // Taken out before it is cleared, so that the break counts for this change of pattern only.
    const std::uint32_t r = s.break_row;
    s.break_row = 0;
    s.break_flag = false;
    go_to(k, s, next, r);
}

// A compaction moves the addresses from low up to freed higher by `by`, and the `by` bytes from
// freed on are gone.
bool in_moved(Addr p, Addr low, Addr freed) { return p >= low && p < freed; }
bool in_freed(Addr p, Addr freed, std::uint32_t by) { return p >= freed && p - freed < by; }

}  // namespace

void mus_build_steps(Kernel& k) {
    for (std::uint32_t p = 0; p < kStepPeriods; ++p) k.mem.put32(k.snd->period_table + 4 * p, mus_step_of(p));
}

void mus_init(Kernel& k) {
    std::lock_guard g(k.snd->block);
    MusicState& s = player(k);
    s = MusicState{};
    // The voices are assigned only here; later starts carry them over.
    for (int i = 0; i < kMusicChannels; ++i) s.channels[static_cast<std::size_t>(i)].voice = snd_voice(k, kFirstMusicVoice + i);
    mus_build_steps(k);
}

void mus_tick(Kernel& k) {
    // Taken outside the try, so the lock is still held when the handler stores the fault and stops
    // the music.
    std::lock_guard g(k.snd->block);
    try {
        tick_locked(k);
    } catch (const MemFault& f) {
        // The timer thread has no catch of its own: the music stops and the
        // main thread says why.
        player(k).fault = f.describe();
        stop_locked(k);
    }
}

void mus_start(Kernel& k, Addr module) {
    mus_report(k);
    if (k.music_on.load(std::memory_order_relaxed) == 0 || k.snd->device.load(std::memory_order_acquire) == 0) return;
    std::lock_guard g(k.snd->block);
    int fm = 0;
    for (std::uint32_t i = 0; i < IS::kCount; ++i) {
        const Addr data = k.mem.get(k.statics.instrument_slots + i * IS::kSize, IS::data);
        // The address is tested before the kind is read, so a slot pointing outside mapped memory
        // is passed over instead of raising a fault.
        if (data >= II::kData && k.mem.mapped(data - II::kData, 1) && k.mem.get(data - II::kData, II::kind) == II::FM) ++fm;
    }
    // Three FM instruments or more select the synthesiser. mus_play takes the block lock again on
    // this thread, so the lock must allow that.
    mus_play(k, module, fm >= 3);
}

void mus_play(Kernel& k, Addr module, bool fm) {
    std::lock_guard g(k.snd->block);
    SoundState& snd = *k.snd;
    MusicState& s = player(k);
    // Comes before the module is checked, so the old music ends even when the new module is
    // refused.
    stop_locked(k);
    const Addr end = snd_image_end(k, module);
    // The module must hold at least the 134 bytes before its patterns, as the song length and
    // orders are read without a further check.
    if (end == 0 || end - module < M::kPatterns) return;
    s.module = module;
    s.module_bytes = end - module;
    s.fm = fm;
    s.order = 0;
    s.tick = 0;
    s.speed = (6 * snd.row_speed) >> 4;
    s.fade_in = s.fade_in_length = snd.fade_in;
    s.fade_out = s.fade_out_length = snd.fade_out;
    s.hold = snd.hold;
    s.fading_out = false;
    s.target_volume = s.volume = snd.music_volume / 2;
    s.break_row = 0;
    s.break_flag = false;
    s.song_length = k.mem.get(module, M::song_length);
    k.mem.read(module + M::kOrders, s.orders);
    for (Channel& c : s.channels) {
        const Addr v = c.voice;
        c = Channel{};
        c.voice = v;
    }
    // s.playing is set last, so a module whose first pattern is out of bounds, or a fault while
    // loading, leaves the music off.
    if (!go_to(k, s, 0, 0)) return;
    load_instruments(k, s);
    s.playing = true;
}

void mus_fade(Kernel& k, std::int32_t steps) { mus_fade_request(k, steps); }

void mus_fade_request(Kernel& k, std::int32_t steps) {
    std::lock_guard g(k.snd->block);
    MusicState& s = player(k);
    if (!s.playing) return;
    if (steps == 0) {
        stop_locked(k);
        return;
    }
    // A negative count becomes 0, which ends the music on the next tick.
    s.fade_out = s.fade_out_length = std::max(steps, 0);
    // The fade starts from the volume reached so far, so one that cuts into a fade-in makes no
    // jump to full volume.
    s.target_volume = s.volume;
    s.fading_out = true;
}

void mus_stop(Kernel& k) {
    std::lock_guard g(k.snd->block);
    stop_locked(k);
}

void mus_compact_begin(Kernel& k, Addr low, Addr freed, std::uint32_t by) {
    std::lock_guard g(k.snd->block);
    MusicState& s = player(k);
    Memory& m = k.mem;
    // With low 1000, freed 5000 and by 200, address 3000 becomes 3200, 5100 becomes 0, and 5200
    // stays.
    const auto follow = [&](Addr& p) {
        if (in_moved(p, low, freed)) p += by;
        else if (in_freed(p, freed, by)) p = 0;
    };
    // The slots are followed even when nothing plays, since the next start reads them.
    for (std::uint32_t i = 0; i < IS::kCount; ++i) {
        const Addr at = k.statics.instrument_slots + i * IS::kSize;
        Addr p = m.get(at, IS::data);
        // The slot points 16 bytes into its item.
        if (p >= II::kData) {
            Addr item = p - II::kData;
            follow(item);
            m.set(at, IS::data, item == 0 ? Addr{0} : item + II::kData);
        }
    }
    if (!s.playing) return;
    // A sample moves whole with its start; a freed one is gone.
    const auto follow_sample = [&](Addr& start, Addr& end, Addr& loop) {
        Addr to = start;
        follow(to);
        if (to == 0) {
            start = end = 0;
            loop = kNone;
            return false;
        }
        const Addr d = to - start;
        start = to;
        end += d;
        if (loop != kNone) loop += d;
        return true;
    };
    for (Instrument& in : s.instruments)
        if (in.start != 0 && !follow_sample(in.start, in.end, in.loop_start)) in = Instrument{};
    // Channels hold their own copies of the sample bounds, so they are followed apart from the
    // instruments. A start of 0 keeps start_voice from playing a freed sample.
    for (Channel& c : s.channels)
        if (c.start != 0) follow_sample(c.start, c.end, c.loop_start);
    Addr module = s.module;
    follow(module);
    if (module == 0) {
        stop_locked(k);
        return;
    }
    s.module = module;
    // The addresses already name the new places, so ticks must not read through them until
    // mus_compact_end.
    s.suspended = true;
}

void mus_compact_end(Kernel& k) {
    std::lock_guard g(k.snd->block);
    player(k).suspended = false;
}

void mus_report(Kernel& k) {
    std::string why;
    {
        std::lock_guard g(k.snd->block);
        // The swap also empties the fault, so it is reported once. The log is written after the
        // lock is released, so the timer thread does not wait for it.
        why.swap(player(k).fault);
    }
    if (!why.empty()) k.host.log->log("the music stopped: " + why);
}

}  // namespace orvane

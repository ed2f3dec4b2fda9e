// The lines are summed after the mixer, on the timer thread, so that the
// CD and the synthesiser play whether or not the effects are on.
#include "sound/lines.h"

#include <algorithm>
#include <vector>

#include "kernel/kernel.h"
#include "sound/mix_state.h"

namespace orvane {

namespace {

TimerShared<std::uint32_t>& level_of(SoundState& s, Line line) {
    return line == Line::WAVE ? s.line_wave : line == Line::CD ? s.line_cd : s.line_synth;
}

// Sums are made in 32 bits and clipped here, so 30000 + 10000 gives 32767 instead of wrapping to a
// negative sample.
std::int16_t saturate(std::int32_t v) { return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767)); }

// An odd last byte makes no sample, and write_samples leaves it as it was.
void read_samples(std::span<const std::uint8_t> b, std::vector<std::int16_t>& s) {
    s.resize(b.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(le16(&b[2 * i]));
}

void write_samples(const std::vector<std::int16_t>& s, std::span<std::uint8_t> b) {
    for (std::size_t i = 0; i < s.size(); ++i) put_le16(&b[2 * i], static_cast<std::uint16_t>(s[i]));
}

// Adds a line's block into `sum` at its level.
void add_line(std::vector<std::int16_t>& sum, std::vector<std::int16_t>& line, std::uint32_t level) {
    // The line's buffer is scaled in place, so it must be filled anew before it serves another
    // line.
    snd_line_scale(line, level);
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = saturate(sum[i] + line[i]);
}

}  // namespace

void snd_set_volumes(Kernel& k, std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth) {
    k.host.audio->mixer(master, wave, cd, synth);
}

void snd_set_line(Kernel& k, Line line, std::uint32_t level) {
    // Levels above the maximum are stored as the maximum. A level is a value on its own that
    // guards no other data, so relaxed order is enough.
    level_of(*k.snd, line).store(std::min(level, kLineMax), std::memory_order_relaxed);
}

std::uint32_t snd_line(const Kernel& k, Line line) {
    return level_of(*k.snd, line).load(std::memory_order_relaxed);
}

void snd_line_scale(std::span<std::int16_t> frames, std::uint32_t level) {
    // Full level must skip the multiplication, which would lose a step: 1000 * 65535 >> 16 is 999.
    // Below it, the largest product, -32768 * 65534, still fits 32 bits.
    if (level >= kLineMax) return;
    for (std::int16_t& v : frames) v = static_cast<std::int16_t>((std::int32_t{v} * static_cast<std::int32_t>(level)) >> 16);
}

void snd_mix_lines(Kernel& k, std::span<std::uint8_t> block) {
    SoundState& s = *k.snd;
    // The timer thread's own buffers, kept from block to block.
    std::vector<std::int16_t>& sum = s.line_sum;
    std::vector<std::int16_t>& line = s.line_block;
    read_samples(block, sum);
    // The wave gain comes before the other lines are added, or it would scale the synthesiser and
    // the CD too.
    snd_line_scale(sum, snd_line(k, Line::WAVE));
    line.assign(sum.size() & ~std::size_t{1}, 0);
    HostAudio& a = *k.host.audio;
    if (a.fm_render(line)) add_line(sum, line, snd_line(k, Line::SYNTH));
    // The buffer still holds what the synthesiser rendered, so it is silenced before the CD gets
    // it.
    std::fill(line.begin(), line.end(), std::int16_t{0});
    if (a.cd_render(line)) add_line(sum, line, snd_line(k, Line::CD));
    write_samples(sum, block);
}

void snd_wave_line(Kernel& k, std::span<std::uint8_t> bytes) {
    const std::uint32_t level = snd_line(k, Line::WAVE);
    if (level >= kLineMax) return;
    // A buffer of its own, since line_sum and line_block belong to the timer thread.
    std::vector<std::int16_t> s;
    read_samples(bytes, s);
    snd_line_scale(s, level);
    write_samples(s, bytes);
}

}  // namespace orvane

// The mixer runs on the timer thread and reads voices and samples that the
// main thread starts, stops and (through the arena's compaction) moves. The
// voice state is the hand-shake: the main thread writes a voice's fields
// before it sets the state to 1, and the mixer plays only voices above 0.
#include "sound/mixer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "engine/fli.h"
#include "sound/music.h"
#include "sound/voice.h"
#include "sound/mix_state.h"

namespace orvane {

std::unique_ptr<SoundState> snd_new_state() { return std::make_unique<SoundState>(); }

namespace {

constexpr int kVolumes = 96;
constexpr std::uint8_t kMaxVolume = kVolumes - 1;
constexpr std::uint32_t kVolumeBytes = kVolumes * 256 * 2, kClipBytes = 2048, kPeriodBytes = 1024 * 4;

std::atomic_ref<std::uint8_t> state_of(Kernel& k, Addr v) {
    return std::atomic_ref<std::uint8_t>(k.mem.bytes(v + Voice::state.off, 1)[0]);
}

bool flag_on(const TimerShared<std::uint8_t>& b) { return b.load(std::memory_order_relaxed) != 0; }

// Frames [lo, hi) of width w lie in the bytes [a, b).
bool frames_in(std::uint64_t lo, std::uint64_t hi, std::uint32_t w, Addr a, Addr b) {
    return lo <= hi && lo * w >= a && hi * w <= b;
}

// The item region: the arena's top pool, which only the main thread changes.
bool in_items(const Kernel& k, std::uint64_t lo, std::uint64_t hi, std::uint32_t w) {
    return frames_in(lo, hi, w, k.arena.top, k.core.arena_end);
}

// The bytes a voice may read from its position on, its loop included, as
// frames: a voice whose range leaves the arena is not played. The timer
// thread cannot read the top pool's bounds, which the main thread moves at
// every allocation, so it holds voices to the arena's fixed bounds; the
// starts hold them to the item region.
struct FrameRange {
    std::uint64_t lo, hi;
};
FrameRange voice_range(std::uint64_t pos, std::uint64_t cur_end, std::int16_t segments, std::uint64_t loop_start,
                       std::uint64_t loop_end) {
    FrameRange r{pos, std::max(pos + 1, cur_end)};
    if (segments != 1) {
        r.lo = std::min(r.lo, loop_start);
        r.hi = std::max({r.hi, loop_end, loop_start + 1});
    }
    return r;
}

std::int16_t saturate(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

struct Block {
    const std::uint8_t* volume;  // the volume table's bytes
    std::int16_t* acc;
    std::uint32_t frames;
    const std::uint8_t* arena;  // the arena's bytes, from its start
    Addr arena_start, arena_end;
    bool started = false;  // the accumulator holds a voice's values
    bool mixed = false;
};

struct VoiceRun {
    std::uint64_t pos;
    std::uint32_t frac, step_frac, step_int;
    std::uint64_t cur_end, loop_start, loop_end;
    std::int16_t segments;
    std::uint8_t left, right;
};

// Steps from the 32.32 position p by s before it reaches the frame e: the
// frames a voice plays before its segment ends, at least one.
std::uint64_t frames_before(std::uint64_t p, std::uint64_t s, std::uint64_t e) {
    const std::uint64_t to = e << 32;
    if (p >= to) return 1;
    if (s == 0) return ~std::uint64_t{0};
    const std::uint64_t d = to - p;
    return d / s + (d % s != 0 ? 1 : 0);
}

// A run's values for `n` frames from the 32.32 position p, as left, right
// pairs into `out`: the frames lie in the voice's checked range, so no frame
// is checked again.
template <std::uint8_t Kind>
[[gnu::always_inline]] inline void fetch_run(const Block& b, const VoiceRun& r, const std::uint32_t* pairs,
                                             std::uint64_t p, std::uint64_t s, std::uint32_t n, std::int16_t* out) {
    constexpr std::uint32_t w = Voice::sample_width(Kind);
    constexpr bool little = std::endian::native == std::endian::little;
    const std::uint8_t* base = b.arena;
    const std::size_t origin = b.arena_start;
    // A step of one frame (a sample at the output's rate) reads the samples
    // in a row.
    const std::uint8_t* row = s == std::uint64_t{1} << 32 ? base + ((p >> 32) * w - origin) : nullptr;
    if constexpr (Kind == Voice::KIND_8) {
        if (row != nullptr)
            for (std::uint32_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, &pairs[row[i]], 4);
        else
            for (std::uint32_t i = 0; i < n; ++i, p += s) std::memcpy(out + 2 * i, &pairs[base[(p >> 32) - origin]], 4);
    } else if constexpr (Kind == Voice::KIND_16) {
        const std::int32_t lv = r.left, rv = r.right;
        const auto put = [&](std::uint32_t i, const std::uint8_t* q) {
            const std::int32_t x = static_cast<std::int16_t>(le16(q));
            out[2 * i] = static_cast<std::int16_t>((x * lv) >> 8);
            out[2 * i + 1] = static_cast<std::int16_t>((x * rv) >> 8);
        };
        if (row != nullptr)
            for (std::uint32_t i = 0; i < n; ++i) put(i, row + 2 * i);
        else
            for (std::uint32_t i = 0; i < n; ++i, p += s) put(i, base + ((p >> 32) * w - origin));
    } else if (little && row != nullptr) {
        std::memcpy(out, row, std::size_t{n} * 4);
    } else {
        for (std::uint32_t i = 0; i < n; ++i, p += s) {
            const std::uint8_t* q = base + ((p >> 32) * w - origin);
            if constexpr (little) {
                std::memcpy(out + 2 * i, q, 4);
            } else {
                out[2 * i] = static_cast<std::int16_t>(le16(q));
                out[2 * i + 1] = static_cast<std::int16_t>(le16(q + 2));
            }
        }
    }
}

// acc[i] = acc[i] + add[i], saturated, over n samples: every value a voice
// gives is a 16-bit one, so a loop the compiler turns into 16-bit
// saturating adds.
void add_saturated(std::int16_t* __restrict acc, const std::int16_t* __restrict add, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) acc[i] = saturate(acc[i] + add[i]);
}

// Mixes frames from the voice's position; true when the voice ended. The
// frame where it ends is the last one written. The frames up to the end of
// a segment (or of the block) go as one run, without a check at each.
template <std::uint8_t Kind, bool Store>
bool run_voice(Block& b, VoiceRun& r) {
    constexpr std::uint32_t kChunk = 512;
    std::int16_t* a = b.acc;
    // An 8-bit voice's left and right values for each sample byte, from the
    // volume table, side by side as they go into the block.
    std::array<std::uint32_t, 256> pairs;
    if constexpr (Kind == Voice::KIND_8) {
        const std::uint8_t* vl = b.volume + r.left * 512u;
        const std::uint8_t* vr = b.volume + r.right * 512u;
        for (std::uint32_t x = 0; x < 256; ++x) {
            const auto l = static_cast<std::uint16_t>(le16(vl + 2 * x) << 6);
            const auto rt = static_cast<std::uint16_t>(le16(vr + 2 * x) << 6);
            const std::int16_t two[2] = {static_cast<std::int16_t>(l), static_cast<std::int16_t>(rt)};
            std::memcpy(&pairs[x], two, 4);
        }
    }
    const std::uint64_t s = (std::uint64_t{r.step_int} << 32) | r.step_frac;
    std::uint32_t i = 0;
    while (i < b.frames) {
        const std::uint64_t p0 = (r.pos << 32) | r.frac;
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(frames_before(p0, s, r.cur_end), b.frames - i));
        std::uint64_t p = p0;
        if constexpr (Store) {
            fetch_run<Kind>(b, r, pairs.data(), p, s, n, a + 2 * i);
        } else {
            std::int16_t run[2 * kChunk];
            for (std::uint32_t done = 0; done < n;) {
                const std::uint32_t c = std::min(kChunk, n - done);
                fetch_run<Kind>(b, r, pairs.data(), p, s, c, run);
                add_saturated(a + 2 * (i + done), run, 2 * c);
                p += std::uint64_t{c} * s;
                done += c;
            }
        }
        i += n;
        // The last frame's step, as the per-frame arithmetic makes it: the
        // overshoot beyond the end is dropped.
        const std::uint64_t last = p0 + std::uint64_t{n - 1} * s;
        r.pos = last >> 32;
        r.frac = static_cast<std::uint32_t>(last);
        const std::uint32_t f = r.frac + r.step_frac;
        r.pos += r.step_int + (f < r.frac ? 1u : 0u);
        r.frac = f;
        if (r.pos < r.cur_end) continue;
        if (--r.segments == 0) {
            if constexpr (Store) std::fill(a + 2 * i, a + 2 * b.frames, std::int16_t{0});
            return true;
        }
        if (r.segments < 0) ++r.segments;
        r.cur_end = r.loop_end;
        r.pos = r.loop_start;
        r.frac = 0;
    }
    return false;
}

template <bool Store>
bool run_kind(std::uint8_t kind, Block& b, VoiceRun& r) {
    if (kind == Voice::KIND_16) return run_voice<Voice::KIND_16, Store>(b, r);
    if (kind == Voice::KIND_16_STEREO) return run_voice<Voice::KIND_16_STEREO, Store>(b, r);
    return run_voice<Voice::KIND_8, Store>(b, r);
}

int voice_index(const Kernel& k, Addr v) { return static_cast<int>((v - k.statics.voice_table) / Voice::kSize); }

std::uint8_t fresh_bit(const Kernel& k, Addr v) {
    const int i = voice_index(k, v);
    return i >= 0 && i < Voice::kEffectVoices ? static_cast<std::uint8_t>(1u << i) : 0;
}

// With the block lock held.
void set_fresh(Kernel& k, Addr v, bool on) {
    const std::uint8_t bit = fresh_bit(k, v);
    if (on) k.snd->fresh.fetch_or(bit, std::memory_order_relaxed);
    else k.snd->fresh.fetch_and(static_cast<std::uint8_t>(~bit), std::memory_order_relaxed);
}

void mix_voice(Kernel& k, Block& b, Addr v) {
    Memory& m = k.mem;
    auto state = state_of(k, v);
    const std::uint8_t s0 = state.load(std::memory_order_acquire);
    if (static_cast<std::int8_t>(s0) <= 0) return;
    std::uint8_t kind = m.get(v, Voice::kind);
    if (kind != Voice::KIND_16 && kind != Voice::KIND_16_STEREO) kind = Voice::KIND_8;
    const std::uint32_t w = Voice::sample_width(kind);
    VoiceRun r{.pos = m.get(v, Voice::position),
               .frac = m.get(v, Voice::fraction),
               .step_frac = m.get(v, Voice::step_frac),
               .step_int = m.get(v, Voice::step_int),
               .cur_end = m.get(v, Voice::cur_end),
               .loop_start = m.get(v, Voice::loop_start),
               .loop_end = m.get(v, Voice::loop_end),
               .segments = m.get(v, Voice::segments),
               .left = std::min(m.get(v, Voice::left), kMaxVolume),
               .right = std::min(m.get(v, Voice::right), kMaxVolume)};
    const FrameRange range = voice_range(r.pos, r.cur_end, r.segments, r.loop_start, r.loop_end);
    if (!frames_in(range.lo, range.hi, w, b.arena_start, b.arena_end)) return;
    std::uint8_t seen = s0;
    if (!state.compare_exchange_strong(seen, Voice::MIXED, std::memory_order_acq_rel)) return;
    b.mixed = true;
    set_fresh(k, v, false);

    const bool ended = b.started ? run_kind<false>(kind, b, r) : run_kind<true>(kind, b, r);
    b.started = true;

    // A compaction that suspended the voice meanwhile keeps the pointers it
    // will move: the block's position is written back only over an unchanged
    // state.
    seen = Voice::MIXED;
    if (!state.compare_exchange_strong(seen, ended ? Voice::FREE : Voice::MIXED, std::memory_order_acq_rel)) return;
    m.set(v, Voice::fraction, r.frac);
    m.set(v, Voice::position, static_cast<std::uint32_t>(r.pos));
    m.set(v, Voice::segments, r.segments);
    m.set(v, Voice::cur_end, static_cast<std::uint32_t>(r.cur_end));
}

std::uint32_t output_frame_bytes(const SoundState& s) { return s.bits16 ? 4 : s.stereo ? 2 : 1; }

void silence(const SoundState& s, std::span<std::uint8_t> out) {
    const std::size_t n = std::min<std::size_t>(out.size(), std::size_t{s.frames_per_block} * output_frame_bytes(s));
    std::fill_n(out.begin(), n, s.bits16 ? 0 : 0x80);
}

std::uint8_t to_u8(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, -128, 127) + 0x80); }

void convert(const SoundState& s, const std::int16_t* acc, std::span<std::uint8_t> out) {
    const std::uint32_t bpf = output_frame_bytes(s);
    const std::uint32_t frames = std::min<std::uint32_t>(s.frames_per_block, static_cast<std::uint32_t>(out.size() / bpf));
    std::uint8_t* o = out.data();
    if (s.bits16 && std::endian::native == std::endian::little) {
        // The accumulator's samples are the output's bytes already.
        std::memcpy(o, acc, std::size_t{frames} * 4);
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::int32_t l = acc[2 * i], r = acc[2 * i + 1];
        if (s.bits16) {
            put_le16(o + 4 * i, static_cast<std::uint16_t>(l));
            put_le16(o + 4 * i + 2, static_cast<std::uint16_t>(r));
        } else if (s.stereo) {
            o[2 * i] = to_u8(l >> 6);
            o[2 * i + 1] = to_u8(r >> 6);
        } else {
            o[i] = to_u8((l + r) >> 7);
        }
    }
}

// A block over `acc`, with the block lock held.
Block block_over(Kernel& k, std::int16_t* acc, std::uint32_t frames) {
    const SoundState& s = *k.snd;
    Block b{};
    b.acc = acc;
    b.frames = frames;
    b.volume = k.mem.bytes(s.volume_table, kVolumeBytes).data();
    b.arena_start = k.core.arena_start;
    b.arena_end = k.core.arena_end;
    if (b.arena_end > b.arena_start) b.arena = k.mem.bytes(b.arena_start, b.arena_end - b.arena_start).data();
    return b;
}

// With the block lock held.
void mix_voices(Kernel& k, std::span<std::uint8_t> out, bool leave_started = false) {
    SoundState& s = *k.snd;
    Block b = block_over(k, s.acc.data(), s.frames_per_block);
    const std::uint8_t left_out = leave_started ? s.fresh.load(std::memory_order_relaxed) : 0;
    if (b.arena != nullptr) {
        if (flag_on(k.effects_on))
            for (int i = 0; i < s.effect_voices; ++i)
                if ((left_out & fresh_bit(k, snd_voice(k, i))) == 0) mix_voice(k, b, snd_voice(k, i));
        if (flag_on(k.music_on))
            for (int i = s.effect_voices; i < s.voice_count; ++i) mix_voice(k, b, snd_voice(k, i));
    }
    if (!b.mixed) {
        std::fill(s.acc.begin(), s.acc.end(), std::int16_t{0});
        silence(s, out);
        return;
    }
    convert(s, b.acc, out);
}

void free_voice(Kernel& k, Addr v) {
    set_fresh(k, v, false);
    state_of(k, v).store(Voice::FREE, std::memory_order_release);
    k.mem.set(v, Voice::priority, std::uint8_t{0x80});
}

}  // namespace

void inisound_n(Kernel& k, std::uint32_t block_bytes, std::uint32_t rate, std::uint32_t, std::uint32_t) {
    SoundState& s = *k.snd;
    if (block_bytes == 0 || block_bytes % 4 != 0 || block_bytes > 0x10000 || rate == 0 || rate > 100'000) return;
    std::lock_guard g(s.block);
    s.block_bytes = block_bytes;
    s.rate = rate;
    s.stereo = 1;
    s.bits16 = 1;
    s.device.store(5, std::memory_order_release);
}

void snd_build_tables(Kernel& k) {
    SoundState& s = *k.snd;
    Memory& m = k.mem;
    for (int v = 0; v < kVolumes; ++v)
        for (int b = 0; b < 256; ++b)
            m.put16(s.volume_table + static_cast<Addr>((v * 256 + b) * 2),
                    static_cast<std::uint16_t>((static_cast<std::int8_t>(b) * v) >> 6));
    for (int i = -1024; i < 1024; ++i)
        m.put8(s.clip_table + static_cast<Addr>(i + 1024), static_cast<std::uint32_t>(std::clamp(i / 2, -128, 127) + 128));
}

void snd_init(Kernel& k) {
    SoundState& s = *k.snd;
    {
        std::lock_guard g(s.block);
        s.ready.store(false, std::memory_order_relaxed);
        if (s.rate == 0) {
            s.rate = 1;
            s.block_bytes = 1024;
        }
        s.voice_count = Voice::kCount;
        s.effect_voices = Voice::kEffectVoices;
        s.music_voices = Voice::kCount - Voice::kEffectVoices;
        s.table_base = (k.core.sound + 256 + 255) & ~Addr{255};
        s.volume_table = s.table_base;
        s.clip_table = s.volume_table + kVolumeBytes;
        s.period_table = s.clip_table + kClipBytes;
        static_assert(511 + kVolumeBytes + kClipBytes + kPeriodBytes <= CoreBlock::kSound);
        snd_build_tables(k);
        s.frames_per_block = s.stereo ? s.block_bytes / 4 : s.block_bytes;
        s.bytes_per_second = s.stereo ? s.rate * 4 : s.rate;
        s.music_divider = s.music_reload = 1;
        s.row_speed = static_cast<std::uint8_t>(((s.bytes_per_second * 256 / s.block_bytes) / 50 >> 4) + 2);
        s.acc.assign(std::size_t{s.frames_per_block} * 2, 0);
        s.movie_stream = 0;
        s.ready.store(true, std::memory_order_release);
    }
    mus_init(k);
}

void snd_reset_voices(Kernel& k) {
    std::lock_guard g(k.snd->block);
    for (int i = 0; i < Voice::kCount; ++i) {
        const Addr v = snd_voice(k, i);
        free_voice(k, v);
        k.mem.set(v, Voice::owner, std::uint16_t{0xFFFF});
    }
}

std::uint32_t snd_output_bytes(const Kernel& k) { return k.snd->frames_per_block * output_frame_bytes(*k.snd); }

void snd_mix(Kernel& k, std::span<std::uint8_t> out, bool leave_started) {
    SoundState& s = *k.snd;
    bool tick = false;
    {
        std::lock_guard g(s.block);
        if (!s.ready.load(std::memory_order_acquire)) return;
        // After the movie watchdog every voice is silent for the rest of the run.
        if (s.device.load(std::memory_order_acquire) == 0) {
            silence(s, out);
            return;
        }
        try {
            if (flag_on(k.effects_on)) mix_voices(k, out, leave_started);
        } catch (const MemFault&) {
            silence(s, out);
        }
        if (flag_on(k.music_on) && --s.music_divider == 0) {
            s.music_divider = s.music_reload;
            tick = true;
        }
    }
    if (tick) mus_tick(k);
}

void snd_mix_voices(Kernel& k, std::span<std::uint8_t> out) {
    std::lock_guard g(k.snd->block);
    if (k.snd->ready.load(std::memory_order_acquire)) mix_voices(k, out);
}

bool snd_started_waiting(const Kernel& k) { return k.snd->fresh.load(std::memory_order_relaxed) != 0; }

int snd_mix_started(Kernel& k, std::span<std::int16_t> frames) {
    SoundState& s = *k.snd;
    std::lock_guard g(s.block);
    if (!s.ready.load(std::memory_order_acquire) || s.device.load(std::memory_order_acquire) == 0 ||
        !flag_on(k.effects_on) || frames.size() < 2)
        return 0;
    Block b = block_over(k, frames.data(), static_cast<std::uint32_t>(frames.size() / 2));
    // What is there stays, and the voices add to it as the block's later
    // voices would.
    b.started = true;
    if (b.arena == nullptr) return 0;
    int mixed = 0;
    try {
        for (int i = 0; i < s.effect_voices; ++i) {
            const Addr v = snd_voice(k, i);
            if ((s.fresh.load(std::memory_order_relaxed) & fresh_bit(k, v)) == 0 ||
                state_of(k, v).load(std::memory_order_acquire) != Voice::STARTED)
                continue;
            b.mixed = false;
            mix_voice(k, b, v);
            if (b.mixed) ++mixed;
        }
    } catch (const MemFault&) {
    }
    return mixed;
}

Addr snd_alloc_voice(Kernel& k) {
    std::lock_guard g(k.snd->block);
    Addr v = snd_voice(k, 0);
    for (int i = 0; i < Voice::kEffectVoices; ++i) {
        if (state_of(k, snd_voice(k, i)).load(std::memory_order_acquire) == Voice::FREE) {
            v = snd_voice(k, i);
            break;
        }
    }
    free_voice(k, v);
    k.mem.set(v, Voice::priority, std::uint8_t{0x7F});
    k.mem.set(v, Voice::serial, std::uint32_t{0});
    return v;
}

void snd_free_voice(Kernel& k, Addr v) {
    std::lock_guard g(k.snd->block);
    free_voice(k, v);
}

void snd_stop(Kernel& k, std::int32_t n) {
    if (k.snd->device.load(std::memory_order_acquire) == 0 || n >= Voice::kEffectVoices) return;
    std::lock_guard g(k.snd->block);
    if (n >= 0) {
        free_voice(k, snd_voice(k, n));
        return;
    }
    for (int i = 0; i < Voice::kEffectVoices; ++i) free_voice(k, snd_voice(k, i));
}

std::int32_t snd_queue_buffer(Kernel& k, Addr v, Addr data, std::uint32_t length, std::uint32_t rate, std::int32_t wait) {
    SoundState& s = *k.snd;
    if (!flag_on(k.effects_on) || s.device.load(std::memory_order_acquire) == 0 || !s.ready.load()) return -1;
    const std::uint64_t end = std::uint64_t{data} + length;
    if (!in_items(k, data, end, 1)) return -1;
    Memory& m = k.mem;
    auto state = state_of(k, v);
    bool queued;
    {
        std::lock_guard g(s.block);
        queued = state.load(std::memory_order_acquire) != Voice::FREE;
        if (!queued) {
            const std::uint64_t step = std::uint64_t{rate} * 65536 / s.rate;
            m.set(v, Voice::start, data);
            m.set(v, Voice::loop_start, data);
            m.set(v, Voice::rate, static_cast<std::uint16_t>(rate));
            m.set(v, Voice::cur_end, static_cast<Addr>(end));
            m.set(v, Voice::loop_end, static_cast<Addr>(end));
            m.set(v, Voice::end_copy, static_cast<Addr>(end));
            m.set(v, Voice::segments, std::int16_t{1});
            m.set(v, Voice::position, data);
            m.set(v, Voice::fraction, std::uint32_t{0});
            m.set(v, Voice::step_frac, static_cast<std::uint32_t>(step << 16));
            m.set(v, Voice::step_int, static_cast<std::uint32_t>(step >> 16));
            m.set(v, Voice::left, kMaxVolume);
            m.set(v, Voice::right, kMaxVolume);
            m.set(v, Voice::kind, Voice::KIND_8);
            m.set(v, Voice::serial, std::uint32_t{0});
            set_fresh(k, v, true);
            state.store(Voice::STARTED, std::memory_order_release);
        } else {
            m.set(v, Voice::loop_start, data);
            m.set(v, Voice::loop_end, static_cast<Addr>(end));
            m.set(v, Voice::segments, std::int16_t{2});
        }
    }
    if (wait != 0) return -1;
    // A voice freed meanwhile counts as taken. The wait ends after 10 ticks
    // with all sound off, rather than hanging the game on a mixer that
    // never comes.
    const std::int32_t t0 = k.tick_clock.load(std::memory_order_relaxed);
    for (;;) {
        {
            std::lock_guard g(s.block);
            const std::uint8_t st = state.load(std::memory_order_acquire);
            if (st == Voice::FREE) return 0;
            if (queued ? m.get(v, Voice::segments) != 2 : st != Voice::STARTED) return 0;
        }
        if (k.tick_clock.load(std::memory_order_relaxed) - t0 > 10) {
            s.device.store(0, std::memory_order_release);
            return -1;
        }
        k.host.timer->spin();
    }
}

void snd_movie_start(Kernel& k) { k.snd->movie_stream = 0; }

std::int32_t snd_movie_stream(Kernel& k, Addr source, std::uint32_t block, std::uint32_t divisor) {
    // The first block's length is the stream's block; later ones are cut or
    // padded to it.
    SoundState& s = *k.snd;
    if (!flag_on(k.effects_on) || s.device.load(std::memory_order_acquire) == 0) return -1;
    HostAudio& d = *k.host.audio;
    if (s.movie_stream == 2) return -1;
    if (s.movie_stream == 0) {
        if (d.inistream(block, divisor, source) != 1000) {
            s.movie_stream = 2;
            return -1;
        }
        s.movie_stream = 1;
        return 0;
    }
    // A stream that stays full (a stalled device) drops the block once it
    // has waited longer than its whole ahead window would take to play.
    const std::int64_t limit = 10 + 9 * std::int64_t{divisor};
    const std::int32_t t0 = k.tick_clock.load(std::memory_order_relaxed);
    while (d.feedstream(source, block) == 0) {
        if (k.tick_clock.load(std::memory_order_relaxed) - t0 > limit) break;
        snd_movie_wait_fill(k, 0);
        k.host.timer->spin();
    }
    return 0;
}

void snd_movie_wait_fill(Kernel& k, int answer) { fli_stream_fill(k, answer); }

void snd_voice_volume(Kernel& k, Addr v, std::uint8_t volume) {
    std::lock_guard g(k.snd->block);
    k.mem.set(v, Voice::left, volume);
    k.mem.set(v, Voice::right, volume);
}

void snd_voice_step(Kernel& k, Addr v, std::uint32_t step) {
    std::lock_guard g(k.snd->block);
    k.mem.set(v, Voice::step_frac, step << 16);
    k.mem.set(v, Voice::step_int, step >> 16);
}

void snd_voice_sample(Kernel& k, Addr v, std::uint32_t start, std::uint32_t loop_start, std::uint32_t end) {
    std::lock_guard g(k.snd->block);
    Memory& m = k.mem;
    set_fresh(k, v, false);
    state_of(k, v).store(Voice::FREE, std::memory_order_release);
    if (start == 0) return;
    m.set(v, Voice::start, start);
    m.set(v, Voice::loop_start, loop_start);
    m.set(v, Voice::segments, static_cast<std::int16_t>(loop_start == 0xFFFFFFFFu ? 1 : -1));
    m.set(v, Voice::position, start);
    m.set(v, Voice::fraction, std::uint32_t{0});
    m.set(v, Voice::cur_end, end);
    m.set(v, Voice::loop_end, end);
    m.set(v, Voice::end_copy, end);
}

bool snd_voice_on(Kernel& k, Addr v) {
    std::lock_guard g(k.snd->block);
    const Memory& m = k.mem;
    const std::uint32_t w = Voice::sample_width(m.get(v, Voice::kind));
    const std::uint32_t start = m.get(v, Voice::start);
    const std::int16_t segments = m.get(v, Voice::segments);
    const FrameRange r = voice_range(m.get(v, Voice::position), m.get(v, Voice::cur_end), segments,
                                     m.get(v, Voice::loop_start), m.get(v, Voice::loop_end));
    if (start == 0 || !frames_in(std::min<std::uint64_t>(start, r.lo), r.hi, w, k.core.arena_start, k.core.arena_end))
        return false;
    set_fresh(k, v, true);
    state_of(k, v).store(Voice::STARTED, std::memory_order_release);
    return true;
}

void snd_voice_off(Kernel& k, Addr v) {
    std::lock_guard g(k.snd->block);
    set_fresh(k, v, false);
    state_of(k, v).store(Voice::FREE, std::memory_order_release);
}

void snd_wait_block(Kernel& k) { std::lock_guard g(k.snd->block); }


}  // namespace orvane

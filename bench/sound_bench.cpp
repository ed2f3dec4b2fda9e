// The mixer: frames of eight voices mixed per second, against the plain
// per-frame loop through the checked accessors and the same loop over
// plain pointers in the same run; and what a
// player hears on the real 17 ms timer: the delay from a voice's start to
// its first sound at the device, and the underruns of a minute of eight
// voices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "host/dsound.h"
#include "kernel/arena.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"
#include "sound/voice.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

// Positions are absolute: a frame's address is its position times the kind's sample width, not an
// offset from the sample's start. The end is exclusive, since a position that reaches it goes back
// to loop_start.
struct BenchVoice {
    std::uint8_t kind, left, right;
    std::uint32_t start, loop_start, end, step;  // frames, 16.16
};

// Fills in a voice as if it had just been started, which also rewinds one that is already playing.
void start_voice(Kernel& k, int i, const BenchVoice& b) {
    Memory& m = k.mem;
    const Addr v = snd_voice(k, i);
    m.set(v, Voice::kind, b.kind);
    m.set(v, Voice::left, b.left);
    m.set(v, Voice::right, b.right);
    m.set(v, Voice::segments, std::int16_t{-1});
    m.set(v, Voice::start, b.start);
    m.set(v, Voice::position, b.start);
    m.set(v, Voice::loop_start, b.loop_start);
    m.set(v, Voice::loop_end, b.end);
    m.set(v, Voice::cur_end, b.end);
    m.set(v, Voice::end_copy, b.end);
    m.set(v, Voice::fraction, std::uint32_t{0});
    // The 16.16 step is split into whole frames and a 32-bit fraction: 0x18000 becomes step_int 1
    // and step_frac 0x80000000, one and a half frames per output frame.
    m.set(v, Voice::step_frac, b.step << 16);
    m.set(v, Voice::step_int, b.step >> 16);
    // The state goes last, with release order, so a mixer that loads it with acquire and sees
    // STARTED also sees all the fields written above.
    m.store8_release(v + Voice::state.off, Voice::STARTED);
}

// Eight looping voices of every kind and several steps on random samples
// in the kernel's arena.
std::vector<BenchVoice> eight_voices(Kernel& k) {
    // The fixed seed gives the same bytes at every run. The furthest voice ends 60,000 bytes into
    // the block, inside its 64,000.
    const Alloc a = mem_alloc(k, 64'000, Handle::T_DATA);
    std::mt19937 rng(3);
    for (Addr p = a.block; p < a.block + 64'000; ++p) k.mem.put8(p, rng());
    // The same block counted in units of 1, 2 and 4 bytes, to match how positions are turned into
    // addresses. The divisions are exact only for a block on a multiple of 4.
    const Addr b8 = a.block, f16 = a.block / 2, f32 = a.block / 4;
    // The steps run from half a frame (0x8000) to two (0x20000), so repeated, skipped and
    // fractional positions all occur. The stereo voice's zero volumes do not silence it in the
    // yardsticks, which add its samples unscaled.
    return {{Voice::KIND_8, 95, 40, b8, b8 + 100, b8 + 30'000, 0x10000},
            {Voice::KIND_8, 60, 95, b8 + 7, b8 + 1000, b8 + 20'000, 0x8000},
            {Voice::KIND_16, 95, 95, f16, f16 + 50, f16 + 30'000, 0x20000},
            {Voice::KIND_16_STEREO, 0, 0, f32, f32 + 10, f32 + 15'000, 0x10000},
            {Voice::KIND_8, 30, 30, b8 + 500, b8 + 600, b8 + 60'000, 0x15EB8},
            {Voice::KIND_16, 70, 20, f16 + 3, f16 + 9, f16 + 25'000, 0xC000},
            {Voice::KIND_8, 95, 95, b8 + 11, b8 + 11, b8 + 9'000, 0x10000},
            {Voice::KIND_8, 10, 95, b8 + 13, b8 + 400, b8 + 50'000, 0x18000}};
}

void start_all(Kernel& k, const std::vector<BenchVoice>& voices) {
    for (std::size_t i = 0; i < voices.size(); ++i) start_voice(k, static_cast<int>(i), voices[i]);
}

// A started kernel in the game's format with the eight voices.
struct EightVoices {
    test::TestKernel t;
    std::vector<BenchVoice> voices;

    // The arena is reset before the samples are allocated in it; the other way round the voices
    // would point into memory that had been given back.
    EightVoices() {
        inisound_n(t.k, 8192, 22050, 1, 0);
        t.start();
        mem_reset_arena(t.k, 16);
        voices = eight_voices(t.k);
        restart();
    }
    // Rewinds all eight voices on the same samples, so that two mixers can be run from the same
    // starting point and their output compared.
    void restart() { start_all(t.k, voices); }
};

// The yardstick: every frame of every voice through the checked accessors,
// in 64 bits, as the rules read.
void naive_mix(Kernel& k, std::vector<std::int32_t>& acc, std::vector<std::uint8_t>& out) {
    Memory& m = k.mem;
    const std::uint32_t frames = k.snd->frames_per_block;
    std::fill(acc.begin(), acc.end(), 0);
    for (int i = 0; i < 8; ++i) {
        const Addr v = snd_voice(k, i);
        // The state is read as a signed byte: zero and values from 0x80 up leave the voice out.
        if (static_cast<std::int8_t>(m.load8_acquire(v + Voice::state.off)) <= 0) continue;
        const std::uint8_t kind = m.get(v, Voice::kind);
        const std::uint32_t w = Voice::sample_width(kind);
        std::uint64_t pos = m.get(v, Voice::position);
        std::uint64_t frac = m.get(v, Voice::fraction);
        // Whole and fractional step are joined into one 32.32 number, so a single 64-bit addition
        // below carries from fraction to position.
        const std::uint64_t step = (std::uint64_t{m.get(v, Voice::step_int)} << 32) | m.get(v, Voice::step_frac);
        const std::uint32_t lv = m.get(v, Voice::left), rv = m.get(v, Voice::right);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const Addr a = static_cast<Addr>(pos * w);
            std::int32_t l, r;
            if (kind == Voice::KIND_16) {
                // The product is taken before the shift: a sample of 1000 at volume 95 gives
                // 95,000 >> 8 = 371. Negative products round down, so -1000 gives -372.
                l = m.s16(a) * static_cast<std::int32_t>(lv) >> 8;
                r = m.s16(a) * static_cast<std::int32_t>(rv) >> 8;
            } else if (kind == Voice::KIND_16_STEREO) {
                l = m.s16(a);
                r = m.s16(a + 2);
            } else {
                // The table has a row of 256 two-byte entries per volume, indexed by the raw
                // sample byte: volume 95 and byte 200 read at offset (95 * 256 + 200) * 2 =
                // 49,040. The entry is then raised six bits.
                l = m.s16(k.snd->volume_table + (lv * 256 + m.u8(a)) * 2) << 6;
                r = m.s16(k.snd->volume_table + (rv * 256 + m.u8(a)) * 2) << 6;
            }
            // Clamping after every voice makes the order of voices part of the result: 30,000 +
            // 10,000 - 5,000 ends at 27,767, not at 32,767 as a single clamp of the sum would.
            acc[2 * f] = std::clamp(acc[2 * f] + l, -32768, 32767);
            acc[2 * f + 1] = std::clamp(acc[2 * f + 1] + r, -32768, 32767);
            const std::uint64_t p = (pos << 32 | frac) + step;
            pos = p >> 32;
            frac = p & 0xFFFFFFFF;
            // Whatever a step overshoots the end by is dropped along with the fraction: the loop
            // resumes exactly at loop_start.
            if (pos >= m.get(v, Voice::cur_end)) {
                pos = m.get(v, Voice::loop_start);
                frac = 0;
            }
        }
        // Position and fraction are stored so the next block goes on where this one stopped; the
        // release store of the state comes after them.
        m.set(v, Voice::position, static_cast<std::uint32_t>(pos));
        m.set(v, Voice::fraction, static_cast<std::uint32_t>(frac));
        m.store8_release(v + Voice::state.off, Voice::MIXED);
    }
    for (std::uint32_t f = 0; f < 2 * frames; ++f) {
        // Samples go out low byte first: -2 becomes FE FF. The clamp above guarantees that 16 bits
        // are enough.
        out[2 * f] = static_cast<std::uint8_t>(acc[f]);
        out[2 * f + 1] = static_cast<std::uint8_t>(acc[f] >> 8);
    }
}

// The yardstick the mixer is held to: the same arithmetic frame by frame
// over plain pointers (the voices' ranges taken on trust), its end checked
// at every frame and its sums clamped one by one.
void pointer_mix(Kernel& k, std::vector<std::int32_t>& acc, std::vector<std::uint8_t>& out) {
    Memory& m = k.mem;
    const std::uint32_t frames = k.snd->frames_per_block;
    const Addr start = k.core.arena_start;
    // One view of the whole arena replaces the accessor call per sample. Every position times its
    // width must therefore land between arena_start and arena_end.
    const std::uint8_t* arena = m.bytes(start, k.core.arena_end - start).data();
    // 96 rows of 256 two-byte entries, so volumes may run from 0 to 95.
    const std::uint8_t* vol = m.bytes(k.snd->volume_table, 96 * 256 * 2).data();
    const auto s16 = [](const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); };
    std::fill(acc.begin(), acc.end(), 0);
    for (int i = 0; i < 8; ++i) {
        const Addr v = snd_voice(k, i);
        if (static_cast<std::int8_t>(m.load8_acquire(v + Voice::state.off)) <= 0) continue;
        const std::uint8_t kind = m.get(v, Voice::kind);
        const std::uint32_t w = Voice::sample_width(kind);
        std::uint32_t pos = m.get(v, Voice::position), frac = m.get(v, Voice::fraction);
        const std::uint32_t step_int = m.get(v, Voice::step_int), step_frac = m.get(v, Voice::step_frac);
        const std::uint32_t cur_end = m.get(v, Voice::cur_end), loop_start = m.get(v, Voice::loop_start);
        const std::int32_t lv = m.get(v, Voice::left), rv = m.get(v, Voice::right);
        std::int32_t* a = acc.data();
        for (std::uint32_t f = 0; f < frames; ++f) {
            // The position is widened before the multiplication, and start is taken off because
            // positions count from address 0 while the pointer begins at the arena.
            const std::uint8_t* p = arena + (std::size_t{pos} * w - start);
            std::int32_t l, r;
            if (kind == Voice::KIND_16) {
                l = s16(p) * lv >> 8;
                r = s16(p) * rv >> 8;
            } else if (kind == Voice::KIND_16_STEREO) {
                l = s16(p);
                r = s16(p + 2);
            } else {
                l = s16(vol + (lv * 256 + p[0]) * 2) << 6;
                r = s16(vol + (rv * 256 + p[0]) * 2) << 6;
            }
            a[2 * f] = std::clamp(a[2 * f] + l, -32768, 32767);
            a[2 * f + 1] = std::clamp(a[2 * f + 1] + r, -32768, 32767);
            // An unsigned sum smaller than what it started from has wrapped, and that is the carry
            // into the position. With step 0xC000, fraction 0xC0000000 + 0xC0000000 gives
            // 0x80000000, so the position moves on by one.
            const std::uint32_t nf = frac + step_frac;
            pos += step_int + (nf < frac ? 1u : 0u);
            frac = nf;
            if (pos >= cur_end) {
                pos = loop_start;
                frac = 0;
            }
        }
        m.set(v, Voice::position, pos);
        m.set(v, Voice::fraction, frac);
        m.store8_release(v + Voice::state.off, Voice::MIXED);
    }
    for (std::uint32_t f = 0; f < 2 * frames; ++f) {
        out[2 * f] = static_cast<std::uint8_t>(acc[f]);
        out[2 * f + 1] = static_cast<std::uint8_t>(acc[f] >> 8);
    }
}

void BM_MixEightVoices(benchmark::State& state) {
    EightVoices e;
    // 8192 bytes hold 2048 frames of two 16-bit samples, and acc has one entry for each of those
    // 4096 samples.
    std::vector<std::uint8_t> out(8192), ref(8192);
    std::vector<std::int32_t> acc(4096);
    // The two loops agree before either is timed.
    for (int n = 0; n < 40; ++n) snd_mix(e.t.k, out);
    e.restart();
    for (int n = 0; n < 40; ++n) naive_mix(e.t.k, acc, ref);
    e.restart();
    for (int n = 0; n < 40; ++n) snd_mix(e.t.k, out);
    // Only the last of the 40 blocks is compared, but positions and fractions carry over from
    // block to block, so a drift in an earlier one tends to show here. After an error the timed
    // loop below does not run.
    if (out != ref) state.SkipWithError("the mixer and the plain loop differ");
    e.restart();
    for (int n = 0; n < 40; ++n) pointer_mix(e.t.k, acc, ref);
    if (out != ref) state.SkipWithError("the mixer and the pointer loop differ");
    e.restart();
    for (auto _ : state) {
        snd_mix(e.t.k, out);
        benchmark::DoNotOptimize(out.data());
    }
    // An item is one output frame with all eight voices in it, not one frame of one voice.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * e.t.k.snd->frames_per_block);
}
BENCHMARK(BM_MixEightVoices);

// A yardstick's loop over the eight voices, block after block.
template <void (*Mix)(Kernel&, std::vector<std::int32_t>&, std::vector<std::uint8_t>&)>
void BM_MixEightVoicesBy(benchmark::State& state) {
    // The output is not checked here, as BM_MixEightVoices compares both yardsticks with the
    // mixer.
    EightVoices e;
    std::vector<std::uint8_t> out(8192);
    std::vector<std::int32_t> acc(4096);
    for (auto _ : state) {
        Mix(e.t.k, acc, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * e.t.k.snd->frames_per_block);
}
BENCHMARK(BM_MixEightVoicesBy<naive_mix>)->Name("BM_MixEightVoicesNaive");
BENCHMARK(BM_MixEightVoicesBy<pointer_mix>)->Name("BM_MixEightVoicesPointers");

// What the player hears: the time the first non-silent frame after a
// voice's start is heard, from a tap on the device.
struct Ear {
    // Shared between the benchmark's thread, which arms and reads, and the device's tap, which
    // writes the time. A heard_ns of 0 means nothing has been heard yet.
    std::atomic<bool> armed{false};
    std::atomic<std::int64_t> heard_ns{0};

    static void tap(void* ctx, std::span<const std::int16_t> period) {
        auto& o = *static_cast<Ear*>(ctx);
        // Only the first sound after arming counts; later periods must not overwrite its time.
        if (!o.armed.load() || o.heard_ns.load() != 0) return;
        const auto now = Clock::now().time_since_epoch();
        const auto it = std::find_if(period.begin(), period.end(), [](std::int16_t s) { return s != 0; });
        if (it == period.end()) return;
        // The frame plays after the frames before it and after SDL's buffer.
        const std::size_t frames = static_cast<std::size_t>(it - period.begin()) / 2 + period.size() / 2;
        o.heard_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() +
                     static_cast<std::int64_t>(frames * 1'000'000'000ull / platform::kDeviceRate);
    }
};

bool open_device(platform::AudioDevice& d) {
    if (d.open()) return true;
    // The setting holds for the rest of the process, so devices opened later get the dummy driver
    // too.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return d.open();
}

// The game's output on the real device (SDL's dummy driver where there is
// no sound card), refilled by a 17 ms timer with absolute deadlines.
struct LiveOutput {
    test::TestKernel t;
    std::atomic<std::uint32_t> ticks{0};
    host::DSound d{t.k, ticks};
    std::atomic<bool> stop{false};
    std::thread timer;
    Ear ear;

    bool open() {
        inisound_n(t.k, 8192, 22050, 1, 0);
        t.start();
        mem_reset_arena(t.k, 16);
        d.open_device = open_device;
        if (!host::DSinisound(d)) return false;
        d.device.set_tap(Ear::tap, &ear);
        timer = std::thread([this] {
            auto next = Clock::now();
            while (!stop.load()) {
                // Each deadline is counted from the last deadline, not from the wake-up, so
                // lateness does not add up: after a tick 5 ms late the next is due 12 ms later.
                next += std::chrono::milliseconds(17);
                std::this_thread::sleep_until(next);
                ticks.fetch_add(1);
                host::DSupdate(d);
            }
        });
        return true;
    }
    ~LiveOutput() {
        stop = true;
        // The timer thread calls DSupdate on d, so it must have ended before DSendsound runs. It
        // was never started if open() failed, hence the test.
        if (timer.joinable()) timer.join();
        host::DSendsound(d);
    }
};

// The yardstick of a voice's start: every voice mixed in the device's own
// call, one period at a time straight into the stream at its cursor, on
// the same device and buffer.
struct CallbackOutput {
    test::TestKernel t;
    platform::AudioDevice device;
    platform::SoundBuffer* stream = nullptr;
    Ear ear;

    bool open() {
        // The device comes first because its period sets the size of the mixer's block and of the
        // stream.
        if (!open_device(device)) return false;
        inisound_n(t.k, device.period() * platform::kFrameBytes, 22050, 1, 0);
        t.start();
        mem_reset_arena(t.k, 16);
        stream = device.create_buffer(16 * device.period() * platform::kFrameBytes, platform::kDeviceRate);
        if (stream == nullptr) return false;
        stream->set_written_end(0);
        device.set_tap(Ear::tap, &ear);
        device.set_feed(feed, this);
        stream->play();
        return true;
    }
    static void feed(void* ctx) {
        auto& o = *static_cast<CallbackOutput*>(ctx);
        const std::uint64_t played = o.stream->played();
        const std::uint32_t bytes = o.device.period() * platform::kFrameBytes;
        platform::SoundBuffer::Lock l;
        // played counts on without end, and the remainder turns it into a place in the ring of 16
        // periods. With periods of 2048 bytes, 34,816 played bytes give offset 2048 and a written
        // end of 36,864. If the lock fails, nothing is mixed and the voices do not advance.
        if (!o.stream->lock(static_cast<std::uint32_t>(played % o.stream->size()), bytes, l)) return;
        snd_mix(o.t.k, l.a);
        o.stream->unlock(l);
        o.stream->set_written_end(played + bytes);
    }
    ~CallbackOutput() {
        // The feed holds a bare pointer to this object, so it is taken off before the device
        // closes and the members go.
        device.set_feed(nullptr, nullptr);
        device.close();
    }
};

// Voices started at random moments, each until it is heard; the delays'
// spread.
void start_delays(benchmark::State& state, test::TestKernel& t, Ear& ear) {
    const Alloc a = mem_alloc(t.k, 4000, Handle::T_DATA);
    // One constant value throughout, so the delay does not depend on where in a waveform the sound
    // becomes audible.
    t.k.mem.fill(a.block, 40, 4000);
    const Addr v = snd_voice(t.k, 0);
    std::mt19937 rng(11);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int n = 0; n < static_cast<int>(state.range(0)); ++n) {
            // Waits of 0 to just under 100 ms make the starts fall at different points between two
            // refills.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 100'000));
            // The old time is cleared before arming; in the other order the tap could record a
            // sound that is then wiped.
            ear.heard_ns = 0;
            ear.armed = true;
            // Taken before the voice is set up, so the delay includes those calls.
            const std::int64_t t0 =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            snd_voice_sample(t.k, v, a.block, 0xFFFFFFFF, a.block + 4000);
            t.k.mem.set(v, Voice::kind, Voice::KIND_8);
            snd_voice_volume(t.k, v, 95);
            snd_voice_step(t.k, v, 0x10000);
            snd_voice_on(t.k, v);
            const auto until = Clock::now() + std::chrono::seconds(1);
            // The polling interval does not blur the result, since the tap stamps the time itself.
            // A start not heard within a second adds no delay and shows only as a lower "heard"
            // count.
            while (ear.heard_ns.load() == 0 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ear.armed = false;
            if (ear.heard_ns.load() != 0) ms.push_back(static_cast<double>(ear.heard_ns.load() - t0) / 1e6);
            snd_voice_off(t.k, v);
            // What was mixed already plays out before the next start.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    std::sort(ms.begin(), ms.end());
    // Takes the element at the rounded-down index: of 60 delays, p50 is number 29 and p90 number
    // 53, counted from 0. With none heard every figure is -1.
    const auto at = [&](double q) { return ms.empty() ? -1.0 : ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
    state.counters["min_ms"] = at(0);
    state.counters["p50_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["max_ms"] = at(1);
    state.counters["heard"] = static_cast<double>(ms.size());
}

void BM_VoiceStartLatency(benchmark::State& state) {
    LiveOutput o;
    if (!o.open()) {
        state.SkipWithError("no audio device");
        return;
    }
    start_delays(state, o.t, o.ear);
    state.counters["underruns"] = static_cast<double>(o.d.underruns);
    state.SetLabel(o.d.device.driver() + ", period " + std::to_string(o.d.device.period()));
}
// The 60 starts happen inside one iteration; each waits at least 250 ms, so a run takes 15 seconds
// or more.
BENCHMARK(BM_VoiceStartLatency)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VoiceStartLatencyCallbackMixer(benchmark::State& state) {
    CallbackOutput o;
    if (!o.open()) {
        state.SkipWithError("no audio device");
        return;
    }
    start_delays(state, o.t, o.ear);
    state.SetLabel(o.device.driver() + ", period " + std::to_string(o.device.period()));
}
BENCHMARK(BM_VoiceStartLatencyCallbackMixer)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EightVoicesUnderruns(benchmark::State& state) {
    LiveOutput o;
    if (!o.open()) {
        state.SkipWithError("no audio device");
        return;
    }
    // The samples are allocated after open(), which resets the arena.
    start_all(o.t.k, eight_voices(o.t.k));
    // This thread only waits; the timer thread refills the output meanwhile.
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    state.counters["underruns"] = static_cast<double>(o.d.underruns);
    state.counters["blocks"] = static_cast<double>(o.d.written / host::DSound::kBlock);
    state.SetLabel(o.d.device.driver());
}
// The argument is the length in seconds, and the single iteration keeps the library from repeating
// the minute.
BENCHMARK(BM_EightVoicesUnderruns)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

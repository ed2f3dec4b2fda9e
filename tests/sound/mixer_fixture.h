// A started kernel with the game's output format, sample blocks in the
// arena's top pool, and a reference mixer written the slow, plain way: one
// frame at a time straight from the rules, for the fast loops to match.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/dsound.h"
#include "kernel/arena.h"
#include "sound/mixer.h"
#include "sound/voice.h"
#include "tests/support/test_host.h"

namespace orvane::test {

// What the reference needs of a voice.
struct RefVoice {
    std::uint8_t kind = Voice::KIND_8;
    std::uint8_t left = 95, right = 95;
    std::int16_t segments = 1;
    std::uint32_t start = 0, loop_start = 0xFFFFFFFF, loop_end = 0, end = 0;  // frames
    std::uint32_t step = 0x10000;                                             // 16.16
};

class MixerFixture : public ::testing::Test {
protected:
    void SetUp() override { restart(8192, 22050); }

    void restart(std::uint32_t block, std::uint32_t rate) {
        t = std::make_unique<TestKernel>();
        inisound_n(t->k, block, rate, 1, 0);
        t->start();
        mem_reset_arena(k(), 64);
    }
    Kernel& k() { return t->k; }
    Memory& m() { return t->k.mem; }

    // A block of bytes in the item region.
    Addr samples(const std::vector<std::uint8_t>& bytes) {
        const Alloc a = mem_alloc(k(), bytes.size(), Handle::T_DATA);
        EXPECT_NE(a.block, 0u);
        m().write(a.block, bytes);
        return a.block;
    }
    Addr samples16(const std::vector<std::int16_t>& values) {
        std::vector<std::uint8_t> b;
        for (const std::int16_t v : values) {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        }
        return samples(b);
    }

    // Starts voice i on the reference's fields (frames, not bytes).
    void start(int i, const RefVoice& r) {
        const Addr v = snd_voice(k(), i);
        m().set(v, Voice::kind, r.kind);
        m().set(v, Voice::left, r.left);
        m().set(v, Voice::right, r.right);
        m().set(v, Voice::segments, r.segments);
        m().set(v, Voice::start, r.start);
        m().set(v, Voice::loop_start, r.loop_start);
        m().set(v, Voice::loop_end, r.loop_end);
        m().set(v, Voice::cur_end, r.end);
        m().set(v, Voice::end_copy, r.end);
        m().set(v, Voice::position, r.start);
        m().set(v, Voice::fraction, std::uint32_t{0});
        m().set(v, Voice::step_frac, r.step << 16);
        m().set(v, Voice::step_int, r.step >> 16);
        m().store8_release(v + Voice::state.off, Voice::STARTED);
    }

    // Starts voice i the way the game does, through the voice operations.
    void game_start(int i, const RefVoice& r) {
        const Addr v = snd_voice(k(), i);
        snd_voice_sample(k(), v, r.start, r.segments == 1 ? 0xFFFFFFFF : r.loop_start, r.end);
        m().set(v, Voice::kind, r.kind);
        m().set(v, Voice::left, r.left);
        m().set(v, Voice::right, r.right);
        snd_voice_step(k(), v, r.step);
        ASSERT_TRUE(snd_voice_on(k(), v));
    }

    // One block of 16-bit stereo output.
    std::vector<std::int16_t> mix() {
        std::vector<std::uint8_t> out(snd_output_bytes(k()), 0xAA);
        snd_mix(k(), out);
        std::vector<std::int16_t> s(out.size() / 2);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
        return s;
    }

    std::unique_ptr<host::DSound> manual_output(std::atomic<std::uint32_t>& ticks);

    std::uint8_t state(int i) { return m().load8_acquire(snd_voice(k(), i) + Voice::state.off); }

    std::unique_ptr<TestKernel> t;
};

// The game's output on a device that the test drains by hand.
inline std::unique_ptr<host::DSound> manual_output(Kernel& k, std::atomic<std::uint32_t>& ticks) {
    auto d = std::make_unique<host::DSound>(k, ticks);
    d->open_device = [](platform::AudioDevice& dev) {
        dev.open_manual();
        return true;
    };
    EXPECT_TRUE(host::DSinisound(*d));
    return d;
}
inline std::unique_ptr<host::DSound> MixerFixture::manual_output(std::atomic<std::uint32_t>& ticks) {
    return test::manual_output(k(), ticks);
}

// The device's thread draining an output and the timer's refilling it, each
// with a short sleep between turns, until the object goes.
class OutputThreads {
public:
    OutputThreads(host::DSound& d, std::atomic<std::uint32_t>& ticks, std::chrono::microseconds timer_sleep)
        : device_([this, &d] {
              std::vector<std::int16_t> out(2 * platform::kDevicePeriod);
              while (!stop_.load()) {
                  d.device.render(out);
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
          }),
          timer_([this, &d, &ticks, timer_sleep] {
              while (!stop_.load()) {
                  ticks.fetch_add(1);
                  host::DSupdate(d);
                  std::this_thread::sleep_for(timer_sleep);
              }
          }) {}
    ~OutputThreads() {
        stop_ = true;
        device_.join();
        timer_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread device_, timer_;
};

// The reference: `frames` frames of the voices, in table order, from their
// starts. Each voice's sample is read through the kernel's memory.
inline std::vector<std::int16_t> reference_mix(const Memory& m, std::vector<RefVoice> voices, std::uint32_t frames) {
    std::vector<std::int32_t> acc(2 * frames, 0);
    std::vector<bool> written(frames, false);
    bool first = true;
    for (RefVoice& r : voices) {
        const std::uint32_t w = Voice::sample_width(r.kind);
        std::uint64_t pos = r.start, end = r.end;
        std::uint32_t frac = 0;
        bool ended = false;
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::int32_t l = 0, rt = 0;
            if (!ended) {
                const Addr a = static_cast<Addr>(pos * w);
                if (r.kind == Voice::KIND_8) {
                    const std::int32_t b = m.s8(a);
                    l = ((b * r.left) >> 6) << 6;
                    rt = ((b * r.right) >> 6) << 6;
                } else if (r.kind == Voice::KIND_16) {
                    l = (m.s16(a) * r.left) >> 8;
                    rt = (m.s16(a) * r.right) >> 8;
                } else {
                    l = m.s16(a);
                    rt = m.s16(a + 2);
                }
            }
            if (first) {
                acc[2 * i] = l;
                acc[2 * i + 1] = rt;
            } else if (!ended) {
                acc[2 * i] = std::clamp(acc[2 * i] + l, -32768, 32767);
                acc[2 * i + 1] = std::clamp(acc[2 * i + 1] + rt, -32768, 32767);
            }
            if (ended) continue;
            const std::uint64_t f = std::uint64_t{frac} + (r.step & 0xFFFF) * 65536ull;
            pos += (r.step >> 16) + (f >> 32);
            frac = static_cast<std::uint32_t>(f);
            if (pos >= end) {
                r.segments = static_cast<std::int16_t>(r.segments - 1);
                if (r.segments == 0) {
                    ended = true;
                    continue;
                }
                if (r.segments < 0) r.segments = static_cast<std::int16_t>(r.segments + 1);
                pos = r.loop_start;
                end = r.loop_end;
                frac = 0;
            }
        }
        first = false;
    }
    return {acc.begin(), acc.end()};
}

}  // namespace orvane::test

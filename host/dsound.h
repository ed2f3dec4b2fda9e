// The sound output: one looping 64 KB stream refilled block by block from
// the mixer by the 17 ms timer, and a temporary stream through which a
// movie's sound plays at the movie's own rate while the main one stands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "host/program.h"
#include "kernel/kernel.h"
#include "platform/fm_chip.h"
#include "platform/sound_buffer.h"

namespace orvane::host {

struct DSound {
    static constexpr std::uint32_t kBlock = 8192, kSize = 65536;

    DSound(Kernel& k, const std::atomic<std::uint32_t>& ticks) : k(k), ticks(ticks) {}
    DSound(const DSound&) = delete;
    DSound& operator=(const DSound&) = delete;
    ~DSound();

    Kernel& k;
    const std::atomic<std::uint32_t>& ticks;  // the host's 17 ms tick counter
    // Opens the device: the SDL output unless a test puts its own.
    std::function<bool(platform::AudioDevice&)> open_device;
    // One step of a wait on the device or the clock.
    std::function<void()> wait_step;
    // Alerts of kind 1 (the host's dialog unless a test puts its own).
    std::function<void(std::string_view)> alert;

    platform::AudioDevice device;
    bool created = false;

    // The main stream.
    platform::SoundBuffer* main = nullptr;
    std::uint32_t write_pos = 0, last = 0;
    std::uint64_t written = 0;  // bytes handed to the stream since it started
    bool filled = false;        // a block was written since the start
    std::uint64_t underruns = 0;
    // What is written and not yet played, as samples, while newly started
    // voices are mixed into it.
    std::vector<std::int16_t> ahead;

    // The movie stream: block a, divisor b, write position W; the ahead
    // window is the 8 blocks from W, the behind window the 8 before it.
    platform::SoundBuffer* movie = nullptr;
    std::uint32_t a = 0, b = 0, movie_size = 0, w = 0;
    std::int64_t last_write_tick = -1;
    TimerShared<std::int32_t> movie_active{0};

    // DSupdate and DSupdatenow; DSfeedstream. The timer only tries them.
    std::mutex update_lock, stream_lock;
};

bool DSinisound(DSound& d);
bool DSendsound(DSound& d);
bool DScreate(DSound& d);
bool DSrelease(DSound& d);
// The timer's refill, every tick while the sound is on and not paused: it
// skips its turn while the main thread refills.
int DSupdate(DSound& d);
int DSupdatenow(DSound& d);
void DSfill(DSound& d, std::span<std::uint8_t> block);
// 1000 when the movie stream opened; 0 when nothing opened (no device, a
// divisor of 0 or below, a block that is not a whole number of frames, a
// rate outside 100..100,000 Hz).
int DSinistream(DSound& d, std::uint32_t a, std::int32_t b, Addr source);
// 1 written, 0 not now. The source's `length` bytes are cut or padded with
// zeros to the block; source 0 writes silence.
int DSfeedstream(DSound& d, Addr source, std::uint32_t length);
void DSendstream(DSound& d);

// The game's sound module: the mixer's format, the output made and started
// by its start, its refills and its end; nothing before the start.
class SoundOutput final : public SoundModule {
public:
    explicit SoundOutput(GameHost& h) : h_(h) {}

    // The kernel's audio interface: the configuration's setting and the
    // output's movie stream.
    char sound_setting() const override;
    int inistream(std::uint32_t block, std::uint32_t divisor, Addr source) override;
    int feedstream(Addr source, std::uint32_t length) override;
    void endmoviesound() override;
    // The scripts' mixer lines, to the game's mixer.
    void mixer(std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth) override;
    // The synthesiser's ports and its output.
    void fm_out(std::uint16_t port, std::uint8_t value) override { fm_.out(port, value); }
    std::uint8_t fm_in(std::uint16_t port) override { return fm_.in(port); }
    bool fm_render(std::span<std::int16_t> frames) override { return fm_.render(frames); }
    // The CD's commands and track, to the game's CD.
    std::int32_t cd(std::int32_t command, std::int32_t a, std::int32_t b) override;
    bool cd_render(std::span<std::int16_t> frames) override;

    void start_mixer() override;
    bool start() override;
    void end() override;
    void refill_now() override;
    void refill() override;
    void end_stream() override;

    // From the start on; it goes before the kernel it mixes from.
    std::shared_ptr<DSound> dsound;

private:
    GameHost& h_;
    platform::FmChip fm_{platform::kDeviceRate};
};

std::unique_ptr<SoundModule> game_sound(GameHost& h);

}  // namespace orvane::host

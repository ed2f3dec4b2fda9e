#include "host/dsound.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/alert.h"
#include "host/timer.h"
#include "host/winmain.h"
#include "sound/lines.h"
#include "sound/mixer.h"

namespace orvane::host {

namespace {

bool effects_on(Kernel& k) { return k.effects_on.load(std::memory_order_relaxed) != 0; }

void wait_step(DSound& d) {
    if (d.wait_step) d.wait_step();
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Whether the offset p lies in the `len` bytes from `from` of a ring of `size`.
bool in_window(std::uint32_t p, std::uint32_t from, std::uint32_t len, std::uint32_t size) {
    return (p + size - from) % size < len;
}

void copy_in(const platform::SoundBuffer::Lock& l, const std::uint8_t* src) {
    std::memcpy(l.a.data(), src, l.a.size());
    std::memcpy(l.b.data(), src + l.a.size(), l.b.size());
}

void zero(const platform::SoundBuffer::Lock& l) {
    std::fill(l.a.begin(), l.a.end(), std::uint8_t{0});
    std::fill(l.b.begin(), l.b.end(), std::uint8_t{0});
}

int feed(DSound& d, Addr source, std::uint32_t length, bool timer);

// A voice the game started since the last block is mixed at once into
// what is written and not yet played, from the cursor, so that it is heard
// at once rather than after the blocks ahead; its sound goes on from there
// in the next block.
void mix_started(DSound& d, std::uint64_t played) {
    if (!snd_started_waiting(d.k)) return;
    const std::uint64_t from = played;
    if (d.written <= from) return;
    const auto bytes = static_cast<std::uint32_t>(d.written - from);
    platform::SoundBuffer::Lock l;
    if (!d.main->lock((d.write_pos + DSound::kSize - bytes) % DSound::kSize, bytes, l)) return;
    d.ahead.resize(bytes / 2);
    std::int16_t* s = d.ahead.data();
    for (const auto r : {l.a, l.b})
        for (std::size_t j = 0; j < r.size(); j += 2) *s++ = static_cast<std::int16_t>(le16(&r[j]));
    if (snd_mix_started(d.k, d.ahead) > 0) {
        s = d.ahead.data();
        for (const auto r : {l.a, l.b})
            for (std::size_t j = 0; j < r.size(); j += 2) put_le16(&r[j], static_cast<std::uint16_t>(*s++));
    }
    d.main->unlock(l);
}

// The device's call before each period: the voices started since are
// heard in the period about to play. The timer's refill, or the main
// thread's, may hold the stream meanwhile: they then wait for the next
// period, a few milliseconds, rather than the device for the refill.
void device_feed(void* ctx) {
    DSound& d = *static_cast<DSound*>(ctx);
    if (!snd_started_waiting(d.k)) return;
    std::unique_lock g(d.update_lock, std::try_to_lock);
    if (!g.owns_lock() || d.main == nullptr || d.movie_active.load(std::memory_order_acquire) != 0 || !effects_on(d.k))
        return;
    mix_started(d, d.main->played());
}

int update(DSound& d) {
    const bool effects = effects_on(d.k);
    // Effects off: the movie stream goes on with silence.
    if (!effects && d.movie != nullptr) feed(d, 0, 0, true);
    if (d.movie_active.load(std::memory_order_acquire) != 0 || d.main == nullptr) return 0;
    const std::uint64_t played = d.main->played();
    const std::uint64_t period = std::uint64_t{d.device.period()} * platform::kFrameBytes;
    if (d.written < played + period && (d.filled || played > 0)) {
        // The device has run out of what was written, or is about to: the
        // next block goes at the write cursor, and the frames before it are
        // silence rather than the ring's last lap. The main stream plays at
        // the device's rate, so its cursor is what it played, modulo the ring.
        if (d.filled) ++d.underruns;
        const std::uint64_t from = std::max(d.written, played);
        platform::SoundBuffer::Lock gap;
        if (d.main->lock(static_cast<std::uint32_t>(from % DSound::kSize),
                         static_cast<std::uint32_t>(played + period - from), gap)) {
            zero(gap);
            d.main->unlock(gap);
        }
        d.written = played + period;
        d.write_pos = static_cast<std::uint32_t>(d.written % DSound::kSize);
    }
    // The next block is mixed once the cursor is inside the last one
    // written: the stream stays one block ahead of what plays.
    if (d.written - played > DSound::kBlock) return 0;
    std::uint8_t block[DSound::kBlock];
    std::memset(block, 0, sizeof block);
    if (effects) DSfill(d, block);
    snd_mix_lines(d.k, block);
    platform::SoundBuffer::Lock l;
    if (!d.main->lock(d.write_pos, DSound::kBlock, l)) return 0;
    copy_in(l, block);
    d.main->unlock(l);
    d.last = d.write_pos;
    d.write_pos = (d.write_pos + DSound::kBlock) % DSound::kSize;
    d.written += DSound::kBlock;
    // Left without its next block (the game inactive, the timer late), the
    // stream plays silence rather than its last lap again.
    d.main->set_written_end(d.written);
    // The stream plays from its first block, so that the device never
    // takes a block while it is being written.
    if (!d.filled) d.main->play();
    d.filled = true;
    return 0;
}

}  // namespace

DSound::~DSound() { DSrelease(*this); }

bool DSinisound(DSound& d) { return DScreate(d); }

bool DSendsound(DSound& d) { return DSrelease(d); }

bool DScreate(DSound& d) {
    DSrelease(d);
    const bool opened = d.open_device ? d.open_device(d.device) : d.device.open();
    if (!opened) return false;
    d.created = true;
    d.write_pos = d.last = 0;
    d.written = 0;
    d.filled = false;
    d.underruns = 0;
    // At most two blocks are ahead of the cursor.
    d.ahead.reserve(DSound::kBlock);
    // Without its stream the output would take the mixer's blocks and play
    // nothing: no stream is a failed start.
    d.main = d.device.create_buffer(DSound::kSize, platform::kDeviceRate);
    if (d.main == nullptr) {
        DSrelease(d);
        return false;
    }
    d.main->set_written_end(0);
    d.device.set_feed(device_feed, &d);
    return true;
}

bool DSrelease(DSound& d) {
    if (!d.created) return true;
    {
        std::lock_guard g(d.update_lock);
        std::lock_guard s(d.stream_lock);
        d.device.set_feed(nullptr, nullptr);
        d.main = d.movie = nullptr;
        d.device.close();
    }
    d.movie_active.store(0, std::memory_order_release);
    d.created = false;
    return true;
}

int DSupdate(DSound& d) {
    std::unique_lock g(d.update_lock, std::try_to_lock);
    if (!g.owns_lock()) return 0;
    return update(d);
}

int DSupdatenow(DSound& d) {
    std::lock_guard g(d.update_lock);
    return update(d);
}

// A voice started since the device's last period stays out of the new
// block, which would begin it behind the one ahead: the device's next period
// mixes it from the cursor on, through both.
void DSfill(DSound& d, std::span<std::uint8_t> block) { snd_mix(d.k, block, true); }

int DSinistream(DSound& d, std::uint32_t a, std::int32_t b, Addr source) {
    if (!d.created || b <= 0 || a == 0 || a % platform::kFrameBytes != 0 || a > 0x10000) return 0;
    const std::uint32_t freq = static_cast<std::uint32_t>(std::uint64_t{a / 4} * 60 / static_cast<std::uint32_t>(b));
    if (freq < platform::kMinFrequency || freq > platform::kMaxFrequency) return 0;
    {
        std::lock_guard g(d.stream_lock);
        if (d.movie != nullptr) d.device.release_buffer(d.movie);
        // A movie without a buffer has no sound, and the main stream goes on.
        d.movie = d.device.create_buffer(64 * a, freq);
        if (d.movie == nullptr) return 0;
        d.movie_active.store(1, std::memory_order_release);
        if (d.main != nullptr) d.main->stop();
        d.a = a;
        d.b = static_cast<std::uint32_t>(b);
        d.movie_size = 64 * a;
        d.movie->set_frequency(freq);
        d.movie->set_play_cursor(0);
        d.movie->play();
        if (!d.movie->playing()) {
            if (d.alert) d.alert("Unable to play Primary sound buffer");
            else alert("Unable to play Primary sound buffer", ALERT_CONTINUE_ASK);
        }
    }
    // A device that does not move keeps the cursor at 0: the wait ends
    // after 10 ticks, or their time when no timer counts them.
    const std::uint32_t t0 = d.ticks.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * 17);
    while (d.movie->play_cursor() == 0 && d.ticks.load(std::memory_order_relaxed) - t0 <= 10 &&
           (d.wait_step || std::chrono::steady_clock::now() < until))
        wait_step(d);
    {
        std::lock_guard g(d.stream_lock);
        const std::uint32_t s = d.movie->play_cursor() / a * a;
        d.w = (s + 8 * a) % d.movie_size;
        d.last_write_tick = -1;
    }
    DSfeedstream(d, source, a);
    return 1000;
}

namespace {

// The timer feeds silence while effects are off; it skips a turn that would
// wait for the main thread's feed.
int feed(DSound& d, Addr source, std::uint32_t length, bool timer) {
    std::unique_lock g(d.stream_lock, std::defer_lock);
    if (timer) {
        if (!g.try_lock()) return 0;
    } else {
        g.lock();
    }
    if (d.movie == nullptr) return 0;
    const std::uint32_t p = d.movie->play_cursor();
    if (in_window(p, d.w, 8 * d.a, d.movie_size)) return 0;
    const std::int64_t now = d.ticks.load(std::memory_order_relaxed);
    const bool late = d.last_write_tick >= 0 && now - d.last_write_tick >= std::int64_t{d.b} + 1;
    if (!late && !in_window(p, (d.w + d.movie_size - 8 * d.a) % d.movie_size, 8 * d.a, d.movie_size)) return 0;
    d.last_write_tick = now;
    const std::uint32_t bytes = source != 0 ? d.a : d.movie_size - d.w;
    platform::SoundBuffer::Lock l;
    if (d.movie->lock(d.w, bytes, l)) {
        zero(l);
        const std::uint32_t n = std::min(length, d.a);
        if (source != 0 && effects_on(d.k) && d.k.mem.mapped(source, n)) {
            std::vector<std::uint8_t> src(d.a, 0);
            d.k.mem.read(source, {src.data(), n});
            snd_wave_line(d.k, src);
            copy_in(l, src.data());
        }
        d.movie->unlock(l);
    }
    d.w = (d.w + d.a) % d.movie_size;
    return 1;
}

}  // namespace

int DSfeedstream(DSound& d, Addr source, std::uint32_t length) { return feed(d, source, length, false); }

void DSendstream(DSound& d) {
    {
        std::lock_guard g(d.stream_lock);
        if (d.movie != nullptr) {
            platform::SoundBuffer::Lock l;
            if (d.movie->lock(0, d.movie->size(), l)) {
                zero(l);
                d.movie->unlock(l);
            }
            d.movie->stop();
            d.device.release_buffer(d.movie);
            d.movie = nullptr;
        }
    }
    if (d.main != nullptr) {
        // What was written before the movie is not heard after it: the
        // stream starts again with silence from its cursor, and the next
        // refill writes one device period on.
        std::lock_guard g(d.update_lock);
        const std::uint64_t played = d.main->played();
        const std::uint64_t to = played + std::uint64_t{d.device.period()} * platform::kFrameBytes;
        const std::uint64_t end = std::max(d.written, to);
        platform::SoundBuffer::Lock l;
        if (end - played <= DSound::kSize &&
            d.main->lock(static_cast<std::uint32_t>(played % DSound::kSize), static_cast<std::uint32_t>(end - played), l)) {
            zero(l);
            d.main->unlock(l);
        }
        d.written = to;
        d.write_pos = static_cast<std::uint32_t>(to % DSound::kSize);
        d.main->set_written_end(to);
        d.main->play();
    }
    d.movie_active.store(0, std::memory_order_release);
}

char SoundOutput::sound_setting() const { return h_.setup.sound(); }

int SoundOutput::inistream(std::uint32_t block, std::uint32_t divisor, Addr source) {
    return dsound ? DSinistream(*dsound, block, static_cast<std::int32_t>(divisor), source) : 0;
}

int SoundOutput::feedstream(Addr source, std::uint32_t length) {
    return dsound ? DSfeedstream(*dsound, source, length) : 0;
}

void SoundOutput::endmoviesound() { Wendmoviesound(h_); }

std::int32_t SoundOutput::cd(std::int32_t command, std::int32_t a, std::int32_t b) {
    return h_.cd->command(command, a, b);
}

bool SoundOutput::cd_render(std::span<std::int16_t> frames) { return h_.cd->render(frames); }

void SoundOutput::mixer(std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth) {
    h_.mixer->set_volumes(master, wave, cd, synth);
}

void SoundOutput::start_mixer() { inisound_n(h_.k, DSound::kBlock, platform::kDeviceRate, 1, 0); }

bool SoundOutput::start() {
    dsound = std::make_shared<DSound>(h_.k, h_.ticks);
    return DSinisound(*dsound);
}

void SoundOutput::end() {
    if (dsound) DSendsound(*dsound);
}

void SoundOutput::refill_now() {
    if (dsound) DSupdatenow(*dsound);
}

void SoundOutput::refill() {
    if (dsound) DSupdate(*dsound);
}

void SoundOutput::end_stream() {
    if (dsound) DSendstream(*dsound);
}

std::unique_ptr<SoundModule> game_sound(GameHost& h) { return std::make_unique<SoundOutput>(h); }

}  // namespace orvane::host

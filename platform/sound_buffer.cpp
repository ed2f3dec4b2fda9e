/*
 * Mixes looping buffers of 16-bit stereo sound into one output stream. A writer fills a buffer
 * through lock() and unlock(), moves its end with set_written_end() and starts it with play();
 * render() then steps through each playing buffer at that buffer's own rate and adds it to the
 * sum. SDL's audio thread calls render() through callback(), while after open_manual() the owner
 * has to call it. The device's one mutex guards the positions and sound data of all its buffers,
 * so changes take effect between rendered blocks.
 */
#include "platform/sound_buffer.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace orvane::platform {

namespace {

// Buffer frames per device frame, as 32.32 fixed point: half the device rate gives 0x80000000, so
// each buffer frame is heard twice.
std::uint64_t step_for(std::uint32_t hz) { return (std::uint64_t{hz} << 32) / kDeviceRate; }

}  // namespace

SoundBuffer::SoundBuffer(AudioDevice& dev, std::uint32_t bytes, std::uint32_t frequency)
    : dev_(dev), data_(bytes, 0), frequency_(frequency), step_(step_for(frequency)) {}

std::uint32_t SoundBuffer::frequency() const {
    std::lock_guard g(dev_.mutex_);
    return frequency_;
}

bool SoundBuffer::set_frequency(std::uint32_t hz) {
    if (hz < kMinFrequency || hz > kMaxFrequency) return false;
    std::lock_guard g(dev_.mutex_);
    frequency_ = hz;
    step_ = step_for(hz);
    return true;
}

void SoundBuffer::play() {
    std::lock_guard g(dev_.mutex_);
    playing_ = true;
}

// The position and the played count stay, so play() goes on from here.
void SoundBuffer::stop() {
    std::lock_guard g(dev_.mutex_);
    playing_ = false;
}

bool SoundBuffer::playing() const {
    std::lock_guard g(dev_.mutex_);
    return playing_;
}

std::uint32_t SoundBuffer::play_cursor() const {
    std::lock_guard g(dev_.mutex_);
    return static_cast<std::uint32_t>(pos_ >> 32) * kFrameBytes;
}

std::uint32_t SoundBuffer::write_cursor() const {
    std::lock_guard g(dev_.mutex_);
    return static_cast<std::uint32_t>(((pos_ >> 32) * kFrameBytes + std::uint64_t{dev_.period_} * kFrameBytes) % size());
}

// Clamped to the buffer and rounded down to a whole frame: at 4 bytes a frame, offset 10 becomes
// frame 2. The played count does not follow.
void SoundBuffer::set_play_cursor(std::uint32_t offset) {
    std::lock_guard g(dev_.mutex_);
    pos_ = std::uint64_t{std::min(offset, size() - 1) / kFrameBytes} << 32;
}

std::uint64_t SoundBuffer::played() const {
    std::lock_guard g(dev_.mutex_);
    return played_ * kFrameBytes;
}

void SoundBuffer::set_played(std::uint64_t bytes) {
    std::lock_guard g(dev_.mutex_);
    played_ = bytes / kFrameBytes;
    played_fraction_ = 0;
}

void SoundBuffer::set_written_end(std::uint64_t bytes) {
    std::lock_guard g(dev_.mutex_);
    written_end_ = bytes / kFrameBytes;
}

// Hands out a copy of the range, in two parts when it passes the end: 300 bytes at offset 900 of
// 1000 give 100 and 200. Mixing goes on meanwhile, and bytes the caller leaves alone are written
// back as they were copied.
bool SoundBuffer::lock(std::uint32_t offset, std::uint32_t bytes, Lock& out) {
    if (locked_ || offset >= size() || bytes == 0 || bytes > size() || offset % kFrameBytes != 0 ||
        bytes % kFrameBytes != 0)
        return false;
    staging_.resize(bytes);
    const std::uint32_t first = std::min(bytes, size() - offset);
    {
        std::lock_guard g(dev_.mutex_);
        std::memcpy(staging_.data(), data_.data() + offset, first);
        std::memcpy(staging_.data() + first, data_.data(), bytes - first);
    }
    out.a = {staging_.data(), first};
    out.b = {staging_.data() + first, bytes - first};
    lock_offset_ = offset;
    lock_bytes_ = bytes;
    locked_ = true;
    return true;
}

void SoundBuffer::unlock(const Lock&) {
    if (!locked_) return;
    const std::uint32_t first = std::min(lock_bytes_, size() - lock_offset_);
    std::lock_guard g(dev_.mutex_);
    std::memcpy(data_.data() + lock_offset_, staging_.data(), first);
    std::memcpy(data_.data(), staging_.data() + first, lock_bytes_ - first);
    locked_ = false;
}

AudioDevice::~AudioDevice() { close(); }

bool AudioDevice::open(std::string* why) {
    close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (why) *why = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = kDeviceRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kDevicePeriod;
    want.callback = callback;
    want.userdata = this;
    // With no changes allowed SDL converts to the format asked for, so render() can count on
    // kDeviceRate and 16-bit stereo.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        if (why) *why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    sdl_ = dev;
    period_ = have.samples;
    opened_ = true;
    // SDL opens a device paused; callbacks start here, once period_ is set.
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

std::string AudioDevice::driver() const {
    if (sdl_ == 0) return opened_ ? "by hand" : "";
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "";
}

void AudioDevice::open_manual() {
    close();
    period_ = kDevicePeriod;
    opened_ = true;
}

void AudioDevice::close() {
    if (sdl_ != 0) {
        // Before taking the mutex: SDL waits for a running callback, which may itself be waiting
        // for that mutex.
        SDL_CloseAudioDevice(sdl_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_ = 0;
    }
    std::lock_guard g(mutex_);
    // Ends every buffer handed out; pointers from create_buffer() are dead after this.
    buffers_.clear();
    opened_ = false;
}

SoundBuffer* AudioDevice::create_buffer(std::uint32_t bytes, std::uint32_t frequency) {
    // At least one whole frame is needed, as render() could not wrap its position in a ring of
    // length zero.
    if (!opened_ || bytes == 0 || bytes % kFrameBytes != 0 || frequency < kMinFrequency || frequency > kMaxFrequency)
        return nullptr;
    std::unique_ptr<SoundBuffer> b(new SoundBuffer(*this, bytes, frequency));
    std::lock_guard g(mutex_);
    buffers_.push_back(std::move(b));
    return buffers_.back().get();
}

void AudioDevice::release_buffer(SoundBuffer* b) {
    std::lock_guard g(mutex_);
    std::erase_if(buffers_, [b](const std::unique_ptr<SoundBuffer>& p) { return p.get() == b; });
}

void AudioDevice::render(std::span<std::int16_t> out) {
    const std::size_t frames = out.size() / 2;
    // Called before the mutex is taken, so the feed can use the buffers' own locking methods.
    if (const Feed feed = feed_.load(std::memory_order_acquire)) feed(feed_ctx_.load(std::memory_order_relaxed));
    std::lock_guard g(mutex_);
    sum_.assign(frames * 2, 0);
    for (const auto& p : buffers_) {
        SoundBuffer& b = *p;
        if (!b.playing_) continue;
        const std::uint64_t ring = std::uint64_t{b.size() / kFrameBytes} << 32;
        const std::uint8_t* d = b.data_.data();
        std::uint64_t pos = b.pos_, played = b.played_, fraction = b.played_fraction_;
        for (std::size_t i = 0; i < frames; ++i) {
            // Past the written end the buffer is silent but its position moves on, so an old lap
            // is not replayed.
            if (played < b.written_end_) {
                const std::uint8_t* f = d + (pos >> 32) * kFrameBytes;
                sum_[2 * i] += static_cast<std::int16_t>(f[0] | (f[1] << 8));
                sum_[2 * i + 1] += static_cast<std::int16_t>(f[2] | (f[3] << 8));
            }
            pos += b.step_;
            // A ring shorter than a step goes round more than once.
            while (pos >= ring) pos -= ring;
            // Advances by the same step as pos but without wrapping. At half the device rate the
            // fraction carries into played on every second pass.
            fraction += b.step_;
            played += fraction >> 32;
            fraction &= 0xFFFFFFFFu;
        }
        b.pos_ = pos;
        b.played_ = played;
        b.played_fraction_ = fraction;
    }
    // Summed wide and clamped once: two samples of 20000 give 32767 instead of wrapping negative.
    for (std::size_t i = 0; i < 2 * frames; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp(sum_[i], -32768, 32767));
    if (tap_) tap_(tap_ctx_, out);
}

void AudioDevice::callback(void* self, std::uint8_t* stream, int len) {
    auto* d = static_cast<AudioDevice*>(self);
    // Bytes to samples here, samples to frames in render(): 4096 bytes are 2048 samples, 1024
    // frames.
    d->render({reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(len) / 2});
}

}  // namespace orvane::platform

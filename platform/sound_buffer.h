// Looping sound buffers of 16-bit stereo frames, in the manner of the
// original platform's streamed buffers (a ring with a play cursor, locks in
// two ranges at the wrap, a frequency of its own), drained by one audio
// device at 22,050 Hz: each playing buffer at its own rate, summed with
// saturation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr std::uint32_t kDeviceRate = 22050;
inline constexpr std::uint32_t kFrameBytes = 4;
// The device's own buffer, in frames: what it adds to every sound's delay.
inline constexpr std::uint32_t kDevicePeriod = 256;
inline constexpr std::uint32_t kMinFrequency = 100, kMaxFrequency = 100'000;

class AudioDevice;

class SoundBuffer {
public:
    // The ranges of a lock: the second is empty unless the lock wraps.
    struct Lock {
        std::span<std::uint8_t> a, b;
    };

    std::uint32_t size() const { return static_cast<std::uint32_t>(data_.size()); }
    std::uint32_t frequency() const;
    // False outside 100..100,000 Hz.
    bool set_frequency(std::uint32_t hz);
    void play();  // always looping
    void stop();
    bool playing() const;
    // Byte offsets. The device takes its frames in whole periods, so what
    // lies behind the play cursor was handed over. It may take the next
    // period from the cursor at any moment: a write lands whole only from
    // the write cursor on, one device period past the play cursor.
    std::uint32_t play_cursor() const;
    std::uint32_t write_cursor() const;
    void set_play_cursor(std::uint32_t offset);
    // Bytes the device has taken since the buffer was made, counted in 64
    // bits: a stream plays on past 2^32 frames (54 hours).
    std::uint64_t played() const;
    // The count starts at `bytes` instead (a long run's count, for tests).
    void set_played(std::uint64_t bytes);
    // What was written reaches as far as `bytes` of play: the frames past it
    // play as silence, so that a stream nobody refills (paused, or starved)
    // goes quiet instead of repeating its last lap. Unset, the ring loops as
    // it is.
    void set_written_end(std::uint64_t bytes);

    // `bytes` from `offset` (a whole number of frames, at most the size).
    // The ranges are the caller's until the unlock, which hands them to the
    // device at once; one lock at a time. False when refused.
    bool lock(std::uint32_t offset, std::uint32_t bytes, Lock& out);
    void unlock(const Lock& l);

private:
    friend class AudioDevice;
    SoundBuffer(AudioDevice& dev, std::uint32_t bytes, std::uint32_t frequency);

    AudioDevice& dev_;
    std::vector<std::uint8_t> data_;      // what the device plays (under the device's mutex)
    std::vector<std::uint8_t> staging_;   // the locked ranges, written without the mutex
    std::uint32_t lock_offset_ = 0, lock_bytes_ = 0;
    bool locked_ = false;
    // Under the device's mutex:
    std::uint32_t frequency_;
    std::uint64_t step_;  // 32.32 frames per device frame
    std::uint64_t pos_ = 0;  // 32.32 frame position in the ring
    std::uint64_t played_ = 0, played_fraction_ = 0;  // frames, and the 32-bit fraction of one
    std::uint64_t written_end_ = UINT64_MAX;          // frames
    bool playing_ = false;
};

class AudioDevice {
public:
    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
    ~AudioDevice();

    // The default SDL output at 22,050 Hz, 16-bit stereo; false when it is
    // refused. `why` says what failed.
    bool open(std::string* why = nullptr);
    // A device nobody drains but the caller, through render().
    void open_manual();
    void close();
    bool is_open() const { return opened_; }
    // The driver's name ("by hand" for a manual device).
    std::string driver() const;
    // The device's period in frames (SDL's buffer; kDevicePeriod by hand).
    std::uint32_t period() const { return period_; }

    // Null when the frequency is outside 100..100,000 Hz or the size is not
    // a whole, non-zero number of frames.
    SoundBuffer* create_buffer(std::uint32_t bytes, std::uint32_t frequency);
    void release_buffer(SoundBuffer* b);
    // The buffers made and not yet released.
    std::size_t buffers() const {
        std::lock_guard g(mutex_);
        return buffers_.size();
    }

    // The device's callback: `out` (left, right pairs) from every playing
    // buffer.
    void render(std::span<std::int16_t> out);
    // Called with every period the device plays, on the device's thread:
    // for measurements of what the player hears and when.
    // Called at the start of every period, on the device's thread and
    // before it takes its buffers' lock: what it writes from a buffer's
    // play cursor is in the period about to play. Set it before the stream
    // it writes to plays, and clear it before that stream goes.
    using Feed = void (*)(void* ctx);
    void set_feed(Feed feed, void* ctx) {
        // A period already started keeps the context it read.
        if (feed != nullptr) feed_ctx_.store(ctx, std::memory_order_relaxed);
        feed_.store(feed, std::memory_order_release);
    }
    using Tap = void (*)(void* ctx, std::span<const std::int16_t> period);
    void set_tap(Tap tap, void* ctx) {
        std::lock_guard g(mutex_);
        tap_ = tap;
        tap_ctx_ = ctx;
    }

private:
    friend class SoundBuffer;
    static void callback(void* self, std::uint8_t* stream, int len);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<SoundBuffer>> buffers_;
    std::vector<std::int32_t> sum_;
    std::atomic<Feed> feed_{nullptr};
    std::atomic<void*> feed_ctx_{nullptr};
    Tap tap_ = nullptr;
    void* tap_ctx_ = nullptr;
    std::uint32_t sdl_ = 0;  // SDL_AudioDeviceID, 0 none
    bool opened_ = false;
    std::uint32_t period_ = kDevicePeriod;
};

}  // namespace orvane::platform

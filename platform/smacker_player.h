// A Smacker movie as the game's movie entry plays it, in the roles of the
// original video library's calls: the sound device to use, open, volume and
// pan, wait, the buffer to draw into, do-frame, next-frame and close. The
// frames come from the decoder through their palette into a 16-bit surface
// (5:5:5 or 5:6:5), cut to it; the sound tracks play in looping buffers of
// the audio device at their own rates, as 16-bit stereo.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/smacker.h"
#include "platform/sound_buffer.h"

namespace orvane::platform {

// 16-bit colours, or the palette indexes as they are (an 8-bit screen
// with the movie's palette).
enum class SmackerPixels : std::uint8_t { rgb555, rgb565, index8 };

// The colour of a palette entry (0x00RRGGBB) in a 16-bit surface.
constexpr std::uint16_t smacker_colour(std::uint32_t rgb, SmackerPixels kind) {
    const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return kind == SmackerPixels::rgb555 ? static_cast<std::uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                                         : static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

class SmackerPlayer {
public:
    // Microseconds on a clock that only goes forward.
    using Clock = std::function<std::uint64_t()>;
    // Every track's sound buffer holds this much, so that a frame's chunk
    // always finds room.
    static constexpr std::uint32_t kSoundSeconds = 2;
    // Full volume and the centre of the pan.
    static constexpr std::uint32_t kFullVolume = 0x8000, kCentre = 0x8000;
    // A movie this many frames late (the game was held up) goes on from
    // where it is instead of rushing through the frames it missed.
    static constexpr std::uint64_t kLateFrames = 4;
    // A track's sound starts this far ahead of its play cursor, so that a
    // frame a little late finds its sound still playing.
    static constexpr std::uint32_t kLeadMs = 100;

    // The machine's own clock, the one a movie opened without one keeps.
    static std::uint64_t machine_clock();
    // The sound device the movies that follow play on (none: silent); true
    // when there is one.
    static bool use_sound(AudioDevice* device);
    // Null when the movie does not open; `why` says why. A clock that is not
    // given is the machine's own.
    static std::unique_ptr<SmackerPlayer> open(std::unique_ptr<SmackerSource> source, std::string& why,
                                               Clock clock = {});
    ~SmackerPlayer();
    SmackerPlayer(const SmackerPlayer&) = delete;
    SmackerPlayer& operator=(const SmackerPlayer&) = delete;

    // The tracks named by bits 13 to 19 of `tracks` play at `volume` (of
    // kFullVolume) and `pan` (0 left, 0xFFFF right).
    void volume_pan(std::uint32_t tracks, std::uint32_t volume, std::uint32_t pan);
    // What every block of sound (16-bit stereo bytes) goes through last,
    // before the device has it.
    using SoundFilter = std::function<void(std::span<std::uint8_t>)>;
    void sound_filter(SoundFilter f) { filter_ = std::move(f); }
    // True while the current frame is not yet due: frame n is due n frame
    // lengths after the first wait.
    bool wait();
    // Where the next do_frame draws: at (x, y) on a surface of `width`
    // pixels and `height` lines, `pitch` bytes a line; whatever of the movie
    // falls outside it (or outside `surface`) is cut. The surface must stay
    // until then.
    void to_buffer(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t pitch, std::uint32_t height,
                   std::span<std::uint8_t> surface, SmackerPixels kind);
    // Decodes the current frame, draws it and plays its sound. False when
    // the frame cannot be read or decoded (nothing drawn; why() says how).
    bool do_frame();
    void next_frame() { ++current_; }
    std::uint32_t frame_num() const { return current_; }
    std::uint32_t frames() const { return movie_->frames(); }
    const std::string& why() const { return movie_->why(); }
    // How long the sound written so far plays on, in microseconds.
    std::uint64_t sound_ahead() const;

    // The decoder, for the 8-bit build's indexes and palette.
    const Smacker& movie() const { return *movie_; }

private:
    SmackerPlayer() = default;
    void draw();
    void play_sound();

    std::unique_ptr<Smacker> movie_;
    Clock clock_;
    std::uint64_t start_ = 0;
    bool started_ = false;
    std::uint32_t current_ = 0;

    std::int32_t x_ = 0, y_ = 0;
    std::uint32_t width_ = 0, pitch_ = 0, height_ = 0;
    std::span<std::uint8_t> surface_;
    SmackerPixels kind_ = SmackerPixels::rgb565;
    std::array<std::uint16_t, 256> colours_{};
    bool colours_valid_ = false;
    SmackerPixels colours_kind_ = SmackerPixels::rgb565;

    struct Track {
        SoundBuffer* buffer = nullptr;
        std::uint32_t left = kFullVolume, right = kFullVolume;  // gains of kFullVolume
        std::uint64_t written = 0;  // bytes written since the buffer was made
        bool on = false;
    };
    AudioDevice* device_ = nullptr;
    std::array<Track, 7> tracks_{};
    std::vector<std::uint8_t> scratch_;
    SoundFilter filter_;
};

}  // namespace orvane::platform

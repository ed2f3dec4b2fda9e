/*
 * Plays one movie against a clock: decodes the frame whose turn it is, cuts it into the caller's
 * surface and appends its sound to a looping buffer per track. A caller opens it, names the tracks
 * with volume_pan() and the target with to_buffer(), then for each frame polls wait() until it is
 * false and calls do_frame() and next_frame(). current_ ties these together: wait() derives the
 * due time from it and do_frame() runs the decoder up to it.
 */
#include "platform/smacker_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace orvane::platform {
namespace {

std::atomic<AudioDevice*> g_device{nullptr};

}  // namespace

std::uint64_t SmackerPlayer::machine_clock() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A device that is not open counts as none. open() reads the choice once, so a change here reaches
// movies opened later, not those already playing.
bool SmackerPlayer::use_sound(AudioDevice* device) {
    if (device && !device->is_open()) device = nullptr;
    g_device = device;
    return device != nullptr;
}

std::unique_ptr<SmackerPlayer> SmackerPlayer::open(std::unique_ptr<SmackerSource> source, std::string& why,
                                                   Clock clock) {
    if (!source) {
        why = "no file";
        return nullptr;
    }
    std::unique_ptr<Smacker> movie = Smacker::open(std::move(source), why);
    if (!movie) return nullptr;
    std::unique_ptr<SmackerPlayer> p(new SmackerPlayer);
    p->movie_ = std::move(movie);
    p->clock_ = clock ? std::move(clock) : Clock(machine_clock);
    p->device_ = g_device;
    if (p->device_)
        for (int t = 0; t < 7; ++t) {
            const SmackerTrack& tr = p->movie_->track(t);
            if (!tr.rate) continue;
            // A rate the device refuses leaves the track silent.
            p->tracks_[t].buffer = p->device_->create_buffer(tr.rate * kFrameBytes * kSoundSeconds, tr.rate);
        }
    return p;
}

// The device owns the buffers; one not given back would stay in its mix list until the device
// closes.
SmackerPlayer::~SmackerPlayer() {
    for (Track& t : tracks_)
        if (t.buffer) device_->release_buffer(t.buffer);
}

// Panning lowers the far side and leaves the near one at full. Pan 0xC000 with volume 0x4000 gives
// left 0x4000 * 0x4000 / 0x8000 = 0x2000 and right 0x4000.
void SmackerPlayer::volume_pan(std::uint32_t tracks, std::uint32_t volume, std::uint32_t pan) {
    volume = std::min(volume, kFullVolume);
    pan = std::min<std::uint32_t>(pan, 0xFFFF);
    const std::uint32_t left = pan <= kCentre ? kFullVolume : (0x10000 - pan);
    const std::uint32_t right = pan >= kCentre ? kFullVolume : pan;
    for (int t = 0; t < 7; ++t) {
        if (!(tracks & (0x2000u << t))) continue;
        // play_sound() skips a track until this is set, so one not yet named here stays silent.
        tracks_[t].on = true;
        tracks_[t].left = volume * left / kFullVolume;
        tracks_[t].right = volume * right / kFullVolume;
    }
}

bool SmackerPlayer::wait() {
    const std::uint64_t now = clock_();
    const std::uint64_t length = movie_->frame_microseconds();
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    const std::uint64_t due = start_ + current_ * length;
    if (now < due) return true;
    // Moves the start so that the current frame is due now. With 100,000 us frames, start 0 and
    // frame 10, a call at 1,500,000 is 500,000 late: the start becomes 500,000 and frame 11 is due
    // at 1,600,000.
    if (now - due > kLateFrames * length) start_ = now - current_ * length;
    return false;
}

void SmackerPlayer::to_buffer(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t pitch,
                              std::uint32_t height, std::span<std::uint8_t> surface, SmackerPixels kind) {
    x_ = x;
    width_ = width;
    y_ = y;
    pitch_ = pitch;
    height_ = height;
    surface_ = surface;
    kind_ = kind;
}

bool SmackerPlayer::do_frame() {
    // Frames passed over are still decoded, since a picture's unchanged blocks come from the one
    // before; only the last is drawn and heard.
    while (movie_->frame() < static_cast<std::int64_t>(current_))
        if (!movie_->next()) return false;
    draw();
    play_sound();
    return true;
}

void SmackerPlayer::draw() {
    if (movie_->palette_changed() || !colours_valid_ || colours_kind_ != kind_) {
        for (int i = 0; i < 256; ++i) colours_[i] = smacker_colour(movie_->palette()[i], kind_);
        colours_valid_ = true;
        colours_kind_ = kind_;
    }
    // The surface as the caller gave it, whole lines only.
    const std::uint32_t lines = pitch_ ? std::min<std::uint64_t>(height_, surface_.size() / pitch_) : 0;
    const std::uint32_t bpp = kind_ == SmackerPixels::index8 ? 1 : 2;
    // Cut to what the pitch holds as well, so that a width too large cannot run into the next
    // line.
    const std::int64_t width = std::min<std::uint32_t>(width_, pitch_ / bpp);
    const std::int64_t w = movie_->width();
    const unsigned shift = movie_->doubled() || movie_->interlaced() ? 1 : 0;
    const std::int64_t h = std::int64_t{movie_->height()} << shift;
    // The visible part in surface coordinates, in 64 bits so that position plus size cannot
    // overflow. A 320 wide movie at x = -10 covers columns 0 to 309 and is read from its own
    // column 10.
    const std::int64_t x0 = std::max<std::int64_t>(x_, 0), x1 = std::min<std::int64_t>(std::int64_t{x_} + w, width);
    const std::int64_t y0 = std::max<std::int64_t>(y_, 0), y1 = std::min<std::int64_t>(std::int64_t{y_} + h, lines);
    if (x0 >= x1 || y0 >= y1) return;
    const std::uint8_t* px = movie_->pixels();
    const std::uint16_t* table = colours_.data();
    for (std::int64_t sy = y0; sy < y1; ++sy) {
        const std::int64_t oy = sy - y_;
        std::uint8_t* out = surface_.data() + sy * pitch_ + x0 * bpp;
        const std::int64_t n = x1 - x0;
        if (movie_->interlaced() && (oy & 1)) {
            // Zero is black in 16-bit colours; on an index8 surface it is palette index 0.
            std::memset(out, 0, static_cast<std::size_t>(n * bpp));
            continue;
        }
        const std::uint8_t* in = px + (oy >> shift) * w + (x0 - x_);
        if (bpp == 1) {
            std::memcpy(out, in, static_cast<std::size_t>(n));
            continue;
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint16_t c = table[in[i]];
            // Copied as bytes because neither the surface nor its pitch has to be aligned for
            // 16-bit access.
            std::memcpy(out + 2 * i, &c, 2);
        }
    }
}

std::uint64_t SmackerPlayer::sound_ahead() const {
    std::uint64_t most = 0;
    for (const Track& tr : tracks_) {
        if (!tr.buffer) continue;
        const std::uint64_t played = tr.buffer->played();
        // The played count runs on after the written sound ends, so it can be the larger one; the
        // unsigned difference would then wrap.
        if (tr.written > played)
            most = std::max(most, (tr.written - played) / kFrameBytes * 1'000'000 / tr.buffer->frequency());
    }
    return most;
}

void SmackerPlayer::play_sound() {
    for (int t = 0; t < 7; ++t) {
        Track& tr = tracks_[t];
        auto samples = movie_->audio(t);
        if (!tr.buffer || !tr.on || samples.empty()) continue;
        const bool stereo = movie_->track(t).stereo;
        const std::size_t frames = stereo ? samples.size() / 2 : samples.size();
        const std::uint32_t size = tr.buffer->size();
        // A lead of two device periods at least (what lands there is taken
        // whole), kLeadMs as a rule.
        const std::uint64_t rate = tr.buffer->frequency();
        const std::uint64_t lead =
            std::max<std::uint64_t>(2ull * device_->period() * rate / kDeviceRate + 1, rate * kLeadMs / 1000) * kFrameBytes;
        const std::uint64_t played = tr.buffer->played();
        // A buffer that ran dry (a slow frame, the game held up) goes on
        // after a short silence instead of replaying its last lap.
        std::uint64_t silence = 0;
        // Silence fills the gap up to the lead. At 22050 Hz a lead of 100 ms is 8820 bytes: with
        // 50000 played and 54000 written, 4820 zero bytes go first and the chunk starts at 58820.
        if (tr.written < played + lead) {
            const std::uint64_t from = std::max(tr.written, played);
            silence = played + lead - from;
            tr.written = from;
        }
        std::uint64_t bytes = silence + frames * kFrameBytes;
        if (bytes + (tr.written - played) > size) continue;  // no room: dropped
        scratch_.assign(static_cast<std::size_t>(bytes), 0);
        std::uint8_t* o = scratch_.data() + silence;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int32_t l = stereo ? samples[2 * i] : samples[i];
            const std::int32_t r = stereo ? samples[2 * i + 1] : samples[i];
            // Gains reach 0x8000 at most, so the product fits 32 bits and the result 16: -20000 at
            // gain 0x4000 gives -10000.
            const std::int16_t lv = static_cast<std::int16_t>(l * static_cast<std::int32_t>(tr.left) / 0x8000);
            const std::int16_t rv = static_cast<std::int16_t>(r * static_cast<std::int32_t>(tr.right) / 0x8000);
            std::memcpy(o + 4 * i, &lv, 2);
            std::memcpy(o + 4 * i + 2, &rv, 2);
        }
        if (filter_) filter_(std::span(scratch_).subspan(static_cast<std::size_t>(silence)));
        SoundBuffer::Lock lock;
        // written is a running total; its remainder by the size is the place in the ring. All
        // amounts are whole frames, as lock() demands.
        if (!tr.buffer->lock(static_cast<std::uint32_t>(tr.written % size), static_cast<std::uint32_t>(bytes), lock))
            continue;
        std::memcpy(lock.a.data(), scratch_.data(), lock.a.size());
        if (!lock.b.empty()) std::memcpy(lock.b.data(), scratch_.data() + lock.a.size(), lock.b.size());
        tr.buffer->unlock(lock);
        tr.written += bytes;
        // Only after unlock(): the mixer sounds frames below this end, so the bytes must be in the
        // ring first.
        tr.buffer->set_written_end(tr.written);
        if (!tr.buffer->playing()) tr.buffer->play();
    }
}

}  // namespace orvane::platform

/*
 * Opens a sound file through libsndfile and serves it at the device's rate without loading it
 * whole. Opening fixes the length in device frames; each read then maps its device range to source
 * frames, seeks there, decodes just those into a reused buffer and spreads them over the stereo
 * output.
 */
#include "platform/audio_file.h"

#include <sndfile.h>

#include <algorithm>

#include "platform/sound_buffer.h"

namespace orvane::platform {

std::unique_ptr<AudioFile> AudioFile::open(const std::filesystem::path& p, std::string& why) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        why = sf_strerror(nullptr);
        return nullptr;
    }
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        sf_close(f);
        why = "no audio frames";
        return nullptr;
    }
    std::unique_ptr<AudioFile> a(new AudioFile);
    a->file_ = f;
    a->rate_ = static_cast<std::uint32_t>(info.samplerate);
    a->channels_ = static_cast<std::uint32_t>(info.channels);
    a->source_frames_ = static_cast<std::uint64_t>(info.frames);
    // Rounded down: at half the device's rate, 1000 source frames give 2000 device frames.
    a->frames_ = a->source_frames_ * kDeviceRate / a->rate_;
    return a;
}

AudioFile::~AudioFile() {
    if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

std::size_t AudioFile::read(std::uint64_t at, std::span<std::int16_t> out) {
    if (at >= frames_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() / 2, frames_ - at));
    if (n == 0) return 0;
    // The source frames the device frames [at, at + n) take.
    const std::uint64_t first = at * rate_ / kDeviceRate;
    // At half the device's rate, at = 5 and n = 4 give first 2 and last 4, so three source frames
    // serve four device frames.
    const std::uint64_t last = std::min<std::uint64_t>((at + n - 1) * rate_ / kDeviceRate, source_frames_ - 1);
    const std::uint64_t count = last - first + 1;
    auto* f = static_cast<SNDFILE*>(file_);
    buf_.assign(count * channels_, 0);
    if (sf_seek(f, static_cast<sf_count_t>(first), SEEK_SET) < 0) return 0;
    const sf_count_t got = sf_readf_short(f, buf_.data(), static_cast<sf_count_t>(count));
    if (got <= 0) return 0;
    for (std::size_t i = 0; i < n; ++i) {
        // If fewer frames were decoded than asked for, the last one decoded fills the rest.
        const std::uint64_t s = std::min<std::uint64_t>((at + i) * rate_ / kDeviceRate - first, static_cast<std::uint64_t>(got) - 1);
        const std::int16_t* src = &buf_[s * channels_];
        out[2 * i] = src[0];
        out[2 * i + 1] = channels_ > 1 ? src[1] : src[0];
    }
    return n;
}

}  // namespace orvane::platform

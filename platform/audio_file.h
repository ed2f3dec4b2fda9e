// An audio file (WAV, FLAC, Ogg Vorbis) read as 16-bit stereo frames at the
// device's rate: mono is doubled, further channels dropped, other rates
// taken by their nearest frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::platform {

class AudioFile {
public:
    // Null, with the reason, when the file cannot be read as audio.
    static std::unique_ptr<AudioFile> open(const std::filesystem::path& p, std::string& why);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Its length in frames at the device's rate.
    std::uint64_t frames() const { return frames_; }
    // Frames from `at` (device frames) over `out` (left, right pairs); the
    // frames written, fewer at the file's end.
    std::size_t read(std::uint64_t at, std::span<std::int16_t> out);

private:
    AudioFile() = default;
    void* file_ = nullptr;  // the SNDFILE
    std::uint32_t rate_ = 0, channels_ = 0;
    std::uint64_t source_frames_ = 0, frames_ = 0;
    std::vector<std::int16_t> buf_;
};

}  // namespace orvane::platform

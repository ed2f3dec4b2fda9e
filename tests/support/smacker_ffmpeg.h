// FFmpeg's own Smacker demuxer and decoders as an independent reader of the
// writer's movies, from memory: every frame's picture, palette and first
// sound track, and a decode loop over the video packets for timing.
// Test-only.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orvane::test {

struct SmkFfmpegFrames {
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::vector<std::uint32_t>> palettes;  // 0xAARRGGBB
    std::vector<std::int16_t> audio;                   // the first track's samples
    bool ok = false;
};
SmkFfmpegFrames smk_ffmpeg_decode(const std::vector<std::uint8_t>& file);

// The movie's video packets, demuxed once, and their decoder.
class SmkFfmpegVideo {
public:
    explicit SmkFfmpegVideo(const std::vector<std::uint8_t>& file);
    ~SmkFfmpegVideo();
    SmkFfmpegVideo(const SmkFfmpegVideo&) = delete;
    SmkFfmpegVideo& operator=(const SmkFfmpegVideo&) = delete;

    bool ok() const { return ctx_ != nullptr && !packets_.empty(); }
    // Every packet through the decoder: the frames it gave.
    int decode_all();

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<AVPacket*> packets_;
};

}  // namespace orvane::test

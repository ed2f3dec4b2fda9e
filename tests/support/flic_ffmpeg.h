// FFmpeg's flic decoder as an independent reader of the writer's movies:
// each frame record in, the picture of indexes out. Test-only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fli_writer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orvane::test {

// The frame records (magic 0xF1FA) of a movie, each as its bytes.
std::vector<FliBytes> fli_frame_records(const FliBytes& movie);

class FlicDecoder {
public:
    explicit FlicDecoder(const FliBytes& movie);  // the movie's 128-byte header is the decoder's set-up
    ~FlicDecoder();
    FlicDecoder(const FlicDecoder&) = delete;
    FlicDecoder& operator=(const FlicDecoder&) = delete;

    bool ok() const { return ctx_ != nullptr; }
    // One frame record; false when FFmpeg gives no picture for it.
    bool decode(const FliBytes& record, FliImage& out);
    // The same without copying the picture out, for timing.
    bool decode_only(const FliBytes& record);

private:
    ::AVCodecContext* ctx_ = nullptr;
    ::AVFrame* frame_ = nullptr;
    ::AVPacket* packet_ = nullptr;
};

// A picture movie's frames through `ours` (which decodes one frame's chunk
// and gives the movie's picture after it) and through FFmpeg: empty when
// every frame agrees, else what differed first.
std::string fli_compare_with_ffmpeg(const FliPictureMovie& movie,
                                    const std::function<FliImage(const FliChunk&)>& ours);

}  // namespace orvane::test

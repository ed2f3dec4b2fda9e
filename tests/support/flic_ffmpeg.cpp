/*
 * Cuts a movie into frame records by their size fields, feeds them to FFmpeg's flic decoder and
 * compares each picture with the caller's. The decoder is opened from the movie's first 128 bytes,
 * then takes the records one at a time in movie order, since a frame may hold only the changes to
 * the picture before it. Context, frame and packet belong to the FlicDecoder and are reused from
 * record to record.
 */
#include "tests/support/flic_ffmpeg.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace orvane::test {

std::vector<FliBytes> fli_frame_records(const FliBytes& movie) {
    std::vector<FliBytes> out;
    std::size_t at = 128;
    while (at + 6 <= movie.size()) {
        const std::uint32_t size = movie[at] | (movie[at + 1] << 8) | (movie[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(movie[at + 3]) << 24);
        // The size counts the record's own 6-byte head, so a smaller one ends the walk (0 would
        // loop for ever), as does one that runs past the movie's end.
        if (size < 6 || at + size > movie.size()) break;
        if ((movie[at + 4] | (movie[at + 5] << 8)) == 0xF1FA) out.emplace_back(movie.begin() + at, movie.begin() + at + size);
        at += size;
    }
    return out;
}

FlicDecoder::FlicDecoder(const FliBytes& movie) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FLIC);
    if (codec == nullptr || movie.size() < 128) return;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = movie[8] | (movie[9] << 8);
    ctx_->height = movie[10] | (movie[11] << 8);
    // FFmpeg frees extradata with the context, so it must come from FFmpeg's allocator, with
    // zeroed padding behind the 128 bytes for its readers that run ahead.
    ctx_->extradata = static_cast<std::uint8_t*>(av_mallocz(128 + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx_->extradata, movie.data(), 128);
    ctx_->extradata_size = 128;
    av_log_set_level(AV_LOG_QUIET);
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
        // This also nulls ctx_, which is what makes ok() and decode_only() return false.
        avcodec_free_context(&ctx_);
        return;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
}

FlicDecoder::~FlicDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

bool FlicDecoder::decode_only(const FliBytes& record) {
    if (ctx_ == nullptr) return false;
    if (av_new_packet(packet_, static_cast<int>(record.size())) < 0) return false;
    std::memcpy(packet_->data, record.data(), record.size());
    const int sent = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return false;
    return avcodec_receive_frame(ctx_, frame_) == 0;
}

bool FlicDecoder::decode(const FliBytes& record, FliImage& out) {
    if (!decode_only(record)) return false;
    out = FliImage(frame_->width, frame_->height);
    // Copied row by row because linesize may be wider than the picture.
    for (int y = 0; y < frame_->height; ++y)
        std::memcpy(&out.px[static_cast<std::size_t>(y) * out.width], frame_->data[0] + y * frame_->linesize[0],
                    static_cast<std::size_t>(out.width));
    av_frame_unref(frame_);
    return true;
}

std::string fli_compare_with_ffmpeg(const FliPictureMovie& movie,
                                    const std::function<FliImage(const FliChunk&)>& ours) {
    FlicDecoder ff(movie.bytes);
    if (!ff.ok()) return "FFmpeg's decoder did not open";
    const std::vector<FliBytes> records = fli_frame_records(movie.bytes);
    if (records.size() != movie.chunks.size()) return "the movie's records are not its frames";
    for (std::size_t f = 0; f < records.size(); ++f) {
        const FliImage mine = ours(movie.chunks[f]);
        FliImage theirs;
        if (!ff.decode(records[f], theirs)) return "no picture from FFmpeg at frame " + std::to_string(f);
        if (mine.px != theirs.px)
            return "frame " + std::to_string(f) + " (chunk " + std::to_string(movie.chunks[f].type) + ") differs";
    }
    return {};
}

}  // namespace orvane::test

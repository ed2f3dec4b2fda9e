/*
 * Decodes a Smacker movie held in memory with FFmpeg, either into plain vectors at once or as kept
 * video packets that can be decoded again and again. MemoryInput hands the bytes to the demuxer
 * through read and seek callbacks, and open_decoder sets up a decoder from a stream's parameters.
 * Both users build a MemoryInput on the stack, pull packets from it and let it go on return, so
 * whatever they keep must not depend on it.
 */
#include "tests/support/smacker_ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace orvane::test {
namespace {

// The file's bytes as FFmpeg's input, with the demuxer forced: nothing is
// probed and no protocol is opened.
class MemoryInput {
public:
    explicit MemoryInput(const std::vector<std::uint8_t>& file) : file_(file) {
        constexpr int kBuffer = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        // The callbacks get `this` back as their first argument, so the object has to stay at one
        // address; that is why copying is deleted.
        io_ = avio_alloc_context(buffer, kBuffer, 0, this, read, nullptr, seek);
        fmt_ = avformat_alloc_context();
        fmt_->pb = io_;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // On failure avformat_open_input frees the context it was given, so there is nothing left
        // to close here.
        if (avformat_open_input(&fmt_, nullptr, av_find_input_format("smk"), nullptr) < 0) fmt_ = nullptr;
        if (fmt_ && avformat_find_stream_info(fmt_, nullptr) < 0) avformat_close_input(&fmt_);
    }
    ~MemoryInput() {
        // The demuxer is closed before its I/O context goes. With custom I/O the close leaves
        // `io_` alone, and the buffer is taken from `io_` because FFmpeg may have replaced the one
        // first allocated.
        if (fmt_) avformat_close_input(&fmt_);
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    AVFormatContext* format() const { return fmt_; }

private:
    static int read(void* self, std::uint8_t* buf, int n) {
        auto* m = static_cast<MemoryInput*>(self);
        const std::size_t left = m->file_.size() - m->pos_;
        if (left == 0) return AVERROR_EOF;
        const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
        std::memcpy(buf, m->file_.data() + m->pos_, take);
        m->pos_ += take;
        return static_cast<int>(take);
    }
    static std::int64_t seek(void* self, std::int64_t off, int whence) {
        auto* m = static_cast<MemoryInput*>(self);
        const auto size = static_cast<std::int64_t>(m->file_.size());
        // AVSEEK_SIZE asks for the length and must not move the position.
        if (whence & AVSEEK_SIZE) return size;
        std::int64_t to = off;
        // The mask drops FFmpeg's extra flag bits. A position equal to the size is accepted and
        // makes the next read report the end; nothing beyond it is, so the subtraction in `read`
        // cannot wrap.
        if ((whence & 3) == SEEK_CUR) to += static_cast<std::int64_t>(m->pos_);
        if ((whence & 3) == SEEK_END) to += size;
        if (to < 0 || to > size) return -1;
        m->pos_ = static_cast<std::size_t>(to);
        return to;
    }

    const std::vector<std::uint8_t>& file_;
    std::size_t pos_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
};

// Gives null when there is no decoder or it won't open, since avcodec_free_context also clears the
// pointer. The caller frees the result.
AVCodecContext* open_decoder(const AVStream* s) {
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(ctx, s->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

}  // namespace

SmkFfmpegFrames smk_ffmpeg_decode(const std::vector<std::uint8_t>& file) {
    SmkFfmpegFrames d;
    MemoryInput in(file);
    AVFormatContext* fmt = in.format();
    if (!fmt) return d;
    std::vector<AVCodecContext*> ctx(fmt->nb_streams, nullptr);
    bool failed = false;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (!(ctx[i] = open_decoder(fmt->streams[i]))) failed = true;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every frame the decoder has ready, so that it can accept the next packet.
    auto drain = [&](unsigned s) {
        while (avcodec_receive_frame(ctx[s], frame) == 0) {
            if (ctx[s]->codec_type == AVMEDIA_TYPE_VIDEO) {
                std::vector<std::uint8_t> px;
                // Rows are copied one at a time because linesize may be larger than the width.
                for (int y = 0; y < frame->height; ++y)
                    px.insert(px.end(), frame->data[0] + y * frame->linesize[0],
                              frame->data[0] + y * frame->linesize[0] + frame->width);
                d.pixels.push_back(std::move(px));
                const auto* pal = reinterpret_cast<const std::uint32_t*>(frame->data[1]);
                d.palettes.emplace_back(pal, pal + 256);
            } else if (s == 1) {
                // nb_samples counts per channel: 100 stereo samples are 200 interleaved values.
                const int n = frame->nb_samples * frame->ch_layout.nb_channels;
                const auto* smp = reinterpret_cast<const std::int16_t*>(frame->data[0]);
                d.audio.insert(d.audio.end(), smp, smp + n);
            }
        }
    };
    while (!failed && av_read_frame(fmt, pkt) >= 0) {
        const auto s = static_cast<unsigned>(pkt->stream_index);
        if (avcodec_send_packet(ctx[s], pkt) < 0) failed = true;
        av_packet_unref(pkt);
        drain(s);
    }
    for (unsigned s = 0; s < ctx.size(); ++s) {
        if (!ctx[s]) continue;
        // A null packet makes the decoder give up the frames it still holds.
        avcodec_send_packet(ctx[s], nullptr);
        drain(s);
        avcodec_free_context(&ctx[s]);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    d.ok = !failed;
    return d;
}

SmkFfmpegVideo::SmkFfmpegVideo(const std::vector<std::uint8_t>& file) {
    MemoryInput in(file);
    AVFormatContext* fmt = in.format();
    if (!fmt) return;
    int video = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
    if (video < 0) return;
    ctx_ = open_decoder(fmt->streams[video]);
    frame_ = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // The clone holds its own reference to the data, so it outlives both the unref below and
        // the demuxer.
        if (pkt->stream_index == video) packets_.push_back(av_packet_clone(pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

SmkFfmpegVideo::~SmkFfmpegVideo() {
    for (AVPacket*& p : packets_) av_packet_free(&p);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

// Needs ok() to hold. No null packet is sent at the end, because a drained decoder refuses packets
// until it is flushed and the next call could not run.
int SmkFfmpegVideo::decode_all() {
    int frames = 0;
    for (AVPacket* p : packets_) {
        if (avcodec_send_packet(ctx_, p) < 0) return -1;
        while (avcodec_receive_frame(ctx_, frame_) == 0) ++frames;
    }
    return frames;
}

}  // namespace orvane::test

// The test-side Smacker writer against FFmpeg's own demuxer and decoders:
// what they decode from a written file is exactly what the writer was given.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/smacker_writer.h"
#include "tests/support/test_dir.h"

namespace orvane::test {
namespace {

struct Decoded {
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::vector<std::uint32_t>> palettes;
    std::vector<std::int16_t> audio;  // the first track's samples
    bool ok = false;
};

Decoded decode_with_ffmpeg(const std::string& path) {
    Decoded d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("smk"), nullptr) < 0) return d;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return d;
    }
    std::vector<AVCodecContext*> ctx(fmt->nb_streams, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
        ctx[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx[i], fmt->streams[i]->codecpar);
        avcodec_open2(ctx[i], codec, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool failed = false;
    auto drain = [&](unsigned s) {
        while (avcodec_receive_frame(ctx[s], frame) == 0) {
            if (ctx[s]->codec_type == AVMEDIA_TYPE_VIDEO) {
                std::vector<std::uint8_t> px;
                for (int y = 0; y < frame->height; ++y)
                    px.insert(px.end(), frame->data[0] + y * frame->linesize[0],
                              frame->data[0] + y * frame->linesize[0] + frame->width);
                d.pixels.push_back(std::move(px));
                const auto* pal = reinterpret_cast<const std::uint32_t*>(frame->data[1]);
                d.palettes.emplace_back(pal, pal + 256);
            } else if (s == 1) {
                int n = frame->nb_samples * frame->ch_layout.nb_channels;
                const auto* smp = reinterpret_cast<const std::int16_t*>(frame->data[0]);
                d.audio.insert(d.audio.end(), smp, smp + n);
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        unsigned s = static_cast<unsigned>(pkt->stream_index);
        if (avcodec_send_packet(ctx[s], pkt) < 0) failed = true;
        av_packet_unref(pkt);
        drain(s);
    }
    for (unsigned s = 0; s < ctx.size(); ++s) {
        avcodec_send_packet(ctx[s], nullptr);
        drain(s);
        avcodec_free_context(&ctx[s]);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    d.ok = !failed;
    return d;
}

std::uint32_t argb(const SmkColour& c) {
    return 0xFF000000u | std::uint32_t{smk_expand(c.r)} << 16 | std::uint32_t{smk_expand(c.g)} << 8 |
           smk_expand(c.b);
}

TEST(SmackerWriter, FfmpegDecodesExactlyTheWrittenFrames) {
    auto dir = fresh_test_dir("smkwriter", "decodes");
    for (const SmkSample& c : smk_samples()) {
        SCOPED_TRACE(c.name);
        const SmkMovie& m = c.movie;
        std::vector<std::uint8_t> file = write_smacker(m);
        std::string path = (dir / (std::string(c.name) + ".smk")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
        Decoded d = decode_with_ffmpeg(path);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.pixels.size(), m.frames.size());
        SmkPalette in_effect{};
        std::vector<std::int16_t> sound;
        for (std::size_t f = 0; f < m.frames.size(); ++f) {
            SCOPED_TRACE(f);
            if (m.frames[f].palette) in_effect = *m.frames[f].palette;
            EXPECT_EQ(d.pixels[f], m.frames[f].pixels);
            std::vector<std::uint32_t> want;
            for (const SmkColour& col : in_effect) want.push_back(argb(col));
            EXPECT_EQ(d.palettes[f], want);
            sound.insert(sound.end(), m.frames[f].audio[0].begin(), m.frames[f].audio[0].end());
        }
        EXPECT_EQ(d.audio, sound);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::test

// The test-side Smacker writer against FFmpeg's own demuxer and decoders:
// what they decode from a written file is exactly what the writer was given.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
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

SmkPalette ramp(int shift) {
    SmkPalette p{};
    for (int i = 0; i < 256; ++i)
        p[i] = {static_cast<std::uint8_t>((i + shift) & 63), static_cast<std::uint8_t>((i >> 2) & 63),
                static_cast<std::uint8_t>((63 - i + shift) & 63)};
    return p;
}

// Pixels with a block of each kind: fills, two-colour blocks, busy ones.
std::vector<std::uint8_t> mixed(std::uint32_t w, std::uint32_t h, int seed) {
    std::vector<std::uint8_t> px(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t bx = x / 4, by = y / 4;
            std::uint8_t v = 0;
            switch ((bx + by + seed) % 4) {
                case 0: v = static_cast<std::uint8_t>(bx * 7 + by); break;                         // fill
                case 1: v = static_cast<std::uint8_t>(((x ^ y) & 1) ? 200 + seed : 3); break;     // mono
                case 2: v = static_cast<std::uint8_t>((x * 31 + y * 17 + seed * 5) ^ (x * y)); break;  // full
                default: v = static_cast<std::uint8_t>(seed); break;
            }
            px[y * w + x] = v;
        }
    return px;
}

struct Case {
    const char* name;
    std::function<SmkMovie()> make;
};

SmkMovie one_frame() {
    SmkMovie m;
    m.width = 16;
    m.height = 8;
    m.frames.push_back({mixed(16, 8, 0), ramp(0), {}});
    return m;
}

SmkMovie deltas_and_palette_change() {
    SmkMovie m;
    m.width = 64;
    m.height = 48;
    m.frame_rate = -6667;
    std::vector<std::uint8_t> a = mixed(64, 48, 1);
    std::vector<std::uint8_t> b = a;
    for (std::uint32_t y = 8; y < 20; ++y)  // a few blocks change, the rest stay
        for (std::uint32_t x = 12; x < 40; ++x) b[y * 64 + x] = static_cast<std::uint8_t>(x + y);
    std::vector<std::uint8_t> c = mixed(64, 48, 2);
    SmkPalette changed = ramp(0);
    for (int i = 40; i < 60; ++i) changed[i] = {63, 0, static_cast<std::uint8_t>(i & 63)};
    m.frames.push_back({a, ramp(0), {}});
    m.frames.push_back({b, std::nullopt, {}});
    m.frames.push_back({b, changed, {}});  // the palette alone changes
    m.frames.push_back({c, std::nullopt, {}});
    return m;
}

SmkMovie with_raw_sound() {
    SmkMovie m;
    m.width = 8;
    m.height = 4;
    m.tracks[0] = {22050, true};
    for (int f = 0; f < 3; ++f) {
        SmkFrame fr{mixed(8, 4, f), f == 0 ? std::optional<SmkPalette>(ramp(3)) : std::nullopt, {}};
        for (int i = 0; i < 200; ++i) fr.audio[0].push_back(static_cast<std::int16_t>((f * 1000 + i * 97) - 12000));
        m.frames.push_back(std::move(fr));
    }
    return m;
}

// Blocks of every size of run, up to a whole 2048-block stretch of fills.
SmkMovie long_runs() {
    SmkMovie m;
    m.width = 320;
    m.height = 120;
    std::vector<std::uint8_t> px(320 * 120, 9);
    for (std::uint32_t x = 0; x < 320; ++x) px[100 * 320 + x] = static_cast<std::uint8_t>(x);
    m.frames.push_back({px, ramp(1), {}});
    m.frames.push_back({px, std::nullopt, {}});  // every block unchanged
    return m;
}

TEST(SmackerWriter, FfmpegDecodesExactlyTheWrittenFrames) {
    const Case cases[] = {{"one_frame", one_frame},
                          {"deltas_and_palette_change", deltas_and_palette_change},
                          {"with_raw_sound", with_raw_sound},
                          {"long_runs", long_runs}};
    auto dir = fresh_test_dir("smkwriter", "decodes");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmkMovie m = c.make();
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

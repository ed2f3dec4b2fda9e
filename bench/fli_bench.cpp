// The movie decoders of the 640 x 480 mode against FFmpeg's flic decoder,
// frames per second on the same movies in the same run: one of whole
// frames (BYTE_RUN) and one of deltas (SS2). No file reads and no tick
// waits; both decoders' pictures are checked equal before the timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/fli.h"
#include "engine/fli_state.h"
#include "kernel/film.h"
#include "tests/support/flic_ffmpeg.h"
#include "tests/support/fli_writer.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

// Builds two 24-frame movies in memory and times two decoders over them, one benchmark for each
// decoder. The project's decoder is fed bare picture chunks, while FFmpeg's gets the frame records
// split out of the finished movie bytes. Before timing, pictures_agree plays the chosen movie
// through fresh instances of both and compares them frame by frame; a mismatch skips the
// benchmark. Frames must be decoded in order, as a delta builds on the picture before it.
constexpr int kW = 640, kH = 480, kFrames = 24;

struct BenchMovie {
    test::FliBytes bytes;
    std::vector<test::FliChunk> chunks;  // each frame's one picture chunk
};

// Both movies are made on the first call and live until the program ends, so the returned
// reference stays valid and later calls cost nothing.
const BenchMovie& movie(bool delta) {
    static const BenchMovie movies[2] = {
        [] {
            BenchMovie m;
            test::FliWriter w(kW, kH);
            test::FliImage prev(kW, kH);
            for (int f = 0; f < kFrames; ++f) {
                prev = test::fli_next_picture(prev, static_cast<std::uint32_t>(f + 1));
                m.chunks.push_back(test::fli_brun(prev));
                w.frame({m.chunks.back()});
            }
            m.bytes = w.bytes();
            return m;
        }(),
        [] {
            BenchMovie m;
            test::FliWriter w(kW, kH);
            test::FliImage prev = test::fli_next_picture(test::FliImage(kW, kH), 99);
            // The delta movie opens with a whole frame because a delta needs a picture to start
            // from. It also lets the timed loops wrap from the last frame to the first.
            m.chunks.push_back(test::fli_brun(prev));
            w.frame({m.chunks.back()});
            for (int f = 1; f < kFrames; ++f) {
                const test::FliImage next = test::fli_next_picture(prev, static_cast<std::uint32_t>(f + 1));
                m.chunks.push_back(test::fli_ss2(prev, next));
                w.frame({m.chunks.back()});
                // Moves on only after the chunk is encoded, since the delta is the difference
                // between prev and next.
                prev = next;
            }
            m.bytes = w.bytes();
            return m;
        }()};
    return movies[delta ? 1 : 0];
}

struct Ours {
    Ours() : tk(std::make_unique<test::TestKernel>()), target(static_cast<std::size_t>(kW) * 2 * kH) {
        Kernel& k = tk->k;
        FliState& s = *k.fli;
        // The decoder state keeps this raw pointer, so target must not be resized afterwards.
        s.base = target.data();
        s.pitch = 2 * kW;
        s.rows = kH;
        std::uint8_t header[128] = {};
        // Width and height go in low byte first: 640 is 0x280, stored as 0x80, 0x02, and 480 is
        // 0x1E0, stored as 0xE0, 0x01.
        header[8] = kW & 0xFF;
        header[9] = kW >> 8;
        header[10] = kH & 0xFF;
        header[11] = kH >> 8;
        fli_read_header_16(k, header);
        for (std::uint32_t i = 0; i < 256; ++i) {
            // An identity colour table: the 16-bit pixel written is the palette index itself,
            // which lets pictures_agree compare indices. The doubled entry holds two such pixels,
            // so index 5 becomes 0x00050005.
            s.colour[i] = static_cast<std::uint16_t>(i);
            s.doubled[i] = i | (i << 16);
        }
    }
    void decode(const test::FliChunk& c) {
        const auto n = static_cast<std::uint32_t>(c.data.size());
        // Whatever is not BYTE_RUN is taken as SS2; the two movies contain no other type.
        if (c.type == test::FLI_BRUN) fli_brun(tk->k, c.data.data(), n);
        else fli_delta_ss2(tk->k, c.data.data(), n);
    }
    std::unique_ptr<test::TestKernel> tk;
    std::vector<std::uint8_t> target;
};

bool pictures_agree(const BenchMovie& m) {
    Ours ours;
    test::FlicDecoder ff(m.bytes);
    const std::vector<test::FliBytes> records = test::fli_frame_records(m.bytes);
    // Chunks and records are paired by index below, so their counts have to match.
    if (!ff.ok() || records.size() != m.chunks.size()) return false;
    for (std::size_t f = 0; f < records.size(); ++f) {
        ours.decode(m.chunks[f]);
        test::FliImage theirs;
        if (!ff.decode(records[f], theirs)) return false;
        // Pixel i starts at byte 2 * i because rows have no padding; on a little-endian host that
        // byte is the index.
        for (std::size_t i = 0; i < theirs.px.size(); ++i)
            if (ours.target[2 * i] != theirs.px[i]) return false;
    }
    return true;
}

void BM_FliDecode(benchmark::State& state) {
    const BenchMovie& m = movie(state.range(0) != 0);
    if (!pictures_agree(m)) {
        state.SkipWithError("the two decoders' pictures differ");
        return;
    }
    // A new instance, so the timing does not start from the checked picture.
    Ours ours;
    for (auto _ : state) {
        for (const test::FliChunk& c : m.chunks) ours.decode(c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetLabel(state.range(0) ? "delta (SS2), frames" : "whole frames (BYTE_RUN), frames");
}

void BM_FfmpegFlic(benchmark::State& state) {
    const BenchMovie& m = movie(state.range(0) != 0);
    if (!pictures_agree(m)) {
        state.SkipWithError("the two decoders' pictures differ");
        return;
    }
    // Splitting the movie into records is done ahead, leaving just the decoding in the loop.
    const std::vector<test::FliBytes> records = test::fli_frame_records(m.bytes);
    test::FlicDecoder ff(m.bytes);
    for (auto _ : state) {
        for (const test::FliBytes& r : records) ff.decode_only(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetLabel(state.range(0) ? "delta (SS2), frames" : "whole frames (BYTE_RUN), frames");
}

BENCHMARK(BM_FliDecode)->Arg(0)->Arg(1);
BENCHMARK(BM_FfmpegFlic)->Arg(0)->Arg(1);

}  // namespace
}  // namespace orvane

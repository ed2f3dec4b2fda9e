// The Smacker layer's whole frame (decode, then the palette's conversion
// into a 640 x 480 16-bit surface) against FFmpeg's bare decode loop of the
// same written 640 x 480 movie, frames per second in the same run: one of
// whole new pictures and one of deltas. Our indexes are checked against
// FFmpeg's before the timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/smacker_player.h"
#include "tests/support/smacker_ffmpeg.h"
#include "tests/support/smacker_writer.h"

namespace orvane {
namespace {

// Both movies and both surfaces share these sizes. A 16-bit surface of 640 x 480 is 640 * 2 * 480
// = 614,400 bytes, and kFrames is also the count pictures_agree() demands from FFmpeg before it
// compares anything.
constexpr std::uint32_t kW = 640, kH = 480, kFrames = 24;

// Both movies are built at the first call and live until the program ends, so the references
// handed out here stay good for every Bytes and player that borrows them. Building them is never
// inside a timed loop.
const std::vector<std::uint8_t>& movie(bool delta) {
    static const std::vector<std::uint8_t> movies[2] = {
        [] {
            test::SmkMovie m;
            m.width = kW;
            m.height = kH;
            // A palette goes with frames 0, 8 and 16 only; the others carry none.
            for (std::uint32_t f = 0; f < kFrames; ++f)
                m.frames.push_back({test::smk_mixed(kW, kH, static_cast<int>(f)),
                                    f % 8 == 0 ? std::optional<test::SmkPalette>(test::smk_ramp(static_cast<int>(f)))
                                               : std::nullopt,
                                    {}});
            return test::write_smacker(m);
        }(),
        [] {
            // A band of a quarter of the picture moves down; the rest stays.
            test::SmkMovie m;
            m.width = kW;
            m.height = kH;
            std::vector<std::uint8_t> px = test::smk_mixed(kW, kH, 0);
            for (std::uint32_t f = 0; f < kFrames; ++f) {
                const std::vector<std::uint8_t> band = test::smk_mixed(kW, kH / 4, static_cast<int>(f) + 1);
                // The band is 120 rows high and its top stays below row 360, so top + 120 never
                // passes the last row. It steps down 16 rows a frame: frame 22 starts at row 352,
                // and frame 23 wraps, 368 % 360 = 8.
                const std::uint32_t top = (f * 16) % (kH - kH / 4);
                // px is kept from frame to frame, so each picture is the one before with one band
                // replaced. Frame 0 stays the plain starting picture.
                if (f > 0) std::memcpy(px.data() + std::size_t{top} * kW, band.data(), band.size());
                m.frames.push_back({px, f == 0 ? std::optional<test::SmkPalette>(test::smk_ramp(0)) : std::nullopt, {}});
            }
            return test::write_smacker(m);
        }()};
    return movies[delta ? 1 : 0];
}

// The written bytes, read in place.
class Bytes final : public platform::SmackerSource {
public:
    // Only a reference is kept: the vector must outlive the player that owns this source.
    explicit Bytes(const std::vector<std::uint8_t>& b) : b_(b) {}
    std::uint64_t size() const override { return b_.size(); }
    bool read(std::uint64_t at, std::span<std::uint8_t> out) override {
        // Testing the offset first keeps the subtraction from wrapping below zero. With 100 bytes,
        // a read of 20 at 90 fails because 20 > 10, and a read of 10 there succeeds. A failed read
        // leaves out untouched.
        if (at > b_.size() || out.size() > b_.size() - at) return false;
        std::memcpy(out.data(), b_.data() + at, out.size());
        return true;
    }

private:
    const std::vector<std::uint8_t>& b_;
};

// The reason for a failure is dropped, so a null pointer is the caller's only sign of it.
std::unique_ptr<platform::SmackerPlayer> open(const std::vector<std::uint8_t>& file) {
    std::string why;
    return platform::SmackerPlayer::open(std::make_unique<Bytes>(file), why, [] { return std::uint64_t{0}; });
}

// False stands for a failed open on either side, a wrong frame count or the first differing
// picture. Compared are the 8-bit indexes, not the converted surface.
bool pictures_agree(const std::vector<std::uint8_t>& file) {
    const test::SmkFfmpegFrames theirs = test::smk_ffmpeg_decode(file);
    auto ours = open(file);
    if (!theirs.ok || !ours || theirs.pixels.size() != kFrames) return false;
    std::vector<std::uint8_t> surface(std::size_t{kW} * 2 * kH);
    ours->to_buffer(0, 0, kW, kW * 2, kH, surface, platform::SmackerPixels::rgb565);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        if (!ours->do_frame()) return false;
        // The indexes are read between do_frame() and next_frame(), while the player still stands
        // on frame f.
        if (std::memcmp(ours->movie().pixels(), theirs.pixels[f].data(), theirs.pixels[f].size()) != 0) return false;
        ours->next_frame();
    }
    return true;
}

void label(benchmark::State& state, std::uint64_t frames) {
    // kIsRate divides the total by the measured time, so frames must be summed over all
    // iterations: ten passes over a movie give 240.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "deltas" : "whole pictures");
}

void BM_SmackerLayerFrame(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = movie(state.range(0) != 0);
    if (!pictures_agree(file)) {
        state.SkipWithError("our frames and FFmpeg's differ");
        return;
    }
    std::vector<std::uint8_t> surface(std::size_t{kW} * 2 * kH);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        // Each pass opens a new player, so the cost of opening is timed and spread over the 24
        // frames. The pointer goes unchecked because pictures_agree() has just opened the same
        // bytes.
        auto p = open(file);
        p->to_buffer(0, 0, kW, kW * 2, kH, surface, platform::SmackerPixels::rgb565);
        for (std::uint32_t f = 0; f < kFrames; ++f, ++frames) {
            p->do_frame();
            p->next_frame();
        }
        benchmark::ClobberMemory();
    }
    label(state, frames);
}

void BM_FfmpegSmackerDecode(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = movie(state.range(0) != 0);
    if (!pictures_agree(file)) {
        state.SkipWithError("our frames and FFmpeg's differ");
        return;
    }
    // The decoder is opened once, ahead of the loop, so its set-up is not timed; each iteration
    // adds the number of frames decode_all() returns.
    test::SmkFfmpegVideo ff(file);
    if (!ff.ok()) {
        state.SkipWithError("FFmpeg does not open the movie");
        return;
    }
    std::uint64_t frames = 0;
    for (auto _ : state) {
        frames += static_cast<std::uint64_t>(ff.decode_all());
        benchmark::ClobberMemory();
    }
    label(state, frames);
}

BENCHMARK(BM_SmackerLayerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegSmackerDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

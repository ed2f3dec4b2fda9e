// The test-side Smacker writer against FFmpeg's own demuxer and decoders:
// what they decode from a written file is exactly what the writer was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/smacker_ffmpeg.h"
#include "tests/support/smacker_writer.h"

namespace orvane::test {
namespace {

std::uint32_t argb(const SmkColour& c) {
    return 0xFF000000u | std::uint32_t{smk_expand(c.r)} << 16 | std::uint32_t{smk_expand(c.g)} << 8 |
           smk_expand(c.b);
}

TEST(SmackerWriter, FfmpegDecodesExactlyTheWrittenFrames) {
    for (const SmkSample& c : smk_samples()) {
        SCOPED_TRACE(c.name);
        const SmkMovie& m = c.movie;
        const SmkFfmpegFrames d = smk_ffmpeg_decode(write_smacker(m));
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
}

}  // namespace
}  // namespace orvane::test

// The Smacker decoder on files of the test-side writer (whose files FFmpeg
// decodes to exactly the written frames): pictures, palettes and sound, and
// damaged files reported at the header, the trees or the frame.
#include "platform/smacker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/smacker_writer.h"

namespace orvane::test {
namespace {

using platform::Smacker;

// Opens a decoder on bytes in memory. It returns null on failure, with the reason in why.
std::unique_ptr<Smacker> open_bytes(std::vector<std::uint8_t> bytes, std::string& why) {
    return Smacker::open(platform::smacker_memory(std::move(bytes)), why);
}

// The form in which the decoder gives its palette entries: 0xRRGGBB with the top byte zero.
std::uint32_t rgb(const SmkColour& c) {
    return std::uint32_t{smk_expand(c.r)} << 16 | std::uint32_t{smk_expand(c.g)} << 8 | smk_expand(c.b);
}

TEST(Smacker, DecodesEveryWrittenFrameWithItsPaletteAndSound) {
    for (const SmkSample& s : smk_samples()) {
        SCOPED_TRACE(s.name);
        const SmkMovie& m = s.movie;
        std::string why;
        auto movie = open_bytes(write_smacker(m), why);
        ASSERT_TRUE(movie) << why;
        EXPECT_EQ(movie->width(), m.width);
        EXPECT_EQ(movie->height(), m.height);
        ASSERT_EQ(movie->frames(), m.frames.size());
        for (int t = 0; t < 7; ++t) {
            // The rate is compared for all seven tracks, the stereo flag only where the rate is
            // not 0, as an absent track has no kind to compare.
            EXPECT_EQ(movie->track(t).rate, m.tracks[t].rate);
            if (m.tracks[t].rate) {
                EXPECT_EQ(movie->track(t).stereo, m.tracks[t].stereo);
            }
        }
        // All black, which is what the decoder must hold before the first palette arrives.
        SmkPalette in_effect{};
        for (std::size_t f = 0; f < m.frames.size(); ++f) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(movie->next()) << movie->why();
            EXPECT_EQ(movie->frame(), static_cast<std::int64_t>(f));
            const SmkFrame& fr = m.frames[f];
            // The decoder's picture has no padding between lines, so it compares directly with the
            // written pixels.
            EXPECT_EQ(std::vector<std::uint8_t>(movie->pixels(), movie->pixels() + fr.pixels.size()), fr.pixels);
            // A palette equal to the one in effect does not count as a change. The comparison has
            // to come before in_effect is updated, or no frame would ever seem to change it.
            EXPECT_EQ(movie->palette_changed(), fr.palette.has_value() && *fr.palette != in_effect);
            if (fr.palette) in_effect = *fr.palette;
            for (int i = 0; i < 256; ++i) ASSERT_EQ(movie->palette()[i], rgb(in_effect[i])) << i;
            // A track without sound in this frame must give an empty span, not the samples of the
            // frame before.
            for (int t = 0; t < 7; ++t) {
                auto a = movie->audio(t);
                EXPECT_EQ(std::vector<std::int16_t>(a.begin(), a.end()), fr.audio[t]) << "track " << t;
            }
        }
        // Past the end next() fails and the frame number stays on the last frame, 3 for a movie of
        // four.
        EXPECT_FALSE(movie->next());
        EXPECT_EQ(movie->frame(), static_cast<std::int64_t>(m.frames.size()) - 1);
    }
}

TEST(Smacker, FrameRateFieldGivesTheFrameLength) {
    // A positive field is in milliseconds, so 40 gives 40,000 microseconds. A negative one counts
    // units of 10 microseconds, so -6667 gives 66,670. Zero stands for 100 ms.
    const struct {
        std::int32_t field;
        std::uint64_t us;
    } cases[] = {{100, 100'000}, {40, 40'000}, {-6667, 66'670}, {-100000, 1'000'000}, {0, 100'000}};
    for (const auto& c : cases) {
        SmkMovie m = smk_samples()[0].movie;
        m.frame_rate = c.field;
        std::string why;
        auto movie = open_bytes(write_smacker(m), why);
        ASSERT_TRUE(movie) << why;
        EXPECT_EQ(movie->frame_microseconds(), c.us) << c.field;
    }
}

// Overwrites four bytes, low byte first as the file stores its numbers. The vector does not grow,
// so at + 4 must lie within it.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A file that does not open names what is wrong with it.
TEST(Smacker, DamagedHeaderOrTreesDoNotOpen) {
    // The writer fills this with the places of the trees and frames, so the damage below can be
    // aimed without parsing the file.
    SmkLayout layout;
    const std::vector<std::uint8_t> good = write_smacker(smk_samples()[1].movie, layout);
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
    // A copy of the good file with one 32-bit field replaced, so each case has a single fault. The
    // cases use offset 4 for the width, 8 for the height, 12 for the frame count and 52 for the
    // size of the trees.
    auto with = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = good;
        put32(b, at, v);
        return b;
    };
    // The trees keep their place and size and only their content is spoiled, so the error must
    // come from decoding them and not from a length check.
    std::vector<std::uint8_t> trees_garbled = good;
    for (std::size_t i = 0; i < layout.trees_size; ++i) trees_garbled[layout.trees_at + i] = 0xFF;
    // The frame table starts at byte 104 with four bytes a frame, so 104 + 7 ends inside the
    // second entry. A count of 100,000 would need 400,000 bytes of table, while a billion is
    // refused as a count. The tree size 0xFFFFFF00 is so near the 32-bit limit that adding an
    // offset of 0x100 or more in 32 bits would wrap to a small number.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"empty", {}, "header is cut short"},
        {"half a header", cut(60), "header is cut short"},
        {"not a movie", std::vector<std::uint8_t>(200, 'x'), "not a Smacker movie"},
        {"version 4", [&] { auto b = good; b[3] = '4'; return b; }(), "version 4"},
        {"no width", with(4, 0), "picture of 0 x 48"},
        {"too high", with(8, 100000), "picture of 64 x 100000"},
        {"no frames", with(12, 0), "frame count of 0"},
        {"a billion frames", with(12, 1'000'000'000), "frame count"},
        {"frame table cut", cut(104 + 7), "frame table is cut short"},
        {"more frames than the table", with(12, 100000), "frame table is cut short"},
        {"trees cut", cut(layout.trees_at + layout.trees_size / 2), "cut short"},
        {"trees larger than the file", with(52, 0xFFFFFF00u), "trees are cut short"},
        {"trees garbled", trees_garbled, "tree is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(open_bytes(c.bytes, why));
        // Each case gives only a part of the message, so the wording around it may change.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// A frame that cannot be read or decoded ends the movie after the frames
// before it.
TEST(Smacker, DamagedFrameEndsAfterTheFramesBefore) {
    SmkMovie m = smk_samples()[1].movie;  // four frames
    m.tracks[0] = {22050, true, true};
    // Three stereo pairs in every frame, so that each frame has a sound chunk to damage.
    for (auto& fr : m.frames) fr.audio[0] = {100, -100, 200, -200, 300, -300};
    SmkLayout layout;
    const std::vector<std::uint8_t> good = write_smacker(m, layout);
    // The length of a frame in the good file: up to the next frame, or to the end of the file for
    // the last one.
    auto frame_size = [&](std::size_t f) {
        return (f + 1 < layout.frame_at.size() ? layout.frame_at[f + 1] : good.size()) - layout.frame_at[f];
    };
    // Frame 0 starts with its palette, whose first byte is the length. Frame 1 has no palette and
    // starts with its sound chunk: the chunk's size at +0, the unpacked size at +4 and the flags
    // at +8, where bit 1 means stereo. The unpacked size 0x7FFFFFFC is a multiple of four, so it
    // is refused for being too large and not for splitting a pair.
    const struct {
        const char* name;
        std::size_t frame;  // the first that fails
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* why;
    } cases[] = {
        {"file ends inside frame 2", 2, [&](auto& b) { b.resize(layout.frame_at[2] + 5); }, "frame 2: cut short"},
        {"file ends before frame 3", 3, [&](auto& b) { b.resize(layout.frame_at[3]); }, "frame 3: cut short"},
        {"palette of no length", 0, [&](auto& b) { b[layout.frame_at[0]] = 0; }, "palette is cut short"},
        {"sound chunk longer than its frame", 1,
         [&](auto& b) { put32(b, layout.frame_at[1], 0x10000); }, "sound chunk is cut short"},
        {"sound chunk of mono in a stereo track", 1,
         [&](auto& b) { b[layout.frame_at[1] + 8] &= static_cast<std::uint8_t>(~2u); }, "another kind"},
        {"sound unpacking to too much", 1,
         [&](auto& b) { put32(b, layout.frame_at[1] + 4, 0x7FFFFFFC); }, "bad length"},
        {"picture cut short", 3,
         [&](auto& b) {
             // The table says the frame ends 8 bytes early: the picture's bits run out.
             put32(b, 104 + 4 * 3, static_cast<std::uint32_t>(frame_size(3) - 8));
         },
         "picture is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        std::string why;
        auto movie = open_bytes(bytes, why);
        // The header, the table's length and the trees are whole, so the file must open; the
        // damage shows only when its frame is reached.
        ASSERT_TRUE(movie) << why;
        // The frames before the damage must still decode exactly. When frame 0 is the damaged one
        // there are none and the loop does nothing.
        for (std::size_t f = 0; f < c.frame; ++f) {
            ASSERT_TRUE(movie->next()) << f << ": " << movie->why();
            EXPECT_EQ(std::vector<std::uint8_t>(movie->pixels(), movie->pixels() + m.frames[f].pixels.size()),
                      m.frames[f].pixels);
        }
        EXPECT_FALSE(movie->next());
        EXPECT_NE(movie->why().find(c.why), std::string::npos) << movie->why();
    }
}

}  // namespace
}  // namespace orvane::test

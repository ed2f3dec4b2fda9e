// Smacker movies for tests: a writer of the public format (SMK2 header,
// frame sizes and types, the four Huffman trees with their recent-value
// escapes, palette chunks, 16-bit sound chunks raw or packed, and the mono,
// full, skip and fill block types), so that the movie layer's demuxer and
// decoders read real files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::test {

// Palette entries as the file stores them: 6 bits a component.
struct SmkColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const SmkColour&) const = default;
};
using SmkPalette = std::array<SmkColour, 256>;

// The 8-bit component a 6-bit one stands for.
constexpr std::uint8_t smk_expand(std::uint8_t c6) {
    return static_cast<std::uint8_t>((c6 << 2) | (c6 >> 4));
}

struct SmkFrame {
    std::vector<std::uint8_t> pixels;   // width * height palette indexes
    std::optional<SmkPalette> palette;  // written with this frame when set
    // Interleaved 16-bit samples for each of the 7 tracks; an empty one
    // writes no chunk for that track in this frame.
    std::array<std::vector<std::int16_t>, 7> audio;
};

struct SmkTrack {
    std::uint32_t rate = 0;  // 0: no track
    bool stereo = true;
    bool packed = false;  // Huffman-coded differences instead of raw samples
};

struct SmkMovie {
    std::uint32_t width = 0, height = 0;  // multiples of 4
    // The header's field: > 0 milliseconds a frame, < 0 tens of
    // microseconds a frame (negated), 0 for 10 frames a second.
    std::int32_t frame_rate = 100;
    std::array<SmkTrack, 7> tracks{};
    std::vector<SmkFrame> frames;
};

// The file. A frame's blocks that match the previous frame's are written as
// skips, single-colour ones as fills, two-colour ones as mono, others full.
std::vector<std::uint8_t> write_smacker(const SmkMovie& movie);

// Where write_smacker put things, for tests that damage a file.
struct SmkLayout {
    std::size_t trees_at = 0, trees_size = 0;
    std::vector<std::size_t> frame_at;  // offset of each frame's data
};
std::vector<std::uint8_t> write_smacker(const SmkMovie& movie, SmkLayout& layout);

// Palette entries in ramps moved by `shift`, and pictures whose blocks are
// fills, two-colour and busy ones in turn (`seed` moves the pattern).
SmkPalette smk_ramp(int shift);
std::vector<std::uint8_t> smk_mixed(std::uint32_t w, std::uint32_t h, int seed);

// Movies that between them write every part of the format the writer knows.
struct SmkSample {
    const char* name;
    SmkMovie movie;
};
std::vector<SmkSample> smk_samples();

// The Smacker sample game's movie (320 x 240, 30 frames of 66 ms, packed
// stereo sound), and where the game plays it on the 640 x 480 display.
SmkMovie smk_sample_game_movie();
inline constexpr int kSmkSampleX = 160, kSmkSampleY = 120;

}  // namespace orvane::test

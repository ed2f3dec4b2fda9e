// Smacker movies, read from the public file format: the header with its
// frame sizes and types, the four Huffman trees of the picture, the palette
// changes, raw and packed sound chunks and the picture's 4x4 blocks (two
// colours, full, unchanged, one colour). The decoder gives each frame as
// 8-bit indexes with its palette; the player turns them into the screen's
// 16-bit pixels. Every size, count and offset the file gives is checked: a
// damaged file is reported, never read outside what it holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::platform {

// Where a movie's bytes come from.
class SmackerSource {
public:
    virtual ~SmackerSource() = default;
    virtual std::uint64_t size() const = 0;
    // False when the bytes cannot all be read.
    virtual bool read(std::uint64_t at, std::span<std::uint8_t> out) = 0;
};
std::unique_ptr<SmackerSource> smacker_memory(std::vector<std::uint8_t> bytes);
// Reads an open file, which it closes at the end; null when it has no size.
std::unique_ptr<SmackerSource> smacker_file(int fd);

struct SmackerTrack {
    std::uint32_t rate = 0;  // Hz; 0: no track
    bool packed = false, stereo = false, sixteen = false;
    std::uint32_t largest = 0;  // the header's largest unpacked chunk, bytes
};

// One of the picture's Huffman codes: a tree of 16-bit values whose three
// "recent value" leaves hold what was decoded last.
struct SmackerTree {
    static constexpr unsigned kFastBits = 11;
    // Node i: a leaf (kLeaf | slot) or an inner node whose 0 branch is i + 1
    // and whose 1 branch is the index held.
    static constexpr std::uint32_t kLeaf = 0x80000000u;
    std::vector<std::uint32_t> nodes;
    std::vector<std::uint16_t> values;  // by leaf slot
    std::array<std::uint32_t, 3> recent{};  // leaf slots of the three recent values
    // By the next kFastBits bits: bits used << 24 | what was reached (a node
    // or kLeaf | slot), so that most codes take one look-up.
    std::vector<std::uint32_t> fast;
};

class Smacker {
public:
    static constexpr std::uint32_t kMaxSide = 4096;
    static constexpr std::uint32_t kMaxFrames = 1'000'000;
    // A chunk of sound unpacks to at most this many bytes.
    static constexpr std::uint32_t kMaxAudio = 1u << 20;

    // Null when the header, the frame table or the trees are damaged or cut
    // short; `why` says what.
    static std::unique_ptr<Smacker> open(std::unique_ptr<SmackerSource> source, std::string& why);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Each picture line is shown twice (doubled), or once with a black line
    // after it (interlaced).
    bool doubled() const { return (flags_ & 4) != 0; }
    bool interlaced() const { return (flags_ & 2) != 0; }
    std::uint32_t frames() const { return frames_; }
    std::uint64_t frame_microseconds() const { return frame_us_; }
    const SmackerTrack& track(int t) const { return tracks_[t]; }

    // Reads and decodes the next frame (the first at the first call). False
    // past the last frame, or when the frame is damaged: then `why` says how
    // and the decoder stays at the frame before.
    bool next();
    // The number of the frame decoded last, -1 before the first.
    std::int64_t frame() const { return frame_; }
    // The next frame carries a palette (read from the frame table).
    bool next_has_palette() const {
        const std::int64_t f = frame_ + 1;
        return f >= 0 && f < static_cast<std::int64_t>(types_.size()) && (types_[static_cast<std::size_t>(f)] & 1) != 0;
    }
    const std::string& why() const { return why_; }

    // width * height palette indexes.
    const std::uint8_t* pixels() const { return pixels_.data(); }
    // 0x00RRGGBB, 8 bits a component.
    const std::array<std::uint32_t, 256>& palette() const { return palette_; }
    // The frame decoded last carried a palette that changed a colour.
    bool palette_changed() const { return palette_changed_; }
    // The frame's sound on track t as 16-bit samples, left and right
    // interleaved when the track is stereo; empty when it has none.
    std::span<const std::int16_t> audio(int t) const { return audio_[t]; }

private:
    Smacker() = default;
    bool fail(std::string what);
    bool read_palette(const std::uint8_t*& p, const std::uint8_t* end);
    bool read_audio(int t, const std::uint8_t* p, std::uint32_t size);
    bool decode_packed(int t, const std::uint8_t* p, std::uint32_t size);
    bool decode_picture(const std::uint8_t* p, std::size_t size);

    std::unique_ptr<SmackerSource> source_;
    std::uint32_t width_ = 0, height_ = 0, frames_ = 0, flags_ = 0;
    std::uint64_t frame_us_ = 0;
    std::array<SmackerTrack, 7> tracks_{};
    std::vector<std::uint32_t> sizes_;
    std::vector<std::uint8_t> types_;
    std::uint64_t next_at_ = 0;  // file offset of the next frame
    std::array<SmackerTree, 4> trees_;  // block maps, block colours, full blocks, block types
    std::int64_t frame_ = -1;
    std::string why_;

    std::vector<std::uint8_t> data_;  // the frame's bytes, with zeros after them
    std::vector<std::uint8_t> pixels_;
    std::array<std::uint32_t, 256> palette_{};
    bool palette_changed_ = false;
    std::array<std::vector<std::int16_t>, 7> audio_;
};

// The file's own colour components stand for these 8-bit ones.
constexpr std::uint8_t smacker_expand(std::uint8_t c6) {
    return static_cast<std::uint8_t>((c6 << 2) | (c6 >> 4));
}

}  // namespace orvane::platform

// Writes FLI and FLC movies for tests and samples: every chunk type the
// player reads, encoded from index pictures, the sound chunks of each
// format and track, records of another magic, and raw chunks and records
// for the broken variants.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::test {

using FliBytes = std::vector<std::uint8_t>;

// A picture of palette indexes, row after row.
struct FliImage {
    std::int32_t width = 0, height = 0;
    FliBytes px;
    FliImage() = default;
    FliImage(std::int32_t w, std::int32_t h, std::uint8_t fill = 0)
        : width(w), height(h), px(static_cast<std::size_t>(w) * h, fill) {}
    std::uint8_t& at(std::int32_t x, std::int32_t y) { return px[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t at(std::int32_t x, std::int32_t y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

struct FliChunk {
    std::uint16_t type = 0;
    FliBytes data;
    std::optional<std::uint32_t> size;  // the size field when it must lie
};

struct FliColourPacket {
    std::uint8_t skip = 0;
    std::uint8_t count = 0;  // 0 means 256 (160 with the Film's flag 0x02)
    FliBytes rgb;            // the entries' components, three each
};

enum FliType : std::uint16_t {
    FLI_COLOR_256 = 4, FLI_SS2 = 7, FLI_COLOR_64 = 11, FLI_LC = 12, FLI_BLACK = 13, FLI_BRUN = 15, FLI_COPY = 16
};

FliChunk fli_colours(std::uint16_t type, const std::vector<FliColourPacket>& packets);
FliChunk fli_black();
FliChunk fli_copy(const FliImage& img);
FliChunk fli_brun(const FliImage& img);
// The changes from `prev` to `next` (same size); SS2 needs an even width.
FliChunk fli_lc(const FliImage& prev, const FliImage& next);
FliChunk fli_ss2(const FliImage& prev, const FliImage& next);
// Sound of format 0 (8-bit mono) to 3 (16-bit stereo), track 0 to 7.
FliChunk fli_sound(std::uint32_t format, std::uint32_t track, const FliBytes& samples);
FliChunk fli_raw(std::uint16_t type, FliBytes data);

class FliWriter {
public:
    FliWriter(std::uint16_t width, std::uint16_t height, bool flc = true) : width_(width), height_(height), flc_(flc) {}

    FliWriter& frame(std::vector<FliChunk> chunks);
    // A frame whose size or chunk count lies.
    FliWriter& frame_as(std::vector<FliChunk> chunks, std::optional<std::uint32_t> size,
                        std::optional<std::uint16_t> count);
    // A record of another magic, skipped by its size.
    FliWriter& record(std::uint16_t magic, FliBytes body, std::optional<std::uint32_t> size = std::nullopt);
    // Bytes as they are, where a record is expected.
    FliWriter& raw(FliBytes bytes);
    // The frame count in the header; the frames written when not given.
    FliWriter& frames_said(std::uint16_t n) {
        frames_said_ = n;
        return *this;
    }

    FliBytes bytes() const;
    std::uint16_t frames() const { return frames_; }

private:
    std::uint16_t width_, height_;
    bool flc_;
    std::uint16_t frames_ = 0;
    std::optional<std::uint16_t> frames_said_;
    FliBytes body_;
};

// The next picture of a test movie: `prev` with some rectangles changed,
// from a seed.
FliImage fli_next_picture(const FliImage& prev, std::uint32_t seed);

// The picture chunk kinds in turn (COPY, BYTE_RUN, LC, SS2 on even widths,
// BLACK) from `prev` to `next`.
FliChunk fli_picture_chunk(int kind, const FliImage& prev, const FliImage& next);

// A movie of `frames` pictures, one picture chunk each, kept to what
// FFmpeg's flic decoder reads as the player does: no SS2 words 0x8000 to
// 0xBFFF, BYTE_RUN lines that fill the width, COPY widths a multiple of 4.
struct FliPictureMovie {
    FliBytes bytes;
    std::vector<FliChunk> chunks;
};
FliPictureMovie fli_picture_movie(std::int32_t width, std::int32_t height, int frames, std::uint32_t seed);

}  // namespace orvane::test

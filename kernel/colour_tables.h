// A screen's colour tables: the layout of the block that the software
// rasterizer and the span loops read, and the nearest-colour search that
// fills it. The search is inline so that the 2-D writers' image smoothing
// can use the same search state.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace orvane {

// The ColourTables block of a screen: one arena block of type 0x0B, taken
// zero-filled, whose handle and size the Screen keeps.
//
//   offset                          size             content
//   0                               65,536           blend table: the byte at dest x 256 + src is the index shown
//                                                    when texel src is drawn translucently over background dest
//   65,536                          (N + 2) x 256    fog level 0: N shade rows, the identity row, the remap row
//   65,536 + k x (N + 2) x 256      (N + 2) x 256    fog levels k = 1 to 11, only with a fog ramp
//
// N is the screen's shade levels. Entry c of a row belongs to palette index
// c. The span loops address the rows through the first shade row (the block
// plus 65,536), so the blend table lies 65,536 bytes before it. With
// colour-table flag 0x0800 the block is twice the size and its second half
// is a second set of the same layout, which the builders leave as taken;
// its offset is the Screen's table size for the renderer.
namespace ColourTables {
inline constexpr std::int32_t kBlendSize = 65536;
inline constexpr std::int32_t kRow = 256;
inline constexpr std::int32_t kFogLevels = 12;

// One fog level's rows, and the identity and remap rows within a level.
constexpr std::int64_t level_stride(std::int64_t levels) { return (levels + 2) * kRow; }
constexpr std::int64_t identity_row(std::int64_t levels) { return levels * kRow; }
constexpr std::int64_t remap_row(std::int64_t levels) { return (levels + 1) * kRow; }
// One table set: the blend table and its fog levels.
constexpr std::int64_t set_size(std::int64_t levels, bool fog) {
    return kBlendSize + level_stride(levels) * (fog ? kFogLevels : 1);
}

inline constexpr std::uint16_t F_KEEP_BACKGROUND = 0x0100, F_AMBIENT_STEP = 0x0400, F_TWO_SETS = 0x0800,
                               F_FULL_RANGE = 0x1000;

// How far from the first shade row the rows of a polygon lie: polygons
// that ask for the second set (draw flag 0x04) get it only on a screen whose
// block holds one; elsewhere that offset would land past the block, so they
// keep the first set.
constexpr std::int32_t set_offset(std::uint16_t table_flags, std::int32_t renderer_size, bool second_set) {
    return second_set && (table_flags & F_TWO_SETS) ? renderer_size : 0;
}
}  // namespace ColourTables

// The nearest-colour search: per channel, the allowed entries of a palette
// in 64 buckets of four component values each, palette order within a
// bucket; and the exclusion mask that the next bucket build leaves out.
// Kept between calls; every builder rebuilds it before its first search.
struct ColourSearch {
    static constexpr std::array<std::uint32_t, 3> kWeight{17, 24, 10};  // red, green, blue
    static constexpr int kBuckets = 64;

    // A candidate as a bucket of channel c holds it: its index, its
    // component c, then its other two components in red, green, blue order.
    using Entry = std::array<std::uint8_t, 4>;

    // Bucket b of channel c holds entries[c][start[c][b]] up to entries[c][start[c][b + 1]].
    std::array<std::array<std::uint16_t, kBuckets + 1>, 3> start{};
    std::array<std::array<Entry, 256>, 3> entries{};
    std::array<std::uint8_t, 256> mask{};

    // The two channels other than c, in red, green, blue order.
    static constexpr std::array<int, 2> others(int c) {
        return c == 0 ? std::array{1, 2} : c == 1 ? std::array{0, 2} : std::array{0, 1};
    }
};

std::unique_ptr<ColourSearch> pal_new_colour_search();

// The entries low..high whose mask byte is 0 become the candidates; the
// palette is 256 RGB triples with 8-bit components.
inline void pal_build_search_buckets(ColourSearch& s, std::span<const std::uint8_t, 768> rgb, int low, int high) {
    low = std::max(low, 0);
    high = std::min(high, 255);
    for (int c = 0; c < 3; ++c) {
        const auto [o1, o2] = ColourSearch::others(c);
        std::array<std::uint16_t, ColourSearch::kBuckets + 1> count{};
        for (int i = low; i <= high; ++i)
            if (s.mask[i] == 0) ++count[rgb[3 * i + c] / 4 + 1];
        for (int b = 0; b < ColourSearch::kBuckets; ++b) count[b + 1] += count[b];
        s.start[c] = count;
        for (int i = low; i <= high; ++i) {
            if (s.mask[i] != 0) continue;
            const std::uint8_t* p = &rgb[3 * i];
            s.entries[c][count[p[c] / 4]++] = {static_cast<std::uint8_t>(i), p[c], p[o1], p[o2]};
        }
    }
}

// The candidate nearest to (r, g, b) by the weighted squared distance to
// the colour rounded down to multiples of 4; components above 255 (and
// negative ones, as 16-bit words) count as 255. The scan starts in the
// bucket of the dominant channel (blue, then green, then red on ties), goes
// up to the last bucket, then down from the one below the start; equally
// near candidates keep the one reached first. A direction stops where the
// dominant channel alone is as far as the best so far. Without candidates
// the result is 0.
inline std::uint8_t pal_nearest_colour(const ColourSearch& s, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    const std::array<int, 3> want{r > 255 ? 255 : r, g > 255 ? 255 : g, b > 255 ? 255 : b};
    const int ch = want[2] >= want[0] && want[2] >= want[1] ? 2 : want[1] >= want[0] ? 1 : 0;
    const auto [o1, o2] = ColourSearch::others(ch);
    const int t0 = want[ch] & ~3, t1 = want[o1] & ~3, t2 = want[o2] & ~3;
    const std::uint32_t w0 = ColourSearch::kWeight[ch], w1 = ColourSearch::kWeight[o1],
                        w2 = ColourSearch::kWeight[o2];
    std::uint32_t best = UINT32_MAX;
    std::uint8_t found = 0;
    const auto& start = s.start[ch];
    const auto& entries = s.entries[ch];
    enum class Next { On, Stop, Done };
    const auto scan = [&](int bucket) {
        bool stop = false;
        for (int i = start[bucket], end = start[bucket + 1]; i < end; ++i) {
            const ColourSearch::Entry& e = entries[i];
            const int d0 = e[1] - t0, d1 = e[2] - t1, d2 = e[3] - t2;
            const std::uint32_t alone = static_cast<std::uint32_t>(d0 * d0) * w0;
            // The entries of a bucket are in palette order, not by their
            // component, so the rest of the bucket can still be nearer: the
            // direction stops only after it.
            stop |= alone >= best;
            const std::uint32_t d =
                alone + static_cast<std::uint32_t>(d1 * d1) * w1 + static_cast<std::uint32_t>(d2 * d2) * w2;
            if (d < best) {
                best = d;
                found = e[0];
                if (d == 0) return Next::Done;
            }
        }
        return stop ? Next::Stop : Next::On;
    };
    const int first = t0 / 4;
    for (int bucket = first; bucket < ColourSearch::kBuckets; ++bucket) {
        const Next n = scan(bucket);
        if (n == Next::Done) return found;
        if (n == Next::Stop) break;
    }
    for (int bucket = first - 1; bucket >= 0; --bucket)
        if (scan(bucket) != Next::On) break;
    return found;
}

}  // namespace orvane

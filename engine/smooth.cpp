// In-place smoothing of an image's texels for the item-setting opcode: a
// checkerboard of texels, each replaced by the palette colour nearest to a
// weighted mean of itself and its four neighbours.
#include <vector>

#include "engine/image_item.h"
#include "engine/sprite.h"
#include "kernel/colour_tables.h"

namespace orvane {

void spr_smooth_image(Memory& m, const ColourSearch& s, std::span<const std::uint8_t, 768> rgb, Addr image,
                      std::uint64_t end) {
    namespace II = ImageItem;
    const std::uint64_t first = std::uint64_t{image} + II::kPixels;
    if (first > end) return;
    const std::uint32_t w = m.get(image, II::width), h = m.get(image, II::height);
    const std::uint64_t n = std::uint64_t{w} * h;
    // Texels that would run past the item's program change nothing.
    if (n == 0 || first + n > end) return;
    // Every other texel of a row, rows shifted by one: a texel written is
    // never a neighbour of another one written. The neighbours are read as
    // they were before the pass all the same, since a row's first and last
    // texels have the rows next to it as their left and right.
    const std::span<std::uint8_t> texels = m.bytes(static_cast<Addr>(first), static_cast<std::uint32_t>(n));
    const std::vector<std::uint8_t> was(texels.begin(), texels.end());
    // Outside the texels a neighbour is the texel itself, as for the rows
    // above the first and below the last.
    const auto at = [&](std::int64_t i, std::int64_t self) {
        return was[static_cast<std::size_t>(i < 0 || i >= static_cast<std::int64_t>(n) ? self : i)];
    };
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::int64_t base = std::int64_t{row} * w;
        for (std::uint32_t j = 0; j < w / 2; ++j) {
            const std::int64_t i = base + (row & 1 ? 0 : 1) + 2 * std::int64_t{j};
            const std::int64_t up = row == 0 ? i : i - w, down = row + 1 == h ? i : i + w;
            const std::uint8_t around[] = {at(i - 1, i), at(i + 1, i), was[static_cast<std::size_t>(up)],
                                           was[static_cast<std::size_t>(down)]};
            std::array<std::uint32_t, 3> sum{};
            for (int c = 0; c < 3; ++c) {
                sum[c] = 4u * rgb[3u * was[static_cast<std::size_t>(i)] + c];
                for (const std::uint8_t t : around) sum[c] += rgb[3u * t + c];
            }
            texels[static_cast<std::size_t>(i)] =
                pal_nearest_colour(s, static_cast<std::uint16_t>(sum[0] / 8), static_cast<std::uint16_t>(sum[1] / 8),
                                   static_cast<std::uint16_t>(sum[2] / 8));
        }
    }
}

}  // namespace orvane

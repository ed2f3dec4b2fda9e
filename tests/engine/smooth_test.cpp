#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/image_item.h"
#include "engine/sprite.h"
#include "kernel/colour_tables.h"

namespace orvane {
namespace {

// Greys: index i is 4 i, the search over 0..63, so that the nearest index
// to a mean grey is the mean of the indices rounded down.
struct Greys {
    Greys() {
        for (int i = 0; i < 256; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<std::uint8_t>(4 * (i & 63));
        pal_build_search_buckets(s, rgb, 0, 63);
    }
    std::array<std::uint8_t, 768> rgb{};
    ColourSearch s;
};

struct Smooth {
    const char* name;
    std::uint16_t width, height;
    std::vector<std::uint8_t> texels, want;
    std::int64_t end_short = 0;  // the image's end this many bytes before its last texel's
};

TEST(SmoothImage, ACheckerboardOfMeansOverTheNeighboursAsTheyWere) {
    const Smooth cases[] = {
        // Rows 0 and 2 from their second texel, row 1 from its first. A
        // row's ends have the rows beside it as neighbours; outside the
        // texels, and above and below the ends, the texel counts itself.
        // Texel 4's left is texel 3, written first: 24 as it was, not 28.
        {"4 x 3", 4, 3,
         {0, 8, 16, 24, 32, 40, 48, 56, 12, 16, 24, 32},
         {0, 12, 16, 28, 25, 40, 41, 56, 12, 19, 24, 34}},
        // No row above or below: the texel stands for both.
        {"a single row", 5, 1, {0, 40, 16, 8, 32}, {0, 32, 16, 12, 32}},
        {"a single texel", 1, 1, {40}, {40}},
        {"texels past the program", 4, 3,
         {0, 8, 16, 24, 32, 40, 48, 56, 8, 16, 24, 32},
         {0, 8, 16, 24, 32, 40, 48, 56, 8, 16, 24, 32}, 1},
    };
    const Greys g;
    for (const Smooth& c : cases) {
        SCOPED_TRACE(c.name);
        Memory m;
        const Addr img = m.map(0x1000, "image");
        m.set(img, ImageItem::kind, ImageItem::KIND_8BIT);
        m.set(img, ImageItem::width, c.width);
        m.set(img, ImageItem::height, c.height);
        for (std::size_t i = 0; i < c.texels.size(); ++i) m.put8(img + ImageItem::kPixels + static_cast<Addr>(i), c.texels[i]);
        m.put8(img + ImageItem::kPixels + static_cast<Addr>(c.texels.size()), 0x5A);
        const std::uint64_t end = std::uint64_t{img} + ImageItem::kPixels + c.texels.size() - c.end_short;
        spr_smooth_image(m, g.s, g.rgb, img, end);
        for (std::size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(m.u8(img + ImageItem::kPixels + static_cast<Addr>(i)), c.want[i]) << i;
        EXPECT_EQ(m.u8(img + ImageItem::kPixels + static_cast<Addr>(c.texels.size())), 0x5A);
    }
}

}  // namespace
}  // namespace orvane

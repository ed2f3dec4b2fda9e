// The image target's starting corpus: images with their pixels, of a few
// sizes, with a hot spot, with texel 0 for see-through pixels, flagged and
// translucent, and a header that promises more pixels than follow.
#include "engine/image_item.h"
#include "fuzz/harness.h"
#include "tests/support/program_builder.h"
#include "tests/support/shape_builder.h"

int main(int argc, char** argv) {
    using namespace orvane;
    using namespace orvane::test;
    fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    const auto put = [&](std::uint8_t choice, std::uint8_t trans, const ShapeImageDef& img, std::size_t pixels) {
        Bytes b = {choice, trans};
        ShapeBytes item = build_image(img);
        for (std::size_t i = 0; i < pixels; ++i) item.push_back(static_cast<std::uint8_t>(i * 7 % 5));
        b.insert(b.end(), item.begin(), item.end());
        seeds.put(b);
    };
    const auto image = [](std::uint16_t w, std::uint16_t h, std::int16_t hx, std::int16_t hy, std::uint8_t flags) {
        ShapeImageDef d;
        d.width = w;
        d.height = h;
        d.hot_x = hx;
        d.hot_y = hy;
        d.flags = flags;
        return d;
    };
    put(0, 0, image(8, 8, 0, 0, 0), 64);
    put(0x12, 0x40, image(16, 12, 8, 6, 1), 16 * 12);
    put(0x45, 0, image(32, 32, 0, 0, 2), 32 * 32);
    put(0x86, 0x80, image(1, 1, 0, 0, 0), 1);
    put(0xC1, 0, image(64, 64, 0, 0, 0), 64 * 64);
    put(0x03, 0, image(20, 20, -4, 30, 0), 100);
    return 0;
}

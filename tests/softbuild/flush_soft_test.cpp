// The software build's 3-D back end end to end: a shape's faces go through
// the frame set-up, the face stage and the flush, and the software build's
// back end fills them into the 8-bit work screen with the rasterizer and
// the span loops.
#include <gtest/gtest.h>

#include <vector>

#include "engine/flush.h"
#include "engine/frame_setup.h"
#include "engine/image_item.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "softbuild/soft.h"
#include "tests/engine/scene3d.h"

namespace orvane {
namespace {

using test::ShapeDef;
using test::ShapeFaceDef;

constexpr int kW = 640, kH = 480;
constexpr std::uint32_t kLevels = 32;
constexpr std::uint8_t kUntouched = 0xEE;
// The two halves of the texture, by u.
constexpr std::uint8_t kTexelLeft = 0x30, kTexelRight = 0x50;
// The shades the two colour codes give the corners: rows 10 and 25.
constexpr std::uint16_t kFarCode = 1, kNearCode = 2;
constexpr std::uint8_t kFarShade = 40, kNearShade = 100;

// A square of side 2 x half facing the camera at depth offset y from the
// object, its own four corners, all of one colour code.
ShapeFaceDef square(ShapeDef& s, std::int16_t y, std::int16_t half, std::uint8_t material, std::uint16_t code) {
    const auto base = static_cast<std::uint16_t>(s.vertices.size());
    const std::int16_t xs[] = {static_cast<std::int16_t>(-half), half, half, static_cast<std::int16_t>(-half)};
    const std::int16_t zs[] = {half, half, static_cast<std::int16_t>(-half), static_cast<std::int16_t>(-half)};
    for (int c = 0; c < 4; ++c) s.vertices.push_back({xs[c], y, zs[c], 0, 0, 0, 0, -127, 0});
    ShapeFaceDef f;
    f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
               static_cast<std::uint16_t>(base + 3)};
    f.ny = -127;
    f.flags = ShapeFace::F_QUAD;
    f.material = material;
    f.uv = {0, 0, 63, 0, 63, 63, 0, 63};
    f.colour = {code, code, code, code};
    return f;
}

class SoftFlushTest : public test::Scene3D {
protected:
    void SetUp() override {
        Scene3D::SetUp();
        k().variant = &soft_variant();
        k().logical.pitch = kW;  // the 8-bit work screen
        pixels = k().logical.pixels;
        for (int i = 0; i < kW * kH; ++i) m().put8(pixels + static_cast<Addr>(i), kUntouched);

        // Colour tables of N = 32 levels where every row and colour gives
        // its own index.
        const std::uint32_t size = 65536 + (kLevels + 2) * 256;
        tables = block(size);
        for (std::uint32_t i = 65536; i < size; ++i) {
            const std::uint32_t row = (i - 65536) / 256, colour = i % 256;
            m().put8(tables + i, static_cast<std::uint8_t>(row * 7 + colour * 3 + 1));
        }
        m().set(screen, Screen::tables, tables);
        m().set(screen, Screen::table_size, static_cast<std::int32_t>(size));
        m().set(screen, Screen::renderer_table_size, static_cast<std::int32_t>(size));
        m().set(screen, Screen::shade_levels, static_cast<std::uint16_t>(kLevels));
        k().scr->draw_rect = {0, 0, kW - 1, kH - 1};

        // No lights and no ambient level: each corner's shade is its
        // colour code's offset, in a table without fog.
        ls().ambient_level = 0;
        ls().shade_offset[kFarCode] = kFarShade;
        ls().shade_offset[kNearCode] = kNearShade;
    }

    // Index `colour` in shade row `shade` >> 2.
    std::uint8_t shaded(std::uint8_t shade, std::uint8_t colour) const {
        return static_cast<std::uint8_t>((shade >> 2) * 7 + colour * 3 + 1);
    }
    std::uint8_t at(int x, int y) { return m().u8(pixels + static_cast<Addr>(y * kW + x)); }

    // One frame of the screen as the display pass draws it.
    void draw_frame(const std::vector<Addr>& objects) {
        g3_begin_frame(k(), screen);
        for (const Addr o : objects) g3_draw_scene_object(k(), o, screen);
        g3_flush_frame(k(), screen);
    }

    Addr pixels = 0, tables = 0;
};

// A near textured square lit per pixel over a far square of flat colour,
// the near one filed first: the flush draws far to near, and the near face
// covers the far one where they overlap.
TEST_F(SoftFlushTest, DrawsAShapesFacesFarToNearIntoTheWorkScreen) {
    ShapeDef s;
    s.faces.push_back(square(s, -500, 100, 1, kNearCode));  // depth 500: pixels 269 to 371, 189 to 291
    s.faces.push_back(square(s, 0, 300, 0, kFarCode));      // depth 1,000: pixels 244 to 396, 164 to 316
    s.materials = {test::ShapeMaterialDef{}, test::ShapeMaterialDef{.image = 0}};
    s.images = {test::ShapeImageDef{.flags = ImageItem::F_OPAQUE}};
    test::ShapeBytes bytes = test::build_shape(s);
    // The texels follow the image's header, which ends the item.
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) bytes.push_back(u < 32 ? kTexelLeft : kTexelRight);
    const Addr shape = block(static_cast<std::uint32_t>(bytes.size()));
    m().write(shape, bytes);
    const Addr obj = add_shape(shape, 0, 1000, 0, 600);

    draw_frame({obj});

    const std::uint8_t far = shaded(kFarShade, 0);  // no image: colour 0
    const std::uint8_t near_left = shaded(kNearShade, kTexelLeft), near_right = shaded(kNearShade, kTexelRight);
    struct Point {
        int x, y;
        std::uint8_t want;
        const char* what;
    } points[] = {
        {290, 240, near_left, "the near face's left half"},
        {350, 240, near_right, "the near face's right half"},
        {300, 200, near_left, "near over far"},
        {250, 240, far, "the far face left of the near one"},
        {320, 170, far, "the far face above the near one"},
        {390, 310, far, "the far face's lower right"},
        {320, 100, kUntouched, "above both"},
        {100, 240, kUntouched, "left of both"},
        {500, 400, kUntouched, "below and right of both"},
    };
    for (const Point& p : points) EXPECT_EQ(at(p.x, p.y), p.want) << p.what << " at " << p.x << "," << p.y;

    // Nothing is written outside the far face's box, and inside it only the
    // faces' colours.
    int outside = 0, foreign = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::uint8_t c = at(x, y);
            if (c == kUntouched) continue;
            if (x < 242 || x > 398 || y < 162 || y > 318) ++outside;
            else if (c != far && c != near_left && c != near_right) ++foreign;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(foreign, 0);
}

// A screen without colour tables draws nothing and leaves the work screen
// as it was.
TEST_F(SoftFlushTest, AScreenWithoutTablesLeavesTheWorkScreenAlone) {
    ShapeDef s;
    s.faces.push_back(square(s, 0, 300, 0, kFarCode));
    const Addr obj = add_shape(load(s), 0, 1000, 0, 600);
    m().set(screen, Screen::tables, Addr{0});
    draw_frame({obj});
    for (int y = 0; y < kH; y += 3)
        for (int x = 0; x < kW; x += 3) ASSERT_EQ(at(x, y), kUntouched) << x << "," << y;
}

}  // namespace
}  // namespace orvane

// The software build's 3-D back end end to end: a shape's faces go through
// the frame set-up, the face stage and the flush, and the software build's
// back end fills them into the 8-bit work screen with the rasterizer and
// the span loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <vector>

#include "engine/flush.h"
#include "engine/frame_setup.h"
#include "engine/image_item.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "softbuild/soft.h"
#include "tests/engine/scene3d.h"
#include "tests/support/variant_copy.h"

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
        const Alloc held = mem_alloc(k(), size, Handle::T_WORK | Handle::ZERO_FILL);
        tables = held.block;
        for (std::uint32_t i = 65536; i < size; ++i) {
            const std::uint32_t row = (i - 65536) / 256, colour = i % 256;
            m().put8(tables + i, static_cast<std::uint8_t>(row * 7 + colour * 3 + 1));
        }
        m().set(screen, Screen::tables, held.record);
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

// A polygon's translucency byte t: 0 as it is (a constant-colour texture on
// the constant shade), 0xFE and 0xFF not drawn, 1 to 0xFD translucent and
// darker the higher t is, shade + 0x60 - t / 2 - ambient in 64 bits then
// kept to 0..0x7F (a textured constant-colour material: 0x7F - t / 2).
TEST(SoftShades, TheTranslucencyRulesOnTheCornerShades) {
    struct Case {
        const char* what;
        std::uint8_t t;
        bool constant;
        std::int32_t ambient;
        std::array<std::uint8_t, 4> in;
        std::optional<std::array<std::uint8_t, 4>> out;  // none: not drawn
    } cases[] = {
        {"opaque", 0, false, 50, {0, 10, 0x7F, 0xFF}, std::array<std::uint8_t, 4>{0, 10, 0x7F, 0xFF}},
        {"opaque constant colour", 0, true, 50, {0, 10, 0x7F, 0xFF}, std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 0x80}},
        {"0xFE", 0xFE, false, 0, {40, 40, 40, 40}, std::nullopt},
        {"0xFF", 0xFF, false, 0, {40, 40, 40, 40}, std::nullopt},
        {"0xFE constant colour", 0xFE, true, 0, {40, 40, 40, 40}, std::nullopt},
        {"0xFF constant colour", 0xFF, true, 0, {40, 40, 40, 40}, std::nullopt},
        {"t 1", 1, false, 0, {0, 10, 40, 0x7F}, std::array<std::uint8_t, 4>{0x60, 0x6A, 0x7F, 0x7F}},
        {"t 0x80, ambient 16", 0x80, false, 16, {0, 10, 40, 0x7F}, std::array<std::uint8_t, 4>{16, 26, 56, 0x7F}},
        {"t 0xFD", 0xFD, false, 0, {0, 10, 40, 0x7F}, std::array<std::uint8_t, 4>{0, 0, 10, 0x61}},
        {"ambient below 0", 0x40, false, -20, {0, 1, 2, 3}, std::array<std::uint8_t, 4>{0x54, 0x55, 0x56, 0x57}},
        {"ambient 0x7FFFFFFF", 1, false, 0x7FFFFFFF, {0xFF, 0x7F, 0, 1}, std::array<std::uint8_t, 4>{0, 0, 0, 0}},
        {"ambient -0x80000000", 0xFD, false, INT32_MIN, {0, 0x7F, 0xFF, 1},
         std::array<std::uint8_t, 4>{0x7F, 0x7F, 0x7F, 0x7F}},
        {"constant colour t 1", 1, true, 0x7FFFFFFF, {0, 0, 0, 0}, std::array<std::uint8_t, 4>{0x7F, 0x7F, 0x7F, 0x7F}},
        {"constant colour t 0xFD", 0xFD, true, INT32_MIN, {0, 0, 0, 0}, std::array<std::uint8_t, 4>{1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint8_t, 4> shades = c.in;
        const std::optional<std::uint16_t> mode = g3_soft_shades(0x42, c.t, c.constant, shades, c.ambient);
        ASSERT_EQ(mode.has_value(), c.out.has_value());
        if (!mode) continue;
        EXPECT_EQ(*mode, c.t == 0 ? 0x42 : 0x52);
        EXPECT_EQ(shades, *c.out);
    }
    // Darker the more translucent: never lighter from one t to the next.
    for (const bool constant : {false, true}) {
        int last = 0x7F;
        for (int t = 1; t <= 0xFD; ++t) {
            std::array<std::uint8_t, 4> shades{100, 100, 100, 100};
            ASSERT_TRUE(g3_soft_shades(0, static_cast<std::uint8_t>(t), constant, shades, 5));
            EXPECT_LE(shades[0], last) << t;
            last = shades[0];
        }
        EXPECT_LT(last, 0x7F);
    }
}

// Through the flush: a flat square of translucency t over the work screen,
// with a blend table that keeps the polygon's index, shows the shade row
// the rules give, or nothing at all.
TEST_F(SoftFlushTest, TranslucentFacesAreDrawnDarkerAndTheLastTwoNotAtAll) {
    for (std::uint32_t i = 0; i < 65536; ++i) m().put8(tables + i, static_cast<std::uint8_t>(i));
    for (const int t : {0, 1, 0x80, 0xFD, 0xFE, 0xFF}) {
        SCOPED_TRACE(t);
        m().fill(pixels, kUntouched, kW * kH);
        ShapeDef s;
        s.faces.push_back(square(s, 0, 300, 0, kFarCode));
        s.materials = {test::ShapeMaterialDef{.translucency = static_cast<std::uint8_t>(t)}};
        draw_frame({add_shape(load(s), 0, 1000, 0, 600)});
        const int shade = t == 0 ? kFarShade : std::clamp(kFarShade + 0x60 - t / 2, 0, 0x7F);
        EXPECT_EQ(at(320, 240), t >= 0xFE ? kUntouched : shaded(static_cast<std::uint8_t>(shade), 0));
    }
}

// A textured material with the constant-colour flag at translucency 0 is
// drawn with shade row 32, the identity row of 32 shade levels.
TEST_F(SoftFlushTest, AConstantColourTextureIsDrawnOnShadeRowThirtyTwo) {
    ShapeDef s;
    s.faces.push_back(square(s, 0, 300, 1, kFarCode));
    s.materials = {test::ShapeMaterialDef{}, test::ShapeMaterialDef{.image = 0, .flags = ShapeMaterial::MF_CONSTANT_COLOUR}};
    s.images = {test::ShapeImageDef{.flags = ImageItem::F_OPAQUE}};
    test::ShapeBytes bytes = test::build_shape(s);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) bytes.push_back(u < 32 ? kTexelLeft : kTexelRight);
    const Addr shape = block(static_cast<std::uint32_t>(bytes.size()));
    m().write(shape, bytes);
    draw_frame({add_shape(shape, 0, 1000, 0, 600)});
    EXPECT_EQ(at(280, 240), shaded(0x80, kTexelLeft));
    EXPECT_EQ(at(360, 240), shaded(0x80, kTexelRight));
}

// Without colour tables the frame never begins: the work screen is not
// locked, and nothing is drawn.
TEST_F(SoftFlushTest, AScreenWithoutTablesIsNeverLocked) {
    static int begun = 0;
    begun = 0;
    test::VariantCopy copy(*k().variant);
    copy.backend3d.begin = [](Kernel& kk, G3Frame& f) {
        ++begun;
        g3_begin_frame_soft(kk, f);
    };
    k().variant = &copy.variant;
    ShapeDef s;
    s.faces.push_back(square(s, 0, 300, 0, kFarCode));
    const Addr obj = add_shape(load(s), 0, 1000, 0, 600);
    draw_frame({obj});
    EXPECT_EQ(begun, 1);
    m().set(screen, Screen::tables, Addr{0});
    draw_frame({obj});
    EXPECT_EQ(begun, 1) << "locked without tables";
    k().variant = &soft_variant();
}

// A 640-wide draw rectangle on the 320 x 200 work screen: the square that
// crosses its right and bottom edges is cut at them, and no span runs on
// from one row into the next.
TEST_F(SoftFlushTest, ADrawRectangleWiderThanTheScreenWritesNothingPastItsRows) {
    constexpr int kNarrowW = 320, kNarrowH = 200;
    k().logical.pitch = kNarrowW;
    k().logical.width = kNarrowW;
    k().logical.height = kNarrowH;
    k().target = k().logical;
    m().fill(pixels, kUntouched, kW * kH);
    ShapeDef s;
    s.faces.push_back(square(s, 0, 300, 0, kFarCode));  // pixels 244 to 396, 164 to 316
    draw_frame({add_shape(load(s), 0, 1000, 0, 600)});
    const std::uint8_t far = shaded(kFarShade, 0);
    for (int y = 0; y < kNarrowH; ++y)
        for (int x = 0; x < kNarrowW; ++x) {
            const bool in = x >= 246 && y >= 166;
            const bool edge = x >= 242 && y >= 162;
            const std::uint8_t got = m().u8(pixels + static_cast<Addr>(y * kNarrowW + x));
            if (in) {
                ASSERT_EQ(got, far) << x << "," << y;
            } else if (!edge) {
                ASSERT_EQ(got, kUntouched) << x << "," << y;
            }
        }
    for (int i = kNarrowW * kNarrowH; i < kW * kH; ++i)
        ASSERT_EQ(m().u8(pixels + static_cast<Addr>(i)), kUntouched) << "past the screen at " << i;
}

}  // namespace
}  // namespace orvane

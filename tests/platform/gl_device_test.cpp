// The OpenGL device on Mesa's software renderer, through SDL's offscreen
// video: no display is needed, and a missing context fails the test.
#include "platform/gl_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

namespace orvane::platform {
namespace {

// The environment must be set before the device is opened, since that is when SDL picks its video
// driver and Mesa its renderer. A failed open is recorded here with its reason but still returns
// null, so each caller asserts before using the device.
std::unique_ptr<GpuDevice> open(std::uint32_t budget = kTextureBudget) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::string why;
    auto d = open_gl_device(budget, why);
    EXPECT_NE(d, nullptr) << "no OpenGL 3.3 context: " << why;
    return d;
}

TEST(GlDevice, OpensA33ContextOnTheSoftwareRenderer) {
    auto d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->renderer().find("llvmpipe"), std::string::npos) << d->renderer();
    EXPECT_FALSE(d->version().empty());
    EXPECT_EQ(d->texture_formats().size(), 4u);
}

TEST(GlDevice, BackBufferRectanglesComeBackAsTheyWent) {
    struct Case {
        int colour_bits;
        std::uint16_t mask;
    };
    // In the 15-bit case the mask keeps the top bit out of the pattern, because 5:5:5 has no place
    // for it and the comparison is exact.
    for (const Case c : {Case{16, 0xFFFF}, Case{15, 0x7FFF}}) {
        auto d = open();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->make_framebuffer(c.colour_bits), 24);
        std::vector<std::uint16_t> in(40 * 30);
        // The multiplication wraps in unsigned arithmetic and scatters the values, so neighbouring
        // pixels differ and swapped rows or shifted columns would show up.
        for (int i = 0; i < 40 * 30; ++i) in[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) & c.mask);
        d->upload_rect(100, 200, 40, 30, in.data(), 40);
        // Filled with a value beforehand, so a read that writes nothing cannot pass for a match.
        std::vector<std::uint16_t> out(40 * 30, 0xABCD);
        d->read_rect(100, 200, 40, 30, out.data(), 40);
        EXPECT_EQ(out, in) << c.colour_bits;
        // Top row first: the first row read at y 200 is the first row sent.
        std::vector<std::uint16_t> row(40);
        d->read_rect(100, 200, 40, 1, row.data(), 40);
        EXPECT_EQ(row[7], in[7]);
        // Clipped at the buffer's corner: what lies outside stays as it was.
        std::vector<std::uint16_t> corner(4 * 4, 0x1234);
        const std::vector<std::uint16_t> ones(4 * 4, 0x0421);
        // Only columns 638 and 639 and rows 478 and 479 exist, so 2 by 2 of the 16 pixels land. In
        // the 4-wide array those are entries 0, 1, 4 and 5; entry 2 lies right of the edge and
        // entry 8 below it.
        d->upload_rect(638, 478, 4, 4, ones.data(), 4);
        d->read_rect(638, 478, 4, 4, corner.data(), 4);
        EXPECT_EQ(corner[0], 0x0421);
        EXPECT_EQ(corner[5], 0x0421);
        EXPECT_EQ(corner[2], 0x1234);
        EXPECT_EQ(corner[8], 0x1234);
    }
}

TEST(GlDevice, TexturesAreCountedAgainstTheBudget) {
    // The budget is 12288 bytes. The 64 by 64 palette texture takes 4096 and the 32 by 64 one at
    // two bytes a texel another 4096, leaving 4096.
    auto d = open(3 * 64 * 64);
    ASSERT_NE(d, nullptr);
    TexPalette pal{};
    // Large enough for the biggest texture asked for below, 64 by 64 at two bytes a texel.
    std::vector<std::uint8_t> texels(64 * 64 * 2, 3);
    struct Case {
        TexFormat f;
        bool keyed;
    };
    const std::uint32_t a = d->create_texture(TexFormat::Pal8, 64, 64, texels.data(), &pal, true);
    const std::uint32_t b = d->create_texture(TexFormat::Rgb565, 32, 64, texels.data(), nullptr, false);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(d->bytes_held(), 64u * 64u + 32u * 64u * 2u);
    // This one needs 8192 bytes where 4096 are left, so it gets id 0, the answer for a refused
    // texture.
    EXPECT_EQ(d->create_texture(TexFormat::Argb4444, 64, 64, texels.data(), nullptr, false), 0u);
    // Small textures still fit after the refusal, in each of these formats, keyed or not. Each is
    // deleted at once, so the total checked at the end does not include them.
    for (const Case c : {Case{TexFormat::Rgb555, true}, Case{TexFormat::Argb4444, false}, Case{TexFormat::Rgb565, true}}) {
        const std::uint32_t t = d->create_texture(c.f, 16, 16, texels.data(), nullptr, c.keyed);
        EXPECT_NE(t, 0u);
        d->delete_texture(t);
    }
    // Refused for their arguments, not for space: a palette format without a palette, a width of
    // zero, and a width of 1025.
    EXPECT_EQ(d->create_texture(TexFormat::Pal8, 8, 8, texels.data(), nullptr, false), 0u);
    EXPECT_EQ(d->create_texture(TexFormat::Pal8, 0, 8, texels.data(), &pal, false), 0u);
    EXPECT_EQ(d->create_texture(TexFormat::Pal8, 1025, 1, texels.data(), &pal, false), 0u);
    d->delete_texture(a);
    // Deleting the same id again must change nothing; if its 4096 bytes were taken off twice, the
    // count below would be 0 instead of 4096.
    d->delete_texture(a);
    EXPECT_EQ(d->bytes_held(), 32u * 64u * 2u);
}

TEST(GlDevice, ClipToTheBackBuffer) {
    struct Case {
        int x, y, w, h;
        bool any;
        ClippedRect c;
    };
    // The last two numbers say how far into the source the kept part starts. A 10 by 4 rectangle
    // at -5, -2 loses five columns and two rows, so 5 by 2 pixels remain at 0, 0, read from source
    // position 5, 2. In the last case x plus width passes the largest 32-bit int; it must count as
    // outside and not wrap round to a negative edge.
    const Case cases[] = {{0, 0, 640, 480, true, {0, 0, 640, 480, 0, 0}},
                          {-5, -2, 10, 4, true, {0, 0, 5, 2, 5, 2}},
                          {635, 470, 20, 20, true, {635, 470, 5, 10, 0, 0}},
                          {640, 0, 1, 1, false, {}},
                          {0, 0, 0, 5, false, {}},
                          {2147483000, 0, 2000, 1, false, {}}};
    for (const Case& c : cases) {
        ClippedRect r{};
        ASSERT_EQ(clip_to_back(c.x, c.y, c.w, c.h, r), c.any) << c.x << "," << c.y;
        // When nothing is left the result's fields are not looked at, so callers may rely only on
        // the returned false.
        if (!c.any) continue;
        EXPECT_EQ(r.x, c.c.x);
        EXPECT_EQ(r.y, c.c.y);
        EXPECT_EQ(r.w, c.c.w);
        EXPECT_EQ(r.h, c.c.h);
        EXPECT_EQ(r.dx, c.c.dx);
        EXPECT_EQ(r.dy, c.c.dy);
    }
}

// Two triangles covering pixels x .. x + w - 1 and y .. y + h - 1.
std::vector<GpuVertex> box(float x, float y, float w, float h, float z, std::uint32_t colour, float rhw = 1) {
    // The corners run clockwise on screen from the top left, with texture coordinates from 0 to 1
    // across the box. All four share one depth, one colour and one rhw.
    const GpuVertex a{x, y, z, rhw, colour, 0xFF000000u, 0, 0}, b{x + w, y, z, rhw, colour, 0xFF000000u, 1, 0},
        c{x + w, y + h, z, rhw, colour, 0xFF000000u, 1, 1}, d{x, y + h, z, rhw, colour, 0xFF000000u, 0, 1};
    // Both triangles use the diagonal from a to c, so together they fill the box.
    return {a, b, c, a, c, d};
}

// A 5:6:5 back buffer all of one colour, its z-buffer cleared.
std::unique_ptr<GpuDevice> open_filled(std::uint16_t colour) {
    auto d = open();
    // The buffer has to exist before it can be filled or its depth cleared. Any failure gives
    // null, which the tests assert on.
    if (d == nullptr || d->make_framebuffer(16) != 24) return nullptr;
    const std::vector<std::uint16_t> fill(640 * 480, colour);
    d->upload_rect(0, 0, 640, 480, fill.data(), 640);
    d->clear_depth(0, 0, 640, 480);
    return d;
}

std::uint16_t pixel(GpuDevice& d, int x, int y) {
    std::uint16_t p = 0;
    d.read_rect(x, y, 1, 1, &p, 1);
    return p;
}

TEST(GlDevice, TrianglesCoverWholePixelsAndTheNearerWins) {
    auto d = open_filled(0);
    ASSERT_NE(d, nullptr);
    const DrawState s;
    // The box spans columns 10 to 14 and rows 20 to 22. The checks take its first and last pixel
    // and then the nearest pixel beyond each of the four sides, so an edge rule off by one fails.
    d->draw_triangles(s, box(10, 20, 5, 3, 0.5f, 0xFFFF0000u));
    EXPECT_EQ(pixel(*d, 10, 20), 0xF800);
    EXPECT_EQ(pixel(*d, 14, 22), 0xF800);
    EXPECT_EQ(pixel(*d, 15, 20), 0);
    EXPECT_EQ(pixel(*d, 9, 20), 0);
    EXPECT_EQ(pixel(*d, 10, 23), 0);
    EXPECT_EQ(pixel(*d, 10, 19), 0);

    // Near first or far first, the nearer face is what shows; a depth past
    // the far end is clamped, not cut away.
    struct Case {
        float first_z, second_z;
        std::uint32_t first, second;
        std::uint16_t seen;
    };
    int x = 100;
    // With equal depths the face drawn second shows. The last pair relies on that too: both depths
    // of 3 are clamped to the same far end, and the later white face wins.
    for (const Case c : {Case{0.2f, 0.8f, 0xFF00FF00u, 0xFF0000FFu, 0x07E0},
                         Case{0.8f, 0.2f, 0xFF00FF00u, 0xFF0000FFu, 0x001F},
                         Case{0.5f, 0.5f, 0xFF00FF00u, 0xFF0000FFu, 0x001F},
                         Case{3.0f, 3.0f, 0xFF00FF00u, 0xFFFFFFFFu, 0xFFFF}}) {
        d->draw_triangles(s, box(static_cast<float>(x), 100, 8, 8, c.first_z, c.first));
        d->draw_triangles(s, box(static_cast<float>(x), 100, 8, 8, c.second_z, c.second));
        EXPECT_EQ(pixel(*d, x + 4, 104), c.seen) << c.first_z << " " << c.second_z;
        // The boxes are 8 wide and 20 apart, so each pair meets depth values no earlier pair has
        // written.
        x += 20;
    }
}

TEST(GlDevice, TexelTimesVertexAndTheTexelsAlphaOnlyWhenItHasOne) {
    auto d = open_filled(0x8410);
    ASSERT_NE(d, nullptr);
    // White texels, half alpha in 4:4:4:4 (0x7FFF), opaque 5:6:5.
    const std::vector<std::uint8_t> t565(4 * 4 * 2, 0xFF);
    std::vector<std::uint8_t> half(4 * 4 * 2);
    // The low byte comes first, so FF 7F is the texel 0x7FFF: alpha 7 of 15, with red, green and
    // blue full.
    for (std::size_t i = 0; i < half.size(); i += 2) half[i] = 0xFF, half[i + 1] = 0x7F;
    const std::uint32_t id4444 = d->create_texture(TexFormat::Argb4444, 4, 4, half.data(), nullptr, false);
    const std::uint32_t id565 = d->create_texture(TexFormat::Rgb565, 4, 4, t565.data(), nullptr, false);
    ASSERT_NE(id4444, 0u);
    ASSERT_NE(id565, 0u);
    struct Case {
        std::uint32_t texture;
        std::uint32_t colour;
        std::uint16_t seen;
    };
    int x = 0;
    // Red vertex over grey: 5:6:5 texel, vertex alpha 0 - nothing shows;
    // 4:4:4:4 texel alpha about half, vertex alpha 0 - half red; no
    // texture (or one the device lacks) - the vertex colour alone.
    for (const Case c : {Case{id565, 0x00FF0000u, 0x8410}, Case{id4444, 0x00FF0000u, 0xBA28},
                         Case{0, 0xFFFF0000u, 0xF800}, Case{999, 0xFFFF0000u, 0xF800},
                         Case{id565, 0xFF00FF00u, 0x07E0}}) {
        DrawState s;
        s.texture = c.texture;
        s.blend = true;
        s.linear = false;
        d->draw_triangles(s, box(static_cast<float>(x), 0, 4, 4, 0.5f, c.colour));
        const std::uint16_t p = pixel(*d, x + 1, 1);
        // Within one step of each channel: the blend's rounding is the driver's.
        EXPECT_NEAR(p >> 11, c.seen >> 11, 1) << c.texture << " " << std::hex << p;
        // Green has six bits where the others have five, so two of its steps are about as large as
        // one of theirs.
        EXPECT_NEAR(p >> 5 & 0x3F, c.seen >> 5 & 0x3F, 2) << c.texture << " " << std::hex << p;
        EXPECT_NEAR(p & 0x1F, c.seen & 0x1F, 1) << c.texture << " " << std::hex << p;
        x += 10;
    }
}

TEST(GlDevice, TrianglesWithValuesGlCannotTakeAreNotDrawn) {
    auto d = open_filled(0);
    ASSERT_NE(d, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    int x = 0;
    // White on a black buffer would show at once. Each box has its own place, so a failure points
    // to one value.
    for (const float rhw : {nan, inf, 0.0f, -1.0f}) {
        d->draw_triangles(DrawState{}, box(static_cast<float>(x), 0, 4, 4, 0.5f, 0xFFFFFFFFu, rhw));
        EXPECT_EQ(pixel(*d, x + 1, 1), 0) << rhw;
        x += 10;
    }
    // Here rhw is the usual 1 and only the depth is not a number, so the depth has to be checked
    // as well.
    auto v = box(50, 0, 4, 4, nan, 0xFFFFFFFFu);
    d->draw_triangles(DrawState{}, v);
    EXPECT_EQ(pixel(*d, 51, 1), 0);
}

}  // namespace
}  // namespace orvane::platform

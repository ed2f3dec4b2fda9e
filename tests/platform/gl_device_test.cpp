// The OpenGL device on Mesa's software renderer, through SDL's offscreen
// video: no display is needed, and a missing context fails the test.
#include "platform/gl_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace orvane::platform {
namespace {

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
    for (const Case c : {Case{16, 0xFFFF}, Case{15, 0x7FFF}}) {
        auto d = open();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->make_framebuffer(c.colour_bits), 24);
        std::vector<std::uint16_t> in(40 * 30);
        for (int i = 0; i < 40 * 30; ++i) in[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) & c.mask);
        d->upload_rect(100, 200, 40, 30, in.data(), 40);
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
        d->upload_rect(638, 478, 4, 4, ones.data(), 4);
        d->read_rect(638, 478, 4, 4, corner.data(), 4);
        EXPECT_EQ(corner[0], 0x0421);
        EXPECT_EQ(corner[5], 0x0421);
        EXPECT_EQ(corner[2], 0x1234);
        EXPECT_EQ(corner[8], 0x1234);
    }
}

TEST(GlDevice, TexturesAreCountedAgainstTheBudget) {
    auto d = open(3 * 64 * 64);
    ASSERT_NE(d, nullptr);
    TexPalette pal{};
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
    EXPECT_EQ(d->create_texture(TexFormat::Argb4444, 64, 64, texels.data(), nullptr, false), 0u);
    for (const Case c : {Case{TexFormat::Rgb555, true}, Case{TexFormat::Argb4444, false}, Case{TexFormat::Rgb565, true}}) {
        const std::uint32_t t = d->create_texture(c.f, 16, 16, texels.data(), nullptr, c.keyed);
        EXPECT_NE(t, 0u);
        d->delete_texture(t);
    }
    EXPECT_EQ(d->create_texture(TexFormat::Pal8, 8, 8, texels.data(), nullptr, false), 0u);
    EXPECT_EQ(d->create_texture(TexFormat::Pal8, 0, 8, texels.data(), &pal, false), 0u);
    EXPECT_EQ(d->create_texture(TexFormat::Pal8, 1025, 1, texels.data(), &pal, false), 0u);
    d->delete_texture(a);
    d->delete_texture(a);
    EXPECT_EQ(d->bytes_held(), 32u * 64u * 2u);
}

TEST(GlDevice, ClipToTheBackBuffer) {
    struct Case {
        int x, y, w, h;
        bool any;
        ClippedRect c;
    };
    const Case cases[] = {{0, 0, 640, 480, true, {0, 0, 640, 480, 0, 0}},
                          {-5, -2, 10, 4, true, {0, 0, 5, 2, 5, 2}},
                          {635, 470, 20, 20, true, {635, 470, 5, 10, 0, 0}},
                          {640, 0, 1, 1, false, {}},
                          {0, 0, 0, 5, false, {}},
                          {2147483000, 0, 2000, 1, false, {}}};
    for (const Case& c : cases) {
        ClippedRect r{};
        ASSERT_EQ(clip_to_back(c.x, c.y, c.w, c.h, r), c.any) << c.x << "," << c.y;
        if (!c.any) continue;
        EXPECT_EQ(r.x, c.c.x);
        EXPECT_EQ(r.y, c.c.y);
        EXPECT_EQ(r.w, c.c.w);
        EXPECT_EQ(r.h, c.c.h);
        EXPECT_EQ(r.dx, c.c.dx);
        EXPECT_EQ(r.dy, c.c.dy);
    }
}

}  // namespace
}  // namespace orvane::platform

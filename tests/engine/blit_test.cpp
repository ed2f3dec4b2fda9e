// The 2-D writers on small surfaces of both pixel types, inside guard bands
// that no writer may touch: images plain, mirrored, transparent and opaque,
// fills, scaled rows, the pointer's stamp and restore, and row copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/blit.h"
#include "engine/colour.h"

namespace orvane {
namespace {

using blit::Rect;

// A surface of w x h pixels whose rows are 3 bytes (or `pad`) apart beyond
// their pixels, with 16 guard bytes before and after: every byte outside the
// pixels keeps 0xA5. Its pixels start as a background no index shows.
template <class Pixel>
struct Guarded {
    static constexpr int kGuard = 16, kPad = 3;
    static constexpr std::uint8_t kMark = 0xA5;

    Guarded(int w, int h, int pad = kPad) : w(w), h(h), pitch(static_cast<std::uint32_t>(w * sizeof(Pixel) + pad)) {
        bytes.assign(2 * kGuard + pitch * h, kMark);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) canvas().put(x, y, kBackground);
    }
    blit::Canvas<Pixel> canvas() { return {bytes.data() + kGuard, pitch, w, h}; }

    bool guards_intact() const {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::size_t off = i - kGuard;
            const bool pixel = i >= kGuard && off < pitch * h && off % pitch < w * sizeof(Pixel);
            if (!pixel && bytes[i] != kMark) return false;
        }
        return true;
    }

    // One character a pixel: '.' for the background, else the palette index
    // it shows.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int y = 0; y < h; ++y) {
            std::string r;
            for (int x = 0; x < w; ++x) r += glyph(canvas().get(x, y));
            out.push_back(r);
        }
        return out;
    }
    static char glyph(Pixel p) {
        if (p == kBackground) return '.';
        const int i = sizeof(Pixel) == 1 ? p : p - kBase;
        return "0123456789abcdefghijklmnopqrstuvwxyz"[i];
    }

    // 16-bit screens: index i shows as kBase + i, so the surface reads back.
    static constexpr std::uint16_t kBase = 0x100;
    static constexpr Pixel kBackground = sizeof(Pixel) == 1 ? Pixel(0xFF) : Pixel(0);
    static blit::Colours<Pixel> colours() {
        static const std::array<std::uint16_t, 256> table = [] {
            std::array<std::uint16_t, 256> t{};
            for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint16_t>(kBase + i);
            return t;
        }();
        return {table.data()};
    }

    int w, h;
    std::uint32_t pitch;
    std::vector<std::uint8_t> bytes;
};

template <class Pixel>
class Writers : public ::testing::Test {};
using PixelTypes = ::testing::Types<std::uint8_t, std::uint16_t>;
TYPED_TEST_SUITE(Writers, PixelTypes);

// 3 x 2 texels with a transparent 0 in each row.
const std::uint8_t kImage[] = {1, 0, 2,  //
                               3, 4, 0};
const blit::Texels kTexels{kImage, 3, 2, 3};

TYPED_TEST(Writers, ImagesPlainMirroredTransparentAndOpaque) {
    struct Case {
        const char* what;
        bool mirror, opaque;
        Rect clip;
        std::vector<std::string> want;
    } cases[] = {
        {"plain", false, false, {0, 0, 5, 3}, {"......", ".1.2..", ".34...", "......"}},
        {"opaque", false, true, {0, 0, 5, 3}, {"......", ".102..", ".340..", "......"}},
        {"mirrored", true, false, {0, 0, 5, 3}, {"......", ".2.1..", "..43..", "......"}},
        {"mirrored opaque", true, true, {0, 0, 5, 3}, {"......", ".201..", ".043..", "......"}},
        // A clip that cuts the image's left column keeps the rest in place,
        // mirrored or not.
        {"clipped", false, true, {2, 0, 5, 3}, {"......", "..02..", "..40..", "......"}},
        {"mirrored clipped", true, true, {2, 0, 5, 3}, {"......", "..01..", "..43..", "......"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guarded<TypeParam> g(6, 4);
        blit::image(g.canvas(), kTexels, 1, 1, c.clip, c.mirror, c.opaque, g.colours());
        EXPECT_EQ(g.rows(), c.want);
        EXPECT_TRUE(g.guards_intact());
    }
}

// Rows wider than the writers' pieces (300 texels, every fifth 0), cut on
// either side or not, in each of the four ways: every pixel shows the texel
// its column reads, or the background where that texel is 0.
TYPED_TEST(Writers, WideImageRowsShowEveryTexelInItsColumn) {
    constexpr int kW = 300, kH = 3;
    std::vector<std::uint8_t> texels(kW * kH);
    for (int i = 0; i < kW * kH; ++i) texels[i] = i % 5 == 0 ? 0 : static_cast<std::uint8_t>(1 + i % 35);
    const blit::Texels t{texels.data(), kW, kH, kW};
    for (const Rect& clip : {Rect{0, 0, 319, 4}, Rect{13, 0, 296, 4}})
        for (const bool mirror : {false, true})
            for (const bool opaque : {false, true}) {
                SCOPED_TRACE(::testing::Message() << clip.x1 << (mirror ? " mirrored" : "") << (opaque ? " opaque" : ""));
                Guarded<TypeParam> g(320, 5);
                blit::image(g.canvas(), t, 7, 1, clip, mirror, opaque, g.colours());
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 320; ++x) {
                        const bool in = y >= 1 && y <= kH && x >= std::max(7, clip.x1) && x <= std::min(7 + kW - 1, clip.x2);
                        const std::uint8_t v = in ? t.at(mirror ? kW - 1 - (x - 7) : x - 7, y - 1) : 0;
                        const TypeParam want = v != 0 || (in && opaque) ? g.colours()(v) : g.kBackground;
                        ASSERT_EQ(g.canvas().get(x, y), want) << x << "," << y;
                    }
                EXPECT_TRUE(g.guards_intact());
            }
}

TYPED_TEST(Writers, NothingLandsOutsideTheSurfaceWhereverTheImageOrFillIs) {
    Guarded<TypeParam> g(6, 4);
    const Rect everything{-100, -100, 100, 100};
    for (const auto& [x, y] : {std::pair{-2, -1}, {4, 3}, {5, -1}, {-1, 3}, {200, 200}, {-200, 0}})
        blit::image(g.canvas(), kTexels, x, y, everything, false, true, g.colours());
    blit::fill(g.canvas(), Rect{-5, 2, 50, 90}, g.colours()(7));
    EXPECT_TRUE(g.guards_intact());
    EXPECT_EQ(g.rows(), (std::vector<std::string>{"0....3", "......", "777777", "777777"}));
}

// 2 x 2 texels shown at half, the same, three times their size, mirrored.
TYPED_TEST(Writers, ScaledRowsAtHalfOnceAndThreeTimes) {
    const std::uint8_t texels[] = {1, 2, 3, 0};
    const blit::Texels t{texels, 2, 2, 2};
    struct Case {
        const char* what;
        int shown;
        bool mirror;
        std::vector<std::string> want;
    } cases[] = {
        {"half", 1, false, {"1......", ".......", ".......", ".......", ".......", ".......", "......."}},
        {"once", 2, false, {"12.....", "3......", ".......", ".......", ".......", ".......", "......."}},
        // A third to 8 bits falls short: four pixels show the first texel.
        {"three times", 6, false,
         {"111122.", "111122.", "111122.", "111122.", "3333...", "3333...", "......."}},
        {"three times mirrored", 6, true,
         {"222211.", "222211.", "222211.", "222211.", "....33.", "....33.", "......."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guarded<TypeParam> g(7, 7);
        const auto step = blit::scale_step(2, static_cast<std::uint32_t>(c.shown));
        const Rect box{0, 0, c.shown - 1, c.shown - 1};
        blit::scaled(g.canvas(), 2, 2, box, step, step, Rect{0, 0, 6, 6}, c.mirror,
                     [&](std::int32_t u, std::int32_t v, TypeParam& p) {
                         p = g.colours()(t.at(u, v));
                         return t.at(u, v) != 0;
                     });
        EXPECT_EQ(g.rows(), c.want);
        EXPECT_TRUE(g.guards_intact());
    }
}

TEST(ScaleStep, HasAnEightBitFractionAndNoStepForNothingShown) {
    EXPECT_EQ(blit::scale_step(2, 6), 0x5500u);   // 1/3 to 8 bits
    EXPECT_EQ(blit::scale_step(2, 1), 0x20000u);  // 2
    EXPECT_EQ(blit::scale_step(5, 0), 0u);
    // The whole part is kept to one byte.
    EXPECT_EQ(blit::scale_step(300, 1), (300u << 16) & 0x00FFFF00u);
}

// A pointer whose image holds every index: stamped then restored, the
// surface is as it was; cut at the limits, nothing is drawn past them.
TYPED_TEST(Writers, PointerStampThenRestoreLeavesTheSurfaceAsItWas) {
    std::vector<std::uint8_t> image(32 * 32, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) image[y * 32 + x] = static_cast<std::uint8_t>(x == y ? 0 : 5 + x);
    struct Case {
        const char* what;
        int px, py, scale, limit_w;
        std::vector<std::string> stamped;
    } cases[] = {
        {"inside", 1, 1, 1, 100, {"cccccccc", "cc67cccc", "c5c7cccc", "c56ccccc", "cccccccc", "cccccccc"}},
        {"at the right edge", 6, 0, 1, 100, {"ccccccc6", "cccccc5c", "cccccc56", "cccccccc", "cccccccc", "cccccccc"}},
        {"doubled", 1, 1, 2, 100, {"cccccccc", "cccccccc", "cccc6677", "cccc6677", "cc55cc77", "cc55cc77"}},
        {"cut at a limit", 1, 0, 1, 3, {"cc6ccccc", "c5cccccc", "c56ccccc", "cccccccc", "cccccccc", "cccccccc"}},
        {"limit of nothing", 1, 0, 1, 0, {"cccccccc", "cccccccc", "cccccccc", "cccccccc", "cccccccc", "cccccccc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guarded<TypeParam> g(8, 6);
        blit::fill(g.canvas(), g.canvas().bounds(), g.colours()(12));
        const std::vector<std::string> before = g.rows();
        std::vector<TypeParam> pixels(32 * 32);
        blit::SaveUnder<TypeParam> save{.pixels = pixels};
        blit::pointer_stamp(g.canvas(), std::span<const std::uint8_t>(image), 3, 3, c.px, c.py, c.scale, c.limit_w,
                            100, save, g.colours());
        EXPECT_EQ(g.rows(), c.stamped);
        blit::pointer_restore(g.canvas(), save, c.scale);
        EXPECT_EQ(g.rows(), before);
        EXPECT_TRUE(g.guards_intact());
    }
}

TYPED_TEST(Writers, APointerImageIsCutToThirtyTwoSquare) {
    std::vector<std::uint8_t> image(32 * 32, 9);
    Guarded<TypeParam> g(40, 36);
    std::vector<TypeParam> pixels(32 * 32);
    blit::SaveUnder<TypeParam> save{.pixels = pixels};
    blit::pointer_stamp(g.canvas(), std::span<const std::uint8_t>(image), 64, 64, 0, 0, 1, 100, 100, save,
                        g.colours());
    EXPECT_EQ(save.width, 32);
    EXPECT_EQ(save.height, 32);
    const std::vector<std::string> rows = g.rows();
    EXPECT_EQ(rows[31], std::string(32, '9') + std::string(8, '.'));
    EXPECT_EQ(rows[32], std::string(40, '.'));
}

TYPED_TEST(Writers, ACopyMovesTheRectangleOnly) {
    Guarded<TypeParam> from(6, 4), to(6, 4);
    blit::fill(from.canvas(), from.canvas().bounds(), from.colours()(3));
    blit::copy(to.canvas(), from.canvas(), Rect{1, 1, 3, 2});
    blit::copy(to.canvas(), from.canvas(), Rect{5, 3, 40, 40});
    EXPECT_EQ(to.rows(), (std::vector<std::string>{"......", ".333..", ".333..", ".....3"}));
    EXPECT_TRUE(to.guards_intact());
}

// Whole rows of a surface without padding go as one run, an odd number of
// pixels and a colour of two equal bytes (index 1 on 16 bits) included;
// beside a padded surface a copy goes row by row.
TYPED_TEST(Writers, WholeRowsOfAnUnpaddedSurfaceFillAndCopyAsOneRun) {
    Guarded<TypeParam> g(5, 3, 0);
    blit::fill(g.canvas(), g.canvas().bounds(), g.colours()(7));
    blit::fill(g.canvas(), Rect{-3, 1, 9, 1}, g.colours()(1));
    EXPECT_EQ(g.rows(), (std::vector<std::string>{"77777", "11111", "77777"}));
    EXPECT_TRUE(g.guards_intact());

    Guarded<TypeParam> to(5, 3, 0), padded(5, 3);
    blit::copy(to.canvas(), g.canvas(), Rect{0, 1, 4, 9});
    EXPECT_EQ(to.rows(), (std::vector<std::string>{".....", "11111", "77777"}));
    EXPECT_TRUE(to.guards_intact());
    blit::copy(padded.canvas(), g.canvas(), g.canvas().bounds());
    EXPECT_EQ(padded.rows(), g.rows());
    EXPECT_TRUE(padded.guards_intact());
}

// Two canvases of 37 x 9 pixels in one block of patterned bytes, the
// destination `shift` bytes from the source: whole screens apart with the
// destination at, a few bytes past, a line past and just before a page
// multiple from the source (the byte counts are no multiple of 64), and
// overlapping ones above and below, unpadded and padded, whole and cut.
// Every pixel of the rectangle shows what the source held before the copy;
// no other byte changes.
TYPED_TEST(Writers, CopiesApartAndOverlappingWhereverTheScreensLie) {
    constexpr int kW = 37, kH = 9, kPage = 4096;
    struct Case {
        std::ptrdiff_t shift;
        int pad;
        Rect r;
    } cases[] = {
        {2 * kPage, 0, {0, 0, kW - 1, kH - 1}},      {2 * kPage + 16, 0, {0, 0, kW - 1, kH - 1}},
        {2 * kPage + 1, 0, {0, 0, kW - 1, kH - 1}},  {2 * kPage + 63, 0, {0, 0, kW - 1, kH - 1}},
        {2 * kPage + 64, 0, {0, 0, kW - 1, kH - 1}}, {-2 * kPage + 16, 0, {0, 0, kW - 1, kH - 1}},
        {2 * kPage - 16, 0, {0, 2, kW - 1, 6}},      {16, 0, {0, 0, kW - 1, kH - 1}},
        {-16, 0, {0, 0, kW - 1, kH - 1}},            {16, 3, {0, 0, kW - 1, kH - 1}},
        {-16, 3, {0, 0, kW - 1, kH - 1}},            {3 * kW + 5, 0, {2, 1, 30, 7}},
        {-(3 * kW + 5), 0, {2, 1, 30, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        SCOPED_TRACE(c.pad);
        const auto pitch = static_cast<std::uint32_t>(kW * sizeof(TypeParam) + c.pad);
        std::vector<std::uint8_t> block(8 * kPage);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const auto start = reinterpret_cast<std::uintptr_t>(block.data());
        std::uint8_t* from = block.data() + (kPage - start % kPage) % kPage + 3 * kPage + 8;
        const blit::Canvas<TypeParam> src{from, pitch, kW, kH}, dst{from + c.shift, pitch, kW, kH};
        std::vector<TypeParam> before;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) before.push_back(src.get(x, y));
        const std::vector<std::uint8_t> old = block;

        blit::copy(dst, src, c.r);
        std::vector<bool> in_rect(block.size());
        for (int y = c.r.y1; y <= c.r.y2; ++y)
            for (int x = c.r.x1; x <= c.r.x2; ++x) {
                ASSERT_EQ(dst.get(x, y), before[y * kW + x]) << x << "," << y;
                for (std::size_t b = 0; b < sizeof(TypeParam); ++b)
                    in_rect[dst.row(y) + x * sizeof(TypeParam) + b - block.data()] = true;
            }
        for (std::size_t i = 0; i < block.size(); ++i)
            if (!in_rect[i]) {
                ASSERT_EQ(block[i], old[i]) << i;
            }
    }
}

TEST(HiColour, FiveSixFiveAndFiveFiveFiveWithDoubledEntries) {
    PaletteBytes p{};
    const std::uint8_t rgb[][3] = {{0, 0, 0}, {63, 63, 63}, {63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {10, 21, 33}};
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) p[3 * i + c] = rgb[i][c];
    struct Case {
        std::uint8_t bits;
        std::uint16_t want[6];
    } cases[] = {
        {16, {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, (5 << 11) | (21 << 5) | 16}},
        {15, {0x0000, 0x7FFF, 0x7C00, 0x03E0, 0x001F, (5 << 10) | (10 << 5) | 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bits));
        HiColourTable t;
        hicolour_build(t, p, c.bits);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(t.colour[i], c.want[i]) << i;
            EXPECT_EQ(t.doubled[i], static_cast<std::uint32_t>(c.want[i]) * 0x10001u) << i;
        }
    }
}

}  // namespace
}  // namespace orvane

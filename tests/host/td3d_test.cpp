// The 3-D device's start-up, its texture cache and the palette's texture
// tables, on a recording device (no driver needed), and the start-up on
// Mesa's software renderer through SDL's offscreen video.
#include "host/td3d.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/alert.h"
#include "host/hwg.h"
#include "host/winmain.h"
#include "kernel/vm.h"
#include "kernel/kernel.h"
#include "tests/host/image_texels.h"
#include "tests/support/recording_gpu.h"
#include "tests/support/test_host.h"

namespace orvane::host {
namespace {

using platform::TexFormat;
namespace ii = image_item;

// Drives Td3d through its start-up, texture lookup, upload, clearing and palette changes, mostly
// on a RecordingGpu that keeps textures in memory so their texels can be read back. Device builds
// the kernel, the recorder and Td3d together and starts them; its image() lays image items in
// kernel memory, where texfind reads the size and flags and stores a handle. A palette call
// rebuilds the tables that uploads translate through, and the next frame_start clears the cache so
// that images load again with the new colours. The closing tests repeat the start-up on a real
// OpenGL context and inside a GameHost.
constexpr std::uint8_t kKeyed = 0, kOpaque = ii::F_OPAQUE;

// The order of the members matters: the kernel, the logs and the gpu pointer come before d,
// because d is built from the kernel and its callbacks write to the others.
struct Device {
    // `square` offers only square textures, `budget` is the texture memory in bytes, and `context`
    // false makes opening the device fail.
    explicit Device(std::vector<TexFormat> formats = {TexFormat::Pal8, TexFormat::Rgb565, TexFormat::Rgb555,
                                                      TexFormat::Argb4444},
                    bool square = false, std::uint32_t budget = platform::kTextureBudget, bool context = true)
        : d(
              t.k, [this](std::string_view l) { log.emplace_back(l); },
              [this](std::string_view text, std::int32_t kind) { alerts.emplace_back(std::string(text), kind); },
              [=, this](std::string&) -> std::unique_ptr<platform::GpuDevice> {
                  // gpu stays null in this case, so the test may go through d alone.
                  if (!context) return nullptr;
                  auto g = std::make_unique<test::RecordingGpu>();
                  g->offered = formats;
                  g->square = square;
                  g->budget_bytes = budget;
                  // Ownership passes to d with the return; this pointer only looks on and is valid
                  // as long as d keeps its device.
                  gpu = g.get();
                  return g;
              },
              [] { return std::uint8_t{16}; }) {
        // The result is stored, not asserted, since one test expects the start to fail.
        started = d.D3init();
        images = t.k.mem.map(4 << 20, "images");
    }

    // An image item of kind 1 with texels value (x + y) & 0xFF, or `fill`.
    Addr image(std::uint16_t w, std::uint16_t h, std::uint8_t flags = kOpaque, std::uint8_t translucency = 0,
               int fill = -1) {
        // Images are laid one after another with 64 bytes between them and their space is never
        // reused, so those of one Device must fit in the 4 MB region together.
        const Addr a = images + next;
        next += ii::texels + std::uint32_t{w} * h + 64;
        test::put_image(t.k.mem, a, w, h, flags, translucency, [fill](std::uint32_t x, std::uint32_t y) {
            return static_cast<std::uint8_t>(fill >= 0 ? static_cast<std::uint32_t>(fill) : (x + y) & 0xFF);
        });
        return a;
    }
    // Palette: entry i = (i, i / 2, 63 - i) & 63.
    void palette() {
        std::uint8_t rgb[768];
        for (int i = 0; i < 256; ++i) {
            rgb[3 * i] = static_cast<std::uint8_t>(i & 63);
            rgb[3 * i + 1] = static_cast<std::uint8_t>((i / 2) & 63);
            rgb[3 * i + 2] = static_cast<std::uint8_t>((63 - i) & 63);
        }
        d.DDsetpalette(rgb);
    }
    // Compares whole lines, so a longer line that merely contains the text is not counted.
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : log) n += l == line;
        return n;
    }
    // Goes from the slot to the device's texture number and throws if the recorder has no such
    // texture. The reference holds only until the texture is removed.
    const test::RecordingGpu::Texture& texture(std::uint32_t slot) const {
        return gpu->textures.at(d.slot(slot).texture);
    }
    std::uint16_t texel16(const test::RecordingGpu::Texture& tx, int x, int y) const {
        // Two bytes a texel, low byte first: in a texture 128 wide, texel (5, 2) starts at byte
        // 522. A Pal8 texture has one byte a texel and can't be read this way.
        const std::size_t i = (static_cast<std::size_t>(y) * tx.width + x) * 2;
        return static_cast<std::uint16_t>(tx.texels[i] | tx.texels[i + 1] << 8);
    }

    test::TestKernel t;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::int32_t>> alerts;
    test::RecordingGpu* gpu = nullptr;
    Td3d d;
    bool started = false;
    Addr images = 0;
    std::uint32_t next = 0;
};

TEST(Td3dPower2, Table) {
    // Zero stays zero, an exact power is kept, other sizes round up, and the result stops at 1024
    // however large the input.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0},   {1, 1},     {2, 2},     {3, 4},
                                                            {5, 8},   {512, 512}, {513, 1024}, {1024, 1024},
                                                            {70000, 1024}};
    for (const auto& [n, p] : cases) EXPECT_EQ(power2(n), p) << n;
}

TEST(Td3dStart, LogsTheDeviceAndItsFormatsInOrder) {
    Device dev;
    ASSERT_TRUE(dev.started);
    EXPECT_TRUE(dev.alerts.empty());
    // Only the last seven lines are compared, so the lines before them may vary; the start must
    // log at least seven.
    const std::vector<std::string> chosen(dev.log.end() - 7, dev.log.end());
    EXPECT_EQ(chosen, (std::vector<std::string>{"tex formats=4", "texture 8bit OK", "texture 565 OK", "texture 555 OK",
                                                "texture 4444 OK", ">>>Free texture memory=16777216", "vramlow=0"}));
    EXPECT_EQ(dev.count("recording -- 3.3"), 1);
    EXPECT_EQ(dev.d.zbuffer_depth, 24);
    EXPECT_EQ(dev.gpu->calls, std::vector<std::string>{"framebuffer 16"});
    // The clip's edges are inclusive: 639 and 399 are the last column and row of a 640 x 400
    // picture.
    EXPECT_EQ(dev.d.d3.clip.right, 639.0f);
    EXPECT_EQ(dev.d.d3.clip.bottom, 399.0f);
    EXPECT_EQ(dev.d.pool.size(), 1200u);
    EXPECT_EQ(dev.d.d3.factor[0], 256.0f);
    // Slot 0 is never handed out, because texfind returns 0 for "no texture". The free list runs
    // from slot 1 and ends at slot 255, whose link is 0.
    EXPECT_EQ(dev.d.free_head(), 1u);
    EXPECT_EQ(dev.d.slot(255).link, 0u);
}

TEST(Td3dStart, WithoutAContextEveryStepAlertsAndLaterCallsDoNothing) {
    Device dev({}, false, 0, false);
    EXPECT_FALSE(dev.started);
    // The first text arrives with its %s still in place, so filling it in is not the work of the
    // code under test.
    EXPECT_EQ(dev.alerts, (std::vector<std::pair<std::string, std::int32_t>>{
                              {"Creation of IDirect3D2 failed.\n%s", ALERT_YES_NO},
                              {"Enumeration of drivers failed.", ALERT_CONTINUE_ASK}}));
    EXPECT_EQ(dev.count("create viewport error"), 1);
    EXPECT_EQ(dev.count("texture enum error"), 1);
    // From here on d has no device, and each of these calls has to return without touching one.
    EXPECT_EQ(dev.d.D3freevram(), 0u);
    EXPECT_EQ(dev.d.texfind(dev.image(8, 8)), 0u);
    dev.d.Wclrtex(0);
    dev.d.D3end();
}

TEST(Td3dStart, ZBufferRefusedAlerts) {
    test::TestKernel t;
    std::vector<std::pair<std::string, std::int32_t>> alerts;
    Td3d d(
        t.k, [](std::string_view) {}, [&](std::string_view s, std::int32_t k) { alerts.emplace_back(s, k); },
        [](std::string&) -> std::unique_ptr<platform::GpuDevice> {
            auto g = std::make_unique<test::RecordingGpu>();
            // Zero depth bits stand for a refused Z-buffer. The start still succeeds after the
            // alert, unlike a start without a context.
            g->depth_bits = 0;
            return g;
        },
        [] { return std::uint8_t{16}; });
    EXPECT_TRUE(d.D3init());
    EXPECT_EQ(alerts, (std::vector<std::pair<std::string, std::int32_t>>{
                          {"CreateSurface for Z-buffer failed.", ALERT_CONTINUE_ASK}}));
}

TEST(Td3dVramlow, EachThreshold) {
    const std::vector<TexFormat> all = {TexFormat::Pal8, TexFormat::Rgb565, TexFormat::Argb4444};
    const std::vector<TexFormat> no8 = {TexFormat::Rgb565, TexFormat::Argb4444};
    struct Case {
        std::uint32_t budget;
        std::vector<TexFormat> formats;
        bool square, low;
    };
    // Each pair is the last budget that counts as low and the first that does not: 2,000,000 bytes
    // with 8-bit textures, 4,000,000 without them and 6,000,000 when textures must be square. The
    // single row shows that 3,999,999 is enough once Pal8 is offered.
    const Case cases[] = {{1'999'999, all, false, true},  {2'000'000, all, false, false},
                          {3'999'999, no8, false, true},  {4'000'000, no8, false, false},
                          {3'999'999, all, false, false}, {5'999'999, all, true, true},
                          {6'000'000, all, true, false}};
    for (const Case& c : cases) {
        Device dev(c.formats, c.square, c.budget);
        EXPECT_EQ(dev.d.vramlow, c.low) << c.budget << " square " << c.square;
        EXPECT_EQ(dev.count(c.low ? "vramlow=1" : "vramlow=0"), 1);
    }
}

TEST(Td3dPalette, TablesForAFewColoursWithEntriesZeroForced) {
    Device dev;
    std::uint8_t rgb[768] = {};
    const auto set = [&](int i, int r, int g, int b) {
        rgb[3 * i] = static_cast<std::uint8_t>(r), rgb[3 * i + 1] = static_cast<std::uint8_t>(g),
        rgb[3 * i + 2] = static_cast<std::uint8_t>(b);
    };
    set(0, 63, 0, 0);
    set(1, 63, 63, 63);
    set(2, 10, 20, 30);
    set(3, 1, 0, 0);
    dev.d.palette(rgb, 16);
    EXPECT_TRUE(dev.d.palette_changed());
    EXPECT_EQ(dev.count("DDsetpalette"), 1);
    struct Case {
        int i;
        std::uint32_t display;
        std::uint16_t t565, t555, t4444, keyed, opaque;
    };
    // Entry 2, (10, 20, 30), shows the packing: times four it is 0x285078 for the display, 5:6:5
    // keeps 5, 20, 15 and gives 0x2A8F, and 4:4:4:4 keeps 2, 5, 7. In these rows the plain table's
    // alpha equals the largest of the three, 7 here, while the other two use 15. Entry 0 was set
    // to red but comes out black, and clear except in the opaque table. Entry 3 is too dark for 16
    // bits, yet stays solid in the keyed table.
    const Case cases[] = {{0, 0, 0, 0, 0, 0, 0xF000},
                          {1, 0xFCFCFC, 0xFFFF, 0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF},
                          {2, 0x285078, 0x2A8F, 0x154F, 0x7257, 0xF257, 0xF257},
                          {3, 0x040000, 0x0000, 0x0000, 0x0000, 0xF000, 0xF000}};
    // Taken after the palette call, so it reads the tables which that call built.
    const TexTableSwap::Hold t(dev.d.tables());
    for (const Case& c : cases) {
        EXPECT_EQ(t->display[c.i], c.display) << c.i;
        EXPECT_EQ(t->t565[c.i], c.t565) << c.i;
        EXPECT_EQ(t->t555[c.i], c.t555) << c.i;
        EXPECT_EQ(t->t4444[c.i], c.t4444) << c.i;
        EXPECT_EQ(t->t4444_keyed[c.i], c.keyed) << c.i;
        EXPECT_EQ(t->t4444_opaque[c.i], c.opaque) << c.i;
    }
}

TEST(Td3dPalette, AChangeClearsTheCacheAtTheNextFrame) {
    Device dev;
    const Addr a = dev.image(8, 8);
    const std::uint32_t s = dev.d.texfind(a);
    dev.palette();
    // The change only marks the cache: the texture made before it stays in use until the frame
    // ends.
    EXPECT_EQ(dev.d.texfind(a), s);
    dev.d.frame_start();
    EXPECT_EQ(dev.count("clrtex=-2"), 1);
    EXPECT_FALSE(dev.d.palette_changed());
    // The first frame_start took the mark away, so a second one must not clear again.
    dev.d.frame_start();
    EXPECT_EQ(dev.count("clrtex=-2"), 1);
}

TEST(Td3dTexload, ExtendsToPowersOfTwoWithColourOrEntryZero) {
    // `keyed` is expected of the device's texture, not of the image. An image with a see-through
    // colour takes Argb4444 when that is offered, where alpha carries the holes; with 5:5:5 alone
    // the texture itself has to be marked as keyed.
    struct Case {
        std::vector<TexFormat> formats;
        std::uint8_t flags;
        TexFormat format;
        bool keyed;
    };
    // 100 x 60 becomes 128 x 64: the texels inside go through the kind's
    // table, the extension is colour 0 or the table's entry 0.
    const Case cases[] = {{{TexFormat::Pal8, TexFormat::Rgb565}, kOpaque, TexFormat::Pal8, false},
                          {{TexFormat::Rgb565}, kOpaque, TexFormat::Rgb565, false},
                          {{TexFormat::Rgb555}, kKeyed, TexFormat::Rgb555, true},
                          {{TexFormat::Pal8, TexFormat::Argb4444}, kKeyed, TexFormat::Argb4444, false}};
    for (const Case& c : cases) {
        Device dev(c.formats);
        dev.palette();
        const std::uint32_t s = dev.d.texfind(dev.image(100, 60, c.flags));
        ASSERT_NE(s, 0u);
        const auto& tx = dev.texture(s);
        EXPECT_EQ(tx.format, c.format);
        EXPECT_EQ(tx.keyed, c.keyed);
        ASSERT_EQ(tx.width, 128);
        ASSERT_EQ(tx.height, 64);
        EXPECT_EQ(dev.d.slot(s).width, 128u);
        EXPECT_EQ(dev.d.slot(s).fheight, 64.0f);
        const TexTableSwap::Hold t(dev.d.tables());
        // What the upload should store for palette index v: the index itself in an 8-bit texture,
        // otherwise the entry of the table that belongs to the format and the kind of image.
        const auto value = [&](int v) -> std::uint16_t {
            switch (c.format) {
                case TexFormat::Pal8: return static_cast<std::uint16_t>(v);
                case TexFormat::Rgb565: return t->t565[v];
                case TexFormat::Rgb555: return t->t555[v];
                case TexFormat::Argb4444: return t->t4444_keyed[v];
            }
            return 0;
        };
        const auto at = [&](int x, int y) -> std::uint16_t {
            if (c.format == TexFormat::Pal8) return tx.texels[static_cast<std::size_t>(y) * 128 + x];
            return dev.texel16(tx, x, y);
        };
        // The corners of the 100 x 60 image and two points within it. Texel (99, 59), for example,
        // holds index 158.
        for (const auto& [x, y] : {std::pair{0, 0}, {99, 0}, {5, 59}, {99, 59}, {37, 21}})
            EXPECT_EQ(at(x, y), value((x + y) & 0xFF)) << x << "," << y;
        // Points just past the right and bottom edges and at the far corners of the extension.
        for (const auto& [x, y] : {std::pair{100, 0}, {127, 59}, {0, 60}, {127, 63}})
            EXPECT_EQ(at(x, y), value(0)) << x << "," << y;
        // An 8-bit texture stores indices and needs the palette beside it; the 16-bit formats
        // already hold colours.
        EXPECT_EQ(tx.palette.has_value(), c.format == TexFormat::Pal8);
    }
}

TEST(Td3dTexload, OpaqueKindPadsWithOpaqueBlack) {
    Device dev({TexFormat::Argb4444});
    dev.palette();
    // Works below texfind, without an image item: texalloc has to come first to take slot 1 from
    // the fresh free list, and texload then fills that slot.
    ASSERT_NE(dev.d.texalloc(16, 3), 0u);
    std::vector<std::uint8_t> texels(3 * 3, 9);
    ASSERT_TRUE(dev.d.texload(1, 3, 3, texels, 3, false, 1, 1));
    const auto& tx = dev.gpu->last();
    EXPECT_EQ(tx.width, 4);
    // The 3 x 3 texels grow to 4 x 4, so (3, 3) lies in the added border and (2, 2) is the last
    // texel of the source.
    EXPECT_EQ(dev.texel16(tx, 3, 3), 0xF000);
    const TexTableSwap::Hold t(dev.d.tables());
    EXPECT_EQ(dev.texel16(tx, 2, 2), t->t4444_opaque[9]);
}

TEST(Td3dTexload, SquareOnlyRepeatsTheShorterSide) {
    struct Case {
        std::uint16_t w, h;
        int col, row;
    };
    // col and row say how many neighbouring texels share one source texel. A 64 x 16 image repeats
    // each row four times in succession, so texel (10, 9) comes from source (10, 2) and holds 12;
    // the image is stretched, not tiled.
    const Case cases[] = {{64, 16, 1, 4}, {16, 64, 4, 1}, {64, 64, 1, 1}};
    for (const Case& c : cases) {
        Device dev({TexFormat::Pal8}, true);
        dev.palette();
        const std::uint32_t s = dev.d.texfind(dev.image(c.w, c.h));
        ASSERT_NE(s, 0u);
        const auto& tx = dev.texture(s);
        ASSERT_EQ(tx.width, 64);
        ASSERT_EQ(tx.height, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(tx.texels[static_cast<std::size_t>(y) * 64 + x], (x / c.col + y / c.row) & 0xFF)
                    << c.w << "x" << c.h << " at " << x << "," << y;
    }
}

TEST(Td3dTexload, HalvingReadsEverySecondTexel) {
    // A budget of 1,000,000 bytes is below the limit for 8-bit textures, which turns halving on.
    Device dev({TexFormat::Pal8}, false, 1'000'000);
    ASSERT_TRUE(dev.d.vramlow);
    dev.palette();
    const std::uint32_t s = dev.d.texfind(dev.image(20, 10));
    ASSERT_NE(s, 0u);
    const auto& tx = dev.texture(s);
    // 20 x 10 is halved to 10 x 5 and then extended to the next powers of two, 16 x 8.
    ASSERT_EQ(tx.width, 16);
    ASSERT_EQ(tx.height, 8);
    // Texel (3, 1) comes from source (6, 2) and holds 8. The last one inside, (9, 4), comes from
    // (18, 8); the two checks after it are the first texels of the extension to the right and
    // below.
    EXPECT_EQ(tx.texels[1 * 16 + 3], (6 + 2) & 0xFF);
    EXPECT_EQ(tx.texels[4 * 16 + 9], (18 + 8) & 0xFF);
    EXPECT_EQ(tx.texels[4 * 16 + 10], 0);
    EXPECT_EQ(tx.texels[5 * 16 + 0], 0);
}

TEST(Td3dTexload, ALargeTextureGetsAsManyBytesAsItHolds) {
    Device dev({TexFormat::Rgb565});
    dev.palette();
    const std::uint32_t s = dev.d.texfind(dev.image(512, 512, kOpaque, 0, 7));
    ASSERT_NE(s, 0u);
    const auto& tx = dev.texture(s);
    ASSERT_EQ(tx.texels.size(), 512u * 512u * 2u);
    const TexTableSwap::Hold t(dev.d.tables());
    // The last texel shows that the upload filled the texture to its end and not just the
    // beginning.
    EXPECT_EQ(dev.texel16(tx, 511, 511), t->t565[7]);
}

TEST(Td3dTexfind, ImagesThatGetNoTexture) {
    struct Case {
        const char* what;
        std::uint16_t w, h;
        std::uint8_t kind;
        bool low;
    };
    const Case cases[] = {{"kind 2", 8, 8, 2, false},     {"width 0", 0, 8, 1, false}, {"height 0", 8, 0, 1, false},
                          {"above 1024", 1025, 1, 1, false}, {"halved to 0", 1, 8, 1, true}};
    for (const Case& c : cases) {
        Device dev({TexFormat::Pal8}, false, c.low ? 1'000'000 : platform::kTextureBudget);
        const Addr a = dev.image(c.w, c.h);
        // image() has written kind 1 already, so the case's kind goes over it.
        dev.t.k.mem.put8(a, c.kind);
        EXPECT_EQ(dev.d.texfind(a), 0u) << c.what;
        // The second request must fail as well but add nothing to the log, so an image that is
        // drawn again and again is reported once.
        EXPECT_EQ(dev.d.texfind(a), 0u) << c.what;
        EXPECT_EQ(dev.gpu->textures.size(), 0u) << c.what;
        int said = 0;
        for (const std::string& l : dev.log) said += l.find("without a texture") != std::string::npos;
        EXPECT_EQ(said, 1) << c.what;
    }
    // Texels running past the end of the game's memory.
    Device dev;
    const Addr end = dev.images + (4u << 20);
    // The header fits, but only 10 bytes remain for the 64 texels of an 8 x 8 image.
    const Addr a = end - ii::texels - 10;
    Memory& m = dev.t.k.mem;
    m.put8(a, kImageKind);
    m.put16(a + ii::width, 8);
    m.put16(a + ii::height, 8);
    m.put8(a + ii::flags, kOpaque);
    EXPECT_EQ(dev.d.texfind(a), 0u);
    // Here not even the header fits before the end.
    EXPECT_EQ(dev.d.texfind(end - 4), 0u);
}

TEST(Td3dTexfind, AValidHandleIsKeptAndKindsFollowTheImage) {
    Device dev({TexFormat::Pal8, TexFormat::Argb4444});
    dev.palette();
    const Addr opaque = dev.image(8, 8, kOpaque), keyed = dev.image(8, 8, kKeyed), glass = dev.image(8, 8, kKeyed, 3);
    const std::uint32_t s = dev.d.texfind(opaque);
    EXPECT_EQ(s, 1u);
    // Before the first clear the generation part of a handle is zero, so the stored handle equals
    // the slot number.
    EXPECT_EQ(dev.t.k.mem.u16(opaque + ii::handle1), 1u);
    EXPECT_TRUE(dev.t.k.mem.u8(opaque + ii::flags) & ii::F_HANDLE1);
    EXPECT_EQ(dev.d.texfind(opaque), s);
    EXPECT_EQ(dev.gpu->textures.size(), 1u);
    EXPECT_EQ(dev.texture(s).format, TexFormat::Pal8);
    const TexTableSwap::Hold t(dev.d.tables());
    // Texel (1, 0) holds index 1, so the table used can be told from one entry. The keyed image
    // goes through the keyed table, and the one with a translucency of 3 through the plain table.
    EXPECT_EQ(dev.texel16(dev.texture(dev.d.texfind(keyed)), 1, 0), t->t4444_keyed[1]);
    EXPECT_EQ(dev.texel16(dev.texture(dev.d.texfind(glass)), 1, 0), t->t4444[1]);
    // The second handle is an image's own too.
    const std::uint32_t s2 = dev.d.texfind(opaque, true);
    EXPECT_NE(s2, s);
    EXPECT_EQ(dev.t.k.mem.u16(opaque + ii::handle2), s2);
}

TEST(Td3dClear, EveryImageReloadsAndOnlyTheSkyBitmapStays) {
    struct Case {
        std::int32_t n;
        bool clears, keeps_sky;
    };
    // 0 and -1 forget the sky bitmap too, -2 and -3 keep it, and a positive number clears nothing,
    // though the call is still logged.
    const Case cases[] = {{0, true, false}, {-1, true, false}, {-2, true, true}, {-3, true, true}, {1, false, true}};
    for (const Case& c : cases) {
        Device dev;
        dev.palette();
        const Addr a = dev.image(8, 8), b = dev.image(16, 16);
        const std::uint32_t sa = dev.d.texfind(a), sb = dev.d.texfind(b);
        const std::uint32_t ha = dev.t.k.mem.u16(a + ii::handle1);
        dev.d.d3.sky.on = true;
        dev.d.d3.sky.image = dev.d.d3.sky.loaded = b;
        // Emptied so that only the calls made by Wclrtex are counted: two textures, two calls.
        dev.gpu->calls.clear();
        dev.d.Wclrtex(c.n);
        EXPECT_EQ(dev.count("clrtex=" + std::to_string(c.n)), 1);
        EXPECT_EQ(dev.gpu->calls.size(), c.clears ? 2u : 0u) << c.n;
        EXPECT_EQ(dev.gpu->textures.size(), c.clears ? 0u : 2u) << c.n;
        EXPECT_EQ(dev.d.d3.sky.image, c.keeps_sky ? b : 0) << c.n;
        EXPECT_EQ(dev.d.d3.sky.on, c.keeps_sky) << c.n;
        // Even when the sky image is kept, its texture is gone after a clear, so it must no longer
        // count as loaded.
        EXPECT_EQ(dev.d.d3.sky.loaded, c.clears ? 0 : b) << c.n;
        // b first: a's handle names the slot b takes now.
        const std::uint32_t nb = dev.d.texfind(b), na = dev.d.texfind(a);
        if (c.clears) {
            EXPECT_EQ(nb, 1u);
            EXPECT_EQ(na, 2u);
            // The handle carries the new generation, which is what tells it from the one stored
            // before the clear.
            EXPECT_NE(dev.t.k.mem.u16(a + ii::handle1), ha);
            EXPECT_EQ(dev.gpu->textures.size(), 2u);
        } else {
            EXPECT_EQ(na, sa);
            EXPECT_EQ(nb, sb);
        }
    }
}

TEST(Td3dClear, AllSlotsUsedTheNextImageTakesSlotOne) {
    Device dev({TexFormat::Pal8});
    dev.palette();
    std::vector<Addr> imgs;
    // One image more than the 255 usable slots.
    for (int i = 0; i < 256; ++i) imgs.push_back(dev.image(4, 4));
    for (int i = 0; i < 255; ++i) ASSERT_EQ(dev.d.texfind(imgs[i]), static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(dev.d.free_head(), 0u);
    // With no slot free the whole cache is cleared and numbering begins again at 1. The handle of
    // imgs[0] is now out of date, so that image loads again into slot 2.
    EXPECT_EQ(dev.d.texfind(imgs[255]), 1u);
    EXPECT_EQ(dev.count("clrtex=-2"), 1);
    EXPECT_EQ(dev.gpu->textures.size(), 1u);
    EXPECT_EQ(dev.d.texfind(imgs[0]), 2u);
}

TEST(Td3dClear, ShortageEmptiesTheCacheAndATextureTooLargeGetsNone) {
    // 3 x 4,096 bytes held leave too little for a fourth 4,096-byte one
    // (whole textures: a budget this small would halve them).
    Device dev({TexFormat::Pal8}, false, 4096 * 3 + 4097 + 4096);
    dev.d.vramlow = false;
    dev.palette();
    std::vector<Addr> imgs;
    for (int i = 0; i < 4; ++i) imgs.push_back(dev.image(64, 64));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dev.d.texfind(imgs[i]), static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(dev.d.texfind(imgs[3]), 1u);
    EXPECT_EQ(dev.count("clrtex=-2"), 1);
    // Larger than an empty cache holds: one clear, then no texture.
    const Addr big = dev.image(128, 128);
    // 128 x 128 takes 16,384 bytes and would leave the same 4,097 even in an empty cache.
    EXPECT_EQ(dev.d.texfind(big), 0u);
    EXPECT_EQ(dev.count("clrtex=-2"), 2);
    // Asking again must not clear again, or one image that is too large would empty the cache at
    // each draw.
    EXPECT_EQ(dev.d.texfind(big), 0u);
    EXPECT_EQ(dev.count("clrtex=-2"), 2);
    EXPECT_EQ(dev.d.texfind(imgs[0]), 1u);
}

TEST(Td3dTexfind, StaleOrForgedHandlesNameNoOtherImagesSlot) {
    struct Case {
        const char* what;
        int clears;
        bool forged;
    };
    const Case cases[] = {{"256 clears later", 256, false}, {"65,536 generations later", 0, true}};
    for (const Case& c : cases) {
        Device dev({TexFormat::Pal8});
        dev.palette();
        const Addr a = dev.image(8, 8), b = dev.image(8, 8, kOpaque, 0, 5);
        ASSERT_EQ(dev.d.texfind(a), 1u);
        for (int i = 0; i < c.clears; ++i) dev.d.Wclrtex(0);
        if (c.clears != 0) {
            // Each clear adds 256 to the generation, so 256 clears make 65,536 and its low 16 bits
            // are zero again. The old handle of a then looks current, and the slot must also be
            // checked against the image it was filled for.
            EXPECT_EQ(dev.d.generation() & 0xFF00, 0u);
            // b takes slot 1 under a generation whose low bits match a's handle.
            ASSERT_EQ(dev.d.texfind(b), 1u);
            EXPECT_EQ(dev.d.texfind(a), 2u) << c.what;
        } else {
            // A program file's image carrying valid flags and a's handle.
            dev.t.k.mem.put8(b + ii::flags, kOpaque | ii::F_HANDLE1);
            dev.t.k.mem.put16(b + ii::handle1, 1);
            EXPECT_EQ(dev.d.texfind(b), 2u) << c.what;
            // The value 5 is b's fill, so the texture was loaded from b and not taken over from a.
            EXPECT_EQ(dev.texture(2).texels[0], 5);
            EXPECT_EQ(dev.d.texfind(a), 1u);
        }
    }
}

// One thread keeps replacing the palette while this one uploads, the way a fade on a timer runs
// beside the drawing.
TEST(Td3dPaletteOnTimer, FadeBesideUploads) {
    Device dev({TexFormat::Rgb565, TexFormat::Argb4444});
    std::atomic<bool> stop{false};
    std::thread fade([&] {
        std::uint8_t rgb[768];
        for (int step = 0; !stop.load(); ++step) {
            // The three parts of each entry are equal, so each step of the fade is a grey, and a
            // mixture of two steps can be recognised.
            for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>(step & 63);
            dev.d.palette(rgb, 16);
        }
    });
    // Filled with index 1, because entry 0 is forced to black and would never show the fade.
    const Addr a = dev.image(32, 32, kOpaque, 0, 1);
    for (int i = 0; i < 300; ++i) {
        // Clears the cache if the palette has changed, so that texfind uploads the image again
        // instead of keeping its old texture.
        dev.d.frame_start();
        const std::uint32_t s = dev.d.texfind(a);
        ASSERT_NE(s, 0u);
        // Every texel of one upload comes from one set of tables.
        const auto& tx = dev.texture(s);
        const std::uint16_t first = dev.texel16(tx, 0, 0);
        ASSERT_EQ(dev.texel16(tx, 31, 31), first);
        // In a grey 5:6:5 texel the lowest five bits, blue, equal the highest five, red; a
        // difference would mean an entry read halfway through a change.
        ASSERT_EQ(first & 0x1F, (first >> 11) & 0x1F);
    }
    stop = true;
    // The thread uses dev and stop by reference, so it has to finish before they go out of scope.
    fade.join();
}

TEST(Td3dOnMesa, StartsAndLoadsTexturesOnTheSoftwareRenderer) {
    // Both variables are set before the device is opened: SDL then needs no screen, and Mesa does
    // not use graphics hardware.
    ASSERT_EQ(setenv("SDL_VIDEODRIVER", "offscreen", 1), 0);
    ASSERT_EQ(setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1), 0);
    test::TestKernel t;
    std::vector<std::string> log;
    std::vector<std::string> alerts;
    std::string why;
    Td3d d(
        t.k, [&](std::string_view l) { log.emplace_back(l); },
        [&](std::string_view s, std::int32_t) { alerts.emplace_back(s); },
        [&](std::string& w) { return platform::open_gl_device(1 << 20, w); }, [] { return std::uint8_t{16}; });
    ASSERT_TRUE(d.D3init()) << (log.empty() ? "" : log.front());
    EXPECT_TRUE(alerts.empty());
    ASSERT_GE(log.size(), 2u);
    // llvmpipe is Mesa's software renderer; finding its name confirms that the setting took
    // effect.
    EXPECT_NE(log[0].find("llvmpipe"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(" -- "), std::string::npos);
    EXPECT_EQ(d.zbuffer_depth, 24);
    EXPECT_EQ(d.formats().size(), 4u);
    EXPECT_EQ(d.D3freevram(), 1u << 20);
    // The 1 MB budget given to the device is below the 2,000,000-byte limit, so textures are
    // halved in what follows.
    EXPECT_TRUE(d.vramlow);
    std::uint8_t rgb[768] = {};
    for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>(i % 64);
    d.DDsetpalette(rgb);
    const Addr img = t.k.mem.map(0x40 + 64 * 64, "image");
    t.k.mem.put8(img, kImageKind);
    t.k.mem.put16(img + ii::width, 64);
    t.k.mem.put16(img + ii::height, 64);
    t.k.mem.put8(img + ii::flags, kOpaque);
    const std::uint32_t s = d.texfind(img);
    ASSERT_NE(s, 0u);
    EXPECT_NE(d.slot(s).texture, 0u);
    // The 64 x 64 image is halved to 32 x 32 and stored at one byte a texel, so 1,024 bytes are
    // used. The clear below gives them back.
    EXPECT_EQ(d.D3freevram(), (1u << 20) - 32 * 32);
    d.Wclrtex(0);
    EXPECT_EQ(d.D3freevram(), 1u << 20);
}

// The game's display answers the kernel's question for the free texture
// memory with its 3-D device's, and hands the device each palette.
TEST(Td3dInTheGame, SystemQuery4AnswersTheFreeTextureMemoryInThousands) {
    GameHost h(hwg_program());
    test::RecordingGpu* gpu = nullptr;
    // Takes the place of the program's own device before anything is started, so the host's
    // display and the kernel have to reach it through h.device3d.
    h.device3d = std::make_unique<Td3d>(
        h.k, [](std::string_view) {}, [](std::string_view, std::int32_t) {},
        [&](std::string&) -> std::unique_ptr<platform::GpuDevice> {
            auto g = std::make_unique<test::RecordingGpu>();
            gpu = g.get();
            return g;
        },
        [] { return std::uint8_t{16}; });
    // A device that has not started reports no free memory.
    EXPECT_EQ(vm_system_query(h.k, 4), 0u);
    ASSERT_TRUE(h.device3d->start());
    // Whole thousands, rounded down: 16,777,216 bytes are answered as 16,777.
    EXPECT_EQ(vm_system_query(h.k, 4), 16'777'216u / 1000);
    // The kernel's clear reaches the device that replaced the program's.
    Wclrtex(h.k, 0);
    // One clear moves the generation from 0 to 256, which leaves the low eight bits of a handle
    // for the slot.
    EXPECT_EQ(static_cast<Td3d&>(*h.device3d).generation(), 256u);
    std::uint8_t rgb[768] = {};
    // The red part of entry 1 at its highest value, which 5:6:5 packs as 0xF800.
    rgb[3] = 63;
    h.k.host.display->setpalette(rgb);
    auto& d = static_cast<Td3d&>(*h.device3d);
    EXPECT_TRUE(d.palette_changed());
    const TexTableSwap::Hold t(d.tables());
    EXPECT_EQ(t->t565[1], 0xF800);
    ASSERT_NE(gpu, nullptr);
}

}  // namespace
}  // namespace orvane::host

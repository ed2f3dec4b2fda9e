// The 3-D view's frame: pictures drawn on Mesa's software renderer through
// SDL's offscreen video and read back into the back screen, and what the
// frame asks of a recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/face_record.h"
#include "engine/image_item.h"
#include "engine/shape_item.h"
#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "host/display.h"
#include "host/hwg.h"
#include "host/td3d.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen_state.h"
#include "tests/host/image_texels.h"
#include "tests/support/recording_gpu.h"
#include "tests/support/test_host.h"

namespace orvane::host {
namespace {

namespace FR = FaceRecord;
namespace SV = ScreenVertex;
namespace SM = ShapeMaterial;
namespace ii = image_item;

constexpr std::uint16_t kBelow = 0x39E7;  // what lay in the back screen before the frame

struct Corner {
    float x, y;
    std::int32_t depth = 500;
    std::uint8_t u = 0, v = 0, r = 255, g = 255, b = 255;
};

// A device on a kernel's memory with a back screen of 640 x 480 16-bit
// pixels, and the records a frame reads.
struct Scene {
    explicit Scene(bool gl, std::uint8_t colour_bits = 16)
        : d(
              t.k, [this](std::string_view l) { log.emplace_back(l); }, [](std::string_view, std::int32_t) {},
              [gl, this](std::string& why) -> std::unique_ptr<platform::GpuDevice> {
                  if (gl) {
                      setenv("SDL_VIDEODRIVER", "offscreen", 1);
                      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
                      return platform::open_gl_device(platform::kTextureBudget, why);
                  }
                  auto g = std::make_unique<test::RecordingGpu>();
                  gpu = g.get();
                  return g;
              },
              [colour_bits] { return colour_bits; }) {
        started = d.D3init();
        screen = t.k.mem.map(640 * 480 * 2, "back screen");
        heap = t.k.mem.map(2 << 20, "records");
        for (std::uint32_t i = 0; i < 640 * 480; ++i) t.k.mem.put16(screen + 2 * i, kBelow);
        // Palette entry i: (i, 63 - i, i / 2) & 63; entry 5 bright red.
        std::uint8_t rgb[768];
        for (int i = 0; i < 256; ++i) {
            rgb[3 * i] = static_cast<std::uint8_t>(i & 63);
            rgb[3 * i + 1] = static_cast<std::uint8_t>((63 - i) & 63);
            rgb[3 * i + 2] = static_cast<std::uint8_t>((i / 2) & 63);
        }
        rgb[15] = 63, rgb[16] = 0, rgb[17] = 0;
        rgb[18] = 20, rgb[19] = 20, rgb[20] = 20;  // entry 6: grey, half transparent as 4:4:4:4
        rgb[21] = 63, rgb[22] = 63, rgb[23] = 63;  // entry 7: white
        d.DDsetpalette(rgb);
        d.D3viewport(0, 1000, 0, 0, 640, 400);
        // Colour tables i -> i, no fog.
        d.D3fogpalette(0, 0, 0, 0, 0, 0);
    }

    Addr alloc(std::uint32_t n) {
        const Addr a = heap + next;
        next += (n + 15) & ~15u;
        return a;
    }
    Addr image(std::uint16_t w, std::uint16_t h, std::uint8_t flags, std::uint8_t fill, std::uint8_t translucency = 0) {
        const Addr a = alloc(ii::texels + std::uint32_t{w} * h);
        test::put_image(t.k.mem, a, w, h, flags, translucency, [fill](std::uint32_t, std::uint32_t) { return fill; });
        t.k.mem.put8(a + ImageItem::flat_colour.off, fill);
        return a;
    }
    // A material naming `img` (0: none, SM::kTint: the tint marker), its
    // bytes 0x1B and 0x1C given.
    Addr material(Addr img, std::uint8_t b1b = 0, std::uint8_t b1c = 0) {
        const Addr a = alloc(SM::kSize);
        Memory& m = t.k.mem;
        m.set(a, SM::texture, img == 0 ? 0 : img == static_cast<Addr>(SM::kTint) ? SM::kTint
                                                                                  : static_cast<std::int32_t>(img - a));
        m.put8(a + 0x1B, b1b);
        m.put8(a + 0x1C, b1c);
        return a;
    }
    // A face record; a quad when four corners and `quad`.
    Addr face(const std::vector<Corner>& c, std::uint8_t mode, Addr img = 0, Addr mat = 0,
              std::uint8_t translucency = 0, std::uint32_t facflag = 0) {
        const Addr r = alloc(FR::kSize);
        Memory& m = t.k.mem;
        for (int i = 0; i < 4; ++i) {
            const Corner& k = c[std::min<std::size_t>(static_cast<std::size_t>(i), c.size() - 1)];
            const Addr v = r + FR::corner(i);
            m.set(v, SV::x, static_cast<std::int32_t>(std::lround(k.x * 16)));
            m.set(v, SV::y, static_cast<std::int32_t>(std::lround(k.y * 16)));
            m.set(v, SV::depth, k.depth);
            m.set(v, SV::u, k.u);
            m.set(v, SV::v, k.v);
            m.set(v, SV::red, k.r);
            m.set(v, SV::green, k.g);
            m.set(v, SV::blue, k.b);
        }
        m.set(r, FR::facflag, facflag | (c.size() == 4 ? ShapeFace::F_QUAD : 0u));
        m.set(r, FR::facdmode, mode);
        m.set(r, FR::facbmp, img);
        m.set(r, FR::factex, mat);
        m.set(r, FR::translucency, translucency);
        return r;
    }
    // A rectangle as a quad at one depth, lit r, g, b: untextured in white
    // (palette entry 7, 252 a channel), so that 255 gives 251.
    Addr rect(float x1, float y1, float x2, float y2, std::int32_t depth, std::uint8_t r, std::uint8_t g,
              std::uint8_t b, std::uint8_t translucency = 0, Addr img = 0) {
        return face({{x1, y1, depth, 0, 0, r, g, b}, {x2, y1, depth, 15, 0, r, g, b}, {x2, y2, depth, 15, 15, r, g, b},
                     {x1, y2, depth, 0, 15, r, g, b}},
                    img != 0 ? RenderFlags::TEXTURED : 0, img, img != 0 ? material(img) : material(0, 0, 7),
                    translucency);
    }
    G3Frame frame(std::int32_t background) const {
        G3Frame f;
        f.target = screen;
        f.pitch = 1280;
        f.width = 640;
        f.height = 480;
        f.background = background;
        return f;
    }
    void draw(std::int32_t background, const std::vector<Addr>& faces) {
        const G3Frame f = frame(background);
        d.D3beginframe(f);
        for (const Addr r : faces) {
            G3Polygon p{.record = r};
            if (const Addr mat = t.k.mem.get(r, FR::factex); mat != 0) p.repeat_shift = t.k.mem.get(mat, SM::repeat_shift);
            d.doface(p);
        }
        d.D3endframe(f);
    }
    // A 2-D blank object over x1, y1 .. x2, y2 in `colour`, drawn by the
    // 2-D services onto the back screen, as a 2-D screen after the view is.
    void blank(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint16_t colour) {
        Kernel& k = t.k;
        k.spr->colours.begin_write([] {});
        ColourSet* c = k.spr->colours.back();
        c->table.colour[9] = colour;
        k.spr->colours.publish();
        k.spr->colours.end_write();
        const Addr o = alloc(Obj::kSize);
        Memory& m = k.mem;
        m.set(o, Obj::kind, Obj::K_BLANK);
        m.set(o, Obj::scale, std::uint16_t{0x100});
        m.set(o, Obj::fill_colour, std::uint8_t{9});
        m.set(o, Obj::rect_x1, x1);
        m.set(o, Obj::rect_y1, y1);
        m.set(o, Obj::rect_x2, x2);
        m.set(o, Obj::rect_y2, y2);
        k.logical = {.pixels = screen, .x2 = 639, .y2 = 479, .width = 640, .height = 480, .pitch = 1280};
        k.scr->clip_window = {0, 0, 639, 479};
        spr_draw_object_as<std::uint16_t>(k, o, 0);
    }
    std::uint16_t pixel(int x, int y) const { return t.k.mem.u16(screen + static_cast<Addr>(y) * 1280 + x * 2); }

    test::TestKernel t;
    std::vector<std::string> log;
    test::RecordingGpu* gpu = nullptr;
    Td3d d;
    bool started = false;
    Addr screen = 0, heap = 0;
    std::uint32_t next = 0;
};

std::uint16_t rgb565(double r, double g, double b) {
    const auto q = [](double v, int max) { return static_cast<std::uint16_t>(std::lround(v * max / 255.0)); };
    return static_cast<std::uint16_t>(q(r, 31) << 11 | q(g, 63) << 5 | q(b, 31));
}

// Each channel within one step of 5:6:5.
bool near565(std::uint16_t a, std::uint16_t b) {
    const auto d = [](int x, int y) { return std::abs(x - y) <= 1; };
    return d(a >> 11, b >> 11) && d(a >> 5 & 63, b >> 5 & 63) && d(a & 31, b & 31);
}

struct Probe {
    int x, y;
    std::uint16_t want;
};

TEST(D3FramePictures, Table) {
    const std::uint16_t bg = rgb565(0x10, 0x20, 0x30);
    const std::uint16_t red = rgb565(251, 0, 0), green = rgb565(0, 251, 0), blue = rgb565(0, 0, 251);
    struct Case {
        const char* name;
        std::function<void(Scene&)> run;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"background 0x10 0x20 0x30 fills the view and nothing below it",
         [](Scene& s) { s.draw(0x102030, {}); },
         {{0, 0, bg}, {639, 399, bg}, {320, 200, bg}, {0, 400, kBelow}, {639, 479, kBelow}}},
        {"a box covers exactly x .. x + width - 1 and y .. y + height - 1",
         [](Scene& s) {
             s.d.D3viewport(0, 1000, 100, 50, 200, 100);
             s.draw(0x102030, {});
         },
         {{100, 50, bg}, {299, 149, bg}, {99, 50, kBelow}, {300, 50, kBelow}, {100, 49, kBelow}, {100, 150, kBelow}}},
        {"the nearer face wins, drawn last",
         [](Scene& s) { s.draw(0, {s.rect(10, 10, 50, 50, 800, 0, 255, 0), s.rect(20, 20, 60, 60, 300, 255, 0, 0)}); },
         {{30, 30, red}, {15, 15, green}, {55, 55, red}}},
        {"the nearer face wins, drawn first",
         [](Scene& s) { s.draw(0, {s.rect(20, 20, 60, 60, 300, 255, 0, 0), s.rect(10, 10, 50, 50, 800, 0, 255, 0)}); },
         {{30, 30, red}, {15, 15, green}, {55, 55, red}}},
        {"a translucent face waits for the opaque ones behind it, the later translucent lies on top",
         [](Scene& s) {
             // Translucency 128: alpha 127 of 255.
             s.draw(0, {s.rect(10, 10, 60, 60, 300, 255, 0, 0, 128), s.rect(30, 30, 80, 80, 300, 0, 0, 255, 128),
                        s.rect(0, 0, 100, 100, 800, 0, 255, 0)});
         },
         {{20, 20, rgb565(125, 126, 0)},
          {50, 50, rgb565(125 * 128 / 255.0, 126 * 128 / 255.0, 125)},
          {90, 90, green}}},
        {"a keyed texture's key shows what lies behind, after the opaque faces",
         [](Scene& s) {
             const Addr keyed = s.image(16, 16, 0, 0);
             s.draw(0, {s.rect(10, 10, 60, 60, 300, 255, 255, 255, 0, keyed), s.rect(0, 0, 100, 100, 800, 0, 255, 0)});
         },
         {{30, 30, green}}},
        {"a 4:4:4:4 texel's alpha, not the vertex's",
         [](Scene& s) {
             // Entry 6: 20, 20, 20 of 63: 4-bit 5 each, alpha 120 >> 4 = 7.
             const Addr img = s.image(16, 16, 0, 6, 1);
             s.draw(0, {s.rect(10, 10, 60, 60, 300, 255, 255, 255, 0, img)});
         },
         {{30, 30, rgb565(85 * 7 / 15.0, 85 * 7 / 15.0, 85 * 7 / 15.0)}}},
        {"2-D over the frame lies on its faces and background, the frame's picture around it",
         [](Scene& s) {
             s.draw(0x102030, {s.rect(10, 10, 50, 50, 300, 255, 0, 0)});
             s.blank(30, 30, 69, 69, 0xFFE0);
         },
         {{20, 20, red}, {40, 40, 0xFFE0}, {69, 69, 0xFFE0}, {70, 70, bg}, {20, 45, red}, {100, 100, bg}}},
        {"a screen without clearing keeps what lay below",
         [](Scene& s) { s.draw(-1, {s.rect(10, 10, 50, 50, 300, 255, 0, 0)}); },
         {{30, 30, red}, {100, 100, kBelow}, {5, 5, kBelow}}},
        {"a second view leaves the first's picture as it was read back",
         [](Scene& s) {
             s.draw(0x102030, {});
             s.d.D3viewport(0, 1000, 0, 400, 640, 80);
             s.draw(0, {s.rect(10, 410, 50, 450, 300, 0, 0, 255)});
         },
         {{10, 10, bg}, {30, 420, blue}, {100, 420, 0}}},
    };
    for (const Case& c : cases) {
        Scene s(true);
        ASSERT_TRUE(s.started) << "no OpenGL 3.3 context";
        c.run(s);
        for (const Probe& p : c.probes)
            EXPECT_PRED2(near565, s.pixel(p.x, p.y), p.want)
                << c.name << " at " << p.x << "," << p.y << ": " << std::hex << s.pixel(p.x, p.y) << " want " << p.want;
    }
}

// Fog: the factor 255 - (sz - 0.25) x 1.4 x density of the vertex mixes
// toward the fog colour; none before a quarter of the depth range, none at
// density 0.
TEST(D3FramePictures, FogAtTwoDepthsAndNoneAtDensityZero) {
    struct Case {
        std::int32_t density, depth;
        double factor;  // of the face's colour
    };
    // Far 1,000: the divisor is 1,080, so depth 270 is sz 0.25 and 810 is 0.75.
    const Case cases[] = {{100, 270, 1.0}, {100, 810, 185 / 255.0}, {0, 810, 1.0}, {300, 810, 45 / 255.0}};
    for (const Case& c : cases) {
        Scene s(true);
        ASSERT_TRUE(s.started);
        s.d.D3fogpalette(0, c.density, 0, 0, 0, 255);
        // Untextured, flat colour palette entry 5 (252, 0, 0), light 255:
        // (255 x 252) >> 8 = 251.
        const Addr mat = s.material(0, 0, 5);
        const Addr r = s.face({{10, 10, c.depth, 0, 0, 255, 255, 255}, {60, 10, c.depth, 0, 0, 255, 255, 255},
                               {60, 60, c.depth, 0, 0, 255, 255, 255}, {10, 60, c.depth, 0, 0, 255, 255, 255}},
                              0, 0, mat);
        s.draw(0, {r});
        const std::uint16_t want = rgb565(251 * c.factor, 0, 255 * (1 - c.factor));
        EXPECT_PRED2(near565, s.pixel(30, 30), want) << c.density << " " << c.depth << std::hex << " " << s.pixel(30, 30);
    }
}

// The recording device: what reaches it.
struct Recorded : Scene {
    Recorded() : Scene(false) {}
    std::size_t triangles() const { return gpu->triangles.size(); }
};

TEST(D3FrameFaces, ClippingAndCorners) {
    struct Case {
        const char* name;
        std::vector<Corner> corners;
        std::uint32_t facflag;
        std::size_t triangles;
    };
    const Case cases[] = {
        {"wholly left of the view", {{-30, 10}, {-10, 10}, {-20, 40}}, 0, 0},
        {"wholly below the view", {{30, 410}, {60, 420}, {40, 450}}, 0, 0},
        {"one corner past the left edge", {{-10, 10}, {50, 20}, {40, 60}}, 0, 2},
        {"inside", {{10, 10}, {50, 20}, {40, 60}}, 0, 1},
        {"a quad", {{10, 10}, {50, 10}, {50, 50}, {10, 50}}, 0, 2},
    };
    for (const Case& c : cases) {
        Recorded s;
        s.draw(-1, {s.face(c.corners, 0)});
        EXPECT_EQ(s.triangles(), c.triangles) << c.name;
        for (const auto& t : s.gpu->triangles)
            for (const auto& v : t.v) {
                EXPECT_GE(v.sx, 0.0f) << c.name;
                EXPECT_LE(v.sy, 399.0f) << c.name;
            }
    }
    // The fourth corner only with 0x8000: without it, corner 2 is repeated
    // and one triangle is drawn.
    for (const bool quad : {false, true}) {
        Recorded s;
        const Addr r = s.face({{10, 10}, {50, 10}, {50, 50}, {10, 300}}, 0);
        if (!quad) s.t.k.mem.set(r, FR::facflag, 0u);
        s.draw(-1, {r});
        ASSERT_EQ(s.triangles(), quad ? 2u : 1u);
        bool corner3 = false;
        for (const auto& t : s.gpu->triangles)
            for (const auto& v : t.v) corner3 |= v.sy == 300.0f;
        EXPECT_EQ(corner3, quad);
    }
}

TEST(D3FrameFaces, HeldBackFacesFollowTheOpaqueOnesInArrivalOrderEachWithItsOwnScroll) {
    Recorded s;
    const Addr keyed = s.image(16, 16, 0, 1);
    const Addr a = s.rect(10, 10, 20, 20, 300, 255, 255, 255, 0, keyed);
    const Addr b = s.rect(100, 10, 120, 20, 300, 255, 255, 255, 100, keyed);
    const Addr c = s.rect(200, 10, 220, 20, 300, 255, 255, 255);
    const G3Frame f = s.frame(-1);
    s.d.D3beginframe(f);
    // Each polygon's own scroll values, kept while it waits.
    s.d.doface({.record = a, .scroll_u = 0, .scroll_v = 0, .scroll_shift = 1 << 20});
    s.d.doface({.record = b, .scroll_u = 64, .scroll_v = 0, .scroll_shift = 1 << 20});
    s.d.doface({.record = c});
    s.d.D3endframe(f);
    ASSERT_EQ(s.triangles(), 6u);
    const auto x = [&](int i) { return s.gpu->triangles[static_cast<std::size_t>(i)].v[0].sx; };
    EXPECT_EQ(x(0), 200.0f);
    EXPECT_EQ(x(2), 10.0f);
    EXPECT_EQ(x(4), 100.0f);
    EXPECT_TRUE(s.gpu->triangles[2].state.blend);
    EXPECT_FALSE(s.gpu->triangles[0].state.blend);
    // tu = (sx + scroll u) x 2^20 / 2^24 / 16 (the texture's width): corner
    // 0 at x 10.
    EXPECT_FLOAT_EQ(s.gpu->triangles[2].v[0].tu, 10.0f / 16 / 16);
    EXPECT_FLOAT_EQ(s.gpu->triangles[4].v[0].tu, 164.0f / 16 / 16);
}

TEST(D3FrameFaces, TheTwoThousandAndFirstHeldBackFaceIsNotDrawn) {
    Recorded s;
    const Addr a = s.rect(10, 10, 20, 20, 300, 1, 0, 0, 100);
    const G3Frame f = s.frame(-1);
    s.d.D3beginframe(f);
    for (int i = 0; i < 2001; ++i) s.d.doface({.record = a});
    s.d.D3endframe(f);
    EXPECT_EQ(s.triangles(), 2u * 2000u);
}

TEST(D3FrameFog, FarZeroGivesTheDefaultRange) {
    Recorded s;
    s.d.D3viewport(0, 0, 0, 0, 640, 400);
    s.d.D3fog(10, 300, -5, 7);
    EXPECT_EQ(s.d.d3.fog_start, 2000.0f);
    EXPECT_EQ(s.d.d3.fog_end, 10000.0f);
    EXPECT_TRUE(s.d.d3.rs.fog);
    EXPECT_EQ(s.d.d3.rs.fog_colour, 0xFF0007u);
    // Far 1,000: start 270, end 1,080 x 50 x 255 / 65 / 10.
    s.d.D3viewport(0, 1000, 0, 0, 640, 400);
    s.d.D3fog(10, 0, 0, 0);
    EXPECT_FLOAT_EQ(s.d.d3.fog_start, 270.0f);
    EXPECT_NEAR(s.d.d3.fog_end, 1080.0 * 50 * 255 / 65 / 10, 0.5);
    s.d.D3fog(0, 0, 0, 0);
    EXPECT_FALSE(s.d.d3.rs.fog);
}

TEST(D3FrameFaults, NoFaceBeforeTheFirstViewport) {
    Recorded s;
    // A fresh start: no viewport yet.
    ASSERT_TRUE(s.d.D3init());
    s.d.D3fogpalette(0, 0, 0, 0, 0, 0);
    s.draw(0, {s.rect(10, 10, 50, 50, 100, 255, 0, 0)});
    // Only the background's two triangles: the depth divisor is still 0.
    EXPECT_EQ(s.triangles(), 2u);
    for (const auto& tr : s.gpu->triangles)
        for (const auto& v : tr.v) EXPECT_TRUE(platform::drawable(v));
}

TEST(D3FrameFaults, AFaceWithoutAnImageTakesItsColourWhereTheReadLanded) {
    struct Case {
        bool tint;
        std::uint8_t want_index;
    };
    // Palette entry i's red is (i & 63) x 4: entry 9 gives 36, entry 12 48.
    for (const Case c : {Case{false, 12}, Case{true, 9}}) {
        Recorded s;
        s.d.D3fogpalette(0, 0, 0, 0, 0, 0);
        const Addr mat = s.material(c.tint ? static_cast<Addr>(SM::kTint) : 0, 9, 12);
        s.draw(-1, {s.face({{10, 10, 300, 0, 0, 255, 0, 0}, {50, 10}, {50, 50}}, 0, 0, mat)});
        ASSERT_EQ(s.triangles(), 1u);
        EXPECT_EQ(s.gpu->triangles[0].v[0].colour >> 16 & 0xFF, (255u * (c.want_index * 4u)) >> 8) << c.tint;
    }
}

TEST(D3FrameFaults, AClearInsideTheFrameBindsTheNextTextureAgain) {
    Recorded s;
    const Addr one = s.image(16, 16, ii::F_OPAQUE, 1), two = s.image(16, 16, ii::F_OPAQUE, 2);
    const G3Frame f = s.frame(-1);
    s.d.D3beginframe(f);
    s.d.doface({.record = s.rect(10, 10, 20, 20, 300, 255, 255, 255, 0, one)});
    s.d.Wclrtex(-2);
    // The second image takes slot 1 again, with another texture.
    s.d.doface({.record = s.rect(10, 10, 20, 20, 300, 255, 255, 255, 0, two)});
    s.d.D3endframe(f);
    ASSERT_EQ(s.triangles(), 4u);
    const std::uint32_t second = s.gpu->triangles[2].state.texture;
    EXPECT_NE(second, s.gpu->triangles[0].state.texture);
    ASSERT_EQ(s.gpu->textures.count(second), 1u);
    EXPECT_EQ(s.gpu->textures.at(second).texels[0], 2);
}

TEST(D3FrameFaults, NegativeShadeOffsetAndDensityKeepBytesInRange) {
    Recorded s;
    s.d.D3fogpalette(0, -50, -200, 0, 0, 0);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i <= 256; ++i) {
            EXPECT_GE(s.d.d3.table[c][i], 0) << c << " " << i;
            EXPECT_LE(s.d.d3.table[c][i], 256) << c << " " << i;
        }
    EXPECT_EQ(s.d.d3.table[0][0], 0);
    EXPECT_EQ(s.d.d3.table[0][255], 155);
    s.d.D3colorscale(-10, 300, 256);
    EXPECT_EQ(s.d.d3.table[0][200], 0);
    EXPECT_EQ(s.d.d3.table[1][255], 155);
    // Density -50: the factor stays 255 at every depth.
    const Addr mat = s.material(0, 0, 5);
    s.draw(-1, {s.face({{10, 10, 900}, {50, 10, 900}, {50, 50, 900}}, 0, 0, mat)});
    ASSERT_EQ(s.triangles(), 1u);
    EXPECT_EQ(s.gpu->triangles[0].v[0].specular >> 24, 255u);
}

TEST(D3FrameFaults, AViewportPastTheBackBufferStaysInIt) {
    Recorded s;
    s.d.D3viewport(0, 1000, 600, 450, 200, 100);
    s.draw(0xFFFFFF, {});
    EXPECT_EQ(s.gpu->calls.front(), "framebuffer 16");
    bool cleared = false;
    for (const std::string& c : s.gpu->calls) cleared |= c == "clear depth 600,450 200x100";
    EXPECT_TRUE(cleared);
    // The recording device's back buffer came back into the screen only
    // inside both.
    EXPECT_EQ(s.pixel(639, 479), kBelow);
    EXPECT_EQ(s.pixel(599, 479), kBelow);
}

// With page flipping the kernel draws its 2-D screens on a work surface
// and flips the back buffer: the frame goes to the back buffer, under its
// lock, and the work surface keeps what it held.
TEST(D3FramePictures, TheFrameLivesOnTheDisplaysBackBuffer) {
    Scene s(true);
    ASSERT_TRUE(s.started);
    const Addr back = s.t.k.mem.map(640 * 480 * 2, "back buffer");
    int uses = 0;
    s.d.back_buffer = [&](const BackBufferUse& use) {
        ++uses;
        use(back, 1280, 640, 480);
        return true;
    };
    s.draw(0x102030, {});
    EXPECT_EQ(uses, 2);
    EXPECT_PRED2(near565, s.t.k.mem.u16(back + 200 * 1280 + 200), rgb565(0x10, 0x20, 0x30));
    EXPECT_EQ(s.pixel(200, 200), kBelow);
}

// The game's display in 640 x 480: the frame on its back buffer and a 2-D
// screen drawn over it reach the picture presented, by a flip or by the
// copy of the work screen, also when a script turned flipping off on a
// display made for it.
TEST(D3FramePictures, TwoDOverTheFrameIsPresented) {
    const struct Case {
        const char* what;
        std::int32_t display_flips;
        std::uint8_t script_flips;
    } cases[] = {{"flipped", 1, 1}, {"copied", 0, 0}, {"copied from a display made for flipping", 1, 0}};
    const std::uint16_t bg = rgb565(0x10, 0x20, 0x30), red = rgb565(251, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(true);
        ASSERT_TRUE(s.started);
        Display disp(s.t.k, nullptr, [](std::string_view) {});
        disp.fflip = c.display_flips;
        s.t.k.page_flip = c.script_flips;
        ASSERT_NE(disp.DDiniscreen(1), false);
        s.t.k.host.display = &disp;
        s.d.back_buffer = [&](const BackBufferUse& use) { return disp.with_back_buffer(use); };
        s.draw(0x102030, {s.rect(10, 10, 50, 50, 300, 255, 0, 0)});
        s.blank(30, 30, 69, 69, 0xFFE0);
        if (c.script_flips) disp.DDfliptv();
        else disp.DDfentotv(0, 0, 639, 479);
        const DdSurface& p = disp.primary();
        const auto shown = [&](int x, int y) {
            return s.t.k.mem.u16(p.pixels + static_cast<Addr>(y) * p.pitch + static_cast<Addr>(x) * 2);
        };
        for (const Probe& q : {Probe{20, 20, red}, Probe{40, 40, 0xFFE0}, Probe{69, 69, 0xFFE0}, Probe{100, 100, bg}})
            EXPECT_PRED2(near565, shown(q.x, q.y), q.want)
                << q.x << "," << q.y << ": " << std::hex << shown(q.x, q.y) << " want " << q.want;
    }
}

TEST(D3FrameFaults, EightBitScreensDrawNothing) {
    Scene s(false, 8);
    s.draw(0x102030, {s.rect(10, 10, 50, 50, 300, 255, 0, 0)});
    EXPECT_TRUE(s.gpu->triangles.empty());
    EXPECT_EQ(s.pixel(30, 30), kBelow);
}

}  // namespace
}  // namespace orvane::host

namespace orvane::host {
namespace {

// A panorama of w x h texels: palette entry 5 (red) left of column 256,
// entry 7 (white) from it.
Addr panorama(Scene& s, std::uint16_t w, std::uint16_t h) {
    const Addr a = s.alloc(ii::texels + std::uint32_t{w} * h);
    test::put_image(s.t.k.mem, a, w, h, ii::F_OPAQUE, 0,
                    [](std::uint32_t x, std::uint32_t) { return static_cast<std::uint8_t>(x < 256 ? 5 : 7); });
    return a;
}

TEST(D3FrameSky, ATwoTilePanoramaAtItsStartColumn) {
    Scene s(true);
    ASSERT_TRUE(s.started);
    const Addr sky = panorama(s, 300, 100);
    ASSERT_TRUE(s.d.skyload(1, sky));
    EXPECT_EQ(s.d.d3.sky.across, 2u);
    // Start column 200: picture columns 200..299 from x 0, then 0..299 from
    // x 100; the picture's rows 50..149, red bands above and below.
    EXPECT_TRUE(s.d.skyparam({.first_width = 100, .start_column = 200, .top = 50, .x1 = 0, .y1 = 0, .x2 = 639,
                              .y2 = 399, .image = sky}));
    s.draw(-1, {});
    const std::uint16_t red = rgb565(252, 0, 0), white = rgb565(252, 252, 252);
    const Probe probes[] = {{10, 20, red},     {10, 100, red},    {55, 100, red},    {56, 100, white},
                            {99, 149, white},  {100, 100, red},   {355, 100, red},   {356, 100, white},
                            {399, 100, white}, {400, 100, kBelow}, {10, 150, red},   {639, 399, red}};
    for (const Probe& p : probes)
        EXPECT_PRED2(near565, s.pixel(p.x, p.y), p.want) << p.x << "," << p.y << ": " << std::hex << s.pixel(p.x, p.y);
    // Drawn once a skyparam: the next frame has no sky.
    for (std::uint32_t i = 0; i < 640 * 480; ++i) s.t.k.mem.put16(s.screen + 2 * i, kBelow);
    s.draw(-1, {});
    EXPECT_EQ(s.pixel(10, 100), kBelow);
}

TEST(D3FrameSky, ASideOfZeroTurnsTheSkyOffAndThe2DSkyStaysUndrawn) {
    Recorded s;
    const Addr good = panorama(s, 300, 100), flat = panorama(s, 0, 100);
    ASSERT_TRUE(s.d.skyload(1, good));
    EXPECT_TRUE(s.d.d3.sky.on);
    s.d.skyload(1, flat);
    EXPECT_FALSE(s.d.d3.sky.on);
    EXPECT_TRUE(s.d.skyparam({.first_width = 10, .start_column = 5, .top = 0, .x2 = 639, .y2 = 399, .image = flat}));
    s.draw(-1, {});
    EXPECT_TRUE(s.gpu->triangles.empty());
}

TEST(D3FrameSky, TilesPastTheTableOrNotLoadedAreNotDrawn) {
    struct Case {
        const char* name;
        std::uint16_t width, height;
        bool fails;  // the next picture finds no room
        std::int32_t start;
        std::size_t textured;
    };
    const Case cases[] = {
        // Four tiles across, two down: the start column's tile column 8
        // would read row 1's first tile.
        {"3,000 texels across", 3000, 300, false, 2100, 2 * 2 * 2},
        {"a picture that could not be loaded", 300, 100, true, 0, 0},
    };
    for (const Case& c : cases) {
        Recorded s;
        const Addr sky = panorama(s, c.width, c.height);
        ASSERT_TRUE(s.d.skyload(1, sky)) << c.name;
        Addr asked = sky;
        if (c.fails) {
            asked = panorama(s, 300, 100);
            s.gpu->budget_bytes = 60000;
        }
        s.d.skyparam({.first_width = 200, .start_column = static_cast<std::int16_t>(c.start), .top = 0, .x2 = 639,
                      .y2 = 399, .image = asked});
        s.draw(-1, {});
        std::size_t textured = 0;
        for (const auto& t : s.gpu->triangles) {
            if (t.state.texture == 0) continue;
            ++textured;
            EXPECT_EQ(s.gpu->textures.count(t.state.texture), 1u) << c.name;
            // Run 1 (x 0..199) names tile column 8: nothing is drawn there.
            EXPECT_GE(t.v[0].sx, 200.0f) << c.name;
        }
        EXPECT_EQ(textured, c.textured) << c.name;
        EXPECT_FALSE(s.gpu->triangles.empty()) << c.name;  // the bands
    }
}

}  // namespace
}  // namespace orvane::host

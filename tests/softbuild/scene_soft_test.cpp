// The 3-D sample drawn by the software build on the test host: its last
// frame through the displayed palette is docs/scene_soft.png, and its
// polygons cover what the accelerated build's picture of the same frame
// (docs/scene.png) covers, but within one pixel of an edge. A polygon's
// pixels are those that differ from the frame drawn with no polygon, as
// drawn or drawn again in one marking index (colour tables and texels that
// give it), so that a shade which happens to look up the index behind it
// still counts.
// ORVANE_UPDATE_SAMPLES=1 writes the picture anew.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <iostream>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/colour_tables.h"
#include "kernel/palette_state.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "engine/spans.h"
#include "softbuild/soft.h"
#include "tests/support/test_host.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

constexpr std::uint32_t kW = 640, kH = 480;

std::vector<std::uint8_t> read_png(const std::string& path, std::uint32_t& w, std::uint32_t& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return {};
    w = image.width;
    h = image.height;
    return rgb;
}

bool write_png(const std::string& path, const std::vector<std::uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kW;
    image.height = kH;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The sample's last frame: the work screen's indexes and, through the
// displayed palette, its colours. Its polygons are drawn as the software
// build draws them, not at all, or each in one marking index.
enum class Draw { as_built, none, marked };
struct LastFrame {
    std::vector<std::uint8_t> indexes, rgb;
    int frames = 0;
};

constexpr std::uint8_t kMark = 0xFF;

bool marked_span(sp::SpanFamily family, const sp::SpanInputs& in) {
    static const std::vector<std::uint8_t> mark(1 << 20, kMark);
    sp::SpanInputs m = in;
    m.shade = std::span<const std::uint8_t>(mark.data(), std::min(mark.size(), in.shade.size()));
    if (!in.blend.empty()) m.blend = std::span<const std::uint8_t>(mark.data(), in.blend.size());
    // Unlit families write the texel itself: every texel but the colour
    // key's 0 marks too.
    static std::map<std::pair<const std::uint8_t*, std::size_t>, std::vector<std::uint8_t>> texels;
    if (!in.texels.empty()) {
        std::vector<std::uint8_t>& t = texels[{in.texels.data(), in.texels.size()}];
        if (t.empty())
            for (const std::uint8_t v : in.texels) t.push_back(v == 0 ? 0 : kMark);
        m.texels = t;
    }
    return sp::span_draw(family, m);
}

LastFrame play(Draw how) {
    test::TestKernel t;
    test::VariantCopy copy(*t.k.variant);
    if (how == Draw::none) copy.backend3d.draw = [](Kernel&, const G3Frame&, const G3Polygon&) { return false; };
    if (how == Draw::marked)
        copy.backend3d.draw = [](Kernel& k, const G3Frame& f, const G3Polygon& p) {
            return g3_draw_polygon_soft_via(k, f, p, &marked_span);
        };
    t.k.variant = &copy.variant;
    t.host.files.set_game_dir(ORVANE_SCENE_SAMPLE);
    LastFrame f;
    t.run(1, 1, kW);
    for (f.frames = 1; f.frames < 200 && t.step(); ++f.frames) {}
    const Kernel& k = t.k;
    const PaletteBytes& pal = k.pal->block.displayed;
    for (std::uint32_t y = 0; y < kH && k.logical.width == kW && k.logical.height == kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            const std::uint8_t i = k.mem.u8(k.logical.pixels + y * k.logical.pitch + x);
            f.indexes.push_back(i);
            for (int c = 0; c < 3; ++c) f.rgb.push_back(static_cast<std::uint8_t>(pal[3 * i + c] * 255 / 63));
        }
    return f;
}

// True when some pixel within one of (x, y) has another coverage than it.
bool near_edge(const std::vector<bool>& c, std::uint32_t x, std::uint32_t y) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t nx = std::int64_t{x} + dx, ny = std::int64_t{y} + dy;
            if (nx < 0 || ny < 0 || nx >= kW || ny >= kH) continue;
            if (c[static_cast<std::size_t>(ny * kW + nx)] != c[y * kW + x]) return true;
        }
    return false;
}

TEST(SceneSoft, TheLastFrameIsThePictureAndCoversWhatTheAcceleratedFrameCovers) {
    const LastFrame drawn = play(Draw::as_built), bare = play(Draw::none), marked = play(Draw::marked);
    EXPECT_EQ(drawn.frames, 40);
    ASSERT_EQ(drawn.indexes.size(), std::size_t{kW} * kH);
    ASSERT_EQ(bare.indexes.size(), std::size_t{kW} * kH);
    ASSERT_EQ(marked.indexes.size(), std::size_t{kW} * kH);

    ASSERT_TRUE(write_png(std::string(ORVANE_SOFT_SCENE_OUT) + "/scene_soft.png", drawn.rgb));
    if (const char* u = std::getenv("ORVANE_UPDATE_SAMPLES"); u != nullptr && std::string(u) == "1") {
        ASSERT_TRUE(write_png(ORVANE_SOFT_SCENE_PNG, drawn.rgb));
    }
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(read_png(ORVANE_SOFT_SCENE_PNG, w, h) == drawn.rgb) << "docs/scene_soft.png is the last frame";

    // Covered: here, what the polygons changed; in the accelerated build's
    // picture, what lies more than a rounding away from the bare frame.
    const std::vector<std::uint8_t> hwg = read_png(ORVANE_SCENE_PNG, w, h);
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(kW, kH));
    std::vector<bool> ours(kW * kH), theirs(kW * kH);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ours[i] = drawn.indexes[i] != bare.indexes[i] || marked.indexes[i] != bare.indexes[i];
        for (int c = 0; c < 3; ++c) theirs[i] = theirs[i] || std::abs(int{hwg[3 * i + c]} - int{bare.rgb[3 * i + c]}) > 24;
    }
    int apart = 0, covered = 0, differ = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            const std::size_t i = y * kW + x;
            covered += ours[i];
            differ += ours[i] != theirs[i];
            if (ours[i] != theirs[i] && !near_edge(ours, x, y) && !near_edge(theirs, x, y)) ++apart;
        }
    std::cout << covered << " pixels covered here, " << differ << " covered in one build only\n";
    EXPECT_GT(covered, 10000);
    EXPECT_EQ(apart, 0) << "pixels covered in one build only, away from every edge";
}

// The sample's colours through the colour tables its screen builds: at the
// full light its faces get (shade 124, row 31) each keeps its own hue, within
// a step of its palette ramp, and the pane (grey, shade row 24 after its
// translucency) lets the ground and the cube behind it show. Colour-table
// end values of 150, 170, 200 took half the red away here (yellow turned
// green, red brown, white blue), and a white pane hid what lay behind it.
TEST(SceneSoft, TheSamplesColoursKeepTheirHueAndThePaneShowsWhatLiesBehind) {
    test::TestKernel t;
    t.host.files.set_game_dir(ORVANE_SCENE_SAMPLE);
    t.run(1, 1, kW);
    const Kernel& k = t.k;
    const Memory& m = k.mem;
    const Addr sc = k.scr->fog_screen;
    ASSERT_NE(sc, 0u);
    const Addr block = mem_block(k, m.get(sc, Screen::tables)), pal = k.statics.view_palette + 12;
    const auto rgb = [&](int i) {
        return std::array<int, 3>{m.u8(pal + 3 * i), m.u8(pal + 3 * i + 1), m.u8(pal + 3 * i + 2)};
    };
    const auto shade = [&](int row, int c) { return m.u8(block + ColourTables::kBlendSize + row * 256 + c); };
    const auto blend = [&](int dest, int src) { return m.u8(block + dest * 256 + src); };

    // The floor's and cube's ramp, the ring's, the leaves, the trunk, the
    // red cubes.
    const int used[] = {64, 68, 79, 88, 90, 93, 95, 100, 108, 115, 120, 124, 127, 130, 200};
    for (const int c : used) {
        const std::array<int, 3> want = rgb(c), got = rgb(shade(31, c));
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[ch], want[ch] * 248 / 256, 16)
                << "index " << c << " channel " << ch << " became " << int{shade(31, c)};
    }

    // The pane's grey 159 at row 24 over the ground (90, 80, 60) and the
    // cube's yellow (208, 170, 64): something between the two, neither.
    const int pane = shade(24, 145);
    const std::array<int, 3> veil = rgb(pane);
    EXPECT_EQ(veil[0], veil[1]);
    for (const int behind : {60, 86}) {
        const int shown = blend(behind, pane);
        EXPECT_NE(shown, pane) << behind;
        EXPECT_NE(shown, behind) << behind;
        const std::array<int, 3> a = rgb(behind), mix = rgb(shown);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_GE(mix[ch], std::min(a[ch], veil[ch]) - 16) << behind << " " << ch;
            EXPECT_LE(mix[ch], std::max(a[ch], veil[ch]) + 16) << behind << " " << ch;
        }
    }
}

}  // namespace
}  // namespace orvane

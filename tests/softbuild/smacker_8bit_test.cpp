// The software build's Smacker movies on its 8-bit display: each frame's
// palette indexes drawn as they are, the movie's palette set with its 8-bit
// components as they are and entry 0 black, one present a frame (SDL's
// dummy video driver, no display needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/film.h"
#include "softbuild/display_8bit.h"
#include "softbuild/soft.h"
#include "tests/support/smacker_writer.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

// A movie file "four.smk" in a fresh game directory, played on the 8-bit
// display of a test kernel at (x, y).
class Wplaysmk8bit : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("ORVANE_ALERT", "ok", 1);
        root = test::fresh_test_dir("smk8", ::testing::UnitTest::GetInstance()->current_test_info()->name(), {"game"});
    }
    void TearDown() override {
        t.k.host.display = &t.host;
        std::filesystem::remove_all(root);
    }
    // Writes the movie and makes the display; false when there is none.
    bool open(const std::vector<std::uint8_t>& bytes, std::int16_t x, std::int16_t y) {
        std::ofstream(root / "game" / "four.smk", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        t.host.files.set_game_dir(root / "game");
        t.start();
        std::string why;
        window = platform::VideoWindow::open("movie test", 640, 480, why);
        if (!window) return false;
        d = std::make_unique<host::Display8bit>(t.k, window.get(), [](std::string_view) {});
        if (!d->DDiniscreen_8bit(1)) return false;
        t.k.host.display = d.get();
        const Addr f = t.k.statics.film;
        t.k.mem.set(f, Film::flmode, std::uint16_t{0});
        t.k.mem.set(f, Film::flhx, x);
        t.k.mem.set(f, Film::flhy, y);
        const std::string name = "four.smk";
        for (std::size_t i = 0; i <= name.size(); ++i)
            t.k.mem.put8(f + Film::kName + static_cast<Addr>(i), i < name.size() ? name[i] : 0);
        return true;
    }

    std::filesystem::path root;
    test::TestKernel t;
    std::unique_ptr<platform::VideoWindow> window;
    std::unique_ptr<host::Display8bit> d;
};

TEST_F(Wplaysmk8bit, TheMoviesIndexesAndColoursReachTheDisplayAsTheyAre) {
    test::SmkMovie m = test::smk_samples()[1].movie;  // 64 x 48, a palette change in frame 2
    // The brightest component there is: through 6-bit components times
    // four it would wrap to 252.
    const std::uint8_t bright = m.frames[3].pixels[0];
    ASSERT_NE(bright, 0);
    (*m.frames[2].palette)[bright] = {63, 0, 63};
    ASSERT_TRUE(open(test::write_smacker(m), 100, 50));

    const std::uint64_t before = d->presents();
    EXPECT_EQ(Wplaysmk_8bit(t.k), Film::RESULT_END);
    EXPECT_EQ(d->presents() - before, 4u);
    const host::DdSurface& p = d->primary();
    for (std::uint32_t y = 0; y < m.height; ++y)
        for (std::uint32_t x = 0; x < m.width; ++x)
            ASSERT_EQ(t.k.mem.u8(p.pixels + (50 + y) * p.pitch + 100 + x), m.frames[3].pixels[y * m.width + x])
                << x << "," << y;
    EXPECT_EQ(t.k.mem.u8(p.pixels + 50 * p.pitch + 99), 0) << "nothing left of the movie";
    const host::DdPalette shown = d->palette();
    const test::SmkPalette& pal = *m.frames[2].palette;
    EXPECT_EQ(shown[0].red | shown[0].green | shown[0].blue, 0) << "entry 0 black";
    for (int i = 1; i < 256; ++i) {
        ASSERT_EQ(shown[i].red, test::smk_expand(pal[i].r)) << i;
        ASSERT_EQ(shown[i].green, test::smk_expand(pal[i].g)) << i;
        ASSERT_EQ(shown[i].blue, test::smk_expand(pal[i].b)) << i;
    }
    EXPECT_EQ(shown[bright].red, 255);
}

// A frame that brings a palette blacks the display before it is decoded: if
// it turns out damaged, the movie ends in the colours it showed last.
TEST_F(Wplaysmk8bit, ADamagedPaletteFrameEndsTheMovieInItsLastColours) {
    const test::SmkMovie m = test::smk_samples()[1].movie;  // a palette change in frame 2
    std::vector<std::uint8_t> bytes = test::write_smacker(m);
    auto le32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    };
    const std::uint32_t n = le32(0x0C), trees = le32(0x34);
    std::size_t at = 0x68 + 5 * n + trees;
    for (int i = 0; i < 2; ++i) at += le32(0x68 + 4 * i) & ~3u;
    ASSERT_TRUE(bytes[0x68 + 4 * n + 2] & 1) << "frame 2 has a palette";
    ASSERT_TRUE(m.frames[0].palette.has_value());
    int lit0 = 0;
    for (int i = 1; i < 256; ++i) {
        const auto& c = (*m.frames[0].palette)[i];
        lit0 += (c.r | c.g | c.b) != 0;
    }
    ASSERT_GT(lit0, 0) << "frame 0's palette has colours";
    bytes[at] = 0;  // its palette's length: damaged
    ASSERT_TRUE(open(bytes, 0, 0));
    Wplaysmk_8bit(t.k);
    const host::DdPalette shown = d->palette();
    int lit = 0;
    for (int i = 1; i < 256; ++i) lit += (shown[i].red | shown[i].green | shown[i].blue) != 0;
    EXPECT_GT(lit, 0) << "every entry of the display palette is black after the damaged movie";
}

}  // namespace
}  // namespace orvane

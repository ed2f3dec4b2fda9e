// The software build's movie decoders: each frame's indexes, put through a
// one-to-one colour table, are the accelerated build's 16-bit pixels in the
// same geometry; FFmpeg's flic decoder reads the same indexes; BYTE_RUN over
// the screen keeps index 0's pixels; a movie wider than a 320-wide mode is
// cut to it. Played through the kernel, a movie always decodes into the
// work screen and its colours wait for the frame to be shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fli.h"
#include "engine/fli_state.h"
#include "kernel/film.h"
#include "kernel/palette_state.h"
#include "softbuild/soft.h"
#include "tests/support/flic_ffmpeg.h"
#include "tests/support/fli_writer.h"
#include "tests/support/game.h"
#include "tests/support/test_host.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

using test::FliChunk;
using test::FliImage;

constexpr std::uint8_t kUntouched = 0xEE;

// The one-to-one table: index i as the 16-bit colour i x 0x101.
constexpr std::uint16_t colour_of(std::uint8_t i) { return static_cast<std::uint16_t>(i * 0x101); }

// A movie of w x h at (x, y) on a target of `across` x `rows` pixels,
// decoded by one program's decoders.
struct Rig {
    Rig(bool eight, std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y, std::uint32_t across,
        std::uint32_t rows, std::uint16_t flags = 0)
        : eight(eight), across(across), rows(rows) {
        Kernel& k = tk.k;
        // The 16-bit decoders in the 640 x 480 mode: one screen pixel a
        // movie pixel, as the 8-bit ones in every mode.
        k.lores = 0;
        k.mem.set(k.statics.film, Film::flhx, static_cast<std::int16_t>(x));
        k.mem.set(k.statics.film, Film::flhy, static_cast<std::int16_t>(y));
        const std::uint32_t bytes = eight ? 1 : 2;
        target.assign(static_cast<std::size_t>(across) * bytes * rows, kUntouched);
        FliState& s = *k.fli;
        s.base = target.data();
        s.pitch = across * bytes;
        s.rows = rows;
        s.flags = flags;
        std::uint8_t header[128] = {};
        header[8] = static_cast<std::uint8_t>(w);
        header[9] = static_cast<std::uint8_t>(w >> 8);
        header[10] = static_cast<std::uint8_t>(h);
        header[11] = static_cast<std::uint8_t>(h >> 8);
        if (eight) fli_read_header_8bit(k, header);
        else fli_read_header_16(k, header);
        for (std::uint32_t i = 0; i < 256; ++i) {
            s.colour[i] = colour_of(static_cast<std::uint8_t>(i));
            s.doubled[i] = s.colour[i] * 0x10001u;
        }
    }

    void decode(const FliChunk& c) {
        Kernel& k = tk.k;
        const std::uint8_t* d = c.data.data();
        const auto n = static_cast<std::uint32_t>(c.data.size());
        switch (c.type) {
        case test::FLI_LC: (eight ? fli_delta_lc_8bit : fli_delta_lc)(k, d, n); break;
        case test::FLI_SS2: (eight ? fli_delta_ss2_8bit : fli_delta_ss2)(k, d, n); break;
        case test::FLI_BRUN: (eight ? fli_brun_8bit : fli_brun)(k, d, n); break;
        case test::FLI_COPY: (eight ? fli_copy_8bit : fli_copy)(k, d, n); break;
        case test::FLI_BLACK: (eight ? fli_black_8bit : fli_black)(k, d, n); break;
        default: break;
        }
    }

    // The target as 16-bit colours.
    std::vector<std::uint16_t> colours() const {
        std::vector<std::uint16_t> out(static_cast<std::size_t>(across) * rows);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = eight ? colour_of(target[i]) : static_cast<std::uint16_t>(target[2 * i] | target[2 * i + 1] << 8);
        return out;
    }

    bool eight;
    std::uint32_t across, rows;
    test::TestKernel tk;
    std::vector<std::uint8_t> target;
};

struct Geometry {
    const char* name;
    std::int32_t width, height, x, y;
    std::uint32_t across, rows;
};

const Geometry kGeometries[] = {
    {"at the origin", 64, 48, 0, 0, 640, 480},
    {"past the right and bottom", 64, 48, 600, 450, 640, 480},
    {"left of and above the target", 64, 48, -20, -9, 640, 480},
    {"odd width at an odd place", 37, 11, 3, 2, 640, 480},
    // The 320 x 200 mode's work screen: no doubled rows, the movie cut to
    // the mode's width and height.
    {"640 wide in a 320-wide mode", 640, 240, 0, 0, 320, 200},
    {"640 wide in a 320-wide mode, moved left", 640, 60, -100, 150, 320, 200},
};

// Every chunk kind, and chunks cut short or changed at random: both
// programs make the same picture of them.
TEST(FliDecoders8bit, MappedOneToOneEqualTheSixteenBitDecoders) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.name);
        Rig eight(true, g.width, g.height, g.x, g.y, g.across, g.rows);
        Rig sixteen(false, g.width, g.height, g.x, g.y, g.across, g.rows);
        const std::vector<std::uint16_t> untouched = eight.colours();
        FliImage prev(g.width, g.height);
        std::uint32_t seed = 7;
        for (int f = 0; f < 60; ++f) {
            const FliImage next = test::fli_next_picture(prev, static_cast<std::uint32_t>(f + 1));
            FliChunk c = test::fli_picture_chunk(f, prev, next);
            seed = seed * 1103515245u + 12345u;
            if (f >= 30 && !c.data.empty()) {
                c.data.resize((seed >> 4) % (c.data.size() + 1));
                for (std::size_t i = 0; i < c.data.size(); i += 1 + (seed >> 12) % 7)
                    if ((seed >> (i % 16)) & 1) c.data[i] = static_cast<std::uint8_t>(c.data[i] ^ (seed >> 20));
            }
            // No slack after the chunk: a read past its end meets the sanitizer.
            const FliChunk tight{c.type, std::vector<std::uint8_t>(c.data), std::nullopt};
            eight.decode(tight);
            sixteen.decode(tight);
            ASSERT_EQ(eight.colours(), sixteen.colours()) << "frame " << f << " chunk " << c.type;
            prev = c.type == test::FLI_BLACK ? FliImage(g.width, g.height) : next;
        }
        EXPECT_NE(eight.colours(), untouched);
    }
}

// The 640-wide movie on the 320 x 200 screen: every row holds the movie's
// first 320 columns of that row and nothing runs on into the next.
TEST(FliDecoders8bit, AWideMovieInANarrowModeStaysInsideItsRows) {
    FliImage pic(640, 240);
    for (std::int32_t y = 0; y < 240; ++y)
        for (std::int32_t x = 0; x < 640; ++x) pic.at(x, y) = static_cast<std::uint8_t>(x < 320 ? 1 + y % 100 : 200);
    for (const FliChunk& c : {test::fli_copy(pic), test::fli_brun(pic), test::fli_lc(FliImage(640, 240), pic)}) {
        SCOPED_TRACE(c.type);
        Rig r(true, 640, 240, 0, 0, 320, 200);
        r.decode(c);
        for (std::int32_t y = 0; y < 200; ++y)
            for (std::int32_t x = 0; x < 320; ++x)
                ASSERT_EQ(r.target[static_cast<std::size_t>(y) * 320 + x], 1 + y % 100) << x << "," << y;
    }
}

// With flag 0x01 a BYTE_RUN frame lays the movie over the screen: runs and
// literals of index 0 leave what lies below.
TEST(FliDecoders8bit, ByteRunWithFlagOneKeepsTheIndexZeroPixels) {
    FliImage pic(16, 3);
    for (std::int32_t x = 0; x < 16; ++x) {
        pic.at(x, 0) = x < 8 ? 0 : 5;                               // a run of 0, then a run of 5
        pic.at(x, 1) = static_cast<std::uint8_t>(x % 3 == 0 ? 0 : x);  // literals with 0 among them
        pic.at(x, 2) = 9;
    }
    for (const std::uint16_t flags : {std::uint16_t{0}, Film::TINT}) {
        SCOPED_TRACE(flags);
        Rig r(true, 16, 3, 0, 0, 16, 3, flags);
        r.decode(test::fli_brun(pic));
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < 16; ++x) {
                const std::uint8_t v = pic.at(x, y);
                EXPECT_EQ(r.target[static_cast<std::size_t>(y) * 16 + x], v == 0 && flags ? kUntouched : v)
                    << x << "," << y;
            }
    }
}

// FFmpeg's flic decoder on the writer's movies gives the same indexes,
// frame by frame (the movies keep to what both read alike).
TEST(FliDecoders8bit, AgreeWithFfmpegFlicFrameByFrame) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint32_t seed;
    };
    const Case cases[] = {{"small", 96, 50, 11}, {"320 x 200", 320, 200, 12}, {"full screen", 640, 480, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::FliPictureMovie pm = test::fli_picture_movie(c.width, c.height, 30, c.seed);
        Rig rig(true, c.width, c.height, 0, 0, static_cast<std::uint32_t>(c.width),
                static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(test::fli_compare_with_ffmpeg(pm, [&](const FliChunk& chunk) {
                      rig.decode(chunk);
                      FliImage ours(c.width, c.height);
                      ours.px = rig.target;
                      return ours;
                  }),
                  "");
    }
}

// --- through the player ----------------------------------------------------

using test::Asm;
namespace ex = test::ex;
namespace dst = test::dst;

// The software build's player on the test host: a 640 x 480 work screen of
// bytes, the displayed palette counted at each hand-over to the display.
struct SoftMovieGame {
    SoftMovieGame() : copy(soft_variant()) {
        copy.screen.build_colour_tables = [](const PaletteTurn& turn, Kernel& k) {
            ++handed();
            spr_build_colour_tables_8bit(turn, k);
        };
        g.k().variant = &copy.variant;
        handed() = 0;
    }
    static int& handed() {
        static int n = 0;
        return n;
    }
    void run(std::int32_t flags, std::int32_t x, std::int32_t y) {
        g.run_main(
            [&](Asm& a) {
                a.op("fli_op_place", {ex::num(x), ex::num(y), ex::num(0), ex::num(0), ex::num(0)});
                a.op("fli_op_start_file",
                     {ex::num(flags), ex::str("m.flc"), ex::num(70), ex::num(1), dst::global_int(0)});
                a.label("step").op("fli_op_next_frame", {ex::num(1), dst::global_int(2), dst::global_int(4)});
                a.yield().op("vm_op_jump_rel8").rel8("step");
            },
            0x200, {}, 1);
        g.k().logical.pitch = 640;
    }
    std::uint8_t work(std::int32_t x, std::int32_t y) {
        return g.m().u8(g.k().logical.pixels + static_cast<Addr>(y * 640 + x));
    }
    test::Game g;
    test::VariantCopy copy;
};

// A movie started without flag 0x04 still decodes into the work screen and
// reaches the display through the frame's copy; a colour chunk changes the
// displayed palette but reaches the display only when the frame is shown,
// once, with no tables rebuilt in between.
TEST(FliPlayer8bit, EveryMovieDrawsIntoTheWorkScreenAndItsColoursWaitForTheFrame) {
    constexpr std::int32_t kW = 48, kH = 20, kX = 30, kY = 40;
    test::FliWriter w(kW, kH);
    FliImage prev(kW, kH);
    std::vector<FliImage> pictures;
    for (int f = 0; f < 6; ++f) {
        const FliImage next = test::fli_next_picture(prev, static_cast<std::uint32_t>(f + 3));
        std::vector<FliChunk> c;
        if (f == 2) c.push_back(test::fli_colours(test::FLI_COLOR_64, {{5, 1, {63, 0, 0}}}));
        c.push_back(f % 2 ? test::fli_lc(prev, next) : test::fli_brun(next));
        w.frame(c);
        pictures.push_back(next);
        prev = next;
    }
    for (const std::int32_t flags : {0, 0x04}) {
        SCOPED_TRACE(flags);
        SoftMovieGame mg;
        mg.g.dir.write("m.flc", w.bytes());
        mg.run(flags, kX, kY);
        for (std::size_t f = 0; f < pictures.size(); ++f) {
            const int before = SoftMovieGame::handed();
            mg.g.t.host.presented_.clear();
            ASSERT_TRUE(mg.g.step());
            if (f == 0) {
                EXPECT_NE(mg.g.m().get(mg.g.k().statics.film, Film::flmode) & Film::WORK_SCREEN, 0);
            }
            for (std::int32_t y = 0; y < kH; ++y)
                for (std::int32_t x = 0; x < kW; ++x)
                    ASSERT_EQ(mg.work(kX + x, kY + y), pictures[f].at(x, y)) << "frame " << f << " " << x << "," << y;
            const ScrRect r{kX, kY, kX + kW - 1, kY + kH - 1};
            ASSERT_FALSE(mg.g.t.host.presented_.empty()) << "frame " << f;
            EXPECT_EQ(mg.g.t.host.presented_.front(), r);
            EXPECT_EQ(SoftMovieGame::handed() - before, f == 2 ? 1 : 0) << "frame " << f;
        }
        EXPECT_EQ(mg.g.k().pal->block.displayed[3 * 5], 63);
        EXPECT_EQ(mg.g.k().pal->pending, 0);
    }
}

}  // namespace
}  // namespace orvane

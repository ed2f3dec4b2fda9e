// The movie decoders against the slow reference, frame by frame and byte by
// byte on a target, in each geometry; broken chunks decode the same and
// stay inside their chunk and the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fli.h"
#include "engine/fli_state.h"
#include "kernel/film.h"
#include "tests/engine/fli_reference.h"
#include "tests/support/flic_ffmpeg.h"
#include "tests/support/fli_writer.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using test::FliChunk;
using test::FliImage;
using test::FliRefTarget;

struct Geometry {
    const char* name;
    std::int32_t width, height;  // the movie's
    std::uint8_t lores;
    std::int32_t x, y;
    std::uint32_t pitch, rows;  // the target's
};

// The colours of the test host's display: index i is colour i.
void identity_colours(FliState& s) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        s.colour[i] = static_cast<std::uint16_t>(i);
        s.doubled[i] = i | (i << 16);
    }
}

struct DecoderRig {
    explicit DecoderRig(const Geometry& g) : g(g) {
        Kernel& k = tk.k;
        k.lores = g.lores;
        k.mem.set(k.statics.film, Film::flhx, static_cast<std::int16_t>(g.x));
        k.mem.set(k.statics.film, Film::flhy, static_cast<std::int16_t>(g.y));
        target.assign(static_cast<std::size_t>(g.pitch) * g.rows, 0xEE);
        FliState& s = *k.fli;
        s.base = target.data();
        s.pitch = g.pitch;
        s.rows = g.rows;
        s.flags = 0;
        std::uint8_t header[128] = {};
        header[8] = static_cast<std::uint8_t>(g.width);
        header[9] = static_cast<std::uint8_t>(g.width >> 8);
        header[10] = static_cast<std::uint8_t>(g.height);
        header[11] = static_cast<std::uint8_t>(g.height >> 8);
        fli_read_header_16(k, header);
        identity_colours(s);
        ref.bytes = target;
        ref.pitch = g.pitch;
        ref.rows = g.rows;
        ref.scale = g.lores ? 2 : 1;
        ref.x = g.x;
        ref.y = g.y;
        for (std::uint32_t i = 0; i < 256; ++i) ref.colour[i] = static_cast<std::uint16_t>(i);
    }

    void decode(const FliChunk& c) {
        Kernel& k = tk.k;
        const std::uint8_t* d = c.data.data();
        const auto n = static_cast<std::uint32_t>(c.data.size());
        switch (c.type) {
        case test::FLI_LC: fli_delta_lc(k, d, n); break;
        case test::FLI_SS2: fli_delta_ss2(k, d, n); break;
        case test::FLI_BRUN: fli_brun(k, d, n); break;
        case test::FLI_COPY: fli_copy(k, d, n); break;
        case test::FLI_BLACK: fli_black(k, d, n); break;
        default: break;
        }
        test::fli_ref_chunk(ref, g.width, g.height, c.type, c.data, 0);
    }

    Geometry g;
    test::TestKernel tk;
    std::vector<std::uint8_t> target;
    FliRefTarget ref;
};

const Geometry kGeometries[] = {
    {"hires at the origin", 64, 48, 0, 0, 0, 1280, 480},
    {"hires past the right and bottom", 64, 48, 0, 600, 450, 1280, 480},
    {"hires left of and above the target", 64, 48, 0, -20, -9, 1280, 480},
    {"hires wider than the target", 700, 20, 0, -10, 5, 1280, 480},
    {"hires odd width", 37, 11, 0, 3, 2, 1280, 480},
    {"lores at the origin", 64, 48, 1, 0, 0, 1280, 400},
    {"lores past the right and bottom", 64, 48, 1, 300, 190, 1280, 400},
    {"lores left of and above the target", 64, 48, 1, -7, -3, 1280, 400},
    {"lores odd width on a pitch wider than the rows", 33, 9, 1, 5, 1, 1400, 40},
};

TEST(FliDecoders, EqualTheReferenceFrameByFrameInEveryGeometry) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.name);
        DecoderRig rig(g);
        const std::vector<std::uint8_t> untouched = rig.target;
        FliImage prev(g.width, g.height), next = prev;
        for (int f = 0; f < 24; ++f) {
            next = test::fli_next_picture(prev, static_cast<std::uint32_t>(f + 1));
            // After a BLACK the movie's picture is all 0.
            const FliChunk c = test::fli_picture_chunk(f, prev, next);
            rig.decode(c);
            ASSERT_EQ(rig.target, rig.ref.bytes) << "frame " << f << " chunk " << c.type;
            prev = c.type == test::FLI_BLACK ? FliImage(g.width, g.height) : next;
        }
        // Every geometry has some of the movie on the target.
        EXPECT_NE(rig.target, untouched);
    }
}

// Chunks cut short, with bytes changed at random, or made to point outside
// the movie: both decoders make the same of them, inside the chunk's bytes
// (the sanitizers check the reads) and the target.
TEST(FliDecoders, BrokenChunksDecodeAsTheReferenceDoes) {
    for (const Geometry& g : {kGeometries[1], kGeometries[2], kGeometries[6], kGeometries[8]}) {
        SCOPED_TRACE(g.name);
        DecoderRig rig(g);
        FliImage prev(g.width, g.height);
        std::uint32_t seed = 99;
        for (int f = 0; f < 200; ++f) {
            const FliImage next = test::fli_next_picture(prev, static_cast<std::uint32_t>(f + 7));
            FliChunk c = test::fli_picture_chunk(f % 4, prev, next);
            seed = seed * 1103515245u + 12345u;
            if (!c.data.empty()) {
                const std::size_t keep = (seed >> 4) % (c.data.size() + 1);
                c.data.resize(keep);
                for (std::size_t i = 0; i < c.data.size(); i += 1 + (seed >> 12) % 7)
                    if ((seed >> (i % 16)) & 1) c.data[i] = static_cast<std::uint8_t>(c.data[i] ^ (seed >> 20));
            }
            // A copy of the chunk with no slack after it, so that a read past
            // its end meets the sanitizer.
            FliChunk tight{c.type, std::vector<std::uint8_t>(c.data), std::nullopt};
            rig.decode(tight);
            ASSERT_EQ(rig.target, rig.ref.bytes) << "frame " << f << " chunk " << c.type;
            prev = next;
        }
    }
}

TEST(FliDecoders, EdgeCasesOfThePacketRules) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::vector<std::uint8_t> data;
        std::vector<std::pair<int, int>> written;  // movie pixels that change, (x, y)
    };
    // A 4 x 4 movie at the origin; each written pixel becomes index 9.
    const std::vector<Case> cases = {
        {"SS2 word -3 skips three lines without using a line of the count", test::FLI_SS2,
         {1, 0, 0xFD, 0xFF, 1, 0, 0, 0xFF, 9, 9}, {{0, 3}, {1, 3}}},
        {"SS2 word 0 skips nothing and uses no line", test::FLI_SS2, {1, 0, 0, 0, 1, 0, 1, 0xFF, 9, 9},
         {{1, 0}, {2, 0}}},
        {"BYTE_RUN line of 0 packets leaves the line", test::FLI_BRUN, {0, 1, 4, 9}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"LC run past the width ends the chunk", test::FLI_LC, {0, 0, 2, 0, 1, 2, 0xFD, 9, 1, 0, 1, 9},
         {}},
        {"LC copy that stops at the width is drawn", test::FLI_LC, {1, 0, 1, 0, 1, 2, 2, 9, 9}, {{2, 1}, {3, 1}}},
        {"LC skip past the width ends the chunk", test::FLI_LC, {0, 0, 1, 0, 2, 5, 0, 0, 0xFF, 9}, {}},
        {"COPY of a width not a multiple of 4 writes whole groups", test::FLI_COPY, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderRig rig({"small", 4, 4, 0, 0, 0, 1280, 480});
        rig.decode(FliChunk{c.type, c.data, std::nullopt});
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                std::uint16_t v;
                std::memcpy(&v, &rig.target[static_cast<std::size_t>(y) * 1280 + 2 * x], 2);
                const bool want = std::find(c.written.begin(), c.written.end(), std::pair{x, y}) != c.written.end();
                EXPECT_EQ(v, want ? 9 : 0xEEEE) << "pixel " << x << "," << y;
            }
    }
    // COPY on a 6-wide movie: columns 4 and 5 stay.
    DecoderRig rig({"six", 6, 2, 0, 0, 0, 1280, 480});
    rig.decode(FliChunk{test::FLI_COPY, std::vector<std::uint8_t>(12, 9), std::nullopt});
    for (int x = 0; x < 6; ++x) {
        std::uint16_t v;
        std::memcpy(&v, &rig.target[static_cast<std::size_t>(1280 + 2 * x)], 2);
        EXPECT_EQ(v, x < 4 ? 9 : 0xEEEE) << "column " << x;
    }
}

// FFmpeg's flic decoder reads the same movies: the indexes of every frame
// agree (HiColourTable[i] = i makes the display's pixel the index). The
// movies keep clear of where it reads the format otherwise: no SS2 words
// 0x8000 to 0xBFFF, BYTE_RUN lines that fill the width exactly, COPY widths
// a multiple of 4.
TEST(FliDecoders, AgreeWithFfmpegFlicFrameByFrame) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint32_t seed;
    };
    const Case cases[] = {{"small", 96, 50, 1}, {"wide", 320, 40, 2}, {"full screen", 640, 480, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::FliPictureMovie pm = test::fli_picture_movie(c.width, c.height, 30, c.seed);
        DecoderRig rig({c.name, c.width, c.height, 0, 0, 0, 2 * static_cast<std::uint32_t>(c.width),
                        static_cast<std::uint32_t>(c.height)});
        EXPECT_EQ(test::fli_compare_with_ffmpeg(pm, [&](const FliChunk& chunk) {
                      rig.decode(chunk);
                      FliImage ours(c.width, c.height);
                      for (std::size_t i = 0; i < ours.px.size(); ++i) ours.px[i] = rig.target[2 * i];
                      return ours;
                  }),
                  "");
    }
}

// Where FFmpeg reads the format otherwise, the slow decoder has the say.
TEST(FliDecoders, CasesWhereFfmpegDiffers) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> row0, row1;  // the two rows' indexes after it (0xEE untouched)
    };
    const std::uint8_t U = 0xEE;
    const std::vector<Case> cases = {
        {"SS2 word 0x8001 skips 32,767 lines", test::FLI_SS2, {2, 0, 0x01, 0x80, 1, 0, 0, 0xFF, 9, 9},
         {U, U, U, U}, {U, U, U, U}},
        {"BYTE_RUN stops at its packet count, short of the width", test::FLI_BRUN, {1, 2, 9, 1, 4, 7},
         {9, 9, U, U}, {7, 7, 7, 7}},
        {"COPY of width 4 less 1 writes nothing", test::FLI_COPY, {}, {U, U, U, U}, {U, U, U, U}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderRig rig({"4x2", 4, 2, 0, 0, 0, 1280, 480});
        rig.decode(FliChunk{c.type, c.data, std::nullopt});
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(rig.target[static_cast<std::size_t>(2 * x)], c.row0[x]) << "row 0 column " << x;
            EXPECT_EQ(rig.target[static_cast<std::size_t>(1280 + 2 * x)], c.row1[x]) << "row 1 column " << x;
        }
    }
    DecoderRig rig({"3x1", 3, 1, 0, 0, 0, 1280, 480});
    rig.decode(FliChunk{test::FLI_COPY, {9, 9, 9}, std::nullopt});
    for (int x = 0; x < 3; ++x) EXPECT_EQ(rig.target[static_cast<std::size_t>(2 * x)], 0xEE) << "column " << x;
}

}  // namespace
}  // namespace orvane

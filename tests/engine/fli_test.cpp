// The movie player through the video opcodes: movies written by the test
// writer, played whole or stepped from a file through the ring, or from a
// movie item, each shown frame equal to the slow reference's; the results,
// the end, the abort, and the broken movies that must end rather than loop
// or overrun.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fli.h"
#include "engine/fli_state.h"
#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/arena.h"
#include "kernel/film.h"
#include "kernel/input_state.h"
#include "kernel/palette_state.h"
#include "tests/engine/fli_reference.h"
#include "tests/support/fli_writer.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

using test::Asm;
using test::FliChunk;
using test::FliImage;
using test::FliWriter;
namespace ex = test::ex;
namespace dst = test::dst;

constexpr std::uint32_t kPitch = 1280;

// The test host's display colours: index i is colour i, whatever the palette.
void identity_tables(const PaletteTurn&, Kernel& k) {
    ColourSet* b = k.spr->colours.back();
    if (b == nullptr) return;
    b->palette = k.pal->block.displayed;
    for (std::uint32_t i = 0; i < 256; ++i) {
        b->table.colour[i] = static_cast<std::uint16_t>(i);
        b->table.doubled[i] = i | (i << 16);
    }
    k.spr->colours.publish();
}

std::int32_t smk_answer(Kernel&) { return 7; }

// A movie and what the reference makes of it, frame by frame.
struct Movie {
    FliWriter w;
    std::vector<std::vector<FliChunk>> frames;
    std::int32_t width, height;

    Movie(std::int32_t wd, std::int32_t ht) : w(static_cast<std::uint16_t>(wd), static_cast<std::uint16_t>(ht)), width(wd), height(ht) {}
    void frame(std::vector<FliChunk> c) {
        w.frame(c);
        frames.push_back(std::move(c));
    }
};

// `n` frames of every picture kind, with colour chunks and, when asked,
// records of another magic between frames of a size that varies.
Movie make_movie(std::int32_t w, std::int32_t h, int n, bool other_records, std::uint32_t seed = 1) {
    Movie m(w, h);
    FliImage prev(w, h);
    for (int f = 0; f < n; ++f) {
        const FliImage next = test::fli_next_picture(prev, seed * 1000 + static_cast<std::uint32_t>(f));
        std::vector<FliChunk> c;
        if (f % 7 == 0) c.push_back(test::fli_colours(test::FLI_COLOR_256, {{0, 2, {10, 20, 30, 40, 50, 60}}}));
        switch (f % 4) {
        case 0: c.push_back(test::fli_copy(next)); break;
        case 1: c.push_back(test::fli_brun(next)); break;
        case 2: c.push_back(test::fli_lc(prev, next)); break;
        default: c.push_back(test::fli_ss2(prev, next)); break;
        }
        m.frame(std::move(c));
        if (other_records && f % 3 == 1)
            m.w.record(0xF100, test::FliBytes(static_cast<std::size_t>(5 + (f * 977) % 4000), 0x5A));
        prev = next;
    }
    return m;
}

struct MovieGame {
    explicit MovieGame(std::uint8_t lores = 0) : copy(test::test_variant()) {
        copy.movie = fli_twins_16(smk_answer);
        copy.screen.build_colour_tables = identity_tables;
        g.k().variant = &copy.variant;
        display = g.m().map(1920 * 480, "display");
        g.t.host.display_pixels_ = display;
        run_mode = lores ? 0 : 1;
    }

    // Runs `body` in main's second frame (after the first yield), on the
    // display the movie draws into.
    void run(const std::function<void(Asm&)>& body, std::vector<test::Bytes> items = {}) {
        g.run_main(
            [&](Asm& a) {
                body(a);
            },
            0x200, std::move(items), run_mode);
        g.k().physical.pitch = kPitch;
    }

    std::vector<std::uint8_t> shown() {
        const auto b = g.m().bytes(display, kPitch * rows());
        return {b.begin(), b.end()};
    }
    std::uint32_t rows() const { return run_mode == 1 ? 480 : 400; }
    test::FliRefTarget reference(std::int32_t x, std::int32_t y) {
        test::FliRefTarget t;
        t.bytes.assign(static_cast<std::size_t>(kPitch) * rows(), 0);
        t.pitch = kPitch;
        t.rows = rows();
        t.scale = run_mode == 1 ? 1 : 2;
        t.x = x;
        t.y = y;
        for (std::uint32_t i = 0; i < 256; ++i) t.colour[i] = static_cast<std::uint16_t>(i);
        return t;
    }
    template <class T>
    T film(Field<T> f) {
        return g.m().get(g.k().statics.film, f);
    }

    test::Game g;
    test::VariantCopy copy;
    Addr display = 0;
    std::uint32_t run_mode = 1;
};

void apply(test::FliRefTarget& t, const Movie& m, std::size_t frame) {
    for (const FliChunk& c : m.frames[frame]) test::fli_ref_chunk(t, m.width, m.height, c.type, c.data, 0);
}

// Main: places the movie, starts the file, then shows one frame a turn
// (G2 the current frame, G4 the status).
void stepping_main(Asm& a, std::int32_t flags, std::int32_t size, std::int32_t ticks, std::int32_t x, std::int32_t y) {
    a.op("fli_op_place", {ex::num(x), ex::num(y), ex::num(0), ex::num(0), ex::num(0)});
    a.op("fli_op_start_file", {ex::num(flags), ex::str("m.flc"), ex::num(size), ex::num(ticks), dst::global_int(0)});
    a.label("step").op("fli_op_next_frame", {ex::num(1), dst::global_int(2), dst::global_int(4)});
    a.yield().op("vm_op_jump_rel8").rel8("step");
}

TEST(FliPlayer, SteppedFileFramesEqualTheReferenceThroughTheRing) {
    struct Case {
        const char* name;
        std::uint8_t lores;
        std::int32_t size;  // the script's buffer size / 1,000
        std::uint32_t cd_class;
        std::int32_t ticks;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {"hires, the smallest ring, slowest CD", 0, 70, 0, 1, 10, 20},
        {"hires, a ring larger than the minimum, fast CD", 0, 900, 3, 2, 0, 0},
        {"lores, the smallest ring, slowest CD", 1, 70, 0, 1, 5, 3},
        {"lores, a larger ring, CD class 2, 3 ticks", 1, 260, 2, 3, 100, 60},
    };
    const Movie m = make_movie(176, 120, 90, true);
    const test::FliBytes file = m.w.bytes();
    ASSERT_GT(file.size(), 1'200'000u);  // the ring wraps several times
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieGame mg(c.lores);
        mg.g.dir.write("m.flc", file);
        mg.g.k().theconfig = c.cd_class << 6;
        mg.run([&](Asm& a) { stepping_main(a, 0, c.size, c.ticks, c.x, c.y); });
        test::FliRefTarget ref = mg.reference(c.x, c.y);
        for (std::size_t f = 0; f < m.frames.size(); ++f) {
            ASSERT_TRUE(mg.g.step());
            if (f == 0) {
                EXPECT_EQ(mg.g.gint(0), 89);  // V := the last frame
            }
            apply(ref, m, f);
            ASSERT_EQ(mg.g.gint(2), static_cast<int>(f + 1));
            ASSERT_EQ(mg.g.gint(4), 0);
            ASSERT_TRUE(mg.shown() == ref.bytes) << "frame " << f;
        }
        // Past the end: status 4, the file rewound.
        ASSERT_TRUE(mg.g.step());
        EXPECT_EQ(mg.g.gint(4), 4);
        EXPECT_EQ(mg.film(Film::ring_state), 0);
    }
}

TEST(FliPlayer, MovieItemFramesEqualTheReference) {
    const Movie m = make_movie(64, 40, 12, true, 5);
    test::Bytes item(32, 0);
    const test::FliBytes movie = m.w.bytes();
    item.insert(item.end(), movie.begin(), movie.end());
    MovieGame mg;
    mg.run(
        [&](Asm& a) {
            a.op("fli_op_start_item", {ex::num(0), ex::num(0), ex::num(0), dst::global_int(0)});
            a.label("step").op("fli_op_next_frame", {ex::num(1), dst::global_int(2), dst::global_int(4)});
            a.yield().op("vm_op_jump_rel8").rel8("step");
        },
        {item});
    test::FliRefTarget ref = mg.reference(0, 0);
    for (std::size_t f = 0; f < m.frames.size(); ++f) {
        ASSERT_TRUE(mg.g.step());
        if (f == 0) {
            EXPECT_EQ(mg.g.gint(0), 11);
        }
        apply(ref, m, f);
        ASSERT_TRUE(mg.shown() == ref.bytes) << "frame " << f;
    }
    ASSERT_TRUE(mg.g.step());
    EXPECT_EQ(mg.g.gint(4), 4);
    // Rewound: the next step shows the header again, then frame 1.
    EXPECT_EQ(mg.film(Film::read_pos), 0u);
}

TEST(FliPlayer, AnItemWithoutAMovieStartsNothing) {
    MovieGame mg;
    mg.run([&](Asm& a) { a.op("fli_op_start_item", {ex::num(0), ex::num(0), ex::num(0), dst::global_int(0)}); },
           {test::Bytes(300, 0)});
    ASSERT_TRUE(mg.g.step());
    EXPECT_EQ(mg.g.gint(0), -1);
    EXPECT_EQ(mg.film(Film::read_pos), Film::kNone);
}

// Main plays the movie whole: G0 := the result.
void playing_main(Asm& a, std::int32_t flags, const std::string& ext) {
    a.op("fli_op_play", {ex::num(flags), ex::str("m.flc"), ex::str(ext), ex::num(0), ex::num(0), ex::num(70),
                         ex::num(0), ex::num(0), dst::global_int(0)});
}

TEST(FliPlayer, WholePlayResultsByExtension) {
    struct Case {
        std::string ext;
        std::int32_t result;
    };
    const Case cases[] = {{"", 1}, {".FLI", 1}, {".FLC", -1}, {"smk", -1}, {".smk", -1}, {".SMK", 7}};
    const Movie m = make_movie(32, 16, 6, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        MovieGame mg;
        mg.g.dir.write("m.flc", m.w.bytes());
        mg.run([&](Asm& a) { playing_main(a, 0, c.ext); });
        ASSERT_TRUE(mg.g.step());
        EXPECT_EQ(mg.g.gint(0), c.result);
        if (c.result == 1) {
            // It stops at frame N - 1, with everything closed.
            EXPECT_EQ(mg.film(Film::current), 5);
            EXPECT_EQ(mg.film(Film::flhandle), 0);
            EXPECT_EQ(mg.film(Film::block), 0u);
        }
    }
}

TEST(FliPlayer, EscapeMouseOrJoystickAbortsAWholePlay) {
    struct Case {
        const char* name;
        std::function<void(test::TestHost&, Kernel&)> press;
        std::int32_t flags, result;
    };
    const Case cases[] = {
        {"Escape", [](test::TestHost& h, Kernel&) { h.key_down(0x1B); }, Film::FM_ESC, 2},
        {"a mouse button", [](test::TestHost& h, Kernel&) { h.mouse_buttons_ = 2; }, Film::FM_ESC, 2},
        {"joystick 0's button", [](test::TestHost& h, Kernel&) { h.joy_[0] = 0x20; }, Film::FM_ESC, 2},
        {"Escape without FM_ESC", [](test::TestHost& h, Kernel&) { h.key_down(0x1B); }, 0, 1},
    };
    const Movie m = make_movie(32, 16, 20, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieGame mg;
        mg.g.dir.write("m.flc", m.w.bytes());
        mg.run([&](Asm& a) { playing_main(a, c.flags, ""); });
        c.press(mg.g.t.host, mg.g.k());
        ASSERT_TRUE(mg.g.step());
        EXPECT_EQ(mg.g.gint(0), c.result);
        if (c.result == 2) {
            EXPECT_LT(mg.film(Film::current), 19);
        }
        EXPECT_EQ(mg.film(Film::flhandle), 0);
    }
}

TEST(FliPlayer, BrokenMoviesEndInsteadOfLoopingOrOverrunning) {
    const FliImage img = test::fli_next_picture(FliImage(16, 8), 3);
    struct Case {
        const char* name;
        std::function<void(FliWriter&)> add;
    };
    const Case cases[] = {
        {"a frame under 16 bytes", [&](FliWriter& w) { w.frame_as({}, 10, std::nullopt); }},
        {"a chunk under 6 bytes",
         [&](FliWriter& w) { w.frame({FliChunk{test::FLI_COPY, img.px, 3}, test::fli_copy(img)}); }},
        {"a skipped record of size 0", [&](FliWriter& w) { w.record(0x1234, {1, 2, 3, 4}, 0); }},
        {"a record larger than the ring", [&](FliWriter& w) { w.record(0x1234, {}, 5'000'000); }},
        {"a frame cut short by the file's end", [&](FliWriter& w) { w.frame_as({test::fli_copy(img)}, 90'000, {}); }},
        {"a frame larger than its chunks say", [&](FliWriter& w) { w.frame_as({test::fli_copy(img)}, 20, 9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FliWriter w(16, 8);
        w.frame({test::fli_copy(img)});
        c.add(w);
        w.frame({test::fli_copy(img)});
        MovieGame mg;
        mg.g.dir.write("m.flc", w.frames_said(40).bytes());
        mg.run([&](Asm& a) {
            a.op("fli_op_start_file", {ex::num(0), ex::str("m.flc"), ex::num(70), ex::num(0), dst::global_int(0)});
            a.op("fli_op_next_frame", {ex::num(0), dst::global_int(2), dst::global_int(4)});
        });
        ASSERT_TRUE(mg.g.step());
        EXPECT_EQ(mg.g.gint(4), 4);
        EXPECT_LE(mg.g.gint(2), 3);
    }
}

TEST(FliPlayer, AStepOnAMovieNeverStartedOrClosedShowsNothing) {
    const Movie m = make_movie(32, 16, 4, false);
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "closed" : "never started");
        MovieGame mg;
        mg.g.dir.write("m.flc", m.w.bytes());
        mg.run([&](Asm& a) {
            if (started) {
                a.op("fli_op_start_file", {ex::num(0), ex::str("m.flc"), ex::num(70), ex::num(1), dst::global_int(0)});
                a.op("fli_op_close");
            }
            a.op("fli_op_next_frame", {ex::num(1), dst::global_int(2), dst::global_int(4)});
        });
        ASSERT_TRUE(mg.g.step());
        EXPECT_EQ(mg.g.gint(4), 4);
        EXPECT_EQ(mg.shown(), std::vector<std::uint8_t>(static_cast<std::size_t>(kPitch) * 480, 0));
    }
}

TEST(FliPlayer, StartingAFileMovieClosesTheRunningOne) {
    const Movie m = make_movie(32, 16, 4, false);
    MovieGame mg;
    mg.g.dir.write("m.flc", m.w.bytes());
    std::uint32_t free_before = 0;
    mg.run([&](Asm& a) {
        a.op("fli_op_start_file", {ex::num(0), ex::str("m.flc"), ex::num(70), ex::num(1), dst::global_int(0)});
        a.yield();
        a.op("fli_op_start_file", {ex::num(0), ex::str("m.flc"), ex::num(70), ex::num(1), dst::global_int(0)});
    });
    ASSERT_TRUE(mg.g.step());
    free_before = mem_free_space(mg.g.k());
    ASSERT_TRUE(mg.g.step());
    // One ring only: the first was freed before the second was taken.
    EXPECT_EQ(mem_free_space(mg.g.k()), free_before);
}

}  // namespace
}  // namespace orvane

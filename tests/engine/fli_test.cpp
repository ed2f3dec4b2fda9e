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
#include "kernel/debug.h"
#include "kernel/film.h"
#include "kernel/input_state.h"
#include "kernel/palette_state.h"
#include "kernel/resource.h"
#include "sound/mixer.h"
#include "sound/voice.h"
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

// A free between two steps closes its gap and moves the ring: the player
// keeps offsets into its block, so the frames go on as before.
TEST(FliPlayer, TheRingMovedByAFreeBetweenStepsKeepsPlaying) {
    const Movie m = make_movie(176, 120, 40, true, 3);
    MovieGame mg;
    mg.g.dir.write("m.flc", m.w.bytes());
    mg.run([&](Asm& a) { stepping_main(a, 0, 70, 1, 0, 0); });
    const Alloc above = mem_alloc(mg.g.k(), 100'000, Handle::T_DATA);
    ASSERT_NE(above.record, 0u);
    test::FliRefTarget ref = mg.reference(0, 0);
    Addr ring = 0;
    for (std::size_t f = 0; f < m.frames.size(); ++f) {
        if (f == 10) {
            ring = mem_block(mg.g.k(), mg.film(Film::block));
            mem_free(mg.g.k(), above.record);
            ASSERT_NE(mem_block(mg.g.k(), mg.film(Film::block)), ring);
        }
        ASSERT_TRUE(mg.g.step());
        apply(ref, m, f);
        ASSERT_TRUE(mg.shown() == ref.bytes) << "frame " << f;
    }
}

// A script may move a stepped movie between two frames: the next whole
// frame lands at the new place, and nothing of it before the display's
// first row (the first pixel's offset once stayed where the header put it).
TEST(FliPlayer, AMovieMovedBetweenStepsDrawsAtItsNewPlace) {
    const Movie m = make_movie(176, 120, 13, false, 5);
    MovieGame mg;
    mg.g.dir.write("m.flc", m.w.bytes());
    mg.run([&](Asm& a) { stepping_main(a, 0, 70, 1, 0, -20); });
    test::FliRefTarget ref = mg.reference(0, 0);
    for (std::size_t f = 0; f < m.frames.size(); ++f) {
        if (f == 10) mg.g.m().set(mg.g.k().statics.film, Film::flhy, std::int16_t{0});
        ASSERT_TRUE(mg.g.step());
        apply(ref, m, f);
    }
    // Frame 12 is a whole picture: the movie's rectangle at (0, 0) is it.
    const std::vector<std::uint8_t> shown = mg.shown();
    for (std::size_t row = 0; row < 120; ++row)
        ASSERT_TRUE(std::equal(shown.begin() + static_cast<std::ptrdiff_t>(row * kPitch),
                               shown.begin() + static_cast<std::ptrdiff_t>(row * kPitch + 176 * 2),
                               ref.bytes.begin() + static_cast<std::ptrdiff_t>(row * kPitch)))
            << "row " << row;
}

// This build's movies draw into the display: a script's 0x04 (draw into the
// work screen) is dropped at the start. Set again between steps, the frames
// take the work-screen road: decoded into the work screen, whose movie
// rectangle is presented, so the picture shown equals the reference's.
TEST(FliPlayer, TheWorkScreenFlagIsDroppedAtTheStartAndItsRoadShowsTheSameFrames) {
    struct Case {
        const char* name;
        std::uint8_t lores;
        std::int32_t start_flags;
        bool set_between_steps;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {"hires, 0x04 at the start", 0, 0x04, false, 8, 6},
        {"hires, 0x04 set after the fourth frame", 0, 0, true, 8, 6},
        {"lores, 0x04 at the start", 1, 0x04, false, 20, 10},
    };
    constexpr std::int32_t kW = 96, kH = 64;
    const Movie m = make_movie(kW, kH, 12, false, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieGame mg(c.lores);
        mg.g.dir.write("m.flc", m.w.bytes());
        mg.run([&](Asm& a) { stepping_main(a, c.start_flags, 70, 1, c.x, c.y); });
        // The test host's work screen is 640 pixels of 16 bits a row.
        mg.g.k().logical.pitch = kPitch;
        test::FliRefTarget ref = mg.reference(c.x, c.y);
        const std::size_t scale = c.lores ? 2 : 1;
        for (std::size_t f = 0; f < m.frames.size(); ++f) {
            const bool work = c.set_between_steps && f >= 4;
            if (f == 4 && work)
                mg.g.m().set(mg.g.k().statics.film, Film::flmode,
                             static_cast<std::uint16_t>(mg.film(Film::flmode) | Film::WORK_SCREEN));
            mg.g.t.host.presented_.clear();
            ASSERT_TRUE(mg.g.step());
            if (f == 0) {
                EXPECT_EQ(mg.film(Film::flmode) & Film::WORK_SCREEN, 0) << "dropped at the start";
            }
            apply(ref, m, f);
            if (!work) {
                ASSERT_TRUE(mg.shown() == ref.bytes) << "frame " << f;
                continue;
            }
            const ScrRect r = {static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y),
                               static_cast<std::int16_t>(c.x + kW - 1), static_cast<std::int16_t>(c.y + kH - 1)};
            ASSERT_FALSE(mg.g.t.host.presented_.empty()) << "frame " << f;
            EXPECT_EQ(mg.g.t.host.presented_.front(), r) << "frame " << f;
            // The fourth frame is a whole picture: from it on the work
            // screen holds the movie's previous frame for each delta.
            for (std::int32_t row = 0; row < kH; ++row)
                for (std::int32_t col = 0; col < kW; ++col) {
                    const std::size_t y = static_cast<std::size_t>(c.y + row), x = static_cast<std::size_t>(c.x + col);
                    const std::size_t at = y * scale * kPitch + x * scale * 2;
                    const auto want = static_cast<std::uint16_t>(ref.bytes[at] | ref.bytes[at + 1] << 8);
                    ASSERT_EQ(mg.g.t.host.display_[y * 640 + x], want) << "frame " << f << " at " << x << ", " << y;
                }
        }
    }
}

// A ring the arena cannot give is reported (0x23) and leaves the movie
// closed, its file too.
TEST(FliPlayer, ARingThatCannotBeHadLeavesTheMovieClosed) {
    const Movie m = make_movie(32, 16, 4, false);
    MovieGame mg;
    mg.g.dir.write("m.flc", m.w.bytes());
    mg.run([&](Asm& a) { stepping_main(a, 0, 70, 1, 0, 0); });
    const std::uint32_t free = mem_free_space(mg.g.k());
    ASSERT_NE(mem_alloc(mg.g.k(), free - 200'000, Handle::T_DATA).record, 0u);
    ASSERT_TRUE(mg.g.step());
    EXPECT_EQ(mg.g.t.host.errors_, std::vector<KernelError>{KernelError::ImpossibleMalloc});
    EXPECT_EQ(mg.film(Film::flhandle), 0);
    EXPECT_EQ(mg.film(Film::block), 0u);
    EXPECT_EQ(mg.g.t.host.files.open_files(), 0u);
    EXPECT_EQ(mg.g.gint(4), 4);
}

void playing_main(Asm& a, std::int32_t flags, const std::string& ext);

TEST(FliPlayer, TheReadBudgetAndTheRingSize) {
    struct Case {
        std::uint8_t lores;
        std::uint32_t cd_class;
        std::int32_t ticks, size;
        std::uint32_t budget, ring;
    };
    const Case cases[] = {
        // 307,200 x 1 / 60 = 5,120, less 5,120 / 4 + 10,000: below 0, so 100.
        {0, 0, 1, 70, 100, 704'000},
        {0, 3, 2, 70, 81'920 - 20'480 - 10'000, 704'000},
        {1, 0, 1, 70, 5'120 - 160, 176'000},
        {1, 1, 3, 900, 30'720 - 960, 900'000},
        // A product past 32 bits: 2,457,600 x 30,000 / 60.
        {1, 3, 30'000, 200, 1'228'800'000 - 38'400'000, 200'000},
    };
    const Movie m = make_movie(16, 8, 2, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cd_class) + " " + std::to_string(c.ticks));
        MovieGame mg(c.lores);
        mg.g.dir.write("m.flc", m.w.bytes());
        mg.g.k().theconfig = c.cd_class << 6;
        mg.run([&](Asm& a) {
            a.op("fli_op_start_file", {ex::num(0), ex::str("m.flc"), ex::num(c.size), ex::num(c.ticks), dst::global_int(0)});
        });
        ASSERT_TRUE(mg.g.step());
        EXPECT_EQ(mg.film(Film::budget), c.budget);
        EXPECT_EQ(mg.film(Film::buffer_size), c.ring);
        EXPECT_LE(mg.film(Film::first_read), c.ring);
    }
}

// The key F toggles the status line once per press.
TEST(FliPlayer, TheKeyFTogglesTheStatusLine) {
    const Movie m = make_movie(16, 8, 12, false);
    MovieGame mg;
    mg.g.dir.write("m.flc", m.w.bytes());
    std::vector<std::string> printed;
    mg.g.k().debug->on_print = [&](int column, int, std::string_view text) {
        printed.push_back(std::to_string(column) + ":" + std::string(text));
    };
    mg.run([&](Asm& a) { playing_main(a, 0, ""); });
    mg.g.t.host.key_down(0x66);
    ASSERT_TRUE(mg.g.step());
    ASSERT_GE(printed.size(), 5u);
    EXPECT_EQ(printed[0], "0:I=1");
    EXPECT_EQ(printed[1].substr(0, 4), "7:R=");
    EXPECT_EQ(printed[2].substr(0, 5), "18:B=");
    EXPECT_EQ(printed[3], "26:X2");
    EXPECT_EQ(printed[4], "30:****");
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

// A movie item of another program, started by that program's entity: when
// the program is unloaded between two steps the next step reads nothing of
// where it lay, and the movie ends with the last frame still shown.
TEST(FliPlayer, AMovieItemWhoseProgramIsUnloadedBetweenStepsEnds) {
    const Movie m = make_movie(64, 40, 12, false, 7);
    // Two programs of one size, each with its own movie as item 0.
    std::vector<test::Bytes> items;
    for (const test::FliBytes& movie : {m.w.bytes(), make_movie(64, 40, 12, false, 8).w.bytes()}) {
        items.emplace_back(32, 0);
        items.back().insert(items.back().end(), movie.begin(), movie.end());
    }
    const std::size_t size = std::max(items[0].size(), items[1].size());
    MovieGame mg;
    Asm kid;
    kid.op("fli_op_start_item", {ex::num(0), ex::num(0), ex::num(1), dst::global_int(0)});
    kid.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    const char* names[] = {"film", "other"};
    for (std::size_t i = 0; i < 2; ++i) {
        items[i].resize(size);
        mg.g.add(test::ProgramImage(names[i]).with_code(kid.bytes()).with_vars(0x100).with_items({items[i]}));
    }
    mg.run([&](Asm& a) {
        a.op("res_op_load", {ex::str("film")}).op("ent_op_live", {ex::str("film"), dst::global_long(8)});
        a.yield();
        a.label("step").op("fli_op_next_frame", {ex::num(1), dst::global_int(2), dst::global_int(4)});
        a.yield().op("vm_op_jump_rel8").rel8("step");
    });
    ASSERT_TRUE(mg.g.step());  // the kid starts the movie after main's turn
    ASSERT_EQ(mg.g.gint(0), 11);
    test::FliRefTarget ref = mg.reference(0, 0);
    for (std::size_t f = 0; f < 3; ++f) {
        ASSERT_TRUE(mg.g.step());
        apply(ref, m, f);
        ASSERT_EQ(mg.g.gint(4), 0);
        ASSERT_TRUE(mg.shown() == ref.bytes) << "frame " << f;
    }
    // Another program of the same size takes the place of the unloaded one,
    // with another movie where the item lay.
    const Addr prog = res_find_program(mg.g.k(), "film").block;
    res_unload(mg.g.k(), "film", 0);
    res_op_load(mg.g.k(), "other");
    ASSERT_EQ(res_find_program(mg.g.k(), "other").block, prog);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(mg.g.step());
        EXPECT_EQ(mg.g.gint(4), 4);
        EXPECT_TRUE(mg.shown() == ref.bytes) << "step " << i;
    }
    EXPECT_TRUE(mg.g.t.host.errors_.empty());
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

// A movie item started over a running file movie: the ring and the file
// go first, and the item plays.
TEST(FliPlayer, StartingAnItemMovieClosesTheRunningOne) {
    const Movie file = make_movie(32, 16, 4, false), stored = make_movie(24, 12, 5, false, 9);
    test::Bytes item(32, 0);
    const test::FliBytes bytes = stored.w.bytes();
    item.insert(item.end(), bytes.begin(), bytes.end());
    MovieGame mg;
    mg.g.dir.write("m.flc", file.w.bytes());
    mg.run(
        [&](Asm& a) {
            a.op("fli_op_start_file", {ex::num(0), ex::str("m.flc"), ex::num(70), ex::num(1), dst::global_int(0)});
            a.yield();
            a.op("fli_op_start_item", {ex::num(0), ex::num(0), ex::num(1), dst::global_int(0)});
            a.op("fli_op_next_frame", {ex::num(1), dst::global_int(2), dst::global_int(4)});
        },
        {item});
    const std::uint32_t free_before = mem_free_space(mg.g.k());
    ASSERT_TRUE(mg.g.step());
    ASSERT_NE(mg.film(Film::block), 0u);
    ASSERT_EQ(mg.g.t.host.files.open_files(), 1u);
    ASSERT_TRUE(mg.g.step());
    EXPECT_EQ(mg.film(Film::block), 0u);
    EXPECT_EQ(mg.film(Film::flhandle), 0);
    EXPECT_EQ(mg.g.t.host.files.open_files(), 0u);
    EXPECT_EQ(mem_free_space(mg.g.k()), free_before) << "the ring was given back";
    EXPECT_EQ(mg.g.gint(0), 4);
    EXPECT_EQ(mg.g.gint(4), 0);
    test::FliRefTarget ref = mg.reference(0, 0);
    apply(ref, stored, 0);
    EXPECT_TRUE(mg.shown() == ref.bytes);
}

// The output's movie stream as the player feeds it, and a clock whose every
// step also lets the mixer take a block, as the timer's output would.
struct SoundRig : HostAudio, HostTimer {
    explicit SoundRig(test::Game& g) : g(g) {
        g.k().host.audio = this;
        g.k().host.timer = this;
    }
    char sound_setting() const override { return 'S'; }
    int inistream(std::uint32_t block, std::uint32_t divisor, Addr source) override {
        opened.push_back({block, divisor});
        feedstream(source, block);
        return 1000;
    }
    int feedstream(Addr source, std::uint32_t length) override {
        const auto b = g.m().bytes(source, length);
        blocks.emplace_back(b.begin(), b.end());
        return 1;
    }
    void spin() override {
        g.t.host.spin();
        std::vector<std::uint8_t> out(8192);
        snd_mix(g.k(), out);
    }

    test::Game& g;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> opened;
    std::vector<std::vector<std::uint8_t>> blocks;
};

TEST(FliPlayer, EachSoundFormatReachesItsCallWithItsBytesAndRate) {
    struct Case {
        const char* name;
        std::uint32_t format, track;
        std::uint16_t mask;  // the Film's high byte
        std::vector<std::uint8_t> chunk;
        std::vector<std::uint8_t> stream;  // the converted block; empty: none, the mixer's voice instead
    };
    const std::vector<std::uint8_t> pairs8 = {0x10, 0xF0, 0x7F, 0x80};
    const std::vector<std::uint8_t> words = {0x34, 0x12, 0xCD, 0xAB};
    const Case cases[] = {
        {"8-bit mono, track 0", 0, 0, 0x01, {1, 2, 3, 4, 5, 6}, {}},
        {"8-bit stereo, track 3", 1, 3, 0x08, pairs8, {0, 0x10, 0, 0xF0, 0, 0x7F, 0, 0x80}},
        {"16-bit mono, track 7", 2, 7, 0x80, words, {0x34, 0x12, 0x34, 0x12, 0xCD, 0xAB, 0xCD, 0xAB}},
        {"16-bit stereo, track 1", 3, 1, 0x02, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"a track not in the mask", 3, 2, 0x01, {1, 2, 3, 4}, {}},
    };
    const FliImage img(8, 4, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FliWriter w(8, 4);
        for (int f = 0; f < 3; ++f) w.frame({test::fli_copy(img), test::fli_sound(c.format, c.track, c.chunk)});
        MovieGame mg;
        SoundRig rig(mg.g);
        inisound_n(mg.g.k(), 8192, 22050, 1, 1);
        mg.g.dir.write("m.flc", w.bytes());
        const std::int32_t ticks = 2;
        mg.run([&](Asm& a) { stepping_main(a, c.mask << 8, 70, ticks, 0, 0); });
        for (int f = 0; f < 3; ++f) ASSERT_TRUE(mg.g.step());
        const bool in_mask = (c.mask >> c.track) & 1;
        if (!c.stream.empty() && in_mask) {
            ASSERT_EQ(rig.opened.size(), 1u);
            EXPECT_EQ(rig.opened[0].first, c.stream.size());
            EXPECT_EQ(rig.opened[0].second, static_cast<std::uint32_t>(ticks));
            ASSERT_EQ(rig.blocks.size(), 3u);
            // The first frame's stereo sound starts with 176 zeros: all of
            // these short blocks.
            const bool stereo = c.format == 1 || c.format == 3;
            EXPECT_EQ(rig.blocks[0], stereo ? std::vector<std::uint8_t>(c.stream.size(), 0) : c.stream);
            EXPECT_EQ(rig.blocks[1], c.stream);
            EXPECT_EQ(rig.blocks[2], c.stream);
        } else if (in_mask) {
            EXPECT_TRUE(rig.opened.empty());
            const Addr v = mg.film(Film::voice);
            ASSERT_NE(v, 0u);
            EXPECT_EQ(mg.g.m().get(v, Voice::rate), c.chunk.size() * 60 / ticks);
            const Addr data = mg.g.m().get(v, Voice::start);
            const auto b = mg.g.m().bytes(data, static_cast<std::uint32_t>(c.chunk.size()));
            EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()), c.chunk);
        } else {
            EXPECT_TRUE(rig.opened.empty());
            EXPECT_TRUE(rig.blocks.empty());
        }
    }
}

// The first frame's stereo sound: its first 176 bytes are silence, the rest
// as converted.
TEST(FliPlayer, TheFirstFramesStereoSoundStartsWith176Zeros) {
    std::vector<std::uint8_t> chunk(400);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i | 1);
    FliWriter w(8, 4);
    for (int f = 0; f < 2; ++f) w.frame({test::fli_sound(3, 0, chunk)});
    MovieGame mg;
    SoundRig rig(mg.g);
    inisound_n(mg.g.k(), 8192, 22050, 1, 1);
    mg.g.dir.write("m.flc", w.bytes());
    mg.run([&](Asm& a) { stepping_main(a, 0x100, 70, 1, 0, 0); });
    ASSERT_TRUE(mg.g.step());
    ASSERT_TRUE(mg.g.step());
    ASSERT_EQ(rig.blocks.size(), 2u);
    std::vector<std::uint8_t> first = chunk;
    std::fill(first.begin(), first.begin() + 176, 0);
    EXPECT_EQ(rig.blocks[0], first);
    EXPECT_EQ(rig.blocks[1], chunk);
}

// Sound longer than a buffer is cut to it; a movie item's sound chunks are
// skipped (it has no sound buffers), and so are they without ticks to give
// a frame its length.
TEST(FliPlayer, SoundIsCutToItsBufferOrSkipped) {
    struct Case {
        const char* name;
        std::int32_t ticks;
        bool item;
        std::size_t block;  // the stream's block; 0: never opened
    };
    const Case cases[] = {{"16-bit stereo of 8,000 bytes", 1, false, 7332},
                          {"from a movie item", 1, true, 0},
                          {"ticks per frame -3", -3, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FliWriter w(8, 4);
        for (int f = 0; f < 2; ++f) w.frame({test::fli_sound(3, 0, std::vector<std::uint8_t>(8000, 3))});
        MovieGame mg;
        SoundRig rig(mg.g);
        inisound_n(mg.g.k(), 8192, 22050, 1, 1);
        test::Bytes item(32, 0);
        const test::FliBytes movie = w.bytes();
        item.insert(item.end(), movie.begin(), movie.end());
        mg.g.dir.write("m.flc", movie);
        mg.run(
            [&](Asm& a) {
                if (c.item) {
                    a.op("fli_op_start_item", {ex::num(0x100), ex::num(0), ex::num(c.ticks), dst::global_int(0)});
                } else {
                    a.op("fli_op_start_file",
                         {ex::num(0x100), ex::str("m.flc"), ex::num(70), ex::num(c.ticks), dst::global_int(0)});
                }
                a.op("fli_op_next_frame", {ex::num(0), dst::global_int(2), dst::global_int(4)});
            },
            {item});
        ASSERT_TRUE(mg.g.step());
        if (c.block == 0) {
            EXPECT_TRUE(rig.opened.empty());
        } else {
            ASSERT_EQ(rig.opened.size(), 1u);
            EXPECT_EQ(rig.opened[0].first, c.block);
        }
    }
}

// Taken sound paces the movie: its frames do not wait for the tick clock;
// without sound each frame waits its ticks.
TEST(FliPlayer, SoundPacesTheFramesAndTicksPaceTheRest) {
    const FliImage img(8, 4, 3);
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "with sound" : "without sound");
        FliWriter w(8, 4);
        for (int f = 0; f < 10; ++f) w.frame({test::fli_copy(img), test::fli_sound(3, 0, std::vector<std::uint8_t>(40, 1))});
        MovieGame mg;
        SoundRig rig(mg.g);
        inisound_n(mg.g.k(), 8192, 22050, 1, 1);
        mg.g.dir.write("m.flc", w.bytes());
        mg.run([&](Asm& a) {
            a.op("fli_op_start_file",
                 {ex::num(sound ? 0x100 : 0), ex::str("m.flc"), ex::num(70), ex::num(6), dst::global_int(0)});
            a.op("fli_op_next_frame", {ex::num(0), dst::global_int(2), dst::global_int(4)});
        });
        const std::int32_t t0 = mg.g.k().tick_clock.load();
        ASSERT_TRUE(mg.g.step());
        const std::int32_t spent = mg.g.k().tick_clock.load() - t0;
        if (sound) {
            EXPECT_LT(spent, 20);
        } else {
            EXPECT_GE(spent, 6 * 9);
        }
    }
}

TEST(FliPlayer, ColourChunksWriteTheDisplayedPalette) {
    struct Entry {
        int index;
        std::uint8_t r, g, b;
    };
    struct Case {
        const char* name;
        std::uint16_t type, flags;
        std::vector<test::FliColourPacket> packets;
        std::vector<Entry> want;  // entries that change from 0x3F (entry 0 always black)
        bool tint = false;
    };
    std::vector<std::uint8_t> all(3 * 256, 0x80);
    const Case cases[] = {
        {"COLOR_256 shifts 8-bit components, skips count from the last entry", test::FLI_COLOR_256, 0,
         {{5, 2, {4, 8, 12, 16, 20, 24}}, {3, 1, {252, 0, 128}}},
         {{0, 0, 0, 0}, {5, 1, 2, 3}, {6, 4, 5, 6}, {10, 63, 0, 32}}},
        {"COLOR_64 stores components as they are", test::FLI_COLOR_64, 0, {{1, 1, {1, 2, 3}}},
         {{0, 0, 0, 0}, {1, 1, 2, 3}}},
        {"entries stop at 255", test::FLI_COLOR_64, 0, {{254, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}}, {0, 1, {9, 9, 9}}},
         {{0, 0, 0, 0}, {254, 1, 1, 1}, {255, 2, 2, 2}}},
        {"count 0 is 160 entries with flag 0x02", test::FLI_COLOR_256, Film::PART_256, {{0, 0, all}}, {}},
        {"count 0 is 256 entries", test::FLI_COLOR_256, 0, {{0, 0, all}}, {}},
        {"flag 0x01 with the tint on goes through the tint", test::FLI_COLOR_256, Film::TINT,
         {{7, 1, {200, 100, 40}}}, {{0, 0, 0, 0}, {7, 25, 12, 5}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieGame mg;
        mg.run([](Asm&) {});
        Kernel& k = mg.g.k();
        k.pal->block.displayed.fill(0x3F);
        k.pal->tint_on = c.tint ? 1 : 0;
        if (c.tint) k.pal->block.tint.fill(0x80);  // half
        k.fli->flags = c.flags;
        const FliChunk chunk = test::fli_colours(c.type, c.packets);
        if (c.type == test::FLI_COLOR_64) fli_color64(k, chunk.data.data(), static_cast<std::uint32_t>(chunk.data.size()));
        else fli_color256(k, chunk.data.data(), static_cast<std::uint32_t>(chunk.data.size()));
        PaletteBytes want;
        want.fill(0x3F);
        if (c.packets[0].count == 0) {
            const int n = (c.flags & Film::PART_256) ? 160 : 256;
            std::fill(want.begin(), want.begin() + 3 * n, 0x20);
        }
        for (const Entry& e : c.want) {
            want[static_cast<std::size_t>(3 * e.index)] = e.r;
            want[static_cast<std::size_t>(3 * e.index + 1)] = e.g;
            want[static_cast<std::size_t>(3 * e.index + 2)] = e.b;
        }
        want[0] = want[1] = want[2] = 0;
        EXPECT_EQ(k.pal->block.displayed, want);
        // Without flag 0x01 the tables are rebuilt at once; with it when the
        // frame is shown.
        EXPECT_EQ(k.fli->pending, (c.flags & Film::TINT) ? 1 : 0);
    }
}

}  // namespace
}  // namespace orvane

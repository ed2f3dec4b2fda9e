// The accelerated build's whole-movie play of Smacker files on the test
// host: written movies found in the game directory or on the CD, drawn into
// the display at their time, the abort inputs with and without FM_ESC, and
// missing, foreign and damaged files.
#include "host/smacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/display.h"
#include "kernel/film.h"
#include "kernel/input.h"
#include "sound/lines.h"
#include "tests/support/smacker_writer.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_host.h"

namespace orvane::host {
namespace {

using test::SmkMovie;
using test::SmkPalette;

// Plays short Smacker movies through smk_play on a simulated clock and checks the result code, how
// many frames were shown and the pixels left on a 640 x 480 display of two bytes a pixel.
// MovieHost carries the state of one play: a test writes files under its root, fills the kernel's
// film record with film(), and then runs play(), or smk_play directly with the services it has
// altered. Time moves only when the player calls idle, so no test waits and lateness can be
// measured exactly. The message callback turns new shows into draw times and gives a test the
// moment to press an input.
constexpr std::uint32_t kPitch = 1280, kRows = 480;

// The callbacks made by services() and the constructor hold `this`, so a MovieHost must stay where
// it was built and outlive the play.
struct MovieHost {
    // The directory is named after the running test, so this can be built only inside a test body.
    // Cases in a loop build one after another, each starting from an emptied directory.
    MovieHost() {
        root = test::fresh_test_dir("smkplay", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    {"game", "cd"});
        display = t.k.mem.map(kPitch * kRows, "display");
        t.host.display_pixels_ = display;
        t.host.files.set_game_dir(root / "game");
        t.host.files.set_cd_dir(root / "cd");
        // Counts how often the file layer announces that it is about to turn to the CD.
        t.host.files.before_cd = [this] { ++cd_stops; };
        t.start();
        t.k.physical.pitch = kPitch;
    }
    ~MovieHost() { std::filesystem::remove_all(root); }

    // `where` is relative to the root, such as "game/one.smk". The stream is a temporary and
    // closes at the end of the statement, so the file is complete before a play opens it.
    void write(const std::filesystem::path& where, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(root / where, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void film(const std::string& name, std::uint16_t flags, std::int16_t x = 0, std::int16_t y = 0) {
        const Addr f = t.k.statics.film;
        t.k.mem.set(f, Film::flmode, flags);
        t.k.mem.set(f, Film::flhx, x);
        t.k.mem.set(f, Film::flhy, y);
        // The loop runs one step past the name to store its closing zero: "ONE.SMK" writes eight
        // bytes. The length is not checked, so the name must fit the record's field.
        for (std::size_t i = 0; i <= name.size(); ++i)
            t.k.mem.put8(f + Film::kName + static_cast<Addr>(i), i < name.size() ? name[i] : 0);
    }
    // The services leave out a sound device and a video handle; tests that need them set `sound`
    // or `videoh` on the returned copy.
    SmkServices services() {
        SmkServices s;
        s.files = &t.host.files;
        // The order matters: new shows are counted first, so on_message receives an up-to-date
        // number, and the input scan comes last, so a key pressed in on_message is seen in the
        // same pass.
        s.message = [this] {
            notice_draws();
            if (on_message) on_message(static_cast<int>(drawn_at.size()));
            t.host.io_scan(t.k);
        };
        s.alert = [this](std::string_view text) { alerts.emplace_back(text); };
        // An assignment, not a comparison: it remembers the time handed to the player, which
        // becomes the draw time of a frame shown after this reading.
        s.clock = [this] { return read = now; };
        // The clock counts microseconds, so each idle call is one millisecond. A replacement for
        // idle must advance `now` too, or the next frame never becomes due.
        s.idle = [this] { now += 1000; };
        return s;
    }
    // A drawn frame is shown at once: each show since the last pass is one
    // frame, drawn at the time the pass read.
    void notice_draws() {
        for (; shows < t.host.shows_; ++shows) drawn_at.push_back(read);
    }
    std::int32_t play() {
        // Shows made before the movie, such as those of the start-up, are left out by starting
        // from the present count.
        shows = t.host.shows_;
        const std::int32_t r = smk_play(t.k, services());
        // Catches the frames shown after the last message pass, which would otherwise be missing
        // from drawn_at.
        notice_draws();
        return r;
    }
    std::uint16_t pixel(std::uint32_t x, std::uint32_t y) { return t.k.mem.u16(display + y * kPitch + 2 * x); }
    // The display holds frame f at (x, y).
    void expect_frame(const SmkMovie& m, std::size_t f, std::int32_t x, std::int32_t y) {
        // A frame without a palette of its own uses the latest one before it, so the search runs
        // from frame 0 up to f. For frame 3 of four_frames this ends with the palette of frame 2.
        SmkPalette pal{};
        for (std::size_t i = 0; i <= f; ++i)
            if (m.frames[i].palette) pal = *m.frames[i].palette;
        for (std::uint32_t my = 0; my < m.height; ++my)
            for (std::uint32_t mx = 0; mx < m.width; ++mx) {
                const test::SmkColour c = pal[m.frames[f].pixels[my * m.width + mx]];
                const std::uint32_t rgb =
                    std::uint32_t{test::smk_expand(c.r)} << 16 | std::uint32_t{test::smk_expand(c.g)} << 8 |
                    test::smk_expand(c.b);
                // A failed ASSERT leaves only this helper, at the first wrong pixel; the calling
                // test carries on.
                ASSERT_EQ(pixel(static_cast<std::uint32_t>(x) + mx, static_cast<std::uint32_t>(y) + my),
                          platform::smacker_colour(rgb, platform::SmackerPixels::rgb565))
                    << "frame " << f << " at " << mx << "," << my;
            }
    }

    test::TestKernel t;
    std::filesystem::path root;
    Addr display = 0;
    // Starting away from zero shows up a player that takes the clock's value itself for the time
    // since the movie began.
    std::uint64_t now = 5'000'000, read = 0;
    // How many of the host's shows have already been entered in drawn_at.
    std::uint32_t shows = 0;
    std::vector<std::uint64_t> drawn_at;
    std::vector<std::string> alerts;
    // Receives the number of frames drawn so far, at each message pass; may be left empty.
    std::function<void(int drawn)> on_message;
    int cd_stops = 0;
};

SmkMovie four_frames() { return test::smk_samples()[1].movie; }  // 64 x 48, a palette change in frame 2

TEST(Wplaysmk, OneFrameIsDrawnOnceAndEnds) {
    MovieHost h;
    const SmkMovie m = test::smk_samples()[0].movie;
    h.write("game/one.smk", test::write_smacker(m));
    // The file on disk is one.smk, so finding it also needs a search that ignores case.
    h.film("ONE.SMK", Film::FM_ESC, 30, 20);
    EXPECT_EQ(h.play(), Film::RESULT_END);
    EXPECT_EQ(h.drawn_at.size(), 1u);
    h.expect_frame(m, 0, 30, 20);
    // No sound device: the alert, and the movie plays silent.
    EXPECT_EQ(h.alerts, std::vector<std::string>{"Directsound smk error"});
}

TEST(Wplaysmk, EachAbortInputWithEscAbortsAfterShowingItsFrameAndIsIgnoredWithout) {
    const SmkMovie m = four_frames();
    const struct {
        const char* name;
        std::function<void(test::TestHost&)> press;
        bool aborts;
    } inputs[] = {
        {"escape", [](test::TestHost& t) { t.key_down(KEY_ESC); }, true},
        {"another key", [](test::TestHost& t) { t.key_down('a'); }, false},
        {"stick left", [](test::TestHost& t) { t.joy_[0] = JOY_LEFT; }, true},
        {"stick down", [](test::TestHost& t) { t.joy_[0] = JOY_DOWN; }, true},
        {"stick button only", [](test::TestHost& t) { t.joy_[0] = JOY_B1; }, false},
        {"second stick", [](test::TestHost& t) { t.joy_[1] = JOY_UP; }, false},
        {"left button", [](test::TestHost& t) { t.mouse_buttons_ = 1; }, true},
        {"right button", [](test::TestHost& t) { t.mouse_buttons_ = 2; }, true},
    };
    for (const auto& in : inputs)
        for (bool esc : {true, false})
            for (int k : {0, 1, 3}) {
                SCOPED_TRACE(std::string(in.name) + (esc ? " with FM_ESC" : " without") + " at frame " +
                             std::to_string(k));
                MovieHost h;
                h.write("game/four.smk", test::write_smacker(m));
                h.film("four.smk", esc ? Film::FM_ESC : 0);
                h.on_message = [&](int drawn) {
                    // The message step can run more than once while the count stays at k, so the
                    // input may be pressed repeatedly, like a key held down.
                    if (drawn == k) in.press(h.t.host);
                };
                const bool aborted = esc && in.aborts && k < 3;  // at the last frame the movie has ended anyway
                EXPECT_EQ(h.play(), aborted ? Film::RESULT_ABORTED : Film::RESULT_END);
                // The frame under way is still shown before the abort. Pressed with one frame
                // drawn, frame 1 appears as well, so last is 1 and two frames are counted.
                const std::size_t last = aborted ? static_cast<std::size_t>(k) : 3;
                EXPECT_EQ(h.drawn_at.size(), last + 1);
                h.expect_frame(m, last, 0, 0);
            }
}

// The movie's sound on a device: at 0x4CCC of its level, then through the
// sound card's wave line, like the game's own sound.
TEST(Wplaysmk, SoundPlaysAtTheMovieVolumeThroughTheWaveLine) {
    SmkMovie m = four_frames();
    m.tracks[0] = {22050, true, false};
    // Each frame gets 2,205 stereo samples, a tenth of a second at 22,050 Hz. The square wave
    // changes sign every ten samples, so its peak stays at 30,000 and directly shows the volume
    // applied.
    for (auto& fr : m.frames) {
        fr.audio[0].clear();
        for (int i = 0; i < 2205; ++i)
            for (int c = 0; c < 2; ++c) fr.audio[0].push_back(static_cast<std::int16_t>((i / 10) % 2 ? 30000 : -30000));
    }
    for (std::uint32_t line : {kLineMax, kLineMax / 2}) {
        SCOPED_TRACE(line);
        MovieHost h;
        h.write("game/tone.smk", test::write_smacker(m));
        h.film("tone.smk", 0);
        snd_set_line(h.t.k, Line::WAVE, line);
        platform::AudioDevice dev;
        dev.open_manual();
        SmkServices s = h.services();
        s.sound = &dev;
        std::vector<std::int16_t> heard;
        // The test pulls the sound itself: 22 stereo samples for each millisecond of simulated
        // time keep the device in step with the movie's clock.
        s.idle = [&] {
            h.now += 1000;
            std::vector<std::int16_t> out(2 * 22);  // a millisecond's worth
            dev.render(out);
            heard.insert(heard.end(), out.begin(), out.end());
        };
        EXPECT_EQ(smk_play(h.t.k, s), Film::RESULT_END);
        EXPECT_TRUE(h.alerts.empty());
        // The movie must have given its sound buffer back by the time the play returns.
        EXPECT_EQ(dev.buffers(), 0u);
        int peak = 0;
        for (std::int16_t v : heard) peak = std::max(peak, std::abs(int{v}));
        // 30000 * 19660 / 32768 gives 17,999. At half the wave line about 8,999 is expected, and
        // the tolerance is 179 either way.
        const int full = 30000 * 0x4CCC / 0x8000;
        EXPECT_NEAR(peak, line == kLineMax ? full : full / 2, full / 100);
    }
}

TEST(Wplaysmk, NoFrameBeforeItIsDue) {
    SmkMovie m = four_frames();
    // The rate is the milliseconds per frame here, so frames 1, 2 and 3 are due 34,000, 68,000 and
    // 102,000 microseconds after frame 0.
    m.frame_rate = 34;
    MovieHost h;
    h.write("game/four.smk", test::write_smacker(m));
    h.film("four.smk", 0);
    EXPECT_EQ(h.play(), Film::RESULT_END);
    ASSERT_EQ(h.drawn_at.size(), 4u);
    for (std::size_t f = 1; f < 4; ++f) {
        EXPECT_GE(h.drawn_at[f] - h.drawn_at[0], 34'000 * f) << f;
        EXPECT_LT(h.drawn_at[f] - h.drawn_at[0], 34'000 * f + 1000) << f;  // one idle step late at most
    }
}

TEST(Wplaysmk, MovieOnlyOnTheCdPlaysFromThereAndTheGameDirectoryIsCurrentAfter) {
    const SmkMovie m = four_frames();
    MovieHost h;
    // Written to the CD directory alone, so the search of the game directory has to fail first.
    h.write("cd/intro.smk", test::write_smacker(m));
    h.film("INTRO.SMK", 0);
    EXPECT_EQ(h.play(), Film::RESULT_END);
    EXPECT_EQ(h.drawn_at.size(), 4u);
    h.expect_frame(m, 3, 0, 0);
    EXPECT_EQ(h.cd_stops, 1);  // the CD's music stopped before the read
    EXPECT_FALSE(h.t.host.files.in_cd());
    EXPECT_EQ(h.t.host.files.open_files(), 0u);
}

TEST(Wplaysmk, MissingForeignAndDamagedFiles) {
    const SmkMovie m = four_frames();
    test::SmkLayout layout;
    const std::vector<std::uint8_t> good = test::write_smacker(m, layout);
    // n must not exceed the size of the whole movie. The offsets come from `layout`, which
    // write_smacker fills in.
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
    // Damage in the header or the trees makes the open fail with -1 and an alert, while a missing
    // file gives -1 without that alert. Damage in a later frame ends the movie normally after the
    // intact frames: cut in frame 2, frames 0 and 1 are drawn.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty: no file
        std::int32_t result;
        std::size_t drawn;
        bool open_alert;
    } cases[] = {
        {"missing", {}, -1, 0, false},
        {"not a movie", std::vector<std::uint8_t>(300, 'P'), -1, 0, true},
        {"cut in the header", cut(50), -1, 0, true},
        {"cut in the trees", cut(layout.trees_at + layout.trees_size / 2), -1, 0, true},
        {"cut in frame 0", cut(layout.frame_at[0] + 3), Film::RESULT_END, 0, false},
        {"cut in frame 2", cut(layout.frame_at[2] + 3), Film::RESULT_END, 2, false},
        {"cut before frame 3", cut(layout.frame_at[3]), Film::RESULT_END, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovieHost h;
        if (!c.bytes.empty()) h.write("game/movie.smk", c.bytes);
        h.film("movie.smk", Film::FM_ESC);
        EXPECT_EQ(h.play(), c.result);
        EXPECT_EQ(h.drawn_at.size(), c.drawn);
        if (c.drawn > 0) h.expect_frame(m, c.drawn - 1, 0, 0);
        // Searched for rather than compared with the whole list, because a movie that opens
        // without a sound device raises an alert of its own.
        const bool alerted = std::find(h.alerts.begin(), h.alerts.end(), "Open smk file error") != h.alerts.end();
        EXPECT_EQ(alerted, c.open_alert);
        EXPECT_FALSE(h.t.host.files.in_cd());
        EXPECT_EQ(h.t.host.files.open_files(), 0u);
    }
}

// On the game's display: every frame reaches the window, in the display's
// own pixel format.
TEST(Wplaysmk, EveryFrameReachesTheWindowInTheDisplaysFormat) {
    // Set before the window is opened, so that SDL picks its dummy video driver and no screen is
    // needed.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const SmkMovie m = four_frames();
    for (bool rgb555 : {false, true}) {
        SCOPED_TRACE(rgb555 ? "5:5:5" : "5:6:5");
        MovieHost h;
        h.write("game/four.smk", test::write_smacker(m));
        h.film("four.smk", 0, 100, 50);
        std::string why;
        const auto window = platform::VideoWindow::open("movie test", 640, 480, why);
        ASSERT_TRUE(window) << why;
        Display d(h.t.k, window.get(), [](std::string_view) {}, rgb555);
        ASSERT_TRUE(d.DDiniscreen(1));
        h.t.k.host.display = &d;
        SmkServices s = h.services();
        s.videoh = d.videoh;
        const std::uint64_t before = d.presents();
        // Called directly instead of through play(): the frames now go to d, whose presents()
        // counts them, and not to the test host's show counter.
        EXPECT_EQ(smk_play(h.t.k, s), Film::RESULT_END);
        EXPECT_EQ(d.presents() - before, 4u);
        const platform::SmackerPixels kind = rgb555 ? platform::SmackerPixels::rgb555 : platform::SmackerPixels::rgb565;
        const SmkPalette pal = *m.frames[2].palette;  // in effect from frame 2 on
        for (std::uint32_t y = 0; y < m.height; y += 7)
            for (std::uint32_t x = 0; x < m.width; x += 5) {
                const test::SmkColour c = pal[m.frames[3].pixels[y * m.width + x]];
                const std::uint32_t rgb = std::uint32_t{test::smk_expand(c.r)} << 16 |
                                          std::uint32_t{test::smk_expand(c.g)} << 8 | test::smk_expand(c.b);
                // The display has its own surface, so the address uses that surface's pitch and
                // not kPitch.
                ASSERT_EQ(h.t.k.mem.u16(d.primary().pixels + (50 + y) * d.primary().pitch + 2 * (100 + x)),
                          platform::smacker_colour(rgb, kind));
            }
        // d is destroyed before h at the end of the pass, so the kernel must be pointed back at
        // the test host first.
        h.t.k.host.display = &h.t.host;
        d.DDendscreen(true);
    }
}

TEST(Wplaysmk, BlackClearsTheDisplayFirstAndTheMovieIsCutAtItsEdges) {
    const SmkMovie m = test::smk_samples()[0].movie;  // 16 x 8
    MovieHost h;
    h.write("game/one.smk", test::write_smacker(m));
    // Fills the 307,200 pixels with white, so a black pixel later proves that something cleared
    // it.
    for (std::uint32_t i = 0; i < kPitch * kRows / 2; ++i) h.t.k.mem.put16(h.display + 2 * i, 0xFFFF);
    // At (632, 476) a 16 x 8 movie reaches to column 648 and row 484, so just its left 8 columns
    // and top 4 rows fit on the screen.
    h.film("one.smk", Film::FM_BLACK, 632, 476);
    EXPECT_EQ(h.play(), Film::RESULT_END);
    EXPECT_EQ(h.pixel(0, 0), 0);
    EXPECT_EQ(h.pixel(631, 479), 0);
    EXPECT_EQ(h.pixel(639, 100), 0);
    // Only the part on the 640 x 480 screen is drawn; the pitch's padding
    // past column 639 stays black.
    EXPECT_NE(h.pixel(632, 476), 0);
    // With 1,280 bytes a row this is the same address as column 0 of row 477, where a row drawn
    // past the right edge would land.
    EXPECT_EQ(h.pixel(640, 476), 0);
}

}  // namespace
}  // namespace orvane::host

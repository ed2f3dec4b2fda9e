// The movie layer on written files: frames through their palette into
// 5:5:5 and 5:6:5 surfaces, cut at every edge, the frame clock, and the
// sound tracks at the movie's volume and pan, by hand and through SDL's
// disk driver.
#include "platform/smacker_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/smacker_writer.h"
#include "tests/support/test_dir.h"

namespace orvane::test {
namespace {

using platform::SmackerPixels;
using platform::SmackerPlayer;

// Time in microseconds that moves only when a test changes now. The function from clock() reads
// now through this object, so the FakeClock must stay in place for as long as the player may ask
// the time.
struct FakeClock {
    std::uint64_t now = 1'000'000;
    SmackerPlayer::Clock clock() {
        return [this] { return now; };
    }
};

// Writes the movie to bytes and opens a player on them, timed by the caller's clock. A failed open
// is reported here with its reason and returns null; ASSERT_TRUE would not compile in a function
// that returns a value.
std::unique_ptr<SmackerPlayer> open_movie(const SmkMovie& m, FakeClock& c) {
    std::string why;
    auto p = SmackerPlayer::open(platform::smacker_memory(write_smacker(m)), why, c.clock());
    EXPECT_TRUE(p) << why;
    return p;
}

// The surface value for a movie colour: the expanded components are packed as 0xRRGGBB and then
// converted by smacker_colour. The expected pixels rest on that conversion, so these tests do not
// check its bits by themselves.
std::uint16_t colour(const SmkColour& c, SmackerPixels kind) {
    return platform::smacker_colour(
        std::uint32_t{smk_expand(c.r)} << 16 | std::uint32_t{smk_expand(c.g)} << 8 | smk_expand(c.b), kind);
}

// A surface with guard bytes on both sides that nothing may touch.
struct Surface {
    static constexpr std::size_t kGuard = 64;
    // Differs from the guard pattern 0xA5A5, so an untouched pixel and an untouched guard cannot
    // be taken for each other.
    static constexpr std::uint16_t kBackground = 0x1234;
    // The order of the fields matters: bytes is sized from pitch, and members are initialised in
    // the order they are declared.
    std::uint32_t width, height, pitch;
    std::vector<std::uint8_t> bytes;
    // Everything starts as 0xA5, then the visible pixels alone become background, which leaves the
    // guards and the line padding as 0xA5. With w 100, h 60 and pad 6 the pitch is 206, and the
    // vector holds 128 + 206 * 60 = 12,488 bytes.
    Surface(std::uint32_t w, std::uint32_t h, std::uint32_t pad = 0)
        : width(w), height(h), pitch(2 * w + pad), bytes(kGuard * 2 + std::size_t{pitch} * h, 0xA5) {
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) set(x, y, kBackground);
    }
    // What the player is given: all lines with their padding, but neither guard. A write beyond
    // this span lands in a guard and is noticed.
    std::span<std::uint8_t> inside() { return {bytes.data() + kGuard, std::size_t{pitch} * height}; }
    // Reads the pixel low byte first, whatever the host's byte order, so the layout in memory is
    // checked too.
    std::uint16_t at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = bytes.data() + kGuard + std::size_t{y} * pitch + 2 * x;
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint16_t v) {
        std::uint8_t* p = bytes.data() + kGuard + std::size_t{y} * pitch + 2 * x;
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
    bool guards_intact() const {
        // One index walks both guards, the front one forwards and the back one from the last byte
        // inwards.
        for (std::size_t i = 0; i < kGuard; ++i)
            if (bytes[i] != 0xA5 || bytes[bytes.size() - 1 - i] != 0xA5) return false;
        for (std::uint32_t y = 0; y < height; ++y)  // the pitch's padding past each line
            for (std::uint32_t i = 2 * width; i < pitch; ++i)
                if (bytes[kGuard + std::size_t{y} * pitch + i] != 0xA5) return false;
        return true;
    }
};

// What a frame at (x, y) leaves on the surface, pixel by pixel.
void expect_frame(const Surface& s, const SmkMovie& m, std::size_t f, const SmkPalette& pal, std::int32_t x,
                  std::int32_t y, SmackerPixels kind) {
    // Walks the surface rather than the movie, so pixels outside the picture are checked as well.
    // With x = 7 and a movie 64 wide, columns 7 to 70 show movie columns 0 to 63, and column 71
    // must still be background. The first mismatch leaves only this function; the calling test
    // goes on.
    for (std::uint32_t sy = 0; sy < s.height; ++sy)
        for (std::uint32_t sx = 0; sx < s.width; ++sx) {
            // Signed 64-bit, since sx is unsigned and x may be negative or as far out as 32767; in
            // unsigned arithmetic a pixel left of the picture would wrap to a huge column.
            const std::int64_t mx = std::int64_t{sx} - x, my = std::int64_t{sy} - y;
            const bool in = mx >= 0 && my >= 0 && mx < m.width && my < m.height;
            const std::uint16_t want =
                in ? colour(pal[m.frames[f].pixels[my * m.width + mx]], kind) : Surface::kBackground;
            ASSERT_EQ(s.at(sx, sy), want) << "frame " << f << " at " << sx << "," << sy;
        }
}

TEST(SmackerPlayer, FramesReachTheSurfaceInEitherFormatThroughTheirPalette) {
    const SmkMovie m = smk_samples()[1].movie;  // deltas, and a palette change alone in frame 2
    for (SmackerPixels kind : {SmackerPixels::rgb555, SmackerPixels::rgb565}) {
        SCOPED_TRACE(kind == SmackerPixels::rgb555 ? "5:5:5" : "5:6:5");
        FakeClock c;
        auto p = open_movie(m, c);
        ASSERT_TRUE(p);
        Surface s(100, 60, 6);
        SmkPalette pal{};
        for (std::size_t f = 0; f < m.frames.size(); ++f) {
            // A frame without a palette is shown through the last one given, so pal carries over
            // from frame to frame.
            if (m.frames[f].palette) pal = *m.frames[f].palette;
            ASSERT_EQ(p->frame_num(), f);
            // The order for each frame is to_buffer for the target, do_frame to decode and draw,
            // then next_frame to move on. frame_num still gives f until next_frame is called.
            p->to_buffer(7, 5, s.width, s.pitch, s.height, s.inside(), kind);
            ASSERT_TRUE(p->do_frame()) << p->why();
            expect_frame(s, m, f, pal, 7, 5, kind);
            p->next_frame();
        }
        EXPECT_TRUE(s.guards_intact());
    }
}

TEST(SmackerPlayer, FramePlacedAtOrPastAnyEdgeIsCutToTheSurface) {
    const SmkMovie m = smk_samples()[1].movie;  // 64 x 48
    const SmkPalette pal = *m.frames[0].palette;
    // Values on both sides of each limit for a 64 x 48 picture on a 100 x 60 surface. In x, 36 is
    // the last place that fits whole, 37 loses a column, -63 and 99 leave one column, -64 and 100
    // leave none. In y the same limits are 12, 13, -47, 59, -48 and 60. The places at 32767 and
    // -32768 are far off the surface.
    const struct {
        std::int32_t x, y;
    } places[] = {{0, 0},    {36, 0},   {37, 0},    {-1, 0},   {-63, 2},  {-64, 2},  {99, 3},    {100, 3},
                  {0, 12},   {0, 13},   {5, -1},    {5, -47},  {5, -48},  {5, 59},   {5, 60},    {-10, -10},
                  {90, 50},  {-70, 70}, {-32768, 0}, {32767, 0}, {0, 32767}, {0, -32768}};
    for (const auto& pl : places) {
        SCOPED_TRACE(std::to_string(pl.x) + "," + std::to_string(pl.y));
        FakeClock c;
        auto p = open_movie(m, c);
        Surface s(100, 60, 4);
        p->to_buffer(pl.x, pl.y, s.width, s.pitch, s.height, s.inside(), SmackerPixels::rgb565);
        ASSERT_TRUE(p->do_frame());
        expect_frame(s, m, 0, pal, pl.x, pl.y, SmackerPixels::rgb565);
        EXPECT_TRUE(s.guards_intact());
    }
    // A movie larger than the surface, and a surface shorter than its height.
    FakeClock c;
    auto p = open_movie(m, c);
    Surface s(20, 10);
    // The width and height given are 1000, far more than the surface has. The cut must come from
    // the pitch of 40 bytes, which is 20 pixels, and from the span of 400 bytes, which is 10 such
    // lines.
    p->to_buffer(-3, -4, 1000, s.pitch, 1000, s.inside(), SmackerPixels::rgb555);
    ASSERT_TRUE(p->do_frame());
    expect_frame(s, m, 0, pal, -3, -4, SmackerPixels::rgb555);
    EXPECT_TRUE(s.guards_intact());
}

TEST(SmackerPlayer, NoFrameBeforeItIsDue) {
    SmkMovie m = smk_samples()[1].movie;
    m.frame_rate = 40;  // 40 ms a frame
    FakeClock c;
    auto p = open_movie(m, c);
    EXPECT_FALSE(p->wait());  // the first frame at once
    ASSERT_TRUE(p->do_frame());
    p->next_frame();
    // One microsecond short of the frame's 40,000. wait() is true while the frame is not yet due,
    // so it must turn false exactly at the next microsecond.
    c.now += 39'999;
    EXPECT_TRUE(p->wait());
    c.now += 1;
    EXPECT_FALSE(p->wait());
    p->next_frame();
    c.now += 39'999;
    EXPECT_TRUE(p->wait());
    c.now += 1;
    EXPECT_FALSE(p->wait());
    // Held up for a second: the next frame comes at once, the one after a
    // frame's length later, not at once to make up for the lost time.
    p->next_frame();
    // The clock now stands at 2,080,000. On the original schedule the frame after this one would
    // be due at 1,160,000, long past; it must instead wait until 2,120,000.
    c.now += 1'000'000;
    EXPECT_FALSE(p->wait());
    p->next_frame();
    EXPECT_TRUE(p->wait());
    c.now += 40'000;
    EXPECT_FALSE(p->wait());
}

// A movie of 8 x 8 pictures with a square wave on track 0, 400 pairs a frame, changing sign every
// 20 pairs. A frame holds 20 such runs, starting at -level and ending at +level, so the wave goes
// on without a break into the next frame. Only frame 0 brings a palette.
SmkMovie tone_movie(std::uint32_t rate, bool stereo, int frames, std::int16_t level) {
    SmkMovie m;
    m.width = 8;
    m.height = 8;
    m.tracks[0] = {rate, stereo, true};
    for (int f = 0; f < frames; ++f) {
        SmkFrame fr{smk_mixed(8, 8, f), f == 0 ? std::optional<SmkPalette>(smk_ramp(0)) : std::nullopt, {}};
        for (int i = 0; i < 400; ++i) {
            const std::int16_t v = (i / 20) % 2 ? level : static_cast<std::int16_t>(-level);
            fr.audio[0].push_back(v);
            if (stereo) fr.audio[0].push_back(v);
        }
        m.frames.push_back(std::move(fr));
    }
    return m;
}

// The largest magnitudes in the left and right channels of interleaved samples. The samples are
// widened to int first because -32768 has no positive counterpart in 16 bits.
std::pair<int, int> peaks(const std::vector<std::int16_t>& lr) {
    int l = 0, r = 0;
    for (std::size_t i = 0; i + 1 < lr.size(); i += 2) {
        l = std::max(l, std::abs(int{lr[i]}));
        r = std::max(r, std::abs(int{lr[i + 1]}));
    }
    return {l, r};
}

TEST(SmackerPlayer, SoundPlaysAtTheMovieVolumeAndPan) {
    // The tone is on track 0, whose bit in the mask is 0x2000; 0xFE000 includes it and 0x4000 does
    // not. Volume 0x8000 is full, so 0x4CCC gives 32767 * 19660 / 32768 = 19659. Pan 0x8000 leaves
    // both channels whole, and moving away from it lowers the far side: 0xC000 halves the left, so
    // half volume gives 16383 on the right and 8191 on the left.
    const struct {
        const char* name;
        bool stereo;
        std::uint32_t tracks, volume, pan;
        int left, right;
    } cases[] = {
        {"stereo, centre", true, 0xFE000, 0x4CCC, 0x8000, 32767 * 0x4CCC / 0x8000, 32767 * 0x4CCC / 0x8000},
        {"mono in both channels", false, 0xFE000, 0x4CCC, 0x8000, 32767 * 0x4CCC / 0x8000, 32767 * 0x4CCC / 0x8000},
        {"full, to the left", true, 0x2000, 0x8000, 0x0000, 32767, 0},
        {"half, to the right", true, 0x2000, 0x4000, 0xC000, 32767 * 0x4000 / 0x8000 / 2, 32767 / 2},
        {"track not named", true, 0x4000, 0x8000, 0x8000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::AudioDevice dev;
        dev.open_manual();
        // The device is set for players opened from now on. The one opened below still sounds
        // after the setting is cleared, and clearing it keeps later tests from meeting a device
        // that ended with this loop pass.
        ASSERT_TRUE(SmackerPlayer::use_sound(&dev));
        FakeClock clock;
        auto p = open_movie(tone_movie(22050, c.stereo, 3, 32767), clock);
        SmackerPlayer::use_sound(nullptr);
        p->volume_pan(c.tracks, c.volume, c.pan);
        // Each frame's 400 pairs while 400 play: the sound runs 100 ms
        // (2,205 pairs) behind its writes, unbroken.
        std::vector<std::int16_t> heard;
        for (int f = 0; f < 3; ++f) {
            // No surface at all: the picture has nowhere to go, but do_frame must still succeed
            // and feed the sound.
            p->to_buffer(0, 0, 0, 0, 0, {}, SmackerPixels::rgb565);
            ASSERT_TRUE(p->do_frame());
            p->next_frame();
            std::vector<std::int16_t> out(2 * 400);
            dev.render(out);
            heard.insert(heard.end(), out.begin(), out.end());
        }
        EXPECT_EQ(p->sound_ahead(), c.tracks & 0x2000 ? 100'000u : 0u);  // 2,205 pairs
        // The three renders above cover 1,200 pairs, all within the 2,205 pairs of lead. The whole
        // tone is therefore heard in this further second, while no more frames are fed.
        std::vector<std::int16_t> after(2 * 22050);
        dev.render(after);
        heard.insert(heard.end(), after.begin(), after.end());
        // Counted in pairs: the tone starts after the lead and lasts 3 * 400. The factor 2 below
        // turns pairs into samples.
        constexpr std::size_t kStart = 2205, kEnd = 2205 + 1200;
        auto [l, r] = peaks({heard.begin() + 2 * kStart, heard.begin() + 2 * kEnd});
        EXPECT_NEAR(l, c.left, 1);
        EXPECT_NEAR(r, c.right, 1);
        // Before it, silence; after it nobody feeds the buffer: silence, not
        // the last lap again.
        EXPECT_EQ(peaks({heard.begin(), heard.begin() + 2 * kStart}), std::make_pair(0, 0));
        EXPECT_EQ(peaks({heard.begin() + 2 * kEnd, heard.end()}), std::make_pair(0, 0));
        // Every pair of the tone is there: it changes sign every 20 pairs.
        if (c.left > 0) {
            // The wave has a constant magnitude, so a silent pair where two frames meet would fail
            // here, though the peaks would not show it.
            for (std::size_t i = kStart; i < kEnd; ++i) ASSERT_EQ(std::abs(int{heard[2 * i]}), c.left) << i;
        }
    }
}

TEST(SmackerPlayer, RateTheDeviceRefusesPlaysSilent) {
    platform::AudioDevice dev;
    dev.open_manual();
    SmackerPlayer::use_sound(&dev);
    FakeClock clock;
    // 200,000 Hz is above the 100,000 that a sound buffer accepts. The movie must still open and
    // show its frames, only without sound.
    auto p = open_movie(tone_movie(200'000, true, 2, 32767), clock);
    SmackerPlayer::use_sound(nullptr);
    p->volume_pan(0xFE000, 0x8000, 0x8000);
    p->to_buffer(0, 0, 0, 0, 0, {}, SmackerPixels::rgb565);
    ASSERT_TRUE(p->do_frame());
    std::vector<std::int16_t> out(2 * 2000);
    dev.render(out);
    EXPECT_EQ(peaks(out), std::make_pair(0, 0));
}

TEST(SmackerPlayer, ToneReachesSdlDiskDriverAtTheMovieVolumeInBothChannels) {
    auto dir = fresh_test_dir("smkplayer", "disk");
    const std::string file = (dir / "sound.raw").string();
    // Set before the device opens, since SDL reads them then. The disk driver writes the mixed
    // sound to the named file, and a delay of 0 lets it run without waiting for real time.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    {
        platform::AudioDevice dev;
        std::string why;
        ASSERT_TRUE(dev.open(&why)) << why;
        EXPECT_EQ(dev.driver(), "disk");
        SmackerPlayer::use_sound(&dev);
        FakeClock clock;
        auto p = open_movie(tone_movie(22050, true, 20, 32767), clock);
        SmackerPlayer::use_sound(nullptr);
        p->volume_pan(0xFE000, 0x4CCC, 0x8000);
        for (int f = 0; f < 20; ++f) {
            p->to_buffer(0, 0, 0, 0, 0, {}, SmackerPixels::rgb565);
            ASSERT_TRUE(p->do_frame());
            p->next_frame();
            // SDL takes the sound on its own thread, so the pauses give it time to take some. How
            // much silence lies between the frames is not fixed, which is why only the peaks are
            // checked below.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The player goes first, while the device that holds its buffers is still open. Closing
        // the device then ends the writing before the file is read.
        p.reset();
        dev.close();
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    std::ifstream in(file, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> lr(raw.size() / 2);
    std::memcpy(lr.data(), raw.data(), lr.size() * 2);
    auto [l, r] = peaks(lr);
    EXPECT_EQ(l, 32767 * 0x4CCC / 0x8000);
    EXPECT_EQ(r, 32767 * 0x4CCC / 0x8000);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::test

#include "host/dsound.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/sound/mixer_fixture.h"
#include "sound/mix_state.h"

namespace orvane {
namespace {

using host::DSound;
using test::reference_mix;
using test::RefVoice;

// The output on a device that the test drains by hand: `render` plays
// frames and records them, a tick advances the host's counter.
class DSoundTest : public test::MixerFixture {
protected:
    void SetUp() override {
        MixerFixture::SetUp();
        d = std::make_unique<DSound>(k(), ticks);
        d->open_device = [](platform::AudioDevice& dev) {
            dev.open_manual();
            return true;
        };
        d->wait_step = [this] { render(64); };
        d->alert = [this](std::string_view text) { alerts.emplace_back(text); };
        ASSERT_TRUE(host::DSinisound(*d));
    }

public:
    void render(std::uint32_t frames) {
        std::vector<std::int16_t> out(2 * frames);
        d->device.render(out);
        heard.insert(heard.end(), out.begin(), out.end());
    }
protected:
    // Plays `frames` in device periods, with a timer tick (and its update)
    // every 375 frames (17 ms).
    void run(std::uint32_t frames) {
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min(frames - done, 375u);
            host::DSupdate(*d);
            render(n);
            ticks.fetch_add(1);
            done += n;
        }
    }
    // A looping 8-bit voice whose samples are never 0.
    RefVoice looping_voice() {
        std::vector<std::uint8_t> b(700);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(1 + (i * 53) % 250);
        const Addr a = samples(b);
        return {.left = 90, .right = 41, .segments = -1, .start = a, .loop_start = a + 100, .loop_end = a + 700,
                .end = a + 700, .step = 0x13000};
    }

    // The output as the game's host hands it to the kernel.
    struct Output : HostAudio {
        explicit Output(DSound& d) : d(d) {}
        int inistream(std::uint32_t block, std::uint32_t divisor, Addr source) override {
            return host::DSinistream(d, block, static_cast<std::int32_t>(divisor), source);
        }
        int feedstream(Addr source, std::uint32_t length) override { return host::DSfeedstream(d, source, length); }
        DSound& d;
    };
    // A clock whose every wait step lets the device play on.
    struct PlayingTimer : HostTimer {
        PlayingTimer(DSoundTest& t, HostTimer& next) : t(t), next(next) {}
        void spin() override {
            t.render(64);
            next.spin();
        }
        DSoundTest& t;
        HostTimer& next;
    };

    std::atomic<std::uint32_t> ticks{0};
    std::unique_ptr<DSound> d;
    std::vector<std::int16_t> heard;
    std::vector<std::string> alerts;
};

TEST_F(DSoundTest, FirstUpdatesWriteTwoBlocksThenOneForEachBlockPlayed) {
    host::DSupdate(*d);
    EXPECT_EQ(d->last, 0u);
    EXPECT_EQ(d->write_pos, 8192u);
    host::DSupdate(*d);
    EXPECT_EQ(d->last, 8192u);
    EXPECT_EQ(d->write_pos, 16384u);
    host::DSupdate(*d);
    EXPECT_EQ(d->write_pos, 16384u) << "the cursor is not yet in the last block";
    render(2047);
    host::DSupdate(*d);
    EXPECT_EQ(d->write_pos, 16384u);
    render(1);
    host::DSupdate(*d);
    EXPECT_EQ(d->last, 16384u);
    EXPECT_EQ(d->write_pos, 24576u);
}

// A sound the game starts is mixed by the device itself into the period it
// plays next, not behind the blocks already written, and plays on without a
// seam into the blocks after. Music voices keep the blocks' pace.
TEST_F(DSoundTest, AStartedSoundIsHeardFromTheDevicesNextPeriod) {
    const RefVoice loop = looping_voice();
    const Addr shot = samples(std::vector<std::uint8_t>(300, 0xB0));
    const RefVoice queued{.start = shot, .end = shot + 300};
    struct Case {
        const char* what;
        int voice;
        bool late;
    } cases[] = {{"effect voice", 2, true}, {"queued buffer", 5, true}, {"music voice", 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's sound plays out of the blocks ahead.
        snd_reset_voices(k());
        run(6000);
        const RefVoice v = c.voice == 5 ? queued : loop;
        if (c.voice == 5) {
            EXPECT_EQ(snd_queue_buffer(k(), snd_voice(k(), 5), shot, 300, 22050, 1), -1);
        } else {
            game_start(c.voice, v);
        }
        const std::size_t at = c.late ? heard.size() / 2 : d->written / 4;
        const std::size_t from = heard.size();
        run(22050);
        const std::vector<std::int16_t> want = reference_mix(m(), {v}, static_cast<std::uint32_t>(heard.size() / 2 - at));
        EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(from),
                                heard.begin() + static_cast<std::ptrdiff_t>(2 * at), [](std::int16_t s) { return s == 0; }));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), heard.begin() + static_cast<std::ptrdiff_t>(2 * at)));
        if (c.voice == 5) {
            EXPECT_EQ(state(5), Voice::FREE);
        }
        EXPECT_EQ(d->underruns, 0u);
    }
}

// While a refill holds the stream the device plays on without waiting for
// it, and mixes the started sound into the period after; a block mixed
// meanwhile leaves the sound out, as it would begin behind the block ahead.
TEST_F(DSoundTest, AStartedSoundWaitsOnePeriodForARefillThatHoldsTheStream) {
    const RefVoice v = looping_voice();
    run(6000);
    game_start(1, v);
    const std::size_t from = heard.size();
    while (d->written - d->main->played() > DSound::kBlock) {
        std::lock_guard held(d->update_lock);
        render(64);
    }
    EXPECT_EQ(state(1), Voice::STARTED);
    const std::uint64_t before = d->written;
    host::DSupdate(*d);
    EXPECT_GT(d->written, before);
    EXPECT_EQ(state(1), Voice::STARTED);
    const std::size_t at = heard.size() / 2;
    run(22050);
    const std::vector<std::int16_t> want = reference_mix(m(), {v}, static_cast<std::uint32_t>(heard.size() / 2 - at));
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(from),
                            heard.begin() + static_cast<std::ptrdiff_t>(2 * at), [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), heard.begin() + static_cast<std::ptrdiff_t>(2 * at)));
    EXPECT_EQ(d->underruns, 0u);
}

// A compaction that moves a sound already in the stream resumes it at state
// 1: it goes on in the next block and is not mixed into the stream again.
TEST_F(DSoundTest, AMovedSoundIsNotMixedTwice) {
    const Alloc filler = mem_alloc(k(), 5000, Handle::T_DATA);
    const RefVoice v = looping_voice();
    game_start(0, v);
    const std::vector<std::int16_t> want = reference_mix(m(), {v}, 22050);
    run(3000);
    const Addr before = m().get(snd_voice(k(), 0), Voice::start);
    mem_free(k(), filler.record);
    ASSERT_NE(m().get(snd_voice(k(), 0), Voice::start), before) << "the compaction moved the samples";
    EXPECT_EQ(state(0), Voice::STARTED);
    run(22050 - 3000);
    EXPECT_EQ(heard, want);
}

// What the device plays is the mixer's sums from the first frame on, over
// more than a lap of the ring, with no underrun.
TEST_F(DSoundTest, TheStreamCarriesTheMixedVoicesWithoutAGap) {
    const RefVoice v = looping_voice();
    const Addr b = samples(std::vector<std::uint8_t>(30000, 0xC0));
    const RefVoice once{.kind = Voice::KIND_8, .left = 20, .right = 95, .start = b, .end = b + 30000, .step = 0x8000};
    start(0, v);
    start(6, once);
    run(22050 * 4);
    EXPECT_EQ(d->underruns, 0u);
    EXPECT_EQ(heard, reference_mix(m(), {v, once}, 22050 * 4));
}

// After an underrun the next block plays from the write cursor, and the
// period before it is silence, not what the ring held a lap ago.
TEST_F(DSoundTest, UnderrunIsCountedAndTheNextBlockPlaysAtTheWriteCursor) {
    start(0, looping_voice());
    run(20000);
    render(10000);  // the timer stalls for about half a second
    EXPECT_EQ(d->underruns, 0u);
    host::DSupdate(*d);
    EXPECT_EQ(d->underruns, 1u);
    heard.clear();
    render(d->device.period() + 16);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.begin() + 2 * d->device.period(), [](std::int16_t s) { return s == 0; }));
    EXPECT_NE(heard[2 * d->device.period()], 0);
}

// A stream that nobody refills (the game inactive, its refill paused) plays
// silence once what was written has played, not the ring's last lap again,
// and the sound comes back from the write cursor when the refills do.
TEST_F(DSoundTest, APausedStreamPlaysSilenceAndResumesAtTheWriteCursor) {
    start(0, looping_voice());
    run(20000);
    const std::size_t end = d->written / 4;
    render(30000);  // 1.4 s: longer than the ring's 0.74 s
    ASSERT_GT(end, 20000u);
    EXPECT_NE(heard[2 * (end - 1)], 0) << "what was written is heard";
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(2 * end), heard.end(),
                            [](std::int16_t s) { return s == 0; }))
        << "nothing after it";
    heard.clear();
    host::DSupdate(*d);
    render(d->device.period() + 16);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.begin() + 2 * d->device.period(), [](std::int16_t s) { return s == 0; }));
    EXPECT_NE(heard[2 * d->device.period()], 0);
}

// The count of frames played goes past 2^32 (54 hours): the refills go on.
TEST_F(DSoundTest, TheStreamPlaysOnPastTwoToTheThirtyTwoFrames) {
    start(0, looping_voice());
    d->main->set_played((std::uint64_t{1} << 32) * 4 - 30000 * 4);
    run(5000);
    const std::uint64_t before = d->written;
    run(60000);
    EXPECT_GE(d->main->played(), std::uint64_t{1} << 34);
    EXPECT_NEAR(static_cast<double>(d->written - before), 60000.0 * 4, DSound::kBlock) << "a block for each block played";
    EXPECT_LE(d->written - d->main->played(), 2u * DSound::kBlock);
    EXPECT_TRUE(std::any_of(heard.end() - 2000, heard.end(), [](std::int16_t s) { return s != 0; }));
}

// After a movie the main stream starts again with silence where its block
// from before the movie was, and its next block at the write cursor.
TEST_F(DSoundTest, AfterAMovieTheMainStreamRestartsWithSilence) {
    start(0, looping_voice());
    run(20000);
    ASSERT_GT(d->written, d->main->played() + 4 * d->device.period()) << "sound written ahead of the cursor";
    std::vector<std::uint8_t> blk(2940, 0);
    ASSERT_EQ(host::DSinistream(*d, 2940, 2, samples(blk)), 1000);
    host::DSendstream(*d);
    heard.clear();
    host::DSupdate(*d);
    render(d->device.period() + 16);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.begin() + 2 * d->device.period(), [](std::int16_t s) { return s == 0; }))
        << "none of the sound from before the movie";
    EXPECT_NE(heard[2 * d->device.period()], 0) << "the next block plays at the write cursor";
    EXPECT_EQ(d->underruns, 0u);
}

TEST_F(DSoundTest, EffectsOffFillsZerosAndTheMusicStands) {
    // The music's divider counts the mixed blocks down to its next tick.
    constexpr std::uint16_t kReload = 1000;
    k().snd->music_divider = k().snd->music_reload = kReload;
    start(0, looping_voice());
    k().effects_on = 0;
    run(22050);
    EXPECT_EQ(k().snd->music_divider, kReload);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](std::int16_t s) { return s == 0; }));
    k().effects_on = 1;
    run(22050);
    EXPECT_LT(k().snd->music_divider, kReload);
}

TEST_F(DSoundTest, TheTimerSkipsItsTurnWhileTheMainThreadRefills) {
    std::unique_lock held(d->update_lock);
    std::thread timer([&] { host::DSupdate(*d); });
    timer.join();
    EXPECT_EQ(d->written, 0u);
    held.unlock();
    host::DSupdatenow(*d);
    EXPECT_EQ(d->written, 8192u);
}

TEST_F(DSoundTest, WithoutAStreamTheOutputDoesNotStart) {
    DSound none(k(), ticks);
    none.open_device = [](platform::AudioDevice&) { return true; };  // opens, but no buffer can be made
    EXPECT_FALSE(host::DScreate(none));
    DSound refused(k(), ticks);
    refused.open_device = [](platform::AudioDevice&) { return false; };
    EXPECT_FALSE(host::DSinisound(refused));
    EXPECT_EQ(host::DSupdate(refused), 0);
    EXPECT_EQ(host::DSinistream(refused, 2940, 2, 0), 0);
}

// 2,940-byte blocks every 2 ticks play at 22,050 Hz: the device takes the
// movie's frames one for one.
TEST_F(DSoundTest, MovieStreamPlaysItsBlocksAtTheMoviesRate) {
    constexpr std::uint32_t a = 2940;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<Addr> at;
    for (int n = 0; n < 24; ++n) {
        std::vector<std::uint8_t> blk(a);
        for (std::uint32_t i = 0; i < a; ++i) blk[i] = static_cast<std::uint8_t>(n * 7 + i % 97 + 1);
        at.push_back(samples(blk));
        blocks.push_back(blk);
    }
    start(0, looping_voice());
    run(2000);
    // The kernel's sound output is this stream; while it is full the device
    // plays on, one step of the clock at a time.
    Output output(*d);
    PlayingTimer timer(*this, *k().host.timer);
    k().host.audio = &output;
    k().host.timer = &timer;
    snd_movie_start(k());
    ASSERT_EQ(snd_movie_stream(k(), at[0], a, 2), 0);
    EXPECT_EQ(d->movie->frequency(), 22050u);
    EXPECT_EQ(d->movie_active.load(), 1);
    EXPECT_FALSE(d->main->playing());
    // The cursor wait took the device's first steps: S is block 0, W 8 blocks on.
    EXPECT_EQ(d->w, 9 * a);
    // Feed as the movie would, once per 2 ticks, each time at once or after
    // the device played on.
    std::size_t fed = 1;
    heard.clear();
    const std::uint32_t cursor0 = d->movie->play_cursor();
    for (; fed < blocks.size(); ++fed) {
        host::DSupdate(*d);  // the main stream stands
        ASSERT_EQ(snd_movie_stream(k(), at[fed], a, 2), 0);
        render(735);
        ticks += 2;
    }
    EXPECT_EQ(d->underruns, 0u);
    // Block n lies at (8 + n) * a: from the cursor's start on, the device
    // plays the silence before block 0, then the blocks in order.
    std::vector<std::uint8_t> ring(8 * a - cursor0, 0);
    for (const auto& blk : blocks) ring.insert(ring.end(), blk.begin(), blk.end());
    ring.resize(heard.size() * 2, 0);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const std::int16_t want = static_cast<std::int16_t>(ring[2 * i] | (ring[2 * i + 1] << 8));
        ASSERT_EQ(heard[i], want) << i;
    }
    host::DSendstream(*d);
    EXPECT_EQ(d->movie, nullptr);
    EXPECT_EQ(d->movie_active.load(), 0);
    EXPECT_TRUE(d->main->playing());
}

TEST_F(DSoundTest, MovieWindowsDecideWhenABlockIsTaken) {
    constexpr std::uint32_t a = 400;
    const Addr src = samples(std::vector<std::uint8_t>(a, 9));
    ASSERT_EQ(host::DSinistream(*d, a, 2, src), 1000);
    // The cursor is in block 0 and the first block went to block 8: the
    // stream stays 8 blocks ahead.
    ASSERT_LT(d->movie->play_cursor(), a);
    EXPECT_EQ(d->w, 9 * a);
    EXPECT_EQ(host::DSfeedstream(*d, src, a), 0);
    // b + 1 ticks after the last write a block is taken anyway, not before.
    ticks += 3;
    EXPECT_EQ(host::DSfeedstream(*d, src, a), 1);
    EXPECT_EQ(d->w, 10 * a);
    ticks += 2;
    EXPECT_EQ(host::DSfeedstream(*d, src, a), 0);
    // The cursor in the behind window: taken.
    d->movie->set_play_cursor(2 * a + 8);
    EXPECT_EQ(host::DSfeedstream(*d, src, a), 1);
    EXPECT_EQ(d->w, 11 * a);
    // A cursor in the ahead window is never written over, however late.
    d->movie->set_play_cursor(12 * a);
    ticks += 10;
    EXPECT_EQ(host::DSfeedstream(*d, src, a), 0);
    // The windows wrap with the ring.
    d->w = 63 * a;
    d->movie->set_play_cursor(60 * a);
    EXPECT_EQ(host::DSfeedstream(*d, src, a), 1);
    EXPECT_EQ(d->w, 0u);
    d->movie->set_play_cursor(4 * a);
    EXPECT_EQ(host::DSfeedstream(*d, src, a), 0);
}

TEST_F(DSoundTest, MovieBlocksAreCutOrPaddedToTheStreamsBlock) {
    constexpr std::uint32_t a = 400;
    const Addr src = samples(std::vector<std::uint8_t>(2 * a, 9));
    ASSERT_EQ(host::DSinistream(*d, a, 2, src), 1000);
    const std::uint32_t w = d->w;
    ticks += 3;
    ASSERT_EQ(host::DSfeedstream(*d, src, 100), 1);
    platform::SoundBuffer::Lock l;
    ASSERT_TRUE(d->movie->lock(w, 2 * a, l));
    std::vector<std::uint8_t> got(l.a.begin(), l.a.end());
    got.insert(got.end(), l.b.begin(), l.b.end());
    d->movie->unlock(l);
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 100, [](std::uint8_t x) { return x == 9; }));
    EXPECT_TRUE(std::all_of(got.begin() + 100, got.end(), [](std::uint8_t x) { return x == 0; }));
}

TEST_F(DSoundTest, MovieStreamOpensNothingOnBadArguments) {
    struct Case {
        std::uint32_t a;
        std::int32_t b;
    };
    host::DSupdate(*d);  // the main stream plays from its first block
    // rates: 4 / 4 * 60 / 60 = 1 Hz; 0x10000 / 4 * 60 / 1 = 983,040 Hz.
    for (const Case c : {Case{2940, 0}, Case{2940, -2}, Case{4, 60}, Case{0x10000, 1}, Case{2942, 2}, Case{0, 2}}) {
        EXPECT_EQ(host::DSinistream(*d, c.a, c.b, 0), 0) << c.a << " " << c.b;
        EXPECT_EQ(d->movie, nullptr);
        EXPECT_EQ(d->movie_active.load(), 0);
        EXPECT_TRUE(d->main->playing());
    }
    EXPECT_EQ(host::DSfeedstream(*d, 0, 0), 0);
}

TEST_F(DSoundTest, CursorWaitEndsOnAStalledDevice) {
    d->wait_step = [this] { ticks.fetch_add(1); };
    EXPECT_EQ(host::DSinistream(*d, 2940, 2, 0), 1000);
    EXPECT_EQ(ticks.load(), 11u);
    // S is block 0; the first (silent) block went to block 8.
    EXPECT_EQ(d->w, 9 * 2940u);
}

TEST_F(DSoundTest, TheTimersSilentFeedSkipsWhileTheMainThreadFeeds) {
    ASSERT_EQ(host::DSinistream(*d, 400, 2, 0), 1000);
    k().effects_on = 0;
    const std::uint32_t w = d->w;
    {
        std::unique_lock held(d->stream_lock);
        std::thread timer([&] { host::DSupdate(*d); });
        timer.join();
    }
    EXPECT_EQ(d->w, w);
    ticks += 3;
    host::DSupdate(*d);
    EXPECT_NE(d->w, w);
}

// The real output through SDL.
class SdlOutputTest : public test::MixerFixture {
protected:
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    std::atomic<std::uint32_t> ticks{0};
};

TEST_F(SdlOutputTest, DummyDriverOpensAndCloses) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    DSound d(k(), ticks);
    ASSERT_TRUE(host::DSinisound(d));
    EXPECT_LE(d.device.period(), 512u);
    host::DSupdate(d);
    EXPECT_TRUE(host::DSendsound(d));
    EXPECT_FALSE(d.device.is_open());
}

TEST_F(SdlOutputTest, RefusedDeviceFailsTheStart) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    DSound d(k(), ticks);
    EXPECT_FALSE(host::DSinisound(d));
    EXPECT_EQ(host::DSupdate(d), 0);
}

// The disk driver writes what the device played: leading silence, then the
// mixer's sums.
TEST_F(SdlOutputTest, DiskDriverRecordsTheSums) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("orvane_disk_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    std::vector<std::uint8_t> b(512);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(1 + (i * 29) % 250);
    const Addr at = samples(b);
    // Loops of 512 frames: every block is the same, so only a gap could differ.
    const RefVoice v{.left = 95, .right = 60, .segments = -1, .start = at, .loop_start = at, .loop_end = at + 512,
                     .end = at + 512};
    start(0, v);
    DSound d(k(), ticks);
    ASSERT_TRUE(host::DSinisound(d));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        host::DSupdate(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host::DSendsound(d);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    std::vector<std::int16_t> got(raw.size() / 2);
    std::memcpy(got.data(), raw.data(), got.size() * 2);
    const auto first = std::find_if(got.begin(), got.end(), [](std::int16_t s) { return s != 0; });
    ASSERT_NE(first, got.end());
    const std::size_t skip = static_cast<std::size_t>(first - got.begin());
    ASSERT_EQ(skip % 2, 0u);
    const std::vector<std::int16_t> want = reference_mix(m(), {v}, 4096);
    ASSERT_GE(got.size() - skip, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), first));
}

}  // namespace
}  // namespace orvane

/*
 * Drives the CD player, which plays a folder of sound files as if it were a disc, through the
 * kernel's command call. The fixture writes a small disc, connects the kernel's CD hooks to the
 * host player and opens the folder; tests then send commands and pull sound by hand, so playing
 * time advances only as frames are rendered. Because each track holds one constant value, the
 * samples heard tell which track is playing. The last tests follow the track through the file
 * service and the sound output.
 */
#include "host/cd.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "host/dsound.h"
#include "host/mixer.h"
#include "sound/cd.h"
#include "sound/lines.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
// Frames in a second at the player's rate. Track starts, lengths and positions are all counted in
// these, whatever the rate of the file.
constexpr std::int32_t kSecond = 22050;

// A track of `seconds` at `rate`, every sample `value`, written by
// libsndfile in the file's own format.
void write_track(const fs::path& p, double seconds, std::int16_t value, int rate = 22050, int channels = 1,
                 int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // libsndfile's short writer counts single samples rather than frames, hence the factor of the
    // channel count.
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * rate) * static_cast<std::size_t>(channels), value);
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
}

// A disc of tracks 2..5 of 1, 3, 4 and 5 seconds, track n playing n * 1000,
// on a kernel whose host's CD is that disc.
class CdTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_test_dir("cd", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        write_track(dir / "track02.wav", 1, 2000);
        // The tracks differ in letter case, rate, channels and format on purpose, so opening the
        // disc covers each of these.
        write_track(dir / "TRACK03.WAV", 3, 3000, 44100, 2);
        write_track(dir / "track04.flac", 4, 4000, 22050, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        write_track(dir / "track05.ogg", 5, 5000, 22050, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
        fs::create_directories(dir / "track06.wav");  // not a file: no track
        // The playing byte is read from the kernel at each call, so the host player acts on its
        // current state and not on a copy.
        t.host.cd_device_ = [this](std::int32_t c, std::int32_t a, std::int32_t b) {
            return host::WCD(cd, t.k.snd->cd_playing != 0, c, a, b);
        };
        t.host.cd_source_ = [this](std::span<std::int16_t> f) { return host::cd_render(cd, f); };
        t.start();
        t.k.music_on.store(1);
        ASSERT_TRUE(host::WIniCD(cd, dir));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Goes through the kernel and not straight to host::WCD, so that the kernel's own rules, such
    // as ignoring PLAY with music off, are tested too.
    std::int32_t command(std::int32_t c, std::int32_t a = 0, std::int32_t b = 0) { return cd_command(t.k, c, a, b); }
    // What the track plays over `frames`; empty while nothing plays.
    std::vector<std::int16_t> hear(std::size_t frames) {
        // The output is stereo, with two samples for each frame.
        std::vector<std::int16_t> f(2 * frames);
        if (!host::cd_render(cd, f)) return {};
        return f;
    }
    fs::path dir;
    test::TestKernel t;
    host::Cd cd;
};

TEST_F(CdTest, TracksLieEndToEndFromTwoSeconds) {
    // The answer is the highest track number, not the number of files: there are four files, and
    // track 1 has none.
    EXPECT_EQ(command(CDCMD_NTRACKS), 5);
    EXPECT_EQ(cd.track[2].start, 2u * kSecond);
    EXPECT_EQ(cd.track[3].start, 3u * kSecond);
    EXPECT_EQ(cd.track[3].frames, 3u * kSecond) << "44,100 Hz taken at 22,050";
    // The starts add up: 2 s, then 1 s of track 2, 3 s of track 3 and 4 s of track 4 make 10 s.
    EXPECT_EQ(cd.track[5].start, 10u * kSecond);
    EXPECT_EQ(command(CDCMD_STATUS), 0);
    // TRACK 0 seeks to an absolute time: 00:07:00 is in track 4.
    command(CDCMD_TRACK, 0, 7 << 8);
    // Track 4 covers seconds 6 to 10, so an absolute 7 s falls one second into it.
    EXPECT_EQ(cd.base, 4);
    EXPECT_EQ(command(CDCMD_DUREE), 1 << 8) << "one second into track 4";
    // A time inside a track: 00:01:30 into track 3.
    command(CDCMD_TRACK, 3, 1 << 8 | 30);
    // Times are packed with seconds from bit 8 and 75ths of a second in the low byte, so this is 1
    // s and 30/75. That is 22050 + 8820 frames, a whole number, so the time comes back unchanged.
    EXPECT_EQ(command(CDCMD_DUREE), 1 << 8 | 30);
}

// Each row plays to its own end. The first gives 3 + 4 - 2.5 = 4.5 s, or 99,225 frames; a single
// track of 1 s would end before it began, so nothing is heard.
TEST_F(CdTest, PlayCountsTracksFromTheBaseAndStopsEarly) {
    struct Case {
        const char* name;
        std::int32_t track, count;
        std::uint64_t frames;
        std::vector<std::int16_t> values;
    } cases[] = {
        {"TRACK 3 PLAY 2 stops 2.5 s before the end of track 4", 3, 2, 3 * kSecond + 4 * kSecond - kSecond * 5 / 2,
         {3000, 4000}},
        {"TRACK 3 PLAY 10 on a 5-track disc plays to its end", 3, 10, 12u * kSecond, {3000, 4000, 5000}},
        {"TRACK 3 PLAY 0 plays to the end", 3, 0, 12u * kSecond, {3000, 4000, 5000}},
        {"a track under 2.5 s played alone plays nothing", 2, 1, 0, {}},
    };
    for (const Case& c : cases) {
        command(CDCMD_TRACK, c.track, 0);
        command(CDCMD_PLAY, c.count);
        std::uint64_t heard = 0;
        std::vector<std::int16_t> values;
        // The limit of 100 s ends the loop if the player never stops by itself; the frame count
        // then fails the check.
        while (command(CDCMD_STATUS) == 1 && heard < 100u * kSecond) {
            const std::uint64_t before = cd.position;
            const auto f = hear(1000);
            // The last block may be only partly played, so the move in position, not the block's
            // size, says how many frames count.
            const std::uint64_t n = cd.position - before;
            for (std::uint64_t i = 0; i < n; ++i) {
                // Vorbis is lossy: a value is its nearest thousand.
                const auto v = static_cast<std::int16_t>((f[2 * i] + 500) / 1000 * 1000);
                // Runs of the same value are recorded once, which turns the samples into the list
                // of tracks heard.
                if (values.empty() || values.back() != v) values.push_back(v);
            }
            heard += n;
        }
        EXPECT_EQ(heard, c.frames) << c.name;
        EXPECT_EQ(values, c.values) << c.name;
        command(CDCMD_STOP);
    }
}

TEST_F(CdTest, PauseTogglesAndPlayWhilePausedWaits) {
    command(CDCMD_TRACK, 4, 0);
    command(CDCMD_PLAY, 1);
    hear(kSecond);
    command(CDCMD_PAUSE);
    EXPECT_EQ(command(CDCMD_STATUS), 0);
    EXPECT_TRUE(hear(100).empty());
    command(CDCMD_PLAY, 2);
    EXPECT_EQ(command(CDCMD_STATUS), 0) << "PLAY while paused does nothing";
    command(CDCMD_PAUSE);
    EXPECT_EQ(command(CDCMD_STATUS), 1) << "the second PAUSE resumes";
    // Still exactly one second in: neither the pause nor the ignored PLAY moved the position.
    EXPECT_EQ(command(CDCMD_DUREE), 1 << 8);
}

TEST_F(CdTest, KernelRefusesWhatMusicOffOrAStoppedDiscCannotDo) {
    t.k.music_on.store(0);
    command(CDCMD_TRACK, 3, 0);
    EXPECT_EQ(command(CDCMD_PLAY, 1), 0);
    EXPECT_EQ(command(CDCMD_STATUS), 0) << "music off: PLAY does nothing";
    t.k.music_on.store(1);
    command(CDCMD_PLAY, 1);
    EXPECT_EQ(command(CDCMD_STATUS), 1);
    t.k.music_on.store(0);
    command(CDCMD_STOP);
    EXPECT_EQ(command(CDCMD_STATUS), 0) << "STOP always stops";
    t.k.music_on.store(1);
    // A read from the CD stops the track and the playing byte with it, so
    // that PAUSE does not start the stopped disc.
    command(CDCMD_TRACK, 3, 0);
    command(CDCMD_PLAY, 1);
    cd_stop_for_read(t.k);
    EXPECT_EQ(command(CDCMD_STATUS), 0);
    EXPECT_EQ(t.k.snd->cd_playing, 0);
    // Two PAUSEs are sent because the command toggles; a stale playing byte could let one of them
    // set the disc going.
    command(CDCMD_PAUSE);
    command(CDCMD_PAUSE);
    EXPECT_EQ(command(CDCMD_STATUS), 0);
    // Codes outside the table answer 0; a disc not opened answers as none.
    EXPECT_EQ(command(9), 0);
    host::WEndCD(cd);
    EXPECT_EQ(command(CDCMD_NTRACKS), 0);
    EXPECT_EQ(command(CDCMD_STATUS), -2);
    EXPECT_FALSE(host::WIniCD(cd, dir / "none"));
}

// The file service's fall-back to the CD stops the playing track.
TEST_F(CdTest, ReadFromTheCdStopsTheTrack) {
    // The game folder is left empty so that the name is found only on the CD, which forces the
    // fall-back.
    const fs::path game = dir / "game";
    fs::create_directories(game);
    std::FILE* f = std::fopen((dir / "data.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    host::FileService files;
    files.set_game_dir(game);
    files.set_cd_dir(dir);
    files.before_cd = [this] { cd_stop_for_read(t.k); };
    command(CDCMD_TRACK, 3, 0);
    command(CDCMD_PLAY, 1);
    // Without a track known to be playing, the stopped status at the end would prove nothing.
    ASSERT_EQ(command(CDCMD_STATUS), 1);
    const Addr name = t.k.mem.map(64, "name");
    const std::uint8_t text[] = "data.bin";
    t.k.mem.write(name, text);
    const std::int32_t h = files.Wdos(t.k.mem, 0x3D, 0, 0, 0, name);
    EXPECT_GE(h, 0);
    EXPECT_EQ(command(CDCMD_STATUS), 0);
}

// The start-up's mixer setting puts the CD at 63/128 of its line in what
// the output plays.
TEST_F(CdTest, TrackIsHeardInTheSumAtTheCdLine) {
    host::MixerLines lines;
    host::WIniMixer(t.k, lines);
    host::WMixer(t.k, lines, 127, 127, 127, -1);
    inisound_n(t.k, 8192, 22050, 1, 0);
    std::atomic<std::uint32_t> ticks{0};
    host::DSound d(t.k, ticks);
    d.open_device = [](platform::AudioDevice& dev) {
        // A manual device plays only when the test calls render, so the output does not depend on
        // timing.
        dev.open_manual();
        return true;
    };
    ASSERT_TRUE(host::DSinisound(d));
    command(CDCMD_TRACK, 2, 0);
    command(CDCMD_PLAY, 0);
    host::DSupdate(d);
    std::vector<std::int16_t> out(2 * 64);
    d.device.render(out);
    // 63/128 of 65535 is 32255 when cut, and 2000 x 32255 >> 16 is 984. The second check takes the
    // last sample, the right channel of frame 63.
    EXPECT_EQ(out[0], 2000 * 32255 >> 16);
    EXPECT_EQ(out[127], 2000 * 32255 >> 16);
}

// A real game's Ogg track as track 2.
TEST_F(CdTest, GamesOggTrackPlays) {
    const fs::path ogg = "/usr/share/games/freedroid/sound/Paradroid.ogg";
    if (!fs::exists(ogg)) GTEST_SKIP() << "freedroid-data is not installed";
    const fs::path disc = dir / "game disc";
    fs::create_directories(disc);
    fs::create_symlink(ogg, disc / "track02.ogg");
    ASSERT_TRUE(host::WIniCD(cd, disc));
    EXPECT_EQ(command(CDCMD_NTRACKS), 2);
    // The length also matters for PLAY 1 below, which stops 2.5 s before the track's end.
    EXPECT_GT(cd.track[2].frames, 10u * kSecond);
    command(CDCMD_TRACK, 2, 0);
    command(CDCMD_PLAY, 1);
    std::int64_t energy = 0;
    for (int i = 0; i < 11; ++i)
        for (const std::int16_t s : hear(2048)) energy += std::abs(static_cast<int>(s));
    EXPECT_GT(energy, 0);
    // 11 x 2048 is 22,528 frames, 478 past the first second; 478 x 75 / 22050 cuts to 1, so the
    // time is 1 s and 1/75.
    EXPECT_EQ(command(CDCMD_DUREE), 1 << 8 | (11 * 2048 - kSecond) * 75 / kSecond);
    EXPECT_EQ(command(CDCMD_STATUS), 1);
}

}  // namespace
}  // namespace orvane

// Music and CD commands on the main thread while the timer thread mixes,
// ticks the music and plays the CD's track into the sum, and the device's
// thread drains the output. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "host/cd.h"
#include "host/dsound.h"
#include "sound/cd.h"
#include "tests/sound/mixer_fixture.h"
#include "tests/sound/music_fixture.h"
#include "tests/support/test_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::instrument_item;
using test::module_item;
using test::Pattern;

// A mono 16-bit WAV of `frames` frames at 22,050 Hz.
void write_wav(const fs::path& p, std::uint32_t frames) {
    // A 44-byte header comes first and then two bytes a frame, so sample i lies at 44 + 2 * i.
    std::vector<std::uint8_t> b(44 + 2 * frames, 0);
    // Stores the low n bytes of v, least significant first, as WAV fields need whatever the host's
    // byte order.
    const auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::copy_n("RIFF", 4, b.begin());
    // The RIFF size leaves out the eight bytes before its own data: 44 + 2 * frames - 8.
    put(4, 36 + 2 * frames, 4);
    std::copy_n("WAVEfmt ", 8, b.begin() + 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, 22050, 4);
    put(28, 44100, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::copy_n("data", 4, b.begin() + 36);
    put(40, 2 * frames, 4);
    // A ramp wrapping at 0x4000 keeps the samples audible and never negative: frame 168 gives
    // 16296, frame 169 gives 16393 & 0x3FFF = 9.
    for (std::uint32_t i = 0; i < frames; ++i) put(44 + 2 * i, (i * 97) & 0x3FFF, 2);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

using MusicRace = test::MusicFixture;

TEST_F(MusicRace, CommandsAgainstTheTimerAndTheDevice) {
    const fs::path disc = test::fresh_test_dir("music_race", "disc");
    write_wav(disc / "track02.wav", 22050);
    write_wav(disc / "track03.wav", 30000);
    host::Cd cd;
    ASSERT_TRUE(host::WIniCD(cd, disc));
    Pattern p;
    // One note a row, going round the four channels. Periods run from 113 to 113 + 63 * 11 = 806;
    // every third row slides the volume and the others use vibrato.
    for (int r = 0; r < 64; ++r) p.at(r, r % 4, {static_cast<std::uint16_t>(113 + r * 11), static_cast<std::uint8_t>(1 + r % 2),
                                              static_cast<std::uint8_t>(r % 3 == 0 ? 0xA : 0x4), 0x21});
    play_module(module_item({0, 0}, {p}), {instrument_item(std::vector<std::uint8_t>(3000, 20)),
                                           instrument_item(std::vector<std::uint8_t>(500, 9), 100, 400)});
    // The module's own data begins six bytes into the item.
    const Addr module = item(0) + 6;
    // Both callbacks hold cd by reference, so the threads have to end before WEndCD closes it.
    g->t.host.cd_device_ = [&](std::int32_t c, std::int32_t a, std::int32_t b) {
        return host::WCD(cd, k().snd->cd_playing != 0, c, a, b);
    };
    g->t.host.cd_source_ = [&](std::span<std::int16_t> f) { return host::cd_render(cd, f); };

    std::atomic<std::uint32_t> ticks{0};
    const auto out = test::manual_output(k(), ticks);
    host::DSound& d = *out;
    // Held in an optional so that the threads can be ended at a chosen point instead of at the end
    // of the scope.
    std::optional<test::OutputThreads> threads(std::in_place, d, ticks, std::chrono::microseconds(200));
    // Fifty rounds of the eight commands, with a pause after each so that the other threads run in
    // between.
    for (int i = 0; i < 400; ++i) {
        switch (i % 8) {
            case 0: mus_play(k(), module, false); break;
            case 1: cd_command(k(), CDCMD_TRACK, 2 + i % 2, 0); break;
            case 2: cd_command(k(), CDCMD_PLAY, 1, 0); break;
            case 3: mus_fade(k(), 3); break;
            case 4: cd_command(k(), CDCMD_PAUSE, 0, 0); break;
            case 5: cd_command(k(), CDCMD_DUREE, 0, 0); break;
            case 6: cd_stop_for_read(k()); break;
            default: mus_stop(k()); break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(150));
    }
    // Joining comes before the check and the clean-up: written is then read, and the CD closed,
    // with no thread still running on them.
    threads.reset();
    EXPECT_GT(d.written, 0u);
    host::WEndCD(cd);
    fs::remove_all(disc);
}

}  // namespace
}  // namespace orvane

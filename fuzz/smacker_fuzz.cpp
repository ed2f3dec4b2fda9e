// The Smacker movie entry on any file: found in the game directory and
// played whole, with its sound on a device drained by hand, into a display
// whose lines end before their pitch and whose region goes on past its
// last line. It answers 1, 2 or -1, touches nothing of the display outside
// the screen, and leaves no file open and no sound buffer behind.
#include <cstring>

#include "fuzz/harness.h"
#include "host/smacker.h"
#include "kernel/film.h"
#include "platform/sound_buffer.h"

namespace {

using namespace orvane;
using fuzz::check;

constexpr std::uint32_t kWidth = 300, kPitch = 640, kRows = 200, kTail = 4096;
constexpr std::uint8_t kCanary = 0x5C;

struct Movies : fuzz::Harness {
    Movies() : Harness("smk") {
        display = t.k.mem.map(kPitch * kRows + kTail, "display");
        t.host.display_pixels_ = display;
        t.k.physical.pitch = kPitch;
        device.open_manual();
    }

    void run(const std::uint8_t* data, std::size_t size) {
        Kernel& k = t.k;
        write("m.smk", data, size);
        t.k.mem.fill(display, kCanary, kPitch * kRows + kTail);
        // The last byte chooses the flags and the place.
        const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
        Memory& m = k.mem;
        const Addr f = k.statics.film;
        m.set(f, Film::flmode, static_cast<std::uint16_t>(((choice & 1) ? Film::FM_ESC : 0) |
                                                          ((choice & 2) ? Film::FM_BLACK : 0)));
        m.set(f, Film::flhx, static_cast<std::int16_t>(((choice >> 2) & 7) * 50 - 80));
        m.set(f, Film::flhy, static_cast<std::int16_t>(((choice >> 5) & 7) * 35 - 60));
        const char name[] = "m.smk";
        for (std::uint32_t i = 0; i < sizeof name; ++i) m.put8(f + Film::kName + i, static_cast<std::uint8_t>(name[i]));

        host::SmkServices s;
        s.files = &t.host.files;
        s.sound = &device;
        s.message = [&] {
            std::int16_t out[2 * 64];
            device.render(out);
        };
        s.alert = [](std::string_view) {};
        // Every frame is due at the first look, whatever its length.
        std::uint64_t now = 0;
        s.clock = [&now] { return now += 1'000'000'000'000ull; };
        s.idle = [] {};
        s.width = kWidth;
        s.videoh = kRows;
        const std::int32_t r = host::smk_play(k, s);
        check(r == 1 || r == 2 || r == -1);
        // Nothing past each line's width, nothing past the last line.
        const auto bytes = m.bytes(display, kPitch * kRows + kTail);
        for (std::uint32_t y = 0; y < kRows; ++y)
            for (std::uint32_t x = 2 * kWidth; x < kPitch; ++x) check(bytes[y * kPitch + x] == kCanary);
        for (std::uint32_t i = kPitch * kRows; i < bytes.size(); ++i) check(bytes[i] == kCanary);
        check(t.host.files.open_files() == 0);
        check(!t.host.files.in_cd());
        check(device.buffers() == 0);
    }

    Addr display = 0;
    platform::AudioDevice device;
};

}  // namespace

ORVANE_FUZZ_HARNESS(Movies)

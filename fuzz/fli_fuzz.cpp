// The movie player on any file: started from the file and stepped to its
// end, in both screen geometries and with sound tracks asked for, it stays
// inside its ring, its chunks and the display, and its close leaves the
// arena whole and no file open.
#include "engine/fli.h"
#include "fuzz/harness.h"
#include "kernel/file.h"
#include "kernel/film.h"
#include "tests/support/variant_copy.h"

namespace {

using namespace orvane;
using fuzz::check;

struct Movies : fuzz::Harness {
    Movies() : Harness("fli"), copy(t.k.variant[0]) {
        copy.movie = fli_twins_16([](Kernel&) { return -1; });
        t.k.variant = &copy.variant;
        t.host.display_pixels_ = t.k.mem.map(1280 * 960, "display");
        t.k.physical.pitch = 1280;
        mem_reset_arena(t.k, 16);
    }

    void run(const std::uint8_t* data, std::size_t size) {
        Kernel& k = t.k;
        write("m.flc", data, size);
        const std::uint32_t space = mem_free_space(k);
        // The first byte chooses the geometry and the tracks.
        const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
        k.lores = choice & 1;
        k.hires = k.lores ^ 1;
        Memory& m = k.mem;
        const Addr f = k.statics.film;
        m.set(f, Film::flmode, static_cast<std::uint16_t>((choice & 2) ? 0xFF00 | Film::FM_BLACK : 0));
        m.set(f, Film::flhx, static_cast<std::int16_t>(((choice >> 2) & 7) * 40 - 60));
        m.set(f, Film::flhy, static_cast<std::int16_t>(((choice >> 5) & 7) * 30 - 40));
        const std::int16_t h = file_open(k, "m.flc", 0);
        check(h > 0);
        m.set(f, Film::flhandle, h);
        m.set(f, Film::item_program, Addr{0});
        m.set(f, Film::read_pos, std::uint32_t{0});
        m.set(f, Film::buffer_size, std::uint32_t{(choice & 0x80) ? 300'000u : 70'000u});
        m.set(f, Film::ticks, std::int16_t{0});
        fli_start(k);
        m.set(f, Film::advance, std::int16_t{0});
        fli_next_frame(k);
        check(m.get(f, Film::status) == Film::STATUS_END);
        fli_close(k);
        settle(space);
    }

    test::VariantCopy copy;
};

}  // namespace

ORVANE_FUZZ_HARNESS(Movies)

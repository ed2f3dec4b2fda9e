// The movie target's starting corpus: small movies from the test writer,
// with every picture chunk, colours, sound of each format and a record of
// another magic.
#include "fuzz/harness.h"
#include "tests/support/fli_writer.h"

using namespace orvane::test;

// Writes four movies of six frames, 8 to 32 pixels wide, each picture derived from the one before
// so that the difference chunks have a true predecessor.
int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const std::int32_t w = 8 * static_cast<std::int32_t>(seed), h = 6;
        FliWriter movie(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), seed % 2 == 0);
        FliImage prev(w, h);
        for (int f = 0; f < 6; ++f) {
            const FliImage next = fli_next_picture(prev, seed * 10 + static_cast<std::uint32_t>(f));
            std::vector<FliChunk> chunks;
            if (f == 0) chunks.push_back(fli_colours(FLI_COLOR_256, {{0, 4, FliBytes(12, 0x40)}}));
            if (f == 1) chunks.push_back(fli_colours(FLI_COLOR_64, {{3, 2, FliBytes(6, 0x10)}}));
            // Frames 0 and 1 carry whole pictures before the difference chunks of 2 and 3. After
            // the black frame the screen no longer matches prev, but frame 5 is a full copy again.
            switch (f % 5) {
            case 0: chunks.push_back(fli_copy(next)); break;
            case 1: chunks.push_back(fli_brun(next)); break;
            case 2: chunks.push_back(fli_lc(prev, next)); break;
            case 3: chunks.push_back(fli_ss2(prev, next)); break;
            default: chunks.push_back(fli_black()); break;
            }
            chunks.push_back(fli_sound(static_cast<std::uint32_t>(f) % 4, seed % 8, FliBytes(16, 0x22)));
            movie.frame(std::move(chunks));
            if (f == 2) movie.record(0xF100, FliBytes(10, 1));
            prev = next;
        }
        FliBytes b = movie.bytes();
        // The target reads the last byte as its options: 37, 74, 111 and 148 alternate the
        // geometry, and only 148 has bit 0x80, which picks the larger buffer.
        b.push_back(static_cast<std::uint8_t>(seed * 37));
        seeds.put(b);
    }
    return 0;
}

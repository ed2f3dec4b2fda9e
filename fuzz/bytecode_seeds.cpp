// The byte-code target's starting corpus: main codes of a few bytes (a loop
// without a yield, a yield and a death, an expression that runs past the
// image), and generator inputs from fixed seeds.
#include "fuzz/harness.h"
#include "tests/support/random_game.h"

using namespace orvane::test;

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    // Odd first byte: the rest is main's code.
    seeds.put({1, 0x08, 0xFE});
    seeds.put({1, 0x42, 0x44});
    seeds.put({1, 0x00, 0x00, 0x1F, 0x38});
    seeds.put({1, 0x1E, 0x3C, 0x00, 0x01, 0x00, 0x00, 0x12, 0x80, 0x00, 0x42, 0x08, 0xF5});
    // Even first byte: the generator's choices.
    for (std::uint64_t seed = 1; seed <= 32; ++seed) {
        Choices from(seed);
        Bytes input = {0};
        for (std::size_t n = 16 * seed; n > 0; --n) input.push_back(from.byte());
        seeds.put(input);
    }
    return 0;
}

// The Smacker target's starting corpus: the test writer's movies (deltas,
// palette changes, raw and packed sound, long runs), each with a choice
// byte after it.
#include "fuzz/harness.h"
#include "tests/support/smacker_writer.h"

using namespace orvane::test;

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    std::uint8_t choice = 0x2D;
    for (const SmkSample& s : smk_samples()) {
        std::vector<std::uint8_t> b = write_smacker(s.movie);
        b.push_back(choice);
        choice = static_cast<std::uint8_t>(choice * 5 + 3);
        seeds.put(b);
    }
    return 0;
}

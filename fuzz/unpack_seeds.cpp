// The unpack target's starting corpus, written by the packer: each selector,
// both magics, runs and matches cut at the end, streams across a refill
// (kept under 16 KiB, the inputs' length limit in .ci/run).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tests/support/packer.h"

namespace {

using namespace orvane::test;
using Bytes = std::vector<std::uint8_t>;

// Fills a buffer with short literal runs and copies of earlier bytes, so the packer has both to
// encode; a given seed repeats the same sequence, which keeps the corpus stable.
Bytes mixed(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes d;
    while (d.size() < n) {
        if (d.size() < 32 || rng() % 3 == 0) {
            for (int i = 0; i < 8; ++i) d.push_back(static_cast<std::uint8_t>(rng() % 64));
        } else {
            const std::size_t back = 1 + rng() % std::min<std::size_t>(d.size(), rng() % 2 ? 16 : 5000);
            const std::size_t from = d.size() - back;
            // Indexing afresh on each step lets a copy overlap itself: with back 1 and len 5, the
            // last byte is repeated five times.
            for (std::uint32_t i = 0, len = 2 + rng() % 30; i < len; ++i) d.push_back(d[from + i]);
        }
    }
    // The last run or copy may go past n, so the excess is cut off.
    d.resize(n);
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    auto put = [&](const Bytes& file) { seeds.put(file); };

    // The first arguments 1, 5, 2, 6, 3, 7, 0, 4 take each of the eight selectors once.
    PackStream each;
    each.literals("xyz").match(1, 2, 2).match(5, 0, 2).match(2, 4, 3).match(6, 1, 3).match(3, 5, 4).match(7, 0, 4)
        .match(0, 3, 12).match(4, 20, 40).literals("end");
    put(packed_file("PB60", 99, each));
    put(packed_file("PW60", 100, each));
    PackStream cut;
    cut.literals("abcdefgh").match(0, 0, 200);
    // Eight literals leave 42 of the 50 bytes for a match of 200, so the output ends inside it.
    put(packed_file("PB60", 50, cut));
    PackStream narrow({1, 1, 2, 3, 4, 5, 6, 7});
    narrow.literals("ab").match(0, 1, 9).match(3, 7, 4);
    put(packed_file("PB60", 15, narrow));
    for (const std::size_t size : {64u, 1000u, 30000u}) {
        put(pack(mixed(size, static_cast<std::uint32_t>(size))));
        put(pack(mixed(size, static_cast<std::uint32_t>(size) + 1), true));
    }
    put(pack(mixed(4000, 5), false, {16, 16, 16, 16, 16, 16, 16, 16}));
    return 0;
}

// The tracker target's starting corpus: the patterns of small modules that
// use every effect, and the first real module found of two games' data.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/harness.h"
#include "sound/module.h"
#include "tests/support/program_builder.h"

using namespace orvane;
using orvane::test::Bytes;

int main(int argc, char** argv) {
    fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    for (int fm = 0; fm < 2; ++fm) {
        Bytes m(Module::kPatterns + 2 * Module::kPatternSize, 0);
        m[0] = static_cast<std::uint8_t>(3 | fm);
        m[2] = 0;
        m[3] = 1;
        m[4] = 1;
        for (std::uint32_t r = 0; r < 128; ++r) {
            std::uint8_t* n = &m[Module::kPatterns + r * 16];
            const std::uint16_t period = static_cast<std::uint16_t>(113 + (r * 53) % 744);
            n[0] = static_cast<std::uint8_t>(period >> 8);
            n[1] = static_cast<std::uint8_t>(period);
            n[2] = static_cast<std::uint8_t>(((r % 5) + 1) << 4 | (r % 16));
            n[3] = static_cast<std::uint8_t>(r * 29);
        }
        seeds.put(m);
    }
    for (const char* p : {"/usr/share/games/tecnoballz/musics/tecnoballz.mod",
                          "/usr/share/games/freedroid/sound/The_Last_V8.mod"}) {
        std::ifstream f(p, std::ios::binary);
        if (!f) continue;
        const Bytes mod((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The module's pattern part starts after the title and the 31
        // sample headers.
        if (mod.size() > 950) seeds.put(Bytes(mod.begin() + 950, mod.end()));
    }
    return 0;
}

// The saved-game target's starting corpus: real saves of its own game, made
// with the flags a script gives most.
#include "fuzz/game.h"
#include "fuzz/save_game.h"

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    for (const std::int32_t flags : {0x7F, 0x6F, 0x03, 0x46, 0x20}) {
        orvane::test::GameDir dir;
        orvane::fuzz::save_game(dir, false, flags);
        orvane::fuzz::play(dir, 3);
        seeds.put(dir.read("in.sav"));
    }
    return 0;
}

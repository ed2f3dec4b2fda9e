// The game-state loader on any file: a load either refuses it or puts back a
// game whose arena is whole, which then plays its frames to their end.
#include "fuzz/game.h"
#include "fuzz/save_game.h"

namespace {

using namespace orvane;

struct SaveLoad {
    test::GameDir dir;
    SaveLoad() { fuzz::save_game(dir, true, 0x7F); }

    void run(const std::uint8_t* data, std::size_t size) {
        dir.write("in.sav", test::Bytes(data, data + size));
        fuzz::play(dir, 6);
    }
};

}  // namespace

ORVANE_FUZZ_HARNESS(SaveLoad)

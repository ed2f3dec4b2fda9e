// The interpreter on random byte code: a game whose main is the input's own
// bytes, or one that the random-game generator builds from them, plays a few
// frames under an opcode budget (fuzz/game.h).
#include <cstdint>
#include <span>

#include "fuzz/game.h"
#include "tests/support/random_game.h"

namespace {

using namespace orvane;

void play(const std::uint8_t* data, std::size_t size) {
    test::Choices c(std::span<const std::uint8_t>(data, size));
    test::RandomGame game;
    if (c.byte() & 1) {
        // The rest of the input is main's code.
        test::ProgramImage main("main");
        main.extra_handles = 8;
        if (size > 1) main.main_code.assign(data + 1, data + size);
        game.programs.push_back(main);
    } else {
        game = test::random_game(c);
    }
    test::GameDir dir;
    game.write(dir);
    fuzz::play(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    play(data, size);
    return 0;
}

// Form and keyframe data of any size: the input's first byte is the
// array's room in records, its second which puts run, the rest the form
// item (fuzz/form_game.h), played a few frames under a budget.
#include <algorithm>

#include "fuzz/form_game.h"
#include "fuzz/game.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const std::uint8_t records = size > 0 ? data[0] : 0, puts = size > 1 ? data[1] : 0;
    const test::Bytes form(data + std::min<std::size_t>(size, 2), data + size);
    test::GameDir dir;
    dir.write_program(fuzz::form_game(form, records, puts));
    fuzz::play(dir, 6);
    return 0;
}

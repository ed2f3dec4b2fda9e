// Shape items through the 3-D pipeline: the input's shape item, put three
// ways in front of the camera of a lit 3-D screen (fuzz/scene_game.h), goes
// through the face stage, the lighting, the depth buckets and the flush
// into the software rasterizer's spans, frame after frame while the camera
// turns. The input's first two bytes are the turn and the scale, the rest
// the item.
#include <algorithm>

#include "fuzz/game.h"
#include "fuzz/scene_game.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    using namespace orvane::test;
    const auto turn = static_cast<std::int16_t>((size > 0 ? data[0] : 0) * 64 - 0x2000);
    const std::int32_t scale = size > 1 ? data[1] * 4 : 256;
    const Bytes shape(data + std::min<std::size_t>(size, 2), data + size);
    const auto puts = [&](Asm& a) {
        const auto n = [](std::int32_t v) { return ex::num(v); };
        a.op("obj_op_put_at", {obj::whole(fuzz::scene_array(0)), n(0), n(0), n(400), n(0)});
        a.op("obj_op_put_mirrored_at", {obj::whole(fuzz::scene_array(1)), n(0), n(-150), n(900), n(60)});
        a.op("obj_op_put_scaled_at",
             {obj::whole(fuzz::scene_array(2)), n(0), n(0), n(scale), n(0x40), n(120), n(250), n(-40)});
    };
    GameDir dir;
    dir.write_program(fuzz::scene_game(puts, [](Asm&) {}, turn, {shape}));
    fuzz::play(dir, 5, fuzz::project_view);
    return 0;
}

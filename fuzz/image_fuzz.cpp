// Image items through the 2-D writers and everything else that draws one:
// the input's image item is put plain, mirrored and scaled on a flat
// screen, is the glyph of every letter of a font that a text object
// writes, the mouse pointer's picture, billboards in a 3-D screen and its
// sky (fuzz/scene_game.h). The input's first byte chooses the scaled put's
// flags and the font's spacing, its second the translucency; the rest is
// the item.
#include <algorithm>

#include "fuzz/game.h"
#include "fuzz/scene_game.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    using namespace orvane::test;
    const std::uint8_t choice = size > 0 ? data[0] : 0, trans = size > 1 ? data[1] : 0;
    const Bytes image(data + std::min<std::size_t>(size, 2), data + size);
    const auto n = [](std::int32_t v) { return ex::num(v); };
    const auto billboards = [&](Asm& a) {
        a.op("obj_op_put_at", {obj::whole(fuzz::scene_array(0)), n(0), n(0), n(400), n(0)});
        a.op("obj_op_put_scaled_at", {obj::whole(fuzz::scene_array(1)), n(0), n(choice & 0x5F), n(300), n(trans),
                                      n(60), n(700), n(20)});
        a.op("scr_op_backdrop", {n(choice >> 6), n(0), n(0), n(0x100)});
    };
    const auto flat = [&](Asm& a) {
        a.op("obj_op_put_at", {obj::whole(fuzz::scene_array(2)), n(0), n(100), n(80), n(0)});
        a.op("obj_op_put_mirrored_at", {obj::whole(fuzz::scene_array(3)), n(0), n(630), n(470), n(0)});
        a.op("obj_op_put_scaled_at", {obj::whole(fuzz::scene_array(4)), n(0), n(0), n(0x80 + choice), n(trans),
                                      n(-5), n(200), n(0)});
        // Every letter's glyph is the image.
        a.op("obj_op_define_font", {n(0), n((choice & 2) | (choice & 4 ? 0x100 : 0)), n(0), n('A'), n(0), n(26),
                                    n(choice >> 4), n(12)});
        a.op("obj_op_set_font", {n(0)});
        a.op("obj_op_open_text", {obj::whole(fuzz::scene_array(5)), n(20), n(300), n(0), n(0)});
        a.op("obj_op_text_append_string", {ex::str("HELLO WORLD")});
        a.op("key_op_pointer_shape", {n(0)}).op("key_op_show_pointer").op("key_op_move_pointer", {n(0), n(10), n(20)});
    };
    GameDir dir;
    dir.write_program(fuzz::scene_game(billboards, flat, 0x300, {image}));
    fuzz::play(dir, 5, fuzz::project_view);
    return 0;
}

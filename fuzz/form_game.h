// The form target's game, which its seed writer shares: the input's form
// is item 0 of main, beside an image, a cube and a form of two pivots;
// main puts the form into an object array of the scene a flat screen
// shows, four ways (plain, appended, mirrored at a position, from main),
// a frame apart.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/assembler.h"
#include "tests/support/shape_builder.h"

namespace orvane::fuzz {

inline constexpr std::uint16_t kFormScreen = 0x100, kFormScene = 0x300, kFormArray = 0x400;

// A placement record: type, parent, item, offsets in whole units.
inline test::Bytes form_record(std::uint8_t type, std::uint8_t parent, std::int16_t item, std::int32_t x = 0,
                               std::int32_t y = 0, std::int32_t z = 0) {
    test::Bytes r(16, 0);
    r[0] = type;
    r[1] = parent;
    r[2] = static_cast<std::uint8_t>(item);
    r[3] = static_cast<std::uint8_t>(item >> 8);
    const std::int32_t offsets[] = {x, y, z};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) r[4 + 4 * i + b] = static_cast<std::uint8_t>(offsets[i] >> (8 * b));
    return r;
}

// A form item of these records; `count` in its header, or their number.
inline test::Bytes form_item(const std::vector<test::Bytes>& records, int count = -1) {
    test::Bytes b(12, 0);
    b[0] = 2;
    const int n = count < 0 ? static_cast<int>(records.size()) : count;
    b[8] = static_cast<std::uint8_t>(n);
    b[9] = static_cast<std::uint8_t>(n >> 8);
    for (const test::Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// Main for a form and an array of `records` records; `puts` bits choose
// which of the four puts run.
inline test::ProgramImage form_game(const test::Bytes& form, std::uint8_t records, std::uint8_t puts) {
    using namespace test;
    Asm a;
    a.op("obj_op_define_scene", {arg::w(kFormScene), arg::w(0)});
    a.op("scr_op_init", {arg::w(kFormScreen)}).op("scr_op_set_scene", {arg::w(kFormScene)});
    a.op("scr_op_show", {arg::w(kFormScreen)});
    a.let(dst::global_short(kFormArray - 1), ex::num(-1));  // no dimension
    a.let(dst::global_int(kFormArray - 4), ex::num(records * 96 + 8));
    const ObjRef array = obj::whole(kFormArray);
    if (puts & 1) a.op("obj_op_put", {array, ex::num(0)}).yield();
    if (puts & 2) a.op("obj_op_put_append", {array, ex::num(0)}).yield();
    if (puts & 4) a.op("obj_op_put_mirrored_at", {array, ex::num(0), ex::num(40), ex::num(-7), ex::num(300)}).yield();
    if (puts & 8) a.op("obj_op_put_main", {array, ex::num(3)}).yield();
    a.yield().op("ent_op_die");

    ShapeImageDef image;
    image.width = image.height = 8;
    image.log2_width = image.log2_height = 3;
    Bytes picture = build_image(image);
    picture.resize(picture.size() + 64, 7);
    const std::vector<Bytes> items = {form, picture, build_shape(cube_shape(50)),
                                      form_item({form_record(0, 0xFF, -1, 1), form_record(1, 0, 1, 2)})};
    return ProgramImage("main").with_code(a.bytes()).with_vars(kFormArray + 256 * 96 + 16).with_handles(8).with_items(items);
}

}  // namespace orvane::fuzz

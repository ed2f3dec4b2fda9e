// Escapes 26 and 27 run from a test as the main entity would run them: the
// flags as the statement's expression, the file opened around the call.
#pragma once

#include <cstdint>

#include "kernel/arena.h"
#include "kernel/entity_ops.h"
#include "kernel/file.h"
#include "tests/support/assembler.h"

namespace orvane::test {

// `code`: mapped memory for the statement. False when the file would not open.
inline bool run_save_op(Kernel& k, Addr code, void (*fn)(Kernel&), std::int32_t flags, const char* file,
                        std::uint32_t mode) {
    k.mem.write(code, ex::num(flags).code);
    if (file_open(k, file, mode) < 0) return false;
    k.pc = code;
    k.cur_entity = ent_handle_record(k, k.main_handle);
    fn(k);
    k.cur_entity = 0;
    file_close_current(k);
    return true;
}

// A screen at kSaveScreen of main's variables (kSaveScreenVars long at
// least) with a projection, a colour scale, colour tables and fog; then the
// palette's colour scale of its own. What each load must hand on again:
// viewport (256, 240, 10, 4000, 16, 8, 320, 200, 300, 200), fog shade 5
// and colour (300, 20, 30), the screen's scale (2, 3, 4), the palette's
// (40, 50, 60).
inline constexpr std::uint16_t kSaveScreen = 0x1000;
inline constexpr std::uint32_t kSaveScreenVars = 0x1400;
inline void save_screen_setup(Asm& a) {
    const auto n = [](std::int32_t v) { return ex::num(v); };
    a.op("scr_op_init", {arg::w(kSaveScreen)}).op("scr_op_set_origin", {n(16), n(8)});
    a.op("scr_op_set_size", {n(320), n(200)}).op("scr_op_set_centre", {n(300), n(200)});
    a.op("scr_op_projection", {n(256), n(7), n(240), n(10), n(4000)});
    a.op("scr_op_colour_scale", {n(1), n(2), n(3), n(4)});
    // The display palette; ramp 0, shade 5, fog (300, 20, 30), distance 1000.
    a.op("scr_op_colour_tables", {n(0), n(-1), n(0), n(5), n(300), n(20), n(30), n(1000), n(228), n(7), n(1), n(2)});
    a.op("pal_op_colour_tint", {n(40), n(50), n(60), n(0), n(0)});
}

}  // namespace orvane::test

// The video opcodes: a whole movie played at once, or a movie started from
// a file or a movie item and stepped frame by frame, all through the one
// Film record that the player reads.
#include <algorithm>
#include <string>

#include "engine/fli.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/file.h"
#include "kernel/film.h"
#include "kernel/kernel.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/screen.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

Addr film(const Kernel& k) { return k.statics.film; }

template <class T, class V>
void set(Kernel& k, Field<T> f, V v) {
    // The cast narrows without a check: flags of 0x12345 leave 0x2345 in the 16-bit flmode.
    k.mem.set(film(k), f, static_cast<T>(v));
}

// String A into the Film at `at`, terminated, at most `room` bytes with
// the terminator.
void put_text(Kernel& k, Addr at, const std::string& s, std::uint32_t room) {
    // One byte is kept back for the terminator, so the 8-byte extension holds at most 7 characters
    // and the rest is cut. `room` must be at least 1, as 0 - 1 would wrap to a huge limit.
    const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(s.size()), room - 1);
    for (std::uint32_t i = 0; i < n; ++i) k.mem.put8(at + i, static_cast<std::uint8_t>(s[i]));
    k.mem.put8(at + n, 0);
}

// Hands back a host string of its own, so the name read first outlives the next evaluation, which
// fills str_a again.
std::string eval_string(Kernel& k) {
    expr_eval_string_reset(k);
    return expr_string(k, k.str_a);
}

// The running entity's program, or main's without one.
Addr running_program(Kernel& k) {
    const Addr ctx = k.cur_entity == 0 ? k.main_ctx : vm_ctx(k);
    return ctx == 0 ? 0 : k.mem.get(ctx, Entity::program);
}

void take_screen(Kernel& k) { set(k, Film::screen, scr_current(k)); }

// Both fields are tested because a movie started from an item has flhandle 0 and shows only by its
// buffer block.
bool running(const Kernel& k) {
    return k.mem.get(film(k), Film::flhandle) != 0 || k.mem.get(film(k), Film::block) != 0;
}

}  // namespace

void fli_op_play(Kernel& k) {
    // Operands are evaluated in separate declarators, which run left to right; as arguments of one
    // call their order would be unspecified.
    const std::int32_t flags = expr_eval_int(k);
    const std::string name = eval_string(k);
    const std::string ext = eval_string(k);
    const std::int32_t ticks = expr_eval_int(k), last = expr_eval_int(k), size = expr_eval_int(k);
    const std::int32_t x = expr_eval_int(k), y = expr_eval_int(k);
    set(k, Film::flmode, flags);
    put_text(k, film(k) + Film::kName, name, 256);
    put_text(k, film(k) + Film::kExtension, ext, 8);
    set(k, Film::ticks, ticks == 0 ? 1 : ticks);
    set(k, Film::last, last);
    set(k, Film::buffer_size, static_cast<std::uint32_t>(size) * 1000u);
    set(k, Film::flhx, x);
    set(k, Film::flhy, y);
    take_screen(k);
    var_store_int(k, fli_play_movie(k));
}

void fli_op_start_item(Kernel& k) {
    Memory& m = k.mem;
    const std::int32_t flags = expr_eval_int(k), n = expr_eval_int(k), ticks = expr_eval_int(k);
    // A movie still running would lose its ring, file and voice: it is
    // closed first.
    if (running(k)) fli_close(k);
    k.put->from_main = false;
    const ItemRef r = res_item(k, static_cast<std::uint32_t>(n));
    const Addr prog = running_program(k);
    Addr rec = 0;
    if (r.slot != 0 && prog != 0)
        rec = mem_for_each(k, Handle::RES_HEAD, [&](Addr h) {
            // The Film keeps the program's record, not its address, since the block may move; this
            // walk finds the record that owns the block.
            return m.get(h, Handle::type) == Handle::T_PROGRAM && mem_block(k, h) == prog;
        });
    // The item must hold a movie header inside its program.
    const std::uint64_t data = std::uint64_t{r.item} + 32, end = rec == 0 ? 0 : std::uint64_t{prog} + m.get(prog, Program::image_size);
    // Data starts 32 bytes past the item and needs 0x80 bytes before the image ends. With the
    // program at 0x10000 and an image size of 0x1000, the last accepted item is at 0x10F60. The
    // 64-bit sums cannot wrap, and the range tests come first so that the format word at byte 4 is
    // read only inside the image.
    const bool movie = rec != 0 && r.item >= prog && data + 0x80 <= end &&
                       (m.u16(static_cast<Addr>(data) + 4) == 0xAF11 || m.u16(static_cast<Addr>(data) + 4) == 0xAF12);
    if (!movie) {
        var_store_int(k, -1);
        return;
    }
    set(k, Film::flmode, flags);
    set(k, Film::item_program, rec);
    set(k, Film::item_name, m.u32(prog + Program::kName));
    set(k, Film::item_name2, m.u32(prog + Program::kName + 4));
    set(k, Film::data_start, static_cast<Addr>(data) - prog);
    set(k, Film::read_pos, 0);
    set(k, Film::flhandle, 0);
    set(k, Film::ticks, ticks);
    take_screen(k);
    fli_start(k);
    // Read back after fli_start, as this opcode does not set `last` itself.
    var_store_int(k, m.get(film(k), Film::last));
}

void fli_op_start_file(Kernel& k) {
    const std::int32_t flags = expr_eval_int(k);
    const std::string name = eval_string(k);
    const std::int32_t size = expr_eval_int(k), ticks = expr_eval_int(k);
    // Must come before flhandle is overwritten below, or the old movie's file could no longer be
    // closed.
    if (running(k)) fli_close(k);
    set(k, Film::flmode, flags);
    // A failed open gives -1, kept as flhandle 0 with read_pos kNone; fli_start still runs and
    // meets that state.
    const std::int16_t h = file_open(k, name, 0);
    set(k, Film::flhandle, h > 0 ? h : 0);
    set(k, Film::item_program, 0);
    set(k, Film::read_pos, h > 0 ? 0 : Film::kNone);
    set(k, Film::buffer_size, static_cast<std::uint32_t>(size) * 1000u);
    set(k, Film::ticks, ticks == 0 ? 1 : ticks);
    take_screen(k);
    fli_start(k);
    var_store_int(k, k.mem.get(film(k), Film::last));
}

// The step count must be in the record before the player runs. Two results follow in fixed order,
// the frame number and then the status, each to its own destination.
void fli_op_next_frame(Kernel& k) {
    set(k, Film::advance, expr_eval_int(k));
    fli_next_frame(k);
    var_store_int(k, k.mem.get(film(k), Film::current));
    var_store_int(k, k.mem.get(film(k), Film::status));
}

void fli_op_close(Kernel& k) { fli_close(k); }

void fli_op_place(Kernel& k) {
    // The third value is evaluated but not kept, so that the last two are read from their right
    // places: 10, 20, 30, 40, 50 gives flhx 10, flhy 20, place4 40 and place5 50.
    std::int32_t v[5];
    for (std::int32_t& x : v) x = expr_eval_int(k);
    set(k, Film::flhx, v[0]);
    set(k, Film::flhy, v[1]);
    set(k, Film::place4, v[3]);
    set(k, Film::place5, v[4]);
}

}  // namespace orvane

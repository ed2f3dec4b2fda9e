// The software build's screen opcodes: it has no renderer to mirror a
// screen's projection, fog, colour scale or textures to, and its one
// opcode of its own copies columns of a screen's colour tables.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "kernel/arena.h"
#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/screen.h"
#include "softbuild/soft.h"

namespace orvane {

void scr_viewport_soft(Kernel&, const ViewportArgs&) {}
void scr_sync_colour_scale_soft(Kernel&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) {}
void scr_fog_palette_soft(Kernel&, const FogPaletteArgs&) {}
void scr_texture_hook_soft(Kernel&, Addr) {}
void Wclrtex_8bit(Kernel&, std::int32_t) {}

// Frames are presented as the run mode and the narrow modes say.
void scr_op_3d_display_off_soft(Kernel&) {}

void scr_op_hide_soft(Kernel& k) { scr_hide(k, scr_texture_hook_soft); }
void scr_op_colour_tables_soft(Kernel& k) { scr_colour_tables(k, false); }
void scr_op_projection_soft(Kernel& k) { scr_projection(k, false); }

namespace {

// Columns b to c of every row of the renderer's tables, copied a tables and
// d bytes further on.
struct ColumnCopy {
    std::int32_t table = 0, from_column = 0, to_column = 0, shift = 0;
};

void copy_table_columns(Kernel& k, Addr sc, const ColumnCopy& c) {
    Memory& m = k.mem;
    if (c.to_column < c.from_column) return;
    const Addr rec = scr_tables_record(k, sc);
    if (rec == 0) return;
    const std::int64_t renderer_size = m.get(sc, Screen::renderer_table_size);
    const std::int64_t block_size = std::min<std::int64_t>(m.get(sc, Screen::table_size), m.get(rec, Handle::size));
    const std::int64_t rows = renderer_size / 256;
    if (rows <= 0 || block_size <= 0) return;
    // Every byte read and every byte written lies in the block, or nothing
    // is copied: the operands are a script's.
    const std::int64_t shift = std::int64_t{c.table} * renderer_size + c.shift;
    const std::int64_t first = c.from_column, last = (rows - 1) * 256 + c.to_column;
    if (first < 0 || last >= block_size || first + shift < 0 || last + shift >= block_size) return;
    const Addr block = mem_block(k, rec);
    if (!m.mapped(block, static_cast<std::uint32_t>(block_size))) return;
    const std::span<std::uint8_t> bytes = m.bytes(block, static_cast<std::uint32_t>(block_size));
    // Byte by byte and forward: the columns overlap when the shift is short.
    for (std::int64_t row = 0; row < rows * 256; row += 256)
        for (std::int64_t i = row + c.from_column; i <= row + c.to_column; ++i)
            bytes[static_cast<std::size_t>(i + shift)] = bytes[static_cast<std::size_t>(i)];
}

}  // namespace

void obj_op_bitmap_copy_rect_soft(Kernel& k) {
    std::array<std::int32_t, 5> e{};
    for (std::int32_t& v : e) v = expr_eval_int(k);
    if (const Addr sc = scr_current(k)) copy_table_columns(k, sc, {e[1], e[2], e[3], e[4]});
}

}  // namespace orvane

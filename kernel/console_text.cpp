// Text output: the console's cursor, its glyph writer and the printers
// built on it, the printing and line-input opcodes, and what the printers
// append to an open text object (kernel/obj_text.cpp opens it).
#include <algorithm>
#include <utility>

#include "engine/glyph.h"
#include "engine/sprite_state.h"
#include "engine/sprite_util.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/console_state.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/font.h"
#include "kernel/input.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/variant.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

constexpr std::uint8_t CH_BS = 8, CH_TAB = 9, CH_LF = 10, CH_CR = 13;
// An empty text object's text starts this far into its record, just past
// the fields a text record uses.
constexpr std::uint32_t kTextStart = 0x5B;
// A line is built in string accumulator A.
constexpr std::uint32_t kMaxLine = kStringSize - 1;

// The work screen locked while a cell is written; its pointer replaces the
// surface's. The current target is the display pass's and stays.
class LogicalLock {
public:
    explicit LogicalLock(Kernel& k) : k_(k) {
        if (const Addr p = k.host.display->locklog()) k.logical.pixels = p;
    }
    ~LogicalLock() { k_.host.display->unlocklog(); }
    LogicalLock(const LogicalLock&) = delete;
    LogicalLock& operator=(const LogicalLock&) = delete;

private:
    Kernel& k_;
};

template <class Pixel>
void write_cell(Kernel& k, std::uint8_t c, std::int32_t x, std::int32_t y, blit::Colours<Pixel> colours) {
    const blit::Canvas<Pixel> canvas = logical_canvas<Pixel>(k);
    if (canvas.base == nullptr) return;
    blit::glyph(canvas, x, y, [c](std::int32_t r) { return con_font_row(c, r); }, colours(k.con->ink),
                colours(k.con->paper));
}

// Copies the rectangle r of the work screen to the display. The copy works
// on the display pass's current rectangle, which a report in the middle of
// a redraw still needs: it is put back afterwards.
void present(Kernel& k, const Rect16& r) {
    const Rect16 saved = k.copy_rect;
    k.copy_rect = r;
    k.variant->screen->present_rect(k);
    k.host.display->show();
    k.copy_rect = saved;
}

bool put_cell(Kernel& k, std::uint8_t c) {
    ConsoleState& s = *k.con;
    const std::int32_t x = s.column * blit::kGlyphSide, y = s.row * blit::kGlyphSide;
    if (y >= k.physical.height || !k.variant->draw2d->draw_console_cell(k, c, x, y)) return false;
    const Rect16 cell{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::int16_t>(x + blit::kGlyphSide - 1),
                      static_cast<std::int16_t>(y + blit::kGlyphSide - 1)};
    if (!s.gathering) {
        // The cell is shown at once.
        present(k, cell);
        return true;
    }
    Rect16& g = s.gathered_rect;
    if (s.gathered++ == 0) {
        g = cell;
    } else {
        g.x1 = std::min(g.x1, cell.x1);
        g.y1 = std::min(g.y1, cell.y1);
        g.x2 = std::max(g.x2, cell.x2);
        g.y2 = std::max(g.y2, cell.y2);
    }
    return true;
}

std::uint32_t string_length(const Kernel& k, Addr s) {
    std::uint32_t n = 0;
    while (n < kMaxLine && k.mem.u8(s + n) != 0) ++n;
    return n;
}

void append_to_text(Kernel& k) {
    Memory& m = k.mem;
    OpenText& t = k.con->text;
    if (t.owner == 0) return;
    // The object went with its entity: nothing is appended any more.
    const Addr rec = ent_handle_record(k, t.owner);
    if (rec == 0) {
        t.owner = 0;
        return;
    }
    const Addr ctx = mem_object(k, rec);
    if (t.end < t.record + Obj::kSize || std::uint64_t{ctx} + t.end > var_area_end(k, ctx)) return;
    const Addr obj = ctx + t.record, end = ctx + t.end;

    // The item slot holds the text's offset in the record, 0 while it is
    // empty; the text runs to its zero byte, within the array.
    Addr text_end = obj + kTextStart;
    if (const std::uint32_t off = m.get(obj, Obj::item); off != 0 && off < end - obj) {
        text_end = obj + off;
        while (text_end < end && m.u8(text_end) != 0) ++text_end;
    }
    const std::uint32_t room = end - text_end;
    // The report moves the accumulators' roles: the string stays where it is.
    const Addr src = k.str_a;
    const std::uint32_t need = string_length(k, src) + 1;
    if (room < need) {
        con_report_error(k, KernelError::StringTooLong);
        if (room == 0) return;
    }
    // The text runs on over the array's later records: those still in use
    // are released before it covers them, so that no ring or list links
    // through the text.
    const std::uint32_t used =
        std::min<std::uint32_t>(m.get(obj, Obj::count), (end - obj) / static_cast<std::uint32_t>(Obj::kSize));
    for (std::uint32_t i = 1; i < used; ++i) obj_free(k, obj + i * Obj::kSize);
    if (used > 1) m.set(obj, Obj::count, std::uint8_t{1});

    const std::uint32_t n = std::min(need, room) - 1;
    m.copy(text_end, src, n);
    m.put8(text_end + n, 0);

    obj_begin_put(k, {obj, -1, end});
    PutState& p = *k.put;
    p.x = t.x;
    p.y = t.y;
    p.z = t.z;
    p.attr = t.attr;
    p.item = kTextStart;
    p.text = true;
    obj_put_core(k);
    p.text = false;
    p.item = 0;
}

// Reads an echoed line into A. Enter ends it; Backspace takes back the last
// character; a number line keeps only '-' and the digits. The line stops
// growing at 255 characters, all that A holds.
void read_line(Kernel& k, bool number) {
    Memory& m = k.mem;
    std::uint32_t n = 0;
    for (;;) {
        const std::uint8_t key = key_wait(k);
        if (key >= 0x80) continue;
        if (key == KEY_ENTER) break;
        if (key == CH_BS) {
            if (n == 0) continue;
            --n;
            for (const std::uint8_t c : {CH_BS, std::uint8_t{' '}, CH_BS}) con_print_char(k, c);
            continue;
        }
        if (number && key != '-' && (key < '0' || key > '9')) continue;
        if (n == kMaxLine) continue;
        m.put8(k.str_a + n++, key);
        con_print_char(k, key);
    }
    m.put8(k.str_a + n, 0);
}

}  // namespace

// --- the console -------------------------------------------------------------------

void con_set_cursor(Kernel& k, std::uint8_t column, std::uint8_t row) {
    k.con->column = column;
    k.con->row = row;
}

template <class Pixel>
bool con_draw_cell_as(Kernel& k, std::uint8_t c, std::int32_t x, std::int32_t y) {
    if (sizeof(Pixel) * static_cast<std::uint32_t>(x) >= k.logical.pitch) return false;
    const LogicalLock lock(k);
    if constexpr (sizeof(Pixel) == 1) {
        write_cell<Pixel>(k, c, x, y, {});
    } else {
        const ColourSwap::Hold colours(k.spr->colours);
        write_cell<Pixel>(k, c, x, y, {colours->table.colour.data()});
    }
    return true;
}

template bool con_draw_cell_as<std::uint8_t>(Kernel&, std::uint8_t, std::int32_t, std::int32_t);
template bool con_draw_cell_as<std::uint16_t>(Kernel&, std::uint8_t, std::int32_t, std::int32_t);

void con_put_char(Kernel& k, std::uint8_t c) {
    ConsoleState& s = *k.con;
    switch (c) {
        case CH_CR: s.column = 0; return;
        case CH_BS: --s.column; return;
        case CH_TAB: ++s.column; return;
        case CH_LF: ++s.row; return;
        default: break;
    }
    if (c < 0x20 || c > 0x7F) return;
    // A cell below the display or past the row draws nothing, and the
    // cursor stays.
    if (put_cell(k, c)) ++s.column;
}

void con_gather_cells(Kernel& k) {
    k.con->gathering = true;
    k.con->gathered = 0;
}

std::uint32_t con_show_gathered(Kernel& k) {
    ConsoleState& s = *k.con;
    s.gathering = false;
    if (s.gathered != 0) present(k, s.gathered_rect);
    return std::exchange(s.gathered, 0);
}

void con_put_string(Kernel& k, Addr text) {
    for (std::uint32_t i = 0; i < kMaxLine; ++i) {
        const std::uint8_t c = k.mem.u8(text + i);
        if (c == 0) return;
        con_put_char(k, c);
    }
}

void con_print_char(Kernel& k, std::uint8_t c) {
    if (k.con->mode == ConsoleState::kToConsole) con_put_char(k, c);
}

void con_print_string(Kernel& k) {
    if (k.con->mode == ConsoleState::kToText) append_to_text(k);
    else con_put_string(k, k.str_a);
}

void con_print_number(Kernel& k, std::int32_t n) {
    con_int_to_text(k, n, k.str_a);
    con_print_string(k);
}

void con_print_at(Kernel& k, int column, int row, std::string_view text) {
    if (k.debug->on_print) k.debug->on_print(column, row, text);
    con_set_cursor(k, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    for (const char c : text) con_put_char(k, static_cast<std::uint8_t>(c));
}

// --- the console opcodes -------------------------------------------------------------

void con_op_print_number(Kernel& k) {
    k.con->mode = ConsoleState::kToConsole;
    con_print_number(k, expr_eval_int(k));
}

void con_op_print_literal(Kernel& k) {
    k.con->mode = ConsoleState::kToConsole;
    // Text that runs past the end of its program ends the turn there.
    while (vm_code_fits(k, 1)) {
        const std::uint8_t c = vm_ub(k);
        if (c == 0) return;
        con_put_char(k, c);
    }
}

void con_op_print_string(Kernel& k) {
    k.con->mode = ConsoleState::kToConsole;
    expr_reset_stack(k);
    expr_dispatch(k);
    con_print_string(k);
}

void con_op_locate(Kernel& k) {
    k.con->mode = ConsoleState::kToConsole;
    const std::int32_t column = expr_eval_int(k), row = expr_eval_int(k);
    con_set_cursor(k, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
}

void con_op_set_column(Kernel& k) {
    k.con->mode = ConsoleState::kToConsole;
    k.con->column = static_cast<std::uint8_t>(expr_eval_int(k));
}

void con_op_input_string(Kernel& k) {
    k.con->mode = ConsoleState::kToConsole;
    read_line(k, false);
    expr_swap(k.str_a, k.str_c);
    var_store_int(k, 0);
}

void con_op_input_number(Kernel& k) {
    k.con->mode = ConsoleState::kToConsole;
    read_line(k, true);
    var_store_int(k, con_text_to_int(k, k.str_a, kMaxLine));
}

// --- fonts ---------------------------------------------------------------------------

}  // namespace orvane

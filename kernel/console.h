// The console: its text conversions (numbers to text and text to numbers,
// the way every printing opcode, the number input and the string codes see
// them), its cursor, colours and glyph writer, the output into the open
// text object, the script-error report and the debug aids.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;

struct ConsoleState;  // kernel/console_state.h
struct DebugState;    // kernel/debug.h
std::unique_ptr<ConsoleState> con_new_state();
std::unique_ptr<DebugState> con_new_debug_state();

// The signed decimal text of n at dst: '-' for a negative number, the digits
// without leading zeros (at least one), a terminating zero; at most 12 bytes.
void con_int_to_text(Kernel& k, std::int32_t n, Addr dst);

// The number that the zero-terminated text at src starts with, in 16-bit
// arithmetic that wraps: an optional '-', then decimal digits, or '$' and
// hexadecimal digits; the first other byte ends it. At most `limit` bytes
// are read.
std::int32_t con_text_to_int(const Kernel& k, Addr src, std::uint32_t limit = 255);

// The stored message, code page 437 bytes; numbers past the table give "".
std::string_view con_error_message(int n);

// Reports error n (with the item number for the item errors, -1 for none)
// and returns when the user answers Enter; Esc leaves through vm_abort.
void con_report_error(Kernel& k, KernelError n, std::int32_t item = -1);

// Text at a cell of the debug console: drawn, and handed to
// DebugState::on_print, through which a headless host sees it.
void con_print_at(Kernel& k, int column, int row, std::string_view text);

// The console's output.
void con_set_cursor(Kernel& k, std::uint8_t column, std::uint8_t row);
// One character: the controls CR, BS, TAB and LF move the cursor, 0x20 to
// 0x7F are drawn at it on the work screen and shown on the display, the
// rest do nothing.
void con_put_char(Kernel& k, std::uint8_t c);
// The glyph of c in the 8 x 8 cell at (x, y) of the work screen, in ink on
// paper; false, and nothing drawn, when the cell starts past the row. The
// program's 2-D table holds the form of its pixels.
template <class Pixel>
bool con_draw_cell_as(Kernel& k, std::uint8_t c, std::int32_t x, std::int32_t y);
// From con_gather_cells on, the characters drawn are not shown one by one:
// con_show_gathered shows the rectangle they cover at once and returns how
// many there were.
void con_gather_cells(Kernel& k);
std::uint32_t con_show_gathered(Kernel& k);
// Each byte of a zero-terminated text in the kernel's memory (at most 255).
void con_put_string(Kernel& k, Addr text);
void con_print_char(Kernel& k, std::uint8_t c);
// String A: on the console, or appended to the open text object.
void con_print_string(Kernel& k);
void con_print_number(Kernel& k, std::int32_t n);

// An entity's name (its program's) from its context, up to 8 bytes.
std::string con_entity_name(const Kernel& k, Addr ctx);

// The debug aids.
void con_show_entity(Kernel& k, Addr record);
void con_inspect_entities(Kernel& k);
void con_show_config(Kernel& k);
void con_debug_keys(Kernel& k);
void con_screenshot(Kernel& k);
// The screenshot's file name for a number 0 to 99.
std::string con_screenshot_name(std::uint8_t number);

}  // namespace orvane

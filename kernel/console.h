// The console: its text conversions (numbers to text and text to numbers,
// the way every printing opcode, the number input and the string codes see
// them), its colours, the script-error report and the debug aids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/error.h"
#include "kernel/memory.h"

namespace orvane {

struct Kernel;

// The colours that the ink and paper opcodes set for the console's text.
struct ConsoleState {
    std::uint8_t ink = 0;    // foreground palette index
    std::uint8_t paper = 0;  // background palette index
};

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

// Text at a cell of the debug console. Its glyphs are not drawn in this
// version: a headless host sees the text through DebugState::on_print.
void con_print_at(Kernel& k, int column, int row, std::string_view text);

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

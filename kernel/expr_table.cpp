// The expression codes, index = code / 2; operands follow each code in the
// stream (B signed byte, W word, D dword, Z zero-terminated bytes).
// Written by tools/optables.py.
#include "kernel/expr.h"

namespace orvane {

// Links every even expression code from 00 to C6 to the routine that runs it, paired with that
// routine's name as text. The routines are declared here by name and defined in other sources,
// while the table below lists them by code, so the two lists run in different orders. Each takes
// only the Kernel and returns nothing: operands and results pass through its state, such as the
// accumulator, string accumulator A and the value stack. A declaration must match its definition
// exactly, or the table's reference fails at link time.
void expr_abs(Kernel& k);
void expr_add(Kernel& k);
// Takes and stores the handle raw, without the script integer conversion: 0x12340040 is looked up
// as 0x0040, and acc becomes 0x0040 or 0.
void expr_alive(Kernel& k);
void expr_and(Kernel& k);
void expr_asc(Kernel& k);
void expr_atan(Kernel& k);
void expr_begin(Kernel& k);
// Only the low byte counts: 321 is 0x141, so A becomes the single character 0x41, "A".
void expr_chr(Kernel& k);
void expr_concat(Kernel& k);
// The 0xFFFF mask keeps the word unsigned: 0x8000 is answered as 32768, not as a negative number.
void expr_config(Kernel& k);
void expr_const_100(Kernel& k);
// The fast form sign-extends the operand and moves two bytes, so 00 FF loads -1; this routine has
// to agree, since either may run the same code.
void expr_const_byte(Kernel& k);
void expr_const_long(Kernel& k);
void expr_const_string(Kernel& k);
void expr_const_word(Kernel& k);
void expr_cos(Kernel& k);
void expr_cpu_speed(Kernel& k);
void expr_div(Kernel& k);
// Folding to capitals subtracts 0x20 from 'a' upwards, so 'c' (0x63) is asked for as 'C' and
// answers 67 when that drive is present.
void expr_drive(Kernel& k);
void expr_empty_string(Kernel& k);
void expr_end(Kernel& k);
void expr_eq(Kernel& k);
void expr_eqv(Kernel& k);
void expr_file_exists(Kernel& k);
// The size is read while the file is still current, then the file is closed; the failed open
// returns early and closes nothing.
void expr_file_size(Kernel& k);
// An estimate of 59 answers 60, and 100 or 150 both answer 100. The duel rate skips the cap and
// the conversion, being stored as it is.
void expr_frame_rate(Kernel& k);
void expr_ge(Kernel& k);
void expr_gt(Kernel& k);
void expr_idiv(Kernel& k);
void expr_joystick(Kernel& k);
void expr_key_down(Kernel& k);
void expr_key_layout(Kernel& k);
void expr_key_layout_char(Kernel& k);
void expr_key_modifiers(Kernel& k);
void expr_key_queue_get(Kernel& k);
void expr_last_key(Kernel& k);
void expr_le(Kernel& k);
// The count is taken from acc before the string is popped into A. With "HELLO", 258 cuts at 2 and
// leaves "HE"; 0 leaves the empty string.
void expr_left(Kernel& k);
void expr_len(Kernel& k);
void expr_load_global_int(Kernel& k);
void expr_load_global_int_elem(Kernel& k);
void expr_load_global_long(Kernel& k);
void expr_load_global_long_elem(Kernel& k);
void expr_load_global_short(Kernel& k);
void expr_load_global_short_elem(Kernel& k);
void expr_load_global_string(Kernel& k);
void expr_load_global_string_elem(Kernel& k);
void expr_load_local_int(Kernel& k);
// In the fast form an int element is 2 bytes wide: with the array at offset 40 and index 3, the
// element is bytes 46 and 47. The byte offset 6 must be below the bound stored 8 bytes before the
// array, at 32.
void expr_load_local_int_elem(Kernel& k);
void expr_load_local_long(Kernel& k);
void expr_load_local_long_elem(Kernel& k);
void expr_load_local_short(Kernel& k);
void expr_load_local_short_elem(Kernel& k);
void expr_load_local_string(Kernel& k);
void expr_load_local_string_elem(Kernel& k);
void expr_load_remote_int(Kernel& k);
void expr_load_remote_int_elem(Kernel& k);
void expr_load_remote_long(Kernel& k);
void expr_load_remote_long_elem(Kernel& k);
void expr_load_remote_short(Kernel& k);
void expr_load_remote_short_elem(Kernel& k);
void expr_load_remote_string(Kernel& k);
void expr_load_remote_string_elem(Kernel& k);
void expr_local_string_elem_addr(Kernel& k);
void expr_lt(Kernel& k);
// Arguments come off in reverse: the count from acc, then the start, then the string. "HELLO" from
// 3 for 9 is held to the 2 characters left and gives "LO".
void expr_mid(Kernel& k);
void expr_mod(Kernel& k);
void expr_mul(Kernel& k);
void expr_ne(Kernel& k);
void expr_neg(Kernel& k);
void expr_not(Kernel& k);
void expr_or(Kernel& k);
void expr_pop_left(Kernel& k);
void expr_pop_left_string(Kernel& k);
void expr_push(Kernel& k);
void expr_push_string(Kernel& k);
void expr_random(Kernel& k);
void expr_random_seeded(Kernel& k);
void expr_randomize(Kernel& k);
// Answers 0 when no entity is running, as there is then no context to receive for. The fast
// evaluator declines this code inside expressions because it takes a message.
void expr_receive_message(Kernel& k);
// The count is cut to a signed 16 bits first, so 65535 is -1 and gives the empty string. "HELLO"
// with 2 moves the bytes from offset 3 to the front and ends them at 2.
void expr_right(Kernel& k);
void expr_sign(Kernel& k);
void expr_sin(Kernel& k);
void expr_sqrt(Kernel& k);
void expr_str(Kernel& k);
void expr_str_eq(Kernel& k);
void expr_str_ge(Kernel& k);
void expr_str_gt(Kernel& k);
void expr_str_le(Kernel& k);
void expr_str_lt(Kernel& k);
void expr_str_ne(Kernel& k);
void expr_sub(Kernel& k);
void expr_system_query(Kernel& k);
void expr_tan(Kernel& k);
void expr_text_line(Kernel& k);
void expr_ticks(Kernel& k);
void expr_val(Kernel& k);
void expr_wait_key(Kernel& k);
void expr_xor(Kernel& k);
void expr_zero(Kernel& k);

// A row's position is its code, and the hexadecimal labels are only comments: a row added or
// removed in the middle shifts every later code to another routine. The last row, C6 (198), has
// index 99; C8 would give 100, past the end, and operator[] does not check. Halving also drops the
// low bit, so an odd code such as 57 would land on the row of 56.
const std::array<OpEntry, 100> kExprOps = {{
    /* 00 */ {expr_const_byte, "expr_const_byte"},
    /* 02 */ {expr_const_word, "expr_const_word"},
    /* 04 */ {expr_const_string, "expr_const_string"},
    /* 06 */ {expr_load_local_short, "expr_load_local_short"},
    /* 08 */ {expr_load_local_int, "expr_load_local_int"},
    /* 0A */ {expr_load_local_string, "expr_load_local_string"},
    /* 0C */ {expr_load_local_string_elem, "expr_load_local_string_elem"},
    /* 0E */ {expr_load_local_short_elem, "expr_load_local_short_elem"},
    /* 10 */ {expr_load_local_int_elem, "expr_load_local_int_elem"},
    /* 12 */ {expr_load_local_long, "expr_load_local_long"},
    /* 14 */ {expr_load_local_long_elem, "expr_load_local_long_elem"},
    /* 16 */ {expr_load_global_long, "expr_load_global_long"},
    /* 18 */ {expr_load_global_long_elem, "expr_load_global_long_elem"},
    /* 1A */ {expr_load_remote_long, "expr_load_remote_long"},
    /* 1C */ {expr_load_remote_long_elem, "expr_load_remote_long_elem"},
    /* 1E */ {expr_load_global_short, "expr_load_global_short"},
    /* 20 */ {expr_load_global_int, "expr_load_global_int"},
    /* 22 */ {expr_load_global_string, "expr_load_global_string"},
    /* 24 */ {expr_load_global_string_elem, "expr_load_global_string_elem"},
    /* 26 */ {expr_load_global_short_elem, "expr_load_global_short_elem"},
    /* 28 */ {expr_load_global_int_elem, "expr_load_global_int_elem"},
    /* 2A */ {expr_load_remote_short, "expr_load_remote_short"},
    /* 2C */ {expr_load_remote_int, "expr_load_remote_int"},
    /* 2E */ {expr_load_remote_string, "expr_load_remote_string"},
    /* 30 */ {expr_load_remote_string_elem, "expr_load_remote_string_elem"},
    /* 32 */ {expr_load_remote_short_elem, "expr_load_remote_short_elem"},
    /* 34 */ {expr_load_remote_int_elem, "expr_load_remote_int_elem"},
    /* 36 */ {expr_pop_left, "expr_pop_left"},
    /* 38 */ {expr_begin, "expr_begin"},
    /* 3A */ {expr_end, "expr_end"},
    /* 3C */ {expr_const_long, "expr_const_long"},
    /* 3E */ {expr_local_string_elem_addr, "expr_local_string_elem_addr"},
    /* 40 */ {expr_push, "expr_push"},
    /* 42 */ {expr_and, "expr_and"},
    /* 44 */ {expr_or, "expr_or"},
    /* 46 */ {expr_xor, "expr_xor"},
    /* 48 */ {expr_eqv, "expr_eqv"},
    /* 4A */ {expr_eq, "expr_eq"},
    /* 4C */ {expr_ne, "expr_ne"},
    /* 4E */ {expr_le, "expr_le"},
    /* 50 */ {expr_ge, "expr_ge"},
    /* 52 */ {expr_lt, "expr_lt"},
    /* 54 */ {expr_gt, "expr_gt"},
    /* 56 */ {expr_add, "expr_add"},
    /* 58 */ {expr_sub, "expr_sub"},
    /* 5A */ {expr_mod, "expr_mod"},
    /* 5C */ {expr_div, "expr_div"},
    /* 5E */ {expr_mul, "expr_mul"},
    /* 60 */ {expr_neg, "expr_neg"},
    /* 62 */ {expr_abs, "expr_abs"},
    /* 64 */ {expr_random, "expr_random"},
    /* 66 */ {expr_sign, "expr_sign"},
    /* 68 */ {expr_not, "expr_not"},
    /* 6A */ {expr_last_key, "expr_last_key"},
    /* 6C */ {expr_key_down, "expr_key_down"},
    /* 6E */ {expr_joystick, "expr_joystick"},
    /* 70 */ {expr_random_seeded, "expr_random_seeded"},
    /* 72 */ {expr_receive_message, "expr_receive_message"},
    /* 74 */ {expr_key_modifiers, "expr_key_modifiers"},
    /* 76 */ {expr_system_query, "expr_system_query"},
    /* 78 */ {expr_const_100, "expr_const_100"},
    /* 7A */ {expr_wait_key, "expr_wait_key"},
    /* 7C */ {expr_left, "expr_left"},
    /* 7E */ {expr_right, "expr_right"},
    /* 80 */ {expr_mid, "expr_mid"},
    /* 82 */ {expr_len, "expr_len"},
    /* 84 */ {expr_asc, "expr_asc"},
    /* 86 */ {expr_str, "expr_str"},
    /* 88 */ {expr_concat, "expr_concat"},
    /* 8A */ {expr_str_eq, "expr_str_eq"},
    /* 8C */ {expr_str_ne, "expr_str_ne"},
    /* 8E */ {expr_str_le, "expr_str_le"},
    /* 90 */ {expr_str_ge, "expr_str_ge"},
    /* 92 */ {expr_str_lt, "expr_str_lt"},
    /* 94 */ {expr_str_gt, "expr_str_gt"},
    /* 96 */ {expr_push_string, "expr_push_string"},
    /* 98 */ {expr_pop_left_string, "expr_pop_left_string"},
    /* 9A */ {expr_val, "expr_val"},
    /* 9C */ {expr_file_exists, "expr_file_exists"},
    /* 9E */ {expr_chr, "expr_chr"},
    /* A0 */ {expr_drive, "expr_drive"},
    /* A2 */ {expr_key_layout, "expr_key_layout"},
    /* A4 */ {expr_cpu_speed, "expr_cpu_speed"},
    /* A6 */ {expr_zero, "expr_zero"},
    /* A8 */ {expr_config, "expr_config"},
    /* AA */ {expr_text_line, "expr_text_line"},
    /* AC */ {expr_frame_rate, "expr_frame_rate"},
    /* AE */ {expr_alive, "expr_alive"},
    /* B0 */ {expr_sqrt, "expr_sqrt"},
    /* B2 */ {expr_cos, "expr_cos"},
    /* B4 */ {expr_sin, "expr_sin"},
    /* B6 */ {expr_tan, "expr_tan"},
    /* B8 */ {expr_atan, "expr_atan"},
    /* BA */ {expr_key_queue_get, "expr_key_queue_get"},
    /* BC */ {expr_empty_string, "expr_empty_string"},
    /* BE */ {expr_ticks, "expr_ticks"},
    /* C0 */ {expr_randomize, "expr_randomize"},
    /* C2 */ {expr_file_size, "expr_file_size"},
    /* C4 */ {expr_key_layout_char, "expr_key_layout_char"},
    /* C6 */ {expr_idiv, "expr_idiv"},
}};

}  // namespace orvane

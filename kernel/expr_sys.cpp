// The expression codes that ask the input, the system and the files, and
// the string functions: one-code expressions on the accumulator and on
// string accumulator A, with the arguments beyond the last from the value
// stack.
#include "kernel/expr.h"

#include <algorithm>
#include <span>
#include <string>

#include "kernel/console.h"
#include "kernel/debug.h"
#include "kernel/entity_ops.h"
#include "kernel/file.h"
#include "kernel/input.h"
#include "kernel/input_state.h"
#include "kernel/message.h"
#include "kernel/resource.h"
#include "kernel/variant.h"
#include "kernel/vm.h"

namespace orvane {

// --- input, system and string codes -----------------------------------------

namespace {

constexpr std::uint8_t kCR = 13, kLF = 10;
constexpr std::uint32_t kMaxChars = kStringSize - 1;
constexpr std::uint32_t kTextHeader = 16;
constexpr std::int32_t kFrameRateCap = 100;

void answer(Kernel& k, std::int32_t i) { k.acc = sv_from_int(i); }

// The bytes of a string accumulator before its terminator, never past 255.
std::uint32_t length(const Kernel& k, Addr s) {
    std::uint32_t n = 0;
    while (n < kMaxChars && k.mem.u8(s + n) != 0) ++n;
    return n;
}

// Keeps `count` bytes of A from `from` on, moved to the front.
void keep(Kernel& k, std::uint32_t from, std::uint32_t count) {
    if (from != 0 && count != 0) k.mem.copy(k.str_a, k.str_a + from, count);
    k.mem.put8(k.str_a + count, 0);
}

bool same_bytes(const std::string& s, std::span<const std::uint8_t> t) {
    return std::equal(s.begin(), s.end(), t.begin(), t.end(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// --- input -----------------------------------------------------------------

// 6A: the KeyCode of the key held last, 0 none.
void expr_last_key(Kernel& k) { answer(k, key_last_key(k)); }

// BA: the oldest KeyQueue word, a release negated; the poll first fills it.
void expr_key_queue_get(Kernel& k) {
    key_last_key(k);
    answer(k, key_queue_get(k));
}

// 6C int(n): 1 while KeyCode n is held.
void expr_key_down(Kernel& k) { answer(k, key_is_down(k, static_cast<std::uint8_t>(sv_int(k.acc)))); }

// 74: the ShiftMask's low byte.
void expr_key_modifiers(Kernel& k) { answer(k, key_modifiers(k)); }

// 7A: waits for a key and answers its KeyCode.
void expr_wait_key(Kernel& k) { answer(k, key_wait(k)); }

// C4 int(n): the character n (its low byte) as the configured keyboard types it.
void expr_key_layout_char(Kernel& k) { answer(k, key_layout_char(k, static_cast<std::uint8_t>(sv_int(k.acc)))); }

// A2: 0 QWERTY, 1 AZERTY, 2 QWERTZ.
void expr_key_layout(Kernel& k) { answer(k, k.input->layout); }

// 6E int(n): the JoyBits of stick 1 when n is 1, else of stick 0.
void expr_joystick(Kernel& k) { answer(k, key_joystick_state(k, sv_int(k.acc))); }

// --- system queries ----------------------------------------------------------

// 76 int(n): free memory, free handles, free texture memory and the rest.
void expr_system_query(Kernel& k) {
    answer(k, static_cast<std::int32_t>(k.variant->kernel->system_query(k, static_cast<std::uint32_t>(sv_int(k.acc)))));
}

// 78
void expr_const_100(Kernel& k) { answer(k, static_cast<std::int32_t>(vm_const_100(k))); }

// A6
void expr_zero(Kernel& k) { k.acc = 0; }

// A4: the speed index of the start-up calibration.
void expr_cpu_speed(Kernel& k) { answer(k, static_cast<std::int32_t>(vm_cpu_speed(k) & 0xFFFF)); }

// A8: the configuration word.
void expr_config(Kernel& k) { answer(k, static_cast<std::int32_t>(vm_get_config(k) & 0xFFFF)); }

// AC: the frame-rate estimate plus 1, at most 100.
void expr_frame_rate(Kernel& k) {
    // In the frame-synchronised duel every player moves by the agreed rate,
    // already a ScriptValue.
    if (k.duel_mode == 1) {
        k.acc = k.duel_rate;
        return;
    }
    const std::uint32_t rate = k.debug->frame_rate + 1;
    answer(k, static_cast<std::int32_t>(std::min<std::uint32_t>(rate, kFrameRateCap)));
}

// BE: the tick clock; as an integer only its low 26 bits survive.
void expr_ticks(Kernel& k) { answer(k, k.tick_clock.load(std::memory_order_relaxed)); }

// AE raw: the handle offset in the low 16 bits when it names a living entity, else 0.
void expr_alive(Kernel& k) {
    const std::uint32_t h = static_cast<std::uint32_t>(k.acc) & 0xFFFF;
    // Every handle the one validator refuses (not a multiple of 32, a
    // sentinel, past the table, no living entity) answers 0, never a read
    // outside the table.
    k.acc = ent_handle_record(k, h) != 0 ? static_cast<std::int32_t>(h) : 0;
}

// A0 int(n): the drive letter n in capitals; '?' (the current drive) and
// anything below 'A' answer 0.
void expr_drive(Kernel& k) {
    auto c = static_cast<std::uint8_t>(sv_int(k.acc));
    if (c < 'A') {
        k.acc = 0;
        return;
    }
    if (c >= 'a') c = static_cast<std::uint8_t>(c - 0x20);
    answer(k, k.host.files->drive_present(c) ? c : 0);
}

// 9C string A = file name: true when the file is there.
void expr_file_exists(Kernel& k) { k.acc = file_exists(k, expr_string(k, k.str_a), 0) ? kTrue : 0; }

// C2 string A = file name: its size in bytes.
void expr_file_size(Kernel& k) {
    if (file_open(k, expr_string(k, k.str_a), 0) < 0) {
        // A missing file has no size: -1 (after the open error), which no file has.
        answer(k, -1);
        return;
    }
    const std::uint32_t size = file_size_current(k);
    file_close_current(k);
    answer(k, static_cast<std::int32_t>(size));
}

// --- string functions --------------------------------------------------------

// 7C string s (pushed), int(n): the first n mod 256 characters of s.
void expr_left(Kernel& k) {
    const std::int32_t n = sv_int(k.acc);
    expr_pop_string(k, k.str_a);
    // The count's low byte: -1 keeps up to 255 characters.
    const std::uint32_t cut = static_cast<std::uint32_t>(n) & 0xFF;
    if (cut < length(k, k.str_a)) k.mem.put8(k.str_a + cut, 0);
}

// 7E string s (pushed), int(n) as 16 bits: the last n characters of s.
void expr_right(Kernel& k) {
    const std::int32_t n = static_cast<std::int16_t>(sv_int(k.acc));
    expr_pop_string(k, k.str_a);
    const std::uint32_t len = length(k, k.str_a);
    // A negative count gives the empty string, as 0 does, instead of a copy
    // from before the string.
    const std::uint32_t count = n <= 0 ? 0 : std::min(static_cast<std::uint32_t>(n), len);
    keep(k, len - count, count);
}

// 80 string s (pushed), int(start) (pushed), int(n): n characters from
// start (0 the first); a count of 0 or less still gives one.
void expr_mid(Kernel& k) {
    const std::int32_t n = sv_int(k.acc);
    const std::int32_t start = sv_int(expr_pop(k));
    expr_pop_string(k, k.str_a);
    const std::uint32_t len = length(k, k.str_a);
    // A negative start counts from the first character, and a start at or
    // past the end gives the empty string: nothing is read outside s.
    const std::uint32_t from = start < 0 ? 0 : static_cast<std::uint32_t>(start);
    if (from >= len) {
        k.mem.put8(k.str_a, 0);
        return;
    }
    const std::uint32_t want = n <= 0 ? 1 : static_cast<std::uint32_t>(n);
    keep(k, from, std::min(want, len - from));
}

// 82 string A: its length.
void expr_len(Kernel& k) { answer(k, static_cast<std::int32_t>(length(k, k.str_a))); }

// 84 string A: its first byte, 0 for the empty string.
void expr_asc(Kernel& k) { answer(k, k.mem.u8(k.str_a)); }

// 86 int(n): the signed decimal text of n.
void expr_str(Kernel& k) { con_int_to_text(k, sv_int(k.acc), k.str_a); }

// 9A string A: the 16-bit number its text starts with ('$' for hexadecimal).
void expr_val(Kernel& k) { answer(k, con_text_to_int(k, k.str_a, kMaxChars)); }

// 9E int(n): the one-character string of n's low byte (empty for 0).
void expr_chr(Kernel& k) {
    k.mem.put8(k.str_a, static_cast<std::uint8_t>(sv_int(k.acc)));
    k.mem.put8(k.str_a + 1, 0);
}

// AA string text (pushed), string section (pushed), int(n): line n of
// "[section]" in a loaded text; n of 0 or less gives the whole section.
void expr_text_line(Kernel& k) {
    std::int32_t n = sv_int(k.acc);
    expr_pop_string(k, k.str_a);
    expr_pop_string(k, k.str_b);
    const std::string section = expr_string(k, k.str_a), name = expr_string(k, k.str_b);
    k.mem.put8(k.str_a, 0);

    const ResFound f = res_find(k, name);
    if (f.record == 0 || k.mem.get(f.record, Handle::type) != Handle::T_TEXT) return;
    // The text fills its block behind the 16-byte header; a size word that
    // promises more than the block holds is held to the block.
    const std::uint32_t block = std::min(k.mem.u32(f.block), k.mem.get(f.record, Handle::size));
    if (block <= kTextHeader) return;
    const auto text = k.mem.bytes(f.block + kTextHeader, block - kTextHeader);
    const std::size_t end = text.size();

    // "[section]", the name exact and case counting.
    std::size_t p = 0;
    for (;;) {
        while (p < end && text[p] != '[') ++p;
        if (p == end) return;
        ++p;
        const std::size_t close = p + section.size();
        if (close < end && text[close] == ']' && same_bytes(section, text.subspan(p, section.size()))) {
            p = close + 1;
            break;
        }
    }

    std::uint8_t mark = kCR;
    if (n <= 0) {
        mark = '[';
        n = 1;
    }
    // n line ends from the header's own line on; the next section first
    // means there are fewer lines.
    while (n > 0) {
        if (p == end || text[p] == '[') return;
        if (text[p++] == kCR) --n;
    }
    if (p < end && text[p] == kLF) ++p;
    if (p < end && text[p] == '[') return;

    // Up to the end mark or the end of the text, cut at 255 characters.
    std::uint32_t out = 0;
    for (; p < end && text[p] != mark && out < kMaxChars; ++p, ++out) k.mem.put8(k.str_a + out, text[p]);
    k.mem.put8(k.str_a + out, 0);
}

// BC: the empty string (the string service clears A's first word).
void expr_empty_string(Kernel& k) { k.mem.put32(k.str_a, 0); }

// The next queued message of the running entity.
void expr_receive_message(Kernel& k) { k.acc = k.cur_entity ? ent_receive_message(k, vm_ctx(k)) : 0; }

}  // namespace orvane

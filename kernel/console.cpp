// The console: the text conversions of the printing opcodes and the string
// codes, its colours, the script-error report and the debug aids (the
// entity inspector, the configuration overlay, the profiler keys and the
// screenshot).
#include "kernel/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "kernel/arena.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "core/error.h"
#include "kernel/expr.h"
#include "kernel/file.h"
#include "kernel/input.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/console_state.h"
#include "kernel/variant.h"
#include "kernel/vm.h"
#include "engine/colour.h"

namespace orvane {

std::unique_ptr<ConsoleState> con_new_state() { return std::make_unique<ConsoleState>(); }
std::unique_ptr<DebugState> con_new_debug_state() { return std::make_unique<DebugState>(); }

void con_int_to_text(Kernel& k, std::int32_t n, Addr dst) {
    // The text is made here, digits by division from the last, then
    // written whole: the magnitude in 32 unsigned bits, so that
    // -2,147,483,648 has one too.
    std::uint8_t text[12];
    std::uint8_t* p = text + sizeof text;
    *--p = 0;
    std::uint32_t u = static_cast<std::uint32_t>(n);
    if (n < 0) u = 0u - u;
    do {
        *--p = static_cast<std::uint8_t>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (n < 0) *--p = '-';
    const auto len = static_cast<std::uint32_t>(text + sizeof text - p);
    Memory& m = k.mem;
    if (m.mapped(dst, len)) {
        std::memcpy(m.bytes(dst, len).data(), p, len);
        return;
    }
    // Past the end of its region: byte by byte, so that the fault is at
    // the first byte that has nowhere to go.
    for (std::uint32_t i = 0; i < len; ++i) m.put8(dst + i, p[i]);
}

std::int32_t con_text_to_int(const Kernel& k, Addr src, std::uint32_t limit) {
    const Memory& m = k.mem;
    std::uint32_t i = 0;
    const auto next = [&]() -> std::uint8_t { return i < limit ? m.u8(src + i) : 0; };
    const bool negative = next() == '-';
    if (negative) ++i;
    std::uint16_t value = 0;
    if (next() == '$') {
        ++i;
        for (;; ++i) {
            const std::uint8_t c = next();
            std::uint8_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint8_t>(c - '0');
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint8_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint8_t>(c - 'a' + 10);
            else break;
            value = static_cast<std::uint16_t>(value * 16u + d);
        }
    } else {
        for (std::uint8_t c = next(); c >= '0' && c <= '9'; ++i, c = next())
            value = static_cast<std::uint16_t>(value * 10u + (c - '0'));
    }
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

void con_op_set_ink(Kernel& k) { k.con->ink = static_cast<std::uint8_t>(expr_eval_int(k)); }
void con_op_set_paper(Kernel& k) { k.con->paper = static_cast<std::uint8_t>(expr_eval_int(k)); }

// --- the error report ------------------------------------------------------

namespace {

// The stored messages, code page 437: a blank pair in 03 and 0x82 for the
// accented e are part of the text. Entry 53 is the empty string.
constexpr std::array<std::string_view, kErrorMessages> kMessages = {
    "...",  // 00
    "open : ",  // 01
    "not enough handle",  // 02
    "Erreur  fatale,microprocesseur fondu",  // 03
    "Erreur fatale, l'ecran va exploser",  // 04
    "trop d'entites vivantes",  // 05
    "programme main attendu",  // 06
    "write",  // 07
    "create",  // 08
    "del",  // 09
    "insert face overflow",  // 0A
    "program memory overflow",  // 0B
    "entity memory overflow",  // 0C
    "read",  // 0D
    "close",  // 0E
    "No d'item trop grand",  // 0F
    "No d'item ent trop grand",  // 10
    "No de musique trop grand",  // 11
    "Interdit : Vecteur pour forme",  // 12
    "trop de programmes d'entites",  // 13
    "Interdit:vecteur multiple",  // 14
    "Live without load : ",  // 15
    "d\x82" "bordement de FENLIST",  // 16
    "index tableau n\x82" "gatif",  // 17
    "index tableau trop grand",  // 18
    "near/view/approach interdit",  // 19
    "pointeur tableau non alloue",  // 1A
    "him invalid - read/short -",  // 1B
    "him for killed - read/short -",  // 1C
    "him invalid - read/int -",  // 1D
    "him for killed - read/int -",  // 1E
    "him invalid - write/short -",  // 1F
    "him for killed - write/short -",  // 20
    "him invalid - write/int -",  // 21
    "him for killed - write/int -",  // 22
    "Impossible malloc",  // 23
    "Incorrect mfree",  // 24
    "String too long for obj",  // 25
    "Put overflow for obj",  // 26
    "Incorrect entry for obj",  // 27
    "Entity stack overflow",  // 28
    "Entity stack is empty",  // 29
    "Too many rooms",  // 2A
    "him invalid - read/long -",  // 2B
    "him for killed - read/long -",  // 2C
    "him invalid - write/long -",  // 2D
    "him for killed - write/long -",  // 2E
    "scsky entity killed",  // 2F
    "him for killed - in getobj -",  // 30
    "him invalid - in getobj -",  // 31
    "incorrect entity/load name:",  // 32
    "entity for proc not loaded:",  // 33
    "call to invalid proc",  // 34
    "",  // 35
};

}  // namespace

std::string_view con_error_message(int n) {
    if (n < 0 || n >= kErrorMessages) return {};
    return kMessages[static_cast<std::size_t>(n)];
}

void con_report_error(Kernel& k, KernelError n, std::int32_t item) {
    const int code = static_cast<int>(n);
    // The background turns red and stays so until the next palette change.
    pal_edit_shown(k, [](PaletteBytes& p) { p[0] = 32; });
    // The name that caused the error moves to the second accumulator.
    expr_swap(k.str_a, k.str_b);

    std::string line = "Error " + std::to_string(code) + ":" + std::string(con_error_message(code));
    if (code == 0x01 || code == 0x32) line += k.file_name;  // the last name given to file_open
    if (n == KernelError::LiveWithoutLoad || n == KernelError::ProcNotLoaded) line += expr_string(k, k.str_b);
    const bool item_error = code >= 0x0F && code <= 0x11;
    // The him errors show the handle that failed the check.
    const bool him_error = (code >= 0x1B && code <= 0x22) || (code >= 0x2B && code <= 0x2E) || code == 0x30 ||
                           code == 0x31;
    if (him_error && item >= 0) {
        line += ' ';
        line += std::to_string(item);
    }

    // An entity that is no longer alive is shown as none.
    const Addr rec = k.cur_entity != 0 ? ent_handle_record(k, k.cur_entity - k.arena.table) : 0;
    // The report's lines are drawn, then shown together; a game that
    // reports in a loop pays for each character drawn as for an opcode.
    con_gather_cells(k);
    try {
        if (rec != 0) {
            Memory& m = k.mem;
            const Addr ctx = mem_object(k, rec);
            con_print_at(k, 0, 0, line);
            con_print_at(k, 0, 1, "  TYP:" + con_entity_name(k, ctx));
            con_print_at(k, 0, 2, "  ENT:" + std::to_string(ent_script_handle(k, rec)));
            con_print_at(k, 0, 3, "  POS:" + std::to_string(k.pc - m.get(ctx, Entity::program)));
            con_print_at(k, 0, 4, " BASE=" + std::to_string(ctx) + (ctx == k.main_ctx ? " (main) " : ""));
            if (item_error) con_print_at(k, 0, 5, " ITEM=" + std::to_string(item));
        } else {
            con_print_at(k, 0, 0, line + "?????");
            con_print_at(k, 0, 2, "  ENT:?????");
        }
    } catch (...) {
        con_show_gathered(k);
        throw;
    }
    vm_charge(k, con_show_gathered(k));
    // The log keeps one line per report: line 0, with the item number that
    // the screen shows below it.
    if (item_error && item >= 0) line += " ITEM=" + std::to_string(item);
    k.host.log->log(line);

    k.host.log->error_reported(n);
    for (;;) {
        const std::uint8_t key = key_wait(k);
        if (key == KEY_ESC) vm_abort(k);
        if (key == KEY_ENTER) return;
    }
}

// --- the debug aids --------------------------------------------------------

namespace {

constexpr std::uint32_t kShotBuffer = 800;
constexpr std::string_view kRowEnd = "        ";

// The running lines of the debug displays: on the console, and in the log
// for a run without a screen.
void show_row(Kernel& k, int row, const std::string& text) {
    con_print_at(k, 0, row, text + std::string(kRowEnd));
    k.host.log->log(text);
}

// Palette colour 0 turns red while a debug display is up; the old colour
// comes back afterwards (the error report leaves it red).
struct Colour0 {
    std::array<std::uint8_t, 3> rgb{};
};

Colour0 colour0_red(Kernel& k) {
    Colour0 c;
    pal_edit_shown(k, [&](PaletteBytes& p) {
        std::copy_n(p.begin(), 3, c.rgb.begin());
        p[0] = 32;
    });
    return c;
}

void colour0_restore(Kernel& k, const Colour0& c) {
    pal_edit_shown(k, [&](PaletteBytes& p) { std::copy_n(c.rgb.begin(), 3, p.begin()); });
}

void wait_debug_release(Kernel& k) {
    while (k.debug_key != 0) {
        k.host.input->io_scan(k);
        if (k.debug_key == 0) break;
        k.host.input->io_idle(k);
    }
}

void wait_debug_key(Kernel& k) {
    while (k.debug_key == 0) {
        k.host.input->io_scan(k);
        if (k.debug_key != 0) break;
        k.host.input->io_idle(k);
    }
}

// The screenshot's output: bytes gather in an 800-byte buffer of the kernel
// and go to the current file when it is full; the first failed write stops
// the rest (the file bridge has reported it).
struct ShotWriter {
    Kernel& k;
    Addr buf;
    std::uint32_t used = 0;
    bool failed = false;

    void put(std::uint8_t b) {
        if (used == kShotBuffer) flush();
        if (failed) return;
        k.mem.put8(buf + used++, b);
    }
    void flush() {
        if (used != 0 && !failed && file_write(k, buf, used) == -1) failed = true;
        used = 0;
    }
};

}  // namespace

std::string con_entity_name(const Kernel& k, Addr ctx) {
    std::string name;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint8_t c = k.mem.u8(ctx + Entity::kOwnName + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

// --- the entity inspector and the configuration overlay ---

void con_show_entity(Kernel& k, Addr record) {
    Memory& m = k.mem;
    const Colour0 saved = colour0_red(k);
    // A record that is no live entity (any more) shows nothing, but the
    // display still waits for its keys.
    if (record != 0 && ent_handle_record(k, record - k.arena.table) == record) {
        const Addr ctx = mem_object(k, record);
        const Addr prog = m.get(ctx, Entity::program);
        const Addr pc = m.get(ctx, Entity::pc);
        const std::uint8_t state = m.get(ctx, Entity::state), flags = m.get(ctx, Entity::flags);

        std::string row = con_entity_name(k, ctx);
        row.resize(std::max<std::size_t>(row.size(), 10), ' ');
        row += std::to_string(ent_script_handle(k, record));
        if (state & Entity::FREEZE) row += " FREEZE";
        if (state & Entity::SLEEP) row += " SLEEP";
        if (state & Entity::HALT) row += " HALT";
        row += " flags=";
        const auto letter = [&](std::uint8_t bit, char c) {
            row.push_back(flags & bit ? c : static_cast<char>(c - 'A' + 'a'));
        };
        letter(Entity::F_MESSAGE, 'I');
        letter(Entity::F_ACCEPTS, 'M');
        letter(Entity::F_SENSITIVE, 'F');
        letter(Entity::F_BEFORE, 'B');
        letter(Entity::F_AFTER, 'A');
        row += " token:" + (m.mapped(pc, 1) ? std::to_string(m.u8(pc)) : std::string("?"));
        row += " at:" + std::to_string(pc - prog);
        show_row(k, 0, row);

        const Addr own = ctx + Entity::kOwnObj;
        show_row(k, 1,
                 "cx=" + std::to_string(sv_int(m.get(own, Obj::x))) + "  cy=" + std::to_string(sv_int(m.get(own, Obj::y))) +
                     "  cz=" + std::to_string(sv_int(m.get(own, Obj::z))));
        show_row(k, 2,
                 "acx=" + std::to_string(m.get(own, Obj::ax)) + "  acy=" + std::to_string(m.get(own, Obj::ay)) +
                     "  acz=" + std::to_string(m.get(own, Obj::az)));
        const Addr speed = own + Entity::kSpeed;
        show_row(k, 3,
                 "dx=" + std::to_string(m.s16(speed)) + "  dy=" + std::to_string(m.s16(speed + 2)) +
                     "  dz=" + std::to_string(m.s16(speed + 4)));
        show_row(k, 4,
                 "action=" + std::to_string(m.get(ctx, Entity::action)) +
                     "  class=" + std::to_string(m.get(ctx, Entity::klass)) +
                     "  par1=" + std::to_string(sv_int(m.get(ctx, Entity::par1))) +
                     "  par2=" + std::to_string(sv_int(m.get(ctx, Entity::par2))));
        show_row(k, 5, "free:" + std::to_string(k.variant->kernel->system_query(k, 0)));
    }
    wait_debug_release(k);
    wait_debug_key(k);
    colour0_restore(k, saved);
}

void con_inspect_entities(Kernel& k) {
    Memory& m = k.mem;
    const Addr head = mem_record(k, Handle::ENT_HEAD), tail = mem_record(k, Handle::ENT_TAIL);
    if (m.get(head, Handle::next) == tail) return;
    Addr at = head;  // before the first
    for (;;) {
        wait_debug_key(k);
        if (k.debug_key == 'e') {
            at = m.get(at, Handle::next);
            if (at == tail) at = m.get(head, Handle::next);
        } else if (k.debug_key == 'r') {
            at = m.get(at, Handle::prev);
            if (at == head) at = m.get(tail, Handle::prev);
        } else {
            return;
        }
        con_show_entity(k, at);
    }
}

void con_show_config(Kernel& k) {
    const Colour0 saved = colour0_red(k);
    show_row(k, 0,
             "config=" + std::to_string(k.theconfig) + " mip=" + std::to_string(k.speed_index) +
                 " cdspeed=" + std::to_string(k.cd_rate / 1000) + " sound=" + std::string(1, k.host.audio->sound_setting()));
    show_row(k, 1,
             "free mem=" + std::to_string(k.variant->kernel->system_query(k, 0)) + "  free tex=" + std::to_string(k.variant->kernel->system_query(k, 4)));
    wait_debug_release(k);
    colour0_restore(k, saved);
}

void con_debug_keys(Kernel& k) {
    DebugState& d = *k.debug;
    ++d.prof_frames;
    if (d.prof_overlay && d.prof_total.load(std::memory_order_relaxed) != 0)
        con_print_at(k, 0, 0, std::to_string(d.frame_rate));
    switch (k.debug_key) {
        case 'o': vm_profiler_reset(k); break;
        case 'i':
            // One toggle per key press: the key is used up.
            d.prof_overlay ^= 1;
            k.debug_key = 0;
            break;
        default: break;  // 'p' has no action
    }
}


std::string con_screenshot_name(std::uint8_t number) {
    std::string name = "PAGE_00.PCX";
    name[5] = static_cast<char>('0' + number / 10 % 10);
    name[6] = static_cast<char>('0' + number % 10);
    return name;
}

void con_screenshot(Kernel& k) {
    if (k.debug_key != 's') return;
    DebugState& d = *k.debug;
    // The first free name from the last one used. Past 99 the count starts
    // again at 00, and when all hundred exist no screenshot is taken.
    bool found = false;
    for (int tries = 0; tries < 100 && !found; ++tries) {
        if (!file_exists(k, con_screenshot_name(d.shot_number), 0)) found = true;
        else d.shot_number = static_cast<std::uint8_t>((d.shot_number + 1) % 100);
    }
    if (!found) {
        k.host.log->log("screenshot: PAGE_00.PCX to PAGE_99.PCX all exist");
        wait_debug_release(k);
        return;
    }
    // The script's current file stays its own: the screenshot works on a
    // file of its own and puts the script's handle back afterwards.
    const std::int16_t script_file = k.file_current;
    if (file_create(k, con_screenshot_name(d.shot_number)) >= 0) {
        if (d.shot_buffer == 0) d.shot_buffer = k.static_alloc(kShotBuffer);
        ShotWriter out{k, d.shot_buffer};
        const std::uint16_t w = k.logical.width, h = k.logical.height;

        std::array<std::uint8_t, 128> header{};
        header[0] = 10;  // manufacturer
        header[1] = 5;   // version
        header[2] = 1;   // run-length coding
        header[3] = 8;   // bits per pixel
        const auto put16 = [&header](std::size_t at, std::uint32_t v) {
            header[at] = static_cast<std::uint8_t>(v);
            header[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        put16(8, w - 1u);
        put16(10, h - 1u);
        put16(12, w);
        put16(14, h);
        header[65] = 1;  // planes
        put16(66, w);    // bytes per line
        put16(68, 1);    // palette info
        for (const std::uint8_t b : header) out.put(b);

        // The display in the 320-wide modes, the work screen at 640 x 480
        // (and wherever no display is known).
        const bool logical = k.hires || k.physical.pixels == 0;
        const Addr pixels = logical ? k.logical.pixels : k.physical.pixels;
        const std::uint32_t pitch = logical ? k.logical.pitch : k.physical.pitch;
        for (std::uint32_t y = 0; y < h && !out.failed; ++y) {
            const Addr row = pixels + y * pitch;
            // A row outside the screen's memory is written black.
            const bool readable = pixels != 0 && k.mem.mapped(row, w);
            std::uint32_t x = 0;
            while (x < w) {
                const std::uint8_t v = readable ? k.mem.u8(row + x) : 0;
                std::uint32_t run = 1;
                while (run < 63 && x + run < w && (readable ? k.mem.u8(row + x + run) : 0) == v) ++run;
                if (run >= 2) {
                    out.put(static_cast<std::uint8_t>(0xC0 + run));
                    out.put(v);
                } else if ((v & 0xC0) == 0xC0) {
                    out.put(0xC1);
                    out.put(v);
                } else {
                    out.put(v);
                }
                x += run;
            }
        }

        out.put(0x0C);
        const PaletteBytes palette = pal_shown(k);
        for (const std::uint8_t c : palette) out.put(static_cast<std::uint8_t>(c * 4));
        out.flush();
        file_close_current(k);
    }
    k.file_current = script_file;
    wait_debug_release(k);
}

}  // namespace orvane

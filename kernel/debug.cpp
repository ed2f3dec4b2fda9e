#include "kernel/debug.h"

#include <algorithm>
#include <array>
#include <string>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/file.h"
#include "kernel/input.h"
#include "kernel/kernel.h"

namespace orvane {

namespace {

constexpr std::array<std::string_view, kProfSections> kProfLabels = {
    "Kernel        :", "Obj & screens :", "Collide       :", "Screen copy   :", "2D sprites    :",
    " 3D texture :",   " 3D scanline:",   " 3D contour :",   " 3D various :",   " 3D vertex  :",
    " 3D faces   :",   " 3D objtoobj:",   " 3D light   :",
};

constexpr std::uint32_t kTicksPerSecond = 60;
constexpr std::uint32_t kShotBuffer = 800;
constexpr std::uint32_t kPaletteBytes = 768;
constexpr std::string_view kRowEnd = "        ";

// The running lines of the debug displays: on the console, and in the log
// for a run without a screen.
void show_row(Kernel& k, int row, const std::string& text) {
    con_print_at(k, 0, row, text + std::string(kRowEnd));
    k.host->log(text);
}

// Palette colour 0 turns red while a debug display is up; the old colour
// comes back afterwards (the error report leaves it red).
struct Colour0 {
    std::array<std::uint8_t, 3> rgb{};
    bool saved = false;
};

Colour0 colour0_red(Kernel& k) {
    Colour0 c;
    if (const Addr p = pal_displayed(k); p != 0) {
        k.mem.read(p, c.rgb);
        c.saved = true;
        k.mem.put8(p, 32);
    }
    spr_build_colour_tables(k);
    return c;
}

void colour0_restore(Kernel& k, const Colour0& c) {
    if (!c.saved) return;
    if (const Addr p = pal_displayed(k); p != 0) k.mem.write(p, c.rgb);
    spr_build_colour_tables(k);
}

void wait_debug_release(Kernel& k) {
    while (k.debug_key != 0) {
        k.host->io_scan(k);
        if (k.debug_key == 0) break;
        k.host->io_idle(k);
    }
}

void wait_debug_key(Kernel& k) {
    while (k.debug_key == 0) {
        k.host->io_scan(k);
        if (k.debug_key != 0) break;
        k.host->io_idle(k);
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

std::string_view vm_profiler_label(ProfSection s) {
    const auto i = static_cast<std::size_t>(s);
    return i < kProfLabels.size() ? kProfLabels[i] : std::string_view{};
}

std::string con_entity_name(const Kernel& k, Addr ctx) {
    std::string name;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint8_t c = k.mem.u8(ctx + Entity::kOwnName + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

void con_print_at(Kernel& k, int column, int row, std::string_view text) {
    // The console's glyph writer draws here once the text output is built.
    if (k.debug.on_print) k.debug.on_print(column, row, text);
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
        show_row(k, 5, "free:" + std::to_string(vm_system_query(k, 0)));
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
                 " cdspeed=" + std::to_string(k.cd_rate / 1000) + " sound=" + std::string(1, k.host->sound_setting()));
    show_row(k, 1,
             "free mem=" + std::to_string(vm_system_query(k, 0)) + "  free tex=" + std::to_string(vm_system_query(k, 4)));
    wait_debug_release(k);
    colour0_restore(k, saved);
}

void con_debug_keys(Kernel& k) {
    DebugState& d = k.debug;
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

// --- the frame-rate meter ---

void vm_frame_meter_reset(Kernel& k) { k.debug.frame_meter_warmup = 8; }

void vm_frame_meter_update(Kernel& k) {
    DebugState& d = k.debug;
    const auto now = static_cast<std::uint32_t>(k.tick_clock.load(std::memory_order_relaxed));
    const std::uint32_t i = k.frame_meter_index % d.frame_stamps.size();
    std::uint32_t delta = now - d.frame_stamps[i];
    if (delta == 0) delta = 1;
    d.frame_stamps[i] = now;
    k.frame_meter_index = (i + 1) % d.frame_stamps.size();
    if (d.frame_meter_warmup != 0) {
        --d.frame_meter_warmup;
        return;
    }
    d.frame_rate = kTicksPerSecond * 8 / delta + 1;
}

// --- the profiler ---

void vm_profiler_reset(Kernel& k) {
    DebugState& d = k.debug;
    d.prof_sampling.store(false);
    for (auto& c : d.prof_counters) c.store(0);
    d.prof_total.store(0);
    d.prof_frames = 0;
    d.prof_section.store(static_cast<std::uint8_t>(ProfSection::Kernel));
    d.prof_sampling.store(true);
}

void vm_profiler_sample(Kernel& k) {
    DebugState& d = k.debug;
    if (!d.prof_sampling.load(std::memory_order_relaxed)) return;
    const std::uint8_t s = d.prof_section.load(std::memory_order_relaxed);
    if (s < kProfSections) d.prof_counters[s].fetch_add(1, std::memory_order_relaxed);
    d.prof_total.fetch_add(1, std::memory_order_relaxed);
}

// --- the screenshot ---

std::string con_screenshot_name(std::uint8_t number) {
    std::string name = "PAGE_00.PCX";
    name[5] = static_cast<char>('0' + number / 10 % 10);
    name[6] = static_cast<char>('0' + number % 10);
    return name;
}

void con_screenshot(Kernel& k) {
    if (k.debug_key != 's') return;
    DebugState& d = k.debug;
    // The first free name from the last one used. Past 99 the count starts
    // again at 00, and when all hundred exist no screenshot is taken.
    bool found = false;
    for (int tries = 0; tries < 100 && !found; ++tries) {
        if (!file_exists(k, con_screenshot_name(d.shot_number), 0)) found = true;
        else d.shot_number = static_cast<std::uint8_t>((d.shot_number + 1) % 100);
    }
    if (!found) {
        k.host->log("screenshot: PAGE_00.PCX to PAGE_99.PCX all exist");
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
        const Addr palette = pal_displayed(k);
        for (std::uint32_t i = 0; i < kPaletteBytes; ++i)
            out.put(static_cast<std::uint8_t>(palette != 0 ? k.mem.u8(palette + i) * 4 : 0));
        out.flush();
        file_close_current(k);
    }
    k.file_current = script_file;
    wait_debug_release(k);
}

}  // namespace orvane

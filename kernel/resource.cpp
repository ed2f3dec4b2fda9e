// Programs, texts, pictures and items: finding, loading and unloading them
// in the arena (the packed data files they may come in are read by
// kernel/resource_unpack.cpp).
#include "kernel/resource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#include <string>

#include "engine/image_item.h"
#include "kernel/arena.h"
#include "kernel/collision.h"
#include "kernel/console.h"
#include "kernel/console_state.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/file.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/vm.h"
#include "sound/mixer.h"

namespace orvane {

namespace {

constexpr std::uint32_t kPictureSlot = 16, kPictureItem = 20;
constexpr std::uint32_t kPcxHeader = 128, kPcxBuffer = 800, kPalette = 768;
constexpr ResName kMain = {'m', 'a', 'i', 'n', 0, 0, 0, 0};

bool is_resource_type(std::uint8_t t) {
    return t == Handle::T_PROGRAM || t == Handle::T_TEXT || t == Handle::T_PICTURE;
}

ResName name_at(const Memory& m, Addr a) {
    ResName n;
    m.read(a, n);
    return n;
}

std::string name_string(const ResName& n) {
    std::string s;
    for (std::uint8_t c : n) {
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

// A name with a zero byte inside names no file: refused as a file that
// cannot be opened. A longer name opens its whole file and keeps its first
// 8 characters as the resource name.
bool name_fits(Kernel& k, std::string_view base, std::string_view file) {
    if (base.find('\0') == std::string_view::npos) return true;
    k.file_name = std::string(file);
    con_report_error(k, KernelError::Open);
    return false;
}

void write_block_header(Kernel& k, Addr block, std::uint32_t size, const ResName& name) {
    Memory& m = k.mem;
    m.put32(block, size);
    m.put16(block + 4, 0);
    m.put16(block + 6, 0);
    m.write(block + 8, name);
}

// Reads exactly n bytes of the current file; a short read is the file's
// fault and reported like a failed one.
bool read_exact(Kernel& k, Addr dst, std::uint32_t n) {
    const std::int32_t got = file_read_current(k, dst, n);
    if (got < 0) return false;  // reported by the bridge
    if (static_cast<std::uint32_t>(got) == n) return true;
    con_report_error(k, KernelError::Read);
    return false;
}

bool inside(Addr p, Addr start, std::uint32_t size) { return p >= start && p - start < size; }

// The header is trusted by nothing that runs later, so it is checked here:
// every self-relative offset and item slot must land inside the image, and
// the entity's stack and queue must be addressable by 16-bit offsets. `why`
// names the first field that fails.
bool program_sane(const Memory& m, Addr prog, std::uint32_t size, std::string& why) {
    char line[112];
    const auto outside = [&](const char* field, std::int32_t offset) {
        std::snprintf(line, sizeof line, "%s offset %d lands outside the %u-byte image", field,
                      static_cast<int>(offset), static_cast<unsigned>(size));
        why = line;
        return false;
    };
    const std::uint32_t n = m.get(prog, Program::item_count);
    if (size < Program::kSlots + 4ull * n) {
        std::snprintf(line, sizeof line, "item count %u has more slots than the %u-byte image holds",
                      static_cast<unsigned>(n), static_cast<unsigned>(size));
        why = line;
        return false;
    }
    if (!inside(Program::resolve(m, prog, Program::main_code), prog, size))
        return outside("main code", m.get(prog, Program::main_code));
    static constexpr std::pair<Field<std::int32_t>, const char*> kHandlers[] = {
        {Program::before, "before handler"}, {Program::after, "after handler"}, {Program::message, "message handler"}};
    for (const auto& [f, field] : kHandlers)
        if (m.get(prog, f) != 0 && !inside(Program::resolve(m, prog, f), prog, size)) return outside(field, m.get(prog, f));
    for (std::uint32_t i = 0; i < n; ++i) {
        const Addr slot = prog + Program::kSlots + 4 * i;
        if (!inside(slot + static_cast<Addr>(m.s32(slot)), prog, size)) {
            const std::string item = "item " + std::to_string(i);
            return outside(item.c_str(), m.s32(slot));
        }
    }
    const std::uint32_t s = m.get(prog, Program::stack_size), q = m.get(prog, Program::queue_size);
    if (s % 4 == 0 && q % 4 == 0 && Entity::kHeaderSize + s + q <= 32767) return true;
    std::snprintf(line, sizeof line, "stack size %u and message queue size %u %s", static_cast<unsigned>(s),
                  static_cast<unsigned>(q), s % 4 != 0 || q % 4 != 0 ? "are not both multiples of 4" : "pass 16-bit offsets");
    why = line;
    return false;
}

Addr load_program(Kernel& k, std::string_view name) {
    const std::string file = std::string(name) + "." + k.prog_ext + "o";
    if (!name_fits(k, name, file)) return 0;
    if (file_open(k, file, 0) < 0) return 0;
    Memory& m = k.mem;
    const Addr hdr = k.statics.load_buf;
    if (!read_exact(k, hdr, Program::kLoadHeader)) {
        file_close_current(k);
        return 0;
    }
    bool same = true;
    // The header's name field holds 8 characters: a longer file name is
    // compared over its first 8.
    for (std::size_t i = 0; i < name.size() && i < 8; ++i)
        same = same && m.u8(hdr + Program::kName + i) == static_cast<std::uint8_t>(name[i]);
    if (name.size() < 7) same = same && m.u8(hdr + Program::kName + name.size()) == 0;
    if (!same) con_report_error(k, KernelError::BadLoadName);  // and the load goes on

    const std::uint32_t size = m.get(hdr, Program::image_size);
    const std::uint32_t file_bytes = file_size_current(k);
    if (size < Program::kSlots || size > file_bytes) {
        char line[128];
        std::snprintf(line, sizeof line, "%s header: image size %u is outside %u to the file's %u bytes",
                      file.c_str(), static_cast<unsigned>(size), static_cast<unsigned>(Program::kSlots),
                      static_cast<unsigned>(file_bytes));
        k.host.log->log(line);
        con_report_error(k, KernelError::Read);
        file_close_current(k);
        return 0;
    }
    file_seek(k, k.file_current, Program::kLoadHeader);
    if (name_at(m, hdr + Program::kName) == kMain) res_reset_kernel(k, m.get(hdr, Program::extra_handles));

    const Alloc a = mem_alloc(k, size, Handle::T_PROGRAM);
    if (a.record == 0) {
        file_close_current(k);
        return 0;
    }
    m.copy(a.block, hdr, Program::kLoadHeader);
    const bool whole = read_exact(k, a.block + Program::kLoadHeader, size - Program::kLoadHeader);
    file_close_current(k);
    if (!whole) {
        mem_free(k, a.record);
        return 0;
    }
    if (std::string why; !program_sane(m, a.block, size, why)) {
        mem_free(k, a.record);
        k.host.log->log(file + " header: " + why);
        con_report_error(k, KernelError::Read);
        return 0;
    }
    return a.block;
}

Addr load_text(Kernel& k, std::string_view name) {
    const std::string file = std::string(name) + ".to";
    if (!name_fits(k, name, file)) return 0;
    if (file_open(k, file, 0) < 0) return 0;
    const std::uint64_t size = file_size_current(k);
    if (size + 16 > 0xFFFFFFFFull) {
        con_report_error(k, KernelError::ImpossibleMalloc);
        file_close_current(k);
        return 0;
    }
    const Alloc a = mem_alloc(k, static_cast<std::uint32_t>(size + 16), Handle::T_TEXT);
    if (a.record == 0) {
        file_close_current(k);
        return 0;
    }
    write_block_header(k, a.block, static_cast<std::uint32_t>(size + 16), res_base_name(name));
    const bool whole = read_exact(k, a.block + 16, static_cast<std::uint32_t>(size));
    file_close_current(k);
    if (!whole) {
        mem_free(k, a.record);
        return 0;
    }
    return a.block;
}

// The PCX reader's 800-byte window on the current file.
struct PcxReader {
    Kernel& k;
    Addr buf;
    std::uint32_t have = 0, at = 0;
    bool failed = false, ended = false;

    // `end_ok`: the file may end here (the palette) without being at fault.
    bool next(std::uint8_t& b, bool end_ok = false) {
        if (at == have) {
            const std::int32_t got = file_read_current(k, buf, kPcxBuffer);
            if (got == 0 && end_ok) {
                ended = true;
                return false;
            }
            if (got <= 0) {
                // A file that ends inside its pixels holds no whole picture: refused as a failed read.
                if (got == 0) con_report_error(k, KernelError::Read);
                failed = true;
                return false;
            }
            have = static_cast<std::uint32_t>(got);
            at = 0;
        }
        b = k.mem.u8(buf + at++);
        return true;
    }
};

Addr load_picture(Kernel& k, std::string_view file) {
    const std::string_view base = file.substr(0, file.find('.'));
    if (!name_fits(k, base, file)) return 0;
    if (file_open(k, file, 0) < 0) return 0;
    Memory& m = k.mem;
    const Addr hdr = k.statics.load_buf;
    if (!read_exact(k, hdr, kPcxHeader)) {
        file_close_current(k);
        return 0;
    }
    const std::uint32_t w = m.u16(hdr + 8) + 1u, h = m.u16(hdr + 10) + 1u;
    const std::uint64_t pixels = std::uint64_t{w} * h;
    const std::uint64_t size = pixels + 1024 + 16;
    if (size > 0xFFFFFFFFull) {
        con_report_error(k, KernelError::ImpossibleMalloc);
        file_close_current(k);
        return 0;
    }
    const Alloc a = mem_alloc(k, static_cast<std::uint32_t>(size), Handle::T_PICTURE | Handle::ZERO_FILL);
    if (a.record == 0) {
        file_close_current(k);
        return 0;
    }
    write_block_header(k, a.block, static_cast<std::uint32_t>(size), res_base_name(file));
    m.put32(a.block + kPictureSlot, kPictureItem - kPictureSlot);
    const Addr item = a.block + kPictureItem;
    m.set(item, ImageItem::kind, Item::IMAGE);
    m.set(item, ImageItem::width, static_cast<std::uint16_t>(w));
    m.set(item, ImageItem::height, static_cast<std::uint16_t>(h));

    PcxReader in{k, k.statics.load_buf + kPcxHeader};
    const std::span<std::uint8_t> out = m.bytes(item + ImageItem::kPixels, static_cast<std::uint32_t>(pixels) + kPalette);
    std::size_t o = 0;
    for (std::uint32_t row = 0; row < h && !in.failed; ++row) {
        std::uint32_t want = w;
        while (want > 0) {
            std::uint8_t b;
            if (!in.next(b)) break;
            if ((b & 0xC0) == 0xC0) {
                // A run never passes the end of its row.
                std::uint32_t c = b & 0x3F;
                std::uint8_t v;
                if (!in.next(v)) break;
                if (c > want) c = want;
                std::memset(out.data() + o, v, c);
                o += c;
                want -= c;
            } else {
                out[o++] = b;
                --want;
            }
        }
    }
    // A palette cut short keeps zeros for its missing bytes.
    std::uint8_t marker;
    if (!in.failed) in.next(marker, true);
    for (std::uint32_t i = 0; i < kPalette && !in.failed && !in.ended; ++i) in.next(out[o + i], true);
    file_close_current(k);
    if (in.failed) {
        mem_free(k, a.record);
        return 0;
    }
    return a.block;
}

void unload_one(Kernel& k, std::string_view name, std::uint8_t mode) {
    // Unloading "main" by name, in any mode, leaves the kernel as its entity's death does.
    if (res_name(name) == kMain) vm_abort(k);
    const ResFound f = res_find(k, name);
    if (f.record == 0) return;
    Memory& m = k.mem;
    k.unloaded_flag = 1;
    const ResName rn = name_at(m, f.block + Program::kName);
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        const Addr ctx = mem_object(k, r);
        if (name_at(m, ctx + Entity::kOwnName) != rn) return;
        if (mode == 2) res_halt_for_reload(k, ctx, f.block);
        else ent_kill(k, ent_script_handle(k, r), mode == 1 ? 0 : 1);
    });
    mem_free(k, f.record);
}

}  // namespace

void res_halt_for_reload(Kernel& k, Addr ctx, Addr prog) {
    Memory& m = k.mem;
    const std::uint8_t st = m.get(ctx, Entity::state);
    if (st & Entity::HALT) return;
    ent_set_state(m, ctx, Entity::HALT);
    // An entity that halts itself stops here: its code is about to be freed.
    // The counter it stops at is rebased with the rest when the program
    // comes back.
    if (k.cur_entity != 0 && ctx == vm_ctx(k)) k.yield = true;
    const std::uint32_t size = m.get(prog, Program::image_size);
    ent_for_each_obj(k, ctx, [&](Addr o) {
        const Addr item = m.get(o, Obj::item);
        if (item >= prog && item - prog <= size)
            m.set(o, Obj::draw_flags, static_cast<std::uint8_t>(m.get(o, Obj::draw_flags) | Obj::DF_RELOAD));
    });
}

ResName res_name(std::string_view s) {
    ResName n{};
    for (std::size_t i = 0; i < n.size() && i < s.size() && s[i] != '\0'; ++i) n[i] = static_cast<std::uint8_t>(s[i]);
    return n;
}

ResName res_base_name(std::string_view s) { return res_name(s.substr(0, s.find('.'))); }

ResFound res_find(Kernel& k, std::string_view name) {
    const ResName key = res_name(name);
    Memory& m = k.mem;
    const Addr r = mem_for_each(k, Handle::RES_HEAD, [&](Addr rec) {
        return is_resource_type(m.get(rec, Handle::type)) && name_at(m, mem_block(k, rec) + Program::kName) == key;
    });
    if (r == 0) return {};
    return {r, mem_block(k, r)};
}

ResFound res_find_program(Kernel& k, std::string_view name) {
    const ResFound f = res_find(k, name);
    if (f.record == 0 || k.mem.get(f.record, Handle::type) != Handle::T_PROGRAM) return {};
    return f;
}

Addr res_load_file(Kernel& k, std::string_view name) {
    switch (k.load_mode) {
        case 1: return load_text(k, name);
        case 2: return load_picture(k, name);
        default: return load_program(k, name);
    }
}

Addr res_get(Kernel& k, std::string_view name) {
    const ResFound f = k.load_mode == 0 ? res_find_program(k, name) : res_find(k, name);
    return f.block != 0 ? f.block : res_load_file(k, name);
}

void res_reset_kernel(Kernel& k, std::uint16_t extra_handles) {
    k.frame_period = 0;
    k.display_list = 0;
    k.pointer_state = 0xFF;
    k.scene_chain = 0;
    // The remembered screens and the open text object lay in the old
    // entities' variables.
    *k.scr = ScreenState{};
    k.con->text = {};
    // The voices play samples of the old arena, which the new one overwrites.
    snd_reset_voices(k);
    col_reset(k);
    mem_reset_arena(k, extra_handles);
    k.fenlist_count = 0;
    k.target.pixels = k.logical.pixels;
    k.cur_entity = 0;
    k.main_ctx = 0;
    k.main_handle = 0;
}

namespace {

// The main entity of a freshly loaded "main", with no creator; its context
// holds everybody's global variables.
void make_main_entity(Kernel& k, Addr prog) {
    const Addr ctx = ent_create(k, prog, 0);
    if (ctx == 0) return;
    k.main_ctx = ctx;
    k.main_handle = k.mem.get(ctx + Entity::kOwnObj, Obj::owner);
}

}  // namespace

void res_load_main(Kernel& k) {
    // A "main" whose header names something else loads without the reset:
    // at the first start there would be no arena to load it into.
    if (k.arena.table == 0) res_reset_kernel(k, 0);
    k.load_mode = 0;
    const Addr prog = res_load_file(k, "main");
    if (prog != 0) make_main_entity(k, prog);
}

ItemRef res_item_lookup(Kernel& k, Addr program, std::uint32_t n, KernelError err) {
    Memory& m = k.mem;
    n &= 0xFFFF;  // item numbers are 16-bit
    if (n >= m.get(program, Program::item_count)) {
        con_report_error(k, err, static_cast<std::int32_t>(n));
        return {};
    }
    const Addr slot = program + Program::kSlots + 4 * n;
    return {slot, slot + static_cast<Addr>(m.s32(slot)), program};
}

ItemRef res_item(Kernel& k, std::uint32_t n) {
    Memory& m = k.mem;
    if (k.put->from_main || k.cur_entity == 0) {
        if (k.main_ctx == 0) return {};
        return res_item_lookup(k, m.get(k.main_ctx, Entity::program), n, KernelError::EntItemTooBig);
    }
    return res_item_lookup(k, m.get(mem_object(k, k.cur_entity), Entity::program), n, KernelError::ItemTooBig);
}

void res_unload(Kernel& k, std::string_view name, std::uint32_t mode) {
    const auto byte = static_cast<std::uint8_t>(mode);
    if (!(mode & UNLOAD_ALL)) {
        unload_one(k, name, byte);
        return;
    }
    Memory& m = k.mem;
    mem_for_each(k, Handle::RES_HEAD, [&](Addr r) {
        if (!is_resource_type(m.get(r, Handle::type))) return;
        const ResName n = name_at(m, mem_block(k, r) + Program::kName);
        if (n != kMain) unload_one(k, name_string(n), byte);
    });
}

void res_relocate_entities(Kernel& k, Addr prog) {
    if (prog == 0) return;
    Memory& m = k.mem;
    const ResName rn = name_at(m, prog + Program::kName);
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        const Addr ctx = mem_object(k, r);
        const std::uint8_t st = m.get(ctx, Entity::state);
        if (!(st & Entity::HALT) || name_at(m, ctx + Entity::kOwnName) != rn) return;
        ent_set_state(m, ctx, 0, Entity::HALT);
        const Addr old = m.get(ctx, Entity::program);
        const Addr delta = prog - old;
        // Only what pointed into the old image moves: a return into another program stays.
        ent_rebase_code(k, ctx, old, old + m.get(prog, Program::image_size), delta);
        ent_for_each_obj(k, ctx, [&](Addr o) {
            const std::uint8_t df = m.get(o, Obj::draw_flags);
            if (!(df & Obj::DF_RELOAD)) return;
            const auto bump = [&](Field<Addr> f) {
                if (const Addr p = m.get(o, f); p != 0) m.set(o, f, p + delta);
            };
            bump(Obj::item);
            const std::uint8_t kind = m.get(o, Obj::kind);
            if (kind == Obj::K_SHAPE || kind == Obj::K_EMPTY || kind == Obj::K_VOLUME || kind == Obj::K_INERT)
                bump(Obj::key_pose);
            if (kind == Obj::K_ANIM) bump(Obj::anim_frame);
            m.set(o, Obj::draw_flags, static_cast<std::uint8_t>(df & ~Obj::DF_RELOAD));
        });
    });
}

void res_op_load(Kernel& k, std::string_view name) {
    if (k.debug_key == 's') con_screenshot(k);
    k.load_mode = 0;
    const bool had_main = k.main_ctx != 0;
    const Addr prog = res_get(k, name);
    if (had_main && k.main_ctx == 0) {
        // A program whose header names "main" reset the kernel under the
        // running turn: the turn and the frame's walk end here, and the new
        // main starts as at start-up, its first turn in the next frame.
        k.turn_ended = true;
        k.yield = true;
        if (prog != 0) make_main_entity(k, prog);
        // Without it there is nothing left to run: leave as its death would.
        if (k.main_ctx == 0) vm_abort(k);
        return;
    }
    res_relocate_entities(k, prog);
}

void res_op_load_text(Kernel& k, std::string_view name) {
    if (res_find(k, name).record != 0) return;
    k.load_mode = 1;
    res_load_file(k, name);
    k.load_mode = 0;
}

void res_op_load_picture(Kernel& k, std::string_view name) {
    if (res_find(k, name).record != 0) return;
    k.load_mode = 2;
    res_load_file(k, name);
    k.load_mode = 0;
}

void res_op_unload(Kernel& k, std::string_view name, std::int32_t mode) {
    // The running code moves with its program inside the compaction itself.
    res_unload(k, name, static_cast<std::uint32_t>(mode));
}

void res_op_discard_image(Kernel& k, std::int32_t item, std::int32_t) {
    // What this opcode did to a loaded program cannot be settled (it lowered
    // item slots without moving data); only its item check is kept.
    res_item(k, static_cast<std::uint32_t>(item) & 0xFFFF);
}

}  // namespace orvane

// --- opcodes, with their operands -----------------------------------------

#include "kernel/expr.h"

namespace orvane {

void res_op_load(Kernel& k) {
    expr_eval_string_reset(k);
    res_op_load(k, expr_string(k, k.str_a));
}

void res_op_load_text(Kernel& k) {
    expr_eval_string_reset(k);
    res_op_load_text(k, expr_string(k, k.str_a));
}

void res_op_load_picture(Kernel& k) {
    expr_eval_string_reset(k);
    const std::string name = expr_string(k, k.str_a);
    expr_eval_int(k);
    res_op_load_picture(k, name);
}

void res_op_unload(Kernel& k) {
    expr_eval_string_reset(k);
    const std::string name = expr_string(k, k.str_a);
    const std::int32_t mode = expr_eval_int(k);
    res_op_unload(k, name, mode);
}

void res_op_discard_image(Kernel& k) {
    const std::int32_t item = expr_eval_int(k);
    const std::int32_t value = expr_eval_int(k);
    res_op_discard_image(k, item, value);
}

}  // namespace orvane

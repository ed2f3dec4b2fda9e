// Game-state save and load. The load reads the whole file and checks it
// before anything of the running game changes: a damaged, cut or foreign
// file is refused with the game as it was.
#include "kernel/save.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/faces.h"
#include "engine/fli.h"
#include "engine/frame_state.h"
#include "engine/flush.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "engine/sprite.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/file.h"
#include "kernel/film.h"
#include "kernel/font.h"
#include "kernel/input.h"
#include "kernel/input_state.h"
#include "kernel/item.h"
#include "kernel/message.h"
#include "kernel/obj.h"
#include "kernel/palette_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "kernel/vm.h"
#include "sound/mixer.h"
#include "sound/sound_obj.h"

namespace orvane {

namespace sf = SaveFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kMagic[4] = {'V', 'E', 'X', 'A'};
constexpr std::uint32_t kSystemMessage = 0xFF800007u;

// --- little-endian bytes on the host side --------------------------------------

// The save's bytes: counted on a first pass (no memory to write to), then
// written into memory of that size, so that the image is built once and
// never grows.
class Out {
public:
    explicit Out(std::uint8_t* to = nullptr) : p_(to) {}
    void bytes(const std::uint8_t* s, std::size_t n) {
        if (p_ != nullptr) std::memcpy(p_ + n_, s, n);
        n_ += n;
    }
    void zeros(std::size_t n) {
        if (p_ != nullptr) std::memset(p_ + n_, 0, n);
        n_ += n;
    }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u16(std::uint32_t v) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        bytes(b, 2);
    }
    void u32(std::uint32_t v) {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        bytes(b, 4);
    }
    void tag(const char* t, std::uint32_t size) {
        bytes(reinterpret_cast<const std::uint8_t*>(t), 4);
        u32(size);
    }
    void mem(const Memory& m, Addr a, std::uint32_t n) {
        if (p_ != nullptr) std::memcpy(p_ + n_, m.bytes(a, n).data(), n);
        n_ += n;
    }
    std::size_t size() const { return n_; }

private:
    std::uint8_t* p_;
    std::size_t n_ = 0;
};

std::uint32_t get32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string name8(const Bytes& b, std::size_t at) {
    std::string s(reinterpret_cast<const char*>(b.data() + at), 8);
    return s.substr(0, s.find('\0'));
}

// --- what the game is ------------------------------------------------------------

Addr main_record(const Kernel& k) { return ent_handle_record(k, k.main_handle); }
Addr main_program(Kernel& k) { return k.mem.get(k.main_ctx, Entity::program); }

// The bytes of an entity's image: its stack, queue, header and variables.
struct EntityLayout {
    std::uint32_t below = 0;  // stack + queue + header
    std::uint32_t size = 0;
};
EntityLayout layout_of(const Memory& m, Addr program) {
    const std::uint32_t below =
        m.get(program, Program::stack_size) + std::uint32_t{m.get(program, Program::queue_size)} + Entity::kHeaderSize;
    return {below, below + m.get(program, Program::var_size)};
}

std::uint32_t screen_mode(const Kernel& k) {
    if (k.physical.width >= 640) return 1;
    return k.physical.height >= 240 ? 2 : 0;
}

std::uint32_t ctx_offset(const Kernel& k, Addr screen) { return screen == 0 ? 0 : screen - k.main_ctx; }

// --- the save ---------------------------------------------------------------------

void save_syst(Kernel& k, Out& out) {
    const Memory& m = k.mem;
    out.tag("SYST", sf::kSystSize);
    out.u32(k.main_ctx);
    out.u32(static_cast<std::uint32_t>(k.tick_clock.load(std::memory_order_relaxed)));
    out.u8(static_cast<std::uint8_t>(k.frame_period));
    out.u8(k.frame_ticks.load(std::memory_order_relaxed));
    out.u16(0);
    out.u32(k.scene_chain);
    out.u16(k.display_list);
    out.u32(0);  // this kernel's puts number no objects
    out.u32(0);  // and it has no built-in empty hierarchy
    out.u16(k.input->pointer_x.load(std::memory_order_relaxed));
    out.u16(k.input->pointer_y.load(std::memory_order_relaxed));
    out.u16(0);
    out.mem(m, k.statics.font_table, Font::kCount * Font::kSize);
}

void save_prog(Kernel& k, Out& out) {
    Memory& m = k.mem;
    out.tag("PROG", 0);
    std::vector<Addr> recs;
    mem_for_each(k, Handle::RES_HEAD, [&](Addr r) { recs.push_back(r); });
    const Addr main_prog = main_program(k);
    // Last to first: reloaded in file order, the list comes back in its order.
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
        const Addr r = *it;
        const std::uint8_t type = m.get(r, Handle::type);
        const Addr block = mem_block(k, r);
        if (type == Handle::T_PROGRAM || type == Handle::T_TEXT || type == Handle::T_PICTURE) {
            if (block == main_prog) continue;
            out.mem(m, block + Program::kName, 8);
            out.u32(0);
            out.mem(m, r + Handle::pool.off, 4);
        } else if (type == Handle::T_DATA) {
            const std::uint32_t size = m.get(r, Handle::size);
            out.u32(sf::kRawMark);
            out.u32(size + sf::kHandleImage);
            out.u32(r - k.arena.table);
            out.mem(m, r + Handle::pool.off, 4);
            out.mem(m, r, sf::kHandleImage);
            out.mem(m, block, size);
        }
    }
    out.zeros(sf::kRecord);
}

void save_enti(Kernel& k, Out& out, bool with_main) {
    Memory& m = k.mem;
    out.tag("ENTI", 0);
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        const Addr ctx = mem_object(k, r);
        if (ctx == k.main_ctx && !with_main) return;
        const Addr prog = m.get(ctx, Entity::program);
        const EntityLayout l = layout_of(m, prog);
        out.mem(m, prog + Program::kName, 8);
        out.u32(l.size);
        out.u32(0);
        out.mem(m, ctx - l.below, l.size);
    });
    out.zeros(sf::kRecord);
}

void save_pale(Kernel& k, Out& out) {
    out.tag("PALE", 0);
    {
        const PaletteTurn turn(k);
        const PaletteBlock& p = k.pal->block;
        for (const PaletteBytes* b : {&p.displayed, &p.target, &p.saved1, &p.saved2}) out.bytes(b->data(), b->size());
        for (const std::uint16_t t : p.tint) out.u16(t);
    }
    out.mem(k.mem, k.statics.view_palette, sf::kViewPalette);
}

void save_vide(Kernel& k, Out& out) {
    out.tag("VIDE", sf::kVideSize);
    out.u32(screen_mode(k));
    out.u16(k.physical.width);
    out.u16(k.physical.height);
    const ScreenState& s = *k.scr;
    for (const Addr sc : {s.backdrop_screen, s.projection_screen, s.fog_screen, s.colour_scale_screen})
        out.u32(ctx_offset(k, sc));
    for (const std::uint16_t c : k.pal->colour_scale) out.u16(c);
}

// The running entity's screen's colour tables and fog fields, when it has them.
void save_shade(Kernel& k, Out& out) {
    const Addr sc = scr_current(k);
    const Addr rec = sc != 0 ? scr_tables_record(k, sc) : 0;
    if (rec == 0) return;
    const std::uint32_t n = k.mem.get(rec, Handle::size);
    out.tag("SHAD", n + 4);
    out.u32(sc - k.main_ctx);
    out.mem(k.mem, mem_block(k, rec), n);
    out.tag("SHAV", sf::kShavData + 4);
    out.u32(sc - k.main_ctx);
    out.mem(k.mem, sc + sf::kShavAt, sf::kShavData);
}

// The header and the selected blocks.
void save_image(Kernel& k, Out& out, std::uint32_t flags) {
    out.bytes(reinterpret_cast<const std::uint8_t*>(kMagic), 4);
    out.u32(sf::kHeaderBytes);
    out.u32(flags);
    out.u32(sf::kVersion);
    if (flags & sf::F_SYST) save_syst(k, out);
    if (flags & sf::F_PROG) save_prog(k, out);
    if (flags & sf::F_ENTI) save_enti(k, out, (flags & sf::F_MAIN) != 0);
    if (flags & sf::F_PALE) save_pale(k, out);
    if (flags & sf::F_SHAD) save_shade(k, out);
    if (flags & sf::F_VIDE) save_vide(k, out);
}

}  // namespace

// The image is built in the arena's free space when it fits there (nothing
// lives in it) and written in one piece; else on the host, through the
// save buffer.
void save_op_save(Kernel& k) {
    const auto flags = static_cast<std::uint32_t>(expr_eval_int(k));
    if (k.main_ctx == 0) return;
    Out count;
    save_image(k, count, flags);
    const auto size = static_cast<std::uint32_t>(count.size());
    if (size <= mem_free_space(k)) {
        Out out(k.mem.bytes(k.arena.bottom, size).data());
        save_image(k, out, flags);
        file_write_chunked(k, k.arena.bottom, size);
        return;
    }
    Bytes b(size);
    Out out(b.data());
    save_image(k, out, flags);
    for (std::size_t done = 0; done < b.size();) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(b.size() - done, CoreBlock::kSave));
        k.mem.write(k.core.save, {b.data() + done, n});
        if (file_write(k, k.core.save, n) == -1) return;
        done += n;
    }
}

// --- the load: reading and checking ---------------------------------------------

namespace {

struct ProgRecord {
    std::string name;
    std::uint8_t type = 0;
    bool raw = false;
    std::uint32_t handle = 0;  // raw: the saved handle offset
    std::size_t image = 0;     // raw: the Handle image's place in the file
    std::uint32_t size = 0;    // raw: the block's bytes, which follow the image
};

struct EntRecord {
    std::string name;
    std::size_t data = 0;
    std::uint32_t size = 0;
    std::uint32_t handle = 0;           // its own Obj's owner word
    Addr old_ctx = 0, old_program = 0;  // where it lay when saved
    bool is_main = false;
};

struct Plan {
    std::optional<std::size_t> syst, pale, vide, shad, shav;  // where each block starts
    std::vector<ProgRecord> progs;
    std::vector<EntRecord> ents;
};

// A refusal: the block and the offset where the file goes wrong.
struct Refusal {
    std::string block;
    std::size_t offset = 0;
    std::string why;
};

class Reader {
public:
    friend std::optional<Refusal> check_entity(Kernel& k, const Bytes& f, EntRecord& e, Addr prog);

    Reader(Kernel& k, const Bytes& f) : k_(k), f_(f) {}

    std::optional<Refusal> check(Plan& plan) {
        if (f_.size() < sf::kHeaderSize || std::memcmp(f_.data(), kMagic, 4) != 0)
            return Refusal{"header", 0, "not a saved game"};
        if (get32(f_, sf::H_BYTES) != sf::kHeaderBytes || get32(f_, sf::H_VERSION) != sf::kVersion)
            return Refusal{"header", sf::H_BYTES, "another version"};
        std::size_t at = sf::kHeaderSize;
        std::set<std::string> seen;
        while (at < f_.size()) {
            if (f_.size() - at < sf::kBlockHeader) return Refusal{"?", at, "cut inside a block header"};
            const std::string tag(reinterpret_cast<const char*>(f_.data() + at), 4);
            const std::uint32_t size = get32(f_, at + sf::B_SIZE);
            if (!seen.insert(tag).second) return Refusal{tag, at, "a second block of the kind"};
            std::optional<Refusal> r;
            if (tag == "SYST") {
                r = fixed(tag, at, size, sf::kSystSize, plan.syst);
                if (!r) r = syst(*plan.syst);
            }
            else if (tag == "PALE") r = fixed(tag, at, size, 0, plan.pale, sf::kPaleSize);
            else if (tag == "VIDE") {
                r = fixed(tag, at, size, sf::kVideSize, plan.vide);
                if (!r) r = vide(*plan.vide);
            }
            else if (tag == "PROG") r = prog(at, size, plan);
            else if (tag == "ENTI") r = enti(at, size, plan);
            else if (tag == "SHAD" || tag == "SHAV") r = shade(tag, at, size, tag == "SHAD" ? plan.shad : plan.shav);
            else return Refusal{tag, at, "an unknown block"};
            if (r) return r;
        }
        // The file holds the blocks its own flags announce, no fewer: a save
        // cut at a block's edge is as damaged as one cut inside it.
        const std::uint32_t flags = get32(f_, sf::H_FLAGS);
        const struct {
            std::uint32_t flag;
            const char* tag;
        } announced[] = {{sf::F_SYST, "SYST"}, {sf::F_PROG, "PROG"}, {sf::F_ENTI, "ENTI"}, {sf::F_PALE, "PALE"},
                         {sf::F_VIDE, "VIDE"}};
        for (const auto& a : announced)
            if (((flags & a.flag) != 0) != (seen.count(a.tag) != 0))
                return Refusal{a.tag, f_.size(), "a block the flags do not announce, or one they announce missing"};
        if (plan.shav && !plan.shad) return Refusal{"SHAV", *plan.shav, "fog settings without their colour tables"};
        return handles(plan);
    }

private:
    bool fits(std::size_t at, std::uint64_t n) const { return at <= f_.size() && n <= f_.size() - at; }

    std::optional<Refusal> fixed(const std::string& tag, std::size_t& at, std::uint32_t size, std::uint32_t want,
                                 std::optional<std::size_t>& where, std::uint32_t data = 0) {
        if (size != want) return Refusal{tag, at + sf::B_SIZE, "a wrong size"};
        const std::uint32_t n = data != 0 ? data : want;
        if (!fits(at + sf::kBlockHeader, n)) return Refusal{tag, at, "cut inside the block"};
        where = at + sf::kBlockHeader;
        at += sf::kBlockHeader + n;
        return std::nullopt;
    }

    // Whether a record of `size` bytes at offset `off` lies in main's variables.
    bool in_main(std::uint64_t off, std::uint32_t size) const {
        return off != 0 && k_.main_ctx + off + size <= var_area_end(k_, k_.main_ctx);
    }

    // The display list and the scene chain name records in main's
    // variables; a font's glyphs are none, an item number, or looked up again.
    std::optional<Refusal> syst(std::size_t at) {
        const std::uint16_t list = get16(f_, at + sf::S_DISPLAY_LIST);
        if (list != 0 && !in_main(list, Screen::kSize)) return Refusal{"SYST", at + sf::S_DISPLAY_LIST, "a screen outside main's variables"};
        const Addr scenes = get32(f_, at + sf::S_SCENES), old_main = get32(f_, at + sf::S_MAIN_CTX);
        if (scenes != 0 && (scenes < old_main || !in_main(scenes - old_main, Scene::kSize)))
            return Refusal{"SYST", at + sf::S_SCENES, "a scene outside main's variables"};
        for (std::uint32_t i = 0; i < Font::kCount; ++i) {
            const std::size_t font = at + sf::S_FONTS + i * Font::kSize;
            const auto glyphs = static_cast<std::int32_t>(get32(f_, font + Font::glyphs.off));
            if (glyphs > 0 && f_[font + Font::kOwnerName] == 0)
                return Refusal{"SYST", font + Font::glyphs.off, "a font's glyphs at an address of the old game"};
        }
        return std::nullopt;
    }

    std::optional<Refusal> vide(std::size_t at) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t off = get32(f_, at + sf::V_SCREENS + 4 * i);
            if (off != 0 && !in_main(off, Screen::kSize))
                return Refusal{"VIDE", at + sf::V_SCREENS + 4 * i, "a screen outside main's variables"};
        }
        return std::nullopt;
    }

    // Colour tables: a header of 12 bytes naming a Screen in main's
    // variables, and data of size - 4: a colour-table block, or SHAV's fields.
    std::optional<Refusal> shade(const std::string& tag, std::size_t& at, std::uint32_t size,
                                 std::optional<std::size_t>& where) {
        if (size < 4 || !fits(at, std::uint64_t{sf::kShadeHeader} + size - 4))
            return Refusal{tag, at, "cut inside the block"};
        const std::uint32_t n = size - 4;
        if (tag == "SHAV" ? n != sf::kShavData : !colour_table_size(n)) return Refusal{tag, at + sf::B_SIZE, "a wrong size"};
        if (scr_at(k_, static_cast<std::uint16_t>(get32(f_, at + 8))) == 0 || get32(f_, at + 8) > 0xFFFF)
            return Refusal{tag, at + 8, "a screen outside main's variables"};
        where = at;
        at += sf::kShadeHeader + n;
        return std::nullopt;
    }

    // The translucency table, then 34 rows of 256 per fog level (one or
    // twelve), all twice over for a doubled block, in a block of 16-byte steps.
    static bool colour_table_size(std::uint32_t n) {
        for (const std::uint32_t levels : {1u, 12u})
            for (const std::uint32_t twice : {1u, 2u})
                for (std::uint32_t rows = 2; rows <= 258; ++rows) {
                    const std::uint32_t t = (65536 + rows * 256 * levels) * twice;
                    if (n == t || n == mem_block_size(t)) return true;
                }
        return false;
    }

    std::optional<Refusal> prog(std::size_t& at, std::uint32_t size, Plan& plan) {
        if (size != 0) return Refusal{"PROG", at + sf::B_SIZE, "a wrong size"};
        at += sf::kBlockHeader;
        for (;;) {
            if (!fits(at, sf::kRecord)) return Refusal{"PROG", at, "cut inside a record"};
            const std::uint32_t mark = get32(f_, at + sf::R_MARK);
            if (mark == 0) {
                at += sf::kRecord;
                return std::nullopt;
            }
            ProgRecord r;
            r.type = f_[at + sf::R_TYPE];
            if (mark == sf::kRawMark) {
                if (r.type != Handle::T_DATA) return Refusal{"PROG", at + sf::R_TYPE, "a raw block of another type"};
                const std::uint32_t total = get32(f_, at + sf::R_SIZE);
                if (total < sf::kHandleImage) return Refusal{"PROG", at + sf::R_SIZE, "a wrong size"};
                r.raw = true;
                r.size = total - sf::kHandleImage;
                r.handle = get32(f_, at + sf::R_HANDLE);
                r.image = at + sf::kRecord;
                if (!fits(r.image, total)) return Refusal{"PROG", at, "cut inside a block"};
                // The image's own size and object offset must describe the block.
                const std::uint32_t image_size = get32(f_, r.image + Handle::size.off);
                const auto obj = static_cast<std::int32_t>(get32(f_, r.image + Handle::obj.off));
                const auto blk = static_cast<std::int32_t>(get32(f_, r.image + Handle::block.off));
                const std::int64_t inside = std::int64_t{obj} - blk;
                if (image_size != r.size || r.size == 0 || r.size % 16 != 0 || inside < 0 || inside >= std::int64_t{r.size} + 1)
                    return Refusal{"PROG", r.image, "a handle image that does not fit its block"};
                at = r.image + total;
            } else {
                if (r.type != Handle::T_PROGRAM && r.type != Handle::T_TEXT && r.type != Handle::T_PICTURE)
                    return Refusal{"PROG", at + sf::R_TYPE, "an unknown resource type"};
                r.name = name8(f_, at + sf::R_NAME);
                if (r.name.empty()) return Refusal{"PROG", at, "a resource without a name"};
                at += sf::kRecord;
            }
            plan.progs.push_back(std::move(r));
        }
    }

    std::optional<Refusal> enti(std::size_t& at, std::uint32_t size, Plan& plan) {
        Memory& m = k_.mem;
        if (size != 0) return Refusal{"ENTI", at + sf::B_SIZE, "a wrong size"};
        at += sf::kBlockHeader;
        for (;;) {
            if (!fits(at, sf::kRecord)) return Refusal{"ENTI", at, "cut inside a record"};
            if (get32(f_, at) == 0) {
                at += sf::kRecord;
                return std::nullopt;
            }
            EntRecord e;
            e.name = name8(f_, at + sf::E_NAME);
            e.size = get32(f_, at + sf::E_SIZE);
            e.data = at + sf::kRecord;
            e.is_main = e.name == "main";
            if (!fits(e.data, e.size)) return Refusal{"ENTI", at, "cut inside an entity"};
            // The program that will hold it: main's, or one loaded by that name
            // now. Other programs come back with the resources and are
            // checked there.
            const Addr prog = e.is_main ? main_program(k_) : res_find_program(k_, e.name).block;
            if (prog != 0) {
                const EntityLayout l = layout_of(m, prog);
                if (l.size != e.size) return Refusal{"ENTI", at + sf::E_SIZE, "a size other than its program's"};
                if (auto r = header(e, l, m.get(prog, Program::stack_size),
                                    m.get(prog, Program::queue_size), m.get(prog, Program::image_size)))
                    return r;
            } else if (e.size < Entity::kHeaderSize + Entity::kOwnVars) {
                return Refusal{"ENTI", at + sf::E_SIZE, "too small for an entity"};
            }
            at = e.data + e.size;
            plan.ents.push_back(std::move(e));
        }
    }

    // The entity's header inside its image, as its program lays it out.
    std::optional<Refusal> header(EntRecord& e, const EntityLayout& l, std::uint32_t stack, std::uint32_t queue,
                                  std::uint32_t image) {
        const std::size_t ctx = e.data + l.below;
        const auto s16 = [&](Field<std::int16_t> f) { return static_cast<std::int16_t>(get16(f_, ctx + f.off)); };
        const auto u32 = [&](std::int32_t off) { return get32(f_, ctx + off); };
        const std::int32_t base = -(Entity::kHeaderSize + static_cast<std::int32_t>(queue));
        const std::int32_t limit = base - static_cast<std::int32_t>(stack);
        if (f_[ctx + Entity::obj_size.off] != Obj::kSize) return Refusal{"ENTI", ctx + Entity::obj_size.off, "a wrong object size"};
        if (s16(Entity::stack_base) != base || s16(Entity::stack_limit) != limit)
            return Refusal{"ENTI", ctx + Entity::stack_base.off, "a stack of another size"};
        const std::int16_t sp = s16(Entity::stack_pos);
        if (sp < limit || sp > base || (base - sp) % 4 != 0) return Refusal{"ENTI", ctx + Entity::stack_pos.off, "a stack position outside the stack"};
        for (const auto f : {Entity::queue_read, Entity::queue_write}) {
            const std::int16_t q = s16(f);
            if (q < base || q >= -Entity::kHeaderSize + (queue == 0 ? 1 : 0)) return Refusal{"ENTI", ctx + f.off, "a queue position outside the queue"};
        }
        e.old_program = u32(Entity::program.off);
        const Addr pc = u32(Entity::pc.off), cp = u32(Entity::checkpoint_pc.off);
        if (pc - e.old_program >= image) return Refusal{"ENTI", ctx + Entity::pc.off, "a program counter outside its program"};
        if (cp != 0 && cp - e.old_program >= image) return Refusal{"ENTI", ctx + Entity::checkpoint_pc.off, "a checkpoint outside its program"};
        // The head sentinel of the object-array list links back to itself.
        e.old_ctx = u32(Entity::kArrHead) - static_cast<Addr>(Entity::kArrHead);
        e.handle = get16(f_, ctx + Entity::kOwnObj + Obj::owner.off);
        if (u32(Entity::kArrHead + 4) == 0) return Refusal{"ENTI", ctx + Entity::kArrHead, "a broken object list"};
        return std::nullopt;
    }

    // Saved handles name records that are free after the cut, once each.
    std::optional<Refusal> handles(const Plan& plan) {
        std::vector<bool> used(k_.arena.count);
        const Addr keep_main = main_record(k_);
        const ResFound mp = res_find_program(k_, "main");
        const auto check = [&](std::uint32_t h) {
            const std::uint32_t i = h / Handle::kSize;
            if (h % Handle::kSize != 0 || i < Handle::FIRST_FREE || i >= k_.arena.count || used[i]) return false;
            const Addr rec = k_.arena.table + h;
            used[i] = true;
            return rec != keep_main && rec != mp.record;
        };
        for (const ProgRecord& p : plan.progs)
            if (p.raw && !check(p.handle)) return Refusal{"PROG", p.image, "a handle that is not free"};
        for (const EntRecord& e : plan.ents)
            if (!e.is_main && e.old_ctx != 0 && !check(e.handle))
                return Refusal{"ENTI", e.data, "a handle that is not free"};
        return std::nullopt;
    }

    Kernel& k_;
    const Bytes& f_;
};

// An entity whose program came back with the resources: checked against it now.
std::optional<Refusal> check_entity(Kernel& k, const Bytes& f, EntRecord& e, Addr prog) {
    Memory& m = k.mem;
    const EntityLayout l = layout_of(m, prog);
    if (l.size != e.size) return Refusal{"ENTI", e.data, "a size other than its program's"};
    Reader r(k, f);
    return r.header(e, l, m.get(prog, Program::stack_size), m.get(prog, Program::queue_size),
                    m.get(prog, Program::image_size));
}

// The rest of the current file (`rest` bytes, -1 unknown), read in pieces
// as large as the arena's free space (at least the save buffer's) into
// memory nothing uses. With its length known no read asks past the end:
// the host would answer each piece of such a read with a call of its own.
std::optional<Bytes> read_whole(Kernel& k, std::int64_t rest) {
    Bytes f;
    const bool roomy = mem_free_space(k) > CoreBlock::kSave;
    const Addr at = roomy ? k.arena.bottom : k.core.save;
    const std::uint32_t piece = roomy ? std::min<std::uint32_t>(mem_free_space(k), 1u << 24) : CoreBlock::kSave;
    if (rest > 0) f.reserve(static_cast<std::size_t>(rest));
    for (;;) {
        std::uint32_t want = piece;
        if (rest >= 0) {
            const auto left = static_cast<std::uint64_t>(rest) - f.size();
            if (left == 0) return f;
            want = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, left));
        }
        const std::int32_t got = file_read_current(k, at, want);
        if (got < 0) return std::nullopt;
        const auto s = k.mem.bytes(at, static_cast<std::uint32_t>(got));
        f.insert(f.end(), s.begin(), s.end());
        if (static_cast<std::uint32_t>(got) < want) return f;
    }
}

}  // namespace

// --- the load: putting the game back ---------------------------------------------

namespace {

// Where a saved address lay, and how far that has moved.
struct Moves {
    struct Range {
        Addr lo, hi;  // [lo, hi)
        std::int64_t by;
    };
    std::vector<Range> ranges;
    void add(Addr lo, std::uint32_t n, Addr now) { ranges.push_back({lo, lo + n, std::int64_t{now} - lo}); }
    // The distance of the range p lies in, or `otherwise`.
    Addr move(Addr p, std::int64_t otherwise) const {
        for (const Range& r : ranges)
            if (p >= r.lo && p < r.hi) return static_cast<Addr>(p + r.by);
        return static_cast<Addr>(p + otherwise);
    }
};

// Cuts the arena back to "main" and the main entity. A running entity
// other than main goes with the rest: its turn ends here.
void cut_arena(Kernel& k) {
    const Addr keep = main_record(k);
    const Addr main_prog = main_program(k);
    // Records by their blocks' addresses.
    std::vector<std::pair<Addr, Addr>> ents, res;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        if (r != keep) ents.emplace_back(mem_block(k, r), r);
    });
    mem_for_each(k, Handle::RES_HEAD, [&](Addr r) {
        if (const Addr b = mem_block(k, r); b != main_prog) res.emplace_back(b, r);
    });
    mem_for_each(k, Handle::LIST_E_HEAD, [&](Addr r) { ents.emplace_back(mem_block(k, r), r); });
    // The walk of the frame goes on from main, as after a death in a turn.
    if (k.cur_entity != 0 && k.cur_entity != keep) {
        k.turn_ended = true;
        k.cur_entity = keep;
    }
    // Highest bottom block first and lowest top block first: nothing moves,
    // and the top blocks go in runs, each as one compaction.
    std::sort(ents.begin(), ents.end(), std::greater<>());
    std::sort(res.begin(), res.end());
    for (const auto& e : ents) mem_free(k, e.second);
    std::vector<Addr> order(res.size());
    std::transform(res.begin(), res.end(), order.begin(), [](const auto& e) { return e.second; });
    for (std::size_t i = 0; i < order.size();) {
        const std::size_t n = mem_free_top_run(k, std::span<const Addr>(order).subspan(i));
        if (n == 0) mem_free(k, order[i++]);
        i += n;
    }
    // What a compaction resets: the polygons waiting in the depth buckets
    // and the matrices cached for objects that are gone.
    g3_forget_polygons(*k.g3);
    mtx_reset_pool(*k.mtx);
    k.scr->pending_3d = 0;
    k.scr->scratch = 0;
    k.ctx_record = 0;
}

// A block of a saved block's size: a request takes the next 16-byte step
// above it, so a whole step is asked one step less, or every round trip
// would grow the block by 16 bytes.
Alloc alloc_saved(Kernel& k, std::uint32_t size, std::uint32_t type) {
    return mem_alloc(k, size >= 16 && size % 16 == 0 ? size - 16 : size, type);
}

void load_syst(Kernel& k, const Bytes& f, std::size_t at, Addr& old_main) {
    old_main = get32(f, at + sf::S_MAIN_CTX);
    k.tick_clock.store(static_cast<std::int32_t>(get32(f, at + sf::S_TICKS)), std::memory_order_relaxed);
    k.frame_period = f[at + sf::S_PERIOD];
    k.frame_ticks.store(f[at + sf::S_FRAME_TICKS], std::memory_order_relaxed);
    const Addr scenes = get32(f, at + sf::S_SCENES);
    k.scene_chain = scenes == 0 ? 0 : scenes + (k.main_ctx - old_main);
    k.display_list = get16(f, at + sf::S_DISPLAY_LIST);
    k.mem.write(k.statics.font_table, {f.data() + at + sf::S_FONTS, Font::kCount * Font::kSize});
    k.fenlist_count = 0;
}

void load_prog(Kernel& k, const Bytes& f, const Plan& plan, FreeHints& hints) {
    Memory& m = k.mem;
    for (const ProgRecord& p : plan.progs) {
        if (!p.raw) {
            const std::uint8_t mode = k.load_mode;
            k.load_mode = p.type == Handle::T_TEXT ? 1 : p.type == Handle::T_PICTURE ? 2 : 0;
            res_get(k, p.name);
            k.load_mode = mode;
            continue;
        }
        const Alloc a = alloc_saved(k, p.size, Handle::T_DATA);
        if (a.record == 0) continue;
        const Addr want = k.arena.table + p.handle;
        if (want != a.record) hints.swap(k, a.record, want);
        const auto obj = static_cast<std::int32_t>(get32(f, p.image + Handle::obj.off));
        const auto blk = static_cast<std::int32_t>(get32(f, p.image + Handle::block.off));
        const Addr block = mem_block(k, want);
        m.set(want, Handle::obj, static_cast<std::int32_t>(block + static_cast<Addr>(obj - blk) - want));
        m.write(block, {f.data() + p.image + sf::kHandleImage, p.size});
    }
}

struct Restored {
    const EntRecord* rec;
    Addr ctx;
    std::uint32_t below;
};

// Moves the pointers of one restored entity: code by its program's
// distance, objects and lists by their entity's.
void relocate(Kernel& k, const Restored& r, const Moves& mv) {
    Memory& m = k.mem;
    const Addr ctx = r.ctx;
    const Addr prog = m.get(ctx, Entity::program);
    const std::int64_t dP = std::int64_t{prog} - r.rec->old_program;
    const std::int64_t dE = std::int64_t{ctx} - r.rec->old_ctx;
    const auto code = [&](Field<Addr> f) { m.set(ctx, f, mv.move(m.get(ctx, f), dP)); };
    code(Entity::pc);
    if (m.get(ctx, Entity::checkpoint_pc) != 0) code(Entity::checkpoint_pc);
    for (std::int32_t sp = m.get(ctx, Entity::stack_pos); sp < m.get(ctx, Entity::stack_base); sp += 4) {
        const Addr a = ctx + static_cast<Addr>(sp);
        m.put32(a, mv.move(m.u32(a), dP));
    }
    // The object-array list, then every object of it.
    const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail, area_end = var_area_end(k, ctx);
    std::set<Addr> seen;
    for (Addr node = head; m.mapped(node, 8) && seen.insert(node).second;) {
        for (const auto f : {Obj::list_prev, Obj::list_next}) m.set(node, f, mv.move(m.get(node, f), dE));
        const Addr next = m.get(node, Obj::list_next);
        if (node == tail || next == node) break;
        // A link that leads out of the entity's variables ends the list there.
        if (next != tail && (next < ctx || next + Obj::kSize > area_end)) {
            m.set(node, Obj::list_next, tail);
            m.set(tail, Obj::list_prev, node);
            break;
        }
        node = next;
    }
    const Addr zero_pose = k.statics.zero_key + FormItem::kPose;
    ent_for_each_obj(k, ctx, [&](Addr o) {
        const std::uint8_t kind = m.get(o, Obj::kind);
        const Addr item = m.get(o, Obj::item);
        if (item != 0 && kind != Obj::K_TEXT) m.set(o, Obj::item, mv.move(item, kind == Obj::K_IMAGE_PTR ? dE : dP));
        if (const Addr p = m.get(o, Obj::parent); p != 0) m.set(o, Obj::parent, mv.move(p, dE));
        // The built-in zero key stays where the kernel keeps it, whatever
        // the program did.
        if (kind == Obj::K_SHAPE || kind == Obj::K_VOLUME || kind == Obj::K_EMPTY || kind == Obj::K_INERT)
            if (const Addr h = m.get(o, Obj::key_pose); h != 0 && h != zero_pose)
                m.set(o, Obj::key_pose, mv.move(h, dP));
        if (kind == Obj::K_ANIM)
            if (const Addr a = m.get(o, Obj::anim_frame); a != 0) m.set(o, Obj::anim_frame, mv.move(a, dP));
        // A voice proves its owner by the serial: the saved index names none.
        if (kind == Obj::K_SOUND) m.set(o, SoundObj::voice, std::uint8_t{0});
        // Ringed objects go back into their scene; the ring starts empty.
        const bool ringed = m.get(o, Obj::ring_next) != 0;
        m.set(o, Obj::ring_prev, Addr{0});
        m.set(o, Obj::ring_next, Addr{0});
        const std::uint16_t off = m.get(o, Obj::scene);
        if (!ringed || off == 0) return;
        const Addr sc = k.main_ctx + off;
        if (std::uint64_t{sc} + Scene::kSize > var_area_end(k, k.main_ctx)) return;
        const Addr h = sc + Scene::kHead, first = m.get(h, Obj::ring_next);
        m.set(o, Obj::ring_prev, h);
        m.set(o, Obj::ring_next, first);
        m.set(first, Obj::ring_prev, o);
        m.set(h, Obj::ring_next, o);
        m.set(o, Obj::state, static_cast<std::uint8_t>(m.get(o, Obj::state) | Obj::S_CHANGED));
    });
}

// Every Scene of main's chain loses its ring: both sentinels point at each other.
void empty_scenes(Kernel& k, std::int64_t dM) {
    Memory& m = k.mem;
    std::set<Addr> seen;
    const Addr end = var_area_end(k, k.main_ctx);
    for (Addr sc = k.scene_chain; sc != 0 && seen.insert(sc).second;) {
        if (sc < k.main_ctx || std::uint64_t{sc} + Scene::kSize > end) break;
        const Addr h = sc + Scene::kHead, t = sc + Scene::kTail;
        m.set(h, Obj::ring_next, t);
        m.set(h, Obj::ring_prev, Addr{0});
        m.set(t, Obj::ring_prev, h);
        m.set(t, Obj::ring_next, t);
        m.set(h, Obj::kind, std::uint8_t{0});
        m.set(t, Obj::kind, std::uint8_t{0});
        const Addr next = m.get(sc, Scene::chain_next);
        const Addr moved = next == 0 ? 0 : static_cast<Addr>(next + dM);
        m.set(sc, Scene::chain_next, moved);
        sc = moved;
    }
}

void load_enti(Kernel& k, const Bytes& f, Plan& plan, Moves& mv, std::vector<Restored>& done, FreeHints& hints) {
    Memory& m = k.mem;
    Addr creator = k.main_ctx;
    const Addr main_prog = main_program(k);
    for (EntRecord& e : plan.ents) {
        Addr ctx = 0, prog = 0;
        if (e.is_main) {
            ctx = k.main_ctx;
            prog = main_prog;
        } else {
            prog = res_find_program(k, e.name).block;
            if (prog == 0) {
                con_report_error(k, KernelError::LiveWithoutLoad);
                continue;
            }
            if (e.old_ctx == 0) {
                if (auto r = check_entity(k, f, e, prog)) {
                    k.host.log->log("saved game: entity " + e.name + " left out: " + r->why);
                    continue;
                }
            }
            ctx = ent_create(k, prog, creator);
            if (ctx == 0) continue;
            creator = ctx;
        }
        const EntityLayout l = layout_of(m, prog);
        m.write(ctx - l.below, {f.data() + e.data, e.size});
        m.set(ctx, Entity::program, prog);
        mv.add(e.old_program, m.get(prog, Program::image_size), prog);
        mv.add(e.old_ctx - l.below, e.size, ctx - l.below);
        if (!e.is_main) {
            Addr rec = 0;
            mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
                if (mem_object(k, r) == ctx) rec = r;
            });
            const Addr want = k.arena.table + e.handle;
            if (rec != 0 && want != rec) hints.swap(k, rec, want);
            m.set(ctx, Entity::group, static_cast<std::uint16_t>(e.handle));
        }
        done.push_back({&e, ctx, l.below});
    }
    k.ctx_record = 0;
}

// Every Screen of the display list: the blocks it named went with the cut.
void resync_screens(Kernel& k, std::int64_t dM) {
    Memory& m = k.mem;
    for (const Addr sc : scr_display_list(k)) {
        m.set(sc, Screen::target, k.logical.pixels);
        if (const Addr scene = m.get(sc, Screen::scene); scene != 0)
            m.set(sc, Screen::scene, static_cast<Addr>(scene + dM));
        m.set(sc, Screen::tables, Addr{0});
        m.set(sc, Screen::work_buffer, Addr{0});
        m.set(sc, Screen::work_size, 0);
        // The backdrop's item slot lay in a program that was reloaded.
        if (m.get(sc, Screen::backdrop_slot) != 0) {
            const Addr owner = ent_handle_record(k, m.get(sc, Screen::backdrop_owner));
            const Addr prog = owner != 0 ? m.get(mem_object(k, owner), Entity::program) : 0;
            const std::uint16_t item = m.get(sc, Screen::backdrop_item);
            m.set(sc, Screen::backdrop_slot,
                  prog != 0 && item < m.get(prog, Program::item_count) ? prog + Program::kSlots + 4u * item : Addr{0});
        }
        if (m.get(sc, Screen::type) == Screen::TYPE_3D && !(m.get(sc, Screen::flags) & Screen::F_HIDDEN))
            scr_view_buffer_alloc(k, sc);
    }
}

// SHAD and SHAV: the colour tables of the screen they name, its fog
// settings into the running entity's screen, and the fog palette handed on.
void load_shade(Kernel& k, const Bytes& f, const Plan& plan, bool renderer) {
    Memory& m = k.mem;
    const Addr sc = scr_at(k, static_cast<std::uint16_t>(get32(f, *plan.shad + 8)));
    const std::uint32_t n = get32(f, *plan.shad + sf::B_SIZE) - 4;
    if (sc != 0) {
        const Alloc a = alloc_saved(k, n, Handle::T_WORK);
        if (a.record == 0) return;
        m.write(a.block, {f.data() + *plan.shad + sf::kShadeHeader, n});
        m.set(sc, Screen::tables, a.record);
    }
    const Addr own = scr_current(k);
    if (own == 0 || !plan.shav) return;
    m.write(own + sf::kShavAt, {f.data() + *plan.shav + sf::kShadeHeader, sf::kShavData});
    scr_compute_fog(k, own);
    m.set(own, Screen::palette_slot, k.statics.view_palette_slot);
    if (renderer)
        k.variant->screen->fog_palette(
            k, {m.get(own, Screen::table_flags), m.get(own, Screen::fog_ramp), m.get(own, Screen::shade_param),
                m.get(own, Screen::fog_red), m.get(own, Screen::fog_green), m.get(own, Screen::fog_blue),
                m.get(own, Screen::fog_param), k.statics.view_palette + 12});
    k.scr->fog_screen = own;
}

void load_pale(Kernel& k, const Bytes& f, std::size_t at) {
    {
        const PaletteTurn turn(k);
        PaletteBlock& p = k.pal->block;
        for (PaletteBytes* b : {&p.displayed, &p.target, &p.saved1, &p.saved2}) {
            std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), b->size(), b->begin());
            at += b->size();
        }
        for (std::uint16_t& t : p.tint) {
            t = get16(f, at);
            at += 2;
        }
    }
    k.mem.write(k.statics.view_palette, {f.data() + at, sf::kViewPalette});
}

void load_vide(Kernel& k, const Bytes& f, std::size_t at, const Bytes& syst_mouse, bool renderer) {
    const std::uint32_t mode = get32(f, at + sf::V_MODE);
    if (mode <= 2 && mode != screen_mode(k)) scr_set_video_mode(k, mode);
    if (!syst_mouse.empty()) key_mouse_move(k, get16(syst_mouse, 0), get16(syst_mouse, 2));
    const auto screen = [&](int i) -> Addr {
        const std::uint32_t off = get32(f, at + sf::V_SCREENS + 4 * static_cast<std::uint32_t>(i));
        if (off == 0 || std::uint64_t{k.main_ctx} + off + Screen::kSize > var_area_end(k, k.main_ctx)) return 0;
        return k.main_ctx + off;
    };
    ScreenState& s = *k.scr;
    s.backdrop_screen = screen(0);
    s.projection_screen = screen(1);
    s.fog_screen = screen(2);
    s.colour_scale_screen = screen(3);
    PaletteState& p = *k.pal;
    for (std::uint32_t i = 0; i < 3; ++i) p.colour_scale[i] = get16(f, at + sf::V_SCALE + 2 * i);
    if (s.backdrop_screen != 0) scr_sync_backdrop(k, s.backdrop_screen);
    if (s.fog_screen != 0) k.mem.set(s.fog_screen, Screen::palette_slot, k.statics.view_palette_slot);
    if (!renderer) return;
    // The renderer hears again what each screen last told it, and last the
    // palette's own colour scale.
    if (s.projection_screen != 0) scr_sync_viewport(k, s.projection_screen);
    if (s.colour_scale_screen != 0) scr_sync_colour_scale(k, s.colour_scale_screen);
    k.variant->screen->colour_scale(k, 0, p.colour_scale[0], p.colour_scale[1], p.colour_scale[2], 0);
}

bool movie_running(const Kernel& k) {
    const Memory& m = k.mem;
    const Addr f = k.statics.film;
    return m.get(f, Film::flhandle) != 0 || m.get(f, Film::block) != 0 || m.get(f, Film::item_program) != 0;
}

// The room walks' hints name room models and rooms of the old game, and the
// probe its entity and its room.
void forget_rooms_and_probe(Kernel& k) {
    FrameState& f = *k.frame3d;
    f.room_models = 0;
    f.rooms.visited_count = 0;
    f.rooms.closed_count = 0;
    f.rooms.camera_room = 0;
    k.mem.set(k.statics.probe, Obj::parent, Addr{0});
    k.mem.set(k.statics.probe, Obj::room_state, 0u);
}

// Fonts that name a program look their glyphs up in it again.
void relink_fonts(Kernel& k) {
    Memory& m = k.mem;
    for (int i = 0; i < Font::kCount; ++i) {
        const Addr font = k.statics.font_table + i * Font::kSize;
        std::string owner(8, '\0');
        for (int c = 0; c < 8; ++c) owner[static_cast<std::size_t>(c)] = static_cast<char>(m.u8(font + Font::kOwnerName + c));
        owner = owner.substr(0, owner.find('\0'));
        if (owner.empty()) continue;
        const std::int16_t item = static_cast<std::int16_t>(m.get(font, Font::item));
        if (item < 0) {
            m.set(font, Font::glyphs, static_cast<Addr>(static_cast<std::int32_t>(item)));
            continue;
        }
        const Addr prog = res_find_program(k, owner).block;
        m.set(font, Font::glyphs, prog == 0 ? Addr{0} : res_item_lookup(k, prog, static_cast<std::uint32_t>(item), KernelError::ItemTooBig).item);
    }
}

}  // namespace

namespace {

// The record before r in the free chain, 0 when r is its first.
Addr free_before(Kernel& k, Addr r2) {
    Memory& m = k.mem;
    if (k.arena.free_head == r2) return 0;
    for (Addr r = k.arena.free_head, steps = 0; steps < k.arena.count; ++steps) {
        const Addr n = m.get(r, Handle::next);
        if (n == r2) return r;
        if (n == r) break;
        r = n;
    }
    return 0;
}

}  // namespace

FreeHints::FreeHints(Kernel& k) : before_(k.arena.count, 0) {
    Memory& m = k.mem;
    for (Addr r = k.arena.free_head, steps = 0; steps < k.arena.count; ++steps) {
        const Addr n = m.get(r, Handle::next);
        if (n == r) break;
        if (const auto i = index(k, n)) before_[*i] = r;
        r = n;
    }
}

std::optional<std::uint32_t> FreeHints::index(const Kernel& k, Addr r) const {
    if (r < k.arena.table || (r - k.arena.table) % Handle::kSize != 0) return std::nullopt;
    const std::uint32_t i = (r - k.arena.table) / Handle::kSize;
    if (i >= before_.size()) return std::nullopt;
    return i;
}

void FreeHints::swap(Kernel& k, Addr r1, Addr r2) {
    // A hint that no longer holds (the chain changed under it) is looked up again.
    const auto i2 = index(k, r2);
    Addr before = i2 ? before_[*i2] : 0;
    if (k.arena.free_head == r2) before = 0;
    else if (before == 0 || k.mem.get(before, Handle::next) != r2) before = free_before(k, r2);
    save_swap_records(k, r1, r2, before);
    if (const auto i1 = index(k, r1)) before_[*i1] = before;
    if (const Addr n = k.mem.get(r1, Handle::next); n != r1)
        if (const auto i = index(k, n)) before_[*i] = r1;
}

void save_swap_handles(Kernel& k, Addr r1, Addr r2) {
    if (r1 != r2) save_swap_records(k, r1, r2, free_before(k, r2));
}

void save_swap_records(Kernel& k, Addr r1, Addr r2, Addr before) {
    Memory& m = k.mem;
    ArenaState& ar = k.arena;
    const bool r2_end = ar.free_end == r2;
    const bool r2_last = m.get(r2, Handle::next) == r2;
    std::uint8_t a[Handle::kSize], b[Handle::kSize];
    m.read(r1, a);
    m.read(r2, b);
    m.write(r1, b);
    m.write(r2, a);
    // The self-relative offsets keep naming the same block.
    const auto d = static_cast<std::int32_t>(r1 - r2);
    m.set(r2, Handle::obj, m.get(r2, Handle::obj) + d);
    m.set(r2, Handle::block, m.get(r2, Handle::block) + d);
    // The list neighbours of the record now at r2.
    m.set(m.get(r2, Handle::prev), Handle::next, r2);
    m.set(m.get(r2, Handle::next), Handle::prev, r2);
    // The free record now at r1.
    if (r2_last) m.set(r1, Handle::next, r1);
    if (ar.free_head == r2) ar.free_head = r1;
    else if (before != 0) m.set(before, Handle::next, r1);
    if (r2_end) ar.free_end = r1;
    if (k.cur_entity == r1) k.cur_entity = r2;
    k.ctx_record = 0;
}

void save_signal_restored(Kernel& k) {
    Memory& m = k.mem;
    const Addr running = k.cur_entity;
    const bool ended = k.turn_ended;
    const Addr pc = k.pc, code_base = k.code_base;
    const std::uint32_t code_size = k.code_size;
    const std::int16_t hb = k.handler_base, hl = k.handler_level;
    const std::uint8_t in_main = k.in_main_code;
    std::vector<Addr> recs;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) { recs.push_back(r); });
    for (const Addr r : recs) {
        const Addr ctx = mem_object(k, r);
        if (ctx == k.main_ctx || (m.get(ctx, Entity::state) & Entity::HALT)) continue;
        const Addr prog = m.get(ctx, Entity::program);
        if (m.get(prog, Program::message) == 0) continue;
        k.cur_entity = r;
        k.turn_ended = false;
        k.in_main_code = 0;
        const std::uint8_t flags = m.get(ctx, Entity::flags);
        ent_set_flags(m, ctx, Entity::F_ACCEPTS);
        ent_post_message_front(k, ent_script_handle(k, r), static_cast<std::int32_t>(kSystemMessage << 6));
        const Addr code = Program::resolve(m, prog, Program::message);
        k.handler_base = m.get(ctx, Entity::stack_pos);
        k.handler_level = static_cast<std::int16_t>(k.handler_base - 4);
        m.set(ctx, Entity::stack_pos, k.handler_level);
        vm_fetch_loop(k, code);
        if (k.turn_ended) continue;
        const Addr now = vm_ctx(k);
        m.set(now, Entity::stack_pos, k.handler_base);
        if (!(flags & Entity::F_ACCEPTS)) ent_set_flags(m, now, 0, Entity::F_ACCEPTS);
    }
    k.cur_entity = running;
    k.turn_ended = ended;
    k.pc = pc;
    k.code_base = code_base;
    k.code_size = code_size;
    k.handler_base = hb;
    k.handler_level = hl;
    k.in_main_code = in_main;
    k.ctx_record = 0;
}

void save_op_load(Kernel& k) { save_load(k, true); }

void save_load(Kernel& k, bool renderer) {
    const auto flags = static_cast<std::uint32_t>(expr_eval_int(k));
    if (k.main_ctx == 0) return;
    const std::int16_t file = k.file_current;
    const auto refuse = [&](const Refusal& r) {
        char line[160];
        std::snprintf(line, sizeof line, "saved game refused: %s at offset %zu: %s", r.block.c_str(), r.offset,
                      r.why.c_str());
        k.host.log->log(line);
        con_report_error(k, KernelError::Read);
    };
    // A save holds at most the arena's bytes, each handle's record and the
    // fixed blocks: a longer file is none, and is not read into the host.
    const std::int64_t rest = file_rest_current(k);
    const std::uint64_t most = 2ull * (k.core.arena_end - k.core.arena_start) + (1u << 20);
    if (rest > 0 && static_cast<std::uint64_t>(rest) > most) return refuse({"header", 0, "larger than any save of this game"});
    const std::optional<Bytes> f = read_whole(k, rest);
    if (!f) return;  // reported by the read
    Plan plan;
    if (const std::optional<Refusal> r = Reader(k, *f).check(plan)) return refuse(*r);
    // A movie's ring, file and voice go before the cut: the file has no
    // movie, and the ring's block goes with the arena.
    if (movie_running(k)) fli_close(k);
    // Nothing plays from the memory the load replaces.
    snd_stop(k, -1);
    snd_wait_block(k);
    cut_arena(k);
    Addr old_main = k.main_ctx;
    Bytes mouse;
    if ((flags & sf::F_SYST) && plan.syst) {
        load_syst(k, *f, *plan.syst, old_main);
        mouse.assign(f->begin() + static_cast<std::ptrdiff_t>(*plan.syst + sf::S_MOUSE_X),
                     f->begin() + static_cast<std::ptrdiff_t>(*plan.syst + sf::S_MOUSE_B));
    }
    FreeHints hints(k);
    if (flags & sf::F_PROG) load_prog(k, *f, plan, hints);
    if (!(flags & sf::F_MAIN))
        std::erase_if(plan.ents, [](const EntRecord& e) { return e.is_main; });
    Moves mv;
    std::vector<Restored> done;
    const Addr main_prog = main_program(k);
    if (flags & sf::F_ENTI) load_enti(k, *f, plan, mv, done, hints);
    // Main's program stays where it is; what the saved records say of
    // where things lay comes first.
    mv.add(main_prog, k.mem.get(main_prog, Program::image_size), main_prog);
    // Main's scenes lose their rings, then every restored object, and each
    // of main's own when main was not restored, goes back into its scene.
    const std::int64_t dM = std::int64_t{k.main_ctx} - old_main;
    empty_scenes(k, dM);
    EntRecord main_as_is;
    if (std::none_of(done.begin(), done.end(), [&](const Restored& r) { return r.ctx == k.main_ctx; })) {
        main_as_is.old_ctx = k.main_ctx;
        main_as_is.old_program = main_prog;
        done.push_back({&main_as_is, k.main_ctx, 0});
    }
    for (const Restored& r : done) relocate(k, r, mv);
    if ((flags & sf::F_PALE) && plan.pale) load_pale(k, *f, *plan.pale);
    resync_screens(k, dM);
    if ((flags & sf::F_SHAD) && plan.shad) load_shade(k, *f, plan, renderer);
    if ((flags & sf::F_VIDE) && plan.vide) load_vide(k, *f, *plan.vide, mouse, renderer);
    save_signal_restored(k);
    relink_fonts(k);
    k.pal->changing.store(1, std::memory_order_relaxed);
    forget_rooms_and_probe(k);
    k.file_current = file;
    // A load run by an entity that the cut freed ends its turn here.
    if (k.turn_ended) k.yield = true;
}

}  // namespace orvane

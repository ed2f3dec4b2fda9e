// Scripts that change the items of a loaded program in place: the default
// collision words, a light's settings, a shape's flags and colour codes,
// the properties of its materials and a few image settings. The program's
// image is shared, so every entity of the program sees the change at once.
#include <algorithm>
#include <array>
#include <span>

#include "engine/image_item.h"
#include "engine/shape_item.h"
#include "engine/sprite.h"
#include "kernel/colour_tables.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/screen.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

namespace SI = ShapeItem;
namespace SV = ShapeVertex;
namespace SF = ShapeFace;
namespace SM = ShapeMaterial;

// The item's program image, the only bytes these opcodes write: a record,
// an array or a reference that the item's own bytes lead out of it
// changes nothing, so that no script reaches another block of the arena.
struct Image {
    Addr lo = 0;
    std::uint64_t hi = 0;
    bool holds(std::uint64_t a, std::uint64_t n) const { return a >= lo && a + n <= hi; }
};

struct Found {
    Image image;
    Addr item = 0;
    std::uint8_t kind = 0;
};

// The bytes of every item that these opcodes may read before the kind:
// the kind, and the default report and class words.
constexpr std::uint32_t kItemHeader = 12;

// Item n through the kernel's lookup (which reports a number out of range),
// with its header inside its program; item 0 when there is none.
Found find(Kernel& k, std::int32_t n) {
    const ItemRef r = res_item(k, static_cast<std::uint32_t>(n));
    if (r.program == 0) return {};
    const Memory& m = k.mem;
    const Image img{r.program, std::uint64_t{r.program} + m.get(r.program, Program::image_size)};
    if (!img.holds(r.item, kItemHeader)) return {};
    return {img, r.item, m.get(r.item, Item::kind)};
}

// The shape item found, whole inside its program, or 0.
Addr shape_of(const Found& f) {
    return f.item != 0 && f.kind == Item::SHAPE && f.image.holds(f.item, SI::kSize) ? f.item : 0;
}

// One of a shape's arrays, 0 when it does not lie whole in the image.
struct Array {
    Addr at = 0;
    std::uint32_t count = 0;
};
Array array_of(const Memory& m, const Found& f, Field<std::int32_t> off, std::uint32_t count, std::int32_t size) {
    const std::uint64_t at = (std::uint64_t{f.item} + static_cast<std::uint32_t>(m.get(f.item, off))) & 0xFFFFFFFFu;
    if (count == 0 || !f.image.holds(at, std::uint64_t{count} * static_cast<std::uint32_t>(size))) return {};
    return {static_cast<Addr>(at), count};
}
Array vertices(const Memory& m, const Found& f) {
    return array_of(m, f, SI::vertices, m.get(f.item, SI::vertex_count), SV::kSize);
}
Array faces(const Memory& m, const Found& f) {
    return array_of(m, f, SI::faces,
                    std::uint32_t{m.get(f.item, SI::face_count_first)} + m.get(f.item, SI::face_count_second),
                    SF::kSize);
}
Array materials(const Memory& m, const Found& f) {
    return array_of(m, f, SI::materials, m.get(f.item, SI::material_count), SM::kSize);
}

template <class T>
T low(std::int32_t v) {
    return static_cast<T>(v);
}

// --- item settings (escape 1b) ---

void light_settings(Memory& m, Addr it, std::int32_t sub, std::int32_t a, std::int32_t b) {
    namespace LI = LightItem;
    switch (sub) {
    case 3:
        m.set(it, LI::intensity, low<std::int16_t>(a));
        m.set(it, LI::radius, low<std::uint16_t>(b));
        m.set(it, LI::falloff, std::uint16_t{255});
        break;
    case 8: m.set(it, LI::cone, low<std::uint8_t>(std::min(a >> 8, 255))), m.set(it, LI::bias, low<std::int8_t>(b)); break;
    case 13: m.set(it, LI::radius, low<std::uint16_t>(a)); break;
    default: break;
    }
}

// A packed colour field n (-8 to 7) scaled by a / 256 and moved by b, of
// which the top four bits of the byte-sized result are kept. Taken in 64
// bits: a large factor is held at the end of the range, never wrapped.
std::uint32_t rescale_field(std::uint32_t field, std::int32_t a, std::int32_t b) {
    const std::int64_t n = static_cast<std::int64_t>((field & 0xF) ^ 8) - 8;
    const std::int64_t v = std::clamp<std::int64_t>(((n * 16 * a) >> 8) + b, -128, 127);
    return static_cast<std::uint32_t>(v >> 4) & 0xF;
}
std::uint32_t rescale_code(std::uint32_t code, int fields, std::int32_t a, std::int32_t b) {
    std::uint32_t out = 0;
    for (int i = 0; i < fields; ++i) out |= rescale_field(code >> (4 * i), a, b) << (4 * i);
    return out;
}

void rescale_colours(Memory& m, const Found& f, std::int32_t a, std::int32_t b) {
    const Array v = vertices(m, f);
    for (std::uint32_t i = 0; i < v.count; ++i) {
        const Addr at = v.at + i * SV::kSize;
        m.set(at, SV::stored_light, low<std::uint8_t>(rescale_code(m.get(at, SV::stored_light), 2, a, b)));
    }
    const Array fc = faces(m, f);
    for (std::uint32_t i = 0; i < fc.count; ++i)
        for (int c = 0; c < 4; ++c) {
            const Addr at = fc.at + i * SF::kSize;
            m.set(at, SF::colour(c), low<std::uint16_t>(rescale_code(m.get(at, SF::colour(c)), 3, a, b)));
        }
}

void shape_settings(Memory& m, const Found& f, std::int32_t sub, std::int32_t a, std::int32_t b) {
    const Addr it = f.item;
    const auto set_flag = [&](std::uint32_t bit) { m.set(it, SI::model_flags, m.get(it, SI::model_flags) | bit); };
    switch (sub) {
    case 4: set_flag(SI::M_NO_DIRECTIONAL); break;
    case 5: set_flag(SI::M_NO_POINT); break;
    case 6: set_flag(SI::M_FAR); break;
    case 9: set_flag(SI::M_CONSTANT_COLOUR); break;
    case 10: set_flag(SI::M_LIGHT_MODE_0); break;
    case 7: m.set(it, SI::depth_bias, low<std::int16_t>(a)); break;
    case 14: m.set(it, SI::sort_bias, low<std::int16_t>(a)); break;
    case 16: rescale_colours(m, f, a, b); break;
    default: break;
    }
}

void image_settings(Kernel& k, const Found& f, std::int32_t sub, std::int32_t a) {
    namespace II = ImageItem;
    Memory& m = k.mem;
    const Addr it = f.item;
    switch (sub) {
    case 11: {
        const std::uint8_t flags = m.get(it, II::flags);
        m.set(it, II::flags, low<std::uint8_t>(a == 0 ? flags & ~II::F_SCRIPT : flags | II::F_SCRIPT));
        break;
    }
    case 15: m.set(it, II::translucency, low<std::uint8_t>(a)); break;
    case 12: {
        // The smoothing searches the colours of the current screen's tables.
        const Addr sc = scr_current(k), pal = k.statics.view_palette;
        if (sc == 0 || m.get(sc, Screen::tables) == 0 || pal == 0) break;
        const Addr rgb = pal + PaletteItem::kTriples;
        if (!m.mapped(rgb, 768)) break;
        spr_smooth_image(m, *k.colour_search, std::span<const std::uint8_t, 768>(m.bytes(rgb, 768).data(), 768), it,
                         f.image.hi);
        break;
    }
    default: break;
    }
}

// --- material properties (escape 12 and 33) ---

// Every face of material number mat.
template <class Fn>
void each_face(Memory& m, const Found& f, std::uint32_t mat, Fn&& fn) {
    const Array fc = faces(m, f);
    for (std::uint32_t i = 0; i < fc.count; ++i) {
        const Addr at = fc.at + i * SF::kSize;
        if (m.get(at, SF::material) == mat) fn(at);
    }
}
void face_flag(Memory& m, const Found& f, std::uint32_t mat, std::uint32_t bit, bool on) {
    each_face(m, f, mat, [&](Addr at) {
        const std::uint32_t flags = m.get(at, SF::flags);
        m.set(at, SF::flags, on ? flags | bit : flags & ~bit);
    });
}

// The wave byte: frequency (bits 6-7), speed (3-5), amplitude (0-2).
std::uint8_t wave(std::int32_t a, std::int32_t b, std::int32_t c) {
    return low<std::uint8_t>((c & 3) * 64 + (a & 7) * 8 + (b & 7));
}

void set_texture(Kernel& k, Addr mat, std::int32_t item, std::int32_t b, std::int32_t c) {
    Memory& m = k.mem;
    const ItemRef r = res_item(k, static_cast<std::uint32_t>(item));
    if (r.program == 0) return;
    m.set(mat, SM::texture, static_cast<std::int32_t>(r.item - mat));
    m.set(mat, SM::texture_slot, static_cast<std::int32_t>(r.slot - mat));
    m.set(mat, SM::texture_b, low<std::uint8_t>(b));
    m.set(mat, SM::texture_cleared, std::uint8_t{0});
    m.set(mat, SM::texture_c, low<std::uint8_t>(c));
}

void material_property(Kernel& k, const Found& f, std::uint32_t number, std::int32_t prop, std::int32_t a,
                       std::int32_t b, std::int32_t c) {
    Memory& m = k.mem;
    const Addr mat = materials(m, f).at + number * SM::kSize;
    const std::uint8_t flags = m.get(mat, SM::flags);
    const auto set_flags = [&](std::uint8_t bit, bool on) {
        m.set(mat, SM::flags, low<std::uint8_t>(on ? flags | bit : flags & ~bit));
    };
    switch (prop) {
    case 1: set_texture(k, mat, a, b, c); break;
    case 2: {
        if (a == 0) {
            set_flags(SM::MF_UNTEXTURED, false);
            break;
        }
        m.set(mat, SM::solid_colour, low<std::uint8_t>(a));
        set_flags(SM::MF_UNTEXTURED, true);
        const Addr image = SM::texture_of(m, mat);
        if (a != -1 && image != 0 && f.image.holds(image, ImageItem::kPixels))
            m.set(image, ImageItem::flat_colour, low<std::uint8_t>(a));
        break;
    }
    case 3: m.set(mat, SM::vertex_wave, wave(a, b, c)); break;
    case 19:
        m.set(mat, SM::uv_wave, wave(a, b, c));
        set_flags(SM::MF_UV_WAVE, (b & 7) != 0);
        break;
    case 5: m.set(mat, SM::report, low<std::uint16_t>(a)); break;
    case 6: m.set(mat, SM::klass, low<std::uint16_t>(a)); break;
    case 7: set_flags(SM::MF_CLOSED_PORTAL, false); break;
    case 8: set_flags(SM::MF_CLOSED_PORTAL, true); break;
    case 9:
        m.set(mat, SM::repeat_shift,
              low<std::uint8_t>((m.get(mat, SM::repeat_shift) & ~3) | (std::min(a, 3) & 3)));
        break;
    case 10: {
        // Faces behind a material this translucent are hidden; they show
        // again when it comes back below.
        constexpr std::uint8_t kHidden = 254;
        const std::uint8_t was = m.get(mat, SM::translucency), now = low<std::uint8_t>(a);
        m.set(mat, SM::translucency, now);
        if ((was >= kHidden) != (now >= kHidden)) face_flag(m, f, number, SF::F_SHADOW_ONLY, now >= kHidden);
        break;
    }
    case 11: set_flags(SM::MF_FACING_FACE_LIT, a == 0); break;
    case 12: {
        const std::uint32_t nv = m.get(f.item, SI::vertex_count);
        const Array v = vertices(m, f);
        each_face(m, f, number, [&](Addr at) {
            const int corners = m.get(at, SF::flags) & SF::F_QUAD ? 4 : 3;
            for (int i = 0; i < corners; ++i) {
                // Corners naming no vertex of the shape are passed over.
                const std::uint32_t index = m.get(at, SF::index(i));
                if (v.at != 0 && index < nv)
                    m.set(v.at + index * SV::kSize, SV::stored_light, low<std::uint8_t>(a));
            }
        });
        break;
    }
    case 13:
        m.set(mat, SM::txposx, low<std::int16_t>(a));
        m.set(mat, SM::txposy, low<std::int16_t>(b));
        break;
    case 14:
        m.set(mat, SM::scroll_speed, low<std::int8_t>(a / 16));
        m.set(mat, SM::scroll_scale, low<std::uint8_t>(b / 16));
        break;
    case 15: set_flags(SM::MF_ENVIRONMENT, a != 0); break;
    case 20: set_flags(SM::MF_CONSTANT_COLOUR, a != 0); break;
    case 16: face_flag(m, f, number, SF::F_PERSPECTIVE_1, a != 0); break;
    case 17: face_flag(m, f, number, SF::F_SORT_FARTHEST, a != 0); break;
    default: break;
    }
}

struct MaterialOperands {
    std::int32_t item, which, prop, a, b, c;
};
MaterialOperands material_operands(Kernel& k) {
    MaterialOperands o{};
    for (std::int32_t* v : {&o.item, &o.which, &o.prop, &o.a, &o.b, &o.c}) *v = expr_eval_int(k);
    return o;
}

// Forms, palettes and kind 9 have other data where the defaults would be.
bool has_defaults(const Found& f) {
    return f.item != 0 && f.kind != Item::FORM && f.kind != Item::PALETTE && f.kind != 9;
}

}  // namespace

void res_op_set_item_report(Kernel& k) {
    const std::int32_t item = expr_eval_int(k), value = expr_eval_int(k);
    const Found f = find(k, item);
    if (!has_defaults(f)) return;
    k.mem.set(f.item, Item::report, low<std::int16_t>(value));
}

void res_op_set_item_class(Kernel& k) {
    const std::int32_t item = expr_eval_int(k), value = expr_eval_int(k);
    const Found f = find(k, item);
    if (!has_defaults(f)) return;
    k.mem.set(f.item, Item::klass, low<std::uint16_t>(value));
}

void res_op_item_settings(Kernel& k) {
    std::array<std::int32_t, 5> e{};
    for (std::int32_t& v : e) v = expr_eval_int(k);
    const auto [item, sub, a, b, c] = e;
    (void)c;
    const Found f = find(k, item);
    if (f.item == 0) return;
    if (f.kind == Item::VOLUME && f.image.holds(f.item, LightItem::kSize)) light_settings(k.mem, f.item, sub, a, b);
    if (shape_of(f) != 0) shape_settings(k.mem, f, sub, a, b);
    if (f.kind == Item::IMAGE && f.image.holds(f.item, ImageItem::kPixels)) image_settings(k, f, sub, a);
}

void res_op_shape_bounds(Kernel& k) {
    const std::int32_t item = expr_eval_int(k), sub = expr_eval_int(k);
    const Addr s = shape_of(find(k, item));
    std::array<std::int32_t, 4> out{};
    if (s != 0 && sub == 1)
        out = {k.mem.get(s, SI::coll_x), k.mem.get(s, SI::coll_y), k.mem.get(s, SI::coll_z),
               k.mem.get(s, SI::coll_radius)};
    for (const std::int32_t v : out) var_store_int(k, v);
}

void res_op_shape_material(Kernel& k) {
    const MaterialOperands o = material_operands(k);
    const Found f = find(k, o.item);
    if (shape_of(f) == 0) return;
    const Array mats = materials(k.mem, f);
    if (o.which < 0 || static_cast<std::uint32_t>(o.which) >= mats.count) return;
    material_property(k, f, static_cast<std::uint32_t>(o.which), o.prop, o.a, o.b, o.c);
}

void res_op_shape_material_by_id(Kernel& k) {
    const MaterialOperands o = material_operands(k);
    const Found f = find(k, o.item);
    if (shape_of(f) == 0) return;
    const Array mats = materials(k.mem, f);
    for (std::uint32_t i = 0; i < mats.count; ++i)
        if (k.mem.get(mats.at + i * SM::kSize, SM::id) == low<std::uint16_t>(o.which))
            return material_property(k, f, i, o.prop, o.a, o.b, o.c);
}

void ent_op_set_byte3(Kernel& k) {
    const std::int32_t v = expr_eval_int(k);
    k.mem.set(vm_ctx(k), Entity::cf_byte, low<std::uint8_t>(v));
}

}  // namespace orvane

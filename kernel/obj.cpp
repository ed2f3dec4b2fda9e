// Display objects: the object operand, the put family that builds object
// arrays from items (whole hierarchies from form items), and the release of
// records. An entity's objects go with it.
#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/console_state.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/var.h"
#include "kernel/vm.h"
#include "sound/sound_obj.h"
#include "kernel/obj_state.h"
#include "kernel/variant.h"

namespace orvane {

std::unique_ptr<PutState> obj_new_put_state() { return std::make_unique<PutState>(); }

namespace {

constexpr std::uint32_t kMaxFormDepth = 16;

// An object array's descriptor lies below its first byte.
constexpr std::int32_t kDims = -1, kFlags = -2, kSizeWord = -4;
constexpr std::uint8_t ARR_ALIAS = 0x40;

Addr item_of(const Memory& m, Addr slot) { return slot + static_cast<Addr>(m.s32(slot)); }

// True when n bytes of the put's item lie inside the image it came from.
bool item_holds(const Kernel& k, Addr item, std::uint32_t n) {
    const PutState& p = *k.put;
    return item >= p.item_base && item < p.item_end && p.item_end - item >= n;
}

// Item n for a put, from the program the lookup chooses; false when the
// lookup reported it out of range.
bool lookup_item(Kernel& k, std::int32_t n) {
    const ItemRef r = res_item(k, static_cast<std::uint32_t>(n));
    if (r.slot == 0) return false;
    Memory& m = k.mem;
    const bool from_main = k.put->from_main || k.cur_entity == 0;
    const Addr prog = m.get(from_main ? k.main_ctx : vm_ctx(k), Entity::program);
    k.put->item = r.slot;
    k.put->item_base = prog;
    k.put->item_end = prog + m.get(prog, Program::image_size);
    return true;
}

std::uint32_t capacity(Addr array, Addr end) {
    const std::uint32_t n = end > array ? (end - array) / Obj::kSize : 0;
    return std::min(n, Obj::kMaxRecords);
}

Addr own_obj(Kernel& k) { return vm_ctx(k) + Entity::kOwnObj; }

// Whether rec is an entity's own Obj, whose first kind-specific bytes hold
// the entity's name.
bool is_own_obj(Kernel& k, Addr rec) {
    return mem_for_each(k, Handle::ENT_HEAD, [&](Addr h) { return mem_object(k, h) + Entity::kOwnObj == rec; }) != 0;
}

// --- the list of object arrays and the Scene rings ---------------------------

// Only an array whose neighbours name it is taken off the list: a count byte
// that a script wrote does not make stale links good.
void list_unlink(Memory& m, Addr arr) {
    const Addr prev = m.get(arr, Obj::list_prev), next = m.get(arr, Obj::list_next);
    if (!m.mapped(prev, 8) || !m.mapped(next, 8)) return;
    if (m.get(prev, Obj::list_next) != arr || m.get(next, Obj::list_prev) != arr) return;
    m.set(prev, Obj::list_next, next);
    m.set(next, Obj::list_prev, prev);
}

// Links rec in after `at` on the list whose links are the fields prev and next.
void link_after(Memory& m, Addr at, Addr rec, Field<Addr> prev, Field<Addr> next) {
    const Addr after = m.get(at, next);
    m.set(rec, prev, at);
    m.set(rec, next, after);
    m.set(after, prev, rec);
    m.set(at, next, rec);
}

void list_insert_after_head(Memory& m, Addr ctx, Addr arr) {
    link_after(m, ctx + Entity::kArrHead, arr, Obj::list_prev, Obj::list_next);
}

// The Scene at offset `off` of the main entity's variables, or 0 when none
// lies there: no scene selected (offset 0 is the main entity's own Obj), or a
// record whose tail is not one.
Addr scene_at(Kernel& k, std::uint16_t off) {
    if (off == 0 || k.main_ctx == 0) return 0;
    const Addr sc = k.main_ctx + off;
    if (std::uint64_t{sc} + Scene::kSize > var_area_end(k, k.main_ctx)) return 0;
    const Addr tail = sc + Scene::kTail;
    return k.mem.get(tail, Obj::ring_next) == tail ? sc : 0;
}

// Whether a record can join the Scene before its tail: the ring's last node
// (the head when it is empty) is a record among the entities' blocks whose
// next link names the tail. The links are words scripts can write; the
// insertion writes through them.
bool ring_end_sound(Kernel& k, Addr sc) {
    const Memory& m = k.mem;
    const Addr tail = sc + Scene::kTail, last = m.get(tail, Obj::ring_prev);
    return last >= k.arena.table && std::uint64_t{last} + Obj::kSize <= k.arena.bottom && last != tail &&
           m.get(last, Obj::ring_next) == tail;
}

void ring_insert_before_tail(Memory& m, Addr sc, Addr rec) {
    link_after(m, m.get(sc + Scene::kTail, Obj::ring_prev), rec, Obj::ring_prev, Obj::ring_next);
}

void ring_leave(Memory& m, Addr rec) {
    const Addr prev = m.get(rec, Obj::ring_prev);
    if (prev == 0) return;
    const Addr next = m.get(rec, Obj::ring_next);
    // Neighbours that no longer name the record are left alone.
    if (m.mapped(prev, Obj::kSize) && m.mapped(next, Obj::kSize) && m.get(prev, Obj::ring_next) == rec &&
        m.get(next, Obj::ring_prev) == rec) {
        m.set(prev, Obj::ring_next, next);
        m.set(next, Obj::ring_prev, prev);
    }
    m.set(rec, Obj::ring_prev, Addr{0});
}

void chain_flags(Kernel& k, Addr rec) { mtx_set_chain_flags(k, rec); }

// A 2-D drawable that has been placed on a screen: its last rectangle shows it.
bool shown_2d(const Memory& m, Addr rec) {
    const std::uint8_t kind = m.get(rec, Obj::kind);
    return !(m.get(rec, Obj::state) & Obj::S_NEW) &&
           (kind == Obj::K_IMAGE || kind == Obj::K_SPRITE || kind == Obj::K_TEXT || kind == Obj::K_BLANK);
}

// --- key poses ------------------------------------------------------------------

std::int16_t add16(std::int16_t a, std::int32_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(a) +
                                                                static_cast<std::uint32_t>(b)));
}

std::int32_t add32(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A key applied exactly, as within a put: the object's current key becomes
// it and its pose is the key plus its base placement.
void apply_key_exactly(Memory& m, Addr x, Addr pose) {
    using namespace KeyPose;
    const std::uint8_t s = m.get(pose, shift);
    m.set(x, Obj::key_pose, pose);
    m.set(x, Obj::x, add32(key_coord(m.get(pose, KeyPose::x), s), std::int64_t{m.get(x, Obj::base_x)} * 64));
    m.set(x, Obj::y, add32(key_coord(m.get(pose, KeyPose::y), s), std::int64_t{m.get(x, Obj::base_y)} * 64));
    m.set(x, Obj::z, add32(key_coord(m.get(pose, KeyPose::z), s), std::int64_t{m.get(x, Obj::base_z)} * 64));
    m.set(x, Obj::ax, add16(m.get(pose, KeyPose::ax), m.get(x, Obj::base_ax)));
    m.set(x, Obj::ay, add16(m.get(pose, KeyPose::ay), m.get(x, Obj::base_ay)));
    m.set(x, Obj::az, add16(m.get(pose, KeyPose::az), m.get(x, Obj::base_az)));
}

// --- what a record shows --------------------------------------------------------

void defaults_from(Memory& m, Addr rec, Addr item) {
    m.set(rec, Obj::report, m.get(item, Item::report));
    m.set(rec, Obj::klass, m.get(item, Item::klass));
}

void image_fields(Kernel& k, Addr rec, Addr item) {
    Memory& m = k.mem;
    const PutState& p = *k.put;
    m.set(rec, Obj::group, m.get(vm_ctx(k), Entity::group));
    defaults_from(m, rec, item);
    m.set(rec, Obj::translucency, p.trans);
    m.set(rec, Obj::billboard_colour, p.colour_byte);
    m.set(rec, Obj::billboard_flags, p.flags_word);
    for (const auto f : {Obj::image_w0, Obj::image_w1, Obj::image_w2, Obj::image_w3}) m.set(rec, f, std::int16_t{0});
}

void sphere_from(Memory& m, Addr rec, Addr item) {
    m.set(rec, Obj::radius, m.get(item, ShapeItem::radius));
    m.set(rec, Obj::centre_x, m.get(item, ShapeItem::centre_x));
    m.set(rec, Obj::centre_y, m.get(item, ShapeItem::centre_y));
    m.set(rec, Obj::centre_z, m.get(item, ShapeItem::centre_z));
}

void shape_fields(Kernel& k, Addr rec, Addr item) {
    Memory& m = k.mem;
    const PutState& p = *k.put;
    m.set(rec, Obj::kind, Obj::K_SHAPE);
    defaults_from(m, rec, item);
    m.set(rec, Obj::translucency, p.trans);
    sphere_from(m, rec, item);
    m.set(rec, Obj::x, add32(m.get(rec, Obj::x), std::int64_t{m.get(item, ShapeItem::offset_x)} * 64));
    m.set(rec, Obj::y, add32(m.get(rec, Obj::y), std::int64_t{m.get(item, ShapeItem::offset_y)} * 64));
    m.set(rec, Obj::z, add32(m.get(rec, Obj::z), std::int64_t{m.get(item, ShapeItem::offset_z)} * 64));
    const Addr rest = item + ShapeItem::kRestPose;
    m.set(rec, Obj::ax, add16(m.get(rec, Obj::ax), m.get(rest, KeyPose::ax)));
    m.set(rec, Obj::ay, add16(m.get(rec, Obj::ay), m.get(rest, KeyPose::ay)));
    m.set(rec, Obj::az, add16(m.get(rec, Obj::az), m.get(rest, KeyPose::az)));
    m.set(rec, Obj::key_pose, rest);
    for (const auto f : {Obj::base_x, Obj::base_y, Obj::base_z, Obj::base_ax, Obj::base_ay, Obj::base_az})
        m.set(rec, f, std::int16_t{0});
    m.set(rec, Obj::shadow, 0);
    std::uint32_t stamp = 0;
    if (m.get(item, ShapeItem::model_kind) >= ShapeItem::MODEL_ROOMS) {
        k.room_stamp += 0x1000000;
        if (k.room_stamp == 0) k.room_stamp += 0x1000000;
        stamp = k.room_stamp;
    }
    m.set(rec, Obj::room_state, stamp);
    if (p.parent == own_obj(k)) {
        m.set(rec, Obj::base_x, static_cast<std::int16_t>(p.x >> 6));
        m.set(rec, Obj::base_y, static_cast<std::int16_t>(p.y >> 6));
        m.set(rec, Obj::base_z, static_cast<std::int16_t>(p.z >> 6));
        m.set(rec, Obj::base_ax, p.ax);
        m.set(rec, Obj::base_ay, p.ay);
        m.set(rec, Obj::base_az, p.az);
    }
    chain_flags(k, rec);
}

void light_fields(Kernel& k, Addr rec, Addr item, std::uint8_t flags) {
    k.variant->kernel->init_light(k, rec, item);
    k.mem.set(rec, Obj::light_flags, flags);
    chain_flags(k, rec);
}

void volume_fields(Kernel& k, Addr rec, Addr item) {
    Memory& m = k.mem;
    defaults_from(m, rec, item);
    m.set(rec, Obj::radius, m.get(item, LightItem::radius));
    m.set(rec, Obj::centre_x, m.get(item, LightItem::centre_x));
    m.set(rec, Obj::centre_y, m.get(item, LightItem::centre_y));
    m.set(rec, Obj::centre_z, m.get(item, LightItem::centre_z));
    m.set(rec, Obj::room_state, 0u);
    const std::uint8_t flags = m.get(item, LightItem::light_flags);
    switch (m.get(item, LightItem::subtype)) {
        case LightItem::LIGHT: light_fields(k, rec, item, flags); return;
        case LightItem::DIRECTIONAL:
            light_fields(k, rec, item, static_cast<std::uint8_t>(flags | Obj::L_DIRECTIONAL));
            return;
        case LightItem::INERT: m.set(rec, Obj::kind, Obj::K_INERT); break;
        default: m.set(rec, Obj::kind, Obj::K_VOLUME); break;
    }
    chain_flags(k, rec);
}

void box_fields(Memory& m, Addr rec, Addr item) {
    m.set(rec, Obj::kind, Obj::K_BOX);
    defaults_from(m, rec, item);
    m.set(rec, Obj::box_x, std::int32_t{m.get(item, BoxItem::off_x)});
    m.set(rec, Obj::box_y, std::int32_t{m.get(item, BoxItem::off_y)});
    m.set(rec, Obj::box_z, std::int32_t{m.get(item, BoxItem::off_z)});
    m.set(rec, Obj::box_sx, std::int32_t{m.get(item, BoxItem::size_x)});
    m.set(rec, Obj::box_sy, std::int32_t{m.get(item, BoxItem::size_y)});
    m.set(rec, Obj::box_sz, std::int32_t{m.get(item, BoxItem::size_z)});
}

// The item's kind when its record lies whole inside its image; 0 (no kind
// that a put knows) otherwise, so that the record is built as without one.
std::uint8_t usable_kind(const Kernel& k, Addr item) {
    if (!item_holds(k, item, 1)) return 0;
    const std::uint8_t kind = k.mem.get(item, Item::kind);
    std::uint32_t need = 0;
    switch (kind) {
        case orvane::Item::IMAGE:
        case orvane::Item::SPRITE: need = ImageItem::kPixels; break;
        case orvane::Item::FORM: need = FormItem::kRecords; break;
        case orvane::Item::BOX: need = BoxItem::kSize; break;
        case orvane::Item::VOLUME: need = LightItem::kSize; break;
        case orvane::Item::SHAPE: need = ShapeItem::kSize; break;
        default: return 0;
    }
    return item_holds(k, item, need) ? kind : 0;
}

// --- the operand's forms -------------------------------------------------------

void report_entry(Kernel& k) { con_report_error(k, KernelError::IncorrectEntry); }

// Forms 3, 4 and 8: the variable at V of the running entity, through its
// alias, with the ignored expression that a dimensioned array carries.
// Every expression is taken whatever the checks find, so that the code stays
// in step; the array and its end stay inside the entity's variables.
ObjOperand array_form(Kernel& k, std::uint16_t form, std::uint16_t v) {
    Memory& m = k.mem;
    const Addr ctx = vm_ctx(k), area_end = var_area_end(k, ctx);
    Addr var = ctx + v;
    bool ok = var < area_end;
    if (ok && (m.u8(var + kFlags) & ARR_ALIAS)) {
        var = ctx + static_cast<Addr>(m.s32(var));
        ok = var >= ctx && var < area_end;  // an alias names an array of the same entity
    }
    // A variable outside the entity's has no descriptor to read: it counts
    // as undimensioned.
    if (ok && m.s8(var + kDims) >= 0) expr_eval_int(k);
    std::int64_t end = 0;
    if (ok) {
        end = std::int64_t{var} + m.u16(var + kSizeWord) - 8;
        ok = end <= area_end && end >= std::int64_t{var} + Obj::kSize;
    }
    ObjOperand o{var, -1, static_cast<Addr>(end), ctx};
    if (form == 0xFFFD) {
        const std::int32_t index = expr_eval_int(k);
        if (!ok) {
            report_entry(k);
            return {};
        }
        o.elem = 0;
        if (index >= 0 && std::int64_t{index} * Obj::kSize + Obj::kSize <= end - var) o.elem = index * Obj::kSize;
        else report_entry(k);
        return o;
    }
    if (form == 0xFFFC) {
        const std::int32_t n = expr_eval_int(k);
        const ItemRef r = res_item(k, static_cast<std::uint32_t>(n));
        if (!ok) {
            report_entry(k);
            return {};
        }
        const std::uint32_t used = std::min<std::uint32_t>(m.get(var, Obj::count), capacity(var, o.end));
        std::uint32_t i = 0;
        while (i < used && (r.slot == 0 || m.get(var + i * Obj::kSize, Obj::item) != r.slot)) ++i;
        o.elem = static_cast<std::int32_t>(i * Obj::kSize);
        return o;
    }
    if (!ok) {
        report_entry(k);
        return {};
    }
    return o;
}

// One record at offset `off` of an entity's variables, when it lies whole
// inside them.
ObjOperand single(Kernel& k, Addr ctx, std::uint32_t off) {
    const Addr p = ctx + off;
    if (std::uint64_t{p} + Obj::kSize > var_area_end(k, ctx)) {
        report_entry(k);
        return {};
    }
    return {p, 0, p + Obj::kSize, ctx, true};
}

ObjOperand him_form(Kernel& k) {
    const auto raw = static_cast<std::uint32_t>(expr_eval_raw(k));
    const std::uint32_t h = raw & 0xFFFF;
    if (h == 0) return {};
    if (static_cast<std::int16_t>(h) <= 0 || h % Handle::kSize != 0) {
        con_report_error(k, KernelError::HimInvalidGetobj);
        return {};
    }
    const Addr rec = ent_handle_record(k, h);
    if (rec == 0) {
        con_report_error(k, KernelError::HimKilledGetobj);
        return {};
    }
    return single(k, mem_object(k, rec), raw >> 16);
}

}  // namespace

void obj_init_light(Kernel& k, Addr rec, Addr item) {
    Memory& m = k.mem;
    using namespace LightItem;
    m.set(rec, Obj::kind, Obj::K_LIGHT);
    m.set(rec, Obj::intensity, std::int16_t{256});
    const std::int32_t i = m.get(item, intensity);
    m.set(rec, Obj::red, static_cast<std::int16_t>((m.get(item, red) * i) >> 8));
    m.set(rec, Obj::green, static_cast<std::int16_t>((m.get(item, green) * i) >> 8));
    m.set(rec, Obj::blue, static_cast<std::int16_t>((m.get(item, blue) * i) >> 8));
    m.set(rec, Obj::bias, m.get(item, bias));
    m.set(rec, Obj::dir_x, m.get(item, dir_x));
    m.set(rec, Obj::dir_y, m.get(item, dir_y));
    m.set(rec, Obj::dir_z, m.get(item, dir_z));
    m.set(rec, Obj::cone, m.get(item, cone));
}

ObjOperand obj_getobj(Kernel& k) {
    const std::uint16_t w = vm_w(k);
    switch (w) {
        case 0xFFFE: return single(k, vm_ctx(k), Entity::kOwnObj);
        case 0xFFFD:
        case 0xFFFC: return array_form(k, w, vm_w(k));
        case 0xFFFB: return him_form(k);
        case 0xFFFA: {
            const std::uint16_t v = vm_w(k);
            if (k.main_ctx == 0) return {};
            return single(k, k.main_ctx, v);
        }
        default:
            // 0xFFFF and the reserved forms above 0xFF00: none.
            if (w > 0xFF00) return {ObjOperand::kAll, -1, 0, vm_ctx(k)};
            return array_form(k, w, w);
    }
}

// --- building ---------------------------------------------------------------------

void obj_init_by_type(Kernel& k, Addr rec) {
    Memory& m = k.mem;
    PutState& p = *k.put;
    const Addr ctx = vm_ctx(k);
    // A put on an entity itself keeps its name: unloads and name searches
    // find the entity by it.
    std::array<std::uint8_t, 8> name{};
    const bool own = p.array_end - p.array == Obj::kSize && is_own_obj(k, rec);
    if (own) m.read(rec + Entity::kOwnName, name);
    if (m.get(rec, Obj::ring_prev) == 0) {
        const std::uint16_t off = m.get(ctx, Entity::scene);
        const Addr sc = scene_at(k, off);
        if (sc != 0 && !ring_end_sound(k, sc)) {
            report_entry(k);
            return;
        }
        m.set(rec, Obj::scene, off);
        if (sc != 0) ring_insert_before_tail(m, sc, rec);
        m.set(rec, Obj::parent, p.parent);
        m.set(rec, Obj::state, Obj::S_NEW);
        m.set(rec, Obj::transform_slot, std::uint16_t{0});
    }
    m.set(rec, Obj::transform_slot, static_cast<std::uint16_t>(m.get(rec, Obj::transform_slot) & ~Obj::T_CACHED));
    m.set(rec, Obj::owner, k.cur_entity ? ent_script_handle(k, k.cur_entity) : m.get(ctx, Obj::owner));
    m.set(rec, Obj::x, p.x);
    m.set(rec, Obj::y, p.y);
    m.set(rec, Obj::z, p.z);
    m.set(rec, Obj::ax, p.ax);
    m.set(rec, Obj::ay, p.ay);
    m.set(rec, Obj::az, p.az);
    m.set(rec, Obj::attributes, p.attr);
    m.set(rec, Obj::scale, p.scale);
    m.set(rec, Obj::item, p.item);

    // A text record's item slot holds its text's offset, not a slot.
    const Addr item = p.item && !p.text ? item_of(m, p.item) : 0;
    const std::uint8_t kind = item ? usable_kind(k, item) : 0;
    if (p.text) {
        m.set(rec, Obj::report, std::int16_t{0});
        m.set(rec, Obj::klass, std::uint16_t{0});
        m.set(rec, Obj::group, m.get(ctx, Entity::group));
        m.set(rec, Obj::kind, Obj::K_TEXT);
        m.set(rec, Obj::font, m.get(ctx, Entity::font));
        m.set(rec, Obj::text_layout, p.text_byte);
    } else if (kind == orvane::Item::IMAGE) {
        m.set(rec, Obj::kind, Obj::K_IMAGE);
        image_fields(k, rec, item);
    } else if (kind == orvane::Item::SPRITE) {
        m.set(rec, Obj::kind, Obj::K_SPRITE);
        m.set(rec, Obj::fill_colour, m.get(item, ImageItem::flat_colour));
        image_fields(k, rec, item);
    } else if (kind == orvane::Item::BOX) {
        box_fields(m, rec, item);
    } else if (kind == orvane::Item::SHAPE) {
        shape_fields(k, rec, item);
    } else if (kind == orvane::Item::VOLUME) {
        volume_fields(k, rec, item);
    } else {
        m.set(rec, Obj::kind, p.kind);
        if (p.kind == Obj::K_EMPTY) m.set(rec, Obj::key_pose, Addr{0});
    }
    if (own) m.write(rec + Entity::kOwnName, name);
    m.set(rec, Obj::state, static_cast<std::uint8_t>(m.get(rec, Obj::state) | Obj::S_CHANGED));
    p.pos += Obj::kSize;
    ++p.built;
}

namespace {

// The first overflow ends the put: one report, and the rest of its forms
// is not walked.
void put_overflow(Kernel& k) {
    k.put->stopped = true;
    con_report_error(k, KernelError::PutOverflow);
}

}  // namespace

void obj_join_scene_front(Kernel& k, Addr rec) {
    const std::uint16_t off = k.mem.get(vm_ctx(k), Entity::scene);
    k.mem.set(rec, Obj::scene, off);
    if (const Addr sc = scene_at(k, off))
        link_after(k.mem, sc + Scene::kHead, rec, Obj::ring_prev, Obj::ring_next);
}

void obj_build_next(Kernel& k) {
    PutState& p = *k.put;
    if (p.stopped) return;
    // A record that does not fit whole is not begun, nor a 256th, which the
    // count byte could not hold.
    if (p.pos >= p.array_end || p.array_end - p.pos < static_cast<Addr>(Obj::kSize) || p.built >= Obj::kMaxRecords) {
        put_overflow(k);
        return;
    }
    const Addr item = p.item && !p.text ? item_of(k.mem, p.item) : 0;
    if (item == 0 || usable_kind(k, item) != orvane::Item::FORM) {
        obj_init_by_type(k, p.pos);
        return;
    }
    // A form that holds itself, however deep, would recurse without end.
    if (p.depth >= kMaxFormDepth) {
        put_overflow(k);
        return;
    }
    ++p.depth;
    obj_place_tree(k, item + FormItem::kRecords, k.mem.get(item, FormItem::record_count), p.item_end);
    --p.depth;
}

Addr obj_place_tree(Kernel& k, Addr first, std::uint32_t budget, Addr end) {
    Memory& m = k.mem;
    PutState& p = *k.put;
    const Addr own = own_obj(k);
    for (Addr r = first; budget > 0 && r < end && end - r >= FormItem::kRecordSize; r += FormItem::kRecordSize, --budget) {
        // Each record walked counts against the frame's budget.
        if (p.stopped || !vm_charge(k, 1)) {
            p.stopped = true;
            return 0;
        }
        const std::uint8_t type = m.get(r, FormItem::type);
        if (type == FormItem::T_SEPARATOR) return r + FormItem::kRecordSize;
        if (type == FormItem::T_END) return 0;
        if (type == FormItem::T_KEY) {
            // Only records already built are posed.
            const std::uint8_t index = m.get(r, FormItem::key_index);
            if (index != FormItem::kNoElement && index < p.built)
                apply_key_exactly(m, p.array + index * Obj::kSize, r + FormItem::kPose);
            continue;
        }
        // Forms that place forms multiply their placements: a put walks
        // as many as a hierarchy that fills its array with records, each
        // under the deepest nesting, could need.
        if (p.placements_left == 0) {
            put_overflow(k);
            return 0;
        }
        --p.placements_left;
        const std::uint8_t toggle = type == FormItem::T_PLACE ? 0 : Obj::A_MIRROR;
        const std::uint8_t attr = p.attr;
        const std::int32_t x = p.x, y = p.y, z = p.z;
        p.parent = own;
        // A parent not yet built (the record about to be built among them)
        // places the record relative to the form.
        const std::uint8_t parent = m.get(r, FormItem::parent);
        if (parent != FormItem::kNoParent && parent < p.built) {
            p.parent = p.array + parent * Obj::kSize;
            p.x = p.y = p.z = 0;
            p.ax = p.ay = p.az = 0;
        }
        const std::int16_t n = m.get(r, FormItem::item);
        bool build = true;
        if (n < 0) {
            p.item = 0;
            p.kind = Obj::K_EMPTY;
        } else {
            build = lookup_item(k, n);
        }
        if (build) {
            std::int32_t ox = m.get(r, FormItem::off_x);
            if (p.attr & Obj::A_MIRROR) ox = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(ox));
            p.x = add32(p.x, std::int64_t{ox} * 64);
            p.y = add32(p.y, std::int64_t{m.get(r, FormItem::off_y)} * 64);
            p.z = add32(p.z, std::int64_t{m.get(r, FormItem::off_z)} * 64);
            p.attr ^= toggle;
            obj_build_next(k);
        }
        p.attr = attr;
        p.x = x;
        p.y = y;
        p.z = z;
    }
    return 0;
}

void obj_put_core(Kernel& k) {
    Memory& m = k.mem;
    PutState& p = *k.put;
    const Addr ctx = vm_ctx(k), arr = p.array;
    p.parent = ctx + Entity::kOwnObj;
    p.built = 0;
    p.depth = 0;
    const std::uint32_t old = std::min<std::uint32_t>(m.get(arr, Obj::count), capacity(arr, p.array_end));
    // The count is a variable's byte: an array whose neighbours name it is
    // on the list whatever its count says, and must not go on it twice.
    list_unlink(m, arr);
    if (p.append) p.built = old;
    p.pos = arr + p.built * Obj::kSize;
    p.stopped = false;
    p.placements_left = capacity(arr, p.array_end) * (kMaxFormDepth + 1);
    obj_build_next(k);
    p.stopped = false;
    p.placements_left = UINT32_MAX;
    for (std::uint32_t i = p.built; i < old; ++i) obj_free(k, arr + i * Obj::kSize);
    m.set(arr, Obj::count, static_cast<std::uint8_t>(p.built));
    if (p.built != 0) list_insert_after_head(m, ctx, arr);
}

// --- releasing --------------------------------------------------------------------

void obj_free(Kernel& k, Addr rec) {
    Memory& m = k.mem;
    ring_leave(m, rec);
    const std::uint8_t kind = m.get(rec, Obj::kind);
    if (kind == Obj::K_SOUND) {
        obj_sound_fade(k, rec, 0);
    } else if (k.obj_erase_flag && !(m.get(rec, Obj::state) & Obj::S_NEW) &&
               (kind == Obj::K_IMAGE || kind == Obj::K_SPRITE || kind == Obj::K_TEXT || kind == Obj::K_BLANK)) {
        scr_dirty_erase_object(k, rec);
    }
    m.set(rec, Obj::script_byte_a, std::uint8_t{0});
    m.set(rec, Obj::kind, Obj::K_EMPTY);
}

void obj_delete_array(Kernel& k, Addr ctx, Addr arr) {
    Memory& m = k.mem;
    const Addr area_end = var_area_end(k, ctx);
    const std::uint32_t n = std::min<std::uint32_t>(m.get(arr, Obj::count), capacity(arr, area_end));
    if (n == 0) return;
    list_unlink(m, arr);
    m.set(arr, Obj::count, std::uint8_t{0});
    for (std::uint32_t i = 0; i < n; ++i) obj_free(k, arr + i * Obj::kSize);
}

void obj_release_all(Kernel& k, Addr ctx, std::uint8_t erase) {
    Memory& m = k.mem;
    k.obj_erase_flag = erase;
    // The open text object goes with its entity, even if a later entity
    // gets the same handle.
    if (const Addr rec = ent_handle_record(k, k.con->text.owner); rec != 0 && mem_object(k, rec) == ctx)
        k.con->text.owner = 0;
    const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail;
    const Addr area_end = var_area_end(k, ctx);
    std::uint32_t guard = 0;
    for (Addr arr = m.get(head, Obj::list_next); arr != tail && arr != 0 && guard < 65536; ++guard) {
        // As in the other walks, only arrays inside the entity's variables.
        if (!m.mapped(arr, 8)) break;
        const Addr next = m.get(arr, Obj::list_next);
        if (arr >= ctx && arr < area_end) obj_delete_array(k, ctx, arr);
        arr = next;
    }
}

void obj_mark_all_changed(Kernel& k, Addr ctx, bool whole_slot) {
    Memory& m = k.mem;
    const Addr own = ctx + Entity::kOwnObj;
    if (m.get(own, Entity::mark_all) == 0) return;
    ent_for_each_obj(k, ctx, [&](Addr o) {
        m.set(o, Obj::state, static_cast<std::uint8_t>(m.get(o, Obj::state) | Obj::S_CHANGED));
    });
    m.set(own, Entity::mark_all, std::uint8_t{0});
    const std::uint16_t slot = m.get(own, Obj::transform_slot);
    m.set(own, Obj::transform_slot, static_cast<std::uint16_t>(whole_slot ? 0 : slot & ~Obj::T_CACHED));
}

// --- the put opcodes ------------------------------------------------------------

namespace {

enum class AttrFrom { Own, Mirrored, PutAttribute };

struct PutArgs {
    bool at = false, append = false, scaled = false, from_main = false;
    AttrFrom attr = AttrFrom::Own;
};

void fresh_put(Kernel& k, const ObjOperand& o, AttrFrom from) {
    Memory& m = k.mem;
    PutState& p = *k.put;
    const Addr own = own_obj(k);
    p.array = o.ptr;
    p.array_end = o.end;
    p.item = 0;
    p.x = p.y = p.z = 0;
    p.ax = p.ay = p.az = 0;
    p.scale = 256;
    p.trans = p.colour_byte = 0;
    p.flags_word = 0;
    p.text = false;
    p.append = false;
    const std::uint8_t own_attr = m.get(own, Obj::attributes);
    p.attr = from == AttrFrom::Own        ? own_attr
             : from == AttrFrom::Mirrored ? static_cast<std::uint8_t>(own_attr ^ Obj::A_MIRROR)
                                          : m.get(own, Obj::draw_flags);
}

}  // namespace

void obj_begin_put(Kernel& k, const ObjOperand& o) { fresh_put(k, o, AttrFrom::Own); }

namespace {

void read_position(Kernel& k, std::int32_t (&pos)[3]) {
    for (std::int32_t& v : pos) v = expr_eval_raw(k);
}

void put_item(Kernel& k, const PutArgs& a) {
    const ObjOperand o = obj_getobj(k);
    const std::int32_t n = expr_eval_int(k);
    std::int32_t flags = 0, scale = 256, bytes = 0;
    if (a.scaled) {
        flags = expr_eval_int(k);
        scale = expr_eval_int(k);
        bytes = expr_eval_int(k);
    }
    std::int32_t pos[3] = {0, 0, 0};
    if (a.at) read_position(k, pos);
    k.put->from_main = a.from_main;
    if (!o.found()) return;
    fresh_put(k, o, a.attr);
    // An item the lookup refused builds nothing, and the array stays as it was.
    if (!lookup_item(k, n)) return;
    PutState& p = *k.put;
    p.flags_word = static_cast<std::uint16_t>(flags);
    p.scale = static_cast<std::uint16_t>(scale);
    p.trans = static_cast<std::uint8_t>(bytes);
    p.colour_byte = static_cast<std::uint8_t>(bytes >> 8);
    p.x = pos[0];
    p.y = pos[1];
    p.z = pos[2];
    p.append = a.append;
    obj_put_core(k);
    p.append = false;
}

// The blank, light and volume puts: fields of the array's first record
// written by `fill`, then one record without an item of that kind.
template <class Fill>
void put_kind(Kernel& k, const ObjOperand& o, const std::int32_t (&pos)[3], std::uint8_t kind, Fill&& fill) {
    k.put->from_main = false;
    if (!o.found()) return;
    fresh_put(k, o, AttrFrom::Own);
    fill(k.mem, o.ptr);
    PutState& p = *k.put;
    p.kind = kind;
    p.x = pos[0];
    p.y = pos[1];
    p.z = pos[2];
    obj_put_core(k);
}

}  // namespace

void obj_op_put(Kernel& k) { put_item(k, {}); }
void obj_op_put_at(Kernel& k) { put_item(k, {.at = true}); }
void obj_op_put_append(Kernel& k) { put_item(k, {.append = true}); }
void obj_op_put_append_at(Kernel& k) { put_item(k, {.at = true, .append = true}); }
void obj_op_put_mirrored(Kernel& k) { put_item(k, {.attr = AttrFrom::Mirrored}); }
void obj_op_put_mirrored_at(Kernel& k) { put_item(k, {.at = true, .attr = AttrFrom::Mirrored}); }
void obj_op_put_main(Kernel& k) { put_item(k, {.from_main = true, .attr = AttrFrom::PutAttribute}); }
void obj_op_put_main_at(Kernel& k) { put_item(k, {.at = true, .from_main = true, .attr = AttrFrom::PutAttribute}); }
void obj_op_put_scaled(Kernel& k) { put_item(k, {.scaled = true}); }
void obj_op_put_scaled_at(Kernel& k) { put_item(k, {.at = true, .scaled = true}); }

void obj_op_put_blank(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    expr_eval_int(k);
    const std::int32_t colour = expr_eval_int(k), width = expr_eval_int(k), height = expr_eval_int(k);
    std::int32_t pos[3];
    read_position(k, pos);
    put_kind(k, o, pos, Obj::K_BLANK, [&](Memory& m, Addr first) {
        m.set(first, Obj::kind, Obj::K_BLANK);
        m.set(first, Obj::fill_colour, static_cast<std::uint8_t>(colour));
        m.set(first, Obj::screen_w, static_cast<std::uint16_t>(width));
        m.set(first, Obj::screen_h, static_cast<std::uint16_t>(height));
    });
}

void obj_op_put_light(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    std::int32_t v[9];
    for (std::int32_t& e : v) e = expr_eval_int(k);
    // Named copies, not a structured binding: clang 14 cannot capture those.
    const std::int32_t flags = v[0], intensity = v[1], red = v[2], green = v[3], blue = v[4], reach = v[5], cone = v[6],
                       falloff = v[7], bias = v[8];
    std::int32_t pos[3];
    read_position(k, pos);
    put_kind(k, o, pos, Obj::K_LIGHT, [&](Memory& m, Addr first) {
        m.set(first, Obj::kind, Obj::K_LIGHT);
        // An unlimited reach is a directional light's.
        m.set(first, Obj::light_flags, static_cast<std::uint8_t>(flags | (reach == -1 ? Obj::L_DIRECTIONAL : 0)));
        m.set(first, Obj::intensity, static_cast<std::int16_t>(intensity));
        m.set(first, Obj::red, static_cast<std::int16_t>((std::int64_t{red} * intensity) >> 8));
        m.set(first, Obj::green, static_cast<std::int16_t>((std::int64_t{green} * intensity) >> 8));
        m.set(first, Obj::blue, static_cast<std::int16_t>((std::int64_t{blue} * intensity) >> 8));
        m.set(first, Obj::reach, static_cast<std::uint16_t>(reach));
        m.set(first, Obj::cone, static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(cone) >> 8, 255u)));
        m.set(first, Obj::falloff, static_cast<std::uint16_t>(falloff));
        m.set(first, Obj::bias, static_cast<std::int8_t>(bias));
        m.set(first, Obj::dir_x, std::int8_t{0});
        m.set(first, Obj::dir_y, std::int8_t{127});
        m.set(first, Obj::dir_z, std::int8_t{0});
    });
}

void obj_op_put_kind33(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    expr_eval_int(k);
    const std::int32_t radius = expr_eval_int(k);
    std::int32_t pos[3];
    read_position(k, pos);
    put_kind(k, o, pos, Obj::K_VOLUME, [&](Memory& m, Addr first) {
        m.set(first, Obj::kind, Obj::K_VOLUME);
        m.set(first, Obj::radius, static_cast<std::uint16_t>(radius));
    });
}

void obj_op_put_picture(Kernel& k) {
    Memory& m = k.mem;
    const ObjOperand o = obj_getobj(k);
    expr_eval_string_reset(k);
    const ResFound f = res_find(k, expr_string(k, k.str_a));
    const std::int32_t word = expr_eval_int(k), scale = expr_eval_int(k), bytes = expr_eval_int(k);
    std::int32_t pos[3];
    read_position(k, pos);
    if (!o.found() || f.record == 0 || m.get(f.record, Handle::type) != Handle::T_PICTURE) return;
    // The attribute and the from-main switch stay as the last put left them.
    const std::uint8_t attr = k.put->attr;
    fresh_put(k, o, AttrFrom::Own);
    PutState& p = *k.put;
    p.attr = attr;
    constexpr std::int32_t kSlot = 16;  // the picture block's single item slot
    p.item = f.block + kSlot;
    p.item_base = f.block;
    p.item_end = f.block + m.get(f.record, Handle::size);
    // With the palette asked for, the bytes are its step count alone (a
    // count of -1 takes no palette): the record is drawn untinted.
    const bool palette = (word & 0x10000) != 0;
    p.palette_steps = palette ? bytes : -1;
    p.flags_word = static_cast<std::uint16_t>(word);
    p.scale = static_cast<std::uint16_t>(scale);
    if (!palette) {
        p.trans = static_cast<std::uint8_t>(bytes);
        p.colour_byte = static_cast<std::uint8_t>(bytes >> 8);
    }
    p.x = pos[0];
    p.y = pos[1];
    p.z = pos[2];
    obj_put_core(k);
    if (p.palette_steps == -1) return;
    // The palette follows the pixels; a block too short to hold it has none.
    const Addr item = item_of(m, p.item);
    constexpr std::uint32_t kPalette = 768;
    const std::uint64_t pixels =
        std::uint64_t{m.get(item, ImageItem::width)} * m.get(item, ImageItem::height) + ImageItem::kPixels;
    if (!item_holds(k, item, 1) || p.item_end - item < pixels + kPalette) return;
    const Addr pal = k.statics.put_palette;
    m.fill(pal, 0, PaletteItem::kTriples);
    m.set(pal, Item::kind, orvane::Item::PALETTE);
    m.set(pal, PaletteItem::count, std::uint16_t{256});
    m.copy(pal + PaletteItem::kTriples, item + static_cast<Addr>(pixels), kPalette);
    pal_apply_item(k, {pal, pal, pal + PaletteItem::kTriples + kPalette}, p.palette_steps);
}

// --- scenes ---------------------------------------------------------------------

std::vector<Addr> obj_scene_chain(Kernel& k) {
    std::vector<Addr> out;
    std::unordered_set<Addr> seen;
    for (Addr sc = k.scene_chain; sc != 0 && k.mem.mapped(sc, Scene::kSize) && seen.insert(sc).second;
         sc = k.mem.get(sc, Scene::chain_next))
        out.push_back(sc);
    return out;
}

std::vector<Addr> obj_ring_nodes(Kernel& k, Addr sc) {
    std::vector<Addr> out;
    // A walk that ends saw no node twice: once a node comes again, the
    // links lead round the same nodes for ever. Only a walk that runs long
    // is checked for a loop, node by node.
    constexpr std::size_t kUnchecked = 4096;
    for (Addr node = sc + Scene::kHead; node != 0 && k.mem.mapped(node, Obj::kSize);) {
        if (out.size() == kUnchecked) break;
        out.push_back(node);
        const Addr next = k.mem.get(node, Obj::ring_next);
        if (next == node) return out;
        node = next;
    }
    if (out.size() < kUnchecked) return out;
    out.clear();
    std::unordered_set<Addr> seen;
    for (Addr node = sc + Scene::kHead; node != 0 && k.mem.mapped(node, Obj::kSize) && seen.insert(node).second;) {
        out.push_back(node);
        const Addr next = k.mem.get(node, Obj::ring_next);
        if (next == node) break;
        node = next;
    }
    return out;
}

namespace {

// The variables' end of the entity whose block holds addr, 0 when none does.
Addr holder_area_end(Kernel& k, Addr addr) {
    Addr end = 0;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr rec) {
        const Addr ctx = mem_object(k, rec), e = var_area_end(k, ctx);
        if (addr < ctx || addr >= e) return false;
        end = e;
        return true;
    });
    return end;
}

// Each array on an entity's list with the records it holds in use.
template <class Fn>
void for_each_listed_array(Kernel& k, Addr ctx, Fn&& fn) {
    Memory& m = k.mem;
    const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail;
    std::unordered_set<Addr> seen;
    for (Addr arr = m.get(head, Obj::list_next); arr != tail && m.mapped(arr, Obj::kSize) && seen.insert(arr).second;) {
        const Addr next = m.get(arr, Obj::list_next);
        const Addr end = holder_area_end(k, arr);
        if (end != 0) fn(arr, std::min<std::uint32_t>(m.get(arr, Obj::count), capacity(arr, end)));
        arr = next;
    }
}

}  // namespace

std::vector<Addr> obj_all_records(Kernel& k) {
    std::vector<Addr> out;
    std::unordered_set<Addr> seen;
    const auto add = [&](Addr o) {
        if (seen.insert(o).second) out.push_back(o);
    };
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr rec) {
        for_each_listed_array(k, mem_object(k, rec), [&](Addr arr, std::uint32_t n) {
            for (std::uint32_t i = 0; i < n; ++i) add(arr + i * Obj::kSize);
        });
    });
    for (const Addr sc : obj_scene_chain(k))
        for (const Addr node : obj_ring_nodes(k, sc))
            if (node != sc + Scene::kHead && node != sc + Scene::kTail) add(node);
    return out;
}

void obj_release_block(Kernel& k, Addr from, std::uint32_t bytes) {
    Memory& m = k.mem;
    const auto inside = [&](Addr a) { return a >= from && a - from < bytes; };
    // Arrays of the block that another entity put.
    std::vector<Addr> arrays;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr rec) {
        const Addr ctx = mem_object(k, rec);
        if (inside(ctx)) return;
        for_each_listed_array(k, ctx, [&](Addr arr, std::uint32_t) {
            if (inside(arr)) arrays.push_back(arr);
        });
    });
    for (const Addr arr : arrays) {
        const std::uint32_t n = std::min<std::uint32_t>(m.get(arr, Obj::count), capacity(arr, from + bytes));
        list_unlink(m, arr);
        m.set(arr, Obj::count, std::uint8_t{0});
        for (std::uint32_t i = 0; i < n; ++i) obj_free(k, arr + i * Obj::kSize);
    }
    // And any record of the block still in a ring.
    for (const Addr sc : obj_scene_chain(k)) {
        if (inside(sc)) continue;
        for (const Addr node : obj_ring_nodes(k, sc))
            if (inside(node) && node != sc + Scene::kHead && node != sc + Scene::kTail) obj_free(k, node);
    }
}

void obj_op_define_scene(Kernel& k) {
    Memory& m = k.mem;
    const Addr ctx = vm_ctx(k);
    const std::uint16_t off = vm_w(k);
    m.set(ctx, Entity::scene, off);
    const std::uint16_t n = vm_w(k);
    // The words after the count are read by nothing.
    if (!vm_code_fits(k, std::uint64_t{n} * 2)) return;
    k.pc += std::uint32_t{n} * 2;
    // Scenes are main's: wherever an entity defines one, its offset names
    // main's variables, as every selection and every record's scene word
    // does, and the chain never leads into a block that dies.
    const Addr sc = k.main_ctx + off;
    if (off == 0 || k.main_ctx == 0 || std::uint64_t{sc} + Scene::kSize > var_area_end(k, k.main_ctx)) return;
    const Addr head = sc + Scene::kHead, tail = sc + Scene::kTail;
    const std::vector<Addr> chain = obj_scene_chain(k);
    if (std::find(chain.begin(), chain.end(), sc) != chain.end()) {
        // Defined again: its objects leave the old ring whole, so that none
        // keeps a link into the new sentinels; their next put joins again.
        // What they showed is erased.
        for (const Addr node : obj_ring_nodes(k, sc)) {
            if (node == head || node == tail) continue;
            if (shown_2d(m, node)) scr_dirty_erase_object(k, node);
            m.set(node, Obj::ring_prev, Addr{0});
            m.set(node, Obj::ring_next, Addr{0});
        }
    } else {
        // A Scene enters the chain once: twice would make the chain a loop.
        m.set(sc, Scene::chain_next, k.scene_chain);
        k.scene_chain = sc;
    }
    m.set(sc, Scene::reserved, 0);
    m.set(head, Obj::ring_next, tail);
    m.set(head, Obj::ring_prev, Addr{0});
    m.set(head, Obj::kind, Obj::K_EMPTY);
    m.set(tail, Obj::ring_prev, head);
    m.set(tail, Obj::ring_next, tail);
    m.set(tail, Obj::kind, Obj::K_EMPTY);
}

void obj_op_select_scene(Kernel& k) { k.mem.set(vm_ctx(k), Entity::scene, vm_w(k)); }

// The accelerated renderer's routine for the rectangle is empty.
void obj_op_bitmap_copy_rect(Kernel& k) { vm_skip_ints(k, 5); }

void obj_op_put_attr_toggle(Kernel& k) {
    const Addr own = own_obj(k);
    k.mem.set(own, Obj::draw_flags, static_cast<std::uint8_t>(k.mem.get(own, Obj::draw_flags) ^ 1));
}
void obj_op_put_attr_set(Kernel& k) { k.mem.set(own_obj(k), Obj::draw_flags, std::uint8_t{1}); }
void obj_op_put_attr_clear(Kernel& k) { k.mem.set(own_obj(k), Obj::draw_flags, std::uint8_t{0}); }

}  // namespace orvane

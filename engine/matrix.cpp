#include "engine/matrix.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "engine/shape_item.h"
#include "engine/matrix_state.h"

namespace orvane {

const Matrix mtx_identity = {
    {{{kMtxOne, 0, 0}, {0, kMtxOne, 0}, {0, 0, kMtxOne}}},
    0,
    {0, 0, 0},
    0x100,
};

namespace {

// A parent chain longer than this is taken to end there: a cycle of
// parents in a script's records must not hang the frame.
constexpr std::uint32_t kMaxChain = 256;

// An object's bytes that its placement reads, from the record's start to
// the transform slot, checked at once.
constexpr std::uint32_t kPlaceBytes = static_cast<std::uint32_t>(Obj::transform_slot.off) + 2;

// What the transforms read of an object (or of the camera, laid out alike).
// No member initialisers: a chain of 256 is made for every matrix, and
// only its used levels need values (read_links, then read_rest).
struct Place {
    Addr self, parent;
    std::int32_t x, y, z;
    std::uint16_t ax, ay, az;
    std::uint16_t scale;
    std::uint8_t attr, state, kind;
    std::uint16_t slot;
};

// The rest of a placement, once its links (self, parent, slot) are read.
void read_rest(const Memory& mem, Place& p) {
    const auto o = mem.record<kPlaceBytes>(p.self);
    p.x = field_of(o, Obj::x);
    p.y = field_of(o, Obj::y);
    p.z = field_of(o, Obj::z);
    p.ax = static_cast<std::uint16_t>(field_of(o, Obj::ax));
    p.ay = static_cast<std::uint16_t>(field_of(o, Obj::ay));
    p.az = static_cast<std::uint16_t>(field_of(o, Obj::az));
    p.scale = field_of(o, Obj::scale);
    p.attr = field_of(o, Obj::attributes);
    p.state = field_of(o, Obj::state);
    p.kind = field_of(o, Obj::kind);
}

Place read_links(const Memory& mem, Addr o) {
    Place p{};
    p.self = o;
    p.parent = mem.get(o, Obj::parent);
    p.slot = mem.get(o, Obj::transform_slot);
    return p;
}

Place read_place(const Memory& mem, Addr o) {
    Place p = read_links(mem, o);
    read_rest(mem, p);
    return p;
}

// The chain from o upward: o first, its topmost ancestor last.
struct Chain {
    std::array<Place, kMaxChain> at;
    std::uint32_t n = 0;
};

void read_chain(const Memory& mem, Addr o, Chain& c) {
    c.n = 0;
    for (Addr x = o; x != 0 && c.n < kMaxChain; x = c.at[c.n - 1].parent) c.at[c.n++] = read_place(mem, x);
}

// The cached paths read the placement only of the levels they compute.
void read_chain_links(const Memory& mem, Addr o, Chain& c) {
    c.n = 0;
    for (Addr x = o; x != 0 && c.n < kMaxChain; x = c.at[c.n - 1].parent) c.at[c.n++] = read_links(mem, x);
}

std::uint16_t neg(std::uint16_t a) { return static_cast<std::uint16_t>(-a); }

// The pair (u, v) of every column, and of the translation when `rows`
// says so, turned: u' = c·u - s·v, v' = s·u + c·v.
struct Trig {
    std::int64_t c, s;
};

bool trig(std::uint16_t a, Trig& t) {
    const std::uint32_t i = mtx_angle_index(a);
    if (i == 0) return false;
    t = {mtx_cos_table[i], mtx_cos_table[mtx_sine_index(i)]};
    return true;
}

void turn_rows(Matrix& m, int u, int v, std::uint16_t a) {
    Trig g;
    if (!trig(a, g)) return;
    for (int j = 0; j < 3; ++j) {
        const std::int64_t ru = m.r[u][j], rv = m.r[v][j];
        m.r[u][j] = mtx_round_824(g.c * ru - g.s * rv);
        m.r[v][j] = mtx_round_824(g.s * ru + g.c * rv);
    }
    const std::int64_t tu = m.t[u], tv = m.t[v];
    m.t[u] = mtx_round_824(g.c * tu - g.s * tv);
    m.t[v] = mtx_round_824(g.s * tu + g.c * tv);
}

// u' = c·u + s·v, v' = -s·u + c·v over the columns u and v of every row.
void turn_cols(Matrix& m, int u, int v, std::uint16_t a) {
    Trig g;
    if (!trig(a, g)) return;
    for (auto& row : m.r) {
        const std::int64_t cu = row[u], cv = row[v];
        row[u] = mtx_round_824(g.c * cu + g.s * cv);
        row[v] = mtx_round_824(g.c * cv - g.s * cu);
    }
}

void set_identity(Matrix& m) {
    m.r = mtx_identity.r;
    m.t = {0, 0, 0};
}

void add_position(Matrix& m, const Place& p) {
    m.t[0] = mtx_wrap_add(m.t[0], p.x);
    m.t[1] = mtx_wrap_add(m.t[1], p.y);
    m.t[2] = mtx_wrap_add(m.t[2], p.z);
}

void sub_position(Matrix& m, const Place& p) {
    m.t[0] = mtx_wrap_sub(m.t[0], p.x);
    m.t[1] = mtx_wrap_sub(m.t[1], p.y);
    m.t[2] = mtx_wrap_sub(m.t[2], p.z);
}

// Applies the inverse placement of one destination level.
void undo_level(Matrix& m, const Place& x, std::uint8_t f, const Place* src, bool stops) {
    if (stops && src && (x.attr & MTX_TRANSLATE_ONLY)) {
        set_identity(m);
        m.scale = src->scale;
    }
    sub_position(m, x);
    if (!(f & MTX_NO_Z)) mtx_rotate_rows_z(m, neg(x.az));
    mtx_rotate_rows_y(m, neg(x.ay));
    if (!(f & MTX_NO_X)) mtx_rotate_rows_x(m, neg(x.ax));
}

// The direct path, with the destination chain already read (topmost last);
// returns early where a source bit ends the walk. The translation-only and
// stop bits of the levels take effect only for a source with a direct-only
// bit of its own: any other source is the cache's in a frame, which composes
// every level as it is, and between frames it must get the same answer (a
// child of a translation-only object is placed like any other, in the
// destination's space).
void direct(const Chain* src, const Chain* dst, Matrix& m) {
    set_identity(m);
    const Place* s = src ? &src->at[0] : nullptr;
    m.attr = s ? s->attr : 0;
    m.scale = s ? s->scale : 0x100;
    const std::uint8_t f = m.attr;
    const bool stops = (f & MTX_DIRECT_ONLY) != 0;
    if (s) {
        for (std::uint32_t i = 0; i < src->n; ++i) {
            const Place& x = src->at[i];
            if (stops && (x.attr & MTX_TRANSLATE_ONLY)) {
                m.scale = x.scale;
                for (std::uint32_t j = i; j < src->n; ++j) add_position(m, src->at[j]);
                return;
            }
            if (!(f & MTX_NO_X)) mtx_rotate_rows_x(m, x.ax);
            mtx_rotate_rows_y(m, x.ay);
            if (!(f & MTX_NO_Z)) mtx_rotate_rows_z(m, x.az);
            add_position(m, x);
            if (stops && (x.attr & MTX_STOP_BELOW_TOP) && (i + 2 >= src->n)) return;
        }
    }
    if (dst)
        for (std::uint32_t i = dst->n; i-- > 0;) undo_level(m, dst->at[i], f, s, stops);
}

// --- the cache ---

MatrixCache::Slot* slot_of(MatrixCache& mc, const Place& x) {
    const std::uint32_t id = x.slot >> 2;
    if (id == 0 || id > mc.used) return nullptr;
    MatrixCache::Slot& s = mc.slots[id - 1];
    return s.owner == x.self ? &s : nullptr;
}

const Matrix* lookup(MatrixCache& mc, const Place* x, bool fwd) {
    if (!x) return fwd ? &mc.world_to_camera : &mc.camera_to_world;
    const std::uint16_t bit = fwd ? MatrixCache::kForward : MatrixCache::kInverse;
    if (!(x->slot & bit)) return nullptr;
    MatrixCache::Slot* s = slot_of(mc, *x);
    return s ? (fwd ? &s->forward : &s->inverse) : nullptr;
}

// Keeps the place's copy of its slot word in step with the record's.
void store(Memory& mem, MatrixCache& mc, Place& x, bool fwd, const Matrix& m) {
    MatrixCache::Slot* s = slot_of(mc, x);
    if (!s) {
        if (mc.used >= MatrixCache::kSlots) {
            if (x.slot != 0) mem.set(x.self, Obj::transform_slot, std::uint16_t{0});
            x.slot = 0;
            return;
        }
        s = &mc.slots[mc.used++];
        s->owner = x.self;
        x.slot = static_cast<std::uint16_t>(mc.used << 2);
    }
    x.slot |= fwd ? MatrixCache::kForward : MatrixCache::kInverse;
    mem.set(x.self, Obj::transform_slot, x.slot);
    (fwd ? s->forward : s->inverse) = m;
}

// forward(x) = forward(parent) · T(position) · Rz · Ry · Rx, in place.
void forward_step(Matrix& m, const Place& x) {
    const MtxPoint moved = mtx_rotate_vector(m, {x.x, x.y, x.z});
    for (int i = 0; i < 3; ++i) m.t[i] = mtx_wrap_add(m.t[i], moved[i]);
    mtx_rotate_cols_z(m, x.az);
    mtx_rotate_cols_y(m, x.ay);
    mtx_rotate_cols_x(m, x.ax);
}

// inverse(x) = Rx(-x) · Ry(-y) · Rz(-z) · T(-position) · inverse(parent), in place.
void inverse_step(Matrix& m, const Place& x) {
    sub_position(m, x);
    mtx_rotate_rows_z(m, neg(x.az));
    mtx_rotate_rows_y(m, neg(x.ay));
    mtx_rotate_rows_x(m, neg(x.ax));
}

// The cached matrix of the chain's first object into m: nearest-first finds
// the nearest cached level, root-first the topmost stale one.
void cached(Memory& mem, MatrixCache& mc, Chain& c, bool fwd, bool root_first, Matrix& m) {
    std::uint32_t from = c.n;  // the level whose matrix is known; c.n is the world
    if (root_first) {
        while (from > 0 && lookup(mc, &c.at[from - 1], fwd)) --from;
    } else {
        from = 0;
        while (from < c.n && !lookup(mc, &c.at[from], fwd)) ++from;
    }
    const Matrix* known = lookup(mc, from < c.n ? &c.at[from] : nullptr, fwd);
    const std::uint8_t attr = m.attr;
    const std::int32_t scale = m.scale;
    m = *known;
    for (std::uint32_t i = from; i-- > 0;) {
        read_rest(mem, c.at[i]);
        if (fwd) forward_step(m, c.at[i]);
        else inverse_step(m, c.at[i]);
        store(mem, mc, c.at[i], fwd, m);
    }
    m.attr = attr;
    m.scale = scale;
}

}  // namespace

void mtx_rotate_rows_x(Matrix& m, std::uint16_t a) { turn_rows(m, 1, 2, a); }
void mtx_rotate_rows_y(Matrix& m, std::uint16_t a) { turn_rows(m, 2, 0, a); }
void mtx_rotate_rows_z(Matrix& m, std::uint16_t a) { turn_rows(m, 0, 1, a); }
void mtx_rotate_cols_x(Matrix& m, std::uint16_t a) { turn_cols(m, 1, 2, a); }
void mtx_rotate_cols_y(Matrix& m, std::uint16_t a) { turn_cols(m, 2, 0, a); }
void mtx_rotate_cols_z(Matrix& m, std::uint16_t a) { turn_cols(m, 0, 1, a); }

void mtx_multiply(const Matrix& a, const Matrix& b, Matrix& c) {
    const std::uint8_t attr = c.attr;
    const std::int32_t scale = c.scale;
    if (&a == &mtx_identity) {
        c = b;
    } else if (&b == &mtx_identity) {
        c = a;
    } else {
        Matrix w;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                std::int64_t sum = 0;
                for (int k = 0; k < 3; ++k) sum += std::int64_t{a.r[i][k]} * b.r[k][j];
                w.r[i][j] = mtx_round_824(sum);
            }
        }
        const MtxPoint moved = mtx_rotate_vector(a, b.t);
        for (int i = 0; i < 3; ++i) w.t[i] = mtx_wrap_add(a.t[i], moved[i]);
        c.r = w.r;
        c.t = w.t;
    }
    c.attr = attr;
    c.scale = scale;
}

MtxPoint mtx_rotate_vector(const Matrix& m, const MtxPoint& v) {
    MtxPoint w;
    for (int i = 0; i < 3; ++i)
        w[i] = mtx_round_824(std::int64_t{m.r[i][0]} * v[0] + std::int64_t{m.r[i][1]} * v[1] +
                             std::int64_t{m.r[i][2]} * v[2]);
    return w;
}

MtxPoint mtx_transform_point(const Matrix& m, const MtxPoint& p) {
    MtxPoint q = mtx_rotate_vector(m, p);
    for (int i = 0; i < 3; ++i) q[i] = mtx_wrap_add(q[i], m.t[i]);
    return q;
}

void mtx_obj_to_obj_direct(const Memory& mem, Addr src, Addr dst, Matrix& out) {
    Chain sc, dc;
    if (src) read_chain(mem, src, sc);
    if (dst) read_chain(mem, dst, dc);
    direct(src ? &sc : nullptr, dst ? &dc : nullptr, out);
}

void mtx_obj_to_obj(Memory& mem, MatrixCache& mc, Addr src, Addr dst, Matrix& out) {
    if (mc.mode == 0) return mtx_obj_to_obj_direct(mem, src, dst, out);
    const std::uint8_t sa = src ? mem.get(src, Obj::attributes) : 0;
    const std::uint8_t da = dst ? mem.get(dst, Obj::attributes) : 0;
    if ((sa | da) & MTX_DIRECT_ONLY) return mtx_obj_to_obj_direct(mem, src, dst, out);
    const bool root_first = mc.mode == 2;
    Chain c;
    out.attr = sa;
    out.scale = src ? mem.get(src, Obj::scale) : 0x100;
    if (dst == 0 || dst != mc.camera) {
        Matrix inv;
        if (dst) read_chain_links(mem, dst, c);
        cached(mem, mc, c, false, root_first, inv);
        if (src != 0 && src == mc.camera) {
            out.r = inv.r;
            out.t = inv.t;
            return;
        }
        if (src) read_chain_links(mem, src, c);
        else c.n = 0;
        cached(mem, mc, c, true, root_first, out);
        mtx_multiply(inv, out, out);
        return;
    }
    if (src) read_chain_links(mem, src, c);
    cached(mem, mc, c, true, root_first, out);
}

void mtx_set_camera(const Memory& mem, MatrixCache& mc, Addr camera) {
    mc.camera = camera;
    mtx_obj_to_obj_direct(mem, 0, camera, mc.world_to_camera);
    mtx_obj_to_obj_direct(mem, camera, 0, mc.camera_to_world);
}

void mtx_reset_pool(MatrixCache& mc) { mc.used = 0; }

void mtx_clear_slots(Memory& mem, std::span<const Addr> objs) {
    for (const Addr o : objs) mem.set(o, Obj::transform_slot, std::uint16_t{0});
}

namespace {

std::int32_t abs_units(std::int32_t v) { return std::abs(v >> 6); }

std::int32_t units_off(const Place& p) { return abs_units(p.x) + abs_units(p.y) + abs_units(p.z); }

// The square of a halved distance, or false where it would overflow the
// signed 32-bit product.
bool square(std::int32_t d, std::uint32_t& out) {
    if (d > 46340 || d < -46340) return false;
    out = static_cast<std::uint32_t>(d * d);
    return true;
}

}  // namespace

bool mtx_sphere_near(const Memory& mem, Addr obj, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                     std::int32_t r) {
    const Place o = read_place(mem, obj);
    // The radius term and its square in 64 bits: a 64-fold radius of 1,024
    // or more squares past 32 bits, and a big object in front of the camera
    // must not be taken for a far one.
    const std::uint64_t radius = mem.get(obj, Obj::radius);
    const std::uint64_t rr = static_cast<std::uint32_t>(r);
    const auto wide_term = [&] { return (radius * 64u + rr) / 2u; };
    std::int32_t px = 0, py = 0, pz = 0;
    std::uint64_t term = 0;
    if (o.state & MTX_OWN_POSITION) {
        px = o.x >> 6, py = o.y >> 6, pz = o.z >> 6;
        term = wide_term();
    } else if (o.state & MTX_TRANSLATION_ONLY) {
        std::int32_t sx = mem.get(obj, Obj::centre_x) * 64, sy = mem.get(obj, Obj::centre_y) * 64,
                     sz = mem.get(obj, Obj::centre_z) * 64;
        std::uint32_t n = 0;
        for (Addr x = obj; x != 0 && n < kMaxChain; x = mem.get(x, Obj::parent), ++n) {
            sx = mtx_wrap_add(sx, mem.get(x, Obj::x));
            sy = mtx_wrap_add(sy, mem.get(x, Obj::y));
            sz = mtx_wrap_add(sz, mem.get(x, Obj::z));
        }
        px = sx >> 6, py = sy >> 6, pz = sz >> 6;
        term = (radius + rr) / 2u;
    } else {
        Place top = o;
        for (std::uint32_t n = 0;; ++n) {
            if (top.state & MTX_NO_ROOM) return false;
            if (top.parent == 0 || n + 1 >= kMaxChain) break;
            top = read_place(mem, top.parent);
        }
        px = top.x >> 6, py = top.y >> 6, pz = top.z >> 6;
        term = wide_term();
    }
    std::uint32_t dx, dy, dz;
    if (!square(mtx_wrap_sub(px, cx) >> 1, dx) || !square(mtx_wrap_sub(py, cy) >> 1, dy) ||
        !square(mtx_wrap_sub(pz, cz) >> 1, dz))
        return false;
    return term * term > std::uint64_t{dx} + dy + dz;
}

void mtx_set_chain_flags(Memory& mem, std::int32_t min_sphere_radius, Addr obj) {
    const std::uint8_t attr = mem.get(obj, Obj::attributes);
    if (attr & MTX_TRANSLATE_ONLY) return;
    std::uint8_t bits = (attr & MTX_ABSOLUTE) ? MTX_OWN_POSITION | MTX_COMPACT | MTX_TRANSLATION_ONLY : MTX_COMPACT;
    const std::int32_t limit = min_sphere_radius;
    Place below{};
    std::uint32_t n = 0;
    for (Addr at = obj; at != 0 && bits != 0 && n < kMaxChain; at = below.parent, ++n) {
        const Place x = read_place(mem, at);
        if (n > 0 && units_off(below) != 0) bits &= ~MTX_OWN_POSITION;
        if (x.kind == Obj::K_SHAPE || x.kind == Obj::K_LIGHT) {
            if (static_cast<std::int32_t>(mem.get(at, Obj::radius)) >= limit) bits &= ~MTX_COMPACT;
            const std::int32_t off = std::abs(std::int32_t{mem.get(at, Obj::centre_x)}) +
                                     std::abs(std::int32_t{mem.get(at, Obj::centre_y)}) +
                                     std::abs(std::int32_t{mem.get(at, Obj::centre_z)});
            if (off != 0) bits &= ~MTX_OWN_POSITION;
            if (off >= limit) bits &= ~MTX_COMPACT;
        }
        if (x.ax != 0 || x.ay != 0 || x.az != 0) bits &= ~(MTX_OWN_POSITION | MTX_TRANSLATION_ONLY);
        if (x.parent != 0 && units_off(x) >= limit) bits &= ~MTX_COMPACT;
        below = x;
    }
    mem.set(obj, Obj::state, static_cast<std::uint8_t>(mem.get(obj, Obj::state) | bits));
}

void mtx_set_chain_flags(Kernel& k, Addr obj) { mtx_set_chain_flags(k.mem, k.mtx->min_sphere_radius, obj); }

// --- services for the object and motion opcodes ---

MtxAngleLength mtx_atan2_length(std::int32_t x0, std::int32_t y0) {
    if (x0 == 0 && y0 == 0) return {};
    std::int64_t x = x0, y = y0;
    std::int32_t base = 0, sign = 1;
    if (x < 0) base = 0x800, x = -x, y = -y;
    if (y < 0) sign = -sign, y = -y;
    if (x < y) {
        base += 0x400;
        if (sign < 0) base -= 0x800;
        sign = -sign;
        std::swap(x, y);
    }
    const auto q = static_cast<std::uint32_t>((static_cast<std::uint64_t>(y) * 1024u) / static_cast<std::uint64_t>(x));
    const std::int32_t a = sign * std::int32_t{mtx_atan_table[q]};
    MtxAngleLength out;
    out.angle = static_cast<std::uint16_t>(((a + base) & 0xFFF) << 4);
    // The sum of squares is read back as signed: only (2^31)² twice reaches
    // the sign bit, and then it is taken as small.
    const std::uint64_t ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
    const auto sum = static_cast<std::int64_t>(ux * ux + uy * uy);
    if (sum < (std::int64_t{1} << 32)) out.length = mtx_isqrt(static_cast<std::uint32_t>(sum));
    else if ((sum >> 12) < (std::int64_t{1} << 32)) out.length = mtx_isqrt(static_cast<std::uint32_t>(sum >> 12)) << 6;
    else out.length = 0xFFFFu << 6;
    return out;
}

MtxVectorAngles mtx_vector_angles(std::int32_t a, std::int32_t b, std::int32_t c) {
    const MtxAngleLength flat = mtx_atan2_length(b, a);
    const MtxAngleLength up = mtx_atan2_length(static_cast<std::int32_t>(flat.length), c);
    return {neg(flat.angle), up.angle, up.length};
}

MtxPoint mtx_point_to_world(Memory& mem, MatrixCache& mc, Addr obj, const MtxPoint& p) {
    return mtx_point_obj_to_obj(mem, mc, obj, 0, p);
}

MtxPoint mtx_point_obj_to_obj(Memory& mem, MatrixCache& mc, Addr src, Addr dst, const MtxPoint& p) {
    Matrix m;
    mtx_obj_to_obj(mem, mc, src, dst, m);
    return mtx_transform_point(m, p);
}

namespace {

struct SavedAngles {
    Memory& mem;
    Addr obj;
    std::int16_t ax, ay, az;
    SavedAngles(Memory& m, Addr o)
        : mem(m), obj(o), ax(m.get(o, Obj::ax)), ay(m.get(o, Obj::ay)), az(m.get(o, Obj::az)) {}
    ~SavedAngles() {
        mem.set(obj, Obj::ax, ax);
        mem.set(obj, Obj::ay, ay);
        mem.set(obj, Obj::az, az);
    }
    SavedAngles(const SavedAngles&) = delete;
    SavedAngles& operator=(const SavedAngles&) = delete;
};

void set_angles(Memory& mem, Addr o, std::uint16_t x, std::uint16_t y, std::uint16_t z) {
    mem.set(o, Obj::ax, static_cast<std::int16_t>(x));
    mem.set(o, Obj::ay, static_cast<std::int16_t>(y));
    mem.set(o, Obj::az, static_cast<std::int16_t>(z));
}

}  // namespace

MtxAngles mtx_relative_angles(Memory& mem, Addr a, Addr b, std::int16_t ox, std::int16_t oy, std::int16_t oz) {
    std::optional<SavedAngles> keep_a;
    if (a) {
        keep_a.emplace(mem, a);
        set_angles(mem, a, static_cast<std::uint16_t>(keep_a->ax - ox), static_cast<std::uint16_t>(keep_a->ay - oy),
                   static_cast<std::uint16_t>(keep_a->az - oz));
    }
    Matrix m;
    mtx_obj_to_obj_direct(mem, a, b, m);
    const MtxPoint v = mtx_rotate_vector(m, {-256, 0, 0});
    const MtxVectorAngles h = mtx_vector_angles(v[1], v[0], v[2]);
    const auto yaw = neg(static_cast<std::uint16_t>(h.heading + 0x8000));
    const std::uint16_t pitch = h.elevation;
    if (b) {
        const SavedAngles keep_b(mem, b);
        set_angles(mem, b, 0, pitch, yaw);
        mtx_obj_to_obj_direct(mem, a, b, m);
    } else {
        // A scratch placement at the origin with no parent.
        Chain sc, dc;
        if (a) read_chain(mem, a, sc);
        dc.n = 1;
        dc.at[0] = Place{};
        dc.at[0].scale = 0x100;
        dc.at[0].ay = pitch;
        dc.at[0].az = yaw;
        direct(a ? &sc : nullptr, &dc, m);
    }
    const MtxPoint w = mtx_rotate_vector(m, {0, -256, 0});
    const MtxVectorAngles r = mtx_vector_angles(w[2], w[1], w[2]);
    return {static_cast<std::uint16_t>(neg(r.heading) + 0x8000), pitch, yaw};
}

MtxPixel mtx_project_to_screen(const Memory& mem, Addr screen, std::int32_t x, std::int32_t depth, std::int32_t z) {
    const std::int32_t cx = mem.get(screen, Screen::centre_x), cy = mem.get(screen, Screen::centre_y);
    if (depth == 0) return {cx, cy};
    constexpr std::int64_t kLimit = 512000;
    const std::int64_t px = std::int64_t{x} * mem.get(screen, Screen::proj_h) / depth + cx;
    const std::int64_t py = -(std::int64_t{z} * mem.get(screen, Screen::proj_v) / depth) + cy;
    return {static_cast<std::int32_t>(std::clamp(px, -kLimit, kLimit)),
            static_cast<std::int32_t>(std::clamp(py, -kLimit, kLimit))};
}

void mtx_move_local(Memory& mem, Addr obj, const MtxPoint& d) {
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) return;
    // The object's own placement alone, as it is drawn: a translation-only
    // object moves along unturned axes, and its ancestors' positions are
    // never added to its own.
    Chain own;
    own.n = 1;
    own.at[0] = read_place(mem, obj);
    own.at[0].parent = 0;
    Matrix m;
    direct(&own, nullptr, m);
    const MtxPoint p = mtx_transform_point(m, d);
    mem.set(obj, Obj::x, p[0]);
    mem.set(obj, Obj::y, p[1]);
    mem.set(obj, Obj::z, p[2]);
}

namespace {

// The blend of one value, its difference and product wrapping at 32 bits
// as a register does.
std::int32_t morph(std::int32_t a, std::int32_t b, std::int32_t f) {
    return mtx_wrap_add(a, mtx_wrap32(std::int64_t{mtx_wrap_sub(b, a)} * f) >> 8);
}

// A signed byte or 16-bit field of a record in a checked span, blended
// into the same field of c's record: a's and b's read first, as the three
// records may be one.
void morph_s8(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* c, std::int32_t off, std::int32_t f) {
    const auto v = morph(static_cast<std::int8_t>(a[off]), static_cast<std::int8_t>(b[off]), f);
    c[off] = static_cast<std::uint8_t>(v);
}
void morph_s16(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* c, std::int32_t off, std::int32_t f) {
    const auto v = morph(static_cast<std::int16_t>(le16(a + off)), static_cast<std::int16_t>(le16(b + off)), f);
    put_le16(c + off, static_cast<std::uint32_t>(v));
}

// A colour word as three 5-bit fields, each blended on its own.
std::uint16_t morph_colour(std::uint16_t a, std::uint16_t b, std::int32_t f) {
    std::uint32_t out = 0;
    for (const unsigned shift : {10u, 5u, 0u})
        out |= (static_cast<std::uint32_t>(morph((a >> shift) & 31, (b >> shift) & 31, f)) & 31u) << shift;
    return static_cast<std::uint16_t>(out);
}

std::uint32_t face_total(const Memory& mem, Addr s) {
    return std::uint32_t{mem.get(s, ShapeItem::face_count_first)} + mem.get(s, ShapeItem::face_count_second);
}

// The first n records of one of a shape's arrays, checked once; an array
// that leaves the address space faults here, before anything is written.
std::span<std::uint8_t> array_of(Memory& mem, Addr s, Field<std::int32_t> off, std::uint32_t n, std::int32_t size) {
    if (n == 0) return {};
    return mem.bytes(s + static_cast<Addr>(mem.get(s, off)), n * static_cast<std::uint32_t>(size));
}

}  // namespace

void mtx_morph_models(Memory& mem, std::int32_t f, Addr a, Addr b, Addr c) {
    namespace SV = ShapeVertex;
    namespace SF = ShapeFace;
    const std::uint32_t n = std::min({mem.get(a, ShapeItem::vertex_count), mem.get(b, ShapeItem::vertex_count),
                                      mem.get(c, ShapeItem::vertex_count)});
    const auto va = array_of(mem, a, ShapeItem::vertices, n, SV::kSize),
               vb = array_of(mem, b, ShapeItem::vertices, n, SV::kSize),
               vc = array_of(mem, c, ShapeItem::vertices, n, SV::kSize);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t o = std::size_t{i} * SV::kSize;
        for (const auto fld : {SV::x, SV::y, SV::z}) morph_s16(&va[o], &vb[o], &vc[o], fld.off, f);
        for (const auto fld : {SV::nx, SV::ny, SV::nz}) morph_s8(&va[o], &vb[o], &vc[o], fld.off, f);
    }
    const std::uint32_t m = std::min({face_total(mem, a), face_total(mem, b), face_total(mem, c)});
    const auto fa = array_of(mem, a, ShapeItem::faces, m, SF::kSize),
               fb = array_of(mem, b, ShapeItem::faces, m, SF::kSize),
               fc = array_of(mem, c, ShapeItem::faces, m, SF::kSize);
    const bool colours = mem.get(c, ShapeItem::model_flags) & ShapeItem::M_MORPH;
    for (std::uint32_t i = 0; i < m; ++i) {
        const std::size_t o = std::size_t{i} * SF::kSize;
        for (const auto fld : {SF::nx, SF::ny, SF::nz}) morph_s8(&fa[o], &fb[o], &fc[o], fld.off, f);
        if (!colours) continue;
        const int corners = (le32(&fc[o + SF::flags.off]) & SF::F_QUAD) ? 4 : 3;
        for (int k = 0; k < corners; ++k) {
            const auto off = static_cast<std::size_t>(SF::colour(k).off);
            put_le16(&fc[o + off], morph_colour(le16(&fa[o + off]), le16(&fb[o + off]), f));
        }
    }
}

}  // namespace orvane

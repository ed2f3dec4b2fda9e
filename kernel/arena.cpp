#include "kernel/arena.h"

#include "engine/faces.h"
#include "engine/flush.h"

#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/font.h"
#include "kernel/obj.h"
#include "kernel/scene.h"

#include <unordered_set>
#include <vector>
#include "sound/mixer.h"
#include "sound/music.h"
#include "sound/voice.h"

namespace orvane {

namespace {

void link_after(Memory& m, Addr at, Addr rec) {
    const Addr next = m.get(at, Handle::next);
    m.set(rec, Handle::prev, at);
    m.set(rec, Handle::next, next);
    m.set(next, Handle::prev, rec);
    m.set(at, Handle::next, rec);
}

void unlink(Memory& m, Addr rec) {
    const Addr prev = m.get(rec, Handle::prev);
    const Addr next = m.get(rec, Handle::next);
    m.set(prev, Handle::next, next);
    m.set(next, Handle::prev, prev);
}

// Returns a record to the free chain: it becomes the new end marker, so a
// freed handle waits until every record freed before it was reused.
void chain_free(Kernel& k, Addr rec) {
    Memory& m = k.mem;
    m.set(rec, Handle::type, std::uint8_t{0});
    m.set(rec, Handle::pool, Handle::POOL_FREE);
    m.set(rec, Handle::next, rec);
    m.set(k.arena.free_end, Handle::next, rec);
    k.arena.free_end = rec;
}

void shift_field(Memory& m, Addr base, Field<std::int32_t> f, std::int32_t by) {
    m.set(base, f, m.get(base, f) + by);
}

// Walks every Obj of every Scene ring, sentinels included, head to tail;
// each node once, however its links were written.
template <class Fn>
void for_each_ring_node(Kernel& k, Fn&& fn) {
    for (const Addr sc : obj_scene_chain(k)) {
        const std::vector<Addr> nodes = obj_ring_nodes(k, sc);
        // The tail is known by its link to itself, before fn moves that link.
        const bool whole = !nodes.empty() && k.mem.get(nodes.back(), Obj::ring_next) == nodes.back();
        for (std::size_t i = 0; i < nodes.size(); ++i)
            fn(nodes[i], i == 0 || (whole && i + 1 == nodes.size()));
    }
}

void compact_bottom(Kernel& k, Addr a, std::uint32_t s) {
    Memory& m = k.mem;
    ArenaState& ar = k.arena;
    k.ctx_record = 0;  // contexts may move
    if (a + s == ar.bottom) {
        ar.bottom -= s;
        return;
    }
    g3_forget_polygons(*k.g3);
    const auto in_moved = [&](Addr p) { return p >= a && p < ar.bottom; };
    const auto lower = [&](Addr base, Field<Addr> f) {
        const Addr p = m.get(base, f);
        if (in_moved(p)) m.set(base, f, p - s);
    };
    // Every record, ringed or not and whoever put it (found before any link
    // moves): its parent, and a bitmap object's pointer at a variable's
    // pixels, which move with their entity.
    const std::vector<Addr> records = obj_all_records(k);
    for_each_ring_node(k, [&](Addr node, bool) {
        lower(node, Obj::ring_prev);
        lower(node, Obj::ring_next);
    });
    for (const Addr o : records) {
        lower(o, Obj::parent);
        if (m.get(o, Obj::kind) == Obj::K_IMAGE_PTR) lower(o, Obj::item);
    }

    const auto by = -static_cast<std::int32_t>(s);
    // The links of every object-array list into the moving memory move
    // with it, each node's once: the links are words scripts can write, and
    // may loop or join another list.
    std::unordered_set<Addr> linked;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr rec) {
        const Addr ctx = mem_object(k, rec);
        for (Addr node = ctx + Entity::kArrHead; m.mapped(node, 8) && linked.insert(node).second;) {
            const Addr next = m.get(node, Obj::list_next);
            lower(node, Obj::list_prev);
            lower(node, Obj::list_next);
            if (next == node || next == 0) break;
            node = next;
        }
    });
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr rec) {
        if (mem_object(k, rec) < a) return;
        shift_field(m, rec, Handle::obj, by);
        shift_field(m, rec, Handle::block, by);
    });
    mem_for_each(k, Handle::LIST_E_HEAD, [&](Addr rec) {
        if (mem_block(k, rec) < a) return;
        shift_field(m, rec, Handle::obj, by);
        shift_field(m, rec, Handle::block, by);
    });

    m.copy(a, a + s, ar.bottom - (a + s));
    ar.bottom -= s;
}

void compact_top(Kernel& k, Addr a, std::uint32_t s) {
    Memory& m = k.mem;
    ArenaState& ar = k.arena;
    const Addr voices = k.statics.voice_table;

    // Suspend every voice whose samples move before anything changes; a voice
    // that plays the freed block ends.
    bool moved[Voice::kCount] = {};
    for (int i = 0; i < Voice::kCount; ++i) {
        const Addr v = voices + i * Voice::kSize;
        if (m.load8_acquire(v + Voice::state.off) == Voice::FREE) continue;
        const std::uint32_t w = Voice::sample_width(m.get(v, Voice::kind));
        const std::uint32_t lo = a / w, hi = (a + s) / w;
        const std::uint32_t start = m.get(v, Voice::start);
        // Samples below the top pool (the core block's sound area) never move.
        if (start > hi || start < ar.top / w) continue;
        if (start >= lo) {
            m.store8_release(v + Voice::state.off, Voice::FREE);
            continue;
        }
        m.store8_release(v + Voice::state.off, Voice::SUSPENDED);
        moved[i] = true;
    }
    // A block the mixer began before the suspension still reads the old
    // bytes and writes back its positions: its end comes before any pointer
    // or byte moves. The music player's own pointers follow first.
    mus_compact_begin(k, ar.top, a, s);
    snd_wait_block(k);
    for (int i = 0; i < Voice::kCount; ++i) {
        if (!moved[i]) continue;
        const Addr v = voices + i * Voice::kSize;
        const std::uint32_t by = s / Voice::sample_width(m.get(v, Voice::kind));
        for (const auto f : Voice::kSamplePointers) m.set(v, f, m.get(v, f) + by);
    }

    if (a != ar.top) {
        g3_forget_polygons(*k.g3);
        const auto in_moved = [&](Addr p) { return p >= ar.top && p <= a; };
        const auto raise = [&](Addr base, Field<Addr> f) {
            const Addr p = m.get(base, f);
            if (in_moved(p)) m.set(base, f, p + s);
        };
        for (const Addr node : obj_all_records(k)) {
            const std::uint8_t kind = m.get(node, Obj::kind);
            if ((m.get(node, Obj::draw_flags) & Obj::DF_RELOAD) || kind == Obj::K_TEXT) continue;
            raise(node, Obj::item);
            // A keyed inert volume keeps a current key too.
            if (kind == Obj::K_EMPTY || kind == Obj::K_SHAPE || kind == Obj::K_VOLUME || kind == Obj::K_INERT)
                raise(node, Obj::key_pose);
            if (kind == Obj::K_ANIM) raise(node, Obj::anim_frame);
        }

        // Each code pointer moves with the program it points into, which need not be its entity's own.
        mem_for_each(k, Handle::ENT_HEAD, [&](Addr rec) {
            const Addr ctx = mem_object(k, rec);
            if (m.get(ctx, Entity::state) & Entity::HALT) return;
            ent_rebase_code(k, ctx, ar.top, a, s);
        });

        mem_for_each(k, Handle::RES_HEAD, [&](Addr rec) {
            if (mem_block(k, rec) > a) return;
            shift_field(m, rec, Handle::obj, static_cast<std::int32_t>(s));
            shift_field(m, rec, Handle::block, static_cast<std::int32_t>(s));
        });

        // The code running now moves with its program, as the entities'
        // program counters do.
        if (k.pc >= ar.top && k.pc <= a) k.pc += s;
        if (k.code_base >= ar.top && k.code_base <= a) k.code_base += s;
        m.copy(ar.top + s, ar.top, a - ar.top);
    }

    // A glyph table in the freed block is gone; one below it moved. Only
    // addresses inside the top pool are touched, so a font without glyphs (0)
    // or with a negative item number keeps its value.
    for (int i = 0; i < Font::kCount; ++i) {
        const Addr f = k.statics.font_table + i * Font::kSize;
        const Addr g = m.get(f, Font::glyphs);
        if (g >= ar.top && g <= a) m.set(f, Font::glyphs, g + s);
        else if (g > a && g <= a + s) m.set(f, Font::glyphs, Addr{0});
    }

    for (int i = 0; i < Voice::kCount; ++i) {
        const Addr v = voices + i * Voice::kSize;
        if (m.load8_acquire(v + Voice::state.off) == Voice::SUSPENDED)
            m.store8_release(v + Voice::state.off, Voice::STARTED);
    }
    mus_compact_end(k);
    ar.top += s;
}

// A record the free operations accept: inside the table, on a record
// boundary, past the sentinels and in use.
bool live_record(const Kernel& k, Addr rec) {
    const ArenaState& ar = k.arena;
    if (rec < ar.table || (rec - ar.table) % Handle::kSize != 0) return false;
    const std::uint32_t index = (rec - ar.table) / Handle::kSize;
    return index >= Handle::FIRST_FREE && index < ar.count && k.mem.get(rec, Handle::pool) != Handle::POOL_FREE;
}

}  // namespace

void mem_reset_arena(Kernel& k, std::uint16_t extra_handles) {
    Memory& m = k.mem;
    ArenaState& ar = k.arena;
    ar.count = std::uint32_t{extra_handles} + Handle::kFixed;
    k.ctx_record = 0;
    ar.table = (k.core.arena_start + 32) & ~Addr{31};
    ar.bottom = ar.table + Handle::kSize * ar.count;
    ar.top = k.core.arena_end;
    // The whole table, sentinels included, starts clean.
    m.fill(ar.table, 0, Handle::kSize * ar.count);

    for (std::uint32_t head = 0; head < Handle::FIRST_FREE; head += 2) {
        const Addr h = mem_record(k, head), t = mem_record(k, head + 1);
        m.set(h, Handle::next, t);
        m.set(h, Handle::prev, h);
        m.set(t, Handle::prev, h);
        m.set(t, Handle::next, t);
    }
    for (std::uint32_t i = Handle::FIRST_FREE; i < ar.count; ++i) {
        const Addr r = mem_record(k, i);
        m.set(r, Handle::next, i + 1 < ar.count ? mem_record(k, i + 1) : r);
    }
    ar.free_head = mem_record(k, Handle::FIRST_FREE);
    ar.free_end = mem_record(k, ar.count - 1);
}

Alloc mem_alloc(Kernel& k, std::uint64_t size, std::uint32_t type) {
    Memory& m = k.mem;
    ArenaState& ar = k.arena;
    const auto t = static_cast<std::uint8_t>(type);

    const Addr rec = ar.free_head;
    if (m.get(rec, Handle::next) == ar.free_end) {
        con_report_error(k, KernelError::NotEnoughHandle);
        return {};
    }
    ar.free_head = m.get(rec, Handle::next);

    const bool bottom = t == Handle::T_ENTITY || t == Handle::T_BOTTOM_LIST;
    if (t == Handle::T_ENTITY) link_after(m, m.get(mem_record(k, Handle::ENT_TAIL), Handle::prev), rec);
    else if (t == Handle::T_BOTTOM_LIST) link_after(m, mem_record(k, Handle::LIST_E_HEAD), rec);
    else link_after(m, mem_record(k, Handle::RES_HEAD), rec);
    m.set(rec, Handle::type, t);
    m.set(rec, Handle::pool, bottom ? Handle::POOL_BOTTOM : Handle::POOL_TOP);

    // Computed in 64 bits: a request near 4 GiB must not wrap to a small block.
    const std::uint64_t need = mem_block_size(size);
    if (need > mem_free_space(k)) {
        // The record leaves its list before it goes back, so both stay whole.
        unlink(m, rec);
        chain_free(k, rec);
        con_report_error(k, KernelError::ImpossibleMalloc);
        return {};
    }
    const auto n = static_cast<std::uint32_t>(need);
    Addr block;
    if (bottom) {
        block = ar.bottom;
        ar.bottom += n;
    } else {
        ar.top -= n;
        block = ar.top;
    }
    m.set(rec, Handle::size, n);
    m.set(rec, Handle::obj, static_cast<std::int32_t>(block - rec));
    m.set(rec, Handle::block, static_cast<std::int32_t>(block - rec));
    m.set(rec, Handle::cleared, std::uint8_t{0});
    if (type & Handle::ZERO_FILL) m.fill(block, 0, n);
    return {rec, block};
}

std::size_t mem_free_top_run(Kernel& k, std::span<const Addr> records) {
    Memory& m = k.mem;
    std::uint64_t run = 0;
    std::size_t n = 0;
    for (; n < records.size(); ++n) {
        const Addr rec = records[n];
        if (!live_record(k, rec) || m.get(rec, Handle::pool) != Handle::POOL_TOP ||
            mem_block(k, rec) != k.arena.top + run)
            break;
        run += m.get(rec, Handle::size);
    }
    if (n == 0) return 0;
    // Each block would in turn be the lowest of the pool: nothing above them
    // moves, and one compaction over them all does what theirs would.
    compact_top(k, k.arena.top, static_cast<std::uint32_t>(run));
    for (std::size_t i = 0; i < n; ++i) {
        unlink(m, records[i]);
        chain_free(k, records[i]);
    }
    return n;
}

void mem_free(Kernel& k, Addr rec) {
    // A record that owns nothing (none, a sentinel, or freed already) is left
    // alone: freeing it twice would compact someone else's memory.
    if (rec == 0 || !live_record(k, rec)) return;
    Memory& m = k.mem;
    const Addr block = mem_block(k, rec);
    const std::uint32_t size = m.get(rec, Handle::size);
    if (m.get(rec, Handle::pool) == Handle::POOL_BOTTOM) compact_bottom(k, block, size);
    else compact_top(k, block, size);
    unlink(m, rec);
    chain_free(k, rec);
}

}  // namespace orvane

/*
 * Walks the arena of a kernel without changing it and reports the first broken rule as text. The
 * list walks and the free-chain walk share one table of seen records, which is how a record met
 * twice or not at all is found. The list walks also collect the blocks they pass, and the last
 * step lays these end to end against the bounds of each pool. The order of the steps matters,
 * since later checks use what the earlier ones gathered.
 */
#include "tests/support/arena_check.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "kernel/arena.h"

namespace orvane::test {

namespace {

std::string hex(Addr a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(a));
    return b;
}

}  // namespace

std::string check_arena(const Kernel& k) {
    const Memory& m = k.mem;
    const ArenaState& ar = k.arena;
    const std::uint32_t n = ar.count;
    std::vector<int> seen(n, 0);
    // Gives the number of the record at an address, or -1 if the address is below the table,
    // between two records or past the last one. The comparison with the table start comes first
    // because the unsigned subtraction would wrap.
    const auto index = [&](Addr r) -> long {
        if (r < ar.table || (r - ar.table) % Handle::kSize) return -1;
        const std::uint32_t i = (r - ar.table) / Handle::kSize;
        return i < n ? static_cast<long>(i) : -1;
    };
    // Equal pointers are allowed: the two pools then meet and no room is left between them.
    if (ar.bottom > ar.top) return "bottom pointer above top pointer";
    if (ar.bottom < ar.table + n * Handle::kSize) return "bottom pointer inside the table";

    std::vector<std::pair<Addr, std::uint32_t>> bottom_blocks, top_blocks;
    // A list lies between two sentinel records, head and head + 1. A want_type of -1 accepts any
    // type except the two that belong to the bottom pool.
    const auto walk = [&](std::uint32_t head, bool bottom_pool, int want_type) -> std::string {
        const Addr h = mem_record(k, head), t = mem_record(k, head + 1);
        if (m.get(h, Handle::prev) != h) return "head sentinel " + std::to_string(head) + " prev not itself";
        if (m.get(t, Handle::next) != t) return "tail sentinel " + std::to_string(head + 1) + " next not itself";
        // Sentinels count as seen, or the final sweep would report them as lost.
        seen[head] = seen[head + 1] = 1;
        Addr prev = h;
        std::uint32_t steps = 0;
        for (Addr r = m.get(h, Handle::next); r != t; r = m.get(r, Handle::next)) {
            const long i = index(r);
            // This catches both -1 and a sentinel of another list, and must come before i is used
            // as an index into seen.
            if (i < static_cast<long>(Handle::FIRST_FREE)) return "list " + std::to_string(head) + " reaches " + hex(r);
            if (++steps > n) return "list " + std::to_string(head) + " has a cycle";
            if (seen[i]++) return "record " + std::to_string(i) + " in two places";
            if (m.get(r, Handle::prev) != prev) return "record " + std::to_string(i) + " prev link broken";
            const std::uint8_t pool = m.get(r, Handle::pool), type = m.get(r, Handle::type);
            if (pool != (bottom_pool ? Handle::POOL_BOTTOM : Handle::POOL_TOP))
                return "record " + std::to_string(i) + " in the wrong pool";
            if (want_type >= 0 ? type != want_type : (type == Handle::T_ENTITY || type == Handle::T_BOTTOM_LIST))
                return "record " + std::to_string(i) + " of type " + std::to_string(type) + " in list " +
                       std::to_string(head);
            const Addr block = mem_block(k, r), obj = mem_object(k, r);
            const std::uint32_t size = m.get(r, Handle::size);
            if (size == 0 || size % 16) return "record " + std::to_string(i) + " size " + std::to_string(size);
            if (obj < block || obj >= block + size) return "record " + std::to_string(i) + " object outside its block";
            (bottom_pool ? bottom_blocks : top_blocks).emplace_back(block, size);
            prev = r;
        }
        if (m.get(t, Handle::prev) != prev) return "tail sentinel " + std::to_string(head + 1) + " prev link broken";
        return {};
    };
    if (auto e = walk(Handle::ENT_HEAD, true, Handle::T_ENTITY); !e.empty()) return e;
    // Entities follow one another in creation order, so also in address order.
    if (!std::is_sorted(bottom_blocks.begin(), bottom_blocks.end())) return "entities out of address order";
    if (auto e = walk(Handle::LIST_E_HEAD, true, Handle::T_BOTTOM_LIST); !e.empty()) return e;
    if (auto e = walk(Handle::RES_HEAD, false, -1); !e.empty()) return e;

    std::uint32_t steps = 0;
    // The chain ends at free_end, a free record that is itself counted and links to itself. So the
    // chain holds at least one record, with free_head equal to free_end.
    for (Addr r = ar.free_head;; r = m.get(r, Handle::next)) {
        const long i = index(r);
        if (i < static_cast<long>(Handle::FIRST_FREE)) return "free chain reaches " + hex(r);
        if (++steps > n) return "free chain has a cycle";
        if (seen[i]++) return "free record " + std::to_string(i) + " in two places";
        if (m.get(r, Handle::pool) != 0 || m.get(r, Handle::type) != 0)
            return "free record " + std::to_string(i) + " not cleared";
        if (r == ar.free_end) {
            if (m.get(r, Handle::next) != r) return "free chain end marker does not point to itself";
            break;
        }
    }
    for (std::uint32_t i = 0; i < n; ++i)
        if (!seen[i]) return "record " + std::to_string(i) + " lost";

    // Takes the blocks by value, so sorting leaves the caller's order alone. From lo 0x1000,
    // blocks of 0x20 at 0x1000 and 0x10 at 0x1020 bring at to 0x1030, which must equal hi. A pool
    // without blocks passes only if lo equals hi.
    const auto tiles = [](std::vector<std::pair<Addr, std::uint32_t>> v, Addr lo, Addr hi,
                          const char* what) -> std::string {
        std::sort(v.begin(), v.end());
        Addr at = lo;
        for (const auto& [b, s] : v) {
            if (b != at) return std::string(what) + " pool has a gap or overlap at " + hex(at);
            at = b + s;
        }
        if (at != hi) return std::string(what) + " pool does not reach its pointer";
        return {};
    };
    // The bottom pool starts right after the record table and grows up to bottom; the top pool
    // runs from top to the end of the arena.
    if (auto e = tiles(bottom_blocks, ar.table + n * Handle::kSize, ar.bottom, "bottom"); !e.empty()) return e;
    if (auto e = tiles(top_blocks, ar.top, k.core.arena_end, "top"); !e.empty()) return e;
    return {};
}

}  // namespace orvane::test

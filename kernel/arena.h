// The Arena: a table of Handle records and two pools, entities growing from
// the bottom in creation order and everything else from the top. A free
// closes its gap at once and fixes every pointer into the moved memory.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "kernel/kernel.h"
#include "core/memory.h"

namespace orvane {

namespace Handle {
inline constexpr std::int32_t kSize = 32;
inline constexpr Field<std::int32_t> obj{0};    // self-relative: the owned object
inline constexpr Field<std::int32_t> block{4};  // self-relative: the block's start
inline constexpr Field<std::uint32_t> size{8};
inline constexpr Field<Addr> prev{12};
inline constexpr Field<Addr> next{16};
inline constexpr Field<std::uint8_t> pool{20};
inline constexpr Field<std::uint8_t> type{21};
inline constexpr Field<std::uint8_t> cleared{22};
static_assert(field_fits(cleared, 0, kSize));

inline constexpr std::uint8_t POOL_FREE = 0, POOL_TOP = 3, POOL_BOTTOM = 4;
inline constexpr std::uint8_t T_ENTITY = 0x01, T_PROGRAM = 0x02, T_DATA = 0x0A, T_WORK = 0x0B, T_TEXT = 0x0C,
                              T_PICTURE = 0x0D, T_BOTTOM_LIST = 0x0E;
inline constexpr std::uint32_t ZERO_FILL = 0x10000;

// Sentinel records of the three lists.
inline constexpr std::uint32_t ENT_HEAD = 0, ENT_TAIL = 1, LIST_E_HEAD = 2, LIST_E_TAIL = 3, RES_HEAD = 4,
                               RES_TAIL = 5, FIRST_FREE = 6, kFixed = 16;
}  // namespace Handle

struct Alloc {
    Addr record = 0;
    Addr block = 0;
};

void mem_reset_arena(Kernel& k, std::uint16_t extra_handles);
Alloc mem_alloc(Kernel& k, std::uint64_t size, std::uint32_t type);
void mem_free(Kernel& k, Addr record);
// Frees the records of top-pool blocks that lie end to end from the pool's
// lowest block up, lowest first, as mem_free would one by one, and stops at
// the first that does not; returns how many it freed.
std::size_t mem_free_top_run(Kernel& k, std::span<const Addr> records);

// The block a request of n bytes takes: the next multiple of 16 above n.
constexpr std::uint64_t mem_block_size(std::uint64_t n) { return (n | 15u) + 1; }

inline Addr mem_record(const Kernel& k, std::uint32_t index) { return k.arena.table + index * Handle::kSize; }
inline Addr mem_object(const Kernel& k, Addr record) {
    return record + static_cast<Addr>(k.mem.get(record, Handle::obj));
}
inline Addr mem_block(const Kernel& k, Addr record) {
    return record + static_cast<Addr>(k.mem.get(record, Handle::block));
}
inline std::uint32_t mem_free_space(const Kernel& k) { return k.arena.top - k.arena.bottom; }

// Calls fn(record) for every record of the list behind the sentinel `head`
// (ENT_HEAD, LIST_E_HEAD, RES_HEAD) up to its tail, which links to itself.
// The follower is read before fn runs, so fn may free the record it is
// given. An fn that returns bool stops the walk with true, and the walk
// returns that record (0 when it ran to the end). A damaged list ends after
// as many steps as the table has records.
template <class Fn>
Addr mem_for_each(Kernel& k, std::uint32_t head, Fn&& fn) {
    Memory& m = k.mem;
    Addr r = m.get(mem_record(k, head), Handle::next);
    for (std::uint32_t steps = 0; r != 0 && steps < k.arena.count; ++steps) {
        const Addr next = m.get(r, Handle::next);
        if (next == r) break;
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, Addr>, bool>) {
            if (fn(r)) return r;
        } else {
            fn(r);
        }
        r = next;
    }
    return 0;
}

}  // namespace orvane

// The walks over the depth buckets. A higher bucket is farther away; within
// a bucket the newest record comes first. A link that leaves the pool or
// lands between records ends its list: the records lie in arena memory that
// scripts can reach, and a broken link must not send a walk astray.
#pragma once

#include "engine/face_record.h"
#include "engine/faces_state.h"

namespace orvane {

inline bool g3_record_in_pool(const FaceState& st, Addr rec) {
    if (st.pool == 0 || rec < st.pool) return false;
    const Addr off = rec - st.pool;
    return off < static_cast<Addr>(WorkBuffer::kPoolBytes) && off % FaceRecord::kSize == 0;
}

// Each record of bucket b from its head; fn returns false to stop the walk.
template <class Fn>
bool g3_walk_bucket(const Memory& mem, const FaceState& st, std::uint32_t b, Fn&& fn) {
    Addr rec = st.buckets[b];
    // A list can hold every record of the pool once; a longer one loops.
    for (int n = 0; rec > 1 && n < WorkBuffer::kPoolRecords && g3_record_in_pool(st, rec); ++n) {
        const Addr next = mem.get(rec, FaceRecord::next);
        if (!fn(rec)) return false;
        rec = next;
    }
    return true;
}

// Bucket by bucket, far to near (flush) or near to far (questions); fn(b)
// returns false to stop.
template <class Fn>
void g3_walk_buckets(const FaceState& st, bool far_to_near, Fn&& fn) {
    constexpr int kGroups = static_cast<int>(FaceState::kGroups);
    for (int gi = 0; gi < kGroups; ++gi) {
        const int g = far_to_near ? kGroups - 1 - gi : gi;
        if (!st.groups[static_cast<std::size_t>(g)]) continue;
        for (int bi = 0; bi < 16; ++bi) {
            const int b = g * 16 + (far_to_near ? 15 - bi : bi);
            if (st.buckets[static_cast<std::size_t>(b)] == 0) continue;
            if (!fn(static_cast<std::uint32_t>(b))) return;
        }
    }
}

}  // namespace orvane

// The message queue ring on host bytes: the post (not to the front) and the
// take of message.h's routines on a view of the region that holds the
// records and contexts, for the fast statements and for those routines. The
// same reads and writes in the same order as the checked routines, every
// byte checked to lie in the view first; when one does not, nothing is done
// (declined, false), and the checked routines then run and fault as they
// always did. The take writes nothing but the context's queue_read and
// state.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "kernel/arena.h"
#include "kernel/entity.h"

namespace orvane {

namespace msg_ring {

inline constexpr std::int32_t kRingTop = -Entity::kHeaderSize;  // a position that reaches it wraps

// The ring as the entity's block was laid out: the stack starts right below
// it, so its size is what lies between the stack base and the header.
struct Ring {
    std::int32_t base = 0;  // -(64 + Q)
    std::int32_t size = 0;  // Q
    std::int16_t read = 0, write = 0;
};

// The header's fields on host bytes: c is the context, its header below it.
ORVANE_INLINE std::int16_t s16_at(const std::uint8_t* c, Field<std::int16_t> f) {
    return static_cast<std::int16_t>(le16(c + f.off));
}

ORVANE_INLINE Ring ring_at(const std::uint8_t* c) {
    Ring r;
    r.base = s16_at(c, Entity::stack_base);
    r.size = kRingTop - r.base;
    r.read = s16_at(c, Entity::queue_read);
    r.write = s16_at(c, Entity::queue_write);
    return r;
}

// A ring below two slots (queue size 0 or 4) holds nothing: the full test
// would never fire for size 0 and a post would land on the header, so such a
// ring counts as always full. Positions outside the ring (a damaged saved
// state) make it unusable rather than let a post write elsewhere: each must
// lie from the base up to the header (one unsigned compare, the size being
// positive), on a slot.
ORVANE_INLINE bool usable(const Ring& r) {
    const auto read = static_cast<std::uint32_t>(r.read - r.base), write = static_cast<std::uint32_t>(r.write - r.base);
    const auto size = static_cast<std::uint32_t>(r.size);
    return r.size >= 8 && read < size && write < size && ((read | write) & 3) == 0;
}

ORVANE_INLINE std::int32_t step_up(const Ring& r, std::int32_t pos) {
    pos += 4;
    return pos >= kRingTop ? pos - r.size : pos;
}

}  // namespace msg_ring

enum class MsgPost : std::uint8_t { declined, lost, queued };

ORVANE_INLINE MsgPost ent_post_in_view(const MemView& b, const ArenaState& ar, std::uint32_t handle, std::int32_t value) {
    // ent_handle_record's tests, then ent_post_message's steps.
    handle &= 0xFFFF;
    if (handle % Handle::kSize != 0 || handle < Handle::kSize * Handle::FIRST_FREE || handle / Handle::kSize >= ar.count)
        return MsgPost::lost;
    const Addr rec = ar.table + handle;
    if (!b.holds(rec, Handle::kSize)) return MsgPost::declined;
    const std::uint8_t* h = b.at(rec);
    if (h[Handle::type.off] != Handle::T_ENTITY || h[Handle::pool.off] != Handle::POOL_BOTTOM) return MsgPost::lost;
    const Addr ctx = rec + le32(h + Handle::obj.off);
    if (!b.holds(ctx - Entity::kHeaderSize, Entity::kHeaderSize)) return MsgPost::declined;
    std::uint8_t* c = b.at(ctx);
    if (c[Entity::state.off] & Entity::HALT) return MsgPost::lost;
    const msg_ring::Ring r = msg_ring::ring_at(c);
    if (!(c[Entity::flags.off] & Entity::F_ACCEPTS)) return MsgPost::lost;
    bool stored = false;
    if (msg_ring::usable(r)) {
        const std::int32_t next = msg_ring::step_up(r, r.write);
        if (next != r.read) {
            const Addr slot = ctx + static_cast<Addr>(static_cast<std::int32_t>(r.write));
            if (!b.holds(slot, 4)) return MsgPost::declined;
            put_le32(b.at(slot), static_cast<std::uint32_t>(value));
            put_le16(c + Entity::queue_write.off, static_cast<std::uint32_t>(next));
            stored = true;
        }
    }
    c[Entity::state.off] = static_cast<std::uint8_t>(c[Entity::state.off] | Entity::MSG_PENDING);
    return stored ? MsgPost::queued : MsgPost::lost;
}

ORVANE_INLINE bool ent_receive_in_view(const MemView& b, Addr ctx, std::int32_t& value) {
    if (!b.holds(ctx - Entity::kHeaderSize, Entity::kHeaderSize)) return false;
    std::uint8_t* c = b.at(ctx);
    const msg_ring::Ring r = msg_ring::ring_at(c);
    if (!msg_ring::usable(r) || r.read == r.write) {
        value = 0;
        return true;
    }
    const Addr slot = ctx + static_cast<Addr>(static_cast<std::int32_t>(r.read));
    if (!b.holds(slot, 4)) return false;
    value = static_cast<std::int32_t>(le32(b.at(slot)));
    const std::int32_t next = msg_ring::step_up(r, r.read);
    put_le16(c + Entity::queue_read.off, static_cast<std::uint32_t>(next));
    if (next == r.write) c[Entity::state.off] = static_cast<std::uint8_t>(c[Entity::state.off] & ~Entity::MSG_PENDING);
    return true;
}

}  // namespace orvane

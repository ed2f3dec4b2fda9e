// The message queue ring in each entity's block.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane {

struct Kernel;

// Appends a raw 32-bit value to the queue of the entity that the low 16 bits
// of `handle` name; with `front`, puts it before every queued value (the
// state loader's way: it ignores the accepts-messages flag). Posts to a dead
// or halted entity, or to one that refuses messages, are lost; a post into a
// full ring is dropped but still marks a message pending. Returns whether the
// value was queued.
bool ent_post_message(Kernel& k, std::uint32_t handle, std::int32_t value, bool front = false);
inline bool ent_post_message_front(Kernel& k, std::uint32_t handle, std::int32_t value) {
    return ent_post_message(k, handle, value, true);
}

// Takes the next value of the queue of the entity at context `ctx`; 0 when
// the ring is empty. Emptying the ring clears the message-pending bit.
std::int32_t ent_receive_message(Kernel& k, Addr ctx);
// Empties the ring and clears the message-pending bit.
void ent_flush_messages(Kernel& k, Addr ctx);
// Values queued in the entity's ring (0 for a ring that cannot hold any).
std::uint32_t ent_queued_messages(const Kernel& k, Addr ctx);

}  // namespace orvane

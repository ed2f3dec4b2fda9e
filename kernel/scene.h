// The Scene record: a ring of Obj records between two sentinels, kept in the
// main entity's variables and stored raw in game-state files.
#pragma once

#include "core/memory.h"
#include "kernel/obj.h"

namespace orvane::Scene {

inline constexpr std::int32_t kSize = 216;
inline constexpr std::int32_t kHead = 0;    // Obj + 8 spare
inline constexpr std::int32_t kTail = 104;  // Obj + 8 spare
inline constexpr Field<std::int32_t> reserved{208};
inline constexpr Field<Addr> chain_next{212};

static_assert(kTail - kHead == Obj::kSize + 8 && field_fits(chain_next, 0, kSize));

}  // namespace orvane::Scene

#include <vector>

namespace orvane {

struct Kernel;

// The Scenes of the chain, most recently defined first, and the nodes of one
// Scene's ring from the head sentinel to the tail, sentinels included. The
// links are words scripts can write: a walk ends at an unmapped node or one
// it has seen, so that no chain or ring is followed for ever or twice.
std::vector<Addr> obj_scene_chain(Kernel& k);
std::vector<Addr> obj_ring_nodes(Kernel& k, Addr scene);
// Every record that a put built and that is still in use, each once: those
// of every array on every entity's list (counted within the variables of
// the entity whose block holds the array, whoever put it), and every
// record of every Scene ring, the sentinels left out.
std::vector<Addr> obj_all_records(Kernel& k);
// The records that lie in a block about to be freed (from, bytes) leave the
// other entities' lists and every ring, whoever put them.
void obj_release_block(Kernel& k, Addr from, std::uint32_t bytes);

}  // namespace orvane

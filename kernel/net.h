// The duel's kernel side: the bridges that hand each request to the host's
// network services, and the per-frame synchronisation of exchange mode 1,
// in which every player agrees on one frame rate and one random seed.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernel/kernel.h"

namespace orvane {

// Control words sent to all like script words, and the synchronisation's tag.
inline constexpr std::uint32_t kNetJoined = 0xFF800100, kNetLeaving = 0xFF800101, kNetSyncTag = 0xFF800102;

std::int32_t net_connect(Kernel& k, std::int32_t provider, std::string_view session, std::string_view player);
void net_disconnect(Kernel& k, std::int32_t player);
void net_send(Kernel& k, std::int32_t from, std::int32_t to, std::uint32_t word);
// The next word and its sender; 0 and sender 0 when nothing is waiting.
std::uint32_t net_receive(Kernel& k, std::int32_t& sender);
// Steps 4 and 14 of the display pass in duel mode 1, and escape 32's hand-over.
void net_sync_send(Kernel& k, std::int32_t mode);
void net_sync_result(Kernel& k);
// The own frame-rate value sent with each synchronisation: the estimate
// plus 1, at most 100, as a ScriptValue.
std::int32_t net_own_rate(const Kernel& k);
// Into the array at `var` (of the entity whose context is `ctx`): only
// whole entries that fit it; the answer is the number written.
std::int32_t net_players(Kernel& k, Addr ctx, Addr var);
std::int32_t net_sessions(Kernel& k, std::int32_t provider, Addr ctx, Addr var);
std::int32_t net_providers(Kernel& k, Addr ctx, Addr var);

}  // namespace orvane

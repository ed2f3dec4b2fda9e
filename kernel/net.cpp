/*
 * Hands a script's network requests to the host's network object and stores the answers in script
 * variables. The net_op functions read their operands from the running code and call the plain
 * functions above them, which reach the host through net_host. Array requests first go through
 * entries_of, which limits what the host may write. In duel mode 1, net_sync_send offers this
 * machine's rate and seed, and net_sync_result takes over the agreed values.
 */
#include "kernel/net.h"

#include <algorithm>

#include "kernel/debug.h"
#include "kernel/expr.h"
#include "kernel/var.h"

namespace orvane {

namespace {

// A host without a network: never connected.
HostNet& net_host(Kernel& k) {
    static HostNet none;
    return k.host.net != nullptr ? *k.host.net : none;
}

// The array's entries as the evaluator resolves it: its data after any
// alias, no further than the array's size, its block or the variables.
struct Entries {
    Addr data = 0;
    std::uint32_t length = 0, count = 0;
};

// ArrayDescriptor, below the variable.
constexpr std::int32_t kDims = -1, kStrLen = -4, kRow = -8;

// A length of 0 takes the entry size from the variable's own string length. The total size lies
// below the dimension words: with 2 dimensions it is read at -8 - 8 = -16 from the variable. A
// total of 100 bytes with entries of 30 gives a count of 3, and the last 10 bytes stay unused.
Entries entries_of(Kernel& k, Addr ctx, Addr var, std::uint32_t length) {
    if (var == 0) return {};
    const ArrayStorage s = expr_array_storage(k, ctx, var);
    if (s.var == 0 || s.data == 0) return {};
    Memory& m = k.mem;
    const std::int32_t dims = std::max<std::int32_t>(m.s8(s.var + kDims), 0);
    const std::uint32_t total = m.u32(s.var + static_cast<Addr>(kRow - 4 * dims));
    const std::uint32_t room = s.end > s.data ? std::min(total, s.end - s.data) : 0;
    if (length == 0) length = m.u16(s.var + kStrLen);
    // Keeps the division below from dividing by zero.
    if (length == 0) return {};
    return {s.data, length, room / length};
}

}  // namespace

std::int32_t net_own_rate(const Kernel& k) {
    constexpr std::uint32_t kCap = 100;
    return sv_from_int(static_cast<std::int32_t>(std::min<std::uint32_t>(k.debug->frame_rate + 1, kCap)));
}

std::int32_t net_connect(Kernel& k, std::int32_t provider, std::string_view session, std::string_view player) {
    const std::int32_t id = net_host(k).Wnetconnect(provider, session, player);
    // An id of 0 means no connection, so nothing is announced.
    if (id != 0) net_send(k, -1, -1, kNetJoined);
    return id;
}

void net_disconnect(Kernel& k, std::int32_t player) {
    // Sent first, while the player still exists to be named as sender.
    net_send(k, player, -1, kNetLeaving);
    net_host(k).Wnetdisconnect(player);
}

void net_send(Kernel& k, std::int32_t from, std::int32_t to, std::uint32_t word) {
    net_host(k).Wnetsend(from, to, word);
}

std::uint32_t net_receive(Kernel& k, std::int32_t& sender) { return net_host(k).Wnetreceive(sender); }

void net_sync_send(Kernel& k, std::int32_t mode) {
    net_host(k).Wnetmode(mode, kNetSyncTag, static_cast<std::uint32_t>(net_own_rate(k)), k.seed);
}

void net_sync_result(Kernel& k) {
    // Without an answer the frame keeps its own rate and seed.
    std::int32_t value = net_own_rate(k);
    std::uint32_t partner = k.seed;
    net_host(k).Wnetsync(value, partner);
    k.duel_rate = value;
    k.duel_partner = partner;
    // Only the low 16 bits become the seed, while duel_partner keeps the whole word: 0x12345
    // leaves 0x2345.
    k.seed = static_cast<std::uint16_t>(partner);
}

std::int32_t net_players(Kernel& k, Addr ctx, Addr var) {
    const Entries e = entries_of(k, ctx, var, 4);
    // Without room for one 4-byte entry the host is not asked; the session and provider requests
    // still go out with a count of 0.
    if (e.count == 0) return 0;
    return net_host(k).Wnetplayers(k.mem, e.data, e.count);
}

std::int32_t net_sessions(Kernel& k, std::int32_t provider, Addr ctx, Addr var) {
    const Entries e = entries_of(k, ctx, var, 0);
    return net_host(k).Wnetsessions(k.mem, provider, e.data, e.length, e.count);
}

std::int32_t net_providers(Kernel& k, Addr ctx, Addr var) {
    const Entries e = entries_of(k, ctx, var, 0);
    return net_host(k).Wnetproviders(k.mem, e.data, e.length, e.count);
}

// --- the escapes ---------------------------------------------------------------

void net_op_connect(Kernel& k) {
    const std::int32_t provider = expr_eval_int(k);
    expr_eval_string(k);
    // Copied because the next string evaluation delivers its result through str_a too.
    const std::string session = expr_string(k, k.str_a);
    expr_eval_string(k);
    const std::string player = expr_string(k, k.str_a);
    var_store_int(k, net_connect(k, provider, session, player));
}

void net_op_disconnect(Kernel& k) { net_disconnect(k, expr_eval_int(k)); }

void net_op_send(Kernel& k) {
    const std::uint32_t n = vm_ub(k);
    const std::int32_t to = expr_eval_int(k);
    // The operand is one less than the number of words: 0 sends one, 2 sends three.
    for (std::uint32_t i = 0; i <= n; ++i) net_send(k, -1, to, static_cast<std::uint32_t>(expr_eval_raw(k)));
}

void net_op_receive(Kernel& k) {
    const std::uint32_t n = vm_ub(k);
    std::int32_t sender = 0;
    const std::uint32_t first = net_receive(k, sender);
    // Nothing waiting: every variable is 0, and nothing more is asked.
    const bool any = sender != 0;
    // The stores depend on n alone, never on what arrived: sender, first word, then n more, so n =
    // 2 fills four variables.
    var_store_int(k, sender);
    k.acc = static_cast<std::int32_t>(first);
    var_store(k);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int32_t from = 0;
        k.acc = any ? static_cast<std::int32_t>(net_receive(k, from)) : 0;
        var_store(k);
    }
}

void net_op_players(Kernel& k) {
    Addr ctx = 0;
    const Addr var = var_array_operand(k, &ctx);
    var_store_int(k, net_players(k, ctx, var));
}

void net_op_sessions(Kernel& k) {
    const std::int32_t provider = expr_eval_int(k);
    Addr ctx = 0;
    const Addr var = var_array_operand(k, &ctx);
    var_store_int(k, net_sessions(k, provider, ctx, var));
}

void net_op_providers(Kernel& k) {
    Addr ctx = 0;
    const Addr var = var_array_operand(k, &ctx);
    var_store_int(k, net_providers(k, ctx, var));
}

void net_op_set_mode(Kernel& k) {
    const std::int32_t mode = expr_eval_int(k);
    // The host leaves mode 1 with the kernel; it enters it at the next frame.
    if (k.duel_mode == 1) net_sync_send(k, mode);
    // Set last, since the test above needs the old mode: going from 1 to 0 sends a
    // synchronisation, going from 0 to 1 does not.
    k.duel_mode = mode;
}

}  // namespace orvane

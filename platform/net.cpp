/*
 * Joins players into a session in which each is connected to every other over ENet. The creator
 * admits a newcomer, sends it the list of members and tells the members to connect to it. Session
 * messages travel on the layer channel to on_layer; game words travel on their own channel into
 * queue_, from which receive takes them. A background thread started at the end of create or open
 * keeps ENet serviced, and mu_ guards the state it shares with the callers. close ends that thread
 * first, then takes leave, then destroys the host.
 */
#include "platform/net.h"

#include <enet/enet.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Arrivals wait in our queue up to ENet's own limit on waiting data; a flood
// past it is dropped, never grown without end.
constexpr std::size_t kWaitingLimit = 1u << 20;
// These slots also serve connections bound to no player, such as one asking for the session or a
// joiner being refused.
constexpr std::size_t kPeersPerHost = 32;
// The background servicing wakes at least this often for ENet's resends
// and pings.
constexpr std::uint32_t kServiceSliceMs = 5;
// A leave waits at most this long for the others to have taken every word
// sent before it.
constexpr std::uint32_t kLeaveMs = 500;

void net_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        enet_initialize();
        // ENet's clock base is set on its first reading: read it here, once.
        enet_time_get();
    });
}

std::vector<std::uint8_t> to_bytes(std::span<const std::uint32_t> w) {
    // The lowest byte goes first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
    // to_words reverses it.
    std::vector<std::uint8_t> b(w.size() * 4);
    for (std::size_t i = 0; i < w.size(); ++i)
        for (int j = 0; j < 4; ++j) b[4 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
    return b;
}

std::vector<std::uint32_t> to_words(std::span<const std::uint8_t> b) {
    // One to three bytes left over at the end would be lost here, so callers first check that the
    // size is a multiple of 4.
    std::vector<std::uint32_t> w(b.size() / 4);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = std::uint32_t{b[4 * i]} | std::uint32_t{b[4 * i + 1]} << 8 | std::uint32_t{b[4 * i + 2]} << 16 |
               std::uint32_t{b[4 * i + 3]} << 24;
    return w;
}

ENetPacket* make_packet(std::span<const std::uint32_t> w) {
    const std::vector<std::uint8_t> b = to_bytes(w);
    // Without the no-allocate flag ENet copies the bytes, so the local vector may go. The packet
    // starts with a reference count of 0.
    return enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE);
}

// A packet nobody took is ours to free.
void release_unsent(ENetPacket* p) {
    // Each queueing by enet_peer_send raises the count, and from then on ENet frees the packet.
    // Callers run this before they flush, while the pointer is still sure to be good.
    if (p != nullptr && p->referenceCount == 0) enet_packet_destroy(p);
}

std::optional<ENetAddress> address_of(const std::string& host, std::uint16_t port) {
    ENetAddress a{};
    if (enet_address_set_host_ip(&a, host.c_str()) != 0) return std::nullopt;
    a.port = port;
    return a;
}

// Reads a layer message word by word; any read past its end, or a field
// out of its bounds, makes it bad.
struct Reader {
    // Once ok is false it stays so, and a read past the end gives 0. A handler can therefore read
    // all its fields first and ask done() once, which also refuses words left over.
    std::span<const std::uint32_t> w;
    std::size_t pos = 0;
    bool ok = true;

    std::uint32_t next() {
        if (pos >= w.size()) {
            ok = false;
            return 0;
        }
        return w[pos++];
    }
    std::string name() {
        const std::uint32_t len = next();
        // The length counts bytes, packed four to a word: 5 bytes take (5 + 3) / 4 = 2 words. pos
        // never passes w.size(), so the subtraction cannot wrap, and the check precedes the
        // allocation.
        if (!ok || len > kNetNameMax || (len + 3) / 4 > w.size() - pos) {
            ok = false;
            return {};
        }
        std::string s(len, '\0');
        for (std::uint32_t i = 0; i < len; ++i) s[i] = static_cast<char>(w[pos + i / 4] >> (8 * (i % 4)));
        pos += (len + 3) / 4;
        return s;
    }
    // The kind, GUID and version of our own game's layer.
    bool header(net_wire::Kind& kind) {
        // The kind is taken as sent, even a value the enum lacks; such a message matches no case
        // in on_layer and ends in the drop after the switch.
        kind = static_cast<net_wire::Kind>(next());
        for (const std::uint32_t g : net_wire::kGuid)
            if (next() != g) ok = false;
        if (next() != net_wire::kVersion) ok = false;
        return ok;
    }
    bool done() const { return ok && pos == w.size(); }
};

bool good_id(std::uint32_t id) { return id != 0 && id < kNetIdLimit; }

}  // namespace

namespace net_wire {

std::vector<std::uint32_t> header(Kind kind) {
    std::vector<std::uint32_t> w{kind};
    w.insert(w.end(), std::begin(kGuid), std::end(kGuid));
    w.push_back(kVersion);
    return w;
}

void put_name(std::vector<std::uint32_t>& w, std::string_view name) {
    name = name.substr(0, kNetNameMax);
    w.push_back(static_cast<std::uint32_t>(name.size()));
    // "abcde" becomes the words 5, 0x64636261 and 0x00000065. The cast to an unsigned byte keeps a
    // negative char from filling the upper bits.
    for (std::size_t i = 0; i < name.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4 && i + j < name.size(); ++j)
            v |= std::uint32_t{static_cast<std::uint8_t>(name[i + j])} << (8 * j);
        w.push_back(v);
    }
}

}  // namespace net_wire

NetLink::NetLink(NetSettings settings) : settings_(std::move(settings)) { net_init(); }

NetLink::~NetLink() { close(); }

std::vector<std::string> NetLink::providers() { return {"UDP on the local network (ENet)"}; }

bool NetLink::make_host(std::uint16_t port, std::size_t peers) {
    const std::optional<ENetAddress> a = address_of(settings_.address, port);
    if (!a) return false;
    // Port 0 lets the system choose, as open does for a joining player; ENet then keeps the real
    // port in host_->address. The two zeros at the end set no bandwidth limit.
    host_ = enet_host_create(&*a, peers, net_wire::kChannels, 0, 0);
    if (host_ == nullptr) return false;
    host_->maximumPacketSize = kNetMaxWords * 4;
    host_->maximumWaitingData = kWaitingLimit;
    return true;
}

void NetLink::destroy_host() {
    if (host_ == nullptr) return;
    // The peers are slots inside the host, so every pointer to them is cleared along with it
    // below. Needs mu_ held and the background thread not running; messages still queued are lost.
    for (auto& [peer, info] : peers_) enet_peer_disconnect_now(peer, 0);
    enet_host_flush(host_);
    enet_host_destroy(host_);
    host_ = nullptr;
    peers_.clear();
    expected_.clear();
    creator_peer_ = nullptr;
    local_id_ = 0;
    creator_ = welcomed_ = refused_ = false;
    session_name_.clear();
    player_name_.clear();
    queue_.clear();
    queued_bytes_ = 0;
}

void NetLink::start_thread() {
    // Both callers hold mu_, so the new thread waits at its first lock until they have finished
    // setting up the session.
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

void NetLink::stop_thread() {
    if (!thread_.joinable()) return;
    {
        // Set under the lock so that the thread cannot miss it between testing stop_ and waiting.
        // The caller must not hold mu_ itself: the thread needs it to finish, and join would never
        // return.
        const std::lock_guard l(mu_);
        stop_ = true;
    }
    arrived_.notify_all();
    thread_.join();
}

void NetLink::run() {
    std::unique_lock l(mu_);
    while (!stop_) {
        // While wait services ENet on the caller's thread, this one only sleeps. Otherwise mu_ is
        // held for the servicing and given up for the wait on the socket, which is when other
        // calls get in.
        if (main_waiting_) {
            arrived_.wait_for(l, milliseconds(kServiceSliceMs));
            continue;
        }
        if (service_locked()) arrived_.notify_all();
        expire_pending();
        const ENetSocket socket = host_->socket;
        l.unlock();
        // The socket lives as long as this thread does: the host is
        // destroyed only after the thread has ended.
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(socket, &condition, kServiceSliceMs);
        l.lock();
    }
}

ENetPeer* NetLink::connect_to(std::uint32_t host, std::uint16_t port) {
    ENetAddress a{};
    a.host = host;
    a.port = port;
    ENetPeer* peer = enet_host_connect(host_, &a, net_wire::kChannels, 0);
    if (peer == nullptr) return nullptr;
    // The 0 keeps ENet's default retry limit. With the least and the greatest time equal, the time
    // without an acknowledgement alone decides when the peer is given up.
    enet_peer_timeout(peer, 0, settings_.peer_timeout_ms, settings_.peer_timeout_ms);
    peers_[peer] = Peer{.outgoing = true, .since = Clock::now()};
    return peer;
}

bool NetLink::service_locked(std::uint32_t timeout_ms) {
    if (host_ == nullptr) return false;
    const std::size_t before = queue_.size();
    ENetEvent ev;
    // One pass over the socket, then the events it queued: a second pass
    // would send the acknowledgements on their own, where the answer that
    // follows would have carried them.
    for (int got = enet_host_service(host_, &ev, timeout_ms); got > 0 && host_ != nullptr;
         got = enet_host_check_events(host_, &ev)) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                enet_peer_timeout(ev.peer, 0, settings_.peer_timeout_ms, settings_.peer_timeout_ms);
                // An outgoing connection already has its record from connect_to, which is kept; an
                // incoming one gets a new record, whose time expire_pending measures from.
                auto [it, fresh] = peers_.try_emplace(ev.peer, Peer{.since = Clock::now()});
                Peer& p = it->second;
                if (ev.peer == creator_peer_) {
                    std::vector<std::uint32_t> w = net_wire::header(net_wire::JOIN);
                    net_wire::put_name(w, player_name_);
                    send_layer(ev.peer, w);
                } else if (p.outgoing && p.claimed != 0) {
                    // We connected to a newcomer the creator told us of.
                    p.id = p.claimed;
                    std::vector<std::uint32_t> w = net_wire::header(net_wire::HELLO);
                    // The newcomer knows this connection only by its address; the id sent here
                    // lets it find the matching entry in the creator's list.
                    w.push_back(local_id_);
                    send_layer(ev.peer, w);
                }
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE:
                on_receive(ev.peer, ev.channelID, {ev.packet->data, ev.packet->dataLength});
                enet_packet_destroy(ev.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT: on_gone(ev.peer); break;
            case ENET_EVENT_TYPE_NONE: break;
        }
    }
    return queue_.size() > before;
}

void NetLink::on_gone(ENetPeer* peer) {
    // Losing the creator before its welcome counts as a refusal, so that open can stop waiting at
    // once.
    if (peer == creator_peer_ && !welcomed_) refused_ = true;
    if (peer == creator_peer_) creator_peer_ = nullptr;
    peers_.erase(peer);
}

void NetLink::drop_peer(ENetPeer* peer) {
    ++dropped_;
    // enet_peer_disconnect_now raises no disconnect event, so the record has to be removed here by
    // hand.
    on_gone(peer);
    enet_peer_disconnect_now(peer, 0);
}

void NetLink::send_layer(ENetPeer* peer, const std::vector<std::uint32_t>& w) {
    ENetPacket* p = make_packet(w);
    enet_peer_send(peer, net_wire::kLayerChannel, p);
    release_unsent(p);
    enet_host_flush(host_);
}

void NetLink::on_receive(ENetPeer* peer, std::uint8_t channel, std::span<const std::uint8_t> bytes) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    Peer& info = it->second;
    // Only whole words, within the largest message.
    const bool sized = !bytes.empty() && bytes.size() % 4 == 0 && bytes.size() <= kNetMaxWords * 4;
    if (channel == net_wire::kGameChannel) {
        // Words from a connection bound to no player, or past the waiting
        // limit, are dropped: the sender is never taken from the packet.
        if (!sized || info.id == 0 || queued_bytes_ + bytes.size() > kWaitingLimit) {
            // A bad game message costs only itself and the connection stays, whereas a bad layer
            // message below costs the sender its connection.
            ++dropped_;
            return;
        }
        queue_.push_back(NetPacket{info.id, to_words(bytes)});
        queued_bytes_ += bytes.size();
        return;
    }
    if (channel != net_wire::kLayerChannel || !sized) {
        drop_peer(peer);
        return;
    }
    const std::vector<std::uint32_t> w = to_words(bytes);
    on_layer(peer, info, w);
}

void NetLink::on_layer(ENetPeer* peer, Peer& info, std::span<const std::uint32_t> words) {
    // In the switch below, return means the message was accepted and break means it was not: each
    // break leads to drop_peer at the end. A new case has to keep to this.
    Reader r{words};
    net_wire::Kind kind{};
    if (!r.header(kind)) {
        drop_peer(peer);
        return;
    }
    switch (kind) {
        case net_wire::ENUM_ASK: {
            if (!r.done() || info.id != 0) break;
            std::vector<std::uint32_t> w = net_wire::header(net_wire::ENUM_ANSWER);
            if (creator_) {
                w.push_back(1);
                w.push_back(bound_peers() + 1);
                w.push_back(host_->address.port);
                net_wire::put_name(w, session_name_);
            } else {
                w.push_back(0);
            }
            send_layer(peer, w);
            // Bars a later JOIN on this connection, which is about to end. The delayed disconnect
            // lets the answer go out first; an immediate one could discard it.
            info.enumerating = true;
            enet_peer_disconnect_later(peer, 0);
            return;
        }
        case net_wire::JOIN: {
            const std::string name = r.name();
            if (!r.done() || !creator_ || info.id != 0 || info.enumerating) break;
            // bound_peers leaves out this end, hence the + 1.
            if (bound_peers() + 1 >= kNetMaxPlayers) {
                // A 17th player is refused.
                send_layer(peer, net_wire::header(net_wire::REFUSED));
                info.enumerating = true;
                enet_peer_disconnect_later(peer, 0);
                return;
            }
            const std::uint32_t id = next_id();
            std::vector<std::uint32_t> welcome = net_wire::header(net_wire::WELCOME);
            welcome.push_back(id);
            net_wire::put_name(welcome, session_name_);
            // The count must be taken before info.id is set, or it would include the newcomer,
            // whom the loop skips. The newcomer refuses a welcome whose count and entries
            // disagree.
            welcome.push_back(bound_peers());
            std::vector<std::uint32_t> added = net_wire::header(net_wire::ADDED);
            added.insert(added.end(), {id, peer->address.host, peer->address.port});
            for (auto& [other, o] : peers_) {
                if (o.id == 0 || other == peer) continue;
                welcome.insert(welcome.end(), {o.id, other->address.host, other->address.port});
                send_layer(other, added);
            }
            info.id = id;
            send_layer(peer, welcome);
            return;
        }
        case net_wire::WELCOME: {
            if (peer != creator_peer_ || welcomed_) break;
            const std::uint32_t id = r.next();
            const std::string name = r.name();
            const std::uint32_t count = r.next();
            // The list names neither the creator nor the newcomer, so it can hold at most two
            // fewer than the player limit.
            if (!r.ok || !good_id(id) || id == kNetCreatorId || count > kNetMaxPlayers - 2) break;
            std::map<std::uint32_t, Expected> list;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t other = r.next(), host = r.next(), port = r.next();
                if (!good_id(other) || other == id || other == kNetCreatorId || port == 0 || port > 0xFFFF ||
                    !list.emplace(other, Expected{host, static_cast<std::uint16_t>(port)}).second)
                    r.ok = false;
            }
            if (!r.done()) break;
            // Nothing is stored before the whole message has passed, so a bad welcome leaves no
            // half-taken list behind.
            local_id_ = id;
            session_name_ = name;
            info.id = kNetCreatorId;
            expected_ = std::move(list);
            welcomed_ = true;
            // Members may have called before this welcome came; their waiting claims can be
            // checked now.
            bind_pending();
            return;
        }
        case net_wire::REFUSED:
            if (peer != creator_peer_ || !r.done()) break;
            refused_ = true;
            return;
        case net_wire::ADDED: {
            const std::uint32_t id = r.next(), host = r.next(), port = r.next();
            if (!r.done() || creator_ || info.id != kNetCreatorId || !good_id(id) || id == local_id_ || port == 0 ||
                port > 0xFFFF || bound_peers() + 1 >= kNetMaxPlayers)
                break;
            // The creator's word holds: a connection that still claims the
            // id (a player the creator dropped) goes.
            std::vector<ENetPeer*> stale;
            for (const auto& [other, o] : peers_)
                if (other != peer && (o.id == id || o.claimed == id)) stale.push_back(other);
            for (ENetPeer* p : stale) drop_peer(p);
            // Members call the newcomer, never the other way round. The claim noted here becomes
            // the peer's id when the connection is made, and the HELLO sent then tells the
            // newcomer who is calling.
            if (ENetPeer* p = connect_to(host, static_cast<std::uint16_t>(port)); p != nullptr) peers_[p].claimed = id;
            return;
        }
        case net_wire::HELLO: {
            const std::uint32_t id = r.next();
            if (!r.done() || info.id != 0 || info.outgoing || creator_ || !good_id(id) || id == local_id_) break;
            const bool taken = std::any_of(peers_.begin(), peers_.end(), [&](const auto& e) {
                return e.first != peer && (e.second.id == id || e.second.claimed == id);
            });
            if (taken) break;
            info.claimed = id;
            // Before the creator's welcome the list is not known yet: the
            // claim waits for it.
            if (welcomed_) {
                bind_pending();
                if (info.id == 0) break;
            }
            return;
        }
        case net_wire::ENUM_ANSWER: break;
    }
    drop_peer(peer);
}

// A claim holds when the creator's list has that id at the connection's own address.
void NetLink::bind_pending() {
    std::vector<ENetPeer*> bad;
    for (auto& [peer, info] : peers_) {
        // Outgoing connections are bound when they connect, so only incoming claims are judged.
        // Each match leaves expected_, and once open has emptied that list every claim left fails.
        // Bad peers are collected first because drop_peer erases from the map being walked.
        if (info.id != 0 || info.outgoing || info.claimed == 0) continue;
        const auto e = expected_.find(info.claimed);
        if (e != expected_.end() && e->second.host == peer->address.host && e->second.port == peer->address.port) {
            info.id = info.claimed;
            expected_.erase(e);
        } else {
            bad.push_back(peer);
        }
    }
    for (ENetPeer* p : bad) drop_peer(p);
}

void NetLink::expire_pending() {
    const auto limit = Clock::now() - milliseconds(settings_.connect_timeout_ms);
    std::vector<ENetPeer*> old;
    // This also ends outgoing connections that never came about and askers that linger. The
    // creator's connection is left out because open has a deadline of its own for it.
    for (const auto& [peer, info] : peers_)
        if (info.id == 0 && peer != creator_peer_ && info.since < limit) old.push_back(peer);
    for (ENetPeer* p : old) drop_peer(p);
}

// Also true before the welcome, when no list exists yet, so open tests welcomed_ as well.
bool NetLink::bound_everyone() const { return expected_.empty(); }

// Ids are not given twice in a session while they last, so that a player
// the creator dropped is never taken for a newcomer.
std::uint32_t NetLink::next_id() {
    const auto used = [&](std::uint32_t id) {
        return std::any_of(peers_.begin(), peers_.end(), [&](const auto& e) { return e.second.id == id; });
    };
    // Counts up while numbers last, then takes the lowest id no peer holds. The creator's own id
    // is not in peers_, so the search starts after it; peers_ has at most kPeersPerHost entries,
    // which bounds it.
    if (next_id_ < kNetIdLimit) return next_id_++;
    for (std::uint32_t id = kNetCreatorId + 1;; ++id)
        if (!used(id)) return id;
}

std::vector<NetSessionInfo> NetLink::enumerate(milliseconds timeout) {
    std::vector<NetSessionInfo> out;
    const std::optional<ENetAddress> local = address_of(settings_.address, 0);
    const std::optional<ENetAddress> there = address_of(settings_.address, settings_.port);
    if (!local || !there || settings_.port == 0) return out;
    // A host of its own with a single peer, so a session in progress is not touched and mu_ is not
    // needed. Only the configured address and port are asked.
    ENetHost* h = enet_host_create(&*local, 1, net_wire::kChannels, 0, 0);
    if (h == nullptr) return out;
    h->maximumPacketSize = kNetMaxWords * 4;
    ENetPeer* peer = enet_host_connect(h, &*there, net_wire::kChannels, 0);
    const auto deadline = Clock::now() + timeout;
    bool done = peer == nullptr;
    while (!done) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        ENetEvent ev;
        if (enet_host_service(h, &ev, static_cast<enet_uint32>(std::min<long long>(left, kServiceSliceMs))) <= 0)
            continue;
        if (ev.type == ENET_EVENT_TYPE_CONNECT) {
            ENetPacket* p = make_packet(net_wire::header(net_wire::ENUM_ASK));
            enet_peer_send(peer, net_wire::kLayerChannel, p);
            release_unsent(p);
            enet_host_flush(h);
        } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            const std::span<const std::uint8_t> bytes{ev.packet->data, ev.packet->dataLength};
            if (ev.channelID == net_wire::kLayerChannel && bytes.size() % 4 == 0) {
                const std::vector<std::uint32_t> w = to_words(bytes);
                Reader r{w};
                net_wire::Kind kind{};
                std::vector<NetSessionInfo> found;
                if (r.header(kind) && kind == net_wire::ENUM_ANSWER) {
                    const std::uint32_t count = r.next();
                    if (count > kNetMaxSessions) r.ok = false;
                    for (std::uint32_t i = 0; r.ok && i < count; ++i) {
                        NetSessionInfo s;
                        s.players = r.next();
                        const std::uint32_t port = r.next();
                        s.name = r.name();
                        if (s.players > kNetMaxPlayers || port == 0 || port > 0xFFFF) r.ok = false;
                        s.address = settings_.address;
                        s.port = static_cast<std::uint16_t>(port);
                        found.push_back(std::move(s));
                    }
                    // The result is replaced only when the whole answer is well formed; one bad
                    // entry discards all. Any message, good or bad, ends the wait.
                    if (r.done()) out = std::move(found);
                }
            }
            enet_packet_destroy(ev.packet);
            done = true;
        } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
            done = true;
        }
    }
    if (peer != nullptr) enet_peer_disconnect_now(peer, 0);
    enet_host_flush(h);
    enet_host_destroy(h);
    return out;
}

std::uint32_t NetLink::create(std::string_view session_name, std::string_view player_name) {
    // Comes before the lock because close takes mu_ itself, and the mutex cannot be locked twice.
    close();
    const std::lock_guard l(mu_);
    player_name_ = std::string(player_name.substr(0, kNetNameMax));
    if (!make_host(settings_.port, kPeersPerHost)) return 0;
    creator_ = true;
    local_id_ = kNetCreatorId;
    next_id_ = kNetCreatorId + 1;
    session_name_ = std::string(session_name.substr(0, kNetNameMax));
    start_thread();
    return local_id_;
}

std::uint32_t NetLink::open(const NetSessionInfo& session, std::string_view player_name) {
    close();
    std::unique_lock l(mu_);
    const std::optional<ENetAddress> there = address_of(session.address, session.port);
    if (!there || !make_host(0, kPeersPerHost)) return 0;
    player_name_ = std::string(player_name.substr(0, kNetNameMax));
    creator_peer_ = connect_to(there->host, there->port);
    const auto deadline = Clock::now() + milliseconds(settings_.connect_timeout_ms);
    // No background thread runs yet, so this loop services ENet itself, with mu_ held throughout.
    // It ends early on a refusal or when every listed member has called; at the deadline a welcome
    // alone is enough to be in.
    while (creator_peer_ != nullptr && !refused_ && (!welcomed_ || !bound_everyone()) && Clock::now() < deadline)
        service_locked(kServiceSliceMs);
    if (!welcomed_ || refused_ || creator_peer_ == nullptr) {
        destroy_host();
        return 0;
    }
    // Players that never came are not waited for.
    expected_.clear();
    bind_pending();
    // From here on the creator is a peer like the others, and its loss no longer counts as a
    // refusal. Its record keeps the creator's id, which ADDED messages are checked against.
    creator_peer_ = nullptr;
    start_thread();
    return local_id_;
}

void NetLink::close() {
    // Before the lock, as stop_thread requires. With no host, the two steps below do nothing, so
    // closing twice does no harm.
    stop_thread();
    const std::lock_guard l(mu_);
    leave_locked();
    destroy_host();
}

// A leave sent at once overtakes the words not yet acknowledged, and the
// others' ENet drops what has come but was not handed on when a leave
// arrives: so the leave goes out only once the others have every word, which
// they have then handed on, or when the time is up.
void NetLink::leave_locked() {
    if (host_ == nullptr) return;
    for (auto& [peer, info] : peers_) enet_peer_disconnect_later(peer, 0);
    // Tested anew on each turn, since servicing may remove peers. Connections still being set up
    // are not waited for; words arriving meanwhile are queued, then lost in destroy_host.
    const auto leaving = [&] {
        return std::any_of(peers_.begin(), peers_.end(), [](const auto& e) {
            switch (e.first->state) {
                case ENET_PEER_STATE_CONNECTED:
                case ENET_PEER_STATE_DISCONNECT_LATER:
                case ENET_PEER_STATE_DISCONNECTING:
                case ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT: return true;
                default: return false;
            }
        });
    };
    const auto deadline = Clock::now() + milliseconds(kLeaveMs);
    while (host_ != nullptr && leaving() && Clock::now() < deadline) service_locked(kServiceSliceMs);
}

bool NetLink::connected() const {
    const std::lock_guard l(mu_);
    // Stays true when all other players have gone; destroy_host sets the id back to 0.
    return local_id_ != 0;
}

std::uint32_t NetLink::local_id() const {
    const std::lock_guard l(mu_);
    return local_id_;
}

std::uint16_t NetLink::bound_port() const {
    const std::lock_guard l(mu_);
    return host_ != nullptr ? host_->address.port : 0;
}

std::string NetLink::session_name() const {
    const std::lock_guard l(mu_);
    return session_name_;
}

std::vector<std::uint32_t> NetLink::players() const {
    const std::lock_guard l(mu_);
    std::vector<std::uint32_t> ids;
    if (local_id_ == 0) return ids;
    ids.push_back(local_id_);
    for (const auto& [peer, info] : peers_)
        if (info.id != 0) ids.push_back(info.id);
    // The map is ordered by peer pointers, which differ between machines; sorting gives the same
    // order wherever the same players are known.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::uint32_t NetLink::others() const {
    const std::lock_guard l(mu_);
    return bound_peers();
}

std::uint32_t NetLink::bound_peers() const {
    std::uint32_t n = 0;
    for (const auto& [peer, info] : peers_) n += info.id != 0;
    return n;
}

bool NetLink::send(std::uint32_t to, std::span<const std::uint32_t> words) {
    if (words.empty() || words.size() > kNetMaxWords) return false;
    const std::lock_guard l(mu_);
    if (host_ == nullptr || local_id_ == 0) return false;
    ENetPacket* p = make_packet(words);
    // Sending to 0 means everyone and succeeds even when nobody else is there; an id no peer holds
    // gives false.
    bool sent = to == 0;
    for (auto& [peer, info] : peers_) {
        if (info.id == 0 || (to != 0 && info.id != to)) continue;
        // The send stands before the || on purpose: the other way round, the first success would
        // skip sending to the remaining peers.
        sent = enet_peer_send(peer, net_wire::kGameChannel, p) == 0 || sent;
    }
    release_unsent(p);
    enet_host_flush(host_);
    return sent;
}

bool NetLink::receive(NetPacket& out) {
    const std::lock_guard l(mu_);
    if (queue_.empty()) service_locked();
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    // The size is read from out, since the queue's entry has been moved from and removed by now.
    queued_bytes_ -= out.words.size() * 4;
    return true;
}

bool NetLink::wait(milliseconds timeout) {
    std::unique_lock l(mu_);
    if (!queue_.empty()) return true;
    if (host_ == nullptr) return false;
    // The main thread services ENet itself while it waits: the answer is
    // taken the moment it arrives, without a second thread's wake-up.
    main_waiting_ = true;
    const auto deadline = Clock::now() + timeout;
    while (host_ != nullptr) {
        service_locked();
        if (!queue_.empty()) break;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        // With no player bound, nobody could send anything more. The test follows a servicing, so
        // words that came before the last one left are still found.
        if (left <= 0 || bound_peers() == 0) break;
        const ENetSocket socket = host_->socket;
        l.unlock();
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(socket, &condition, static_cast<enet_uint32>(std::min<long long>(left, kServiceSliceMs)));
        l.lock();
    }
    // The background servicing goes on at its next turn, not now: now it
    // would send the acknowledgements on their own, just before the answer
    // that would have carried them.
    main_waiting_ = false;
    return !queue_.empty();
}

std::size_t NetLink::waiting() const {
    const std::lock_guard l(mu_);
    return queue_.size();
}

std::uint64_t NetLink::dropped() const {
    const std::lock_guard l(mu_);
    // Counts refused game messages and dropped connections together.
    return dropped_;
}

}  // namespace orvane::platform

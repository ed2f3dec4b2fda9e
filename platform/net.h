// The duel's network: one provider, sessions of up to 16 players on ENet
// over UDP. A session is a host address and port with a name; its creator
// is player 1 and gives every newcomer a small id of its own; every player
// is connected to every other. The game's words go on one reliable ordered
// channel, the layer's own join and player-list messages on a second, each
// send flushed at once. ENet is serviced on a thread of its own, so that
// connections live through a long load or a movie, and every ENet call
// happens under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct _ENetHost;
struct _ENetPeer;

namespace orvane::platform {

inline constexpr std::uint32_t kNetMaxPlayers = 16, kNetMaxSessions = 64, kNetNameMax = 255;
// The largest packet, the 1,024-word batch; nothing larger is sent or taken.
inline constexpr std::uint32_t kNetMaxWords = 1024;
// Ids stay below the synchronisation's starting minimum, so that they also
// survive an integer's shift by 6.
inline constexpr std::uint32_t kNetIdLimit = 123456;
inline constexpr std::uint32_t kNetCreatorId = 1;

struct NetSettings {
    std::string address = "127.0.0.1";  // where sessions are created and looked for
    std::uint16_t port = 47624;         // 0: any (a creator then reads bound_port)
    std::uint32_t peer_timeout_ms = 5000;  // a silent peer is dropped after this
    std::uint32_t connect_timeout_ms = 5000;
};

struct NetSessionInfo {
    std::string name;
    std::string address;
    std::uint16_t port = 0;
    std::uint32_t players = 0;
};

// One arrival of the game's channel: the sender is the player bound to the
// connection it came on.
struct NetPacket {
    std::uint32_t from = 0;
    std::vector<std::uint32_t> words;
};

// The layer's messages, for tests that speak to a link as a raw peer.
namespace net_wire {
inline constexpr std::uint8_t kGameChannel = 0, kLayerChannel = 1, kChannels = 2;
inline constexpr std::uint32_t kVersion = 1;
// The application GUID {D5BA4A61-3290-4327-A89A-7A9E628A074C}, as four words.
inline constexpr std::uint32_t kGuid[4] = {0xD5BA4A61, 0x32904327, 0xA89A7A9E, 0x628A074C};
enum Kind : std::uint32_t {
    ENUM_ASK = 0x4E455401,  // -
    ENUM_ANSWER,            // count, count x {players, port, name}
    JOIN,                   // player name
    WELCOME,                // your id, session name, count, count x {id, IPv4 host, port}
    REFUSED,                // -
    ADDED,                  // id, IPv4 host, port
    HELLO,                  // my id
};
// A message: kind, the GUID, the version, then the body's words.
std::vector<std::uint32_t> header(Kind kind);
// A name: its length in bytes, then its bytes packed four to a word (low first).
void put_name(std::vector<std::uint32_t>& w, std::string_view name);
}  // namespace net_wire

class NetLink {
public:
    explicit NetLink(NetSettings settings);
    ~NetLink();
    NetLink(const NetLink&) = delete;
    NetLink& operator=(const NetLink&) = delete;

    static std::vector<std::string> providers();

    // The sessions at the settings' address and port, found within the
    // time-out (none when nobody answers).
    std::vector<NetSessionInfo> enumerate(std::chrono::milliseconds timeout);
    // The local player's id (1), 0 when the session cannot be created.
    std::uint32_t create(std::string_view session_name, std::string_view player_name);
    // Joins the session and waits until every player is connected (or the
    // connect time-out): the local id, 0 on failure or refusal.
    std::uint32_t open(const NetSessionInfo& session, std::string_view player_name);
    // Leaves the session, telling the others.
    void close();

    bool connected() const;
    std::uint32_t local_id() const;
    std::uint16_t bound_port() const;
    std::string session_name() const;
    // The players connected now, the local one included, by increasing id.
    std::vector<std::uint32_t> players() const;
    // The other players connected now.
    std::uint32_t others() const;

    // To one player or, with 0, to all others; false when nothing was sent
    // (no such player, an empty or too long packet).
    bool send(std::uint32_t to, std::span<const std::uint32_t> words);
    // The oldest arrival; false when none is waiting.
    bool receive(NetPacket& out);
    // Waits until an arrival is waiting or the time-out ends.
    bool wait(std::chrono::milliseconds timeout);
    // Arrivals waiting, and those dropped since the start (a full queue, a
    // bad size, an unknown sender).
    std::size_t waiting() const;
    std::uint64_t dropped() const;

private:
    struct Peer {
        std::uint32_t id = 0;        // 0: not bound to a player yet
        std::uint32_t claimed = 0;   // the id a HELLO claimed before the list knew it
        bool outgoing = false;       // we connected to it
        bool enumerating = false;    // an enumeration, answered and let go
        std::chrono::steady_clock::time_point since;
    };
    struct Expected {
        std::uint32_t host = 0;
        std::uint16_t port = 0;
    };

    bool make_host(std::uint16_t port, std::size_t peers);
    void destroy_host();
    void leave_locked();
    void start_thread();
    void stop_thread();
    void run();
    // Under the lock: every waiting ENet event handled; true when an arrival was queued.
    bool service_locked(std::uint32_t timeout_ms = 0);
    void on_receive(_ENetPeer* peer, std::uint8_t channel, std::span<const std::uint8_t> bytes);
    void on_layer(_ENetPeer* peer, Peer& info, std::span<const std::uint32_t> w);
    void on_gone(_ENetPeer* peer);
    void drop_peer(_ENetPeer* peer);
    void send_layer(_ENetPeer* peer, const std::vector<std::uint32_t>& w);
    void bind_pending();
    void expire_pending();
    _ENetPeer* connect_to(std::uint32_t host, std::uint16_t port);
    bool bound_everyone() const;
    std::uint32_t bound_peers() const;
    std::uint32_t next_id();

    NetSettings settings_;
    mutable std::mutex mu_;  // every ENet call and everything below
    std::condition_variable arrived_;
    _ENetHost* host_ = nullptr;
    std::map<_ENetPeer*, Peer> peers_;
    std::map<std::uint32_t, Expected> expected_;  // players we know of but are not connected to yet
    std::uint32_t local_id_ = 0;
    bool creator_ = false;
    std::uint32_t next_id_ = kNetCreatorId + 1;
    std::string session_name_, player_name_;
    _ENetPeer* creator_peer_ = nullptr;  // while joining
    bool welcomed_ = false, refused_ = false;
    std::deque<NetPacket> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t dropped_ = 0;
    std::thread thread_;
    bool stop_ = false;
    bool main_waiting_ = false;  // the main thread services ENet itself meanwhile
};

}  // namespace orvane::platform

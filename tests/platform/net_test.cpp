// Sessions of ENet hosts in one process, all on 127.0.0.1, and a raw ENet
// peer that speaks to a session's creator as a hostile player would.
#include "platform/net.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Port 0 lets the system pick a free port, which suits a creator; joiners pass the port the
// creator was given. The peer time-out is the one setting tests shorten, to see a silent player
// removed quickly.
NetSettings local(std::uint16_t port = 0, std::uint32_t peer_timeout_ms = 5000) {
    NetSettings s;
    s.address = "127.0.0.1";
    s.port = port;
    s.peer_timeout_ms = peer_timeout_ms;
    s.connect_timeout_ms = 3000;
    return s;
}

// Polls until `done` holds or two seconds have passed.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 2000ms) {
    // The condition is tested before the clock, so one that already holds succeeds without any
    // sleep.
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A creator and its joiners, each an ENet host of its own.
struct Session {
    // The creator must be up first, because the joiners need the port it was really given. In the
    // usual case links[i] has id i + 1. The check is an EXPECT because gtest's ASSERT macros
    // cannot be used in a constructor.
    explicit Session(int players, std::uint32_t peer_timeout_ms = 5000) {
        links.push_back(std::make_unique<NetLink>(local(0, peer_timeout_ms)));
        EXPECT_EQ(links[0]->create("duel", "one"), kNetCreatorId);
        port = links[0]->bound_port();
        for (int i = 1; i < players; ++i) join(peer_timeout_ms);
    }
    // Returns the new player's id, or 0 both when the session was not found and when it would not
    // let the player in. The link is kept in the list either way, so after a refusal positions and
    // ids no longer match.
    std::uint32_t join(std::uint32_t peer_timeout_ms = 5000) {
        links.push_back(std::make_unique<NetLink>(local(port, peer_timeout_ms)));
        NetLink& l = *links.back();
        const std::vector<NetSessionInfo> found = l.enumerate(500ms);
        if (found.size() != 1) return 0;
        return l.open(found[0], "player");
    }
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<NetLink>> links;
};

// Gives a vector that can be compared directly with the result of players().
std::vector<std::uint32_t> ids(std::initializer_list<std::uint32_t> l) { return l; }

TEST(NetLink, TwoEndpointsEnumerateJoinAndExchangeWords) {
    Session s(1);
    NetLink b(local(s.port));
    const std::vector<NetSessionInfo> found = b.enumerate(500ms);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "duel");
    EXPECT_EQ(found[0].players, 1u);
    EXPECT_EQ(found[0].port, s.port);
    EXPECT_EQ(b.open(found[0], "two"), 2u);
    EXPECT_EQ(b.session_name(), "duel");
    // The joiner knows the full list as soon as open returns, while the creator's list is polled
    // because it may be updated a little later.
    EXPECT_EQ(b.players(), ids({1, 2}));
    EXPECT_TRUE(eventually([&] { return s.links[0]->players() == ids({1, 2}); }));

    const std::uint32_t words[] = {0xFF800100, 7, 0x12345678};
    // Player ids start at 1, so 0 names no single player; here the words reach the one other
    // member.
    EXPECT_TRUE(b.send(0, words));
    // receive does not block and answers false when nothing is waiting, so the test waits for the
    // packet first.
    ASSERT_TRUE(s.links[0]->wait(2000ms));
    NetPacket p;
    ASSERT_TRUE(s.links[0]->receive(p));
    EXPECT_EQ(p.from, 2u);
    EXPECT_EQ(p.words, std::vector<std::uint32_t>(std::begin(words), std::end(words)));
    // The three words arrived together as one packet, so there is nothing more to take.
    EXPECT_FALSE(s.links[0]->receive(p));

    // Nobody of that id, nothing empty, nothing past the batch.
    EXPECT_FALSE(b.send(9, words));
    EXPECT_FALSE(b.send(0, {}));
    const std::vector<std::uint32_t> too_long(kNetMaxWords + 1, 1);
    EXPECT_FALSE(b.send(1, too_long));
    // Exactly kNetMaxWords words still go through; one more was refused above.
    EXPECT_TRUE(b.send(1, std::span(too_long).first(kNetMaxWords)));
    ASSERT_TRUE(s.links[0]->wait(2000ms));
    ASSERT_TRUE(s.links[0]->receive(p));
    EXPECT_EQ(p.words.size(), kNetMaxWords);

    b.close();
    EXPECT_FALSE(b.connected());
    EXPECT_TRUE(eventually([&] { return s.links[0]->players() == ids({1}); }));
}

TEST(NetLink, ThreeEndpointsAreAllConnectedToEachOther) {
    Session s(3);
    for (auto& l : s.links) EXPECT_TRUE(eventually([&] { return l->players() == ids({1, 2, 3}); }));
    const std::uint32_t word = 33;
    // links[2] is player 3 and sends to player 2, which is links[1]. The check further down that
    // the creator got nothing shows that the words went to that player alone.
    ASSERT_TRUE(s.links[2]->send(2, std::span(&word, 1)));
    ASSERT_TRUE(s.links[1]->wait(2000ms));
    NetPacket p;
    ASSERT_TRUE(s.links[1]->receive(p));
    EXPECT_EQ(p.from, 3u);
    EXPECT_EQ(p.words, std::vector<std::uint32_t>{33});
    EXPECT_FALSE(s.links[0]->receive(p));
    // A player that leaves leaves every list; its id is not given again.
    s.links[1]->close();
    EXPECT_TRUE(eventually([&] { return s.links[0]->players() == ids({1, 3}); }));
    EXPECT_TRUE(eventually([&] { return s.links[2]->players() == ids({1, 3}); }));
    // The free place of player 2 is taken under a new id, 4, so an id kept from before cannot come
    // to mean someone else.
    EXPECT_EQ(s.join(), 4u);
    EXPECT_TRUE(eventually([&] { return s.links[2]->players() == ids({1, 3, 4}); }));
}

// A player's last words reach the others although it leaves at once after
// them: the duel's last answer is sent just before its sender goes.
TEST(NetLink, WordsSentJustBeforeLeavingArrive) {
    // Whether the last words are lost depends on timing, so one good round would prove little.
    for (int round = 0; round < 10; ++round) {
        Session s(2);
        ASSERT_TRUE(eventually([&] { return s.links[0]->players() == ids({1, 2}); }));
        // The span points at the loop variable, which changes right after the call, so send has to
        // have taken the words by the time it returns.
        for (std::uint32_t w = 1; w <= 3; ++w) ASSERT_TRUE(s.links[1]->send(0, std::span(&w, 1)));
        s.links[1]->close();
        // The test waits for the departure before it reads anything, so packets from a player
        // already gone must still be there to receive.
        ASSERT_TRUE(eventually([&] { return s.links[0]->others() == 0; })) << "round " << round;
        std::vector<std::uint32_t> got;
        for (NetPacket p; s.links[0]->receive(p);) got.insert(got.end(), p.words.begin(), p.words.end());
        EXPECT_EQ(got, ids({1, 2, 3})) << "round " << round;
    }
}

TEST(NetLink, SeventeenthPlayerIsRefused) {
    Session s(kNetMaxPlayers);
    EXPECT_EQ(s.links[0]->players().size(), kNetMaxPlayers);
    // The refused player must get no id, and the creator's list must keep its size.
    EXPECT_EQ(s.join(), 0u);
    EXPECT_EQ(s.links[0]->players().size(), kNetMaxPlayers);
}

TEST(NetLink, NobodyThereEndsWithinTheTimeOuts) {
    NetLink lonely(local(1));  // nothing listens on port 1
    const auto t0 = Clock::now();
    EXPECT_TRUE(lonely.enumerate(500ms).empty());
    EXPECT_LT(Clock::now() - t0, 1500ms);
    // Filled in by hand, since enumerate found nothing to open. The search takes about half a
    // second and the connection may take up to its 3000 ms limit, which stays under the five
    // seconds allowed in total.
    NetSessionInfo nowhere{"x", "127.0.0.1", 1, 0};
    EXPECT_EQ(lonely.open(nowhere, "p"), 0u);
    EXPECT_LT(Clock::now() - t0, 5000ms);
    EXPECT_FALSE(lonely.connected());
}

// A raw ENet host speaking to the creator.
struct RawPeer {
    explicit RawPeer(std::uint16_t port) {
        ENetAddress me{};
        enet_address_set_host_ip(&me, "127.0.0.1");
        // Room for the members that connect to it once it has joined.
        host = enet_host_create(&me, 4, net_wire::kChannels, 0, 0);
        ENetAddress there = me;
        there.port = port;
        peer = enet_host_connect(host, &there, net_wire::kChannels, 0);
        // ENet completes a connection only while the host is serviced, hence the pump. A failure
        // is not reported here; tests that depend on the connection check the peer's state.
        pump(1000ms, [&] { return peer->state == ENET_PEER_STATE_CONNECTED; });
    }
    // The host goes without a disconnect message, so the creator learns of it only through its own
    // time-out.
    ~RawPeer() { enet_host_destroy(host); }
    template <class F>
    void pump(std::chrono::milliseconds limit, F done) {
        // Services the host until the condition holds or the time is up. Only the newest packet is
        // kept in last, and each one received has to be destroyed here. Connects and disconnects
        // are not handled as events but show in peer->state.
        const auto end = Clock::now() + limit;
        ENetEvent ev;
        while (!done() && Clock::now() < end) {
            if (enet_host_service(host, &ev, 5) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
                last.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
    }
    void send(std::uint8_t channel, const std::vector<std::uint8_t>& bytes) {
        // The packet takes a copy of the bytes, so the caller's vector may go at once. The flush
        // sends it without waiting for the next pump.
        enet_peer_send(peer, channel, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }
    void send_words(std::uint8_t channel, const std::vector<std::uint32_t>& w) {
        std::vector<std::uint8_t> b(w.size() * 4);
        // Words travel with the low byte first: 0x12345678 becomes 78 56 34 12.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(w[i / 4] >> (8 * (i % 4)));
        send(channel, b);
    }
    bool join() {
        std::vector<std::uint32_t> w = net_wire::header(net_wire::JOIN);
        net_wire::put_name(w, "raw");
        send_words(net_wire::kLayerChannel, w);
        // The kind is the first word of a message, so its low byte comes first in the packet; only
        // that byte is compared.
        pump(1000ms, [&] { return last.size() >= 4 && last[0] == (net_wire::WELCOME & 0xFF); });
        return last.size() >= 4 && last[0] == (net_wire::WELCOME & 0xFF);
    }
    bool alive() {
        // A disconnect is noticed only while the host is serviced. A connection that lives
        // therefore costs the full 300 ms, while a dropped one returns early.
        pump(300ms, [&] { return peer->state != ENET_PEER_STATE_CONNECTED; });
        return peer->state == ENET_PEER_STATE_CONNECTED;
    }
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::vector<std::uint8_t> last;
};

// The header is given word by word, so that a case can get a single word of it wrong, and a proper
// name follows.
std::vector<std::uint32_t> join_with(std::initializer_list<std::uint32_t> header, std::string_view name) {
    std::vector<std::uint32_t> w = header;
    net_wire::put_name(w, name);
    return w;
}

TEST(NetLink, RawPeersBadLayerMessagesAreDropped) {
    const std::uint32_t g0 = net_wire::kGuid[0], g1 = net_wire::kGuid[1], g2 = net_wire::kGuid[2],
                        g3 = net_wire::kGuid[3], v = net_wire::kVersion;
    std::vector<std::uint32_t> long_name = net_wire::header(net_wire::JOIN);
    long_name.push_back(300);
    // 75 words of four bytes are the 300 bytes promised, so only the length of the name is wrong
    // and not the size of the packet.
    long_name.resize(long_name.size() + 75, 0x41414141);
    std::vector<std::uint32_t> cut_name = net_wire::header(net_wire::JOIN);
    cut_name.push_back(40);  // 40 bytes promised, 4 given
    cut_name.push_back(0x41414141);
    std::vector<std::uint32_t> hello_as_creator = net_wire::header(net_wire::HELLO);
    hello_as_creator.push_back(kNetCreatorId);
    // Each case is wrong in one respect and otherwise well formed, so a message let through points
    // to the check that failed.
    const struct {
        const char* what;
        std::vector<std::uint32_t> words;
    } cases[] = {
        {"another game's GUID", join_with({net_wire::JOIN, g0 ^ 1, g1, g2, g3, v}, "x")},
        {"another version", join_with({net_wire::JOIN, g0, g1, g2, g3, v + 1}, "x")},
        {"a name of 300 bytes", long_name},
        {"a name past the packet's end", cut_name},
        {"a header cut short", {net_wire::JOIN, g0, g1}},
        {"an unknown kind", join_with({0x4E4554FF, g0, g1, g2, g3, v}, "x")},
        {"a hello to the creator", hello_as_creator},
        {"a welcome from a stranger", join_with({net_wire::WELCOME, g0, g1, g2, g3, v, 5}, "x")},
    };
    Session s(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer raw(s.port);
        // Without this, a peer that never connected would look like one that had been dropped.
        ASSERT_EQ(raw.peer->state, ENET_PEER_STATE_CONNECTED);
        raw.send_words(net_wire::kLayerChannel, c.words);
        EXPECT_FALSE(raw.alive());
        // The bad message must cost only its sender its connection; the two real players stay
        // listed.
        EXPECT_EQ(s.links[0]->players(), ids({1, 2}));
    }
    // Odd sizes on the layer's channel drop the peer too.
    RawPeer odd(s.port);
    odd.send(net_wire::kLayerChannel, {1, 2, 3});
    EXPECT_FALSE(odd.alive());
    // The session goes on.
    const std::uint32_t word = 5;
    // A real player's words still reach the creator after all the drops.
    ASSERT_TRUE(s.links[1]->send(1, std::span(&word, 1)));
    ASSERT_TRUE(s.links[0]->wait(2000ms));
    NetPacket p;
    ASSERT_TRUE(s.links[0]->receive(p));
    EXPECT_EQ(p.from, 2u);
}

TEST(NetLink, RawPeersBadGamePacketsAreDroppedAndTheSenderIsItsConnection) {
    Session s(2);
    NetLink& a = *s.links[0];
    // Before it has joined, a peer's words are nobody's.
    RawPeer raw(s.port);
    // These words must not turn up later under the id the peer gets by joining: the first packet
    // received below has to be a different one.
    raw.send_words(net_wire::kGameChannel, {1, 2});
    ASSERT_TRUE(raw.join());
    EXPECT_TRUE(eventually([&] { return a.players() == ids({1, 2, 3}); }));
    // Read after the join, so that the count compared at the end covers the two malformed packets
    // that follow.
    const std::uint64_t dropped = a.dropped();
    raw.send(net_wire::kGameChannel, {1, 2, 3});  // not whole words
    raw.send(net_wire::kGameChannel, {});         // nothing
    // A forged id word is just a word: the sender is the connection's player.
    raw.send_words(net_wire::kGameChannel, {2, 0xFF800100});
    // The three packets go reliably over one channel and so arrive in order. Once the good one is
    // here, the two before it have been dealt with.
    ASSERT_TRUE(a.wait(2000ms));
    NetPacket p;
    ASSERT_TRUE(a.receive(p));
    // The first word says 2, but the connection belongs to player 3.
    EXPECT_EQ(p.from, 3u);
    EXPECT_EQ(p.words, (std::vector<std::uint32_t>{2, 0xFF800100}));
    EXPECT_FALSE(a.receive(p));
    EXPECT_GE(a.dropped(), dropped + 2);
    // A second join on a bound connection drops the peer.
    std::vector<std::uint32_t> again = net_wire::header(net_wire::JOIN);
    net_wire::put_name(again, "again");
    raw.send_words(net_wire::kLayerChannel, again);
    EXPECT_FALSE(raw.alive());
    EXPECT_TRUE(eventually([&] { return a.players() == ids({1, 2}); }));

    // ENet refuses a packet past the batch: nothing of it, nor of what
    // follows it on that connection, arrives; the others are still heard.
    RawPeer big(s.port);
    ASSERT_TRUE(big.join());
    // One word more than the largest packet allowed.
    big.send(net_wire::kGameChannel, std::vector<std::uint8_t>(kNetMaxWords * 4 + 4, 7));
    big.send_words(net_wire::kGameChannel, {9});
    // The condition is never true, so this simply services the host for 300 ms. There is no event
    // to wait for, and the packets need the time to arrive if they are going to.
    big.pump(300ms, [] { return false; });
    const std::uint32_t word = 6;
    ASSERT_TRUE(s.links[1]->send(1, std::span(&word, 1)));
    ASSERT_TRUE(a.wait(2000ms));
    ASSERT_TRUE(a.receive(p));
    // The first packet comes from player 2 and none follows it, so neither the oversized packet
    // nor the 9 was let through.
    EXPECT_EQ(p.from, 2u);
    EXPECT_FALSE(a.receive(p));
}

TEST(NetLink, AFloodStaysWithinTheWaitingLimit) {
    Session s(2);
    NetLink& a = *s.links[0];
    RawPeer raw(s.port);
    ASSERT_TRUE(raw.join());
    // The largest packet that is still accepted, so it is the number of packets that must be
    // limited here, not their size.
    const std::vector<std::uint8_t> batch(kNetMaxWords * 4, 1);
    // Nobody calls receive during the flood, so the creator's queue can only grow. The short pump
    // each round lets ENet send and take in acknowledgements.
    for (int i = 0; i < 400; ++i) {
        raw.send(net_wire::kGameChannel, batch);
        raw.pump(1ms, [] { return false; });
    }
    raw.pump(1500ms, [&] { return a.dropped() > 0; });
    EXPECT_GT(a.dropped(), 0u);
    // Each waiting packet is a full batch, so the product is the number of bytes held, and it must
    // not pass 1 MiB.
    EXPECT_LE(a.waiting() * kNetMaxWords * 4, std::size_t{1} << 20);
    // The others are still heard.
    NetPacket p;
    // Emptied first, so that the queue has room again for another player's words.
    while (a.receive(p)) {
    }
    const std::uint32_t word = 8;
    ASSERT_TRUE(s.links[1]->send(1, std::span(&word, 1)));
    ASSERT_TRUE(eventually([&] { return a.waiting() > 0; }));
    // Packets of the flood may still come in after the queue was emptied, so the test looks for
    // the one from player 2 rather than expecting it first.
    bool heard = false;
    while (a.receive(p)) heard = heard || (p.from == 2 && p.words == std::vector<std::uint32_t>{8});
    EXPECT_TRUE(heard);
}

TEST(NetLink, ASilentPeerLeavesThePlayerList) {
    // A time-out of 600 ms instead of 5000, so that the silence is noticed well within the five
    // seconds waited below.
    Session s(1, 600);
    RawPeer raw(s.port);
    ASSERT_TRUE(raw.join());
    EXPECT_TRUE(eventually([&] { return s.links[0]->players() == ids({1, 2}); }));
    // It stops answering: no service, no acknowledgements.
    EXPECT_TRUE(eventually([&] { return s.links[0]->players() == ids({1}); }, 5000ms));
}

// Background servicing against the main thread's sends, receives and waits.
TEST(NetRace, ServicingMeetsTheMainThread) {
    Session s(2);
    // The two threads call different links, one sending the numbers 1 to 300 and the other
    // counting them. The count must match each word received, so a lost, repeated or reordered
    // packet fails at once.
    std::thread other([&] {
        for (std::uint32_t i = 1; i <= 300; ++i) s.links[1]->send(1, std::span(&i, 1));
    });
    std::uint32_t got = 0;
    NetPacket p;
    // A deadline makes a lost packet end in a failed comparison instead of an endless loop.
    const auto end = Clock::now() + 5s;
    while (got < 300 && Clock::now() < end) {
        if (s.links[0]->wait(20ms)) {
            while (s.links[0]->receive(p)) EXPECT_EQ(p.words[0], ++got);
        }
        const std::uint32_t back = got;
        // The answers only add traffic the other way while packets come in; links[1] never
        // receives them and the result of sending is not checked.
        s.links[0]->send(2, std::span(&back, 1));
        s.links[0]->players();
    }
    // A std::thread that is still joinable when destroyed ends the program, so it is joined before
    // the test can leave.
    other.join();
    EXPECT_EQ(got, 300u);
}

}  // namespace
}  // namespace orvane::platform

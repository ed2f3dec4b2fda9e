// The duel layer between endpoints in one process, each an ENet host on
// 127.0.0.1: connection by provider and session name, words, the ring, the
// batch and the frame-synchronised exchange.
#include "host/dnet.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/memory.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::NetLink;

// A port nobody holds now, for one test's sessions.
std::uint16_t free_port() {
    platform::NetSettings s;
    s.port = 0;
    NetLink probe(s);
    probe.create("probe", "probe");
    return probe.bound_port();
}

DuelSettings settings(std::uint16_t port, std::uint32_t stall_ms = 2000, std::uint32_t timeout_ms = 5000) {
    DuelSettings d;
    d.net.port = port;
    d.net.peer_timeout_ms = timeout_ms;
    d.net.connect_timeout_ms = 3000;
    d.stall_ms = stall_ms;
    return d;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 2000ms) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Players {
    explicit Players(int n, std::uint32_t stall_ms = 2000) : port(free_port()) {
        const Addr names = mem.map(4096, "names");
        for (int i = 0; i < n; ++i) {
            duels.push_back(std::make_unique<Duel>(settings(port, stall_ms)));
            Duel& d = *duels.back();
            d.start();
            EXPECT_EQ(d.Wnetproviders(mem, names, 64, 4), 1);
            EXPECT_EQ(d.Wnetconnect(0, "duel", "player"), i + 1);
        }
        for (auto& d : duels)
            EXPECT_TRUE(eventually([&] { return d->link()->players().size() == static_cast<std::size_t>(n); }));
    }
    Duel& operator[](int i) { return *duels[static_cast<std::size_t>(i)]; }
    Memory mem;
    std::uint16_t port;
    std::vector<std::unique_ptr<Duel>> duels;
};

struct Word {
    std::uint32_t word;
    std::int32_t sender;
    bool operator==(const Word&) const = default;
};

std::vector<Word> drain(Duel& d) {
    std::vector<Word> out;
    for (;;) {
        std::int32_t from = 0;
        const std::uint32_t w = d.Wnetreceive(from);
        if (from == 0) return out;
        out.push_back({w, from});
    }
}

// Waits until `n` packets are waiting for the endpoint.
void arrive(Duel& d, std::size_t n) { ASSERT_TRUE(eventually([&] { return d.link()->waiting() >= n; })); }

TEST(Duel, ConnectsByProviderAndSessionNameAndListsThem) {
    Players p(2);
    Memory& m = p.mem;
    const Addr buf = m.map(4096, "buffer");
    // Names cut to the entry less one and zero-ended; only whole entries.
    EXPECT_EQ(p[0].Wnetproviders(m, buf, 4, 8), 1);
    EXPECT_EQ(m.u8(buf + 3), 0);
    EXPECT_EQ(p[0].Wnetproviders(m, buf, 64, 0), 0);
    EXPECT_EQ(p[0].Wnetsessions(m, 0, buf, 16, 8), 1);
    EXPECT_EQ(m.u32(buf), 0x6C657564u);  // "duel"
    EXPECT_EQ(m.u8(buf + 4), 0);
    EXPECT_EQ(p[1].Wnetplayers(m, buf, 16), 2);
    EXPECT_EQ(m.u32(buf), 1u);
    EXPECT_EQ(m.u32(buf + 4), 2u);
    EXPECT_EQ(p[1].Wnetplayers(m, buf + 64, 1), 1);
    EXPECT_EQ(m.u32(buf + 68), 0u);
    // Connecting twice answers the same player.
    EXPECT_EQ(p[1].Wnetconnect(0, "duel", "again"), 2);
    EXPECT_EQ(p[1].Wnetplayers(m, buf, 16), 2);
    // A provider that is not there connects nobody.
    Duel lost(settings(p.port));
    EXPECT_EQ(lost.Wnetproviders(m, buf, 64, 4), 1);
    EXPECT_EQ(lost.Wnetsessions(m, 7, buf, 64, 4), 0);
}

TEST(Duel, WordsGoToTheirDestinationWithTheirSender) {
    Players p(3);
    const std::vector<Word> none, seven{{7, 1}};
    const struct {
        const char* what;
        std::int32_t from, to;
        const std::vector<Word>& at2;
        const std::vector<Word>& at3;
    } cases[] = {
        {"to all", -1, -1, seven, seven},
        {"to player 3", -1, 3, none, seven},
        {"from the local player to player 2", 1, 2, seven, none},
        {"to nobody", -1, 0, none, none},
        {"as another player", 2, -1, none, none},
    };
    constexpr std::uint32_t kMarker = 0xFF800100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p[0].Wnetsend(c.from, c.to, 7);
        // A word that follows on the same channel tells when all has arrived.
        p[0].Wnetsend(-1, -1, kMarker);
        arrive(p[1], 1);
        arrive(p[2], 1);
        std::vector<Word> at2 = c.at2, at3 = c.at3;
        at2.push_back({kMarker, 1});
        at3.push_back({kMarker, 1});
        EXPECT_EQ(drain(p[1]), at2);
        EXPECT_EQ(drain(p[2]), at3);
    }
    std::int32_t from = 5;
    EXPECT_EQ(p[0].Wnetreceive(from), 0u);
    EXPECT_EQ(from, 0);
}

TEST(Duel, RingHoldsOneLessThanItsSizeAndDropsUntilRead) {
    DuelRing r;
    for (std::uint32_t i = 0; i < 1023; ++i) ASSERT_TRUE(r.push(i, 2));
    EXPECT_FALSE(r.push(1023, 2));
    std::uint32_t w = 0, s = 0;
    ASSERT_TRUE(r.pop(w, s));
    EXPECT_EQ(w, 0u);
    EXPECT_TRUE(r.push(1024, 2));
    EXPECT_FALSE(r.push(1025, 2));

    // Through the network: 1,030 words, of which 1,023 are kept.
    Players p(2);
    std::vector<std::uint32_t> words(1024);
    for (std::uint32_t i = 0; i < 1024; ++i) words[i] = i;
    p[0].link()->send(2, words);
    const std::uint32_t more[] = {5000, 5001, 5002, 5003, 5004, 5005};
    p[0].link()->send(2, more);
    arrive(p[1], 2);
    const std::vector<Word> got = drain(p[1]);
    ASSERT_EQ(got.size(), 1023u);
    EXPECT_EQ(got.back(), (Word{1022, 1}));
}

TEST(Duel, TheBatchGoesInOnePacketAndAFullOneFirst) {
    Players p(2);
    // The host's mode 2 is reached from mode 1 only.
    p[0].Wnetmode(1, kSyncTag, 64, 0);
    p[0].Wnetmode(2, 0, 0, 0);
    drain(p[1]);
    for (std::uint32_t i = 0; i < 1025; ++i) p[0].Wnetsend(-1, 2, i);
    EXPECT_EQ(p[0].batch_count(), 1u);
    arrive(p[1], 1);
    platform::NetPacket packet;
    ASSERT_TRUE(p[1].link()->receive(packet));
    EXPECT_EQ(packet.words.size(), 1024u);
    EXPECT_EQ(packet.words.back(), 1023u);
    // A mode change flushes the rest.
    p[0].Wnetmode(2, 0, 0, 0);
    arrive(p[1], 1);
    ASSERT_TRUE(p[1].link()->receive(packet));
    EXPECT_EQ(packet.words, std::vector<std::uint32_t>{1024});
    EXPECT_EQ(p[0].batch_count(), 0u);
}

// Frame-rate values and partner words as the kernel sends them.
void sync_send(Duel& d, std::int32_t rate, std::uint32_t seed) {
    d.Wnetmode(1, kSyncTag, static_cast<std::uint32_t>(rate), seed);
}

struct Agreed {
    std::int32_t value;
    std::uint32_t partner;
    bool operator==(const Agreed&) const = default;
};

Agreed sync_result(Duel& d, Agreed own) {
    d.Wnetsync(own.value, own.partner);
    return own;
}

TEST(Duel, TwoPlayersAgreeOnTheSlowerRateAndTakeTheOthersSeed) {
    Players p(2);
    sync_send(p[0], 40 << 6, 111);
    sync_send(p[1], 25 << 6, 222);
    EXPECT_EQ(sync_result(p[0], {40 << 6, 111}), (Agreed{25 << 6, 222}));
    EXPECT_EQ(sync_result(p[1], {25 << 6, 222}), (Agreed{25 << 6, 111}));
    // Outside mode 1 the outputs stay as they were, and answers are ignored.
    p[1].Wnetmode(0, 0, 0, 0);
    p[0].Wnetmode(0, 0, 0, 0);
    EXPECT_EQ(sync_result(p[0], {1, 2}), (Agreed{1, 2}));
    // A short synchronisation message is neither an answer nor words.
    sync_send(p[0], 40 << 6, 111);
    const std::uint32_t short_sync[] = {kSyncTag, 5};
    p[1].link()->send(1, short_sync);
    p[1].Wnetsend(-1, 1, 99);
    arrive(p[0], 2);
    EXPECT_EQ(drain(p[0]), (std::vector<Word>{{99, 2}}));
    EXPECT_EQ(p[0].answer_count(), 0u);
}

TEST(Duel, ThreePlayersOneAnswerPerSyncTheSecondSeedingTheNext) {
    Players p(3);
    sync_send(p[0], 50 << 6, 100);
    // Player 3's answer is taken first, player 2's waits.
    sync_send(p[2], 30 << 6, 300);
    arrive(p[0], 1);
    sync_send(p[1], 20 << 6, 200);
    arrive(p[0], 2);
    EXPECT_EQ(sync_result(p[0], {50 << 6, 100}), (Agreed{30 << 6, 300}));
    EXPECT_EQ(p[0].answer_count(), 1u);
    // The next exchange is player 2's answer, and waits for no other;
    // player 3's new one is kept for the one after.
    sync_send(p[0], 50 << 6, 100);
    sync_send(p[2], 35 << 6, 301);
    arrive(p[0], 1);
    EXPECT_EQ(sync_result(p[0], {50 << 6, 100}), (Agreed{20 << 6, 200}));
    EXPECT_EQ(p[0].answer_count(), 1u);
    sync_send(p[0], 50 << 6, 100);
    EXPECT_EQ(sync_result(p[0], {50 << 6, 100}), (Agreed{35 << 6, 301}));
    EXPECT_EQ(p[0].answer_count(), 0u);
}

TEST(Duel, NobodyHangsOnASilentOrAbsentPartner) {
    Players p(2, 200);
    sync_send(p[0], 40 << 6, 111);
    // Player 2 never answers: the stall time-out ends the wait, the frame
    // keeps its own rate and seed, and the next exchange starts afresh.
    auto t0 = Clock::now();
    EXPECT_EQ(sync_result(p[0], {40 << 6, 111}), (Agreed{40 << 6, 111}));
    EXPECT_GE(Clock::now() - t0, 190ms);
    sync_send(p[1], 10 << 6, 5);
    sync_send(p[0], 40 << 6, 112);
    EXPECT_EQ(sync_result(p[0], {40 << 6, 112}), (Agreed{10 << 6, 5}));
    // Once it has left, no wait at all.
    p[1].Wnetdisconnect(-1);
    ASSERT_TRUE(eventually([&] { return p[0].link()->others() == 0; }));
    sync_send(p[0], 40 << 6, 113);
    t0 = Clock::now();
    EXPECT_EQ(sync_result(p[0], {40 << 6, 113}), (Agreed{40 << 6, 113}));
    EXPECT_LT(Clock::now() - t0, 100ms);
}

TEST(Duel, DisconnectingEndsSendsAndReceives) {
    Players p(2);
    EXPECT_EQ(p[1].Wnetdisconnect(7), 0);  // another player: nothing
    EXPECT_EQ(p[1].local_player(), 2u);
    EXPECT_EQ(p[1].Wnetdisconnect(2), 0);
    EXPECT_EQ(p[1].local_player(), 0u);
    p[1].Wnetsend(-1, -1, 5);
    std::int32_t from = 9;
    EXPECT_EQ(p[1].Wnetreceive(from), 0u);
    EXPECT_EQ(from, 0);
    ASSERT_TRUE(eventually([&] { return p[0].link()->others() == 0; }));
    // Connecting again joins again.
    EXPECT_EQ(p[1].Wnetconnect(0, "duel", "back"), 3);
}

}  // namespace
}  // namespace orvane::host

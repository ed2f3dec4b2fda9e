// The duel's escapes and the display pass's synchronisation, on a host
// whose network records what it is asked and answers from a script.
#include "kernel/net.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kernel/debug.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

// L(i) below lays its slots upward from here, four bytes each, so four of them end at 0x10F, well
// short of ARR.
constexpr std::uint16_t G = 0x100;  // results, long globals from here
// An array's header is stored just below the array's own offset. The buffer test therefore spaces
// its arrays 0x40 apart, which leaves room for each header above the end of the array before it.
constexpr std::uint16_t ARR = 0x200;  // a string array in main's variables

// Records each call as one line; answers from what the test put there.
struct ScriptedNet final : HostNet {
    // Marks only the first byte of each entry, stepping by the entry size the kernel passes, so a
    // wrong stride would put 'b' in the wrong place. It offers two providers at most: asked for 3
    // it returns 2, and asked for 0 it touches no memory.
    std::int32_t Wnetproviders(Memory& m, Addr buf, std::uint32_t entry, std::uint32_t count) override {
        calls.push_back("providers " + std::to_string(entry) + " " + std::to_string(count));
        for (std::uint32_t i = 0; i < count && i < 2; ++i) m.put8(buf + i * entry, static_cast<std::uint8_t>('a' + i));
        return static_cast<std::int32_t>(std::min<std::uint32_t>(count, 2));
    }
    std::int32_t Wnetsessions(Memory&, std::int32_t p, Addr, std::uint32_t entry, std::uint32_t count) override {
        calls.push_back("sessions " + std::to_string(p) + " " + std::to_string(entry) + " " + std::to_string(count));
        return 0;
    }
    // Up to three ids, 4, 5 and 6, are written as consecutive 32-bit words. A count of 2 stops
    // after 5, and the return value is the number written.
    std::int32_t Wnetplayers(Memory& m, Addr buf, std::uint32_t count) override {
        calls.push_back("players " + std::to_string(count));
        for (std::uint32_t i = 0; i < count && i < 3; ++i) m.put32(buf + 4 * i, 4 + i);
        return static_cast<std::int32_t>(std::min<std::uint32_t>(count, 3));
    }
    std::int32_t Wnetconnect(std::int32_t p, std::string_view s, std::string_view n) override {
        calls.push_back("connect " + std::to_string(p) + " " + std::string(s) + " " + std::string(n));
        return connect_answer;
    }
    std::int32_t Wnetdisconnect(std::int32_t p) override {
        calls.push_back("disconnect " + std::to_string(p));
        return 0;
    }
    // The word is logged as unpadded upper-case hex, so the integer 1, which is 64 in raw form,
    // reads as "40".
    std::int32_t Wnetsend(std::int32_t from, std::int32_t to, std::uint32_t w) override {
        char line[64];
        std::snprintf(line, sizeof line, "send %d %d %X", from, to, w);
        calls.push_back(line);
        return 0;
    }
    // Words leave in the order they were queued. An empty queue gives word 0 from sender 0, which
    // is how the receive escape finds nothing more to read.
    std::uint32_t Wnetreceive(std::int32_t& sender) override {
        sender = 0;
        if (waiting.empty()) return 0;
        sender = waiting.front().second;
        const std::uint32_t w = waiting.front().first;
        waiting.pop_front();
        return w;
    }
    // The second argument is logged in hex but the last two in decimal. The sync test depends on
    // this when it compares the final field with std::to_string.
    std::int32_t Wnetmode(std::int32_t m, std::uint32_t v, std::uint32_t w, std::uint32_t x) override {
        char line[64];
        std::snprintf(line, sizeof line, "mode %d %X %u %u", m, v, w, x);
        calls.push_back(line);
        return 0;
    }
    // With no scripted answer both reference arguments stay untouched, so the caller keeps
    // whatever it passed in. The return value is 0 either way.
    std::int32_t Wnetsync(std::int32_t& value, std::uint32_t& partner) override {
        calls.push_back("sync");
        if (answers.empty()) return 0;
        value = answers.front().first;
        partner = answers.front().second;
        answers.pop_front();
        return 0;
    }

    std::vector<std::string> calls;
    std::int32_t connect_answer = 3;
    std::deque<std::pair<std::uint32_t, std::int32_t>> waiting;  // word, sender
    std::deque<std::pair<std::int32_t, std::uint32_t>> answers;  // value, partner
};

using Lines = std::vector<std::string>;

// The kernel is given a pointer to this object's own net member, so a Duel has to stay where it
// was built. Tests fill net before calling play, because the frames run inside that call.
struct Duel : Game {
    Duel() { t.k.host.net = &net; }
    // Runs `body` from main's second turn on, for `frames` frames.
    void play(const std::function<void(Asm&)>& body, std::uint32_t frames = 1) {
        run_main(body, 0x400);
        step(static_cast<int>(frames));
    }
    ScriptedNet net;
};

// The destination of result slot i: L(2) is the long at 0x108, which a test reads back with
// glong(G + 8).
Dest L(int i) { return dst::global_long(static_cast<std::uint16_t>(G + 4 * i)); }

// A successful connect is followed by a control word sent to -1, and the second control word goes
// out ahead of the disconnect call itself. The exact list comparison fixes that order.
TEST(DuelEscapes, ConnectAndDisconnectSendTheControlWords) {
    Duel g;
    g.net.connect_answer = 3;
    g.play([](Asm& a) {
        a.op("net_op_connect").e(ex::num(1)).e(ex::str("duel")).e(ex::str("ann")).v(L(0));
        a.op("net_op_disconnect").e(ex::num(-1));
    });
    // Script numbers carry six fraction bits, so the host's answer 3 is stored as 3 << 6, or 192.
    EXPECT_EQ(g.glong(G), 3 << 6);
    EXPECT_EQ(g.net.calls, (Lines{"connect 1 duel ann", "send -1 -1 FF800100", "send -1 -1 FF800101",
                                  "disconnect -1"}));
    // An answer of 0 means the connect failed: the script gets 0 and no control word is sent. The
    // two trailing spaces in the expected line are the separators before the empty session and
    // player names.
    Duel failed;
    failed.net.connect_answer = 0;
    failed.play([](Asm& a) { a.op("net_op_connect").e(ex::num(0)).e(ex::str("")).e(ex::str("")).v(L(0)); });
    EXPECT_EQ(failed.glong(G), 0);
    EXPECT_EQ(failed.net.calls, (Lines{"connect 0  "}));
}

// The operand byte n is one less than the number of values, so n = 2 is followed by three
// expressions. Values go out in raw form, 1 as 0x40 and 2 as 0x80, while the destination is turned
// back into a plain integer: 5 stays 5.
TEST(DuelEscapes, SendHandsEachRawValueInOrder) {
    const struct {
        const char* what;
        std::uint8_t n;
        std::int32_t to;
        Lines calls;
    } cases[] = {
        {"n = 0 sends one word", 0, -1, {"send -1 -1 40"}},
        {"n = 2 sends three", 2, 5, {"send -1 5 40", "send -1 5 80", "send -1 5 FF800100"}},
        {"destination 0 is the host's to refuse", 0, 0, {"send -1 0 40"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Duel g;
        g.play([&](Asm& a) {
            a.op("net_op_send").raw({c.n}).e(ex::num(c.to));
            for (int i = 0; i <= c.n; ++i) {
                // The last of three is a raw word that no integer gives.
                if (i == 2) a.e(ex::bin(ex::num(static_cast<std::int32_t>(0xFF800100u)), 0x5C, ex::num(64)));
                else a.e(ex::num(i + 1));
            }
            a.let(L(0), ex::num(1));  // the stream goes on after the operands
        });
        EXPECT_EQ(g.net.calls, c.calls);
        EXPECT_EQ(g.glong(G), 64);
    }
}

// The escape takes n + 2 variables: the sender, then n + 1 words. The sender is stored as a script
// number, 5 << 6 = 320, but the words are stored raw, so 0x1234 is unchanged and 0xFF800100 reads
// as -8388352 when signed.
TEST(DuelEscapes, ReceiveFillsSenderWordsAndZeros) {
    using W = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    const struct {
        const char* what;
        std::uint8_t n;
        W waiting;
        std::vector<std::int32_t> vars;
    } cases[] = {
        {"two waiting words from player 5", 1, {{0x1234, 5}, {0xFF800100, 5}}, {5 << 6, 0x1234, -8388352}},
        {"one waiting word", 1, {{77, 5}}, {5 << 6, 77, 0}},
        {"nothing waiting", 2, {}, {0, 0, 0, 0}},
        {"the joining word reaches the others", 0, {{0xFF800100, 2}}, {2 << 6, -8388352}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Duel g;
        for (const auto& w : c.waiting) g.net.waiting.push_back(w);
        g.play([&](Asm& a) {
            // Every slot starts out nonzero, so a zero found later must have been written by the
            // escape and cannot be left over from fresh variables.
            for (int i = 0; i < 4; ++i) a.let(L(i), ex::num(9));
            a.op("net_op_receive").raw({c.n});
            for (int i = 0; i < c.n + 2; ++i) a.v(L(i));
        });
        for (std::size_t i = 0; i < c.vars.size(); ++i) EXPECT_EQ(g.glong(static_cast<std::uint16_t>(G + 4 * i)), c.vars[i]) << i;
        EXPECT_TRUE(g.net.waiting.empty());
    }
}

// The first frame sets the starting mode and the second makes the change under test. Leaving mode
// 1 calls the host from the escape itself. Entering mode 1 only records the mode, and the display
// pass of that same frame then sends and syncs.
TEST(DuelEscapes, ModeChangesHandOverOnlyWhenLeavingModeOne) {
    const struct {
        const char* what;
        std::int32_t from, to;
        Lines calls;  // from the escape to the end of the frame that follows
    } cases[] = {
        {"from 1 to 0: mode 0 at once", 1, 0, {"mode 0"}},
        {"from 0 to 1: the frame's own send", 0, 1, {"mode 1", "sync"}},
        {"from 0 to 2: nothing", 0, 2, {}},
        {"from 1 to 2: mode 2 at once", 1, 2, {"mode 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Duel g;
        g.play([&](Asm& a) {
            a.op("net_op_set_mode").e(ex::num(c.from)).yield();
            a.op("net_op_set_mode").e(ex::num(c.to));
        });
        // Starting in mode 1 already produced a send and a sync in the first frame. They are
        // dropped here so that only the change is compared.
        g.net.calls.clear();
        g.step();
        Lines kinds;
        // Cuts each mode line before its control word, leaving "mode 1". A "sync" line has no "
        // FF", so find gives npos and the whole line is kept.
        for (const std::string& l : g.net.calls) kinds.push_back(l.substr(0, l.find(" FF")));
        EXPECT_EQ(kinds, c.calls);
        EXPECT_EQ(g.k().duel_mode, c.to);
    }
}

// A: a first word of 0, then the global variable's.
Asm& global_array(Asm& a, std::uint16_t w) { return a.w(0).w(w); }

// The count offered to the host is the array's byte size divided by the entry size, rounded down:
// 24 / 8 = 3, 30 / 8 = 3, 10 / 4 = 2 and 8 / 16 = 0. Rounding up would let the host write past the
// array.
TEST(DuelEscapes, BuffersTakeOnlyWholeEntriesOfTheArray) {
    Duel g;
    g.play([](Asm& a) {
        // Three entries of 8 bytes.
        a.op("var_op_array_header").w(ARR).raw({0, 0}).w(8).d(24);
        global_array(a.op("net_op_providers"), ARR).v(L(0));
        // 30 bytes hold three whole entries of 8.
        a.op("var_op_array_header").w(ARR + 0x40).raw({0, 0}).w(8).d(30);
        global_array(a.op("net_op_sessions").e(ex::num(0)), ARR + 0x40).v(L(1));
        // Player ids: one word each; 10 bytes hold two.
        a.op("var_op_array_header").w(ARR + 0x80).raw({0, 0}).w(4).d(10);
        global_array(a.op("net_op_players"), ARR + 0x80).v(L(2));
        // Entries longer than the array hold none.
        a.op("var_op_array_header").w(ARR + 0xC0).raw({0, 0}).w(16).d(8);
        global_array(a.op("net_op_providers"), ARR + 0xC0).v(L(3));
    });
    EXPECT_EQ(g.net.calls, (Lines{"providers 8 3", "sessions 0 8 3", "players 2", "providers 16 0"}));
    // The script receives the host's answer, 2, and not the 3 entries that were offered.
    EXPECT_EQ(g.glong(G), 2 << 6);
    EXPECT_EQ(g.m().u8(g.k().main_ctx + ARR + 8), 'b');
    EXPECT_EQ(g.glong(G + 8), 2 << 6);
    // The second id lies one word into the array, at 0x84, and is 4 + 1 = 5.
    EXPECT_EQ(g.m().u32(g.k().main_ctx + ARR + 0x84), 5u);
    EXPECT_EQ(g.glong(G + 12), 0);
}

TEST(DuelSync, EachFrameOfModeOneSendsThenTakesTheAgreedRateAndSeed) {
    Duel g;
    // Two answers serve three frames. The first partner word is wider than 16 bits on purpose:
    // only its low half, 0x2345, becomes the seed that the second frame sends, logged as 9029.
    g.net.answers = {{25 << 6, 0x12345}, {30 << 6, 0x00BB}};
    g.play(
        [](Asm& a) {
            a.op("net_op_set_mode").e(ex::num(1));
            // The script reads the rate before its frame's display pass syncs, so each read sees
            // the previous frame's result. The third frame therefore stores 30 << 6 in G, although
            // duel_rate has moved on by the end of that frame.
            a.label("frame").let(L(0), ex::code(0xAC)).yield().op("vm_op_jump_rel8").rel8("frame");
        },
        3);
    // Stops the test here if calls are missing, because the lines below index the first four
    // directly.
    ASSERT_GE(g.net.calls.size(), 4u);
    EXPECT_EQ(g.net.calls[0].substr(0, 16), "mode 1 FF800102 ");
    EXPECT_EQ(g.net.calls[1], "sync");
    EXPECT_EQ(g.net.calls[2].substr(0, 16), "mode 1 FF800102 ");
    // The seed sent is the partner word agreed at the frame before.
    EXPECT_EQ(g.net.calls[2].substr(g.net.calls[2].rfind(' ') + 1), std::to_string(0x2345));
    EXPECT_EQ(g.net.calls[3], "sync");
    // The frame-rate code answers the agreed value as it came.
    EXPECT_EQ(g.glong(G), 30 << 6);
    // The third frame had no answer: it kept its own rate and seed.
    EXPECT_EQ(g.net.calls.size(), 6u);
    EXPECT_EQ(g.k().duel_rate, net_own_rate(g.k()));
    // With no third answer, the seed is still the one agreed in the second frame.
    EXPECT_EQ(g.k().seed, 0x00BB);
}

// Without a mode escape, two frames pass with no host call at all, and the frame-rate code answers
// the kernel's own rate.
TEST(DuelSync, OutsideModeOneTheDisplayPassAsksNothing) {
    Duel g;
    g.play([](Asm& a) { a.let(L(0), ex::code(0xAC)); }, 2);
    EXPECT_TRUE(g.net.calls.empty());
    EXPECT_EQ(g.glong(G), net_own_rate(g.k()));
}

}  // namespace
}  // namespace orvane

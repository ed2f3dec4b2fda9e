// A game on the test host with the game's sound format, whose "main" runs
// sound opcodes turn by turn, with helpers for the sample items and the
// object arrays they play on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/entity.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/scene.h"
#include "sound/mixer.h"
#include "sound/sound_obj.h"
#include "sound/voice.h"
#include "tests/support/game.h"
#include "tests/support/objects.h"

namespace orvane::test {

// A sample item: format, flags, own rate, data length (the data's size
// unless given) and the samples.
inline Bytes sample_item(std::uint8_t format, std::uint8_t flags, std::uint32_t rate, const Bytes& data,
                         std::int64_t length = -1) {
    Bytes b(SampleItem::kSamples + data.size(), 0);
    b[SampleItem::format.off] = format;
    b[SampleItem::flags.off] = flags;
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(SampleItem::rate.off, rate);
    put32(SampleItem::length.off, length < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(length));
    std::copy(data.begin(), data.end(), b.begin() + SampleItem::kSamples);
    return b;
}

class SoundGameFixture : public ::testing::Test {
protected:
    // main's object arrays and the globals the status lands in.
    static constexpr std::uint16_t A = 0x400, B = 0x500, C = 0x600, D = 0x700, E = 0x800, F = 0x900, G = 0xA00,
                                   H = 0xB00, SCENE = 0x1000;
    static constexpr std::uint16_t LEFT = 0x100, DURATION = 0x102, T0 = 0x104, T1 = 0x108;
    static constexpr std::uint32_t kVars = 0x2000;

    void SetUp() override { fresh(); }
    void fresh() { g = std::make_unique<Game>(); }

    // main yields once, then runs `body` turn by turn; the game has the
    // sound output's format.
    void play(const std::function<void(Asm&)>& body, std::vector<Bytes> items = {}) {
        inisound_n(g->k(), 8192, 22050, 1, 0);
        ASSERT_EQ(g->run_main(body, kVars, std::move(items)), 0);
    }
    void turn() { ASSERT_TRUE(g->step()); }

    Kernel& k() { return g->k(); }
    Memory& m() { return g->m(); }
    Addr at(std::uint16_t off) { return k().main_ctx + off; }
    Addr rec(std::uint16_t arr, std::uint32_t i = 0) { return at(arr) + i * Obj::kSize; }
    // An undimensioned object array of n records at off of main.
    void make_array(std::uint16_t off, std::uint32_t n) {
        const Addr v = at(off);
        m().put8(v - 1, 0xFF);
        m().put8(v - 2, 0);
        m().put16(v - 4, n * Obj::kSize + 8);
    }
    // A scene at SCENE that main's puts join.
    void make_scene() {
        test::make_scene(k(), at(SCENE));
        m().set(k().main_ctx, Entity::scene, SCENE);
    }
    // The data of main's item n.
    Addr item_data(std::uint32_t n) {
        const Addr prog = m().get(k().main_ctx, Entity::program);
        const Addr slot = prog + Program::kSlots + 4 * n;
        return slot + static_cast<Addr>(m().s32(slot)) + SampleItem::kSamples;
    }
    std::uint8_t voice_state(int i) { return m().load8_acquire(snd_voice(k(), i) + Voice::state.off); }
    // Voice i busy as another sound's, of the priority given.
    void busy(int i, std::int8_t priority, std::uint32_t serial = 0x7777) {
        const Addr v = snd_voice(k(), i);
        m().set(v, Voice::priority, static_cast<std::uint8_t>(priority));
        m().set(v, Voice::serial, serial);
        m().store8_release(v + Voice::state.off, Voice::STARTED);
    }

    static Expr n(std::int32_t v) { return ex::num(v); }
    static void start(Asm& a, const ObjRef& o, std::int32_t item, std::int32_t flags, std::int32_t priority,
                      std::int32_t volume, std::int32_t loops, std::int32_t rate, std::int32_t pitch = 0,
                      std::int32_t radius = 0) {
        a.op("snd_op_start", {o, n(item), n(flags), n(priority), n(volume), n(loops), n(rate), n(pitch), n(radius)});
    }
    static void status(Asm& a, const ObjRef& o) {
        a.op("snd_op_status", {o, dst::global_int(LEFT), dst::global_int(DURATION)});
    }

    std::unique_ptr<Game> g;
};

}  // namespace orvane::test

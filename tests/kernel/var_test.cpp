// The store and add tables through real byte code: widths and wrap, strings
// and their bounds, compound element destinations in every scope, and the
// remote stores with their him checks.
#include <gtest/gtest.h>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t G = 0x100;  // main's variables used by the cases
constexpr std::uint16_t H = 0x1F0;  // main keeps the kid's handle here (a long)
constexpr std::uint16_t KV = 0x100; // a variable in the kid

Dest dest(std::uint8_t code, std::initializer_list<std::uint16_t> words) {
    Dest d{{code}};
    for (std::uint16_t w : words) {
        d.code.push_back(static_cast<std::uint8_t>(w));
        d.code.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return d;
}

Dest global_string(std::uint16_t w) { return dest(0x22, {w}); }

// 38, the index codes, 3A, then the element code.
Dest compound(const Expr& index, const Dest& elem) {
    Dest d;
    d.code.push_back(0x38);
    for (std::uint8_t b : index.code) d.code.push_back(b);
    d.code.push_back(0x3A);
    for (std::uint8_t b : elem.code) d.code.push_back(b);
    return d;
}

// Two indices: the second pushed, the first left in the accumulator.
Expr indices(std::int32_t first, std::int32_t second) {
    return ex::cat({ex::num(second), ex::code(0x40), ex::num(first)});
}

Expr raw(std::int32_t v) { return ex::bin(ex::num(v), 0x5C, ex::num(64)); }  // v / 64 as a raw value

// Opcode 29 for a one- or two-dimensional array at a local variable.
Asm& array_header(Asm& a, std::uint16_t w, std::initializer_list<std::uint32_t> units, std::uint16_t elem = 0) {
    a.op("var_op_array_header").w(w).raw({static_cast<std::uint8_t>(units.size() - 1), 0});
    a.w(elem);
    for (std::uint32_t u : units) a.d(u);
    return a;
}

// The zero-terminated bytes at a, read through the checked accessors.
std::string cstr(const Memory& m, Addr a) {
    std::string s;
    for (std::uint8_t c; (c = m.u8(a)) != 0; ++a) s.push_back(static_cast<char>(c));
    return s;
}

Asm forever() {
    Asm a;
    a.label("t").yield().op("vm_op_jump_rel8").rel8("t");
    return a;
}

// main starts "kid" (its handle in H), runs `body`, then yields forever;
// the kid runs `kid` after main in every frame.
struct KidGame : Game {
    explicit KidGame(const Asm& body, const Asm& kid = forever(), std::uint32_t main_vars = 0x200) {
        add("kid", kid);
        Asm main;
        main.op("res_op_load").e(ex::str("kid")).op("ent_op_live").e(ex::str("kid")).v(dst::global_long(H));
        for (std::uint8_t b : body.bytes()) main.raw({b});
        main.label("end").yield().op("vm_op_jump_rel8").rel8("end");
        add(ProgramImage("main").with_code(main.bytes()).with_vars(main_vars).with_handles(48));
    }
    Addr kid() {
        const Addr rec = ent_handle_record(k(), static_cast<std::uint32_t>(glong(H)));
        return rec ? mem_object(k(), rec) : 0;
    }
    const std::vector<KernelError>& errors() { return t.host.errors_; }
};

TEST(VarStore, ScalarsKeepTheirWidthAndWrap) {
    struct Case {
        const char* what;
        Asm code;
        std::uint32_t width;
        std::int32_t want;
    } cases[] = {
        {"300 into a short", Asm().let(dst::global_short(G), ex::num(300)), 1, 44},
        {"-0.5 into an int", Asm().let(dst::global_int(G), raw(-32)), 2, -1},
        {"1.5 into an int", Asm().let(dst::global_int(G), raw(96)), 2, 1},
        {"1.5 into a long", Asm().let(dst::global_long(G), raw(96)), 4, 96},
        {"32767 + 1 in an int",
         Asm().let(dst::global_int(G), ex::num(32767)).op("vm_op_add").e(ex::num(1)).v(dst::global_int(G)), 2,
         -32768},
        {"127 + 1 in a short",
         Asm().let(dst::global_short(G), ex::num(127)).op("vm_op_add").e(ex::num(1)).v(dst::global_short(G)), 1,
         -128},
        {"a short adds only the low 8 bits",
         Asm().let(dst::global_short(G), ex::num(1)).op("vm_op_add").e(ex::num(257)).v(dst::global_short(G)), 1, 2},
        {"a long adds the raw value and wraps",
         Asm().let(dst::global_long(G), ex::num(0x1FFFFFF)).op("vm_op_add").e(ex::num(1)).v(dst::global_long(G)),
         4, static_cast<std::int32_t>(0x80000000u)},
        {"subtract through the add table",
         Asm().let(dst::global_int(G), ex::num(5)).op("vm_op_subtract").e(ex::num(7)).v(dst::global_int(G)), 2, -2},
        {"a local store of the main entity is a global",
         Asm().let(dst::local_int(G), ex::num(-9)), 2, -9},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        Asm a;
        // A guard byte on each side of the variable.
        a.let(dst::global_short(G - 1), ex::num(0x5A)).let(dst::global_short(G + 4), ex::num(0x5A));
        for (std::uint8_t b : c.code.bytes()) a.raw({b});
        a.yield();
        g.add("main", a);
        g.run(1);
        const Addr v = g.k().main_ctx + G;
        const std::int32_t got = c.width == 1 ? g.m().s8(v) : c.width == 2 ? g.m().s16(v) : g.m().s32(v);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(g.k().var_result, c.want);
        EXPECT_EQ(g.m().u8(v - 1), 0x5A);
        EXPECT_EQ(g.m().u8(v + 4), 0x5A);
        if (c.width < 4) {
            EXPECT_EQ(g.m().u8(v + c.width), 0);
        }
    }
}

TEST(VarStore, StringsStoreAndAppendInsideTheVariables) {
    constexpr std::uint16_t S1 = 0x80, S2 = 0xA0;
    Asm a;
    a.let(global_string(S1), ex::str("abc"));
    a.op("vm_op_add").e(ex::str("de")).v(global_string(S1));
    a.op("vm_op_add").e(ex::str("")).v(global_string(S1));
    a.let(dst::local_string(S2), ex::str("local"));
    a.op("vm_op_add").e(ex::str("!")).v(dst::local_string(S2));
    // Near the end of the variables: the store stops one byte before the end
    // and keeps its terminator; a full slot takes no append.
    a.let(global_string(0xFC), ex::str("hello world"));
    a.op("vm_op_add").e(ex::str("XYZ")).v(global_string(0xFC));
    a.let(global_string(0x180), ex::str("past the end"));
    a.yield();
    Game g;
    g.add(ProgramImage("main").with_code(a.bytes()).with_vars(0x100).with_handles(48));
    g.run(1);
    const Addr c = g.k().main_ctx;
    Memory& m = g.m();
    auto at = [&](Addr p) { return cstr(m, p); };
    EXPECT_EQ(at(c + S1), "abcde");
    EXPECT_EQ(at(c + S2), "local!");
    EXPECT_EQ(at(c + 0xFC), "hel");
    EXPECT_EQ(m.u8(c + 0xFF), 0);
    // Nothing was written past the variable area.
    EXPECT_EQ(m.u32(c + 0x100), 0u);
    EXPECT_EQ(m.u32(c + 0x180), 0u);
}

TEST(VarStore, CompoundDestinationsAddressOneAndTwoDimensions) {
    constexpr std::uint16_t A1 = 0x120, A2 = 0x160;
    Asm a;
    array_header(a, A1, {8});       // 4 ints
    array_header(a, A2, {10, 30});  // 3 rows of 10 shorts
    a.let(dst::global_int(A1 + 8), ex::num(0x7777));
    a.let(dst::global_int(A1 + 4), ex::num(0x7777));
    a.let(compound(ex::num(3), dest(0x10, {A1})), ex::num(1234));        // local int element
    a.let(compound(ex::num(2), dest(0x28, {A1})), ex::num(300));         // global int element
    a.op("vm_op_add").e(ex::num(-301)).v(compound(ex::num(2), dest(0x28, {A1})));
    a.let(compound(indices(2, 9), dest(0x26, {A2})), ex::num(300));      // global short element: byte 29
    a.let(compound(indices(1, 0), dest(0x0E, {A2})), ex::num(-5));       // local short element: byte 10
    a.yield();
    Game g;
    g.add("main", a);
    g.run(1);
    Memory& m = g.m();
    const Addr c = g.k().main_ctx;
    EXPECT_EQ(m.s16(c + A1 + 6), 1234);
    EXPECT_EQ(m.s16(c + A1 + 4), -1);
    EXPECT_EQ(m.s16(c + A1 + 8), 0x7777);  // past the array's end: untouched
    EXPECT_EQ(m.s8(c + A2 + 29), 44);
    EXPECT_EQ(m.s8(c + A2 + 10), -5);
    EXPECT_EQ(m.u8(c + A2 + 28), 0);
    EXPECT_TRUE(g.t.host.errors_.empty());
}

TEST(VarStore, ElementIndexErrorsUseTheElementTheAddressingLeaves) {
    constexpr std::uint16_t A = 0x160;
    Asm a;
    array_header(a, A, {10, 30});
    a.let(compound(indices(3, 4), dest(0x26, {A})), ex::num(7));  // row 3 does not exist: row 0
    a.let(compound(indices(0, -1), dest(0x26, {A})), ex::num(8)); // negative: the row's start
    // An allocated array without its block has no element: its storage word
    // is not written.
    a.op("var_op_array_header").w(0x1C0).raw({0, 0x80}).w(0).d(16);
    a.let(compound(ex::num(0), dest(0x28, {0x1C0})), ex::num(9));
    a.yield();
    Game g;
    g.add("main", a);
    g.run(1);
    const Addr c = g.k().main_ctx;
    EXPECT_EQ(g.m().s8(c + A + 4), 7);
    EXPECT_EQ(g.m().s8(c + A + 0), 8);
    EXPECT_EQ(g.m().u32(c + 0x1C0), 0u);
    EXPECT_EQ(g.t.host.errors_, (std::vector<KernelError>{KernelError::IndexTooBig, KernelError::NegativeIndex,
                                                          KernelError::ArrayNotAllocated}));
}

TEST(VarStore, LongElementsAreFourBytesInEveryScope) {
    constexpr std::uint16_t A = 0x120;
    struct Case {
        const char* scope;
        std::uint8_t code;
        bool remote;
    } cases[] = {{"local", 0x14, false}, {"global", 0x18, false}, {"remote", 0x1C, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        // Both write their descriptors in frame 1; main stores in frame 2.
        Asm kid;
        array_header(kid, A, {32});
        kid.label("t").yield().op("vm_op_jump_rel8").rel8("t");
        Asm body;
        array_header(body, A, {32}).yield();
        const Dest elem = c.remote ? dest(c.code, {H, A}) : dest(c.code, {A});
        body.let(compound(ex::num(3), elem), ex::num(1000));
        body.op("vm_op_add").e(ex::num(1)).v(compound(ex::num(3), elem));
        KidGame g(body, kid);
        g.run(2);
        const Addr kc = g.kid();
        ASSERT_NE(kc, 0u);
        const Addr v = (c.remote ? kc : g.k().main_ctx) + A;
        EXPECT_EQ(g.m().s32(v + 12), 1001 * 64);
        EXPECT_EQ(g.m().u32(v + 8), 0u);
        EXPECT_EQ(g.m().u32(v + 16), 0u);
        EXPECT_EQ(g.k().var_result, 1001 * 64);
    }
}

TEST(VarStore, RemoteElementsWriteOnlyTheirWidth) {
    constexpr std::uint16_t A = 0x120;
    Asm kid;
    array_header(kid, A, {16});
    for (std::uint16_t i = 0; i < 16; ++i) kid.let(dst::local_short(A + i), ex::num(-18));  // 0xEE
    kid.label("t").yield().op("vm_op_jump_rel8").rel8("t");
    Asm body;
    body.yield();
    body.let(compound(ex::num(1), dest(0x34, {H, A})), ex::num(0x1234));  // remote int element
    body.let(compound(ex::num(5), dest(0x32, {H, A})), ex::num(-1));      // remote short element
    KidGame g(body, kid);
    g.run(2);
    const Addr kc = g.kid();
    ASSERT_NE(kc, 0u);
    Memory& m = g.m();
    EXPECT_EQ(m.u16(kc + A + 2), 0x1234);
    EXPECT_EQ(m.u8(kc + A + 5), 0xFF);
    for (std::uint32_t i : {0u, 1u, 4u, 6u, 7u}) EXPECT_EQ(m.u8(kc + A + i), 0xEE) << i;
}

TEST(VarStore, StringElementsStopAtTheirSlotLength) {
    constexpr std::uint16_t A = 0x120, B = 0x160;
    Asm a;
    array_header(a, A, {24}, 8);  // 3 strings of 8 bytes
    array_header(a, B, {8}, 4);   // 2 strings of 4 bytes
    a.let(global_string(A + 16), ex::str("zz"));
    a.let(global_string(B + 8), ex::str("Q"));  // the byte after B
    // A string that fills its slot keeps every character; its terminator
    // opens the next slot. One longer than its slot is cut at the slot.
    a.let(compound(ex::num(1), dest(0x24, {A})), ex::str("abcdefghijk"));  // global string element
    a.let(compound(ex::num(0), dest(0x0C, {A})), ex::str("ab"));           // local string element
    a.op("vm_op_add").e(ex::str("xy")).v(compound(ex::num(0), dest(0x0C, {A})));
    a.op("vm_op_add").e(ex::str("")).v(compound(ex::num(0), dest(0x24, {A})));
    a.let(compound(ex::num(0), dest(0x24, {B})), ex::str("1234"));
    // In the last slot the terminator would leave the array: cut there.
    a.let(compound(ex::num(1), dest(0x24, {B})), ex::str("5678"));
    a.yield();
    Game g;
    g.add("main", a);
    g.run(1);
    const Addr c = g.k().main_ctx + A, b = g.k().main_ctx + B;
    auto at = [&](Addr p) { return cstr(g.m(), p); };
    EXPECT_EQ(at(c), "abxy");
    EXPECT_EQ(at(c + 8), "abcdefgh");
    EXPECT_EQ(at(c + 16), "");
    EXPECT_EQ(at(c + 17), "z");
    EXPECT_EQ(g.m().u32(b), 0x34333231u);  // "1234", its terminator taken by the next
    EXPECT_EQ(at(b + 4), "567");
    EXPECT_EQ(at(b + 8), "Q");
}

TEST(VarStore, GlobalOffsetsPast32KAreUnsignedForLoadsAndStores) {
    constexpr std::uint16_t G2 = 0x9000, A = 0x9100;
    Asm a;
    a.let(dst::global_int(G2), ex::num(77)).let(dst::global_long(G2 + 4), ex::num(-3));
    a.let(global_string(G2 + 8), ex::str("far"));
    array_header(a, A, {8});
    a.let(compound(ex::num(2), dest(0x28, {A})), ex::num(321));  // global int element
    a.let(dst::global_int(G), ex::global_int(G2));
    a.let(dst::global_long(G + 4), ex::global_long(G2 + 4));
    a.let(global_string(G + 8), ex::code(0x22, {0x08, 0x90}));
    a.let(dst::global_int(G + 16), ex::cat({ex::code(0x38), ex::num(2), ex::code(0x28, {0x00, 0x91}), ex::code(0x3A)}));
    a.yield();
    Game g;
    g.add("main", a, 0xA000);
    g.run(1);
    EXPECT_EQ(g.gint(G2), 77);
    EXPECT_EQ(g.gint(G), 77);
    EXPECT_EQ(g.glong(G + 4), -3 * 64);
    EXPECT_EQ(cstr(g.m(), g.k().main_ctx + G + 8), "far");
    EXPECT_EQ(g.gint(A + 4), 321);
    EXPECT_EQ(g.gint(G + 16), 321);
    EXPECT_TRUE(g.t.host.errors_.empty());
}

TEST(VarStore, CountedLoopsRunOnElements) {
    constexpr std::uint16_t A = 0x120;
    Asm a;
    array_header(a, A, {8});
    a.let(compound(ex::num(2), dest(0x28, {A})), ex::num(5));
    a.label("top").op("vm_op_add").e(ex::num(1)).v(dst::global_int(G));
    a.op("vm_op_loop_rel8").rel8("top").v(compound(ex::num(2), dest(0x28, {A})));
    a.yield();
    Game g;
    g.add("main", a);
    g.run(1);
    EXPECT_EQ(g.gint(G), 5);
    EXPECT_EQ(g.gint(A + 4), 0);
}

TEST(VarStore, RemoteScalarsReachTheOtherEntity) {
    Asm body;
    body.let(dest(0x2A, {H, KV}), ex::num(300));      // remote short
    body.let(dest(0x2C, {H, KV + 2}), ex::num(-2));   // remote int
    body.let(dest(0x1A, {H, KV + 4}), raw(96));       // remote long
    body.let(dest(0x2E, {H, KV + 8}), ex::str("hi")); // remote string
    body.op("vm_op_add").e(ex::num(10)).v(dest(0x2C, {H, KV + 2}));
    body.op("vm_op_add").e(ex::str(" there")).v(dest(0x2E, {H, KV + 8}));
    KidGame g(body);
    g.run(1);
    const Addr kc = g.kid();
    ASSERT_NE(kc, 0u);
    EXPECT_EQ(g.m().s8(kc + KV), 44);
    EXPECT_EQ(g.m().s16(kc + KV + 2), 8);
    EXPECT_EQ(g.m().s32(kc + KV + 4), 96);
    EXPECT_EQ(cstr(g.m(), kc + KV + 8), "hi there");
    EXPECT_TRUE(g.errors().empty());
    // main's own variables at those offsets are untouched.
    EXPECT_EQ(g.m().u32(g.k().main_ctx + KV), 0u);
}

TEST(VarStore, RemoteStoresThroughAKilledHandleReportAndChangeNothing) {
    // Frame 1 starts and kills the kid; frame 2 stores through its handle.
    Asm body;
    body.op("ent_op_kill").e(ex::global_long(H)).yield();
    body.let(dest(0x2A, {H, KV}), ex::num(1));
    body.let(dest(0x2C, {H, KV}), ex::num(2));
    body.let(dest(0x1A, {H, KV}), ex::num(3));
    body.op("vm_op_add").e(ex::num(4)).v(dest(0x2C, {H, KV}));
    KidGame g(body);
    g.run(1);
    ASSERT_EQ(g.kid(), 0u);
    Memory& m = g.m();
    const Addr c = g.k().main_ctx;
    std::vector<std::uint8_t> before(m.bytes(c, 0x200).begin(), m.bytes(c, 0x200).end());
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.errors(), (std::vector<KernelError>{KernelError::HimKilledWriteShort, KernelError::HimKilledWriteInt,
                                                    KernelError::HimKilledWriteLong, KernelError::HimKilledWriteInt}));
    std::vector<std::uint8_t> after(m.bytes(c, 0x200).begin(), m.bytes(c, 0x200).end());
    EXPECT_EQ(before, after);
}

TEST(VarStore, AnInvalidHandleStoresIntoTheMainEntity) {
    constexpr std::uint16_t Z = 0x1E0;  // holds 0: no handle
    Asm body;
    body.let(dest(0x2C, {Z, KV}), ex::num(77));
    body.let(dest(0x2A, {Z, KV + 2}), ex::num(5));
    KidGame g(body);
    g.run(1);
    EXPECT_EQ(g.gint(KV), 77);
    EXPECT_EQ(g.m().s8(g.k().main_ctx + KV + 2), 5);
    EXPECT_EQ(g.errors(), (std::vector<KernelError>{KernelError::HimInvalidWriteInt, KernelError::HimInvalidWriteShort}));
}

TEST(VarStore, BrokenDestinationsEndTheTurn) {
    struct Case {
        const char* what;
        Dest d;
        Expr value = ex::num(1);
    } cases[] = {
        {"an odd code", Dest{{0x07, 0x00, 0x01}}},
        {"a code past the table", Dest{{0x3C, 0x00, 0x01}}},
        {"a compound without an element code", compound(ex::num(0), Dest{{0x38, 0x3A, 0x08, 0x00, 0x01}})},
        // The rest of the program is read as index or value codes until it
        // ends: no closing code there.
        {"a compound destination never closed", Dest{{0x38, 0x00, 0x01}}},
        {"a compound value never closed", dst::global_int(G), Expr{{0x38, 0x00, 0x05}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asm a;
        a.let(c.d, c.value).let(dst::global_int(G), ex::num(1)).yield();
        Game g;
        g.add("main", a);
        g.run(1);
        EXPECT_EQ(g.gint(G), 0);
        EXPECT_FALSE(g.t.host.log_.empty());
        EXPECT_FALSE(g.k().faulted);
        EXPECT_EQ(g.k().frame_count, 1u);
    }
}

}  // namespace
}  // namespace orvane

#include "engine/matrix.h"
#include "engine/matrix_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernel/obj.h"
#include "tests/support/shape_builder.h"
#include "kernel/screen.h"

namespace orvane {
namespace {

std::uint32_t floor_sqrt(std::uint32_t x) {
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
    while (r * r > x) --r;
    while ((r + 1) * (r + 1) <= x) ++r;
    return static_cast<std::uint32_t>(r);
}

TEST(Isqrt, ThreeNewtonRoundsFromTheBitLengthGuess) {
    struct Case {
        std::uint32_t x, root;
    } cases[] = {
        {0, 0},          {1, 1},          {2, 1},          {3, 2},
        {4, 2},          {8, 3},          {15, 4},         {16, 4},
        {99, 10},        {100, 10},       {65535, 256},    {65536, 256},
        {(1u << 30) - 1, 32777},          {1u << 30, 32768},
        {1u << 31, 46341},                {65535u * 65535u, 65554},  // even a square comes out high
        {0xFFFFFFFF, 65555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(mtx_isqrt(c.x), c.root);
    }
}

// Never below the true root anywhere, and at most one above it over the
// small range that distances in whole units mostly use.
TEST(Isqrt, StaysAtOrJustAboveTheTrueRoot) {
    for (std::uint32_t x = 0; x < (1u << 22); ++x) {
        const std::uint32_t f = floor_sqrt(x), r = mtx_isqrt(x);
        ASSERT_TRUE(r == f || r == f + 1) << x;
    }
    for (std::uint64_t x = 1u << 22; x <= 0xFFFFFFFF; x += 65521) {
        const auto v = static_cast<std::uint32_t>(x);
        ASSERT_GE(mtx_isqrt(v), floor_sqrt(v)) << v;
    }
}

// --- transforms ---

constexpr std::int32_t K = kMtxOne;
constexpr std::uint16_t kQuarter = 0x4000, kEighth = 0x2000;
// cos and sin of an eighth turn from the table, and what a 0xFFFFFF entry
// turned by them rounds to.
constexpr std::int32_t C8 = 11'863'283, C8K = 11'863'282;

using Rows = std::array<std::array<std::int32_t, 3>, 3>;

Matrix start() {
    Matrix m = mtx_identity;
    m.t = {1000, 2000, 3000};
    return m;
}

TEST(Rotate, EachAxisAtNoneAQuarterAndAnEighthTurn) {
    using Fn = void (*)(Matrix&, std::uint16_t);
    struct Case {
        const char* name;
        Fn fn;
        std::uint16_t angle;
        Rows r;
        MtxPoint t;
    } cases[] = {
        // Below 16 units the table index is 0: nothing moves.
        {"rows x 15", mtx_rotate_rows_x, 15, mtx_identity.r, {1000, 2000, 3000}},
        {"cols z 0x10000-1", mtx_rotate_cols_z, 0xFFFF & 0x000F, mtx_identity.r, {1000, 2000, 3000}},
        // The row forms turn the translation too: y, z by x; z, x by y; x, y by z.
        {"rows x quarter", mtx_rotate_rows_x, kQuarter, {{{K, 0, 0}, {0, 0, -K}, {0, K, 0}}}, {1000, -3000, 2000}},
        {"rows y quarter", mtx_rotate_rows_y, kQuarter, {{{0, 0, K}, {0, K, 0}, {-K, 0, 0}}}, {3000, 2000, -1000}},
        {"rows z quarter", mtx_rotate_rows_z, kQuarter, {{{0, -K, 0}, {K, 0, 0}, {0, 0, K}}}, {-2000, 1000, 3000}},
        {"rows x eighth", mtx_rotate_rows_x, kEighth, {{{K, 0, 0}, {0, C8K, -C8K}, {0, C8K, C8K}}}, {1000, -707, 3536}},
        {"rows y eighth", mtx_rotate_rows_y, kEighth, {{{C8K, 0, C8K}, {0, K, 0}, {-C8K, 0, C8K}}}, {2828, 2000, 1414}},
        {"rows z eighth", mtx_rotate_rows_z, kEighth, {{{C8K, -C8K, 0}, {C8K, C8K, 0}, {0, 0, K}}}, {-707, 2121, 3000}},
        // The column forms leave the translation alone.
        {"cols x quarter", mtx_rotate_cols_x, kQuarter, {{{K, 0, 0}, {0, 0, -K}, {0, K, 0}}}, {1000, 2000, 3000}},
        {"cols y quarter", mtx_rotate_cols_y, kQuarter, {{{0, 0, K}, {0, K, 0}, {-K, 0, 0}}}, {1000, 2000, 3000}},
        {"cols z quarter", mtx_rotate_cols_z, kQuarter, {{{0, -K, 0}, {K, 0, 0}, {0, 0, K}}}, {1000, 2000, 3000}},
        {"cols z eighth", mtx_rotate_cols_z, kEighth, {{{C8K, -C8K, 0}, {C8K, C8K, 0}, {0, 0, K}}}, {1000, 2000, 3000}},
        // A negative quarter: the sine entry is -2^24.
        {"rows z minus quarter", mtx_rotate_rows_z, 0xC000, {{{0, K, 0}, {-K, 0, 0}, {0, 0, K}}}, {2000, -1000, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m = start();
        m.attr = 0x5A;
        m.scale = 77;
        c.fn(m, c.angle);
        EXPECT_EQ(m.r, c.r);
        EXPECT_EQ(m.t, c.t);
        EXPECT_EQ(m.attr, 0x5A);
        EXPECT_EQ(m.scale, 77);
    }
    EXPECT_EQ(mtx_cos_table[512], C8);
}

// Row z by a quarter turns +x onto +y; the two forms of one axis agree on
// a matrix without translation.
TEST(Rotate, SenseAndFormsAgree) {
    Matrix m = mtx_identity;
    mtx_rotate_rows_z(m, kQuarter);
    EXPECT_EQ(mtx_rotate_vector(m, {64, 0, 0}), (MtxPoint{0, 64, 0}));
    const std::uint16_t angles[] = {0x1230, 0x8000, 0xE450};
    for (const std::uint16_t a : angles) {
        Matrix r = mtx_identity, c = mtx_identity;
        mtx_rotate_rows_y(r, a);
        mtx_rotate_cols_y(c, a);
        EXPECT_EQ(r.r, c.r) << a;
    }
}

TEST(Multiply, IdentityRecordCopiesAndInPlaceUsesAWorkRecord) {
    Matrix a = start();
    mtx_rotate_rows_z(a, 0x1230);
    Matrix b = mtx_identity;
    mtx_rotate_rows_x(b, 0x3450);
    b.t = {-64, 128, 640};
    Matrix c;
    c.attr = 9;
    mtx_multiply(mtx_identity, b, c);
    EXPECT_EQ(c.r, b.r);
    EXPECT_EQ(c.t, b.t);
    EXPECT_EQ(c.attr, 9);
    mtx_multiply(a, mtx_identity, c);
    EXPECT_EQ(c.r, a.r);
    // A copy of the identity is no shortcut: its 0xFFFFFF diagonal shrinks
    // what it multiplies by one part in 2^24, which rounding absorbs here.
    Matrix id = mtx_identity, d;
    mtx_multiply(a, id, d);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_LE(std::abs(d.r[i][j] - a.r[i][j]), 1);
    Matrix want;
    mtx_multiply(a, b, want);
    Matrix inplace = a;
    mtx_multiply(inplace, b, inplace);
    EXPECT_EQ(inplace.r, want.r);
    EXPECT_EQ(inplace.t, want.t);
    inplace = b;
    mtx_multiply(a, inplace, inplace);
    EXPECT_EQ(inplace.r, want.r);
    EXPECT_EQ(inplace.t, want.t);
    // The translation: a.t + a.R·b.t.
    EXPECT_EQ(want.t, mtx_transform_point(a, b.t));
}

// --- objects in a memory of their own ---

struct Placement {
    Addr parent = 0;
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t ax = 0, ay = 0, az = 0;
    std::uint8_t attr = 0;
    std::uint16_t scale = 0x100;
};

class Objects : public ::testing::Test {
protected:
    static constexpr std::uint32_t kCount = 600;
    Memory mem;
    MatrixCache mc;
    Addr base = mem.map(kCount * Obj::kSize, "objects");
    std::uint32_t used = 0;

    Addr make(const Placement& p) {
        const Addr o = base + used++ * Obj::kSize;
        place(o, p);
        return o;
    }
    void place(Addr o, const Placement& p) {
        mem.set(o, Obj::parent, p.parent);
        mem.set(o, Obj::x, p.x);
        mem.set(o, Obj::y, p.y);
        mem.set(o, Obj::z, p.z);
        mem.set(o, Obj::ax, static_cast<std::int16_t>(p.ax));
        mem.set(o, Obj::ay, static_cast<std::int16_t>(p.ay));
        mem.set(o, Obj::az, static_cast<std::int16_t>(p.az));
        mem.set(o, Obj::attributes, p.attr);
        mem.set(o, Obj::scale, p.scale);
    }
    std::uint16_t slot(Addr o) { return mem.get(o, Obj::transform_slot); }
    Matrix direct(Addr s, Addr d) {
        Matrix m;
        mtx_obj_to_obj_direct(mem, s, d, m);
        return m;
    }
    Matrix via_cache(Addr s, Addr d) {
        Matrix m;
        mtx_obj_to_obj(mem, mc, s, d, m);
        return m;
    }
    // A new frame with the camera at cam.
    void frame(Addr cam, std::uint16_t mode) {
        mc.mode = 0;
        mtx_reset_pool(mc);
        mtx_set_camera(mem, mc, cam);
        mc.mode = mode;
    }
};

// Differences that only rounding makes: 8.24 entries within a few hundred
// parts in 2^24, translations within a few units.
void expect_close(const Matrix& a, const Matrix& b, std::int32_t r_tol = 256, std::int32_t t_tol = 3) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_LE(std::abs(a.r[i][j] - b.r[i][j]), r_tol) << i << "," << j;
        EXPECT_LE(std::abs(a.t[i] - b.t[i]), t_tol) << "t" << i;
    }
    EXPECT_EQ(a.attr, b.attr);
    EXPECT_EQ(a.scale, b.scale);
}

// L = T(position) · Rz · Ry · Rx, built from the rotations alone.
Matrix local(const Placement& p) {
    Matrix m = mtx_identity;
    mtx_rotate_rows_x(m, p.ax);
    mtx_rotate_rows_y(m, p.ay);
    mtx_rotate_rows_z(m, p.az);
    m.t = {p.x, p.y, p.z};
    return m;
}

TEST_F(Objects, WorldToWorldIsTheFreshIdentityInModeZero) {
    const Matrix m = direct(0, 0);
    EXPECT_EQ(m.r, mtx_identity.r);
    EXPECT_EQ(m.r[0][0], 0xFFFFFF);
    EXPECT_EQ(m.t, (MtxPoint{0, 0, 0}));
    EXPECT_EQ(m.attr, 0);
    EXPECT_EQ(m.scale, 0x100);
    const Addr cam = make({.x = 640, .y = -1280, .z = 320, .ax = 0x0700, .az = 0x2340});
    frame(cam, 1);
    expect_close(via_cache(0, 0), m, 8, 1);
}

TEST_F(Objects, AChainOfThreeIsTheProductOfItsLocalMatrices) {
    const Placement pa{.x = 6400, .y = -320, .z = 128, .ax = 0x1000, .ay = 0x0400, .az = 0x3000};
    const Addr a = make(pa);
    const Placement pb{.parent = a, .x = -640, .y = 1280, .z = 64, .ax = 0x0800, .ay = 0xF000, .az = 0x2000};
    const Addr b = make(pb);
    const Placement pc{.parent = b, .x = 64, .y = 0, .z = -192, .ax = 0xC000, .ay = 0x0230, .az = 0x7000, .attr = 0x01,
                       .scale = 0x180};
    const Addr c = make(pc);
    Matrix want, ab;
    mtx_multiply(local(pa), local(pb), ab);
    mtx_multiply(ab, local(pc), want);
    want.attr = 0x01;
    want.scale = 0x180;
    expect_close(direct(c, 0), want, 16, 1);
    // And back: the world into c's space undoes it.
    Matrix round;
    mtx_multiply(direct(0, c), direct(c, 0), round);
    round.attr = 0;
    round.scale = 0x100;
    expect_close(round, direct(0, 0), 64, 2);
    // Between two objects: into the world and out again.
    const Addr d = make({.x = -64, .y = 6400, .az = 0x5000});
    Matrix two;
    mtx_multiply(direct(0, d), direct(c, 0), two);
    two.attr = 0x01;
    two.scale = 0x180;
    expect_close(direct(c, d), two, 64, 2);
}

TEST_F(Objects, SourceBitsOnTheDirectPath) {
    const Addr top = make({.x = 640, .y = 64, .z = 0, .az = kQuarter});
    const Addr mid = make({.parent = top, .x = 128, .ax = kQuarter, .scale = 0x200});
    // Translation only: the sum of the positions, no rotation, its scale,
    // whatever the destination.
    const Addr flat = make({.parent = mid, .x = 64, .y = 64, .z = 64, .az = 0x1000, .attr = 0x40, .scale = 0x300});
    const Addr elsewhere = make({.x = 99999, .az = 0x2000});
    for (const Addr dst : {Addr{0}, elsewhere}) {
        const Matrix m = direct(flat, dst);
        EXPECT_EQ(m.r, mtx_identity.r);
        EXPECT_EQ(m.t, (MtxPoint{832, 128, 64}));
        EXPECT_EQ(m.scale, 0x300);
        EXPECT_EQ(m.attr, 0x40);
    }
    // Stop below the topmost ancestor: the top's placement and the
    // destination are never applied. One level further down the bit has
    // no effect: the walk goes on with the parent's own bits.
    const Addr stop = make({.parent = top, .x = 64, .ax = kQuarter, .attr = 0x20});
    const Matrix s = direct(stop, elsewhere);
    EXPECT_EQ(s.r, (Rows{{{K, 0, 0}, {0, 0, -K}, {0, K, 0}}}));
    EXPECT_EQ(s.t, (MtxPoint{64, 0, 0}));
    const Addr deeper = make({.parent = mid, .x = 64, .attr = 0x20});
    EXPECT_EQ(direct(deeper, 0).t, (MtxPoint{640, 64 + 192, 0}));
    // No z rotation, on every level of both chains.
    const Addr noz = make({.parent = top, .x = 64, .az = kEighth, .attr = 0x08});
    const Matrix n = direct(noz, 0);
    EXPECT_EQ(n.r, mtx_identity.r);
    EXPECT_EQ(n.t, (MtxPoint{704, 64, 0}));
}

TEST_F(Objects, CachedPathsMatchTheDirectPath) {
    const Addr cam = make({.x = 640, .y = -6400, .z = 320, .ax = 0x0F00, .ay = 0x0100, .az = 0x2340});
    const Addr a = make({.x = 6400, .y = -320, .z = 128, .ax = 0x1000, .ay = 0x0400, .az = 0x3000});
    const Addr b = make({.parent = a, .x = -640, .y = 1280, .z = 64, .ax = 0x0800, .ay = 0xF000, .az = 0x2000});
    const Addr c = make({.parent = b, .x = 64, .z = -192, .ax = 0xC000, .ay = 0x0230, .az = 0x7000, .scale = 0x80});
    const Addr d = make({.parent = a, .x = 320, .y = 64, .az = 0x9000});
    struct Pair {
        Addr s, d;
    } pairs[] = {{c, 0}, {0, c}, {c, d}, {d, c}, {b, cam}, {cam, b}, {c, c}, {a, 0}};
    for (const std::uint16_t mode : {1, 2}) {
        frame(cam, mode);
        for (int pass = 0; pass < 2; ++pass) {  // computed, then from the slots
            for (const Pair& p : pairs) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " pass " << pass << " " << p.s << "->" << p.d);
                expect_close(via_cache(p.s, p.d), direct(p.s, p.d), 512, 8);
            }
        }
        EXPECT_NE(slot(c) & MatrixCache::kForward, 0);
        EXPECT_NE(slot(c) & MatrixCache::kInverse, 0);
        EXPECT_NE(slot(a), 0);
        EXPECT_NE(slot(a) >> 2, slot(c) >> 2);
    }
    // A direct-only bit on either end skips the cache.
    frame(cam, 1);
    const Addr aligned = make({.parent = b, .x = 64, .attr = 0x80});
    const Matrix m = via_cache(aligned, d);
    EXPECT_EQ(slot(aligned), 0);
    EXPECT_EQ(m.r, direct(aligned, d).r);
    EXPECT_EQ(m.t, direct(aligned, d).t);
}

TEST_F(Objects, BetweenFramesAMovedParentRecomputesItsChild) {
    const Addr cam = make({});
    const Addr parent = make({.x = 640});
    const Addr child = make({.parent = parent, .x = 64});
    for (const std::uint16_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        place(parent, {.x = 640});
        mem.set(parent, Obj::transform_slot, std::uint16_t{0});
        mem.set(child, Obj::transform_slot, std::uint16_t{0});
        frame(cam, mode);
        EXPECT_EQ(mtx_point_to_world(mem, mc, child, {0, 0, 0})[0], 704);
        // The kernel moves the parent and clears its valid bits only.
        place(parent, {.x = 1280, .az = kQuarter});
        mem.set(parent, Obj::transform_slot, static_cast<std::uint16_t>(slot(parent) & ~Obj::T_CACHED));
        const MtxPoint p = mtx_point_to_world(mem, mc, child, {0, 0, 0});
        if (mode == 2) {
            EXPECT_EQ(p, (MtxPoint{1280, 64, 0}));
        } else {
            // Nearest first stops at the child's own, stale, matrix.
            EXPECT_EQ(p, (MtxPoint{704, 0, 0}));
        }
    }
}

TEST_F(Objects, The513thObjectIsComputedButNotCached) {
    const Addr cam = make({.y = -640});
    frame(cam, 1);
    const Addr top = make({.x = 64, .az = 0x1000});
    std::vector<Addr> objs;
    for (std::uint32_t i = 0; i < 512; ++i)
        objs.push_back(make({.parent = top, .x = static_cast<std::int32_t>(i) * 64, .az = 0x0100}));
    for (const Addr o : objs) via_cache(o, 0);
    // The ancestor took the first slot: the 512th child finds none.
    EXPECT_NE(slot(top), 0);
    EXPECT_NE(slot(objs[510]), 0);
    EXPECT_EQ(slot(objs[511]), 0);
    expect_close(via_cache(objs[511], 0), direct(objs[511], 0), 512, 3);
    EXPECT_EQ(slot(objs[511]), 0);
    EXPECT_EQ(mc.used, MatrixCache::kSlots);
    // A new pool: the old slot words no longer match their slots' owners.
    frame(cam, 1);
    const Addr late = objs[511];
    expect_close(via_cache(late, 0), direct(late, 0), 512, 3);
    EXPECT_EQ(slot(late) >> 2, 2u);  // after its parent's
}

TEST_F(Objects, PointServicesOnAxisAlignedFrames) {
    const Addr p = make({.x = 640, .y = 0, .z = 64, .az = kQuarter});
    const Addr q = make({.parent = p, .x = 64, .ax = kQuarter});
    const Addr r = make({.x = -640, .ay = kQuarter});
    struct Case {
        Addr s, d;
        MtxPoint in, out;
    } cases[] = {
        {p, 0, {64, 0, 0}, {640, 64, 64}},
        {0, p, {640, 64, 64}, {64, 0, 0}},
        {q, 0, {0, 64, 0}, {640, 64, 128}},  // up through x, then +x turns to +y
        {q, p, {0, 64, 0}, {64, 0, 64}},
        {p, r, {0, 0, 0}, {-64, 0, 1280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << "->" << c.d);
        EXPECT_EQ(mtx_point_obj_to_obj(mem, mc, c.s, c.d, c.in), c.out);
        if (c.d == 0) {
            EXPECT_EQ(mtx_point_to_world(mem, mc, c.s, c.in), c.out);
        }
    }
}

TEST_F(Objects, MoveLocalFollowsTheObjectsOwnAxes) {
    const Addr free = make({.x = 64, .az = kQuarter});
    mtx_move_local(mem, free, {640, 0, 0});
    EXPECT_EQ(mem.get(free, Obj::x), 64);
    EXPECT_EQ(mem.get(free, Obj::y), 640);
    // Under a turned parent the move is still along the object's own axes,
    // expressed in the parent's space.
    const Addr parent = make({.x = 6400, .az = kQuarter});
    const Addr child = make({.parent = parent, .x = 64, .ay = kQuarter});
    mc.mode = 1;
    mtx_move_local(mem, child, {0, 0, 640});
    EXPECT_EQ(mc.mode, 1);
    EXPECT_EQ(mem.get(child, Obj::x), 704);
    EXPECT_EQ(mem.get(child, Obj::y), 0);
    EXPECT_EQ(mem.get(child, Obj::z), 0);
    mtx_move_local(mem, child, {0, 0, 0});
    EXPECT_EQ(mem.get(child, Obj::x), 704);
}

// Below a translation-only or a stopping level, an object whose own bits send
// it nowhere special is the cache's in a frame; between frames (mode 0) the
// same question must get the same answer.
TEST_F(Objects, ChildrenOfChainBitLevelsAgreeInEveryMode) {
    const Addr cam = make({.x = 640, .y = -6400, .z = 320, .ax = 0x0F00, .az = 0x2340});
    const Addr hud = make({.x = 640, .y = 128, .az = kQuarter, .attr = 0x40});
    const Addr on_hud = make({.parent = hud, .x = 5760, .ay = 0x0800});
    const Addr top = make({.x = -1280, .z = 64, .ax = kQuarter});
    const Addr stopper = make({.parent = top, .x = 320, .az = 0x1000, .attr = 0x20});
    const Addr on_stopper = make({.parent = stopper, .y = 640});
    const Addr plain = make({.x = 64, .y = 6400, .az = 0x3000});
    struct Pair {
        const char* name;
        Addr s, d;
    } pairs[] = {
        {"child of a translation-only object, into its parent", on_hud, hud},
        {"the same, into the world", on_hud, 0},
        {"the same, into another object", on_hud, plain},
        {"an object into a translation-only object's child", plain, on_hud},
        {"child of a stopping level under a topmost parent", on_stopper, stopper},
        {"the same, into the world", on_stopper, 0},
        {"the same, into another object", on_stopper, plain},
    };
    for (const std::uint16_t mode : {1, 2}) {
        for (const Pair& p : pairs) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ": " << p.name);
            for (const Addr o : {cam, hud, on_hud, top, stopper, on_stopper, plain})
                mem.set(o, Obj::transform_slot, std::uint16_t{0});
            frame(cam, mode);
            const Matrix framed = via_cache(p.s, p.d);
            mc.mode = 0;
            expect_close(direct(p.s, p.d), framed, 512, 8);
        }
    }
    // The child's position, in its translation-only parent's space, is its own.
    mc.mode = 0;
    EXPECT_EQ(mtx_point_obj_to_obj(mem, mc, on_hud, hud, {0, 0, 0}), (MtxPoint{5760, 0, 0}));
}

TEST_F(Objects, MoveLocalMovesOnlyTheObjectsOwnPlacement) {
    const Addr turned = make({.x = 6400, .y = 640, .az = kQuarter});
    const Addr hud = make({.x = 6400, .y = 640, .attr = 0x40});
    const Addr top = make({.x = 6400, .ax = kQuarter});
    const Addr stopper = make({.parent = top, .x = 1280, .attr = 0x20});
    struct Case {
        const char* name;
        Placement p;
        MtxPoint d, after_two;  // the position after two equal moves
    } cases[] = {
        {"child of a turned parent, turned itself", {.parent = turned, .x = 64, .ay = kQuarter}, {0, 0, 640},
         {64 + 1280, 0, 0}},
        {"child of a translation-only parent", {.parent = hud, .x = 64, .az = kQuarter}, {640, 0, 0},
         {64, 1280, 0}},
        {"translation-only child: unturned axes", {.parent = turned, .x = 64, .az = kQuarter, .attr = 0x40},
         {640, 0, 0}, {64 + 1280, 0, 0}},
        {"child of a stopping level", {.parent = stopper, .y = 64}, {0, 640, 0}, {0, 64 + 1280, 0}},
        {"stopping child below a topmost parent", {.parent = top, .x = 64, .attr = 0x20}, {0, 640, 0},
         {64, 1280, 0}},
    };
    for (const std::uint16_t mode : {0, 1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ": " << c.name);
            mc.mode = mode;
            const Addr o = make(c.p);
            mtx_move_local(mem, o, c.d);
            mtx_move_local(mem, o, c.d);
            EXPECT_EQ(mc.mode, mode);
            EXPECT_EQ((MtxPoint{mem.get(o, Obj::x), mem.get(o, Obj::y), mem.get(o, Obj::z)}), c.after_two);
        }
    }
}

TEST(Atan2Length, AxesDiagonalsAndLongVectors) {
    struct Case {
        std::int32_t x, y;
        std::uint16_t angle;
        std::uint32_t length;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 0, 0, 1},
        {0, 1, 0x4000, 1},
        {-1, 0, 0x8000, 1},
        {0, -1, 0xC000, 1},
        {1, 1, 0x2000, 1},
        {-5, -5, 0xA000, 7},
        {3, 4, 0x25D0, 5},  // atan(4/3) is 0.1476 of a turn: 605 table steps
        {65536, 0, 0, 65536},    // 2^32 and up: in steps of 64
        {65537, 0, 0, 65536},
        {1 << 22, 1 << 22, 0x2000, 0xFFFF << 6},  // past 2^44
        {INT32_MIN, 0, 0x8000, 0xFFFF << 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const MtxAngleLength r = mtx_atan2_length(c.x, c.y);
        EXPECT_EQ(r.angle, c.angle);
        EXPECT_EQ(r.length, c.length);
    }
}

TEST(ProjectToScreen, CentreClampNegativeDepthAndZero) {
    Memory mem;
    const Addr sc = mem.map(Screen::kSize, "screen");
    mem.set(sc, Screen::centre_x, std::int16_t{160});
    mem.set(sc, Screen::centre_y, std::int16_t{100});
    mem.set(sc, Screen::proj_h, std::int16_t{256});
    mem.set(sc, Screen::proj_v, std::int16_t{-200});
    struct Case {
        std::int32_t x, depth, z;
        std::int32_t px, py;
    } cases[] = {
        {0, 1000, 0, 160, 100},                          // on the axis: the centre
        {100, 1000, 50, 160 + 25, 100 + 10},             // z up, focal y negative: below the centre
        {100, -1000, 50, 160 - 25, 100 - 10},            // behind the camera: mirrored through the centre
        {-7, 2, 0, 160 - 896, 100},                      // truncated toward zero
        {INT32_MAX, 1, INT32_MIN, 512000, -512000},      // the products would wrap in 32 bits
        {INT32_MIN, 1, INT32_MAX, -512000, 512000}, 
        {12345, 0, -999, 160, 100},                      // no depth: the centre, never a division
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.depth << "," << c.z);
        const MtxPixel p = mtx_project_to_screen(mem, sc, c.x, c.depth, c.z);
        EXPECT_EQ(p.x, c.px);
        EXPECT_EQ(p.y, c.py);
    }
}

TEST(VectorAngles, TurnPlusYOntoTheVector) {
    struct Case {
        std::int32_t a, b, c;
        std::uint16_t heading, elevation;
        std::uint32_t length;
    } cases[] = {
        {0, 100, 0, 0, 0, 100},
        {100, 0, 0, 0xC000, 0, 100},
        {-100, 0, 0, 0x4000, 0, 100},
        {0, 0, 100, 0, 0x4000, 100},
        {0, 0, -100, 0, 0xC000, 100},
        {0, -100, 0, 0x8000, 0, 100},
        {30, 0, 40, 0xC000, 0x25D0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << "," << c.c);
        const MtxVectorAngles v = mtx_vector_angles(c.a, c.b, c.c);
        EXPECT_EQ(v.heading, c.heading);
        EXPECT_EQ(v.elevation, c.elevation);
        EXPECT_EQ(v.length, c.length);
        // The claim: Rz(heading)·Rx(elevation) turns +y onto the vector.
        Matrix m = mtx_identity;
        mtx_rotate_rows_x(m, v.elevation);
        mtx_rotate_rows_z(m, v.heading);
        const MtxPoint p = mtx_rotate_vector(m, {0, static_cast<std::int32_t>(v.length), 0});
        EXPECT_LE(std::abs(p[0] - c.a) + std::abs(p[1] - c.b) + std::abs(p[2] - c.c), 3);
    }
}

TEST_F(Objects, RelativeAnglesRecoverAxisAlignedTurns) {
    struct Case {
        Placement a;
        bool b_given;
        Placement b;
        std::int16_t ox, oy, oz;
        std::uint16_t x, y, z;
    } cases[] = {
        {{.az = kQuarter}, false, {}, 0, 0, 0, 0, 0, kQuarter},
        {{.ax = kQuarter}, false, {}, 0, 0, 0, kQuarter, 0, 0},
        {{.az = 0x6000}, false, {}, 0, 0, 0x2000, 0, 0, kQuarter},
        {{.az = kQuarter}, true, {.x = 640}, 0, 0, 0, 0, 0, kQuarter},
        {{.ax = kQuarter}, true, {.x = 640, .y = -64}, 0, 0, 0, kQuarter, 0, 0},
        {{.ax = 0x3000}, true, {.z = 64}, -0x1000, 0, 0, kQuarter, 0, 0},
    };
    for (const Case& c : cases) {
        const Addr a = make(c.a);
        const Addr b = c.b_given ? make(c.b) : 0;
        const MtxAngles r = mtx_relative_angles(mem, a, b, c.ox, c.oy, c.oz);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.z, c.z);
        // Both placements are as they were.
        EXPECT_EQ(static_cast<std::uint16_t>(mem.get(a, Obj::az)), c.a.az);
        EXPECT_EQ(static_cast<std::uint16_t>(mem.get(a, Obj::ax)), c.a.ax);
        if (b) {
            EXPECT_EQ(static_cast<std::uint16_t>(mem.get(b, Obj::az)), c.b.az);
        }
    }
}

TEST_F(Objects, SphereNearByEachShortCut) {
    const auto shape = [&](const Placement& p, std::uint8_t state, std::uint16_t radius) {
        const Addr o = make(p);
        mem.set(o, Obj::state, state);
        mem.set(o, Obj::radius, radius);
        return o;
    };
    // Own position: its whole units, and a 64-fold radius margin.
    const Addr own = shape({.x = 640}, 0x10, 1);
    // Translation only: the chain's sum and the centre offset, the radius as is.
    const Addr base = make({.x = 640});
    const Addr flat = shape({.parent = base, .x = 64}, 0x40, 4);
    mem.set(flat, Obj::centre_x, std::int16_t{1});
    // Neither: the topmost ancestor stands in, unless a room hides the chain.
    const Addr top = make({.x = -6400, .az = kQuarter});
    const Addr deep = shape({.parent = top, .x = 64000}, 0x00, 1);
    const Addr hidden_top = make({.x = -6400});
    mem.set(hidden_top, Obj::state, MTX_NO_ROOM);
    const Addr hidden = shape({.parent = hidden_top}, 0x00, 1);
    // Big enough that the 64-fold radius term squares past 32 bits.
    const Addr big = shape({.x = 640}, 0x10, 1579);
    const Addr big_deep = shape({.parent = top, .x = 640}, 0x00, 1579);
    struct Case {
        Addr o;
        std::int32_t cx, cy, cz, r;
        bool near;
    } cases[] = {
        {own, 10, 0, 0, 0, true},    {own, 70, 0, 0, 0, true},   {own, 80, 0, 0, 0, false},
        {own, 10, 64, 0, 0, false},  {own, 10, 64, 0, 64, true},
        {flat, 12, 0, 0, 4, true},   {flat, 18, 0, 0, 4, true},  {flat, 19, 0, 0, 4, false},
        {flat, 20, 0, 0, 4, false},
        {deep, -100, 0, 0, 0, true}, {deep, 1000, 0, 0, 0, false},
        {hidden, -100, 0, 0, 0, false},
        // A large object right in front of a camera with a wide view sphere.
        {big, 10, 200, 0, 30016, true},    {big_deep, -100, 200, 0, 30016, true},
        {big, 10, 140000, 0, 30016, false},
        // Three squares whose sum passes 32 bits, inside a huge sphere.
        {own, 10 + 92000, 92000, 92000, 200000, true},
        {own, 10 + 92000, 92000, 92000, 100000, false},
        // A halved distance whose square leaves 32 bits is never near.
        {own, 10 + 92682, 0, 0, 2'000'000'000, false},
        {own, 10 + 92680, 0, 0, 2'000'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.o << " at " << c.cx << "," << c.cy << "," << c.cz << " r " << c.r);
        EXPECT_EQ(mtx_sphere_near(mem, c.o, c.cx, c.cy, c.cz, c.r), c.near);
    }
}

TEST_F(Objects, ChainFlagsFromTheChain) {
    constexpr std::int32_t T = 300;
    const Addr far_parent = make({.x = 6400 * 64});
    const Addr turned = make({.az = 0x1000});
    struct Case {
        const char* name;
        Placement p;
        std::uint8_t kind;
        std::uint16_t radius;
        std::int16_t centre_x;
        std::uint8_t state;  // after, from 0x01
    } cases[] = {
        {"translate-only objects keep their bits", {.attr = 0x40 | 0x10}, 0, 0, 0, 0x01},
        {"plain", {}, 0, 0, 0, 0x21},
        {"absolute", {.attr = 0x10}, 0, 0, 0, 0x71},
        {"absolute, turned", {.ay = 0x0010, .attr = 0x10}, 0, 0, 0, 0x21},
        {"absolute, moved below a parent", {.parent = turned, .x = 64, .attr = 0x10}, 0, 0, 0, 0x21},
        {"absolute, in place below a far parent", {.parent = far_parent, .attr = 0x10}, 0, 0, 0, 0x71},
        {"far from its parent", {.parent = far_parent, .x = T * 64, .attr = 0x10}, 0, 0, 0, 0x41},
        {"a big shape", {.attr = 0x10}, Obj::K_SHAPE, T, 0, 0x51},
        {"a light off its centre", {.attr = 0x10}, Obj::K_LIGHT, 1, 2, 0x61},
        {"a sound's radius field is not read", {.attr = 0x10}, Obj::K_SOUND, T, T, 0x71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Addr o = make(c.p);
        mem.set(o, Obj::kind, c.kind);
        mem.set(o, Obj::radius, c.radius);
        mem.set(o, Obj::centre_x, c.centre_x);
        mem.set(o, Obj::state, std::uint8_t{0x01});
        mtx_set_chain_flags(mem, T, o);
        EXPECT_EQ(mem.get(o, Obj::state), c.state);
    }
    // A smaller threshold makes the same chain no longer compact.
    const Addr o = make({.parent = far_parent, .x = 640});
    mtx_set_chain_flags(mem, 10, o);
    EXPECT_EQ(mem.get(o, Obj::state), 0);
}

// Shapes of n vertices at x0.. with normal nx, and one face (a quad or a
// triangle) of colour words w; each copied into memory.
Addr morph_shape(Memory& mem, int n, std::int16_t x0, std::int8_t nx, std::uint16_t w, bool quad,
                 std::uint32_t flags = 0) {
    test::ShapeDef d;
    for (int i = 0; i < n; ++i) d.vertices.push_back({.x = static_cast<std::int16_t>(x0 + i), .nx = nx});
    d.faces.push_back({.nx = nx, .flags = quad ? ShapeFace::F_QUAD : 0u, .colour = {w, w, w, w}});
    d.model_flags = flags;
    const test::ShapeBytes b = test::build_shape(d);
    const Addr at = mem.map(static_cast<std::uint32_t>(b.size()), "shape");
    for (std::size_t i = 0; i < b.size(); ++i) mem.put8(at + static_cast<Addr>(i), b[i]);
    return at;
}

TEST(MorphModels, FactorsCountsAndColourWords) {
    struct Case {
        const char* name;
        std::int32_t f;
        bool quad;            // C's face
        std::uint32_t flags;  // C's model flags
        std::vector<std::int16_t> x;
        std::int8_t nx;
        std::array<std::uint16_t, 4> colour;
    };
    // A: 3 vertices from 0, normal 0, colour 0x7C1F; B: 2 from 100, normal
    // 100, colour 0x03E0; C: 4 from 7, normal 1, colour 0x1111.
    constexpr std::uint16_t kHalf = (15 << 10) | (15 << 5) | 15;
    const Case cases[] = {
        {"f = 0 copies A within the smallest counts", 0, true, ShapeItem::M_MORPH, {0, 1, 9, 10}, 0,
         {0x7C1F, 0x7C1F, 0x7C1F, 0x7C1F}},
        {"f = 256 copies B", 256, true, ShapeItem::M_MORPH, {100, 101, 9, 10}, 100, {0x03E0, 0x03E0, 0x03E0, 0x03E0}},
        {"f = 128, each 5-bit field on its own", 128, true, ShapeItem::M_MORPH, {50, 51, 9, 10}, 50,
         {kHalf, kHalf, kHalf, kHalf}},
        {"a triangle of C keeps its fourth word", 128, false, ShapeItem::M_MORPH, {50, 51, 9, 10}, 50,
         {kHalf, kHalf, kHalf, 0x1111}},
        {"without the morph flag the words stay", 128, true, 0, {50, 51, 9, 10}, 50, {0x1111, 0x1111, 0x1111, 0x1111}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory mem;
        const Addr a = morph_shape(mem, 3, 0, 0, 0x7C1F, false), b = morph_shape(mem, 2, 100, 100, 0x03E0, false),
                   dst = morph_shape(mem, 4, 7, 1, 0x1111, c.quad, c.flags);
        mtx_morph_models(mem, c.f, a, b, dst);
        const Addr verts = dst + static_cast<Addr>(mem.get(dst, ShapeItem::vertices));
        const Addr face = dst + static_cast<Addr>(mem.get(dst, ShapeItem::faces));
        for (std::size_t i = 0; i < c.x.size(); ++i)
            EXPECT_EQ(mem.get(verts + static_cast<Addr>(i) * ShapeVertex::kSize, ShapeVertex::x), c.x[i]) << i;
        EXPECT_EQ(mem.get(verts, ShapeVertex::nx), c.nx);
        EXPECT_EQ(mem.get(verts + 2 * ShapeVertex::kSize, ShapeVertex::nx), 1);
        EXPECT_EQ(mem.get(face, ShapeFace::nx), c.nx);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(mem.get(face, ShapeFace::colour(k)), c.colour[static_cast<std::size_t>(k)]) << k;
    }
}

}  // namespace
}  // namespace orvane

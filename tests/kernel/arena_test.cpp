/*
 * Exercises the arena allocator through its public calls, on a TestKernel whose host records
 * reported errors. The arena holds a table of 32-byte records and two pools: entity blocks grow up
 * from the bottom, resource blocks grow down from the top, with the free space between them. Tests
 * allocate, plant pointers by hand in entities, scenes, voices and fonts, free a block, then look
 * at what moved and by how much. Addresses taken before a free are stale afterwards, so
 * expectations are written as the old address plus or minus the freed block's size. A model test
 * at the end replays random sequences against a simple copy of the allocator's rules.
 */
#include "kernel/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "kernel/entity.h"
#include "kernel/font.h"
#include "kernel/obj.h"
#include "kernel/scene.h"
#include "sound/mixer.h"
#include "sound/voice.h"
#include "tests/support/arena_check.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using test::check_arena;
using test::TestKernel;

// Fixture that owns one kernel and builds by hand the few structures the compaction code walks:
// entity headers, object-array lists and scene rings. The helpers write raw links, so they must be
// called in dependency order: entity first, then a scene in its variables, then the objects in
// that scene's ring.
class ArenaTest : public ::testing::Test {
protected:
    // Replaces the whole kernel, so the host's error list starts empty again and addresses or
    // references from the earlier kernel must not be used. The table gets extra + 16 records;
    // extra = 64 gives 80. The kernel has to be started before its arena is rebuilt.
    void reset(std::uint16_t extra, std::uint32_t block = TestKernel::kDefaultBlock) {
        t = std::make_unique<TestKernel>(block);
        t->start();
        mem_reset_arena(k(), extra);
    }
    void SetUp() override { reset(64); }
    Kernel& k() { return t->k; }
    Memory& m() { return t->k.mem; }

    // An entity-shaped bottom block: context above a header, an empty
    // object-array list, stack and queue positions at their base.
    Addr make_entity(std::uint32_t vars = 0x100, std::int16_t stack = 64, std::int16_t queue = 16) {
        // The header lies below the context. With the defaults it is 64 + 64 + 16 = 144 bytes, so
        // 0x100 bytes of variables make a request of 400 and a block of 416.
        const std::int32_t hdr = 64 + stack + queue;
        const Alloc a = mem_alloc(k(), hdr + vars, Handle::T_ENTITY | Handle::ZERO_FILL);
        // A failed allocation is passed on as record 0, before any write through it.
        if (!a.record) return 0;
        const Addr ctx = a.block + hdr;
        // The record stores its object as a signed distance from the record itself, not as an
        // address. Zero fill does not set it, and mem_object needs it to find the context.
        m().set(a.record, Handle::obj, static_cast<std::int32_t>(ctx - a.record));
        const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail;
        m().set(head, Obj::list_prev, head);
        m().set(head, Obj::list_next, tail);
        m().set(tail, Obj::list_prev, head);
        m().set(tail, Obj::list_next, tail);
        // Stack offsets are negative, counted from the context. With a queue of 16 the base is
        // -80, and the 64 stack bytes run from there down to -144, the start of the block.
        // Position equal to base means an empty stack.
        m().set(ctx, Entity::stack_base, static_cast<std::int16_t>(-(64 + queue)));
        m().set(ctx, Entity::stack_pos, static_cast<std::int16_t>(-(64 + queue)));
        return a.record;
    }
    // Looks the context up through the record, which stays put while its block moves. Call it
    // again after a free instead of keeping the old result.
    Addr ctx(Addr rec) { return mem_object(k(), rec); }

    // Links an object array (its first record at arr) into an entity's list,
    // after the head sentinel.
    void link_array(Addr entity_ctx, Addr arr) {
        // The next link is read before the head is changed, otherwise the rest of the list would
        // be lost. Linking two arrays leaves the later one first.
        const Addr head = entity_ctx + Entity::kArrHead;
        const Addr next = m().get(head, Obj::list_next);
        m().set(arr, Obj::list_prev, head);
        m().set(arr, Obj::list_next, next);
        m().set(next, Obj::list_prev, arr);
        m().set(head, Obj::list_next, arr);
    }

    // A Scene at sc (in some entity's variables), put at the front of the chain.
    void make_scene(Addr sc) {
        // The ring's sentinels differ from those of an object-array list: the head's previous link
        // is 0 here, where the list head points to itself. The tail's next link is itself in both.
        const Addr head = sc + Scene::kHead, tail = sc + Scene::kTail;
        m().set(head, Obj::ring_prev, Addr{0});
        m().set(head, Obj::ring_next, tail);
        m().set(tail, Obj::ring_prev, head);
        m().set(tail, Obj::ring_next, tail);
        m().set(sc, Scene::chain_next, k().scene_chain);
        k().scene_chain = sc;
    }
    // Inserts before the tail, so objects stay in the order they were appended. It reads the
    // tail's previous link, which make_scene must have set; in an empty ring that is the head, and
    // the same four writes serve both cases.
    void ring_append(Addr sc, Addr obj) {
        const Addr tail = sc + Scene::kTail;
        const Addr last = m().get(tail, Obj::ring_prev);
        m().set(obj, Obj::ring_prev, last);
        m().set(obj, Obj::ring_next, tail);
        m().set(last, Obj::ring_next, obj);
        m().set(tail, Obj::ring_prev, obj);
    }

    // Owner of the kernel that k() and m() refer into.
    std::unique_ptr<TestKernel> t;
};

// The table starts at the next multiple of 32 strictly above the arena start, which is why the gap
// is 1 to 32 bytes and never 0. Records 0 to 5 are kept out of the free chain, so with 64 extra
// handles the chain runs from record 6 to record 79.
TEST_F(ArenaTest, ResetBuildsTableSentinelsAndFreeChain) {
    const ArenaState& ar = k().arena;
    EXPECT_EQ(ar.table % 32, 0u);
    EXPECT_GT(ar.table, k().core.arena_start);
    EXPECT_LE(ar.table, k().core.arena_start + 32);
    EXPECT_EQ(ar.count, 64u + 16);
    EXPECT_EQ(ar.bottom, ar.table + 32 * ar.count);
    EXPECT_EQ(ar.top, k().core.arena_end);
    EXPECT_EQ(ar.free_head, mem_record(k(), 6));
    EXPECT_EQ(ar.free_end, mem_record(k(), ar.count - 1));
    EXPECT_EQ(check_arena(k()), "");
}

TEST_F(ArenaTest, TableStartIsThirtyTwoAboveAnAlignedArenaStart) {
    // The arena starts at block + 0x12260, a multiple of 32 when the block is.
    ASSERT_EQ(k().core.arena_start % 32, 0u);
    EXPECT_EQ(k().arena.table, k().core.arena_start + 32);
}

TEST_F(ArenaTest, ResetClearsTheWholeTableSentinelsIncluded) {
    const Addr rec = make_entity();
    ASSERT_NE(rec, 0u);
    mem_alloc(k(), 100, Handle::T_PROGRAM);
    // Overwrites all 80 records, 2560 bytes, so that a field the reset merely assumed to be zero
    // would show up as 0xA5 bytes. The allocations before it also leave the pools in use when the
    // reset comes.
    m().fill(k().arena.table, 0xA5, 32 * k().arena.count);
    mem_reset_arena(k(), 64);
    for (std::uint32_t i = 0; i < k().arena.count; ++i) {
        const Addr r = mem_record(k(), i);
        EXPECT_EQ(m().get(r, Handle::obj), 0) << i;
        EXPECT_EQ(m().get(r, Handle::size), 0u) << i;
        EXPECT_EQ(m().get(r, Handle::cleared), 0) << i;
    }
    EXPECT_EQ(check_arena(k()), "");
}

// The size is the request rounded down to a multiple of 16, plus 16, so a block has at least one
// spare byte even for an exact multiple: 1000 gives 992 + 16 = 1008, and 32 gives 48, not 32.
TEST_F(ArenaTest, BlockSizesRoundUpPastTheRequest) {
    struct Case {
        std::uint32_t request, taken;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}, {1000, 1008}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(mem_block_size(c.request), c.taken);
        const Addr top = k().arena.top;
        const Alloc a = mem_alloc(k(), c.request, Handle::T_DATA);
        ASSERT_NE(a.record, 0u);
        EXPECT_EQ(m().get(a.record, Handle::size), c.taken);
        // A top-pool block is cut from the lower end of the pool, so its address is the old top
        // less the size taken, and its object is the block itself.
        EXPECT_EQ(a.block, top - c.taken);
        EXPECT_EQ(mem_object(k(), a.record), a.block);
    }
    // The result must be wider than 32 bits: 0xFFFFFFF0 + 16 would otherwise wrap to 0 and make
    // the largest request look free of charge.
    EXPECT_EQ(mem_block_size(0xFFFFFFFFu), 0x100000000ull);
    EXPECT_EQ(check_arena(k()), "");
}

// Sixteen records less the six reserved ones leave ten in the chain, and the last two are held
// back, which gives eight blocks. The types alternate to show that both pools draw on the same
// records.
TEST_F(ArenaTest, NoExtraHandlesLeaveRoomForEightBlocks) {
    reset(0);
    EXPECT_EQ(k().arena.count, 16u);
    for (int i = 0; i < 8; ++i) ASSERT_NE(mem_alloc(k(), 10, i % 2 ? Handle::T_DATA : Handle::T_ENTITY).record, 0u) << i;
    const Addr top = k().arena.top, bottom = k().arena.bottom;
    const Alloc a = mem_alloc(k(), 10, Handle::T_DATA);
    EXPECT_EQ(a.record, 0u);
    EXPECT_EQ(a.block, 0u);
    ASSERT_EQ(t->host.errors_.size(), 1u);
    EXPECT_EQ(t->host.errors_[0], KernelError::NotEnoughHandle);
    EXPECT_EQ(t->host.log_.back(), "Error 2:not enough handle");
    // The refusal must come before either pool edge is moved, or the space would be lost with no
    // record to free it by.
    EXPECT_EQ(k().arena.top, top);
    EXPECT_EQ(k().arena.bottom, bottom);
    EXPECT_EQ(check_arena(k()), "");
}

// A request that cannot fit is reported and changes no pool edge, but it does use up a turn of the
// free chain: the record taken for it goes to the back. After the five refusals here the head has
// gone from record 6 to record 11.
TEST_F(ArenaTest, ImpossibleMallocLeavesBothListsWhole) {
    const std::uint32_t space = mem_free_space(k());
    const Addr expect_next = k().arena.free_head;
    struct Case {
        std::uint32_t size, type;
    } cases[] = {
        {space, Handle::T_DATA},             // takes 16 more than there is
        {space, Handle::T_ENTITY},
        {0xFFFFFFF0u, Handle::T_PICTURE},    // would wrap to 0 in 32 bits
        {0xFFFFFFFFu, Handle::T_TEXT},
        {0xFFFFFFFFu, Handle::T_BOTTOM_LIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Alloc a = mem_alloc(k(), c.size, c.type);
        EXPECT_EQ(a.record, 0u);
        EXPECT_EQ(a.block, 0u);
        EXPECT_EQ(t->host.errors_.back(), KernelError::ImpossibleMalloc);
        EXPECT_EQ(mem_free_space(k()), space);
        EXPECT_EQ(check_arena(k()), "");
    }
    EXPECT_EQ(t->host.log_.back(), "Error 35:Impossible malloc");
    // The refused records went to the end of the free chain.
    EXPECT_NE(k().arena.free_head, expect_next);
    // Free space is a multiple of 16, so asking for 16 less takes exactly all of it: the request
    // is rounded up by a full 16. This also shows that the refusals left the allocator usable.
    EXPECT_NE(mem_alloc(k(), space - 16, Handle::T_DATA).record, 0u);
    EXPECT_EQ(mem_free_space(k()), 0u);
    EXPECT_EQ(check_arena(k()), "");
}

// With the Esc answer the allocation does not return record 0 but throws, so callers cannot count
// on running their own failure path. The answer is set after the eight good allocations, just
// before the one that fails.
TEST_F(ArenaTest, EscInTheErrorReportLeavesTheKernel) {
    reset(0);
    for (int i = 0; i < 8; ++i) mem_alloc(k(), 10, Handle::T_DATA);
    t->host.answer(ErrorAnswer::Esc);
    EXPECT_THROW(mem_alloc(k(), 10, Handle::T_DATA), VmAbort);
}

// Relies on the freed block being the only one in the top pool, so the next request of the same
// size lands on the same bytes and can see what was left there.
TEST_F(ArenaTest, ZeroFillOnlyWhenAsked) {
    Alloc a = mem_alloc(k(), 64, Handle::T_DATA);
    m().fill(a.block, 0xEE, 64);
    mem_free(k(), a.record);
    a = mem_alloc(k(), 64, Handle::T_DATA);
    EXPECT_EQ(m().u8(a.block), 0xEE);
    mem_free(k(), a.record);
    a = mem_alloc(k(), 64, Handle::T_DATA | Handle::ZERO_FILL);
    // A request of 64 takes 80 bytes, and the fill covers the whole block, including the 16 past
    // the request.
    for (std::uint32_t i = 0; i < 80; ++i) EXPECT_EQ(m().u8(a.block + i), 0) << i;
}

// Entities are linked at the end of their list, resources and bottom-list blocks at the front.
// T_BOTTOM_LIST has a list of its own but, as the random frees elsewhere depend on, order within a
// list and place in a pool are separate matters.
TEST_F(ArenaTest, ListsKeepTheirOrders) {
    const Addr e1 = make_entity(), e2 = make_entity();
    const Addr r1 = mem_alloc(k(), 10, Handle::T_PROGRAM).record;
    const Addr r2 = mem_alloc(k(), 10, Handle::T_TEXT).record;
    const Addr x1 = mem_alloc(k(), 10, Handle::T_BOTTOM_LIST).record;
    const Addr x2 = mem_alloc(k(), 10, Handle::T_BOTTOM_LIST).record;
    const auto next = [&](std::uint32_t i) { return m().get(mem_record(k(), i), Handle::next); };
    EXPECT_EQ(next(Handle::ENT_HEAD), e1);  // creation order
    EXPECT_EQ(m().get(e1, Handle::next), e2);
    EXPECT_EQ(next(Handle::RES_HEAD), r2);  // newest first
    EXPECT_EQ(m().get(r2, Handle::next), r1);
    EXPECT_EQ(next(Handle::LIST_E_HEAD), x2);
    EXPECT_EQ(m().get(x2, Handle::next), x1);
    EXPECT_EQ(m().get(e1, Handle::pool), Handle::POOL_BOTTOM);
    EXPECT_EQ(m().get(r1, Handle::pool), Handle::POOL_TOP);
    EXPECT_EQ(check_arena(k()), "");
}

TEST_F(ArenaTest, FreedHandlesAreReusedFirstInFirstOut) {
    // The chain starts as records 6 to 15. Taking and freeing a and b leaves 8 to 15 followed by 6
    // and 7, so eight allocations succeed and then a and b are the two held back.
    reset(0);
    const Addr a = mem_alloc(k(), 10, Handle::T_DATA).record;
    const Addr b = mem_alloc(k(), 10, Handle::T_DATA).record;
    mem_free(k(), a);
    mem_free(k(), b);
    // The never-used records come first; the freed ones wait behind them,
    // and the last two records of the chain are never handed out.
    std::vector<Addr> fresh;
    for (Addr r; (r = mem_alloc(k(), 1, Handle::T_DATA).record) != 0;) fresh.push_back(r);
    EXPECT_EQ(fresh.size(), 8u);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), a), 0);
    // One more record behind a and b makes the chain three long, so a can be handed out; that
    // brings it back to two, and the next request fails. Freeing fresh[5] lets b out in the same
    // way.
    mem_free(k(), fresh[3]);
    EXPECT_EQ(mem_alloc(k(), 1, Handle::T_DATA).record, a);
    EXPECT_EQ(mem_alloc(k(), 1, Handle::T_DATA).record, 0u);
    mem_free(k(), fresh[5]);
    EXPECT_EQ(mem_alloc(k(), 1, Handle::T_DATA).record, b);
    EXPECT_EQ(check_arena(k()), "");
}

// mem_free takes a record address and must turn down those that do not name a live block. Pool
// edges and the chain's end are compared because a second insertion of the same record would move
// free_end or tie the chain into a loop.
TEST_F(ArenaTest, FreeingNothingOrTwiceDoesNothing) {
    const Addr e = make_entity();
    const Addr r = mem_alloc(k(), 10, Handle::T_DATA).record;
    mem_free(k(), r);
    const Addr bottom = k().arena.bottom, top = k().arena.top, end = k().arena.free_end;
    mem_free(k(), 0);
    mem_free(k(), r);                          // already free
    mem_free(k(), mem_record(k(), 4));         // a sentinel
    mem_free(k(), e + 8);                      // not a record boundary
    mem_free(k(), k().arena.table - 32);       // below the table
    EXPECT_EQ(k().arena.bottom, bottom);
    EXPECT_EQ(k().arena.top, top);
    EXPECT_EQ(k().arena.free_end, end);
    EXPECT_EQ(check_arena(k()), "");
}

// The newest block of a pool lies at its inner edge, next to the free space, so only the edge has
// to move. For the request of 300 the top rises by 288 + 16 = 304.
TEST_F(ArenaTest, FreeingTheNewestBlockOfEitherPoolMovesNothing) {
    const Addr e1 = make_entity();
    const Addr e2 = make_entity();
    const Addr p = mem_alloc(k(), 500, Handle::T_PROGRAM).record;
    const Addr w = mem_alloc(k(), 300, Handle::T_WORK).record;
    m().put32(ctx(e1) + 0x80, 0x1234);
    m().put32(mem_block(k(), p), 0x5678);
    // Addresses are noted before the frees so that both the place and the bytes of the surviving
    // blocks can be compared.
    const Addr e1ctx = ctx(e1), pblock = mem_block(k(), p);
    const Addr bottom = k().arena.bottom, top = k().arena.top;
    const std::uint32_t e2size = m().get(e2, Handle::size);
    mem_free(k(), e2);
    EXPECT_EQ(k().arena.bottom, bottom - e2size);
    mem_free(k(), w);
    EXPECT_EQ(k().arena.top, top + mem_block_size(300));
    EXPECT_EQ(ctx(e1), e1ctx);
    EXPECT_EQ(mem_block(k(), p), pblock);
    EXPECT_EQ(m().u32(e1ctx + 0x80), 0x1234u);
    EXPECT_EQ(m().u32(pblock), 0x5678u);
    EXPECT_EQ(check_arena(k()), "");
}

// Freeing a bottom block closes the gap by moving later blocks down. The freed entity asks for 144
// + 512 = 656 bytes and takes 672, so b and the pointers into b drop by 672, while the main entity
// below the gap keeps its place.
TEST_F(ArenaTest, FreeingAnEarlyEntityMovesLaterOnesAndFixesTheirLinks) {
    const Addr main = make_entity(0x400);
    const Addr gone = make_entity(0x200);
    const Addr b = make_entity(0x200);
    const std::uint32_t s = m().get(gone, Handle::size);
    const Addr main_ctx = ctx(main), b_ctx = ctx(b);

    // b owns an object array at +0x80 of two records: the first one in a
    // Scene of the main entity, placed relative to b's own Obj; the second
    // one in the same ring, placed relative to the first.
    const Addr arr = b_ctx + 0x80;
    link_array(b_ctx, arr);
    const Addr sc = main_ctx + 0x100;
    make_scene(sc);
    ring_append(sc, arr);
    ring_append(sc, arr + Obj::kSize);
    // These two links show both cases of a parent inside the moving block: the entity's own
    // context and another record of the same array.
    m().set(arr, Obj::parent, b_ctx);
    m().set(arr + Obj::kSize, Obj::parent, arr);
    m().put32(b_ctx + 0x1F0, 0xCAFEF00D);

    mem_free(k(), gone);
    // Stops the test here if the arena is broken, since the reads below go through links that
    // would then lead anywhere.
    ASSERT_EQ(check_arena(k()), "");

    const Addr nb = ctx(b);
    EXPECT_EQ(nb, b_ctx - s);
    EXPECT_EQ(ctx(main), main_ctx);
    EXPECT_EQ(m().u32(nb + 0x1F0), 0xCAFEF00Du);
    // The array moves with the entity that holds it, so its new address is the old one less the
    // size of the freed block.
    const Addr narr = arr - s;
    // object-array list: head -> arr -> tail, with every link moved
    EXPECT_EQ(m().get(nb + Entity::kArrHead, Obj::list_prev), nb + Entity::kArrHead);
    EXPECT_EQ(m().get(nb + Entity::kArrHead, Obj::list_next), narr);
    EXPECT_EQ(m().get(narr, Obj::list_prev), nb + Entity::kArrHead);
    EXPECT_EQ(m().get(narr, Obj::list_next), nb + Entity::kArrTail);
    EXPECT_EQ(m().get(nb + Entity::kArrTail, Obj::list_prev), narr);
    EXPECT_EQ(m().get(nb + Entity::kArrTail, Obj::list_next), nb + Entity::kArrTail);
    // the ring and the parents, in the unmoved main entity and the moved b
    EXPECT_EQ(m().get(sc + Scene::kHead, Obj::ring_next), narr);
    EXPECT_EQ(m().get(narr, Obj::ring_prev), sc + Scene::kHead);
    EXPECT_EQ(m().get(narr, Obj::ring_next), narr + Obj::kSize);
    EXPECT_EQ(m().get(narr + Obj::kSize, Obj::ring_next), sc + Scene::kTail);
    EXPECT_EQ(m().get(sc + Scene::kTail, Obj::ring_prev), narr + Obj::kSize);
    EXPECT_EQ(m().get(narr, Obj::parent), nb);
    EXPECT_EQ(m().get(narr + Obj::kSize, Obj::parent), narr);
}

// A record in no ring (put without a scene), and one that another entity
// put into b's array, which lies on that entity's list: their parents move
// with b, and the other entity's list follows the array.
TEST_F(ArenaTest, RecordsInNoRingAndThosePutByOthersMoveWithTheirBlock) {
    const Addr putter = make_entity(0x200);
    const Addr gone = make_entity(0x200);
    const Addr b = make_entity(0x200);
    const std::uint32_t s = m().get(gone, Handle::size);
    const Addr b_ctx = ctx(b), p_ctx = ctx(putter);
    // make_entity does not write var_size, so its zero fill leaves 0 there. The arrays at 0x80 and
    // 0x100 both lie within the length set here.
    m().set(b_ctx, Entity::var_size, std::uint16_t{0x200});
    const Addr own = b_ctx + 0x80, others = b_ctx + 0x100;
    link_array(b_ctx, own);
    // The array lies in b's variables but hangs on the putter's list. A fix-up that walked b's
    // list alone would miss it, and the putter's sentinels, which do not move, would keep pointing
    // to the old place.
    link_array(p_ctx, others);
    for (const Addr arr : {own, others}) {
        m().set(arr, Obj::count, std::uint8_t{1});
        m().set(arr, Obj::kind, Obj::K_BLANK);
        m().set(arr, Obj::parent, b_ctx);
    }
    mem_free(k(), gone);
    ASSERT_EQ(check_arena(k()), "");
    const Addr nb = ctx(b);
    ASSERT_EQ(nb, b_ctx - s);
    EXPECT_EQ(m().get(own - s, Obj::parent), nb);
    EXPECT_EQ(m().get(others - s, Obj::parent), nb);
    EXPECT_EQ(m().get(p_ctx + Entity::kArrHead, Obj::list_next), others - s);
    EXPECT_EQ(m().get(p_ctx + Entity::kArrTail, Obj::list_prev), others - s);
    EXPECT_EQ(m().get(others - s, Obj::list_prev), p_ctx + Entity::kArrHead) << "the putter did not move";
}

// List links are words scripts can write: a list that loops back on
// itself is followed once, each link moved once.
TEST_F(ArenaTest, AListThatLoopsIsMovedOnce) {
    // Keeps an entity below the freed one, so that b is not the only block left in the pool.
    make_entity(0x200);
    const Addr gone = make_entity(0x200);
    const Addr b = make_entity(0x200);
    const std::uint32_t s = m().get(gone, Handle::size);
    const Addr b_ctx = ctx(b), x = b_ctx + 0x80, y = b_ctx + 0x100;
    // The links run head, x, y and back to x, and never reach the tail, so a walk that stops only
    // at the tail would not end. Going round twice would also take s off twice and leave links at
    // x - 2s.
    m().set(b_ctx + Entity::kArrHead, Obj::list_next, x);
    m().set(x, Obj::list_prev, b_ctx + Entity::kArrHead);
    m().set(x, Obj::list_next, y);
    m().set(y, Obj::list_prev, x);
    m().set(y, Obj::list_next, x);
    mem_free(k(), gone);
    const Addr nb = ctx(b);
    ASSERT_EQ(nb, b_ctx - s);
    EXPECT_EQ(m().get(nb + Entity::kArrHead, Obj::list_next), x - s);
    EXPECT_EQ(m().get(x - s, Obj::list_next), y - s);
    EXPECT_EQ(m().get(y - s, Obj::list_prev), x - s);
    EXPECT_EQ(m().get(y - s, Obj::list_next), x - s);
}

// Blocks of this type share the bottom pool with the entities, so freeing an entity that lies
// below one moves it down by the entity's size, contents included.
TEST_F(ArenaTest, BottomListBlocksMoveWithTheirPool) {
    const Addr e = make_entity();
    const Addr x = mem_alloc(k(), 40, Handle::T_BOTTOM_LIST).record;
    m().put32(mem_block(k(), x), 77);
    const Addr before = mem_block(k(), x);
    const std::uint32_t s = m().get(e, Handle::size);
    mem_free(k(), e);
    EXPECT_EQ(mem_block(k(), x), before - s);
    EXPECT_EQ(m().u32(mem_block(k(), x)), 77u);
    EXPECT_EQ(check_arena(k()), "");
}

// Top pool: a picture loaded first (highest), then a program whose samples
// play; freeing the picture moves the program up.
class TopCompaction : public ArenaTest {
protected:
    // Runs the base set-up first, since the voices and blocks belong to the kernel it creates. The
    // picture takes 4016 bytes and the program, right below it, 2016; the bytes written are a
    // pattern that a shifted copy would not match.
    void SetUp() override {
        ArenaTest::SetUp();
        snd_reset_voices(k());
        picture = mem_alloc(k(), 4000, Handle::T_PICTURE).record;
        program = mem_alloc(k(), 2000, Handle::T_PROGRAM).record;
        s = m().get(picture, Handle::size);
        pic = mem_block(k(), picture);
        prog = mem_block(k(), program);
        for (std::uint32_t i = 0; i < 2000; ++i) m().put8(prog + i, i * 7);
    }
    // Fills a voice whose positions count samples, not bytes, so a byte address is divided by the
    // width of its kind. The fields differ by one from each other, so one left unmoved, or mixed
    // up with its neighbour, can be told apart.
    void voice(int i, std::uint8_t kind, Addr bytes, std::uint8_t state = Voice::MIXED) {
        const Addr v = snd_voice(k(), i);
        const std::uint32_t w = Voice::sample_width(kind);
        m().set(v, Voice::kind, kind);
        m().set(v, Voice::start, bytes / w);
        m().set(v, Voice::loop_start, bytes / w + 1);
        m().set(v, Voice::loop_end, bytes / w + 2);
        m().set(v, Voice::cur_end, bytes / w + 3);
        m().set(v, Voice::end_copy, bytes / w + 4);
        m().set(v, Voice::position, bytes / w + 5);
        m().set(v, Voice::state, state);
    }
    // picture and program are records, which stay valid after a free; pic and prog are the block
    // addresses from before it.
    Addr picture = 0, program = 0, pic = 0, prog = 0;
    // Size of the picture's block, 4016, and so the distance the program moves up when the picture
    // is freed.
    std::uint32_t s = 0;
};

TEST_F(TopCompaction, MovesOlderBlocksUpAndKeepsTheirBytes) {
    mem_free(k(), picture);
    ASSERT_EQ(check_arena(k()), "");
    EXPECT_EQ(mem_block(k(), program), prog + s);
    // The cast matches the stored byte: from i = 37 on, i * 7 is above 255 and only its low eight
    // bits were kept.
    for (std::uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(m().u8(prog + s + i), static_cast<std::uint8_t>(i * 7)) << i;
}

// A voice in the moved program is shifted in its own unit: s = 4016 bytes is 2008 for 16-bit
// samples and 1004 for stereo frames. Blocks are multiples of 16, so these divisions leave no
// remainder. A moved voice goes from MIXED to STARTED; one in the freed block becomes FREE.
TEST_F(TopCompaction, VoicesFollowTheirSamplesOrStop) {
    voice(0, Voice::KIND_8, prog + 100);               // in the moved program
    voice(1, Voice::KIND_16, prog + 100);              // counted in 16-bit samples
    voice(2, Voice::KIND_16_STEREO, prog + 200);       // and in stereo frames
    voice(3, Voice::KIND_8, pic + 10);                 // in the freed picture: ends
    voice(4, Voice::KIND_8, pic);                      // its first byte counts as freed
    voice(5, Voice::KIND_8, pic + s + 64);             // older than the picture: stays
    voice(6, Voice::KIND_8, prog + 100, Voice::FREE);  // a free voice is not touched
    voice(7, 9, prog + 300);                           // an unknown kind counts as 8-bit
    mem_free(k(), picture);
    const auto state = [&](int i) { return m().get(snd_voice(k(), i), Voice::state); };
    const auto start = [&](int i) { return m().get(snd_voice(k(), i), Voice::start); };
    EXPECT_EQ(state(0), Voice::STARTED);
    EXPECT_EQ(start(0), prog + 100 + s);
    EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::position), prog + 105 + s);
    EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::end_copy), prog + 104 + s);
    EXPECT_EQ(state(1), Voice::STARTED);
    EXPECT_EQ(start(1), (prog + 100) / 2 + s / 2);
    EXPECT_EQ(m().get(snd_voice(k(), 1), Voice::position), (prog + 100) / 2 + 5 + s / 2);
    EXPECT_EQ(start(2), (prog + 200) / 4 + s / 4);
    EXPECT_EQ(state(3), Voice::FREE);
    EXPECT_EQ(state(4), Voice::FREE);
    EXPECT_EQ(state(5), Voice::MIXED);
    EXPECT_EQ(start(5), pic + s + 64);
    EXPECT_EQ(state(6), Voice::FREE);
    EXPECT_EQ(start(6), prog + 100);
    EXPECT_EQ(start(7), prog + 300 + s);
}

// A glyph pointer is judged by where it points: into a moved block it follows, into the freed
// block it becomes 0. Zero and a value such as 0xFFFFFFFB, which is -5 when read as signed, are
// not addresses in the arena and must come through unchanged.
TEST_F(TopCompaction, FontsFollowOrLoseTheirGlyphs) {
    const Addr fonts = k().statics.font_table;
    const auto glyphs = [&](int i) { return m().get(fonts + i * Font::kSize, Font::glyphs); };
    m().set(fonts + 0 * Font::kSize, Font::glyphs, prog + 40);
    m().set(fonts + 1 * Font::kSize, Font::glyphs, pic + 40);
    m().set(fonts + 2 * Font::kSize, Font::glyphs, Addr{0});
    m().set(fonts + 3 * Font::kSize, Font::glyphs, Addr{0xFFFFFFFB});  // a negative item number
    m().set(fonts + 4 * Font::kSize, Font::glyphs, pic + s + 40);      // an older block
    mem_free(k(), picture);
    EXPECT_EQ(glyphs(0), prog + 40 + s);
    EXPECT_EQ(glyphs(1), 0u);
    EXPECT_EQ(glyphs(2), 0u);
    EXPECT_EQ(glyphs(3), 0xFFFFFFFBu);
    EXPECT_EQ(glyphs(4), pic + s + 40);
}

TEST_F(TopCompaction, EntitiesRunningTheProgramAreRebasedUnlessHalted) {
    const Addr run = make_entity(), halted = make_entity(), other = make_entity();
    // Gives an entity pointers at differing offsets into one program, so that a pointer written to
    // the wrong field would show. The caller may change single fields afterwards, so those changes
    // have to follow the setup calls.
    const auto setup = [&](Addr rec, Addr program_addr, std::uint8_t state) {
        const Addr c = ctx(rec);
        m().set(c, Entity::program, program_addr);
        m().set(c, Entity::pc, program_addr + 50);
        m().set(c, Entity::checkpoint_pc, program_addr + 60);
        m().set(c, Entity::state, state);
        // two return addresses on the stack
        const std::int16_t base = m().get(c, Entity::stack_base);
        // The stack grows downwards: two 4-byte entries put the position 8 below the base, and the
        // live entries are those from the position up to the base. With the default base of -80
        // they lie at -88 and -84 from the context.
        m().set(c, Entity::stack_pos, static_cast<std::int16_t>(base - 8));
        m().put32(c + static_cast<Addr>(base - 8), program_addr + 70);
        m().put32(c + static_cast<Addr>(base - 4), program_addr + 80);
        m().put32(c + static_cast<Addr>(base - 12), 0x11111111);  // below the position: not live
    };
    setup(run, prog, 0);
    // A halted entity keeps its stale pointers, so the expectations for it below are the old
    // addresses.
    setup(halted, prog, Entity::HALT);
    setup(other, pic + s + 16, Entity::SLEEP);  // runs an older program, which does not move
    m().set(ctx(run), Entity::checkpoint_pc, Addr{0});
    // Each pointer moves with the program it points into: "run" is paused
    // inside a procedure of the older program, "other" inside one of the
    // moving program, with a return address into it as well.
    const Addr older = pic + s + 16;
    const std::int16_t obase = m().get(ctx(other), Entity::stack_base);
    // From here the program field no longer tells where pc points. A fix-up that checked only the
    // program would move run's pc wrongly and leave other's pc behind.
    m().set(ctx(run), Entity::pc, older + 90);
    m().set(ctx(other), Entity::pc, prog + 90);
    m().put32(ctx(other) + static_cast<Addr>(obase - 8), prog + 94);
    mem_free(k(), picture);

    // Entities are in the bottom pool and do not move when a top block is freed; only the pointers
    // in them change.
    const Addr c = ctx(run);
    const std::int16_t base = m().get(c, Entity::stack_base);
    EXPECT_EQ(m().get(c, Entity::program), prog + s);
    EXPECT_EQ(m().get(c, Entity::pc), older + 90);
    EXPECT_EQ(m().get(c, Entity::checkpoint_pc), 0u);  // none stays none
    EXPECT_EQ(m().u32(c + static_cast<Addr>(base - 8)), prog + 70 + s);
    EXPECT_EQ(m().u32(c + static_cast<Addr>(base - 4)), prog + 80 + s);
    // The word at base - 12 lies below the stack position, so it must be left as it was.
    EXPECT_EQ(m().u32(c + static_cast<Addr>(base - 12)), 0x11111111u);

    const Addr h = ctx(halted);
    EXPECT_EQ(m().get(h, Entity::program), prog);
    EXPECT_EQ(m().get(h, Entity::pc), prog + 50);
    EXPECT_EQ(m().get(h, Entity::checkpoint_pc), prog + 60);

    const Addr o = ctx(other);
    EXPECT_EQ(m().get(o, Entity::program), older);
    EXPECT_EQ(m().get(o, Entity::pc), prog + 90 + s);
    EXPECT_EQ(m().get(o, Entity::checkpoint_pc), older + 60);
    EXPECT_EQ(m().u32(o + static_cast<Addr>(obase - 8)), prog + 94 + s);
    EXPECT_EQ(m().u32(o + static_cast<Addr>(obase - 4)), older + 80);
}

// Which pointers of an object are shifted depends on its kind: key_pose for shapes and the
// volume-like kinds, anim_frame for animations only, and item for those kinds and images. All
// three fields are filled in for all cases, so a field that is not in use for a kind is shown to
// be left alone.
TEST_F(TopCompaction, SceneObjectsFollowTheirItemsExceptTextAndReloads) {
    const Addr owner = make_entity(0x600);
    const Addr c = ctx(owner);
    const Addr sc = c + 0x80;
    make_scene(sc);
    struct Case {
        std::uint8_t kind, draw_flags;
        bool item_moves, pose_moves, frame_moves;
    } cases[] = {
        {Obj::K_SHAPE, 0, true, true, false},
        {Obj::K_EMPTY, 0, true, true, false},
        {Obj::K_VOLUME, 0, true, true, false},
        {Obj::K_INERT, 0, true, true, false},  // a keyed inert volume
        {Obj::K_IMAGE, 0, true, false, false},
        {Obj::K_ANIM, 0, true, false, true},
        {Obj::K_TEXT, 0, false, false, false},
        {Obj::K_SHAPE, Obj::DF_RELOAD, false, false, false},
    };
    // The objects are laid out right behind the scene in the owner's variables, one per case, at
    // indices 0 to 7.
    const Addr objs = sc + Scene::kSize;
    int i = 0;
    for (const Case& cs : cases) {
        const Addr o = objs + i++ * Obj::kSize;
        m().set(o, Obj::kind, cs.kind);
        m().set(o, Obj::draw_flags, cs.draw_flags);
        m().set(o, Obj::item, prog + 8);
        m().set(o, Obj::key_pose, prog + 16);
        m().set(o, Obj::anim_frame, prog + 24);
        ring_append(sc, o);
    }
    // Sentinels are never fixed, even when they look like items.
    m().set(sc + Scene::kHead, Obj::item, prog + 8);
    // A record put without a scene is in no ring: it is fixed as well.
    m().set(c, Entity::var_size, std::uint16_t{0x600});
    // Index 8 is the first place after the eight objects in the ring, so this record overlaps none
    // of them.
    const Addr unringed = objs + 8 * Obj::kSize;
    link_array(c, unringed);
    // The record is reachable only through the object-array list, so its count is set to say how
    // many records the array holds.
    m().set(unringed, Obj::count, std::uint8_t{1});
    m().set(unringed, Obj::kind, Obj::K_SHAPE);
    m().set(unringed, Obj::item, prog + 8);
    m().set(unringed, Obj::key_pose, prog + 16);
    mem_free(k(), picture);
    EXPECT_EQ(m().get(unringed, Obj::item), prog + 8 + s);
    EXPECT_EQ(m().get(unringed, Obj::key_pose), prog + 16 + s);
    i = 0;
    for (const Case& cs : cases) {
        SCOPED_TRACE(i);
        const Addr o = objs + i++ * Obj::kSize;
        EXPECT_EQ(m().get(o, Obj::item), prog + 8 + (cs.item_moves ? s : 0));
        // An expected shift of 0 means the field must still hold its old value, even though that
        // value points into the block that moved.
        EXPECT_EQ(m().get(o, Obj::key_pose), prog + 16 + (cs.pose_moves ? s : 0));
        EXPECT_EQ(m().get(o, Obj::anim_frame), prog + 24 + (cs.frame_moves ? s : 0));
    }
    EXPECT_EQ(m().get(sc + Scene::kHead, Obj::item), prog + 8);
}

// The block freed here was allocated last and is the lowest of the top pool, so nothing has to be
// copied. The voices and fonts must still be gone through, or one would go on using bytes that are
// now free space.
TEST_F(TopCompaction, ALowestBlockMovesNothingButStillStopsItsVoicesAndFonts) {
    const Addr w = mem_alloc(k(), 256, Handle::T_WORK).record;
    const Addr wb = mem_block(k(), w);
    voice(0, Voice::KIND_8, wb + 4);
    // Samples outside the top pool (the core block's sound area) and in the
    // blocks above the freed one stay where they are.
    voice(1, Voice::KIND_16, k().core.sound + 32);
    voice(2, Voice::KIND_8, prog + 10);
    m().set(k().statics.font_table, Font::glyphs, wb + 8);
    mem_free(k(), w);
    EXPECT_EQ(m().get(snd_voice(k(), 0), Voice::state), Voice::FREE);
    EXPECT_EQ(m().get(snd_voice(k(), 1), Voice::state), Voice::MIXED);
    EXPECT_EQ(m().get(snd_voice(k(), 1), Voice::start), (k().core.sound + 32) / 2);
    EXPECT_EQ(m().get(snd_voice(k(), 2), Voice::state), Voice::MIXED);
    EXPECT_EQ(m().get(snd_voice(k(), 2), Voice::start), prog + 10);
    EXPECT_EQ(m().get(k().statics.font_table, Font::glyphs), 0u);
    EXPECT_EQ(mem_block(k(), program), prog);
    EXPECT_EQ(check_arena(k()), "");
}

// A run of the lowest blocks freed at once leaves the arena, the free chain,
// the voices and the fonts as freeing them one by one does; the run stops
// at the first record whose block does not follow.
TEST_F(TopCompaction, ARunOfTheLowestBlocksFreesAsOneByOne) {
    // Snapshot of what the two ways of freeing must agree on. It holds plain addresses, which can
    // be compared because both runs build the same layout from a new kernel.
    struct After {
        std::vector<std::uint8_t> arena;
        Addr top, free_head, free_end;
        std::vector<std::uint32_t> voices;
        Addr glyphs;
        bool operator==(const After&) const = default;
    };
    // Plays the same scenario on a new kernel, freeing three blocks either in one call or singly,
    // and returns the resulting state.
    const auto play = [&](bool run) {
        // Calling the fixture's set-up again replaces the kernel and renews picture, program and
        // the addresses taken from them.
        SetUp();
        const Addr keep = mem_alloc(k(), 48, Handle::T_DATA).record;
        const Addr w1 = mem_alloc(k(), 64, Handle::T_WORK).record;
        const Addr w2 = mem_alloc(k(), 32, Handle::T_DATA).record;
        const Addr w3 = mem_alloc(k(), 100, Handle::T_WORK).record;
        voice(0, Voice::KIND_8, mem_block(k(), w2) + 4);
        voice(1, Voice::KIND_8, mem_block(k(), keep) + 4);
        m().set(k().statics.font_table, Font::glyphs, mem_block(k(), w1) + 8);
        // Lowest block first, which is the newest: w3, w2 and w1 touch each other, while keep and
        // the program lie between w1 and the picture.
        const std::vector<Addr> order = {w3, w2, w1, picture};
        if (run) {
            EXPECT_EQ(mem_free_top_run(k(), std::span<const Addr>(order.data(), 3)), 3u);
        } else {
            for (int i = 0; i < 3; ++i) mem_free(k(), order[static_cast<std::size_t>(i)]);
        }
        EXPECT_EQ(check_arena(k()), "");
        After a{{}, k().arena.top, k().arena.free_head, k().arena.free_end, {}, 0};
        const auto b = m().bytes(k().arena.table, k().core.arena_end - k().arena.table);
        // Copies the record table, both pools and the gap between them, so leftover bytes in the
        // freed space have to match as well as the live blocks.
        a.arena.assign(b.begin(), b.end());
        for (int i = 0; i < 2; ++i) {
            a.voices.push_back(m().get(snd_voice(k(), i), Voice::state));
            a.voices.push_back(m().get(snd_voice(k(), i), Voice::start));
        }
        // Taken before the extra call below, so the snapshot shows the three frees alone.
        a.glyphs = m().get(k().statics.font_table, Font::glyphs);
        // A record whose block is not the lowest ends the run before it.
        EXPECT_EQ(mem_free_top_run(k(), std::span<const Addr>(order).subspan(3)), 0u);
        return a;
    };
    const After single = play(false), run = play(true);
    EXPECT_TRUE(single == run);
    // The vector holds state and start of voice 0, then of voice 1, so index 0 and index 2 are the
    // two states.
    EXPECT_EQ(run.voices[0], Voice::FREE);
    EXPECT_EQ(run.voices[2], Voice::MIXED);
    EXPECT_EQ(run.glyphs, 0u);
}

// Seeded random alloc/free sequences against a model of the arena: which
// record each allocation gets, when it fails, and that every live block keeps
// its bytes through every compaction.
TEST(ArenaModel, RandomSequencesMatchTheModel) {
    // The seeds vary the table size: extra is 7 for seed 1 but 2 for seed 6, which allows only 2 +
    // 8 = 10 live blocks. A failure can be repeated from the seed and step in its message.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        TestKernel t(400'000);
        t.start();
        Kernel& k = t.k;
        Memory& m = k.mem;
        const std::uint16_t extra = static_cast<std::uint16_t>(seed * 7 % 40);
        mem_reset_arena(k, extra);
        std::mt19937 rng(seed);

        // What the model knows of a live block. order grows with each allocation and tells which
        // block is the newest.
        struct Live {
            bool bottom;
            std::uint32_t size;  // the block's size
            std::uint32_t tag;
            std::uint64_t order;
        };
        std::map<Addr, Live> live;  // by record
        // Mirrors the kernel's free chain in order, from the record handed out next to the one
        // freed last.
        std::deque<Addr> chain;
        for (std::uint32_t i = Handle::FIRST_FREE; i < k.arena.count; ++i) chain.push_back(mem_record(k, i));
        const std::uint32_t space0 = mem_free_space(k);
        std::uint32_t used = 0;
        std::uint64_t order = 0;

        // Entity blocks keep their first 0x80 bytes as a header stand-in
        // with an empty object-array list, so only the rest carries the tag.
        constexpr std::uint32_t kHdr = 0x80;
        // The part of a block that carries the pattern: for entities what follows the header,
        // otherwise the whole block. Entity requests are at least 0x80 bytes, so their blocks are
        // at least 144 and at least 16 bytes remain.
        const auto payload = [&](Addr rec, const Live& l) {
            const Addr b = mem_block(k, rec);
            return l.bottom ? std::pair{b + kHdr, l.size - kHdr} : std::pair{b, l.size};
        };
        // Each word is the tag xor its offset, so bytes moved to a wrong offset are caught as well
        // as bytes from another block. Sizes are multiples of 16, so steps of 4 end exactly at the
        // block's end.
        const auto stamp = [&](Addr rec, const Live& l) {
            auto [p, n] = payload(rec, l);
            for (std::uint32_t i = 0; i < n; i += 4) m.put32(p + i, l.tag ^ i);
        };
        // Finds the blocks again through their records, reads all their words back, and checks
        // that an entity's empty list still points to its own sentinels. It stops at the first
        // fault, to keep one failure from filling the log.
        const auto verify = [&]() -> bool {
            for (const auto& [rec, l] : live) {
                auto [p, n] = payload(rec, l);
                for (std::uint32_t i = 0; i < n; i += 4)
                    if (m.u32(p + i) != (l.tag ^ i)) {
                        ADD_FAILURE() << "block of record " << rec << " lost its bytes at " << i;
                        return false;
                    }
                if (l.bottom) {
                    const Addr c = mem_object(k, rec);
                    if (m.get(c + Entity::kArrHead, Obj::list_next) != c + Entity::kArrTail ||
                        m.get(c + Entity::kArrTail, Obj::list_prev) != c + Entity::kArrHead) {
                        ADD_FAILURE() << "object-array list of record " << rec << " not moved with it";
                        return false;
                    }
                }
            }
            return true;
        };

        for (int step = 0; step < 600; ++step) {
            // An empty model must allocate, since there is nothing to free. Otherwise 55 in 100
            // steps allocate, so the arena tends to fill up and meet its limits.
            const bool do_alloc = live.empty() || rng() % 100 < 55;
            if (do_alloc) {
                const bool bottom = rng() % 3 == 0;
                std::uint32_t req = rng() % 4 == 0 ? rng() % 40000 : rng() % 600;
                if (bottom) req += kHdr;
                const std::uint32_t type = bottom ? Handle::T_ENTITY : (rng() % 2 ? Handle::T_PROGRAM : Handle::T_WORK);
                // Requests stay below 40000 + 0x80, so the narrowing loses nothing.
                const std::uint32_t need = static_cast<std::uint32_t>(mem_block_size(req));
                const std::size_t errors = t.host.errors_.size();
                const Alloc a = mem_alloc(k, req, type | Handle::ZERO_FILL);
                // The shortage of records is tested before the shortage of space, in the same
                // order as the allocator: a request that fails on both counts reports
                // NotEnoughHandle.
                if (chain.size() <= 2) {
                    ASSERT_EQ(a.record, 0u);
                    ASSERT_EQ(t.host.errors_.back(), KernelError::NotEnoughHandle);
                } else if (need > space0 - used) {
                    ASSERT_EQ(a.record, 0u);
                    ASSERT_EQ(t.host.errors_.back(), KernelError::ImpossibleMalloc);
                    // A request refused for space sends the front record to the back; one refused
                    // for want of records leaves the chain as it is.
                    chain.push_back(chain.front());
                    chain.pop_front();
                } else {
                    ASSERT_EQ(t.host.errors_.size(), errors);
                    ASSERT_EQ(a.record, chain.front());
                    chain.pop_front();
                    used += need;
                    Live l{bottom, need, static_cast<std::uint32_t>(rng()), order++};
                    if (bottom) {
                        // The sentinels lie in the header below the context. The stamp that
                        // follows starts at the context, so it does not overwrite them.
                        const Addr c = a.block + kHdr;
                        m.set(a.record, Handle::obj, static_cast<std::int32_t>(c - a.record));
                        const Addr head = c + Entity::kArrHead, tail = c + Entity::kArrTail;
                        m.set(head, Obj::list_prev, head);
                        m.set(head, Obj::list_next, tail);
                        m.set(tail, Obj::list_prev, head);
                        m.set(tail, Obj::list_next, tail);
                    }
                    live[a.record] = l;
                    stamp(a.record, l);
                }
            } else {
                // Favour the newest blocks now and then: those cost no move.
                auto it = live.begin();
                // The block with the highest order is also the newest of its own pool. The other
                // three quarters pick any live block and so force moves in the middle of a pool.
                if (rng() % 4 == 0) {
                    for (auto j = live.begin(); j != live.end(); ++j)
                        if (j->second.order > it->second.order) it = j;
                } else {
                    std::advance(it, rng() % live.size());
                }
                // The record is copied out first, as erasing the entry makes the iterator invalid.
                const Addr rec = it->first;
                used -= it->second.size;
                live.erase(it);
                mem_free(k, rec);
                chain.push_back(rec);
            }
            const std::string bad = check_arena(k);
            ASSERT_EQ(bad, "") << "after step " << step;
            // used counts whole blocks, so this fails if compaction loses or gains even one
            // 16-byte unit.
            ASSERT_EQ(mem_free_space(k), space0 - used);
            // The chain keeps at least two records, so back() has an element to return.
            ASSERT_EQ(k.arena.free_end, chain.back());
            ASSERT_TRUE(verify()) << "after step " << step;
        }
    }
}

}  // namespace
}  // namespace orvane

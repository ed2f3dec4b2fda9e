/*
 * Checks the emulated address space through its public calls: a test maps named regions in its own
 * Memory, writes through one accessor and reads back through another, so byte order, width and
 * sign show up as values. Bounds are probed at region edges, where an access must throw MemFault,
 * and sealing must stop further mapping but keep what is stored.
 */
#include "core/memory.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane {
namespace {

TEST(Memory, LittleAndBigEndianAccessorsAgreeOnBytes) {
    Memory m;
    const Addr a = m.map(64, "t");
    m.put32(a, 0x11223344);
    EXPECT_EQ(m.u8(a), 0x44);
    EXPECT_EQ(m.u16(a + 2), 0x1122);
    EXPECT_EQ(m.u32be(a), 0x44332211u);
    m.put16be(a + 8, 0xABCD);
    EXPECT_EQ(m.u8(a + 8), 0xAB);
    EXPECT_EQ(m.u16(a + 8), 0xCDAB);
    // Stored low byte first as 80 FF FF FF, so one, two and four bytes from the same address each
    // sign-extend to -128.
    m.put32(a + 12, 0xFFFFFF80);
    EXPECT_EQ(m.s8(a + 12), -128);
    EXPECT_EQ(m.s16(a + 12), -128);
    EXPECT_EQ(m.s32(a + 12), -128);
}

TEST(Memory, EveryAccessOutsideARegionFaults) {
    Memory m;
    const Addr a = m.map(100, "t");
    const Addr b = m.map(100, "u");
    EXPECT_GT(b, a + 100);  // a guard gap lies between regions
    struct Case {
        Addr addr;
        std::uint32_t n;
    } cases[] = {
        {0, 1},            // none is never mapped
        {a - 1, 1},        // below the region
        {a + 100, 1},      // one past its end
        {a + 97, 4},       // straddles its end
        {a + 100, 4},      // in the guard gap
        {b + 97, 4},       // straddles the end of a region found through the page table
        {b + 100, 4},
        {0xFFFFFFFF, 4},   // wraps the space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_FALSE(m.mapped(c.addr, c.n));
        // Word accesses take four bytes even where n is 1; those cases start outside a region, so
        // they fault too.
        EXPECT_THROW(m.u32(c.addr), MemFault);
        EXPECT_THROW(m.put32(c.addr, 1), MemFault);
        EXPECT_THROW(m.fill(c.addr, 0, c.n), MemFault);
    }
    for (const Addr last : {a + 96, b + 96}) {
        EXPECT_TRUE(m.mapped(last, 4));
        EXPECT_NO_THROW(m.u32(last));
        EXPECT_NO_THROW(m.put32(last, 1));
    }
    try {
        // Bytes 98 to 101 cross the end at 100; the fault reports the start and full width of the
        // access.
        m.put32(a + 98, 0);
        FAIL();
    } catch (const MemFault& f) {
        EXPECT_EQ(f.addr, a + 98);
        EXPECT_EQ(f.size, 4u);
        EXPECT_TRUE(f.write);
    }
}

TEST(Memory, CopyIsAMoveAndChecksBothRanges) {
    Memory m;
    const Addr a = m.map(16, "t");
    for (int i = 0; i < 8; ++i) m.put8(a + i, i + 1);
    // A plain ascending byte loop would reread its own output and leave 2 at a + 7.
    m.copy(a + 2, a, 6);  // overlapping upwards
    EXPECT_EQ(m.u8(a + 2), 1);
    EXPECT_EQ(m.u8(a + 7), 6);
    m.copy(a, a + 2, 6);  // and back down
    EXPECT_EQ(m.u8(a), 1);
    EXPECT_EQ(m.u8(a + 5), 6);
    EXPECT_THROW(m.copy(a + 10, a, 8), MemFault);
    EXPECT_THROW(m.copy(a, a + 10, 8), MemFault);
    EXPECT_NO_THROW(m.copy(0, 0, 0));
}

TEST(Memory, FieldsReadTheirWidthAndSign) {
    Memory m;
    const Addr a = m.map(64, "t");
    constexpr Field<std::int16_t> below{-2};
    constexpr Field<std::uint8_t> byte{3};
    // Offset -2 from a + 8 lands on a + 6.
    m.set(a + 8, below, std::int16_t{-5});
    EXPECT_EQ(m.get(a + 8, below), -5);
    EXPECT_EQ(m.u16(a + 6), 0xFFFB);
    m.set(a, byte, std::uint8_t{0xFE});
    EXPECT_EQ(m.get(a, byte), 0xFE);
}

TEST(Memory, ASealedSpaceKeepsItsRegionsAndRefusesNewOnes) {
    Memory m;
    const Addr a = m.map(100, "before");
    m.put32(a, 0x12345678);
    m.seal();
    EXPECT_THROW(m.map(100, "after"), std::logic_error);
    EXPECT_EQ(m.u32(a), 0x12345678u);
    EXPECT_FALSE(m.mapped(a + 0x20000, 1));
}

}  // namespace
}  // namespace orvane

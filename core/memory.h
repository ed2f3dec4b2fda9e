// The kernel's address space: 32-bit addresses that records, programs, stacks
// and save files store, mapped onto host memory only through checked accessors.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

using Addr = std::uint32_t;

// A bad address ends here: never host memory, always this one exception,
// which run_n turns into a logged exit from the kernel.
struct MemFault {
    Addr addr;
    std::uint32_t size;
    bool write;
    std::string describe() const;
};

// A record field: its byte offset from the record's base (negative below a
// context point) and, through T, its width and signedness.
template <class T>
struct Field {
    std::int32_t off;
};

// True when the field lies inside a record of `size` bytes starting at its base.
template <class T>
constexpr bool field_fits(Field<T> f, std::int32_t lo, std::int32_t hi) {
    return f.off >= lo && f.off + static_cast<std::int32_t>(sizeof(T)) <= hi;
}

// The accessors are small and on every path of the kernel: out of line (as
// link-time optimisation would put them) everything gets slower.
#define ORVANE_INLINE [[gnu::always_inline]] inline

// Little-endian values from host bytes that a view has already checked.
// On a little-endian host each is one load or store of the host's own;
// the compiler does not always see that in the byte-wise form.
ORVANE_INLINE std::uint16_t le16(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
ORVANE_INLINE std::uint32_t le32(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
ORVANE_INLINE void put_le16(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto h = static_cast<std::uint16_t>(v);
        std::memcpy(p, &h, sizeof h);
        return;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
ORVANE_INLINE void put_le32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A window on one mapped region for the loops that read many values: its
// host bytes and the addresses they stand for. What it does not hold goes
// to the checked accessors, which fault as before. A view stays good until
// the next map (the space is sealed while the game runs).
struct MemView {
    std::uint8_t* data = nullptr;
    Addr base = 0;
    std::uint32_t size = 0;

    ORVANE_INLINE bool holds(Addr a, std::uint32_t n) const {
        const std::uint32_t off = a - base;
        return off < size && size - off >= n;
    }
    ORVANE_INLINE std::uint8_t* at(Addr a) const { return data + (a - base); }
};

// A record's host bytes and the address they stand for, N of them checked
// at once. A field outside the N bytes is still a fault, never a read of
// host memory; with the constant offsets of a layout the compiler drops
// that test.
template <std::uint32_t N, class Byte = std::uint8_t>
struct RecordBytes {
    Byte* data;
    Addr addr;
    // The N2 bytes at `off`, a record of their own (a face record's corner).
    template <std::uint32_t N2>
    RecordBytes<N2, Byte> part(std::int32_t off) const;
};

class Memory {
public:
    static constexpr unsigned kPageShift = 16;
    static constexpr Addr kFirstBase = 0x00010000;  // page 0 stays unmapped: 0 is none

    Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // Maps a zero-filled region of `size` bytes at the next free address and
    // returns its base; an unmapped guard page follows every region.
    Addr map(std::uint32_t size, std::string name);
    // The host seals the space before it starts the timer thread, whose
    // pointer redraw and mixer read it: a map after that throws
    // std::logic_error instead of racing with them.
    void seal() { sealed_ = true; }
    bool sealed() const { return sealed_; }
    [[gnu::always_inline]] bool mapped(Addr a, std::uint32_t n) const {
        if (fits(a - hot_base_, n, hot_limit_)) return true;
        const Region& r = regions_[page_[a >> kPageShift]];
        return fits(a - r.base, n, r.size);
    }

    [[gnu::always_inline]] std::uint8_t u8(Addr a) const { return *at(a, 1); }
    [[gnu::always_inline]] std::int8_t s8(Addr a) const { return static_cast<std::int8_t>(u8(a)); }
    [[gnu::always_inline]] std::uint16_t u16(Addr a) const {
        const std::uint8_t* p = at(a, 2);
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    [[gnu::always_inline]] std::int16_t s16(Addr a) const { return static_cast<std::int16_t>(u16(a)); }
    [[gnu::always_inline]] std::uint32_t u32(Addr a) const {
        const std::uint8_t* p = at(a, 4);
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    [[gnu::always_inline]] std::int32_t s32(Addr a) const { return static_cast<std::int32_t>(u32(a)); }
    [[gnu::always_inline]] std::uint16_t u16be(Addr a) const {
        const std::uint8_t* p = at(a, 2);
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    [[gnu::always_inline]] std::uint32_t u32be(Addr a) const {
        const std::uint8_t* p = at(a, 4);
        return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
               (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
    }

    [[gnu::always_inline]] void put8(Addr a, std::uint32_t v) { *at_w(a, 1) = static_cast<std::uint8_t>(v); }
    [[gnu::always_inline]] void put16(Addr a, std::uint32_t v) {
        std::uint8_t* p = at_w(a, 2);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
    [[gnu::always_inline]] void put32(Addr a, std::uint32_t v) {
        std::uint8_t* p = at_w(a, 4);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
    }
    [[gnu::always_inline]] void put16be(Addr a, std::uint32_t v) {
        std::uint8_t* p = at_w(a, 2);
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
    }
    [[gnu::always_inline]] void put32be(Addr a, std::uint32_t v) {
        std::uint8_t* p = at_w(a, 4);
        p[0] = static_cast<std::uint8_t>(v >> 24);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 8);
        p[3] = static_cast<std::uint8_t>(v);
    }

    // Typed record fields: get(rec, Handle::size) reads the field at rec + off.
    template <class T>
    [[gnu::always_inline]] T get(Addr base, Field<T> f) const {
        const Addr a = base + static_cast<Addr>(f.off);
        if constexpr (sizeof(T) == 1) return static_cast<T>(u8(a));
        else if constexpr (sizeof(T) == 2) return static_cast<T>(u16(a));
        else return static_cast<T>(u32(a));
    }
    template <class T>
    [[gnu::always_inline]] void set(Addr base, Field<T> f, T v) {
        const Addr a = base + static_cast<Addr>(f.off);
        if constexpr (sizeof(T) == 1) put8(a, static_cast<std::uint32_t>(v));
        else if constexpr (sizeof(T) == 2) put16(a, static_cast<std::uint32_t>(v));
        else put32(a, static_cast<std::uint32_t>(v));
    }

    // The few bytes that the timer thread's mixer reads while the main thread
    // writes them (a voice's state) go through these, so the order holds.
    std::uint8_t load8_acquire(Addr a) const {
        return std::atomic_ref<std::uint8_t>(*const_cast<std::uint8_t*>(at(a, 1))).load(std::memory_order_acquire);
    }
    void store8_release(Addr a, std::uint8_t v) {
        std::atomic_ref<std::uint8_t>(*at_w(a, 1)).store(v, std::memory_order_release);
    }

    // Overlapping ranges behave as a move; both ranges are checked first.
    void copy(Addr dst, Addr src, std::uint32_t n);
    void fill(Addr dst, std::uint8_t value, std::uint32_t n);
    void read(Addr src, std::span<std::uint8_t> out) const;
    void write(Addr dst, std::span<const std::uint8_t> in);

    // A checked view for loops that walk many bytes of one region (spans,
    // mixing, unpacking): the bounds are checked once, here.
    std::span<std::uint8_t> bytes(Addr a, std::uint32_t n) { return {at_w(a, n), n}; }
    std::span<const std::uint8_t> bytes(Addr a, std::uint32_t n) const { return {at(a, n), n}; }

    // One record's N bytes, found mapped by a single check; field_of and
    // set_field then reach its fields without one each.
    template <std::uint32_t N>
    [[gnu::always_inline]] RecordBytes<N> record(Addr a) {
        return {at_w(a, N), a};
    }
    template <std::uint32_t N>
    [[gnu::always_inline]] RecordBytes<N, const std::uint8_t> record(Addr a) const {
        return {at(a, N), a};
    }

    // True, with p at their host bytes, when the largest region holds the N
    // bytes at a whole. A reader of several values at once (a statement's
    // operands) takes them there on one check; otherwise it reads them one
    // by one through the accessors above, which fault at the byte they
    // always did.
    template <std::uint32_t N>
    [[gnu::always_inline]] bool hot_bytes(Addr a, const std::uint8_t*& p) const {
        const std::uint32_t fo = a - hot_base_;
        // Formed as an integer, so that no pointer past the region is made
        // when the bytes do not fit; it is only used when they do.
        p = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(hot_data_) + fo);
        return fits(fo, N, hot_limit_);
    }
    template <std::uint32_t N>
    [[gnu::always_inline]] bool hot_bytes(Addr a, std::uint8_t*& p) {
        const std::uint8_t* c;
        const bool whole = std::as_const(*this).hot_bytes<N>(a, c);
        p = const_cast<std::uint8_t*>(c);
        return whole;
    }

    // The region that holds [a, a + n), clipped to it; an empty view when
    // none does.
    MemView view_of(Addr a, std::uint32_t n = 1) {
        const Region& r = regions_[page_[a >> kPageShift]];
        const std::uint32_t off = a - r.base;
        if (off >= r.size || r.size - off < n) return {};
        return {r.data.get(), r.base, r.size};
    }
    // The largest region, the game memory block: every context lies there.
    MemView hot_view() { return {hot_data_, hot_base_, hot_size_}; }

    [[noreturn]] static void fault(Addr a, std::uint32_t n, bool write);

private:
    // calloc's zeroed pages: a large region is zero without being written.
    struct FreeBytes {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    struct Region {
        Addr base = 0;
        std::uint32_t size = 0;
        std::unique_ptr<std::uint8_t[], FreeBytes> data;
        std::string name;
    };

    // [off, off + n) inside `size` bytes, an empty range as the byte at off.
    // A constant length (a field, a stream operand) takes one add and one
    // compare in 64 bits, which no offset wraps.
    [[gnu::always_inline]] static bool fits(std::uint32_t off, std::uint32_t n, std::uint64_t size) {
        if (__builtin_constant_p(n) && n != 0) return std::uint64_t{off} + n <= size;
        return off < size && size - off >= n;
    }

    // The largest region (the game memory block) is checked first, without
    // the page table: nearly every access of the kernel lands there.
    [[gnu::always_inline]] const std::uint8_t* at(Addr a, std::uint32_t n) const { return locate<false>(a, n); }
    [[gnu::always_inline]] std::uint8_t* at_w(Addr a, std::uint32_t n) { return locate<true>(a, n); }
    template <bool write>
    [[gnu::always_inline]] std::uint8_t* locate(Addr a, std::uint32_t n) const {
        const std::uint32_t fo = a - hot_base_;
        if (fits(fo, n, hot_limit_)) [[likely]] return hot_data_ + fo;
        const Region& r = regions_[page_[a >> kPageShift]];
        const std::uint32_t off = a - r.base;
        if (!fits(off, n, r.size)) fault(a, n, write);
        return r.data.get() + off;
    }

    Addr hot_base_ = 0;
    std::uint32_t hot_size_ = 0;
    std::uint8_t* hot_data_ = nullptr;
    // hot_size_ again, for the 64-bit compare of every access.
    std::uint64_t hot_limit_ = 0;

    // Page number to region index; index 0 is the empty region that faults.
    std::vector<std::uint8_t> page_;
    // A fixed table: a map never moves the regions that readers index.
    static constexpr std::size_t kMaxRegions = 256;
    std::array<Region, kMaxRegions> regions_;
    std::size_t region_count_ = 1;
    Addr next_base_ = kFirstBase;
    bool sealed_ = false;
};

template <std::uint32_t N, class Byte>
template <std::uint32_t N2>
ORVANE_INLINE RecordBytes<N2, Byte> RecordBytes<N, Byte>::part(std::int32_t off) const {
    if (off < 0 || static_cast<std::uint32_t>(off) > N || N - static_cast<std::uint32_t>(off) < N2)
        Memory::fault(addr + static_cast<Addr>(off), N2, false);
    return {data + off, addr + static_cast<Addr>(off)};
}

template <class T, std::uint32_t N, class Byte>
ORVANE_INLINE T field_of(RecordBytes<N, Byte> r, Field<T> f) {
    if (!field_fits(f, 0, static_cast<std::int32_t>(N))) Memory::fault(r.addr + static_cast<Addr>(f.off), sizeof(T), false);
    const std::uint8_t* p = r.data + f.off;
    if constexpr (sizeof(T) == 1) return static_cast<T>(p[0]);
    else if constexpr (sizeof(T) == 2) return static_cast<T>(le16(p));
    else return static_cast<T>(le32(p));
}

template <class T, std::uint32_t N>
ORVANE_INLINE void set_field(RecordBytes<N> r, Field<T> f, T v) {
    if (!field_fits(f, 0, static_cast<std::int32_t>(N))) Memory::fault(r.addr + static_cast<Addr>(f.off), sizeof(T), true);
    std::uint8_t* p = r.data + f.off;
    if constexpr (sizeof(T) == 1) p[0] = static_cast<std::uint8_t>(v);
    else if constexpr (sizeof(T) == 2) put_le16(p, static_cast<std::uint32_t>(v));
    else put_le32(p, static_cast<std::uint32_t>(v));
}

}  // namespace orvane

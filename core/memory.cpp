/*
 * Backs a 32-bit address space with separate zero-filled host blocks. Mapping gives each region
 * the next free pages and notes its index in a page table, while the block operations resolve an
 * address and length to a host pointer before they touch any bytes. Failures are thrown as a
 * MemFault, which can describe itself. Regions must be mapped before the space is sealed.
 */
#include "core/memory.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace orvane {

std::string MemFault::describe() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "memory fault: %s of %u bytes at 0x%08X", write ? "write" : "read",
                  static_cast<unsigned>(size), static_cast<unsigned>(addr));
    return buf;
}

Memory::Memory() : page_(std::size_t{1} << (32 - kPageShift), 0) {}

Addr Memory::map(std::uint32_t size, std::string name) {
    constexpr std::uint64_t page = std::uint64_t{1} << kPageShift;
    // Rounded up in 64 bits, so a size close to 4 GiB cannot overflow the sum.
    const std::uint64_t pages = (std::uint64_t{size} + page - 1) / page;
    // One guard page after each region, and the top page never mapped, so no
    // region ends at the wrap of the 32-bit space.
    if (sealed_) throw std::logic_error("memory: region \"" + name + "\" mapped after the timer started");
    // This runs before any state changes, so a refused request leaves the existing regions and the
    // next base as they were.
    if (size == 0 || region_count_ >= kMaxRegions ||
        std::uint64_t{next_base_} + (pages + 1) * page >= (std::uint64_t{1} << 32))
        fault(next_base_, size, true);
    Region& r = regions_[region_count_];
    r.base = next_base_;
    r.size = size;
    r.data.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (r.data == nullptr) throw std::bad_alloc();
    r.name = std::move(name);
    const auto index = static_cast<std::uint8_t>(region_count_++);
    for (std::uint64_t p = 0; p < pages; ++p) page_[(r.base >> kPageShift) + p] = index;
    // The hot fields follow the largest region so far; on equal sizes the earlier one stays.
    if (size > hot_size_) {
        hot_base_ = r.base;
        hot_size_ = size;
        hot_limit_ = size;
        hot_data_ = r.data.get();
    }
    const Addr base = next_base_;
    next_base_ = static_cast<Addr>(base + (pages + 1) * page);
    return base;
}

void Memory::copy(Addr dst, Addr src, std::uint32_t n) {
    if (n == 0) return;
    // Both ranges are resolved before a byte moves, and memmove lets them overlap. A zero length
    // has already returned, without its addresses being looked up.
    const std::uint8_t* s = at(src, n);
    std::uint8_t* d = at_w(dst, n);
    std::memmove(d, s, n);
}

void Memory::fill(Addr dst, std::uint8_t value, std::uint32_t n) {
    if (n == 0) return;
    std::memset(at_w(dst, n), value, n);
}

void Memory::read(Addr src, std::span<std::uint8_t> out) const {
    if (out.empty()) return;
    std::memcpy(out.data(), at(src, static_cast<std::uint32_t>(out.size())), out.size());
}

void Memory::write(Addr dst, std::span<const std::uint8_t> in) {
    if (in.empty()) return;
    std::memcpy(at_w(dst, static_cast<std::uint32_t>(in.size())), in.data(), in.size());
}

void Memory::fault(Addr a, std::uint32_t n, bool write) { throw MemFault{a, n, write}; }

}  // namespace orvane

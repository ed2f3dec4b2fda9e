// The HiColourTable: the display colour of every palette index, in the
// display's 16-bit format and doubled into both halves of a 32-bit word,
// and the displayed palette it was built from. The timer thread's fade
// rebuilds it while the main thread draws with it, so it is kept in two
// sets behind an atomic switch: a writer fills the set nobody reads, then
// switches; a reader pins the set it reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace orvane {

inline constexpr int kPaletteBytes = 768;  // 256 RGB triples, 6-bit components
using PaletteBytes = std::array<std::uint8_t, kPaletteBytes>;

struct HiColourTable {
    std::array<std::uint16_t, 256> colour{};
    std::array<std::uint32_t, 256> doubled{};
};

// 16 colour bits: 5:6:5; anything else 5:5:5. Entry 0 is palette entry 0's
// real colour.
constexpr std::uint16_t hicolour_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t bits) {
    r &= 0x3F;
    g &= 0x3F;
    b &= 0x3F;
    if (bits == 16) return static_cast<std::uint16_t>((r >> 1) << 11 | g << 5 | (b >> 1));
    return static_cast<std::uint16_t>((r >> 1) << 10 | (g >> 1) << 5 | (b >> 1));
}

void hicolour_build(HiColourTable& t, const PaletteBytes& palette, std::uint8_t bits);

struct ColourSet {
    PaletteBytes palette{};
    HiColourTable table;
};

class ColourSwap {
public:
    // A reader's hold on the current set; the set stays unchanged until the
    // hold ends.
    class Hold {
    public:
        explicit Hold(const ColourSwap& s);
        ~Hold() { swap_.pins_[index_].fetch_sub(1, std::memory_order_release); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        const ColourSet& operator*() const { return swap_.sets_[index_]; }
        const ColourSet* operator->() const { return &swap_.sets_[index_]; }

    private:
        const ColourSwap& swap_;
        int index_;
    };

    // Writers take turns: the main thread waits for its turn (spin is one
    // step of the wait), the timer thread skips its own when it is taken.
    // Sequentially consistent, so that a writer that looks at a counter
    // right after its turn sees what a skipped writer counted before.
    bool try_begin_write() { return !writing_.test_and_set(); }
    template <class Spin>
    void begin_write(Spin&& spin) {
        while (!try_begin_write()) spin();
    }
    void end_write() { writing_.clear(); }

    // Inside a write: the set a writer may fill, or null while a reader
    // still holds it.
    ColourSet* back();
    // Inside a write: shows the filled back set to the readers.
    void publish();

private:
    ColourSet sets_[2];
    std::atomic<int> front_{0};
    mutable std::atomic<int> pins_[2] = {0, 0};
    std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
};

}  // namespace orvane

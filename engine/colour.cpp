#include "engine/colour.h"

namespace orvane {

void hicolour_build(HiColourTable& t, const PaletteBytes& palette, std::uint8_t bits) {
    for (int i = 0; i < 256; ++i) {
        const std::uint16_t c = hicolour_of(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], bits);
        t.colour[i] = c;
        t.doubled[i] = static_cast<std::uint32_t>(c) << 16 | c;
    }
}

ColourSwap::Hold::Hold(const ColourSwap& s) : swap_(s) {
    // A switch between the read of the front and the pin sends the reader
    // round again: the writer may already be filling the set it pinned.
    for (;;) {
        index_ = s.front_.load();
        s.pins_[index_].fetch_add(1);
        if (s.front_.load() == index_) return;
        s.pins_[index_].fetch_sub(1);
    }
}

ColourSet* ColourSwap::back() {
    const int b = 1 - front_.load();
    if (pins_[b].load() != 0) return nullptr;
    return &sets_[b];
}

void ColourSwap::publish() { front_.store(1 - front_.load()); }

}  // namespace orvane

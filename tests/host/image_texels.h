// An image item of kind 1 written into a test's memory: its header and its
// texels, for the tests of the 3-D device.
#pragma once

#include <cstdint>
#include <functional>

#include "core/memory.h"
#include "host/td3d.h"

namespace orvane::test {

inline void put_image(Memory& m, Addr a, std::uint16_t w, std::uint16_t h, std::uint8_t flags,
                      std::uint8_t translucency, const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& texel) {
    namespace ii = host::image_item;
    m.put8(a, host::kImageKind);
    m.put8(a + ii::translucency, translucency);
    m.put16(a + ii::width, w);
    m.put16(a + ii::height, h);
    m.put8(a + ii::flags, flags);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) m.put8(a + ii::texels + y * w + x, texel(x, y));
}

}  // namespace orvane::test

#include "kernel/console.h"

#include "kernel/kernel.h"

namespace orvane {

void con_int_to_text(Kernel& k, std::int32_t n, Addr dst) {
    Memory& m = k.mem;
    // The magnitude in 32 unsigned bits, so that -2,147,483,648 has one too.
    std::uint32_t u = static_cast<std::uint32_t>(n);
    if (n < 0) {
        m.put8(dst++, '-');
        u = 0u - u;
    }
    // Powers of ten from 10^9 down; a digit is written once one was not zero.
    bool started = false;
    for (std::uint32_t p = 1'000'000'000u; p != 0; p /= 10) {
        std::uint8_t digit = 0;
        while (u >= p) {
            u -= p;
            ++digit;
        }
        if (digit != 0 || started || p == 1) {
            m.put8(dst++, static_cast<std::uint8_t>('0' + digit));
            started = true;
        }
    }
    m.put8(dst, 0);
}

std::int32_t con_text_to_int(const Kernel& k, Addr src, std::uint32_t limit) {
    const Memory& m = k.mem;
    std::uint32_t i = 0;
    const auto next = [&]() -> std::uint8_t { return i < limit ? m.u8(src + i) : 0; };
    const bool negative = next() == '-';
    if (negative) ++i;
    std::uint16_t value = 0;
    if (next() == '$') {
        ++i;
        for (;; ++i) {
            const std::uint8_t c = next();
            std::uint8_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint8_t>(c - '0');
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint8_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint8_t>(c - 'a' + 10);
            else break;
            value = static_cast<std::uint16_t>(value * 16u + d);
        }
    } else {
        for (std::uint8_t c = next(); c >= '0' && c <= '9'; ++i, c = next())
            value = static_cast<std::uint16_t>(value * 10u + (c - '0'));
    }
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

}  // namespace orvane

/*
 * Decodes one picture chunk by walking its bytes with a cursor and sending each decoded pixel
 * through a clipping step to the target's 16-bit pixels. Delta chunks touch only the pixels they
 * name, so chunks must be applied in stream order to a target that still holds the previous frame.
 * Each length is checked before the bytes are read, and a packet that fails a check ends the chunk
 * with the pixels drawn so far left in place.
 */
#include "tests/engine/fli_reference.h"

#include <algorithm>
#include <cstring>

namespace orvane::test {

namespace {

struct Ref {
    FliRefTarget& t;
    std::int32_t width, height;
    const std::vector<std::uint8_t>& d;
    std::size_t at = 0;

    // Needs at <= d.size(), or the unsigned subtraction would wrap and pass; callers keep this by
    // checking before every read.
    bool has(std::size_t n) const { return d.size() - at >= n; }
    std::uint8_t u8() { return d[at++]; }
    std::uint16_t u16() {
        // Low byte first: 0x34, 0x12 gives 0x1234.
        const std::uint16_t v = static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
        at += 2;
        return v;
    }

    void screen(std::int64_t sx, std::int64_t sy, std::uint16_t v) {
        std::memcpy(&t.bytes[static_cast<std::size_t>(sy * t.pitch + 2 * sx)], &v, 2);
    }
    // Movie pixel (x, y): inside the movie by the caller's check; drawn only
    // when each of its screen pixels is on the target.
    void put(std::int32_t x, std::int32_t y, std::uint16_t v) {
        const std::int64_t sx = std::int64_t{t.scale} * (t.x + x), sy = std::int64_t{t.scale} * (t.y + y);
        // All or nothing per movie pixel: at scale 2 and pitch 1280, column 319 ends at 640 and is
        // drawn, while column 320 would end at 642 and is dropped.
        if (sx < 0 || sy < 0 || sx + t.scale > t.pitch / 2 || sy + t.scale > t.rows) return;
        for (std::int32_t j = 0; j < t.scale; ++j)
            for (std::int32_t i = 0; i < t.scale; ++i) screen(sx + i, sy + j, v);
    }
    void index(std::int32_t x, std::int32_t y, std::uint8_t i) { put(x, y, t.colour[i]); }
};

}  // namespace

void fli_ref_chunk(FliRefTarget& t, std::int32_t width, std::int32_t height, std::uint16_t type,
                   const std::vector<std::uint8_t>& data, std::uint16_t flags) {
    Ref r{t, width, height, data};
    switch (type) {
    case 12: {  // LC
        if (!r.has(4)) return;
        std::int32_t y = r.u16();
        const std::int32_t lines = r.u16();
        for (std::int32_t l = 0; l < lines; ++l, ++y) {
            if (y >= height || !r.has(1)) return;
            std::int32_t packets = r.u8(), x = 0;
            for (; packets > 0; --packets) {
                if (!r.has(2)) return;
                // The skip counts from where the previous packet stopped, not from the row's
                // start.
                x += r.u8();
                const auto n = static_cast<std::int8_t>(r.u8());
                if (n >= 0) {
                    if (x + n > width || !r.has(static_cast<std::size_t>(n))) return;
                    for (std::int32_t i = 0; i < n; ++i) r.index(x++, y, r.u8());
                } else {
                    // A negative n is a run: 0xFD is -3, so the next byte fills three pixels.
                    if (x - n > width || !r.has(1)) return;
                    const std::uint8_t v = r.u8();
                    for (std::int32_t i = 0; i < -n; ++i) r.index(x++, y, v);
                }
            }
        }
        return;
    }
    case 7: {  // SS2
        if (!r.has(2)) return;
        std::int32_t lines = r.u16(), y = 0;
        while (lines > 0) {
            if (!r.has(2)) return;
            const auto word = static_cast<std::int16_t>(r.u16());
            // Zero or negative words move down without using up a line: 0xFFFE is -2 and skips two
            // rows. Each still consumes two bytes, so a chunk of nothing but skips ends with its
            // data, and the clamp keeps y from growing past height.
            if (word <= 0) {
                y = std::min(y - word, height);
                continue;
            }
            if (y >= height) return;
            std::int32_t x = 0;
            for (std::int32_t p = 0; p < word; ++p) {
                if (!r.has(2)) return;
                x += r.u8();
                const auto n = static_cast<std::int8_t>(r.u8());
                if (n >= 0) {
                    // Counts here are in pairs of pixels, hence the doubling: n = 3 copies six
                    // bytes, n = -3 writes a, b three times.
                    if (x + 2 * n > width || !r.has(2 * static_cast<std::size_t>(n))) return;
                    for (std::int32_t i = 0; i < 2 * n; ++i) r.index(x++, y, r.u8());
                } else {
                    if (x - 2 * n > width || !r.has(2)) return;
                    const std::uint8_t a = r.u8(), b = r.u8();
                    for (std::int32_t i = 0; i < -n; ++i) {
                        r.index(x++, y, a);
                        r.index(x++, y, b);
                    }
                }
            }
            ++y;
            --lines;
        }
        return;
    }
    case 15:  // BRUN
        for (std::int32_t y = 0; y < height; ++y) {
            if (!r.has(1)) return;
            std::int32_t packets = r.u8(), x = 0;
            for (; packets > 0; --packets) {
                if (!r.has(1)) return;
                const auto n = static_cast<std::int8_t>(r.u8());
                // The sign means the opposite of the delta chunks: positive repeats one byte,
                // negative copies -n bytes.
                if (n >= 0) {
                    if (x + n > width || !r.has(1)) return;
                    const std::uint8_t v = r.u8();
                    for (std::int32_t i = 0; i < n; ++i) r.index(x++, y, v);
                } else {
                    if (x - n > width || !r.has(static_cast<std::size_t>(-n))) return;
                    for (std::int32_t i = 0; i < -n; ++i) r.index(x++, y, r.u8());
                }
            }
        }
        return;
    case 16:  // COPY: whole groups of four of each row
        for (std::int32_t y = 0; y < height; ++y) {
            if (!r.has(static_cast<std::size_t>(width))) return;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint8_t v = r.u8();
                // Leftover bytes are read but not drawn, keeping the cursor on the row boundary:
                // at width 10, pixels 8 and 9 keep their old value.
                if (x < width / 4 * 4) r.index(x, y, v);
            }
        }
        return;
    case 13:  // BLACK: raw 0, not colour 0
        if (flags & 0x01) return;
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) r.put(x, y, 0);
        return;
    // Colour and sound chunks end up here, so a caller can pass a frame's whole chunk list
    // unfiltered.
    default:
        return;
    }
}

}  // namespace orvane::test

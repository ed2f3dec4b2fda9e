// The 2-D writers, on any pixel type: 16-bit screens take a palette index
// through the HiColourTable, 8-bit screens the index itself. Every writer
// cuts what it is given to the canvas, so no caller's rectangle can reach
// past the surface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <span>

namespace orvane::blit {

// Inclusive bounds.
struct Rect {
    std::int32_t x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    bool empty() const { return x2 < x1 || y2 < y1; }
    std::int32_t width() const { return x2 - x1 + 1; }
    std::int32_t height() const { return y2 - y1 + 1; }
};

inline Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

// A surface's pixels in host memory, already checked to hold pitch x height
// bytes (the pitch in bytes).
template <class Pixel>
struct Canvas {
    std::uint8_t* base = nullptr;
    std::uint32_t pitch = 0;
    std::int32_t width = 0, height = 0;

    Rect bounds() const { return {0, 0, width - 1, height - 1}; }
    // Row y's first byte; pixels are stored through memcpy, so rows need not
    // be aligned for the pixel type.
    std::uint8_t* row(std::int32_t y) const { return base + static_cast<std::size_t>(y) * pitch; }
    Pixel get(std::int32_t x, std::int32_t y) const {
        Pixel p;
        std::memcpy(&p, base + static_cast<std::size_t>(y) * pitch + x * sizeof(Pixel), sizeof p);
        return p;
    }
    void put(std::int32_t x, std::int32_t y, Pixel p) const {
        std::memcpy(base + static_cast<std::size_t>(y) * pitch + x * sizeof(Pixel), &p, sizeof p);
    }
    // A run of n equal pixels from (x, y).
    void fill_row(std::int32_t x, std::int32_t y, std::int32_t n, Pixel p) const {
        fill_run(base + static_cast<std::size_t>(y) * pitch + x * sizeof(Pixel), static_cast<std::size_t>(n), p);
    }
    // Whether rows y1 to y2 of the whole width lie end to end, as one run.
    bool rows_in_one(const Rect& r) const {
        return r.x1 == 0 && r.x2 == width - 1 && pitch == static_cast<std::uint32_t>(width) * sizeof(Pixel);
    }
    // n equal pixels from `at`, at memset's pace.
    static void fill_run(std::uint8_t* at, std::size_t n, Pixel p) {
        if constexpr (sizeof(Pixel) == 1) {
            std::memset(at, p, n);
        } else {
            std::uint8_t bytes[sizeof p];
            std::memcpy(bytes, &p, sizeof p);
            if (std::all_of(bytes, bytes + sizeof p, [&](std::uint8_t b) { return b == bytes[0]; })) {
                std::memset(at, bytes[0], n * sizeof p);
                return;
            }
            // Two pixels a wide character where the run is aligned for
            // one: the library's wide fill stores as fast as its memset.
            if constexpr (sizeof p * 2 == sizeof(wchar_t)) {
                if (n > 0 && reinterpret_cast<std::uintptr_t>(at) % alignof(wchar_t) == sizeof p) {
                    std::memcpy(at, &p, sizeof p);
                    at += sizeof p;
                    --n;
                }
                if (reinterpret_cast<std::uintptr_t>(at) % alignof(wchar_t) == 0 && n >= 2) {
                    const Pixel two[2] = {p, p};
                    wchar_t w;
                    std::memcpy(&w, two, sizeof w);
                    std::wmemset(reinterpret_cast<wchar_t*>(at), w, n / 2);
                    if (n % 2 != 0) std::memcpy(at + (n - 1) * sizeof p, &p, sizeof p);
                    return;
                }
            }
            for (std::size_t i = 0; i < n; ++i) std::memcpy(at + i * sizeof p, &p, sizeof p);
        }
    }
};

// A palette index as a pixel of the screen.
template <class Pixel>
struct Colours {
    const std::uint16_t* hi = nullptr;  // the HiColourTable's 16-bit colours; unused on 8-bit screens
    Pixel operator()(std::uint8_t i) const {
        if constexpr (sizeof(Pixel) == 1) return i;
        else return static_cast<Pixel>(hi[i]);
    }
};

// Texels of palette indexes, row after row.
struct Texels {
    const std::uint8_t* data = nullptr;
    std::int32_t width = 0, height = 0;
    std::int32_t stride = 0;  // bytes from one row to the next
    std::uint8_t at(std::int32_t x, std::int32_t y) const { return data[static_cast<std::size_t>(y) * stride + x]; }
};

template <class Pixel>
void fill(const Canvas<Pixel>& c, const Rect& r, Pixel p) {
    const Rect d = intersect(r, c.bounds());
    if (d.empty()) return;
    if (c.rows_in_one(d)) {
        Canvas<Pixel>::fill_run(c.row(d.y1), static_cast<std::size_t>(d.width()) * d.height(), p);
        return;
    }
    for (std::int32_t y = d.y1; y <= d.y2; ++y) c.fill_row(d.x1, y, d.width(), p);
}

// Texels over 8-bit pixels, 0 leaving the pixel as it was. Every byte is
// stored, the old one where the texel is 0: a loop without branches, which
// the compiler widens.
inline void texels_over(std::uint8_t* out, const std::uint8_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = src[i];
        out[i] = v != 0 ? v : out[i];
    }
}

// n bytes read leftwards from `last`, eight at a time with their order
// swapped.
inline void reversed(std::uint8_t* out, const std::uint8_t* last, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, last - i - 7, sizeof w);
        w = __builtin_bswap64(w);
        std::memcpy(out + i, &w, sizeof w);
    }
    for (; i < n; ++i) out[i] = *(last - i);
}

// An unscaled image with its top left corner at (bx, by), cut to clip.
// Mirrored, a row is read from its right end. Transparent drawing skips
// texel 0. The row's texels are read with a step of +1 or -1; an opaque
// row of indexes on an 8-bit screen is the texels themselves.
template <class Pixel>
void image(const Canvas<Pixel>& c, const Texels& t, std::int32_t bx, std::int32_t by, const Rect& clip, bool mirror,
           bool opaque, Colours<Pixel> colours) {
    const Rect d = intersect(intersect(clip, c.bounds()), {bx, by, bx + t.width - 1, by + t.height - 1});
    if (d.empty()) return;
    const std::int32_t n = d.width();
    const std::int32_t first = mirror ? t.width - 1 - (d.x1 - bx) : d.x1 - bx;
    const std::ptrdiff_t step = mirror ? -1 : 1;
    for (std::int32_t y = d.y1; y <= d.y2; ++y) {
        const std::uint8_t* src = t.data + static_cast<std::size_t>(y - by) * t.stride + first;
        std::uint8_t* out = c.row(y) + static_cast<std::size_t>(d.x1) * sizeof(Pixel);
        if constexpr (sizeof(Pixel) == 1) {
            const auto count = static_cast<std::size_t>(n);
            if (!mirror && opaque) {
                std::memcpy(out, src, count);
            } else if (!mirror) {
                texels_over(out, src, count);
            } else if (opaque) {
                reversed(out, src, count);
            } else {
                // A loop stepping -1 is not widened: the row goes reversed
                // through a piece of the stack first.
                constexpr std::size_t kPiece = 256;
                std::uint8_t piece[kPiece];
                for (std::size_t done = 0; done < count; done += kPiece) {
                    const std::size_t m = std::min(kPiece, count - done);
                    reversed(piece, src - done, m);
                    texels_over(out + done, piece, m);
                }
            }
            continue;
        }
        if (opaque) {
            for (std::int32_t i = 0; i < n; ++i) {
                const Pixel p = colours(src[step * i]);
                std::memcpy(out + i * sizeof(Pixel), &p, sizeof p);
            }
        } else {
            for (std::int32_t i = 0; i < n; ++i) {
                const std::uint8_t v = src[step * i];
                if (v == 0) continue;
                const Pixel p = colours(v);
                std::memcpy(out + i * sizeof(Pixel), &p, sizeof p);
            }
        }
    }
}

// A scaling step: the source size over the shown size in 16.16 with an
// 8-bit fraction, its whole part kept to one byte. 0 when the shown size
// is 0, which draws nothing.
inline std::uint32_t scale_step(std::uint32_t source, std::uint32_t shown) {
    if (shown == 0) return 0;
    return (((source << 8) / shown) << 8) & 0x00FFFF00u;
}

// Scaled rows: box is where the source's first pixel lands and how far the
// shown image reaches; a pixel at (x, y) of the box shows source pixel
// ((x - box.x1) * hstep >> 16, (y - box.y1) * vstep >> 16), mirrored from
// the row's right end. Source pixels that read as 0 are not drawn; `read`
// gives a source pixel as the screen's pixel (false for 0).
template <class Pixel, class Read>
void scaled(const Canvas<Pixel>& c, std::int32_t src_w, std::int32_t src_h, const Rect& box, std::uint32_t hstep,
            std::uint32_t vstep, const Rect& clip, bool mirror, Read&& read) {
    const Rect d = intersect(intersect(clip, c.bounds()), box);
    for (std::int32_t y = d.y1; y <= d.y2; ++y) {
        const std::uint64_t row = static_cast<std::uint64_t>(y - box.y1) * vstep >> 16;
        if (row >= static_cast<std::uint64_t>(src_h)) break;
        std::uint8_t* out = c.row(y);
        std::uint64_t acc = static_cast<std::uint64_t>(d.x1 - box.x1) * hstep;
        for (std::int32_t x = d.x1; x <= d.x2; ++x, acc += hstep) {
            const std::uint64_t col = acc >> 16;
            if (col >= static_cast<std::uint64_t>(src_w)) break;
            const auto u = static_cast<std::int32_t>(mirror ? src_w - 1 - static_cast<std::int32_t>(col) : col);
            Pixel p;
            if (read(u, static_cast<std::int32_t>(row), p)) std::memcpy(out + x * sizeof(Pixel), &p, sizeof p);
        }
    }
}

// n bytes between two runs that do not overlap. The library's string move
// crawls, ten to twenty times slower, when the destination lies less than
// a cache line past the source in a page's terms, as two heap blocks side
// by side do (16 bytes of header apart): every load then waits on a store
// it only seems to hit. Copied from the top down in 16-byte vectors, the
// loads run below the stores they could be mistaken for.
inline void copy_apart(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    constexpr std::uintptr_t kPage = 4096, kLine = 64;
    const std::uintptr_t past = (reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from)) % kPage;
    if (past == 0 || past >= kLine) {
        std::memcpy(to, from, n);
        return;
    }
    using Vector = std::uint8_t __attribute__((vector_size(16)));
    std::size_t at = n;
    while (at >= kLine) {
        at -= kLine;
        Vector a, b, c, d;
        std::memcpy(&a, from + at, 16);
        std::memcpy(&b, from + at + 16, 16);
        std::memcpy(&c, from + at + 32, 16);
        std::memcpy(&d, from + at + 48, 16);
        std::memcpy(to + at, &a, 16);
        std::memcpy(to + at + 16, &b, 16);
        std::memcpy(to + at + 32, &c, 16);
        std::memcpy(to + at + 48, &d, 16);
    }
    std::memcpy(to, from, at);
}

// Rows of a rectangle from one canvas to another of the same pixels; where
// the two overlap (views of one surface, so of one pitch), each row is read
// before it is overwritten.
template <class Pixel>
void copy(const Canvas<Pixel>& dst, const Canvas<Pixel>& src, const Rect& r) {
    const Rect d = intersect(intersect(r, dst.bounds()), src.bounds());
    if (d.empty()) return;
    const std::size_t bytes = static_cast<std::size_t>(d.width()) * sizeof(Pixel);
    std::uint8_t* to = dst.row(d.y1) + d.x1 * sizeof(Pixel);
    const std::uint8_t* from = src.row(d.y1) + d.x1 * sizeof(Pixel);
    const auto t = reinterpret_cast<std::uintptr_t>(to), f = reinterpret_cast<std::uintptr_t>(from);
    if (dst.rows_in_one(d) && src.rows_in_one(d)) {
        const std::size_t all = bytes * static_cast<std::size_t>(d.height());
        if (t + all <= f || f + all <= t) copy_apart(to, from, all);
        else std::memmove(to, from, all);
        return;
    }
    // Bottom row first where the destination lies past the source.
    const bool up = t > f;
    for (std::int32_t i = 0; i < d.height(); ++i) {
        const auto y = static_cast<std::size_t>(up ? d.height() - 1 - i : i);
        std::memmove(to + y * dst.pitch, from + y * src.pitch, bytes);
    }
}

// The mouse pointer: 32 rows of 32 indexes, of which the top left w x h
// are the image.
inline constexpr std::int32_t kPointerSide = 32;

// What lies under the pointer: where, how much, and the pixels row after
// row (one value per pointer pixel).
template <class Pixel>
struct SaveUnder {
    std::uint16_t y = 0, x = 0, width = 0, height = 0;
    std::span<Pixel> pixels;  // room for 32 x 32
};

// The pointer at (px, py) in pointer pixels, each covering scale x scale
// canvas pixels, cut where it would pass limit_w or limit_h pointer pixels
// (and the canvas): saves what it covers into `save`, then draws every
// non-zero pointer pixel. A cut that leaves nothing saves and draws nothing.
template <class Pixel>
void pointer_stamp(const Canvas<Pixel>& c, std::span<const std::uint8_t> image, std::int32_t w, std::int32_t h,
                   std::int32_t px, std::int32_t py, std::int32_t scale, std::int32_t limit_w, std::int32_t limit_h,
                   SaveUnder<Pixel>& save, Colours<Pixel> colours) {
    w = std::clamp(w, 0, kPointerSide);
    h = std::clamp(h, 0, kPointerSide);
    limit_w = std::min(limit_w, c.width / scale);
    limit_h = std::min(limit_h, c.height / scale);
    save.x = static_cast<std::uint16_t>(px);
    save.y = static_cast<std::uint16_t>(py);
    save.width = static_cast<std::uint16_t>(std::clamp(limit_w - px, 0, w));
    save.height = static_cast<std::uint16_t>(std::clamp(limit_h - py, 0, h));
    for (std::int32_t j = 0; j < save.height; ++j)
        for (std::int32_t i = 0; i < save.width; ++i) {
            const std::int32_t x = (px + i) * scale, y = (py + j) * scale;
            save.pixels[j * save.width + i] = c.get(x, y);
            const std::uint8_t v = image[j * kPointerSide + i];
            if (v == 0) continue;
            for (std::int32_t dy = 0; dy < scale; ++dy)
                for (std::int32_t dx = 0; dx < scale; ++dx) c.put(x + dx, y + dy, colours(v));
        }
}

// Writes the saved pixels back where they were taken (what no longer lies
// on the canvas is dropped).
template <class Pixel>
void pointer_restore(const Canvas<Pixel>& c, const SaveUnder<Pixel>& save, std::int32_t scale) {
    for (std::int32_t j = 0; j < save.height; ++j)
        for (std::int32_t i = 0; i < save.width; ++i) {
            const std::int32_t x = (save.x + i) * scale, y = (save.y + j) * scale;
            const Pixel p = save.pixels[j * save.width + i];
            for (std::int32_t dy = 0; dy < scale && y + dy < c.height; ++dy)
                for (std::int32_t dx = 0; dx < scale && x + dx < c.width; ++dx) c.put(x + dx, y + dy, p);
        }
}

}  // namespace orvane::blit

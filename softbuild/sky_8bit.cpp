// The software build's panorama: the backdrop picture held in two 8-bit
// off-screen surfaces (its first 640 columns and the rest), blitted into
// the back buffer behind the 3-D view, with flat bands of its top and
// bottom colours above and below it. Without page flipping, or in the
// 320 x 200 mode, the engine's own 2-D sky draws it instead.
#include <algorithm>

#include "engine/image_item.h"
#include "host/alert.h"
#include "kernel/kernel.h"
#include "softbuild/display_8bit.h"
#include "softbuild/soft.h"

namespace orvane::host {

namespace {

constexpr std::uint16_t kFirstPart = 640;
constexpr std::uint32_t kNoBottom = 0x400;
constexpr std::uint8_t kImage8 = 1;

}  // namespace

std::int32_t Display8bit::skyload_8bit(std::uint32_t flags, Addr image) {
    namespace ii = ImageItem;
    sky_flags_ = flags;
    if (k_.page_flip == 0 || ddmode == 0) return 1;
    release_sky();
    if (image == 0) return 1;
    const Memory& m = k_.mem;
    if (!m.mapped(image, ii::kPixels) || m.get(image, ii::kind) != kImage8) return 1;
    const std::uint16_t w = m.get(image, ii::width), h = m.get(image, ii::height);
    const std::uint64_t bytes = std::uint64_t{w} * h;
    const std::uint16_t w1 = std::min(w, kFirstPart);
    const std::uint16_t w2 = w > kFirstPart ? static_cast<std::uint16_t>(w - kFirstPart) : 0;
    // The rows are copied from the item: all of them must lie in it.
    if (bytes == 0 || !m.mapped(image + ii::kPixels, static_cast<std::uint32_t>(bytes)) || !make(sky_[0], w1, h)) {
        alert("CreateSurface FAILED", ALERT_CONTINUE_ASK);
        return 1;
    }
    const std::uint8_t* src = m.bytes(image + ii::kPixels, static_cast<std::uint32_t>(bytes)).data();
    const auto copy = [&](DdSurface& s, std::uint16_t from) {
        Held held(s);
        std::uint8_t* out = k_.mem.bytes(s.pixels, s.pitch * s.height).data();
        for (std::uint32_t y = 0; y < h; ++y)
            std::copy_n(src + std::size_t{y} * w + from, s.width, out + std::size_t{y} * s.pitch);
    };
    copy(sky_[0], 0);
    if (w2 > 0) {
        if (make(sky_[1], w2, h)) copy(sky_[1], kFirstPart);
        else alert("CreateSurface FAILED", ALERT_CONTINUE_ASK);
    }
    sky_width_ = w;
    sky_height_ = h;
    top_colour_ = src[0];
    bottom_colour_ = src[(std::size_t{h} - 1) * w];
    return 1;
}

void Display8bit::colour_fill(DdSurface& dst, DdRect r, std::uint8_t colour) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min<std::int32_t>(r.right, dst.width);
    r.bottom = std::min<std::int32_t>(r.bottom, dst.height);
    if (!dst.live || r.right <= r.left || r.bottom <= r.top) return;
    Held held(dst);
    std::uint8_t* out = k_.mem.bytes(dst.pixels, dst.pitch * dst.height).data();
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        std::fill_n(out + static_cast<std::size_t>(y) * dst.pitch + r.left, r.right - r.left, colour);
}

void Display8bit::sky_copy(DdSurface& dst, DdSurface& src, std::int32_t col, std::int32_t n, std::int32_t x,
                           std::int32_t y, std::int32_t row, std::int32_t h) {
    if (n <= 0 || h <= 0) return;
    blit(dst, {x, y, x + n, y + h}, src, {col, row, col + n, row + h});
}

// a: the columns from the start column b to the panorama's right edge (or
// to the window's); c: the panorama's top row on the screen; the rest the
// clip window, inclusive.
std::int32_t Display8bit::skyparam_8bit(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t x1,
                                        std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    if (k_.page_flip == 0 || ddmode == 0) return 0;
    DDunlockbac();
    DdSurface& s1 = sky_[0];
    DdSurface& s2 = sky_[1];
    if (!s1.live || back_ == nullptr || !back_->live) return 0;
    DdSurface& dst = *back_;
    const std::int32_t w1 = s1.width, h = s1.height;
    // Above the panorama: its top colour, down to the window's last row.
    if (c > y1) colour_fill(dst, {x1, y1, x2 + 1, std::min<std::int32_t>(c, y2 + 1)}, top_colour_);
    const std::int32_t top = std::max(c, y1);
    const std::int32_t rows = std::min<std::int32_t>(y2, c + h - 1) - top + 1;
    const std::int32_t s0 = c < y1 ? y1 - c : 0;
    if (rows > 0) {
        if (a > 0) {
            if (b < w1) sky_copy(dst, s1, b, a + b > w1 ? w1 - b : a, x1, top, s0, rows);
            if (a + b > w1 && s2.live) {
                if (b < w1) sky_copy(dst, s2, 0, a + b - w1, x1 + w1 - b, top, s0, rows);
                else sky_copy(dst, s2, b - w1, a, x1, top, s0, rows);
            }
        }
        // The window's columns past the panorama's right edge start again
        // from its first column.
        const std::int32_t r = x2 - x1 + 1 - a;
        if (r > 0) {
            sky_copy(dst, s1, 0, std::min(r, w1), x1 + a, top, s0, rows);
            if (r > w1 && s2.live) sky_copy(dst, s2, 0, r - w1, x1 + a + w1, top, s0, rows);
        }
    }
    if (!(sky_flags_ & kNoBottom) && y2 + 1 - (c + h) > 0)
        colour_fill(dst, {x1, std::max<std::int32_t>(c + h, y1), x2 + 1, y2 + 1}, bottom_colour_);
    return 1;
}

bool Display8bit::skyparam(const SkyParam& p) {
    return skyparam_8bit(p.first_width, p.start_column, p.top, p.x1, p.y1, p.x2, p.y2) != 0;
}

}  // namespace orvane::host

namespace orvane {

void skyload_8bit(Kernel& k, std::uint32_t flags, std::uint32_t image) {
    if (host::Display8bit* d = host::display_8bit_of(k)) d->skyload_8bit(flags, image);
}

}  // namespace orvane

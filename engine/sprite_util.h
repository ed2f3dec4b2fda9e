// What the 2-D writers share: surfaces as canvases, the locks of the two
// screens for a scope, the pointer lock taken inside the engine.
#pragma once

#include <algorithm>
#include <thread>

#include "engine/blit.h"
#include "engine/image_item.h"
#include "engine/sprite.h"
#include "kernel/kernel.h"

namespace orvane {

// A surface's pixels checked once for pitch x height bytes; an empty canvas
// when there are none or they are not all mapped.
template <class Pixel>
blit::Canvas<Pixel> spr_canvas(Kernel& k, Addr pixels, std::uint32_t pitch, std::uint16_t width,
                               std::uint16_t height) {
    if (pixels == 0 || width == 0 || height == 0) return {};
    // A pitch narrower than the row would make rows overlap: the row is cut.
    const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width, pitch / sizeof(Pixel)));
    if (w == 0) return {};
    const std::uint64_t bytes = static_cast<std::uint64_t>(pitch) * (height - 1) + w * sizeof(Pixel);
    if (bytes > UINT32_MAX || !k.mem.mapped(pixels, static_cast<std::uint32_t>(bytes))) return {};
    const auto view = k.mem.bytes(pixels, static_cast<std::uint32_t>(bytes));
    return {view.data(), pitch, w, height};
}

template <class Pixel>
blit::Canvas<Pixel> target_canvas(Kernel& k) {
    const Surface& t = k.target;
    return spr_canvas<Pixel>(k, t.pixels, t.pitch ? t.pitch : k.logical.pitch, t.width, t.height);
}

template <class Pixel>
blit::Canvas<Pixel> logical_canvas(Kernel& k) {
    return spr_canvas<Pixel>(k, k.logical.pixels, k.logical.pitch, k.logical.width, k.logical.height);
}

// The display at `pixels` (a lock's answer) with the recorded size and pitch.
template <class Pixel>
blit::Canvas<Pixel> physical_canvas(Kernel& k, Addr pixels) {
    return spr_canvas<Pixel>(k, pixels, k.physical.pitch, k.physical.width, k.physical.height);
}

// Locks the work screen and makes it the current target, wherever the lock
// puts it; the caller unlocks it (WorkScreenLock does for a scope).
inline Surface& spr_lock_work_screen(Kernel& k) {
    if (const Addr p = k.host.display->locklog()) k.logical.pixels = p;
    Surface& t = k.target;
    t.pixels = k.logical.pixels;
    t.pitch = k.logical.pitch;
    t.width = k.logical.width;
    t.height = k.logical.height;
    return t;
}

// The work screen locked for a scope: its pointer becomes the current
// target's.
class WorkScreenLock {
public:
    explicit WorkScreenLock(Kernel& k) : k_(k) { spr_lock_work_screen(k); }
    ~WorkScreenLock() { k_.host.display->unlocklog(); }
    WorkScreenLock(const WorkScreenLock&) = delete;
    WorkScreenLock& operator=(const WorkScreenLock&) = delete;

private:
    Kernel& k_;
};

// The display locked for a scope. A host without a display answers 0 and
// leaves nothing to draw on. The pointer is not republished here: the timer
// thread locks the display too, and only the main thread writes the
// display's record.
class DisplayLock {
public:
    explicit DisplayLock(Kernel& k) : k_(k), pixels_(k.host.display->lockphy()) {}
    ~DisplayLock() {
        if (pixels_ != 0) k_.host.display->unlockphy();
    }
    Addr pixels() const { return pixels_; }
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;

private:
    Kernel& k_;
    Addr pixels_;
};

// n bytes of texels at `at` (row length `stride`), or an empty view when
// they are not all mapped.
inline blit::Texels bare_texels(Kernel& k, Addr at, std::int32_t w, std::int32_t h, std::int32_t stride) {
    if (w <= 0 || h <= 0 || stride < w) return {};
    const std::uint64_t n = static_cast<std::uint64_t>(stride) * (h - 1) + w;
    if (n > UINT32_MAX || !k.mem.mapped(at, static_cast<std::uint32_t>(n))) return {};
    return {k.mem.bytes(at, static_cast<std::uint32_t>(n)).data(), w, h, stride};
}

// An image item of kind 1 whose texels lie in mapped memory; an empty view
// for any other.
inline blit::Texels spr_image_texels(Kernel& k, Addr image) {
    const Memory& m = k.mem;
    if (image == 0 || !m.mapped(image, ImageItem::kPixels) || m.get(image, ImageItem::kind) != ImageItem::KIND_8BIT)
        return {};
    const std::int32_t w = m.get(image, ImageItem::width), h = m.get(image, ImageItem::height);
    return bare_texels(k, image + ImageItem::kPixels, w, h, w);
}

}  // namespace orvane

// The mouse pointer: its 32 x 32 image, drawn onto the display by the
// timer thread, and stamped into the work screen around a screen copy so
// that the copy shows it. One save-under record serves both; the pointer
// lock keeps the two threads off it at the same time.
#include <algorithm>

#include "engine/image_item.h"
#include "engine/sprite_state.h"
#include "engine/sprite_util.h"
#include "kernel/input_state.h"
#include "kernel/variant.h"

namespace orvane {

namespace {

constexpr std::uint32_t kPointerBytes = blit::kPointerSide * blit::kPointerSide;

template <class Pixel>
blit::SaveUnder<Pixel> save_record(SpriteState& s) {
    blit::SaveUnder<Pixel> r;
    r.x = s.save_x;
    r.y = s.save_y;
    r.width = s.save_w;
    r.height = s.save_h;
    if constexpr (sizeof(Pixel) == 1) r.pixels = s.save8;
    else r.pixels = s.save16;
    return r;
}

template <class Pixel>
void keep_record(SpriteState& s, const blit::SaveUnder<Pixel>& r) {
    s.save_x = r.x;
    s.save_y = r.y;
    s.save_w = r.width;
    s.save_h = r.height;
}

// Saves under and draws the pointer on a canvas (the display with its
// 320-wide modes doubled, or the work screen).
template <class Pixel>
void stamp(Kernel& k, const blit::Canvas<Pixel>& c, bool display) {
    SpriteState& s = *k.spr;
    blit::SaveUnder<Pixel> r = save_record<Pixel>(s);
    std::int32_t scale = 1, limit_w = c.width, limit_h = c.height;
    if (display && k.lores) {
        scale = 2;
        limit_h = c.height / 2;
        // The 320-wide modes cut at the recorded width less 320; a cut that
        // comes to nothing or less is no cut.
        limit_w = k.page_flip == 1 ? k.physical.width / 2 : k.physical.width - 320;
        if (limit_w <= 0) limit_w = c.width;
    }
    const ColourSwap::Hold colours(s.colours);
    const std::span<const std::uint8_t> image = k.mem.bytes(k.core.pointer_image, kPointerBytes);
    blit::pointer_stamp(c, image, s.pointer_w, s.pointer_h, k.input->pointer_x.load(std::memory_order_relaxed),
                        k.input->pointer_y.load(std::memory_order_relaxed), scale, limit_w, limit_h, r,
                        blit::Colours<Pixel>{colours->table.colour.data()});
    keep_record(s, r);
}

template <class Pixel>
void unstamp(Kernel& k, const blit::Canvas<Pixel>& c, bool display) {
    SpriteState& s = *k.spr;
    blit::pointer_restore(c, save_record<Pixel>(s), display && k.lores ? 2 : 1);
}

template <class Pixel>
void on_display(Kernel& k, bool draw) {
    DisplayLock lock(k);
    const blit::Canvas<Pixel> c = physical_canvas<Pixel>(k, lock.pixels());
    if (c.base == nullptr) return;
    if (draw) stamp(k, c, true);
    else unstamp(k, c, true);
}

template <class Pixel>
void on_work_screen(Kernel& k, bool draw) {
    WorkScreenLock lock(k);
    const blit::Canvas<Pixel> c = logical_canvas<Pixel>(k);
    if (c.base == nullptr) return;
    if (draw) stamp(k, c, false);
    else unstamp(k, c, false);
}

// The pointer lock, taken here for the shape change: the timer's redraw
// must not read a half-copied image.
class ShapeLock {
public:
    explicit ShapeLock(Kernel& k) : k_(k) {
        for (std::uint8_t free = 0xFF;
             !k.input->pointer_lock.compare_exchange_strong(free, 0, std::memory_order_acquire); free = 0xFF)
            k.host.timer->spin();
    }
    ~ShapeLock() { k_.input->pointer_lock.store(0xFF, std::memory_order_release); }
    ShapeLock(const ShapeLock&) = delete;
    ShapeLock& operator=(const ShapeLock&) = delete;

private:
    Kernel& k_;
};

}  // namespace

void spr_load_pointer(Kernel& k, Addr image) {
    Memory& m = k.mem;
    if (!m.mapped(image, ImageItem::kPixels) || m.get(image, ImageItem::kind) != ImageItem::KIND_8BIT) return;
    const std::int32_t w = m.get(image, ImageItem::width), h = m.get(image, ImageItem::height);
    const blit::Texels t = bare_texels(k, image + ImageItem::kPixels, w, h, w);
    ShapeLock lock(k);
    SpriteState& s = *k.spr;
    m.fill(k.core.pointer_image, 0, kPointerBytes);
    // The buffer holds 32 x 32: a larger image keeps its top left corner.
    s.pointer_w = static_cast<std::uint16_t>(t.data ? std::min(w, blit::kPointerSide) : 0);
    s.pointer_h = static_cast<std::uint16_t>(t.data ? std::min(h, blit::kPointerSide) : 0);
    const std::span<std::uint8_t> buf = m.bytes(k.core.pointer_image, kPointerBytes);
    for (std::int32_t y = 0; y < s.pointer_h; ++y)
        std::copy_n(t.data + static_cast<std::size_t>(y) * t.stride, s.pointer_w,
                    buf.begin() + y * blit::kPointerSide);
}

template <class Pixel>
void spr_draw_pointer_as(Kernel& k) {
    on_display<Pixel>(k, true);
}

template <class Pixel>
void spr_restore_pointer_as(Kernel& k) {
    on_display<Pixel>(k, false);
}

template <class Pixel>
void spr_stamp_pointer_as(Kernel& k) {
    on_work_screen<Pixel>(k, true);
}

template <class Pixel>
void spr_unstamp_pointer_as(Kernel& k) {
    on_work_screen<Pixel>(k, false);
}

template void spr_draw_pointer_as<std::uint8_t>(Kernel&);
template void spr_draw_pointer_as<std::uint16_t>(Kernel&);
template void spr_restore_pointer_as<std::uint8_t>(Kernel&);
template void spr_restore_pointer_as<std::uint16_t>(Kernel&);
template void spr_stamp_pointer_as<std::uint8_t>(Kernel&);
template void spr_stamp_pointer_as<std::uint16_t>(Kernel&);
template void spr_unstamp_pointer_as<std::uint8_t>(Kernel&);
template void spr_unstamp_pointer_as<std::uint16_t>(Kernel&);

}  // namespace orvane

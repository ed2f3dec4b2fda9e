#include "host/present.h"

#include <optional>

#include "engine/sprite_util.h"
#include "kernel/debug.h"
#include "kernel/input.h"

namespace orvane {

namespace {

blit::Rect current_rect(const Kernel& k) {
    const Rect16& r = k.copy_rect;
    return {r.x1, r.y1, r.x2, r.y2};
}

// Both screens locked, the rows copied from one to the other.
template <class Pixel>
void copy_rows(Kernel& k, bool to_display) {
    WorkScreenLock work(k);
    DisplayLock display(k);
    if (display.pixels() == 0) return;
    k.physical.pixels = display.pixels();
    const blit::Canvas<Pixel> logical = logical_canvas<Pixel>(k), physical = physical_canvas<Pixel>(k, display.pixels());
    if (logical.base == nullptr || physical.base == nullptr) return;
    if (to_display) blit::copy(physical, logical, current_rect(k));
    else blit::copy(logical, physical, current_rect(k));
}

}  // namespace

template <class Pixel>
void blit_present_rect_as(Kernel& k) {
    ProfileScope section(*k.debug, ProfSection::ScreenCopy);
    // The timer's redraw keeps off the save-under from before the stamp to
    // after the unstamp; a hidden pointer needs no lock.
    std::optional<PointerLock> lock;
    bool stamped = false;
    if (key_pointer_shown(k)) {
        lock.emplace(k);
        if (key_pointer_shown(k) && key_pointer_overlaps_clip(k)) {
            spr_stamp_pointer_as<Pixel>(k);
            stamped = true;
        }
    }
    const Rect16& r = k.copy_rect;
    if (!k.host.display->fentotv(r.x1, r.y1, r.x2, r.y2)) copy_rows<Pixel>(k, true);
    if (stamped) spr_unstamp_pointer_as<Pixel>(k);
}

template <class Pixel>
void blit_copy_rect_as(Kernel& k) {
    ProfileScope section(*k.debug, ProfSection::ScreenCopy);
    const Rect16& r = k.copy_rect;
    if (!k.host.display->tvtofen(r.x1, r.y1, r.x2, r.y2)) copy_rows<Pixel>(k, false);
}

// The page shown by the flip carries the pointer as a copied rectangle
// does; the saved pixels then go into the new back page, which is the work
// screen from now on.
template <class Pixel>
void blit_flip_as(Kernel& k) {
    std::optional<PointerLock> lock;
    bool stamped = false;
    if (key_pointer_shown(k)) {
        lock.emplace(k);
        if (key_pointer_shown(k)) {
            spr_stamp_pointer_as<Pixel>(k);
            stamped = true;
        }
    }
    if (const Addr p = k.host.display->fliptv()) k.logical.pixels = p;
    if (stamped) spr_unstamp_pointer_as<Pixel>(k);
}

template void blit_present_rect_as<std::uint8_t>(Kernel&);
template void blit_present_rect_as<std::uint16_t>(Kernel&);
template void blit_copy_rect_as<std::uint8_t>(Kernel&);
template void blit_copy_rect_as<std::uint16_t>(Kernel&);
template void blit_flip_as<std::uint8_t>(Kernel&);
template void blit_flip_as<std::uint16_t>(Kernel&);

void blit_present_rect(Kernel& k) { blit_present_rect_as<std::uint16_t>(k); }
void blit_copy_rect(Kernel& k) { blit_copy_rect_as<std::uint16_t>(k); }

void blit_flip(Kernel& k) { blit_flip_as<std::uint16_t>(k); }

}  // namespace orvane

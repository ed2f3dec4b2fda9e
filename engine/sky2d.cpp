// The sky of a 3-D screen: a panorama image scrolled by the camera's
// heading and set on a horizon row by the camera's pitch, with bands of its
// top and bottom colours above and below it.
#include <algorithm>

#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "engine/sprite_state.h"
#include "engine/sprite_util.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/program.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"

namespace orvane {

namespace {

// These flags share backdrop_flags with the horizon mode, which takes the low byte, so they start
// at bit 8.
constexpr std::uint16_t B_ALIGN4 = 0x100, B_DOUBLE = 0x200, B_NO_BOTTOM = 0x400;

// The sky image of the screen's owner entity; 0 with error 47 reported when
// the owner is not alive, 0 alone for an item it does not have.
Addr sky_image(Kernel& k, Addr screen) {
    Memory& m = k.mem;
    const std::uint16_t handle = m.get(screen, Screen::backdrop_owner);
    // A handle is a byte offset into the arena's table, so it must be a whole multiple of the
    // entry size. The index is checked against the range in use before the entry's type and pool
    // are read; the && order keeps a bad handle from reading outside the table.
    const bool alive = handle % Handle::kSize == 0 && handle / Handle::kSize >= Handle::FIRST_FREE &&
                       handle / Handle::kSize < k.arena.count &&
                       m.get(k.arena.table + handle, Handle::type) == Handle::T_ENTITY &&
                       m.get(k.arena.table + handle, Handle::pool) != Handle::POOL_FREE;
    if (!alive) {
        con_report_error(k, KernelError::SkyEntityKilled);
        return 0;
    }
    const Addr program = m.get(mem_object(k, k.arena.table + handle), Entity::program);
    const std::uint16_t n = m.get(screen, Screen::backdrop_item);
    if (program == 0 || n >= m.get(program, Program::item_count)) return 0;
    // A slot holds a signed 32-bit offset relative to its own address: a slot at 0x1000 holding
    // 0x200 gives an image at 0x1200.
    const Addr slot = program + Program::kSlots + 4 * static_cast<Addr>(n);
    return slot + static_cast<Addr>(m.s32(slot));
}

// The row a camera-space point projects to.
std::int32_t project_row(const Memory& m, Addr screen, const MtxPoint& p) {
    return mtx_project_to_screen(m, screen, p[0], p[1], p[2]).y;
}

// The camera's fields that a horizon computation sets to 0 for its call.
struct CameraZeroing {
    bool x = false, y = false, z = false, ax = false, ay = false, az = false;
};

// Transforms p from the screen's space to object 0 with the chosen camera fields zeroed in the
// screen's own record. All six are saved before the first write and put back after the call, so
// the camera is unchanged on return.
MtxPoint camera_to_world(Kernel& k, Addr screen, const MtxPoint& p, CameraZeroing zero) {
    Memory& m = k.mem;
    const std::int32_t x = m.get(screen, Screen::cam_x), y = m.get(screen, Screen::cam_y), z = m.get(screen, Screen::cam_z);
    const std::int16_t ax = m.get(screen, Screen::cam_ax), ay = m.get(screen, Screen::cam_ay),
                       az = m.get(screen, Screen::cam_az);
    if (zero.x) m.set(screen, Screen::cam_x, 0);
    if (zero.y) m.set(screen, Screen::cam_y, 0);
    if (zero.z) m.set(screen, Screen::cam_z, 0);
    if (zero.ax) m.set(screen, Screen::cam_ax, std::int16_t{0});
    if (zero.ay) m.set(screen, Screen::cam_ay, std::int16_t{0});
    if (zero.az) m.set(screen, Screen::cam_az, std::int16_t{0});
    const MtxPoint q = mtx_point_obj_to_obj(m, *k.mtx, screen, 0, p);
    m.set(screen, Screen::cam_x, x);
    m.set(screen, Screen::cam_y, y);
    m.set(screen, Screen::cam_z, z);
    m.set(screen, Screen::cam_ax, ax);
    m.set(screen, Screen::cam_ay, ay);
    m.set(screen, Screen::cam_az, az);
    return q;
}

// Modes 1 and 2 project a point at the backdrop distance; any other mode scales the pitch
// linearly. The projecting modes leave k.mtx->mode at 0, and the caller must restore it.
std::int32_t horizon(Kernel& k, Addr screen, std::uint8_t mode) {
    Memory& m = k.mem;
    const std::int32_t distance = m.get(screen, Screen::backdrop_value);
    if (mode == 2) {
        k.mtx->mode = 0;
        // Only cam_z and cam_ax still act on the point, so neither heading nor position along x
        // and y moves the horizon.
        return project_row(m, screen, camera_to_world(k, screen, {0, distance, 0}, {.x = true, .y = true, .ay = true, .az = true}));
    }
    if (mode == 1) {
        k.mtx->mode = 0;
        const MtxPoint base = camera_to_world(k, screen, {0, 0, 0}, {.z = true, .ax = true, .ay = true});
        // Added as unsigned so that a large distance wraps instead of overflowing a signed
        // integer.
        const std::int32_t y = static_cast<std::int32_t>(static_cast<std::uint32_t>(base[1]) + static_cast<std::uint32_t>(distance));
        return project_row(m, screen, camera_to_world(k, screen, {0, y, 0}, {.x = true, .y = true, .ay = true, .az = true}));
    }
    // The first product wraps to 32 bits, the second is taken in 64. With distance 16, cam_ax 1024
    // and proj_v 2560: 16384 * 2560 >> 22 = 10 rows below centre_y.
    const auto pitch = static_cast<std::int32_t>(static_cast<std::uint32_t>(distance) *
                                                 static_cast<std::uint32_t>(static_cast<std::int32_t>(m.get(screen, Screen::cam_ax))));
    return static_cast<std::int32_t>((static_cast<std::int64_t>(pitch) * m.get(screen, Screen::proj_v)) >> 22) +
           m.get(screen, Screen::centre_y);
}

// start is the panorama column at clip.x1, not at the first column drawn. If the canvas cuts off
// the window's left edge, the columns skipped are added: clip.x1 -8, d.x1 0 and start 100 begin at
// column 108.
template <class Pixel>
void draw_rows(const blit::Canvas<Pixel>& c, const blit::Texels& t, const blit::Rect& clip, std::int32_t top,
               std::int32_t start, bool doubled, bool bottom_band, blit::Colours<Pixel> colours) {
    const blit::Rect d = intersect(clip, c.bounds());
    if (d.empty()) return;
    const std::int32_t z = doubled ? 2 : 1;
    const std::int32_t panorama = t.width * z, tall = t.height * z;
    // Each band is one flat colour, taken from the leftmost texel of the image's top or bottom
    // row.
    const Pixel above = colours(t.at(0, 0)), below = colours(t.at(0, t.height - 1));
    for (std::int32_t y = d.y1; y <= d.y2; ++y) {
        if (y < top) {
            c.fill_row(d.x1, y, d.width(), above);
            continue;
        }
        if (y >= top + tall) {
            if (bottom_band) c.fill_row(d.x1, y, d.width(), below);
            continue;
        }
        const std::int32_t v = (y - top) / z;
        std::uint8_t* out = c.row(y);
        // From the start column to the row's end, then again from its start:
        // a panorama narrower than the window wraps as often as it needs.
        std::int32_t u = (start + (d.x1 - clip.x1)) % panorama;
        // u counts screen columns, so a doubled panorama shows each texel for two values of u.
        for (std::int32_t x = d.x1; x <= d.x2; ++x) {
            const Pixel p = colours(t.at(u / z, v));
            std::memcpy(out + x * sizeof(Pixel), &p, sizeof p);
            if (++u == panorama) u = 0;
        }
    }
}

}  // namespace

template <class Pixel>
void spr_draw_sky_as(Kernel& k, Addr screen) {
    Memory& m = k.mem;
    ProfileScope section(*k.debug, ProfSection::Sprites2D);
    const std::uint16_t cache_mode = k.mtx->mode;
    // Puts the matrix mode back on every way out, the early returns included, since horizon may
    // have changed it.
    struct Restore {
        Kernel& k;
        std::uint16_t mode;
        ~Restore() { k.mtx->mode = mode; }
    } restore{k, cache_mode};

    const ScrRect& cw = k.scr->clip_window;
    const blit::Rect clip{cw.x1, cw.y1, cw.x2, cw.y2};
    if (clip.empty()) return;
    const Addr image = sky_image(k, screen);
    const blit::Texels t = spr_image_texels(k, image);
    // A panorama of width 0 has no column to start from.
    if (t.data == nullptr) return;

    const std::uint16_t word = m.get(screen, Screen::backdrop_flags);
    const bool doubled = (word & B_DOUBLE) != 0;
    const std::int32_t z = doubled ? 2 : 1;
    std::int32_t top = horizon(k, screen, static_cast<std::uint8_t>(word)) - m.get(image, ImageItem::hot_y) * z;
    // A doubled texel covers two rows from an even one.
    if (doubled) top &= ~1;
    const std::int32_t panorama = t.width * z;
    const std::int32_t heading = m.get(screen, Screen::cam_az) >> 4;
    // With clip.x1 and hot_x 0, cam_az 4096 gives heading 256, and a backdrop_width of 640 scrolls
    // by 640 columns: start is -640. In a panorama of 512 the remainder is -128, which the next
    // lines bring to 384.
    std::int32_t start = clip.x1 + m.get(image, ImageItem::hot_x) * z -
                         ((heading * m.get(screen, Screen::backdrop_width)) >> 8);
    start %= panorama;
    // The remainder keeps the sign of start, and a negative column would index before the image.
    if (start < 0) start += panorama;
    if (word & B_ALIGN4) start &= ~3;
    if (doubled) start &= ~1;
    // The columns up to the first wrap, for the display's parameters only; draw_rows finds its own
    // wraps.
    std::int32_t first = std::min(panorama - start, clip.width());
    if (doubled) first &= ~1;

    // top is clamped to fit its 16-bit field, while draw_rows below gets the full value.
    const SkyParam param{static_cast<std::int16_t>(first), static_cast<std::int16_t>(start),
                         static_cast<std::int16_t>(std::clamp(top, -32768, 32767)), cw.x1, cw.y1, cw.x2, cw.y2, image};
    // A display that returns true here ends the call, and no pixels are written by draw_rows.
    if (k.host.display->skyparam(param)) return;

    // Held until the function ends, because draw_rows reads through a raw pointer into this table.
    const ColourSwap::Hold colours(k.spr->colours);
    draw_rows(target_canvas<Pixel>(k), t, clip, top, start, doubled, (word & B_NO_BOTTOM) == 0,
              blit::Colours<Pixel>{colours->table.colour.data()});
}

// The template's body is in this source file, so a caller elsewhere can link only to the pixel
// types instantiated here.
template void spr_draw_sky_as<std::uint8_t>(Kernel&, Addr);
template void spr_draw_sky_as<std::uint16_t>(Kernel&, Addr);


}  // namespace orvane

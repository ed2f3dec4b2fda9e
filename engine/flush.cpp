/*
 * Draws the polygons filed in the face buckets for one screen through the program's 3D backend.
 * g3_flush_frame gathers the shading tables, fog, target and focal values into one G3Frame, then
 * walks the buckets between the backend's begin and end. Each record the walk yields goes through
 * g3_draw_polygon, which has g3_polygon_of turn it into a G3Polygon for the backend. The screen
 * flushed last stays in the FlushState, because a later screen may borrow its tables. The
 * remaining functions edit single records in place or empty the buckets.
 */
#include "engine/flush.h"

#include <algorithm>
#include <vector>

#include "engine/bucket_walk.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/flush_state.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/image_item.h"
#include "engine/lighting.h"
#include "engine/shape_item.h"
#include "engine/spans.h"
#include "kernel/arena.h"
#include "kernel/kernel.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"

namespace orvane {

std::unique_ptr<FlushState> g3_new_flush_state() { return std::make_unique<FlushState>(); }

namespace {

namespace SM = ShapeMaterial;

constexpr std::uint16_t kShadowFlags = 0x0003;  // on receivers, on the ground plane

// The colour tables, the second set and the fog of the chosen screen; false
// when it has no tables, and then nothing is drawn.
bool set_tables(Kernel& k, const FlushState& fs, G3Frame& f, Addr screen) {
    Memory& m = k.mem;
    Addr chosen = screen;
    // A screen with T_FOG_OFF takes the tables of the screen flushed before it, or its own while
    // last_screen is 0.
    if ((m.get(screen, Screen::table_flags) & Screen::T_FOG_OFF) && fs.last_screen != 0) chosen = fs.last_screen;
    // The screen names its block by its handle: the arena moves the block.
    const Addr rec = scr_tables_record(k, chosen);
    if (rec == 0) return false;
    const Addr block = mem_block(k, rec);
    const std::uint32_t n = m.get(chosen, Screen::shade_levels);
    // The screen's figure is capped by the handle's size and a negative one counts as 0, so
    // tables_end cannot pass what the handle records.
    const std::uint32_t table_size = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(std::max(0, m.get(chosen, Screen::table_size))), m.get(rec, Handle::size));
    const bool two_sets = m.get(chosen, Screen::table_flags) & Screen::T_DOUBLE;
    f.shade_table = block + kBlendBytes;
    f.tables_end = block + table_size;
    f.second_set = static_cast<std::uint32_t>(m.get(chosen, Screen::renderer_table_size));
    f.two_sets = two_sets;
    // With 32 shade levels this is 33 * 256 = 8448 bytes, and the stride below is 34 * 256 = 8704.
    f.remap_row = (n + 1) * 256;
    // Each fog level is a set of N + 2 rows after the blend table; the
    // block says how many levels it holds.
    const std::uint32_t stride = (n + 2) * 256;
    const std::uint32_t set_bytes = two_sets ? table_size / 2 : table_size;
    // The size test comes first because the subtraction is unsigned and would wrap for a set
    // smaller than the blend table. A partial level is dropped: 20000 bytes of rows at a stride of
    // 8704 make 2 levels.
    f.fog_levels = set_bytes > static_cast<std::uint32_t>(kBlendBytes)
                       ? std::max<std::uint32_t>(1, (set_bytes - kBlendBytes) / stride)
                       : 1;
    f.fog_scale = 0;
    if (m.get(screen, Screen::fog_ramp) != 0) {
        // The fog's own screen gives its distances; a far distance below 3
        // leaves no fog range to divide by, and no fog.
        const std::uint32_t far = static_cast<std::uint32_t>(m.get(screen, Screen::far));
        f.fog_stride = stride;
        // A far distance of 3000 starts the fog at 1000, leaves a range of 2000 and gives a scale
        // of 720896 / 2000 - 1 = 359.
        f.fog_start = far / 3;
        const std::uint32_t range = far - far / 3;
        if (far >= 3 && range != 0) f.fog_scale = 0xB0000u / range - 1;
    }
    return true;
}

}  // namespace

void g3_flush_frame(Kernel& k, Addr screen) {
    Memory& m = k.mem;
    FlushState& fs = *k.flush;
    if (m.get(screen, Screen::render_flags) & kShadowFlags) g3_draw_shadows(k, screen);
    G3Frame f;
    if (!set_tables(k, fs, f, screen)) return;
    // Must follow set_tables, which reads the previous screen from here. A flush that found no
    // tables leaves the old value standing.
    fs.last_screen = screen;
    f.screen = screen;
    // -1 means no background colour; a real one is packed as 0xRRGGBB and so is never negative.
    f.background = (m.get(screen, Screen::options) & Screen::O_NO_CLEAR)
                       ? -1
                       : static_cast<std::int32_t>((std::uint32_t{m.get(screen, Screen::bg_red)} << 16) |
                                                   (std::uint32_t{m.get(screen, Screen::bg_green)} << 8) |
                                                   m.get(screen, Screen::bg_blue));
    f.render_flags = k.frame3d->render_flags;
    f.target = k.target.pixels;
    f.pitch = k.target.pitch ? k.target.pitch : k.logical.pitch;
    f.width = k.target.width;
    f.height = k.target.height;
    const ScrRect& r = k.scr->draw_rect;
    f.draw = {r.x1, r.y1, r.x2, r.y2};
    f.mip_factor = k.frame3d->mip_factor;
    f.focal_x16 = k.g3->focal_x16;
    f.focal_y16 = k.g3->focal_y16;

    const G3Backend& be = *k.variant->backend3d;
    be.begin(k, f);
    const FaceState& st = *k.g3;
    g3_walk_buckets(st, true, [&](std::uint32_t b) {
        g3_walk_bucket(m, st, b, [&](Addr rec) {
            // The result is dropped and the callback answers true either way, so a polygon left
            // undrawn has no say in the walk.
            g3_draw_polygon(k, be, f, rec);
            return true;
        });
        return true;
    });
    be.end(k, f);
}

std::optional<G3Polygon> g3_polygon_of(const Kernel& k, Addr record) {
    const Memory& m = k.mem;
    if (m.get(record, FaceRecord::facflag) & ShapeFace::F_SHADOW_ONLY) return std::nullopt;
    G3Polygon p{.record = record, .mode = m.get(record, FaceRecord::facdmode)};
    const Addr mat = m.get(record, FaceRecord::factex);
    // Without a material or texture only the record and its mode are filled in; the other fields
    // keep their defaults.
    if (mat == 0 || SM::texture_of(m, mat) == 0) return p;
    if (const std::int32_t speed = m.get(mat, SM::scroll_speed); speed != 0) {
        // Only the low bits matter: texture coordinates wrap.
        p.scroll_u = static_cast<std::int32_t>((static_cast<std::uint32_t>(k.frame3d->scroll_x * speed) >> 4) +
                                               static_cast<std::uint32_t>(m.get(mat, SM::txposx)));
        p.scroll_v = static_cast<std::int32_t>((static_cast<std::uint32_t>(k.frame3d->scroll_z * speed) >> 4) +
                                               static_cast<std::uint32_t>(m.get(mat, SM::txposy)));
        // The byte is signed: 2 gives 0x200000, and 0xFF is -1 and gives -0x100000. The shift is
        // done unsigned to keep the negative case well defined.
        p.scroll_shift = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::int8_t>(m.get(mat, SM::scroll_scale))) << 20);
        // Only the polygon's copy of the mode changes; the record keeps its own bits.
        p.mode = static_cast<std::uint16_t>(
            (p.mode & ~std::uint16_t{RenderFlags::PIXEL_LIGHT | RenderFlags::PERSPECTIVE}) | G3Polygon::MODE_SCROLL);
    }
    p.repeat_shift = m.get(mat, SM::repeat_shift);
    p.mip_byte = m.get(mat, SM::scroll_scale);
    return p;
}

bool g3_draw_polygon(Kernel& k, const G3Backend& be, const G3Frame& f, Addr record) {
    const std::optional<G3Polygon> p = g3_polygon_of(k, record);
    if (!p) return false;
    Memory& m = k.mem;
    const Addr mat = m.get(record, FaceRecord::factex);
    if (mat != 0 && SM::texture_of(m, mat) != 0 && (m.get(mat, SM::flags) & SM::MF_CONSTANT_COLOUR)) {
        const std::uint32_t colour = k.flush->constant_colour;
        // The colour is written into the record itself, where it stays after the draw. All four
        // corner slots are filled, for a triangle too.
        for (int c = 0; c < 4; ++c) {
            const Addr v = record + FaceRecord::corner(c);
            m.set(v, ScreenVertex::red, static_cast<std::uint8_t>(colour >> 16));
            m.set(v, ScreenVertex::green, static_cast<std::uint8_t>(colour >> 8));
            m.set(v, ScreenVertex::blue, static_cast<std::uint8_t>(colour));
        }
    }
    return be.draw(k, f, *p);
}

// An image that is not 8-bit loses TEXTURED, an opaque one gains OPAQUE with nothing cleared, and
// the others trade OPAQUE for TEXTURED.
std::uint16_t g3_image_mode(const Memory& m, Addr image, std::uint16_t mode) {
    if (m.get(image, ImageItem::kind) != ImageItem::KIND_8BIT)
        return static_cast<std::uint16_t>(mode & ~RenderFlags::TEXTURED);
    if (m.get(image, ImageItem::flags) & ImageItem::F_OPAQUE) return mode | RenderFlags::OPAQUE;
    return static_cast<std::uint16_t>((mode & ~RenderFlags::OPAQUE) | RenderFlags::TEXTURED);
}

void g3_fix_render_flags(Memory& m, Addr record) {
    const Addr img = m.get(record, FaceRecord::facbmp);
    if (img == 0) return;
    m.set(record, FaceRecord::facdmode,
          static_cast<std::uint8_t>(g3_image_mode(m, img, m.get(record, FaceRecord::facdmode))));
}

// Pushes the corners away from the polygon's centre, changing y as well as x. With the centre at
// (100, 100) and an amount of 4, a corner at (140, 120) has offsets 40 and 20: x moves by 4 to
// 144, y by 4 * 20 / 40 = 2 to 122.
void g3_grow_polygon_x(Memory& m, Addr record, std::int32_t amount) {
    std::int32_t sx = 0, sy = 0;
    for (int c = 0; c < 4; ++c) {
        sx += m.get(record + FaceRecord::corner(c), ScreenVertex::x);
        sy += m.get(record + FaceRecord::corner(c), ScreenVertex::y);
    }
    const std::int32_t cx = sx >> 2, cy = sy >> 2;
    const Addr first = record + FaceRecord::corner(0);
    const std::int32_t first_y = m.get(first, ScreenVertex::y);
    const int corners = (m.get(record, FaceRecord::facflag) & ShapeFace::F_QUAD) ? 4 : 3;
    for (int c = 0; c < corners; ++c) {
        const Addr v = record + FaceRecord::corner(c);
        const std::int32_t x = m.get(v, ScreenVertex::x), y = m.get(v, ScreenVertex::y);
        const std::int32_t dx = x - cx, dy = y - cy;
        if (dx == 0 && dy == 0) continue;
        const std::int64_t ax = dx < 0 ? -std::int64_t{dx} : dx, ay = dy < 0 ? -std::int64_t{dy} : dy;
        // The divisor below is the larger offset, which cannot be 0 once corners lying on the
        // centre have been skipped.
        const bool along_x = ax > ay || (ax == ay && dy >= 0);
        // Outward along the line from the centroid: the larger offset moves
        // by the amount, the other in proportion.
        std::int32_t nx = x, ny = y;
        if (along_x) {
            const std::int64_t step = dx > 0 ? amount : -amount;
            nx += static_cast<std::int32_t>(step);
            ny += static_cast<std::int32_t>(step * dy / dx);
        } else {
            const std::int64_t step = dy > 0 ? amount : -amount;
            ny += static_cast<std::int32_t>(step);
            nx += static_cast<std::int32_t>(step * dx / dy);
        }
        m.set(v, ScreenVertex::x, nx);
        m.set(v, ScreenVertex::y, ny);
    }
    // Replaces the y the loop gave the first corner, counting from the value saved before it; x
    // keeps the loop's result.
    m.set(first, ScreenVertex::y, first_y - amount);
}

// Clears only the groups marked in use, 16 buckets each, so group 2 covers buckets 32 to 47.
// Whatever files a record must mark its group, or the stale address outlives this call.
void g3_forget_polygons(FaceState& st) {
    for (std::uint32_t g = 0; g < FaceState::kGroups; ++g) {
        if (!st.groups[g]) continue;
        std::fill_n(st.buckets.begin() + g * 16, 16, Addr{0});
        st.groups[g] = 0;
    }
    st.pool = 0;
    st.filed = static_cast<std::uint32_t>(WorkBuffer::kPoolRecords);
}

}  // namespace orvane

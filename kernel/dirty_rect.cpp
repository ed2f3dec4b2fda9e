// The display pass and its dirty rectangles: at each frame's end every
// screen of the display list is brought up to date, the frame period is
// waited for, and only the changed parts of the work screen are redrawn and
// presented. FENLIST gathers those parts as 16-pixel-aligned rectangles:
// each changed 2-D object adds its old and new rectangle, each drawn 3-D
// screen its whole clip rectangle.
#include <algorithm>
#include <vector>

#include "engine/flush.h"
#include "engine/frame_setup.h"
#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "engine/sprite.h"
#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/font.h"
#include "kernel/input.h"
#include "kernel/kernel.h"
#include "kernel/net.h"
#include "kernel/obj.h"
#include "kernel/palette.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "kernel/vm.h"
#include "sound/sound_obj.h"

namespace orvane {

namespace {

// The block a 3-D screen holds while its objects go through the pipeline,
// for the pipeline's per-model marks.
constexpr std::uint32_t kScratchBytes = 518000;
// Parent chains are words scripts can write: a longer one is cut there.
constexpr int kMaxParents = 256;
constexpr std::uint8_t kNotDrawn = 0x10 | Obj::DF_RELOAD;

bool hidden(const Memory& m, Addr sc) { return m.get(sc, Screen::flags) & Screen::F_HIDDEN; }
bool is_3d(const Memory& m, Addr sc) { return sc != 0 && m.get(sc, Screen::type) == Screen::TYPE_3D; }

ScrRect clip_of(const Memory& m, Addr sc) {
    return {m.get(sc, Screen::clip_x1), m.get(sc, Screen::clip_y1), m.get(sc, Screen::clip_x2),
            m.get(sc, Screen::clip_y2)};
}

std::uint32_t area_of(const ScrRect& r) {
    return std::uint32_t{static_cast<std::uint16_t>(r.x2 - r.x1)} * static_cast<std::uint16_t>(r.y2 - r.y1);
}

ScrRect union_of(const ScrRect& a, const ScrRect& b) {
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

bool contains(const ScrRect& outer, const ScrRect& r) {
    return outer.x1 <= r.x1 && outer.x2 >= r.x2 && outer.y1 <= r.y1 && outer.y2 >= r.y2;
}

// The clip window and the draw rectangle both become r, as they are.
void set_window_and_draw_rect(Kernel& k, const ScrRect& r) {
    ScreenState& s = *k.scr;
    s.clip_window = r;
    s.draw_rect = r;
    s.draw_width = static_cast<std::int16_t>(r.x2 - r.x1 + 1);
    s.draw_height = static_cast<std::int16_t>(r.y2 - r.y1 + 1);
    s.draw_rect_nonempty = true;
}

// The objects of a screen's scene ring from the head to the tail, the
// sentinels left out.
std::vector<Addr> scene_objects(Kernel& k, Addr sc) {
    const Addr scene = k.mem.get(sc, Screen::scene);
    if (scene == 0) return {};
    std::vector<Addr> out = obj_ring_nodes(k, scene);
    std::erase_if(out, [&](Addr n) { return n == scene + Scene::kHead || n == scene + Scene::kTail; });
    return out;
}

bool drawable(std::uint8_t kind) {
    return kind == Obj::K_IMAGE || kind == Obj::K_SPRITE || kind == Obj::K_TEXT || kind == Obj::K_BLANK ||
           kind == Obj::K_IMAGE_PTR;
}

std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t scaled(std::int32_t v, std::uint16_t scale) {
    return static_cast<std::int32_t>((std::int64_t{v} * scale) >> 8);
}

// A full list loses no area: the rectangle goes into the record whose union
// with it grows least rather than being dropped (a dropped 3-D record would
// lose the whole view); the report is made once until the list is emptied.
std::uint32_t overflow_target(Kernel& k, const ScrRect& r) {
    ScreenState& s = *k.scr;
    if (!s.fenlist_reported) {
        s.fenlist_reported = true;
        con_report_error(k, KernelError::FenlistOverflow);
    }
    std::uint32_t best = 0;
    std::uint64_t least = UINT64_MAX;
    for (std::uint32_t i = 0; i < k.fenlist_count; ++i) {
        const DirtyRect& d = s.fenlist[i];
        const std::uint64_t growth = std::uint64_t{area_of(union_of(d.rect, r))} - d.area;
        if (growth < least) {
            least = growth;
            best = i;
        }
    }
    return best;
}

// A 3-D screen's clip rectangle, appended for the end-of-frame redraw.
void add_3d_record(Kernel& k, Addr sc) {
    if (!scr_has_area(k, sc)) return;
    k.scr->owner = sc;
    scr_dirty_store(k, k.fenlist_count, clip_of(k.mem, sc), kGroup3d);
}

}  // namespace

// --- the screen copies ----------------------------------------------------------

namespace {

// The screen copies work on the current rectangle: the clip window.
void set_copy_rect(Kernel& k) {
    const ScrRect& w = k.scr->clip_window;
    k.copy_rect = {w.x1, w.y1, w.x2, w.y2};
}

void present_clip_window(Kernel& k) {
    set_copy_rect(k);
    k.variant->screen->present_rect(k);
}

void copy_back_clip_window(Kernel& k) {
    set_copy_rect(k);
    k.variant->screen->copy_rect(k);
}

}  // namespace

// --- the frame's end ----------------------------------------------------------------

void scr_display_frame(Kernel& k) {
    // An error raised during the pass names no entity.
    k.cur_entity = 0;
    if (spr_take_full_redraw(k)) k.scr->redraw_all = true;
    pal_frame_hand_over(k);
    scr_frame_draw_screens(k, scr_draw_screen);
    scr_frame_wait(k);
    scr_frame_present(k, nullptr);
    scr_frame_end(k);
}

void scr_frame_draw_screens(Kernel& k, void (*draw)(Kernel& k, Addr screen)) {
    Memory& m = k.mem;
    if (k.duel_mode == 1) net_sync_send(k, 1);
    key_poll_joysticks(k);
    k.target = k.logical;
    for (const Addr sc : scr_display_list(k))
        if (!hidden(m, sc) || (m.get(sc, Screen::render_flags) & Screen::R_DRAW_HIDDEN)) draw(k, sc);
}

void scr_frame_wait(Kernel& k) {
    // The frame period is a byte: a period of 0 never waits.
    const auto period = static_cast<std::uint8_t>(k.frame_period);
    while (period > k.frame_ticks.load()) k.host.timer->wait();
    k.frame_ticks.store(0);
    key_poll_joysticks(k);
}

void scr_frame_present(Kernel& k, void (*before_present)(Kernel& k)) {
    ScreenState& s = *k.scr;
    // An empty list presents nothing and keeps a full redraw asked for.
    if (k.fenlist_count == 0) {
        if (before_present != nullptr) before_present(k);
    } else {
        scr_dirty_redraw(k);
        if (before_present != nullptr) before_present(k);
        scr_dirty_present(k);
        key_poll_joysticks(k);
        s.redraw_all = false;
        if (k.page_flip) {
            k.variant->screen->flip(k);
            scr_dirty_copy(k);
        }
        scr_dirty_init(k);
    }
    // Polygons left unflushed now belong to no rectangle of a later frame.
    s.pending_3d = 0;
}

void scr_frame_end(Kernel& k) {
    k.mtx->mode = k.mtx->between_frames ? 2 : 0;
    ++k.frame_count;
    vm_frame_meter_update(k);
    con_debug_keys(k);
    // The 320-wide modes present every frame.
    if (k.lores) k.variant->screen->flip(k);
    // Waits for another player's synchronisation message.
    if (k.duel_mode == 1) net_sync_result(k);
    if (k.on_frame_end) k.on_frame_end(k);
}

void scr_draw_screen(Kernel& k, Addr sc) { scr_draw_screen_as(k, sc, nullptr); }

void scr_draw_3d_screen(Kernel& k, Addr sc) { scr_draw_3d_screen_as(k, sc, nullptr); }

void scr_draw_screen_as(Kernel& k, Addr sc, ScrBackgroundStep background) {
    Memory& m = k.mem;
    m.set(sc, Screen::transform_slot, std::uint16_t{0});
    if (m.get(sc, Screen::follow_flags) != 0) scr_follow_entity(k, sc);
    if (k.scr->redraw_all || (m.get(sc, Screen::flags) & Screen::F_MOVED)) scr_mark_scene_changed(k, sc);
    if (is_3d(m, sc)) {
        scr_draw_3d_screen_as(k, sc, background);
    } else {
        // Only placed here: the drawing is the end-of-frame redraw's.
        k.scr->clip_window = clip_of(m, sc);
        for (const Addr obj : scene_objects(k, sc)) {
            const std::uint8_t state = m.get(obj, Obj::state), kind = m.get(obj, Obj::kind);
            if (!(state & (Obj::S_CHANGED | Obj::S_NEW))) continue;
            if (kind == Obj::K_BOX || (m.get(obj, Obj::draw_flags) & kNotDrawn)) continue;
            // A sound object has no rectangle: its update is all it gets.
            if (kind == Obj::K_SOUND) {
                obj_sound_update(k, obj);
                continue;
            }
            if (!(state & Obj::S_NEW)) scr_dirty_add_object(k, obj, sc);
            scr_object_rect(k, obj, sc);
            scr_resort_object(k, obj, sc);
            scr_dirty_add_object(k, obj, sc);
            m.set(obj, Obj::state, static_cast<std::uint8_t>(state & ~(Obj::S_CHANGED | Obj::S_NEW)));
        }
    }
    m.set(sc, Screen::flags, static_cast<std::uint8_t>(m.get(sc, Screen::flags) & ~Screen::F_MOVED));
}

void scr_draw_3d_screen_as(Kernel& k, Addr sc, ScrBackgroundStep background) {
    ScreenState& s = *k.scr;
    Memory& m = k.mem;
    // The depth buckets hold one screen's polygons: those of an earlier
    // screen still waiting are drawn before this frame empties them, rather
    // than lost.
    if (s.pending_3d != 0 && s.pending_3d != sc) {
        set_window_and_draw_rect(k, clip_of(m, s.pending_3d));
        scr_flush_3d_screen(k, s.pending_3d);
    }
    set_window_and_draw_rect(k, clip_of(m, sc));
    k.target.pixels = k.logical.pixels;
    k.target.width = k.logical.width;
    k.target.pitch = k.logical.pitch;

    // Without its block the pipeline cannot run: the arena has reported
    // why, and the screen keeps its last picture for this frame.
    const Alloc scratch = mem_alloc(k, kScratchBytes, Handle::T_WORK);
    if (scratch.record == 0) return;
    s.scratch = scratch.record;
    g3_begin_frame(k, sc);
    const bool shown = !hidden(m, sc) && scr_has_area(k, sc);
    s.pending_3d = shown ? sc : 0;
    if (m.get(sc, Screen::backdrop_flags) != 0) k.variant->draw2d->draw_sky(k, sc);
    else if (background != nullptr) background(k, sc);
    for (const Addr obj : scene_objects(k, sc))
        if (!(m.get(obj, Obj::draw_flags) & kNotDrawn)) g3_draw_scene_object(k, obj, sc);
    s.scratch = 0;
    mem_free(k, scratch.record);
    if (!shown) return;

    const std::vector<Addr> list = scr_display_list(k);
    const auto at = std::find(list.begin(), list.end(), sc);
    if (at != list.end() && at + 1 != list.end() && is_3d(m, *(at + 1)) && !hidden(m, *(at + 1)))
        scr_flush_3d_screen(k, sc);
    // Its rectangle is added in both cases: flushed at once, it is still
    // copied to the display at the frame's end (and not flushed again).
    add_3d_record(k, sc);
}

void scr_flush_3d_screen(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    const std::int16_t x2 = m.get(sc, Screen::clip_x2), y2 = m.get(sc, Screen::clip_y2);
    const std::int16_t width = m.get(sc, Screen::target_x2);
    // The area the view drew: its own rectangle inside the clip window, not
    // the 2-D rectangles merged around it, which the copy back must still
    // bring into the new back page.
    const ScrRect& w = k.scr->clip_window;
    const ScrRect clip = clip_of(m, sc);
    k.scr->copy_area_3d = {std::max(w.x1, clip.x1), std::max(w.y1, clip.y1), std::min(w.x2, clip.x2),
                           std::min(w.y2, clip.y2)};
    k.scr->pending_3d = 0;
    g3_flush_frame(k, sc);
    m.set(sc, Screen::clip_x2, x2);
    m.set(sc, Screen::clip_y2, y2);
    m.set(sc, Screen::target_x2, width);
}

void scr_follow_entity(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    const auto handle = static_cast<std::int16_t>(m.get(sc, Screen::follow_handle));
    if (handle <= 0) return;
    const Addr rec = ent_handle_record(k, static_cast<std::uint32_t>(handle));
    if (rec == 0) return;
    const Addr own = mem_object(k, rec) + Entity::kOwnObj;
    const std::uint8_t follow = m.get(sc, Screen::follow_flags);
    bool moved = false;
    if (follow & 1) {
        const Field<std::int32_t> cam[] = {Screen::cam_x, Screen::cam_y, Screen::cam_z};
        const Field<std::int32_t> pos[] = {Obj::x, Obj::y, Obj::z};
        const Field<std::int32_t> off[] = {Screen::follow_x, Screen::follow_y, Screen::follow_z};
        for (int i = 0; i < 3; ++i) {
            std::int32_t v = wrap_add(m.get(own, pos[i]), m.get(sc, off[i]));
            if (i == 2) v = wrap_add(v, k.col->walk_height);
            moved |= v != m.get(sc, cam[i]);
            m.set(sc, cam[i], v);
        }
    }
    if (follow & 2) {
        const Field<std::int16_t> cam[] = {Screen::cam_ax, Screen::cam_ay, Screen::cam_az};
        const Field<std::int16_t> ang[] = {Obj::ax, Obj::ay, Obj::az};
        const Field<std::int16_t> off[] = {Screen::follow_ax, Screen::follow_ay, Screen::follow_az};
        for (int i = 0; i < 3; ++i) {
            auto v = static_cast<std::int16_t>(m.get(own, ang[i]) + m.get(sc, off[i]));
            if (i == 0) v = static_cast<std::int16_t>(v + k.col->walk_pitch);
            moved |= v != m.get(sc, cam[i]);
            m.set(sc, cam[i], v);
        }
    }
    if (moved) m.set(sc, Screen::flags, static_cast<std::uint8_t>(m.get(sc, Screen::flags) | Screen::F_MOVED));
}

void scr_mark_scene_changed(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    for (const Addr obj : scene_objects(k, sc))
        m.set(obj, Obj::state, static_cast<std::uint8_t>(m.get(obj, Obj::state) | Obj::S_CHANGED));
}

// --- placing an object ------------------------------------------------------------

void scr_object_rect(Kernel& k, Addr obj, Addr sc) {
    Memory& m = k.mem;
    std::int32_t px = m.get(obj, Obj::x), py = m.get(obj, Obj::y), pz = m.get(obj, Obj::z);
    Addr parent = m.get(obj, Obj::parent);
    for (int i = 0; parent != 0 && i < kMaxParents && m.mapped(parent, Obj::kSize); ++i) {
        px = wrap_add(px, m.get(parent, Obj::x));
        py = wrap_add(py, m.get(parent, Obj::y));
        pz = wrap_add(pz, m.get(parent, Obj::z));
        parent = m.get(parent, Obj::parent);
    }
    const std::int32_t x = wrap_add(px, -m.get(sc, Screen::cam_x)) >> 6;
    const std::int32_t y = wrap_add(py, -m.get(sc, Screen::cam_y)) >> 6;
    const std::int32_t z = wrap_add(pz, -m.get(sc, Screen::cam_z)) >> 6;
    std::int32_t sx = x, sy = y, depth = z;
    switch (m.get(sc, Screen::type)) {
        case 1: sy = -z, depth = y; break;
        case 2: sy = -y, depth = -z; break;
        case 3: sy = -(y + z), depth = y; break;
        case 4: sx = x - y, sy = -(x + y + z), depth = x + y; break;
        default: break;
    }
    m.set(obj, Obj::depth, static_cast<std::int16_t>(depth));
    const std::uint16_t scale = m.get(obj, Obj::scale);
    if (scale != 0x100) {
        sx = scaled(sx, scale);
        sy = scaled(sy, scale);
    }
    sx += m.get(sc, Screen::centre_x);
    sy += m.get(sc, Screen::centre_y);

    std::int32_t w = 0, h = 0;
    const std::uint8_t kind = m.get(obj, Obj::kind);
    if (kind == Obj::K_TEXT) {
        const std::uint8_t font = m.get(obj, Obj::font);
        if (font < Font::kCount && m.get(k.statics.font_table + font * Font::kSize, Font::glyphs) != 0) {
            scr_measure_text_object(k, obj, static_cast<std::int16_t>(sx), static_cast<std::int16_t>(sy));
            return;
        }
    } else if (kind == Obj::K_IMAGE || kind == Obj::K_SPRITE) {
        const Addr slot = m.get(obj, Obj::item);
        const Addr image = slot != 0 && m.mapped(slot, 4) ? slot + static_cast<Addr>(m.s32(slot)) : 0;
        if (image != 0 && m.mapped(image, ImageItem::kPixels)) {
            std::int32_t hx = m.get(image, ImageItem::hot_x), hy = m.get(image, ImageItem::hot_y);
            w = m.get(image, ImageItem::width);
            h = m.get(image, ImageItem::height);
            if (scale != 0x100) {
                hx = scaled(hx, scale);
                hy = scaled(hy, scale);
                w = scaled(w, scale);
                h = scaled(h, scale);
            }
            sx -= hx;
            sy -= hy;
        }
    } else if (kind == Obj::K_BLANK || kind == Obj::K_IMAGE_PTR) {
        w = m.get(obj, Obj::screen_w);
        h = m.get(obj, Obj::screen_h);
    }
    m.set(obj, Obj::screen_w, static_cast<std::uint16_t>(w));
    m.set(obj, Obj::screen_h, static_cast<std::uint16_t>(h));
    m.set(obj, Obj::rect_x1, static_cast<std::int16_t>(sx));
    m.set(obj, Obj::rect_y1, static_cast<std::int16_t>(sy));
    m.set(obj, Obj::rect_x2, static_cast<std::int16_t>(sx + w - 1));
    m.set(obj, Obj::rect_y2, static_cast<std::int16_t>(sy + h - 1));
}

void scr_measure_text_object(Kernel& k, Addr obj, std::int16_t x, std::int16_t y) {
    Memory& m = k.mem;
    // The measure starts from the point.
    for (const auto f : {Obj::rect_x1, Obj::rect_x2}) m.set(obj, f, x);
    for (const auto f : {Obj::rect_y1, Obj::rect_y2}) m.set(obj, f, y);
    const TextSize size = spr_measure_text(k, obj);
    const auto w = static_cast<std::uint16_t>(size.width), h = static_cast<std::uint16_t>(size.line_height);
    m.set(obj, Obj::screen_w, w);
    m.set(obj, Obj::screen_h, h);
    std::int32_t x1 = x;
    const std::uint8_t layout = m.get(obj, Obj::text_layout);
    if (layout == 0xFF) x1 = x - w;
    else if (layout != 0) x1 = x - w / 2;
    m.set(obj, Obj::rect_x1, static_cast<std::int16_t>(x1));
    m.set(obj, Obj::rect_x2, static_cast<std::int16_t>(x1 + w - 1));
    m.set(obj, Obj::rect_y1, y);
    m.set(obj, Obj::rect_y2, static_cast<std::int16_t>(y + h - 1));
}

void scr_resort_object(Kernel& k, Addr obj, Addr sc) {
    Memory& m = k.mem;
    const Addr scene = m.get(sc, Screen::scene);
    if (scene == 0) return;
    // Only an object whose ring is whole from the head to the tail, and
    // whose neighbours name it, is moved: the links are words scripts can
    // write.
    const Addr tail = scene + Scene::kTail;
    const std::vector<Addr> nodes = obj_ring_nodes(k, scene);
    if (nodes.empty() || nodes.back() != tail || std::find(nodes.begin(), nodes.end(), obj) == nodes.end()) return;
    const Addr prev = m.get(obj, Obj::ring_prev), next = m.get(obj, Obj::ring_next);
    if (!m.mapped(prev, Obj::kSize) || !m.mapped(next, Obj::kSize) || m.get(prev, Obj::ring_next) != obj ||
        m.get(next, Obj::ring_prev) != obj)
        return;
    m.set(prev, Obj::ring_next, next);
    m.set(next, Obj::ring_prev, prev);

    const std::int16_t depth = m.get(obj, Obj::depth);
    const std::uint8_t priority = m.get(obj, Obj::priority);
    Addr before = tail;
    for (std::size_t i = 1; i + 1 < nodes.size(); ++i) {
        const Addr n = nodes[i];
        if (n == obj || (m.get(n, Obj::state) & Obj::S_NEW) || !drawable(m.get(n, Obj::kind))) continue;
        const std::int16_t nd = m.get(n, Obj::depth);
        const std::uint8_t np = m.get(n, Obj::priority);
        if (nd < depth || (nd == depth && (np < priority || (np == priority && n < obj)))) {
            before = n;
            break;
        }
    }
    const Addr after = m.get(before, Obj::ring_prev);
    m.set(after, Obj::ring_next, obj);
    m.set(obj, Obj::ring_prev, after);
    m.set(obj, Obj::ring_next, before);
    m.set(before, Obj::ring_prev, obj);
}

// --- FENLIST ------------------------------------------------------------------------

void scr_dirty_init(Kernel& k) {
    k.fenlist_count = 0;
    k.scr->fenlist_reported = false;
}

void scr_dirty_add_object(Kernel& k, Addr obj, Addr sc) {
    Memory& m = k.mem;
    ScreenState& s = *k.scr;
    s.owner = sc;
    ScrRect r{m.get(obj, Obj::rect_x1), m.get(obj, Obj::rect_y1), m.get(obj, Obj::rect_x2),
              m.get(obj, Obj::rect_y2)};
    if (!scr_clip_align_rect(k, r)) return;
    const auto group = static_cast<std::int16_t>(m.get(obj, Obj::group));
    std::uint32_t target = k.fenlist_count;
    if (group > 0) {
        target = scr_dirty_find_group(k, group);
    } else {
        const std::uint64_t area = area_of(r);
        std::uint32_t best = UINT32_MAX;
        for (std::uint32_t i = 0; i < k.fenlist_count; ++i) {
            const DirtyRect& d = s.fenlist[i];
            if (contains(d.rect, r)) return;
            const std::uint32_t u = area_of(union_of(d.rect, r));
            if (u < best && u <= d.area + area) {
                best = u;
                target = i;
            }
        }
    }
    scr_dirty_store(k, target, r, group);
}

void scr_dirty_store(Kernel& k, std::uint32_t target, ScrRect r, std::int16_t group) {
    ScreenState& s = *k.scr;
    const bool flat = group != kGroup3d;
    if (target >= k.fenlist_count) {
        if (k.fenlist_count < kFenlistRecords) {
            s.fenlist[k.fenlist_count++] = {r, area_of(r), group, s.owner, flat};
            return;
        }
        target = overflow_target(k, r);
    }
    DirtyRect& d = s.fenlist[target];
    d.rect = union_of(d.rect, r);
    d.area = area_of(d.rect);
    d.flat = d.flat || flat;
    // A 2-D rectangle merged into a 3-D screen's record leaves it that
    // screen's, so that the redraw still flushes the screen's polygons; one
    // merged into a record of a positive group leaves it that group's, so
    // that the group's next rectangle still finds it.
    if (d.group == kGroup3d && flat) return;
    if (d.group <= 0 || !flat) d.group = group;
    d.screen = s.owner;
}

std::uint32_t scr_dirty_find_group(Kernel& k, std::int16_t group) {
    for (std::uint32_t i = 0; i < k.fenlist_count; ++i)
        if (k.scr->fenlist[i].group == group) return i;
    return k.fenlist_count;
}

void scr_dirty_redraw(Kernel& k) {
    ScreenState& s = *k.scr;
    for (std::uint32_t i = 0; i < k.fenlist_count; ++i) {
        s.owner = s.fenlist[i].screen;
        s.clip_window = s.fenlist[i].rect;
        scr_redraw_rect(k);
    }
}

void scr_dirty_present(Kernel& k) {
    ScreenState& s = *k.scr;
    if (k.page_flip) return;
    for (std::uint32_t i = 0; i < k.fenlist_count; ++i) {
        s.clip_window = s.fenlist[i].rect;
        present_clip_window(k);
    }
    // The frame reaches the screen once, not once for each rectangle; the
    // 320-wide modes show it at their flip.
    if (!k.lores) k.host.display->show();
}

namespace {

// The parts of r that lie outside the rectangle cut (at most four).
std::vector<ScrRect> outside(const ScrRect& r, const ScrRect& cut) {
    if (cut.x1 > r.x2 || cut.x2 < r.x1 || cut.y1 > r.y2 || cut.y2 < r.y1) return {r};
    std::vector<ScrRect> out;
    if (cut.y1 > r.y1) out.push_back({r.x1, r.y1, r.x2, static_cast<std::int16_t>(cut.y1 - 1)});
    if (cut.y2 < r.y2) out.push_back({r.x1, static_cast<std::int16_t>(cut.y2 + 1), r.x2, r.y2});
    const std::int16_t y1 = std::max(r.y1, cut.y1), y2 = std::min(r.y2, cut.y2);
    if (cut.x1 > r.x1) out.push_back({r.x1, y1, static_cast<std::int16_t>(cut.x1 - 1), y2});
    if (cut.x2 < r.x2) out.push_back({static_cast<std::int16_t>(cut.x2 + 1), y1, r.x2, y2});
    return out;
}

// A 2-D screen's part of the rectangle being redrawn: its background and
// its objects, each clipped to that part.
void redraw_flat(Kernel& k, Addr sc, const ScrRect& part) {
    Memory& m = k.mem;
    const Draw2D& d = *k.variant->draw2d;
    k.scr->clip_window = part;
    k.copy_rect = {part.x1, part.y1, part.x2, part.y2};
    if (!(m.get(sc, Screen::options) & Screen::O_NO_CLEAR)) d.clear_background(k, m.get(sc, Screen::background_index));
    for (const Addr obj : scene_objects(k, sc))
        if (m.get(obj, Obj::depth) >= 0 && !(m.get(obj, Obj::state) & Obj::S_NEW) &&
            !(m.get(obj, Obj::draw_flags) & kNotDrawn))
            d.draw_object(k, obj, sc);
}

}  // namespace

void scr_redraw_rect(Kernel& k) {
    Memory& m = k.mem;
    ScreenState& s = *k.scr;
    const ScrRect window = s.clip_window;
    const std::vector<Addr> list = scr_display_list(k);
    for (auto at = list.begin(); at != list.end(); ++at) {
        const Addr sc = *at;
        if (hidden(m, sc)) continue;
        s.clip_window = window;
        ScrRect r = clip_of(m, sc);
        if (!scr_clip_align_rect(k, r)) continue;
        if (is_3d(m, sc)) {
            // Only the owner's polygons still wait in the buckets; a screen
            // flushed already is only copied.
            if (sc == s.owner && sc == s.pending_3d) scr_flush_3d_screen(k, sc);
            continue;
        }
        // A shown view covers its whole rectangle, and one flushed already
        // keeps the picture it drew there: the screens below it are drawn
        // only around it.
        std::vector<ScrRect> parts{r};
        for (auto above = at + 1; above != list.end(); ++above) {
            if (!is_3d(m, *above) || hidden(m, *above) || !scr_has_area(k, *above)) continue;
            std::vector<ScrRect> left;
            for (const ScrRect& p : parts)
                for (const ScrRect& q : outside(p, clip_of(m, *above))) left.push_back(q);
            parts = std::move(left);
        }
        for (const ScrRect& p : parts) redraw_flat(k, sc, p);
    }
    s.clip_window = window;
}

void scr_dirty_copy(Kernel& k) {
    ScreenState& s = *k.scr;
    for (std::uint32_t i = 0; i < k.fenlist_count; ++i) {
        const DirtyRect& d = s.fenlist[i];
        // A 3-D screen's record alone is drawn anew in the next frame.
        if (!d.flat && is_3d(k.mem, d.screen)) continue;
        s.owner = d.screen;
        s.clip_window = d.rect;
        if (!contains(s.copy_area_3d, d.rect)) copy_back_clip_window(k);
    }
    s.copy_area_3d = {};
}

// A released 2-D object's last rectangle is redrawn at the frame's end on
// every visible screen that shows its scene.
void scr_dirty_erase_object(Kernel& k, Addr obj) {
    Memory& m = k.mem;
    const std::uint16_t off = m.get(obj, Obj::scene);
    if (off == 0) return;
    const Addr scene = k.main_ctx + off;
    for (const Addr sc : scr_display_list(k)) {
        if (hidden(m, sc) || m.get(sc, Screen::scene) != scene) continue;
        k.scr->clip_window = clip_of(m, sc);
        scr_dirty_add_object(k, obj, sc);
    }
}

}  // namespace orvane

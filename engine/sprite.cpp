// The objects of 2-D screens: images plain, mirrored and scaled, filled
// rectangles, text, bitmap variables; the scaled grab into a bitmap, and a
// 2-D screen's background.
#include "engine/sprite.h"

#include <algorithm>

#include "engine/image_item.h"
#include "engine/sprite_state.h"
#include "engine/sprite_util.h"
#include "kernel/debug.h"
#include "kernel/font.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen_state.h"

namespace orvane {

// SpriteState is only declared in sprite.h, so the object is made here, where sprite_state.h gives
// the full type.
std::unique_ptr<SpriteState> spr_new_state() { return std::make_unique<SpriteState>(); }

namespace {

using blit::Rect;

// Both corners are inclusive: x1 = 10 with x2 = 19 is 10 pixels wide.
Rect object_box(const Memory& m, Addr obj) {
    return {m.get(obj, Obj::rect_x1), m.get(obj, Obj::rect_y1), m.get(obj, Obj::rect_x2), m.get(obj, Obj::rect_y2)};
}

bool mirrored(const Memory& m, Addr obj) { return (m.get(obj, Obj::attributes) & Obj::A_MIRROR) != 0; }

// What one drawing call hands down. colours points into a table it does not own, so the caller's
// ColourSwap::Hold must outlive the Drawing.
template <class Pixel>
struct Drawing {
    Kernel& k;
    blit::Canvas<Pixel> canvas;
    blit::Colours<Pixel> colours;
    Rect clip;
};

// Takes only the top left corner from the object's box; the shown size comes from screen_w and
// screen_h. With x1 = 10 and screen_w = 20 the last column is 29. Texel 0 answers false whatever
// the image's opaque flag, which this path is not given.
template <class Pixel>
void scaled_rows(const Drawing<Pixel>& d, Addr obj, const blit::Texels& t) {
    const Memory& m = d.k.mem;
    const std::uint32_t dw = m.get(obj, Obj::screen_w), dh = m.get(obj, Obj::screen_h);
    // A shown size of 0 has no step: nothing is drawn.
    if (t.data == nullptr || dw == 0 || dh == 0) return;
    const Rect box = object_box(m, obj);
    const Rect shown{box.x1, box.y1, box.x1 + static_cast<std::int32_t>(dw) - 1,
                     box.y1 + static_cast<std::int32_t>(dh) - 1};
    blit::scaled(d.canvas, t.width, t.height, shown, blit::scale_step(static_cast<std::uint32_t>(t.width), dw),
                 blit::scale_step(static_cast<std::uint32_t>(t.height), dh), d.clip, mirrored(m, obj),
                 [&](std::int32_t u, std::int32_t v, Pixel& p) {
                     const std::uint8_t i = t.at(u, v);
                     p = d.colours(i);
                     return i != 0;
                 });
}

// Unscaled: the size is the image's own, and only the box's top left corner is used.
template <class Pixel>
void blit_image(const Drawing<Pixel>& d, Addr obj, const blit::Texels& t, bool opaque) {
    if (t.data == nullptr) return;
    const Rect box = object_box(d.k.mem, obj);
    blit::image(d.canvas, t, box.x1, box.y1, d.clip, mirrored(d.k.mem, obj), opaque, d.colours);
}

// One walk both measures and draws, so the two advance x alike; with d null nothing is drawn. A
// font number out of range gives a size of zero.
template <class Pixel>
TextSize text_walk(Kernel& k, Addr obj, const Drawing<Pixel>* d) {
    Memory& m = k.mem;
    TextSize out;
    const std::uint8_t font_no = m.get(obj, Obj::font);
    if (font_no >= Font::kCount) return out;
    const Addr font = k.statics.font_table + font_no * Font::kSize;
    const std::uint32_t flags = m.get(font, Font::flags);
    const std::int32_t first = m.get(font, Font::first), count = m.get(font, Font::count);
    const std::int32_t spacing = m.get(font, Font::spacing);
    out.line_height = m.get(font, Font::line_height);
    const Addr glyphs = m.get(font, Font::glyphs);
    // The item slot holds the text's offset from the record; 0 is no text.
    const Addr offset = m.get(obj, Obj::item);
    // An object without text still reports the line height, with width 0; an empty string has
    // width 8.
    if (offset == 0) return out;
    const Addr text = obj + offset;

    const Rect box = object_box(m, obj);
    const std::int32_t start_x = box.x1, line_y = box.y1;
    std::int32_t x = start_x;
    // A string runs to its zero byte; one that never ends stops at 64 KB.
    for (Addr p = text; p - text < 0x10000 && m.mapped(p, 1); ++p) {
        const std::uint8_t c = m.u8(p);
        if (c == 0) break;
        // Control codes take no room, while a character the font lacks still advances by the
        // spacing.
        if (c < 0x20) continue;
        const std::int32_t index = c - first;
        if (index < 0 || index >= count) {
            x += spacing;
            continue;
        }
        if (glyphs == 0) break;
        // A glyph table that names no memory (a negative item number kept
        // by the define) has no glyphs.
        const Addr gslot = glyphs + 4 * static_cast<Addr>(index);
        if (!m.mapped(gslot, 4)) {
            x += spacing;
            continue;
        }
        // A slot holds a signed offset from its own address: a slot at 0x1000 holding 0x200 leads
        // to 0x1200.
        const Addr glyph = gslot + static_cast<Addr>(m.s32(gslot));
        const blit::Texels t = spr_image_texels(k, glyph);
        if (t.data == nullptr) {
            x += spacing;
            continue;
        }
        const std::int32_t blank = m.get(glyph, ImageItem::blank_columns);
        const bool proportional = (flags & 0xFF) == Font::F_PROPORTIONAL;
        // A proportional glyph's blank columns come off in two halves, the odd one after drawing.
        // With width 16, blank 5 and spacing 1, x goes back 2, the glyph is drawn, then x goes on
        // by 13 and 1: a net 12, which is 16 - 5 + 1.
        if (proportional) x -= blank / 2;
        std::int32_t y = line_y;
        // Puts the glyph's hot row on the middle of the line: with line_y 100, line height 20 and
        // hot_y 6 the glyph starts at 104, and its row 6 falls on 110.
        if (flags & Font::F_CENTRED) y = line_y + out.line_height / 2 - m.get(glyph, ImageItem::hot_y);
        if (d != nullptr) {
            const bool opaque = (m.get(glyph, ImageItem::flags) & ImageItem::F_OPAQUE) != 0;
            // Mirroring turns each glyph in place; the text still runs left to right.
            blit::image(d->canvas, t, x, y, d->clip, mirrored(m, obj), opaque, d->colours);
        }
        if (proportional) x += t.width - (blank + 1) / 2;
        // For a font that is not proportional this is the whole advance: the glyph's width is not
        // added, so spacing must hold the full cell.
        x += spacing;
    }
    out.width = static_cast<std::uint16_t>(x - start_x + 8);
    return out;
}

// The scale field only chooses the path: 0x100 draws at the image's own size, and other values go
// to scaled_rows, which reads the shown size instead of the scale.
template <class Pixel>
void draw_by_type(const Drawing<Pixel>& d, Addr obj) {
    Memory& m = d.k.mem;
    const std::uint16_t scale = m.get(obj, Obj::scale);
    switch (m.get(obj, Obj::kind)) {
        case Obj::K_IMAGE: {
            const Addr slot = m.get(obj, Obj::item);
            if (slot == 0) return;
            const Addr image = slot + static_cast<Addr>(m.s32(slot));
            const blit::Texels t = spr_image_texels(d.k, image);
            if (t.data == nullptr) return;
            if (scale == 0x100)
                blit_image(d, obj, t, (m.get(image, ImageItem::flags) & ImageItem::F_OPAQUE) != 0);
            else
                scaled_rows(d, obj, t);
            return;
        }
        case Obj::K_SPRITE:
        case Obj::K_BLANK:
            blit::fill(d.canvas, intersect(object_box(m, obj), d.clip), d.colours(m.get(obj, Obj::fill_colour)));
            return;
        case Obj::K_TEXT: text_walk(d.k, obj, &d); return;
        case Obj::K_IMAGE_PTR: {
            // Bare pixels with the bitmap's header below them: the scaled
            // loop takes them as they are, not as an image item.
            const Addr pixels = m.get(obj, Obj::item);
            // Here the item field is the address of the pixels themselves, not an offset as for
            // images and text. The header has to be found mapped before its two sizes are read.
            if (pixels < 0x400 || !m.mapped(pixels + BitmapHeader::rows.off, 8)) return;
            const std::int32_t w = m.get(pixels, BitmapHeader::row_length), h = m.get(pixels, BitmapHeader::rows);
            const blit::Texels t = bare_texels(d.k, pixels, w, h, w);
            if (scale == 0x100) blit_image(d, obj, t, false);
            else scaled_rows(d, obj, t);
            return;
        }
        default: return;
    }
}

}  // namespace

// Drops objects outside the clip window, offers the rest to the display on 16-bit screens, and
// draws in software what the display does not take. The first test goes by the stored box, even
// for a scaled image, so the box must cover what is shown.
template <class Pixel>
void spr_draw_object_as(Kernel& k, Addr obj, Addr screen) {
    Memory& m = k.mem;
    const ScrRect& cw = k.scr->clip_window;
    const Rect box = object_box(m, obj);
    if (box.x1 > cw.x2 || box.y1 > cw.y2 || box.x2 < cw.x1 || box.y2 < cw.y1) return;
    SpriteState& s = *k.spr;
    const Rect clip{cw.x1, cw.y1, cw.x2, cw.y2};
    s.clipped = intersect(box, clip);
    ProfileScope section(*k.debug, ProfSection::Sprites2D);
    // The 8-bit screen has no back end that draws objects.
    if constexpr (sizeof(Pixel) == 2) {
        const Rect& c = s.clipped;
        // A true answer means the display has dealt with the object, so the work screen is neither
        // locked nor drawn on.
        if (k.host.display->drawobj(obj, screen, static_cast<std::int16_t>(c.x1), static_cast<std::int16_t>(c.y1),
                                    static_cast<std::int16_t>(c.x2), static_cast<std::int16_t>(c.y2)))
            return;
    }
    // The lock comes before target_canvas: it makes the work screen the current target and may
    // move its pixels, so a canvas taken earlier could name another surface.
    WorkScreenLock lock(k);
    const ColourSwap::Hold colours(s.colours);
    const Drawing<Pixel> d{k, target_canvas<Pixel>(k), {colours->table.colour.data()}, clip};
    draw_by_type(d, obj);
}

// The template bodies are in this source file, so other sources link to these two forms; a further
// pixel type needs its own line.
template void spr_draw_object_as<std::uint8_t>(Kernel&, Addr, Addr);
template void spr_draw_object_as<std::uint16_t>(Kernel&, Addr, Addr);

// The pixel type has no effect here, since the null Drawing means no pixel is written.
TextSize spr_measure_text(Kernel& k, Addr obj) { return text_walk<std::uint16_t>(k, obj, nullptr); }

// Draws on whatever k.target names at the call and takes no lock, unlike spr_draw_object_as; the
// caller must have set the target up. With an unmapped target the canvas is empty, but the measure
// is still returned.
template <class Pixel>
TextSize spr_draw_text_as(Kernel& k, Addr obj) {
    const ScrRect& cw = k.scr->clip_window;
    const ColourSwap::Hold colours(k.spr->colours);
    const Drawing<Pixel> d{k, target_canvas<Pixel>(k), {colours->table.colour.data()}, {cw.x1, cw.y1, cw.x2, cw.y2}};
    return text_walk(k, obj, &d);
}

template TextSize spr_draw_text_as<std::uint8_t>(Kernel&, Addr);
template TextSize spr_draw_text_as<std::uint16_t>(Kernel&, Addr);

template <class Pixel>
void spr_clear_background_as(Kernel& k, std::uint8_t colour) {
    if constexpr (sizeof(Pixel) == 1) {
        WorkScreenLock work(k);
        // copy_rect is read as inclusive corners, and the colour is written as a palette index
        // without passing through the colour table.
        const Rect16& r = k.copy_rect;
        blit::fill(logical_canvas<Pixel>(k), {r.x1, r.y1, r.x2, r.y2}, colour);
    } else {
        (void)k;
        (void)colour;
    }
}

template void spr_clear_background_as<std::uint8_t>(Kernel&, std::uint8_t);
template void spr_clear_background_as<std::uint16_t>(Kernel&, std::uint8_t);

namespace {

// The 16-bit screen's colours go back to the palette index that shows the
// nearest colour; an exact match ends the search.
std::uint8_t nearest_index(const HiColourTable& t, std::uint16_t c, bool five_six_five) {
    // Brings both layouts to the same 5, 6, 5 bit scale by doubling a 5-bit green: 0x7FFF in the
    // 15-bit layout gives 31, 62, 31.
    const auto parts = [five_six_five](std::uint16_t v) {
        if (five_six_five) return std::array<int, 3>{v >> 11, (v >> 5) & 0x3F, v & 0x1F};
        return std::array<int, 3>{(v >> 10) & 0x1F, ((v >> 5) & 0x1F) << 1, v & 0x1F};
    };
    const auto want = parts(c);
    // The start value is above any real distance, which is at most 31² + 63² + 31² = 5891, so
    // entry 0 is always taken first. On a tie the lowest index stays.
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 256 && best_d != 0; ++i) {
        const auto got = parts(t.colour[i]);
        const int dr = got[0] - want[0], dg = got[1] - want[1], db = got[2] - want[2];
        const int dist = dr * dr + dg * dg + db * db;
        if (dist < best_d) best_d = dist, best = i;
    }
    return static_cast<std::uint8_t>(best);
}

// Scales the whole source canvas, placed so that the wanted part falls on the clip window, and
// lets the clip cut off the rest. Source pixels of value 0 are not copied, so the bitmap keeps
// what it had there.
template <class Src>
void grab(Kernel& k, Addr scratch, const blit::Canvas<Src>& src, const blit::Canvas<std::uint8_t>& dst) {
    const Memory& m = k.mem;
    const Rect from = object_box(m, scratch);
    const ScrRect& cw = k.scr->clip_window;
    const Rect to{cw.x1, cw.y1, cw.x2, cw.y2};
    if (from.empty() || to.empty()) return;
    const std::uint32_t hstep = blit::scale_step(static_cast<std::uint32_t>(from.width()), to.width());
    const std::uint32_t vstep = blit::scale_step(static_cast<std::uint32_t>(from.height()), to.height());
    // A step of 0 (a source far narrower than its destination) would divide
    // by zero below: such a grab copies nothing.
    if (hstep == 0 || vstep == 0) return;
    // The box starts where the source's first pixel lands.
    const std::int64_t bx = to.x1 - (static_cast<std::int64_t>(from.x1) << 16) / hstep;
    const std::int64_t by = to.y1 - (static_cast<std::int64_t>(from.y1) << 16) / vstep;
    const Rect box{static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by), to.x2, to.y2};
    const bool hi = k.host.display->colour_bits() == 16;
    const ColourSwap::Hold colours(k.spr->colours);
    blit::scaled(dst, src.width, src.height, box, hstep, vstep, to, false,
                 [&](std::int32_t u, std::int32_t v, std::uint8_t& p) {
                     const Src c = src.get(u, v);
                     if (c == 0) return false;
                     // An 8-bit pixel is already a palette index; a 16-bit one costs a search of
                     // up to 256 entries per pixel.
                     if constexpr (sizeof(Src) == 1) p = c;
                     else p = nearest_index(colours->table, c, hi);
                     return true;
                 });
}

}  // namespace

template <class Pixel>
void spr_draw_scaled_as(Kernel& k, Addr scratch, Addr pixels, std::uint32_t row_length, std::uint32_t height) {
    // Sizes are capped, not wrapped: 70000 becomes 65535, where a bare cast would give 4464.
    const auto rl = static_cast<std::uint16_t>(std::min<std::uint32_t>(row_length, 0xFFFF));
    const auto h = static_cast<std::uint16_t>(std::min<std::uint32_t>(height, 0xFFFF));
    const blit::Canvas<std::uint8_t> dst = spr_canvas<std::uint8_t>(k, pixels, rl, rl, h);
    // The grab must run before the target changes below, because target_canvas reads the source
    // surface from k.target. The bitmap becomes the target even when nothing was copied.
    grab(k, scratch, target_canvas<Pixel>(k), dst);
    k.target.pixels = pixels;
    k.target.width = rl;
    k.target.height = h;
    k.target.pitch = rl;
    k.target.x1 = k.target.y1 = 0;
}

template void spr_draw_scaled_as<std::uint8_t>(Kernel&, Addr, Addr, std::uint32_t, std::uint32_t);
template void spr_draw_scaled_as<std::uint16_t>(Kernel&, Addr, Addr, std::uint32_t, std::uint32_t);

}  // namespace orvane

// The 2-D writers of both programs on the same cases: the software build's
// 8-bit screen, each index put through the HiColourTable (one-to-one here),
// is the accelerated build's 16-bit screen, for every object kind, the
// scaled grab and the pointer; and a clip window wider than the 8-bit
// screen writes nothing past the ends of its rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/draw2d.h"
#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/font.h"
#include "kernel/input_state.h"
#include "softbuild/soft.h"
#include "tests/engine/sprite_fixture.h"

namespace orvane {
namespace {

using test::SpriteKernel;
constexpr std::int32_t kW = SpriteKernel::kW, kH = SpriteKernel::kH;
constexpr std::uint8_t kBack = 0xC9;       // the screens' first index, shown by no writer
constexpr std::uint32_t kPitch8 = kW + 3;  // rows that end between two words

// A palette of 256 different 5:6:5 colours: index i is green i mod 64 and
// blue i / 64.
PaletteBytes one_to_one() {
    PaletteBytes p{};
    for (int i = 0; i < 256; ++i) {
        p[3 * i + 1] = static_cast<std::uint8_t>(i & 63);
        p[3 * i + 2] = static_cast<std::uint8_t>((i >> 6) << 1);
    }
    return p;
}

// One program's screens: the fixture's 16-bit ones, or 8-bit ones of the
// same size, both drawn through the program's 2-D table.
struct Twin : SpriteKernel {
    explicit Twin(bool eight) : eight(eight) {
        set_palette(one_to_one());
        if (eight) {
            work = m().map(kPitch8 * kH, "8-bit work screen");
            display.phys = m().map(kPitch8 * kH, "8-bit display");
            k().logical = {work, 0, 0, kW - 1, kH - 1, kW, kH, kPitch8};
            k().target = k().logical;
            k().physical = {display.phys, kW, kH, kPitch8};
            variant.draw2d = spr_draw2d<std::uint8_t>;
            variant.screen.build_colour_tables = spr_build_colour_tables_8bit;
            m().fill(work, kBack, kPitch8 * kH);
            m().fill(display.phys, kBack, kPitch8 * kH);
        } else {
            for (const Addr s : {work, display.phys})
                for (std::int32_t y = 0; y < kH; ++y)
                    for (std::int32_t x = 0; x < kW; ++x) m().put16(s + y * kPitch + 2 * x, colour(kBack));
        }
    }
    std::uint16_t colour(std::uint8_t i) {
        const ColourSwap::Hold h(k().spr->colours);
        return h->table.colour[i];
    }
    // A screen as 16-bit colours, and whether the bytes after each 8-bit
    // row's pixels are as they were.
    std::vector<std::uint16_t> colours(Addr s) {
        std::vector<std::uint16_t> out;
        for (std::int32_t y = 0; y < kH; ++y)
            for (std::int32_t x = 0; x < kW; ++x)
                out.push_back(eight ? colour(m().u8(s + y * kPitch8 + x)) : m().u16(s + y * kPitch + 2 * x));
        return out;
    }
    bool row_ends_intact(Addr s) {
        for (std::int32_t y = 0; eight && y < kH; ++y)
            for (std::uint32_t x = kW; x < kPitch8; ++x)
                if (m().u8(s + y * kPitch8 + x) != kBack) return false;
        return true;
    }
    const Draw2D& d2() { return *k().variant->draw2d; }
    void draw(Addr obj) { d2().draw_object(k(), obj, 0); }

    // Font 2: 'A' to 'C', 2 x 2 glyphs of indexes 65 to 67 (index 0 at
    // the bottom right of 'B'), spacing 1.
    Addr text(const std::string& str, std::uint32_t flags) {
        const Addr font = k().statics.font_table + 2 * Font::kSize;
        const Addr table = alloc(3 * 4);
        for (std::uint8_t i = 0; i < 3; ++i) {
            const auto v = static_cast<std::uint8_t>(65 + i);
            const Addr glyph = image(2, 2, {v, v, v, i == 1 ? std::uint8_t{0} : v}, 0, 0, static_cast<std::int16_t>(i));
            m().put32(table + 4 * i, glyph - (table + 4 * i));
        }
        m().set(font, Font::flags, flags);
        m().set(font, Font::first, std::int32_t{'A'});
        m().set(font, Font::glyphs, table);
        m().set(font, Font::count, std::int32_t{3});
        m().set(font, Font::line_height, std::int32_t{4});
        m().set(font, Font::spacing, std::int32_t{1});
        const Addr o = object(Obj::K_TEXT, 1, 1, 15, 7);
        const Addr s = alloc(static_cast<std::uint32_t>(str.size() + 1));
        for (std::size_t i = 0; i <= str.size(); ++i) m().put8(s + i, i < str.size() ? str[i] : 0);
        m().set(o, Obj::item, s - o);
        m().set(o, Obj::font, std::uint8_t{2});
        return o;
    }

    bool eight;
};

// 5 x 3 texels with transparent 0s, indexes across the palette.
const std::vector<std::uint8_t> kTexels = {1, 0, 77, 130, 255, 200, 64, 0, 63, 9, 0, 180, 3, 250, 128};

Addr image_object(Twin& t, std::uint16_t scale, std::uint8_t attributes, std::uint8_t image_flags, std::int16_t x1,
                  std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    const Addr o = t.object(Obj::K_IMAGE, x1, y1, x2, y2, t.slot_to(t.image(5, 3, kTexels, image_flags)));
    t.m().set(o, Obj::scale, scale);
    t.m().set(o, Obj::attributes, attributes);
    return o;
}

TEST(Writers8bit, MappedOneToOneEqualTheSixteenBitWriters) {
    struct Case {
        const char* what;
        std::function<void(Twin&)> draw;
        bool on_display = false;
        bool changes = true;  // leaves the screen otherwise than it was
    };
    const std::vector<Case> cases = {
        {"image", [](Twin& t) { t.draw(image_object(t, 0x100, 0, 0, 2, 1, 6, 3)); }},
        {"image opaque", [](Twin& t) { t.draw(image_object(t, 0x100, 0, ImageItem::F_OPAQUE, 2, 1, 6, 3)); }},
        {"image mirrored", [](Twin& t) { t.draw(image_object(t, 0x100, Obj::A_MIRROR, 0, 2, 1, 6, 3)); }},
        {"image mirrored opaque",
         [](Twin& t) { t.draw(image_object(t, 0x100, Obj::A_MIRROR, ImageItem::F_OPAQUE, 2, 1, 6, 3)); }},
        {"image cut by the clip window on both sides",
         [](Twin& t) {
             t.clip(4, 2, 5, 7);
             t.draw(image_object(t, 0x100, Obj::A_MIRROR, ImageItem::F_OPAQUE, 2, 1, 6, 3));
         }},
        {"image past the right and bottom edges", [](Twin& t) { t.draw(image_object(t, 0x100, 0, 0, 13, 6, 17, 8)); }},
        {"image left of and above the screen", [](Twin& t) { t.draw(image_object(t, 0x100, 0, 0, -2, -1, 2, 1)); }},
        {"scaled up", [](Twin& t) { t.draw(image_object(t, 0x80, 0, 0, 0, 0, 12, 6)); }},
        {"scaled down, mirrored", [](Twin& t) { t.draw(image_object(t, 0x200, Obj::A_MIRROR, 0, 3, 2, 5, 3)); }},
        {"scaled past the screen", [](Twin& t) { t.draw(image_object(t, 0x80, 0, 0, 8, 4, 30, 20)); }},
        {"filled rectangle",
         [](Twin& t) {
             const Addr o = t.object(Obj::K_BLANK, 3, 2, 9, 5);
             t.m().set(o, Obj::fill_colour, std::uint8_t{202});
             t.draw(o);
         }},
        {"sprite fill cut by the clip window",
         [](Twin& t) {
             t.clip(0, 3, 7, 4);
             const Addr o = t.object(Obj::K_SPRITE, -5, 0, 40, 7);
             t.m().set(o, Obj::fill_colour, std::uint8_t{66});
             t.draw(o);
         }},
        {"bitmap variable",
         [](Twin& t) {
             const Addr px = t.alloc(0x400 + 15) + 0x400;
             for (std::uint32_t i = 0; i < 15; ++i) t.m().put8(px + i, kTexels[i]);
             t.m().set(px, BitmapHeader::row_length, std::uint16_t{5});
             t.m().set(px, BitmapHeader::rows, std::uint16_t{3});
             t.draw(t.object(Obj::K_IMAGE_PTR, 1, 1, 5, 3, px));
         }},
        {"text fixed", [](Twin& t) { t.draw(t.text("ABCA", 0)); }},
        {"text proportional and placed", [](Twin& t) { t.draw(t.text("CBA", 0x102)); }},
        {"pointer on the display",
         [](Twin& t) {
             spr_load_pointer(t.k(), t.image(3, 2, {7, 0, 140, 0, 250, 9}));
             t.k().input->pointer_x = 13;
             t.k().input->pointer_y = 5;
             t.d2().draw_pointer(t.k());
         },
         true},
        {"pointer drawn and restored",
         [](Twin& t) {
             spr_load_pointer(t.k(), t.image(3, 2, {7, 0, 140, 0, 250, 9}));
             t.k().input->pointer_x = 2;
             t.k().input->pointer_y = 1;
             t.d2().draw_pointer(t.k());
             t.d2().restore_pointer(t.k());
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Twin sixteen(false), eight(true);
        const Addr s16 = c.on_display ? sixteen.display.phys : sixteen.work;
        const Addr s8 = c.on_display ? eight.display.phys : eight.work;
        const std::vector<std::uint16_t> before = eight.colours(s8);
        c.draw(sixteen);
        c.draw(eight);
        EXPECT_EQ(eight.colours(s8), sixteen.colours(s16));
        EXPECT_EQ(eight.colours(s8) != before, c.changes);
        EXPECT_TRUE(eight.row_ends_intact(s8));
        EXPECT_EQ(eight.display.objects, 0) << "no host object hook in the software build";
    }
}

// The scaled grab reads either screen back as indexes: both bitmaps alike.
TEST(Writers8bit, TheScaledGrabGivesBothProgramsTheSameBitmap) {
    std::vector<std::uint8_t> got[2];
    for (const bool e : {false, true}) {
        Twin t(e);
        t.draw(image_object(t, 0x80, 0, ImageItem::F_OPAQUE, 0, 0, 15, 7));
        const Addr bitmap = t.alloc(7 * 5);
        t.m().fill(bitmap, 0xEE, 7 * 5);
        t.clip(0, 0, 6, 4);
        t.d2().draw_scaled(t.k(), t.object(0, 1, 0, 14, 7), bitmap, 7, 5);
        const auto b = t.m().bytes(bitmap, 7 * 5);
        got[e].assign(b.begin(), b.end());
    }
    EXPECT_EQ(got[1], got[0]);
    EXPECT_NE(got[1], std::vector<std::uint8_t>(7 * 5, 0xEE));
}

// The background clear of an 8-bit screen fills the rectangle being
// redrawn with the colour's index; a rectangle wider than the screen (a
// 640-wide window on a narrow mode) stays inside each row.
TEST(Writers8bit, TheBackgroundClearStaysInsideTheScreensRows) {
    struct Case {
        const char* what;
        Rect16 rect;
        std::int32_t x1, y1, x2, y2;  // what it fills
    } cases[] = {
        {"a 16-pixel column", {0, 2, 15, 4}, 0, 2, 15, 4},
        {"640 wide", {0, 1, 639, 6}, 0, 1, kW - 1, 6},
        {"left of the screen and below it", {-32, 5, 7, 200}, 0, 5, 7, kH - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Twin t(true);
        t.k().copy_rect = c.rect;
        t.d2().clear_background(t.k(), 44);
        for (std::int32_t y = 0; y < kH; ++y)
            for (std::int32_t x = 0; x < kW; ++x) {
                const bool in = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
                ASSERT_EQ(t.m().u8(t.work + y * kPitch8 + x), in ? 44 : kBack) << x << "," << y;
            }
        EXPECT_TRUE(t.row_ends_intact(t.work));
    }
}

}  // namespace
}  // namespace orvane

// The objects of 2-D screens on a small 16-bit work screen: the clip test,
// images by scale word, fills, text and its width, bitmap variables, the
// scaled grab, and the bounds that bad sizes must not break.
#include <gtest/gtest.h>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/font.h"
#include "kernel/input_state.h"
#include "tests/engine/sprite_fixture.h"

namespace orvane {
namespace {

using test::SpriteKernel;
using Rows = std::vector<std::string>;

// Each edge has two boxes one pixel apart, so an off-by-one in a single comparison fails exactly
// one row. The window is 4..11 by 2..5 with both ends included: a box ending at x = 4 shares
// column 4 with it, while one ending at x = 3 shares nothing.
TEST(SpriteObject, ABoxTouchingTheClipWindowByOnePixelIsDrawnOneApartIsNot) {
    struct Case {
        std::int16_t x1, y1, x2, y2;
        bool drawn;
    } cases[] = {
        {0, 0, 4, 3, true},   {0, 0, 3, 3, false},   // left edge
        {11, 2, 14, 3, true}, {12, 2, 14, 3, false},  // right edge
        {5, 0, 6, 2, true},   {5, 0, 6, 1, false},    // top edge
        {5, 5, 6, 7, true},   {5, 6, 6, 7, false},    // bottom edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
        // A fresh kernel for each case keeps the screen and the display's object count from
        // carrying over.
        SpriteKernel s;
        s.clip(4, 2, 11, 5);
        const Addr o = s.object(Obj::K_BLANK, c.x1, c.y1, c.x2, c.y2);
        // The screen starts as background, which rows() shows as '.', so a '3' anywhere can only
        // come from this fill.
        s.m().set(o, Obj::fill_colour, std::uint8_t{3});
        spr_draw_object_as<std::uint16_t>(s.k(), o, 0);
        const Rows got = s.rows(s.work);
        const bool any = std::any_of(got.begin(), got.end(), [](const std::string& r) { return r.find('3') != r.npos; });
        EXPECT_EQ(any, c.drawn);
        // The fake display counts the offer and answers false, and in the drawn cases the pixels
        // must still reach the work screen.
        EXPECT_EQ(s.display.objects, c.drawn ? 1 : 0);  // the host is offered only what is drawn
    }
}

// The texel rows are 1 0 2 and 3 4 0. Their zeros sit in different columns, so mirroring gives 2 0
// 1 and 0 4 3, which cannot be mistaken for a shift or a vertical flip. In the scaled cases the
// box 1..6 by 1..4 is 6 x 4 pixels, so each texel covers 2 x 2.
TEST(SpriteObject, ImagesByScaleWordMirrorFlagAndOpaqueFlag) {
    const std::vector<std::uint8_t> texels = {1, 0, 2, 3, 4, 0};
    struct Case {
        const char* what;
        std::uint16_t scale;
        std::uint8_t attributes, image_flags;
        std::int16_t x2, y2;  // box; the shown size follows it
        Rows want;
    } cases[] = {
        {"plain", 0x100, 0, 0, 3, 2, {"................", ".1.2............", ".34............."}},
        {"mirrored", 0x100, Obj::A_MIRROR, 0, 3, 2, {"................", ".2.1............", "..43............"}},
        {"opaque", 0x100, 0, ImageItem::F_OPAQUE, 3, 2, {"................", ".102............", ".340............"}},
        // Scale 0x100 draws unscaled whatever the box.
        {"unscaled in a larger box", 0x100, 0, 0, 9, 5, {"................", ".1.2............", ".34............."}},
        // Any other scale fits the image to the box; texel 0 stays clear
        // even of an opaque image.
        {"scaled", 0x80, 0, ImageItem::F_OPAQUE, 6, 4,
         {"................", ".11..22.........", ".11..22.........", ".3344...........", ".3344..........."}},
        {"scaled mirrored", 0x80, Obj::A_MIRROR, 0, 6, 4,
         {"................", ".22..11.........", ".22..11.........", "...4433.........", "...4433........."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpriteKernel s;
        // An image object does not hold the image's address: its item field names a slot, and the
        // slot holds the offset from itself to the image.
        const Addr o = s.object(Obj::K_IMAGE, 1, 1, c.x2, c.y2, s.slot_to(s.image(3, 2, texels, c.image_flags)));
        // object() has already written 0x100, so the case's scale must be set after it.
        s.m().set(o, Obj::scale, c.scale);
        s.m().set(o, Obj::attributes, c.attributes);
        spr_draw_object_as<std::uint16_t>(s.k(), o, 0);
        const Rows got = s.rows(s.work);
        // Only the rows a case lists are compared; whatever lies below them is not checked here.
        EXPECT_EQ(Rows(got.begin(), got.begin() + static_cast<long>(c.want.size())), c.want);
    }
}

// All six bad objects are drawn on one kernel and checked once at the end, since a pixel left by
// any of them would show. The usable images hold only texel 1, so drawing them by mistake could
// not pass as transparency.
TEST(SpriteObject, BadItemsAndSizesDrawNothing) {
    SpriteKernel s;
    const Addr good = s.image(3, 2, {1, 1, 1, 1, 1, 1});
    const Addr other_kind = s.image(3, 2, {1, 1, 1, 1, 1, 1});
    s.m().set(other_kind, ImageItem::kind, std::uint8_t{5});
    const Addr zero_shown = s.object(Obj::K_IMAGE, 1, 1, 4, 4, s.slot_to(good));
    // The scale must differ from 0x100 here, because an unscaled image ignores the shown size and
    // the zero width would go untested.
    s.m().set(zero_shown, Obj::scale, std::uint16_t{0x200});
    s.m().set(zero_shown, Obj::screen_w, std::uint16_t{0});
    const Addr zero_high = s.object(Obj::K_IMAGE, 1, 1, 4, 4, s.slot_to(good));
    s.m().set(zero_high, Obj::scale, std::uint16_t{0x200});
    s.m().set(zero_high, Obj::screen_h, std::uint16_t{0});
    // An item whose texels run past the end of memory.
    const Addr huge = s.image(3, 2, {});
    // 65535 x 65535 is 4,294,836,225 texels, which still fits an unsigned 32-bit number but not a
    // signed one. The item itself was allocated with no texels at all.
    s.m().set(huge, ImageItem::width, std::uint16_t{0xFFFF});
    s.m().set(huge, ImageItem::height, std::uint16_t{0xFFFF});
    for (const Addr o : {s.object(Obj::K_IMAGE, 1, 1, 4, 4, s.slot_to(other_kind)), s.object(Obj::K_IMAGE, 1, 1, 4, 4),
                         zero_shown, zero_high, s.object(Obj::K_IMAGE, 1, 1, 4, 4, s.slot_to(huge)),
                         s.object(0x55, 1, 1, 4, 4)})
        spr_draw_object_as<std::uint16_t>(s.k(), o, 0);
    EXPECT_EQ(s.rows(s.work), Rows(8, std::string(16, '.')));
}

// A bitmap variable: pixels with the header below them.
TEST(SpriteObject, ABitmapVariableDrawsTransparentPlainMirroredAndScaled) {
    // Six pixels in two rows of three, 5 0 6 and 7 8 0. The scaled box is 6 x 4, so each pixel
    // becomes 2 x 2 and the zeros stay clear.
    struct Case {
        const char* what;
        std::uint16_t scale;
        std::uint8_t attributes;
        std::int16_t x2, y2;
        Rows want;
    } cases[] = {
        {"plain", 0x100, 0, 2, 1, {"5.6.............", "78.............."}},
        {"mirrored", 0x100, Obj::A_MIRROR, 2, 1, {"6.5.............", ".87............."}},
        {"scaled", 0x80, 0, 5, 3, {"55..66..........", "55..66..........", "7788............", "7788............"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpriteKernel s;
        // The header is addressed from the pixel pointer and lies below it, so the pointer is set
        // 0x400 bytes into the allocation to leave room for it.
        const Addr pixels = s.alloc(0x400 + 6) + 0x400;
        for (std::uint8_t i = 0; const std::uint8_t v : {5, 0, 6, 7, 8, 0}) s.m().put8(pixels + i++, v);
        s.m().set(pixels, BitmapHeader::row_length, std::uint16_t{3});
        s.m().set(pixels, BitmapHeader::rows, std::uint16_t{2});
        // Unlike an image object, this kind takes the pixel address directly in its item field,
        // with no slot between.
        const Addr o = s.object(Obj::K_IMAGE_PTR, 0, 0, c.x2, c.y2, pixels);
        s.m().set(o, Obj::scale, c.scale);
        s.m().set(o, Obj::attributes, c.attributes);
        spr_draw_object_as<std::uint16_t>(s.k(), o, 0);
        const Rows got = s.rows(s.work);
        EXPECT_EQ(Rows(got.begin(), got.begin() + static_cast<long>(c.want.size())), c.want);
    }
}

// --- text ---

struct TextKernel : SpriteKernel {
    // Font 2: characters 'A' to 'C', glyphs 2 x 2 of their index, with
    // `blank` blank columns; spacing 1; line height 6.
    explicit TextKernel(std::uint32_t flags, std::uint8_t blank = 0) {
        // Record 2 of the font table, the number text() stores in the object's font field; the two
        // must change together.
        const Addr font = k().statics.font_table + 2 * Font::kSize;
        const Addr table = alloc(3 * 4);
        for (std::uint8_t i = 0; i < 3; ++i) {
            const auto v = static_cast<std::uint8_t>(i + 1);
            // The character's index is also the glyph's vertical hot spot: 0 for 'A', 1 for 'B', 2
            // for 'C'. Only the "placed" case makes it visible.
            const Addr glyph = image(2, 2, {v, v, v, v}, 0, 0, static_cast<std::int16_t>(i), blank);
            // Each table entry holds the glyph's offset from that entry's own address, not from
            // the start of the table.
            m().put32(table + 4 * i, glyph - (table + 4 * i));
        }
        m().set(font, Font::flags, flags);
        m().set(font, Font::first, std::int32_t{'A'});
        m().set(font, Font::glyphs, table);
        m().set(font, Font::count, std::int32_t{3});
        m().set(font, Font::line_height, std::int32_t{6});
        m().set(font, Font::spacing, std::int32_t{1});
    }
    Addr text(const std::string& s, std::int16_t x = 1, std::int16_t y = 1) {
        // The item slot holds the text's offset from the record.
        const Addr o = object(Obj::K_TEXT, x, y, 15, 7);
        const Addr str = alloc(static_cast<std::uint32_t>(s.size() + 1));
        // The loop runs one past the last character to write the terminating zero, which is why
        // the allocation is size + 1.
        for (std::size_t i = 0; i <= s.size(); ++i) m().put8(str + i, i < s.size() ? s[i] : 0);
        // This replaces the zero that object() put there. The string is allocated after the
        // record, so the offset is positive.
        m().set(o, Obj::item, str - o);
        m().set(o, Obj::font, std::uint8_t{2});
        return o;
    }
};

// Every expected width is the sum of the advances plus 8: "AB" at fixed width is 1 + 1 + 8 = 10,
// and proportional it is 3 + 3 + 8 = 14. With two blank columns each glyph moves back 1, forward 2
// - 1, then 1 for spacing, a net 1, giving 10 again. The control-byte string is split in two
// because "\x1fB" would be read as one longer hex escape.
TEST(SpriteText, GlyphsAdvanceByTheSpacingAndControlBytesAreSkipped) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint8_t blank;
        std::string text;
        std::uint16_t width;
        Rows want;
    } cases[] = {
        // Fixed width: each glyph at x, then x += spacing.
        {"fixed", 0, 0, "AB", 10, {"................", ".122............", ".122............", "................"}},
        {"control bytes", 0, 0, "A\x01\x1f" "B", 10, {"................", ".122............", ".122............", "................"}},
        // Outside the font: no glyph, the spacing only.
        {"outside the font", 0, 0, "AzB", 11, {"................", ".1122...........", ".1122...........", "................"}},
        // Proportional: x -= blank / 2 before, x += width - (blank + 1) / 2
        // after, then the spacing.
        {"proportional", 2, 0, "AB", 14, {"................", ".11.22..........", ".11.22..........", "................"}},
        {"proportional, blank columns", 2, 2, "AB", 10, {"................", "122.............", "122.............", "................"}},
        // Placed vertically: y = line y + line height / 2 - hot spot y.
        {"placed", 0x100, 0, "AC", 10,
         {"................", "................", "..33............", "..33............", ".11.............", ".11............."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextKernel s(c.flags, c.blank);
        const Addr o = s.text(c.text);
        // Taken before measuring, so that the comparison after it shows any pixel the measuring
        // touched.
        const Rows clean = s.rows(s.work);
        const TextSize measured = spr_measure_text(s.k(), o);
        EXPECT_EQ(s.rows(s.work), clean);  // measuring draws nothing
        EXPECT_EQ(measured.width, c.width);
        EXPECT_EQ(measured.line_height, 6);
        spr_draw_object_as<std::uint16_t>(s.k(), o, 0);
        const Rows got = s.rows(s.work);
        EXPECT_EQ(Rows(got.begin(), got.begin() + static_cast<long>(c.want.size())), c.want);
    }
}

TEST(SpriteText, AFontWithoutGlyphsEndsTheString) {
    TextKernel s(0);
    // Only the table address is cleared; the first character and the count stay, so 'A' is still
    // within the font's range but has no glyph to find.
    s.m().set(s.k().statics.font_table + 2 * Font::kSize, Font::glyphs, Addr{0});
    const Addr o = s.text("zAB");
    // 'z' adds its spacing of 1 and 'A' stops the string, so the width is 1 + 8 = 9. All three
    // characters would have given 11.
    EXPECT_EQ(spr_measure_text(s.k(), o).width, 9);  // the 'z' outside the font, then the end
}

// --- the scaled grab ---

TEST(SpriteGrab, ScalesTheTargetsBoxIntoTheBitmapAndMakesItTheTarget) {
    SpriteKernel s;
    // The work screen's 4 x 2 block at (2, 1): indexes 1 to 8, with one 0.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // The second row reads 5 0 7 8. Going from 4 columns to 2 takes every other one, so
            // the bitmap gets 1 3 and 5 7, and the 0 falls in a skipped column.
            const int i = y * 4 + x + 1;
            s.m().put16(s.work + (1 + y) * SpriteKernel::kPitch + 2 * (2 + x), i == 6 ? 0 : i << 5);
        }
    const Addr bitmap = s.alloc(2 * 2);
    // 0xEE is none of the expected indexes, so a byte the grab leaves unwritten fails the checks
    // below.
    s.m().fill(bitmap, 0xEE, 4);
    const Addr scratch = s.object(0, 2, 1, 5, 2);
    s.clip(0, 0, 1, 1);  // the destination: half the size
    spr_draw_scaled_as<std::uint16_t>(s.k(), scratch, bitmap, 2, 2);
    EXPECT_EQ(s.m().u8(bitmap), 1);
    EXPECT_EQ(s.m().u8(bitmap + 1), 3);
    EXPECT_EQ(s.m().u8(bitmap + 2), 5);
    EXPECT_EQ(s.m().u8(bitmap + 3), 7);
    EXPECT_EQ(s.k().target.pixels, bitmap);
    EXPECT_EQ(s.k().target.width, 2);
    // The bitmap holds one byte a pixel, so its pitch equals its width, unlike the 16-bit work
    // screen.
    EXPECT_EQ(s.k().target.pitch, 2u);
}

// In the first case 2 source pixels spread over 1001 give a step of 2 x 256 / 1001, about 0.5 in
// 1/256 units, which comes to 0 as a whole number. In the second the clip runs from 0 to -1 and is
// empty.
TEST(SpriteGrab, EmptyRectanglesAndSourcesTooSmallForAStepCopyNothing) {
    struct Case {
        const char* what;
        std::int16_t source_x2, clip_x2;
    } cases[] = {
        {"2 pixels over 1001: a step below 1/256", 1, 1000},
        {"no destination", 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpriteKernel s;
        // The first source pixel shows as 3, so even a single copied pixel would replace the 0xEE
        // that is checked.
        s.m().put16(s.work, 3 << 5);
        // 1024 bytes exceed the 1001-pixel destination, so a copy made by mistake would still land
        // inside this allocation.
        const Addr bitmap = s.alloc(1024);
        s.m().fill(bitmap, 0xEE, 1024);
        s.clip(0, 0, c.clip_x2, 0);
        spr_draw_scaled_as<std::uint16_t>(s.k(), s.object(0, 0, 0, c.source_x2, 0), bitmap, 1024, 1);
        EXPECT_EQ(s.m().u8(bitmap), 0xEE);
    }
}

// --- mode and pointer shape ---

TEST(SpriteMode, EachModeRecordsItsSizeAndFlags) {
    // In mode 1 the flip flag ends up equal to page_flip_copy, 1 or 0. The other modes all start
    // with a copy of 1 and must still end at 0.
    struct Case {
        std::uint32_t mode;
        std::uint8_t flip_before, flip_copy;
        std::uint16_t w, h;
        std::uint8_t hires, flip_after;
    } cases[] = {
        {0, 0, 1, 320, 200, 0, 0},
        {1, 0, 1, 640, 480, 1, 1},
        {1, 1, 0, 640, 480, 1, 0},
        // 320 wide after a 3-D display, else 640.
        {2, 1, 1, 320, 240, 0, 0},
        {2, 0, 1, 640, 240, 0, 0},
        {7, 1, 1, 320, 200, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SpriteKernel s;
        // Both flags must be set before the mode call, as the mode 2 width and the mode 1 flip
        // result depend on them.
        s.k().page_flip = c.flip_before;
        s.k().page_flip_copy = c.flip_copy;
        spr_set_screen_mode(s.k(), c.mode);
        // The fake display starts with mode 0xFFFF, so even mode 0 shows that the host was really
        // asked.
        EXPECT_EQ(s.display.mode, c.mode);
        EXPECT_EQ(s.k().physical.width, c.w);
        EXPECT_EQ(s.k().physical.height, c.h);
        EXPECT_EQ(s.k().hires, c.hires);
        EXPECT_EQ(s.k().lores, 1 - c.hires);
        EXPECT_EQ(s.k().page_flip, c.flip_after);
    }
}

// In the 320-wide modes each pointer pixel covers 2 x 2 display pixels,
// cut at the recorded width less 320; a cut that comes to nothing or less
// (this display is 16 wide) cuts nothing.
TEST(SpritePointer, TheNarrowModesDrawItDoubledAndACutOfNothingCutsNothing) {
    SpriteKernel s;
    s.k().hires = 0;
    s.k().lores = 1;
    s.k().page_flip = 0;
    // Three texels of 9 and one 0. With the pointer at (1, 1) and everything doubled, drawing
    // starts at display pixel (2, 2), and the 0 leaves the lower right 2 x 2 block clear.
    spr_load_pointer(s.k(), s.image(2, 2, {9, 9, 9, 0}));
    s.k().input->pointer_x = 1;
    s.k().input->pointer_y = 1;
    spr_draw_pointer_as<std::uint16_t>(s.k());
    const std::string o(16, '.');
    EXPECT_EQ(s.rows(s.display.phys), (std::vector<std::string>{o, o, "..9999..........", "..9999..........",
                                                                "..99............", "..99............", o, o}));
    // Restoring must bring back the pixels the pointer covered, so it has to follow the draw; here
    // those are all background.
    spr_restore_pointer_as<std::uint16_t>(s.k());
    EXPECT_EQ(s.rows(s.display.phys), std::vector<std::string>(8, o));
}

TEST(SpritePointer, AnImageLargerThanThePointerBufferKeepsItsTopLeftCorner) {
    SpriteKernel s;
    std::vector<std::uint8_t> texels(40 * 36);
    // Each texel is x + y, at most 74, so it fits a byte and tells its own position along both
    // axes.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 40; ++x) texels[y * 40 + x] = static_cast<std::uint8_t>(x + y);
    spr_load_pointer(s.k(), s.image(40, 36, texels));
    EXPECT_EQ(s.k().spr->pointer_w, 32);
    EXPECT_EQ(s.k().spr->pointer_h, 32);
    // The buffer's rows are 32 bytes apart, not the image's 40. At (7, 19) the right value is 26,
    // whereas an image copied straight through without cutting its rows would leave 30 there. (31,
    // 31) is the last byte of the buffer.
    for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {7, 19}})
        EXPECT_EQ(s.m().u8(s.k().core.pointer_image + 32 * y + x), x + y);
    EXPECT_EQ(s.k().input->pointer_lock.load(), 0xFF);
}

}  // namespace
}  // namespace orvane

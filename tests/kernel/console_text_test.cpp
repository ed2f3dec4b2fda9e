// The console's glyph writer, cursor and printers, line input with echo,
// font definitions and the text objects that strings are appended to.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "engine/colour.h"
#include "engine/draw2d.h"
#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "host/present.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/console_state.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/font.h"
#include "kernel/input.h"
#include "kernel/item.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/scene.h"
#include "softbuild/soft.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane {

// gtest finds this by argument-dependent lookup, which does not follow using-directives, so it
// stands in orvane itself and not in the unnamed namespace below.
static void PrintTo(const ScrRect& r, std::ostream* os) {
    *os << "[" << r.x1 << "," << r.y1 << " " << r.x2 << "," << r.y2 << "]";
}

namespace {

using namespace test;
using Rows = std::vector<std::string>;

// The colour table in these tests maps each index to itself, so ink and paper turn up in 16-bit
// pixels as these same numbers. kUntouched lies above 255 and cannot be mistaken for a drawn
// colour.
constexpr std::uint8_t kInk = 0x2A, kPaper = 0x05;
constexpr std::uint16_t kUntouched = 0xEEEE;
// In bytes: 640 pixels of two bytes each.
constexpr std::uint32_t kPitch = 640 * 2;
constexpr std::uint16_t kScene = 0x3000;
// Offsets into an entity's context, not addresses; at() adds the base of main's context. They are
// far enough apart for a 256-byte string or three object records not to run into the next one.
constexpr std::uint16_t A = 0x400, B = 0x800;  // object arrays
constexpr std::uint16_t S = 0x200;             // a string variable
constexpr std::uint16_t N = 0x100;             // a long variable

// Both corners belong to the rectangle, hence the 7: column 79 spans pixels 632 to 639.
ScrRect cell_rect(int column, int row) {
    return {static_cast<std::int16_t>(8 * column), static_cast<std::int16_t>(8 * row),
            static_cast<std::int16_t>(8 * column + 7), static_cast<std::int16_t>(8 * row + 7)};
}

// The glyphs as the font's source draws them.
std::map<int, Rows> source_glyphs() {
    std::map<int, Rows> out;
    std::ifstream in(ORVANE_CONSOLE_FONT);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0) continue;
        // A glyph starts with a line whose first four characters are its code in hexadecimal; base
        // 16 lets stoi accept a 0x prefix too. The eight lines after it are taken as they stand,
        // in the same characters that cell() produces, so the two can be compared directly.
        Rows& rows = out[std::stoi(line.substr(0, 4), nullptr, 16)];
        for (int r = 0; r < 8 && std::getline(in, line); ++r) rows.push_back(line);
    }
    return out;
}

// A game whose main yields for ever (or runs `body` after its first
// yield), drawn on the test host's 640 x 480 16-bit logical screen with
// HiColourTable[i] = i; presented rectangles are the host's log.
class TextTest : public ::testing::Test {
protected:
    // Puts the game into a known drawing state. The variant is copied and changed after the game
    // has started, and the kernel is pointed at the fixture's copy. The body's opcodes have not
    // run when this returns, so a test can still lay out objects or queue keys before turn() runs
    // them.
    void play(const std::function<void(Asm&)>& body = [](Asm&) {}, std::vector<Bytes> items = {}) {
        ASSERT_EQ(g->run_main(body, 0x4000, std::move(items)), 0);
        variant = *k().variant;
        variant.draw2d = spr_draw2d<std::uint16_t>;
        variant.screen.present_rect = blit_present_rect;
        k().variant = &variant.variant;
        k().logical.pitch = kPitch;
        ColourSwap& colours = k().spr->colours;
        // The table is written as one update: the back set is filled first and publish makes it
        // current. Identity entries let a test read palette indices straight from the 16-bit
        // screen.
        colours.begin_write([] {});
        ColourSet* set = colours.back();
        ASSERT_NE(set, nullptr);
        for (int i = 0; i < 256; ++i) set->table.colour[i] = static_cast<std::uint16_t>(i);
        colours.publish();
        colours.end_write();
        // Every pixel is marked so that a cell nobody drew, or drew only in part, shows question
        // marks in cell().
        for (std::uint32_t i = 0; i < 640 * 480; ++i) m().put16(k().logical.pixels + 2 * i, kUntouched);
        k().con->ink = kInk;
        k().con->paper = kPaper;
        // Cleared last, so a test sees just the rectangles that it causes itself.
        host().presented_.clear();
    }
    void turn() { ASSERT_TRUE(g->step()); }

    // A cell of the screen: '#' ink, '.' paper, '?' anything else.
    Rows cell(int column, int row) {
        Rows out;
        for (int y = 0; y < 8; ++y) {
            std::string r;
            for (int x = 0; x < 8; ++x) {
                // Rows are kPitch bytes apart and pixels two bytes: the first pixel of column 3,
                // row 2 lies at 16 * 1280 + 2 * 24 = 20528.
                const std::uint16_t p = m().u16(k().logical.pixels + (8 * row + y) * kPitch + 2 * (8 * column + x));
                r += p == kInk ? '#' : p == kPaper ? '.' : '?';
            }
            out.push_back(r);
        }
        return out;
    }

    Kernel& k() { return g->k(); }
    Memory& m() { return g->m(); }
    TestHost& host() { return g->t.host; }
    Addr at(std::uint16_t off) { return k().main_ctx + off; }
    std::vector<KernelError>& errors() { return host().errors_; }

    std::unique_ptr<Game> g = std::make_unique<Game>();
    VariantCopy variant;
};

// --- the glyph writer and the cursor ------------------------------------------------

TEST_F(TextTest, EveryGlyphEqualsItsSourceRowsAndTheRestOfTheFontIsBlank) {
    // All glyphs are drawn into the same cell, one over the other, so a writer that left paper
    // pixels alone would show ink from the glyph before. The cursor is set each time because
    // drawing moves it on.
    play();
    const std::map<int, Rows> glyphs = source_glyphs();
    ASSERT_EQ(glyphs.size(), 96u);
    for (const auto& [c, rows] : glyphs) {
        SCOPED_TRACE(c);
        con_set_cursor(k(), 3, 2);
        con_put_char(k(), static_cast<std::uint8_t>(c));
        EXPECT_EQ(cell(3, 2), rows);
    }
    // The codes outside 0x20 to 0x7F are read from the font directly, since con_put_char draws
    // nothing for them and the screen could not show whether their rows are blank.
    for (int c = 0; c < 256; ++c)
        for (int r = 0; r < 8 && (c < 0x20 || c > 0x7F); ++r) EXPECT_EQ(con_font_row(static_cast<std::uint8_t>(c), r), 0) << c;
}

TEST_F(TextTest, TheEightBitScreenTakesThePaletteIndexItself) {
    play();
    // Pixel writer, presenter and pitch have to change together. With one byte per pixel the same
    // 640 columns need half the pitch, and the pixel holds the ink index without going through the
    // colour table.
    variant.draw2d = spr_draw2d<std::uint8_t>;
    variant.screen.present_rect = blit_present_rect_8bit;
    k().logical.pitch = 640;
    con_set_cursor(k(), 79, 1);
    con_put_char(k(), 'A');
    Rows got;
    for (int y = 0; y < 8; ++y) {
        std::string r;
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t p = m().u8(k().logical.pixels + (8 + y) * 640 + 632 + x);
            r += p == kInk ? '#' : p == kPaper ? '.' : '?';
        }
        got.push_back(r);
    }
    EXPECT_EQ(got, source_glyphs().at('A'));
    EXPECT_EQ(k().con->column, 80);
    // 80 columns of 8 bytes fill the 640-byte row.
    con_put_char(k(), 'A');
    EXPECT_EQ(k().con->column, 80);
}

TEST_F(TextTest, ACharacterIsDrawnShownAndAdvancesOnlyWhereItsCellStartsOnTheScreen) {
    struct Case {
        const char* what;
        std::uint8_t column, row;
        bool drawn;
    } cases[] = {
        {"the last column of a 640-pixel row", 79, 0, true},
        {"past the row", 80, 0, false},
        {"the last row", 0, 59, true},
        {"below the display", 0, 60, false},
        {"column 255", 255, 3, false},
    };
    play();
    const Rows a = source_glyphs().at('A');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().presented_.clear();
        host().shows_ = 0;
        con_set_cursor(k(), c.column, c.row);
        con_put_char(k(), 'A');
        EXPECT_EQ(k().con->column, c.drawn ? c.column + 1 : c.column);
        EXPECT_EQ(k().con->row, c.row);
        EXPECT_EQ(host().shows_, c.drawn ? 1u : 0u) << "a cell is shown at once";
        if (c.drawn) {
            EXPECT_EQ(host().presented_, std::vector<ScrRect>{cell_rect(c.column, c.row)});
            EXPECT_EQ(cell(c.column, c.row), a);
        } else {
            EXPECT_TRUE(host().presented_.empty());
        }
    }
}

// Column and row are single bytes and wrap without a check: BS at column 0 gives 255 and LF at row
// 255 gives 0. CR keeps the row, LF keeps the column, and TAB moves by one column, not to a tab
// stop.
TEST_F(TextTest, ControlCharactersMoveTheCursorInBytesAndDrawNothing) {
    struct Case {
        const char* what;
        std::uint8_t column, row, c, want_column, want_row;
    } cases[] = {
        {"CR", 12, 4, 13, 0, 4},     {"LF", 12, 4, 10, 12, 5},   {"TAB", 12, 4, 9, 13, 4},
        {"BS", 12, 4, 8, 11, 4},     {"BS at column 0", 0, 4, 8, 255, 4},
        {"LF at row 255", 3, 255, 10, 3, 0},
        {"another control", 12, 4, 7, 12, 4}, {"above 0x7F", 12, 4, 0x80, 12, 4},
    };
    play();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        con_set_cursor(k(), c.column, c.row);
        con_put_char(k(), c.c);
        EXPECT_EQ(k().con->column, c.want_column);
        EXPECT_EQ(k().con->row, c.want_row);
    }
    EXPECT_TRUE(host().presented_.empty());
    // After BS at column 0 the next character lies past the row.
    con_set_cursor(k(), 0, 0);
    con_put_char(k(), 8);
    con_put_char(k(), 'A');
    EXPECT_EQ(k().con->column, 255);
    EXPECT_TRUE(host().presented_.empty());
}

// Setting the column keeps the row, so -7 lands in columns 10 and 11 of row 2. The final 0 follows
// ok in column 2 of row 5, which shows that numbers are printed without padding and that strings
// and numbers share one cursor.
TEST_F(TextTest, ThePrintingOpcodesWriteAtTheCursorTheyPlace) {
    play([](Asm& a) {
        a.op("con_op_locate", {ex::num(3), ex::num(2)}).op("con_op_print_literal", {arg::z("Hi")});
        a.op("con_op_set_column", {ex::num(10)}).op("con_op_print_number", {ex::num(-7)});
        a.op("con_op_locate", {ex::num(0), ex::num(5)}).op("con_op_print_string", {ex::str("ok")});
        a.op("con_op_print_number", {ex::num(0)}).yield();
    });
    turn();
    EXPECT_EQ(host().presented_, (std::vector<ScrRect>{cell_rect(3, 2), cell_rect(4, 2), cell_rect(10, 2),
                                                         cell_rect(11, 2), cell_rect(0, 5), cell_rect(1, 5),
                                                         cell_rect(2, 5)}));
    const std::map<int, Rows> glyphs = source_glyphs();
    EXPECT_EQ(cell(10, 2), glyphs.at('-'));
    EXPECT_EQ(cell(11, 2), glyphs.at('7'));
    EXPECT_EQ(cell(2, 5), glyphs.at('0'));
}

TEST_F(TextTest, TheErrorReportDrawsItsLinesStillLogsThemAndLeavesTheCurrentRectangle) {
    play();
    std::vector<std::string> logged;
    k().debug->on_print = [&](int, int, std::string_view s) { logged.emplace_back(s); };
    // Given odd values first, so that a report which used this rectangle for its own drawing and
    // did not put it back would be noticed.
    k().copy_rect = {100, 120, 131, 135};
    k().cur_entity = ent_handle_record(k(), k().main_handle);
    host().answer(ErrorAnswer::Enter);
    // With no item row, the lines start at row 0 and follow one another without a gap, so their
    // count gives the bottom edge. A line of 29 characters would end at pixel 8 * 29 - 1 = 231.
    con_report_error(k(), KernelError::PutOverflow);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "Error 38:Put overflow for obj");
    // Drawn cell by cell, shown once: the rectangle of all its lines.
    std::size_t longest = 0;
    for (const std::string& line : logged) longest = std::max(longest, line.size());
    EXPECT_EQ(host().presented_,
              (std::vector<ScrRect>{{0, 0, static_cast<std::int16_t>(8 * longest - 1),
                                     static_cast<std::int16_t>(8 * logged.size() - 1)}}));
    EXPECT_EQ(k().copy_rect.x1, 100);
    EXPECT_EQ(k().copy_rect.y2, 135);
}

// --- line input -----------------------------------------------------------------------

TEST_F(TextTest, LinesAreEchoedAsTypedAndStored) {
    struct Case {
        const char* what;
        bool number;
        std::string keys;
        std::string want;    // the string stored, or the number's text
        std::size_t cells;   // echoed cells
    } cases[] = {
        {"a string", false, "ab\bc", "ac", 4},  // a, b, then BS space BS, then c on b's cell
        {"BS at the start of the line", false, "\bx", "x", 1},
        {"an empty line", false, "", "", 0},
        {"a number", true, "-1q2", "-12", 3},
        {"letters only", true, "xy", "0", 0},
        {"an empty number line", true, "", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new game for each case puts the cursor back at the top left and clears the stored
        // value, so no case can pass on what the one before left behind.
        g = std::make_unique<Game>();
        play([&](Asm& a) {
            if (c.number) a.op("con_op_input_number", {dst::local_long(N)});
            else a.op("con_op_input_string", {dst::local_string(S)});
            a.yield();
        });
        for (const char ch : c.keys) host().type(static_cast<std::uint8_t>(ch));
        host().type(KEY_ENTER);
        turn();
        // One rectangle for each drawn cell. The two BS of an erasure only move the cursor, so ab,
        // BS, c counts a, b, the blank and c.
        EXPECT_EQ(host().presented_.size(), c.cells);
        // Numbers are stored with 6 fraction bits, and the shift leaves the whole part.
        if (c.number) EXPECT_EQ(std::to_string(m().s32(at(N)) >> 6), c.want);
        else EXPECT_EQ(expr_string(k(), at(S)), c.want);
    }
    // c lands on the second cell, over the erased b.
    g = std::make_unique<Game>();
    play([](Asm& a) { a.op("con_op_input_string", {dst::local_string(S)}).yield(); });
    for (const char ch : std::string("ab\bc")) host().type(static_cast<std::uint8_t>(ch));
    host().type(KEY_ENTER);
    turn();
    EXPECT_EQ(cell(1, 0), source_glyphs().at('c'));
}

TEST_F(TextTest, ALineStopsAt255Characters) {
    play([](Asm& a) { a.op("con_op_input_string", {dst::local_string(S)}).yield(); });
    // Of 300 keys the first 255 are kept and the rest up to Enter are dropped. Index 254 then
    // holds the last letter, 254 % 26 = 20 or u, and index 255 the closing zero, which fills the
    // string's 256 bytes exactly.
    for (int i = 0; i < 300; ++i) host().type('a' + i % 26);
    host().type(KEY_ENTER);
    turn();
    EXPECT_EQ(m().u8(at(S) + 254), 'a' + 254 % 26);
    EXPECT_EQ(m().u8(at(S) + 255), 0);
}

// --- fonts ----------------------------------------------------------------------------

Bytes image(std::uint8_t v) {
    // A picture of 2 by 2 pixels: a 0x40-byte header followed by four bytes of v. The whole buffer
    // is filled first and the header zeroed afterwards, before its few fields are set.
    Bytes b(0x40 + 4, v);
    std::fill(b.begin(), b.begin() + 0x40, 0);
    b[0] = Item::IMAGE;
    b[0x10] = 2;
    b[0x12] = 2;
    return b;
}

// The first turn defines fonts 1 to 3, the second tries two numbers outside the table. Between the
// turns the test can check the records and take a snapshot to compare with.
TEST_F(TextTest, DefinesKeepTheirOperandsLookUpTheGlyphsAndCutTheCount) {
    const auto define = [](Asm& a, int n, int item, int count) {
        a.op("obj_op_define_font", {ex::num(n), ex::num(0x102), ex::num(0x1234), ex::num('A'), ex::num(item),
                                    ex::num(count), ex::num(3), ex::num(9)});
    };
    play(
        [&](Asm& a) {
            define(a, 1, 1, 10);  // 3 items: 2 glyphs from item 1
            // A negative item is not looked up but stored as it is: the glyph field holds -5 as an
            // address-sized value, and the 16-bit item field holds 0xFFFB. No error is reported
            // for it.
            define(a, 2, -5, 4);
            define(a, 3, 7, 4);   // past the items
            a.yield();
            define(a, 16, 0, 1);
            define(a, -1, 0, 1);
            a.yield();
        },
        {image(1), image(2), image(3)});
    // Meant for the one report of this turn, from font 3, whose item 7 lies past the three items.
    // Its record is left with no glyphs.
    host().answer(ErrorAnswer::Enter);
    turn();
    const Addr fonts = k().statics.font_table;
    // Font number n lies n records into the table, so font 1 is the second record.
    const Addr f1 = fonts + Font::kSize, f2 = f1 + Font::kSize, f3 = f2 + Font::kSize;
    const Addr prog = m().get(k().main_ctx, Entity::program);
    EXPECT_EQ(m().get(f1, Font::flags), 0x102u);
    // The operand 0x1234 goes into a byte field, which keeps 0x34.
    EXPECT_EQ(m().get(f1, Font::spare), 0x34);
    EXPECT_EQ(m().get(f1, Font::first), 'A');
    EXPECT_EQ(m().get(f1, Font::glyphs), res_item_lookup(k(), prog, 1, KernelError::ItemTooBig).slot);
    EXPECT_EQ(m().get(f1, Font::count), 2);
    EXPECT_EQ(m().get(f1, Font::spacing), 3);
    EXPECT_EQ(m().get(f1, Font::line_height), 9);
    EXPECT_EQ(m().get(f1, Font::owner), k().main_handle);
    EXPECT_EQ(m().get(f1, Font::item), 1);
    EXPECT_EQ(expr_string(k(), f1 + Font::kOwnerName), "main");
    EXPECT_EQ(m().get(f2, Font::glyphs), static_cast<Addr>(-5));
    EXPECT_EQ(m().get(f2, Font::item), 0xFFFB);
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::ItemTooBig});
    EXPECT_EQ(m().get(f3, Font::glyphs), 0u);

    // Numbers outside the table change nothing, and the code goes on after them.
    Bytes before(Font::kSize * Font::kCount), after(before.size());
    m().read(fonts, before);
    const Addr statics_end = fonts + Font::kSize * Font::kCount;
    const std::uint32_t beyond = m().u32(statics_end);
    turn();
    m().read(fonts, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(m().u32(statics_end), beyond);
    // Still the one report from the first turn: a number outside the table is passed over in
    // silence.
    EXPECT_EQ(errors().size(), 1u);

    // A text in the font with the kept negative number draws nothing.
    const Addr o = at(A);
    m().set(o, Obj::kind, Obj::K_TEXT);
    m().set(o, Obj::font, std::uint8_t{2});
    // The item field of a text object holds the distance from the object to its string, not an
    // address.
    m().set(o, Obj::item, Addr{0x5B});
    for (std::uint8_t i = 0; const char c : std::string("ABC")) m().put8(o + 0x5B + i++, static_cast<std::uint8_t>(c));
    m().put8(o + 0x5B + 3, 0);
    // No glyph has an image to give a width, so each of the three letters adds just the spacing of
    // 3, and 8 is added once: 17. The draw that follows must get past the stored -5 without using
    // it as an address.
    EXPECT_EQ(spr_measure_text(k(), o).width, 3 * 3 + 8);
    spr_draw_text_as<std::uint16_t>(k(), o);
    // A font number outside the table makes the text measure as zero.
    m().set(o, Obj::font, std::uint8_t{16});
    EXPECT_EQ(spr_measure_text(k(), o).width, 0);
}

// --- text objects ---------------------------------------------------------------------

class TextObjectTest : public TextTest {
protected:
    // Writes by hand the bytes that stand in front of an object array. The word four bytes before
    // it holds the size, n records plus 8. A ctx of zero stands for main's context. This has to
    // happen after play() and before the turn that uses the array.
    void objects(std::uint16_t off, std::uint32_t n, Addr ctx = 0) {
        const Addr v = (ctx ? ctx : k().main_ctx) + off;
        m().put8(v - 1, 0xFF);
        m().put8(v - 2, 0);
        m().put16(v - 4, static_cast<std::uint16_t>(n * Obj::kSize + 8));
    }
    std::string text_of(Addr obj) {
        // An offset of zero means that no text is attached.
        const Addr off = m().get(obj, Obj::item);
        return off == 0 ? std::string() : expr_string(k(), obj + off);
    }
    // Takes the path of an append without running an opcode: the string goes into the accumulator,
    // and the mode sends the printer's output to the open text object and not to the screen.
    void append(const std::string& s) {
        expr_set_string(k(), k().str_a, s);
        k().con->mode = ConsoleState::kToText;
        con_print_string(k());
    }
};

Operand n(std::int32_t v) { return ex::num(v); }

// The first turn opens the text and appends three pieces, the second opens it again. Set up this
// way, the test shows that appends join on to what is there while opening starts afresh.
TEST_F(TextObjectTest, AppendsConcatenateIntoTheOpenObjectAndRebuildIt) {
    play([](Asm& a) {
        a.op("obj_op_set_font", {n(0x105)});
        a.op("obj_op_open_text", {obj::whole(A), ex::num(10), ex::num(20), ex::num(0), n(1)});
        a.op("obj_op_text_append_string", {ex::str("AB")}).op("obj_op_text_append_string_b9", {ex::str("CD")});
        a.op("obj_op_text_append_number", {n(-12)}).yield();
        a.op("obj_op_open_text", {obj::whole(A), ex::num(0), ex::num(0), ex::num(0), n(0)}).yield();
    });
    objects(A, 2);
    turn();
    const Addr o = at(A);
    EXPECT_EQ(text_of(o), "ABCD-12");
    EXPECT_EQ(m().get(o, Obj::item), 0x5Bu);
    EXPECT_EQ(m().get(o, Obj::kind), Obj::K_TEXT);
    // The font operand was 0x105; its low byte, 5, is what the object keeps.
    EXPECT_EQ(m().get(o, Obj::font), 5);
    EXPECT_EQ(m().get(o, Obj::count), 1);
    // Positions are given in whole units and stored with 6 fraction bits, so 10 becomes 640.
    EXPECT_EQ(m().get(o, Obj::x), 64 * 10);
    EXPECT_EQ(m().get(o, Obj::y), 64 * 20);
    EXPECT_EQ(m().get(o, Obj::attributes), 1);
    EXPECT_NE(m().get(o, Obj::state) & Obj::S_CHANGED, 0);
    EXPECT_TRUE(host().presented_.empty()) << "nothing went to the console";
    EXPECT_TRUE(errors().empty());
    // Opening again empties it.
    turn();
    EXPECT_EQ(text_of(o), "");
}

// A record is 0x60 bytes and the text starts at 0x5B, which leaves five: four letters and the
// closing zero. ABC fits, DEF adds its D before the space runs out, and X adds nothing. Both
// overflows are reported, so an answer is queued ahead of each.
TEST_F(TextObjectTest, AFullArrayReportsAndKeepsWhatFits) {
    // One record: 5 bytes from the text's start to the array's end.
    play([](Asm& a) {
        a.op("obj_op_open_text", {obj::whole(A), ex::num(0), ex::num(0), ex::num(0), n(0)});
        a.op("obj_op_text_append_string", {ex::str("ABC")}).yield();
        a.op("obj_op_text_append_string", {ex::str("DEF")}).yield();
        a.op("obj_op_text_append_string", {ex::str("X")}).yield();
    });
    objects(A, 1);
    m().put8(at(A) + Obj::kSize, 0x77);  // the byte after the array
    turn();
    EXPECT_EQ(text_of(at(A)), "ABC");
    EXPECT_TRUE(errors().empty());
    host().answer(ErrorAnswer::Enter);
    turn();
    EXPECT_EQ(text_of(at(A)), "ABCD");
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::StringTooLong});
    host().answer(ErrorAnswer::Enter);
    turn();
    EXPECT_EQ(text_of(at(A)), "ABCD");
    EXPECT_EQ(errors().size(), 2u);
    // The guard byte directly behind the array is unchanged, so neither overflow wrote past the
    // end.
    EXPECT_EQ(m().u8(at(A) + Obj::kSize), 0x77);
}

// The text needs 0x5B + 151 = 242 bytes, so it runs over the second record and into the third,
// which begins at 192. Both are linked into the scene's ring at that point; writing letters over
// their links before taking them out would leave the ring pointing into text.
TEST_F(TextObjectTest, RecordsTheTextCoversAreReleasedFirstSoNoRingRunsThroughIt) {
    // Three records in main's scene, then a text long enough to cover the
    // second and third.
    play([](Asm& a) {
        for (int i = 0; i < 3; ++i) a.op(i ? "obj_op_put_append" : "obj_op_put", {obj::whole(A), n(0)});
        a.yield();
        a.op("obj_op_open_text", {obj::whole(A), ex::num(0), ex::num(0), ex::num(0), n(0)});
        a.op("obj_op_text_append_string", {ex::str(std::string(150, 'x'))}).yield();
    },
         {image(1)});
    const Addr sc = at(kScene), head = sc + Scene::kHead, tail = sc + Scene::kTail;
    // An empty ring built by hand: head and tail point at each other, the tail's next is itself
    // and the head's prev is zero. The scene must be on the kernel's chain and named in main's
    // context before the put opcodes run.
    m().set(head, Obj::ring_next, tail);
    m().set(tail, Obj::ring_prev, head);
    m().set(tail, Obj::ring_next, tail);
    m().set(head, Obj::ring_prev, Addr{0});
    m().set(sc, Scene::chain_next, k().scene_chain);
    k().scene_chain = sc;
    m().set(k().main_ctx, Entity::scene, kScene);
    objects(A, 3);
    turn();
    ASSERT_EQ(m().get(at(A), Obj::count), 3);
    turn();
    EXPECT_EQ(text_of(at(A)), std::string(150, 'x'));
    EXPECT_EQ(m().get(at(A), Obj::count), 1);
    // Read in both directions, the ring now holds just the text object between head and tail.
    EXPECT_EQ(m().get(head, Obj::ring_next), at(A));
    EXPECT_EQ(m().get(at(A), Obj::ring_next), tail);
    EXPECT_EQ(m().get(tail, Obj::ring_prev), at(A));
}

// pad is created before kid so that it lies lower in memory; killing it makes the compaction move
// kid down. The append of CD then works only if the open text is found through its owner's handle,
// since the address it had before is out of date.
TEST_F(TextObjectTest, TheObjectIsFoundAgainAfterACompactionAndForgottenWhenItsEntityDies) {
    play();
    g->add("pad", Asm().yield());
    g->add("kid",
          Asm()
              .yield()
              .op("obj_op_open_text", {obj::whole(B), ex::num(0), ex::num(0), ex::num(0), n(0)})
              .op("obj_op_text_append_string", {ex::str("AB")})
              .yield()
              .op("obj_op_text_append_string", {ex::str("CD")})
              .label("idle")
              .yield()
              .op("vm_op_jump_rel8")
              .rel8("idle"),
          0x1000);
    k().load_mode = 0;
    const Addr pad = ent_create(k(), res_get(k(), "pad"), k().main_ctx);
    const Addr kid = ent_create(k(), res_get(k(), "kid"), k().main_ctx);
    ASSERT_TRUE(pad && kid);
    // The handle stays valid when the entity moves, so both addresses below are looked up from it.
    const std::uint16_t kid_handle = m().get(kid + Entity::kOwnObj, Obj::owner);
    objects(B, 1, kid);
    turn();
    turn();
    const Addr before = mem_object(k(), ent_handle_record(k(), kid_handle));
    EXPECT_EQ(text_of(before + B), "AB");
    ent_kill(k(), m().get(pad + Entity::kOwnObj, Obj::owner), 0);
    const Addr after = mem_object(k(), ent_handle_record(k(), kid_handle));
    // Checks that the move really took place; otherwise the next append would prove nothing.
    ASSERT_LT(after, before);
    turn();
    EXPECT_EQ(text_of(after + B), "ABCD");

    // Dead, its object is gone: an append touches nothing.
    ent_kill(k(), kid_handle, 0);
    // Read after the kill, because releasing the block may itself change the memory there. What
    // matters is that the append leaves it as it is.
    const std::uint32_t free_word = m().u32(after + B + 0x5B);
    // The append runs outside a turn, so a live entity is made the current one by hand.
    k().cur_entity = ent_handle_record(k(), k().main_handle);
    append("EF");
    EXPECT_EQ(m().u32(after + B + 0x5B), free_word);
    EXPECT_EQ(k().con->text.owner, 0);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace orvane

// The error report, the entity inspector, the configuration overlay, the
// profiler's keys and the PCX screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/input.h"
#include "kernel/palette.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

using namespace test;
using E = KernelError;

// One captured on_print call. The defaulted equality compares column, row and text together, so
// comparing a whole vector of these also fixes the order of the rows and rules out extra ones.
struct Printed {
    int column, row;
    std::string text;
    bool operator==(const Printed&) const = default;
};

// gtest picks this up through the argument's namespace when a comparison fails, for a single row
// and for the elements of a vector; without it a mismatch would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Printed& p) {
    return os << "(" << p.column << "," << p.row << ") \"" << p.text << "\"";
}

// A game whose main entity has run one frame, with two more entities and
// the console's output captured.
struct ReportTest : testing::Test {
    // The order matters. main has to run first, because main_ctx is handed to ent_create for the
    // other two. kida comes before kidb, which makes kidb the last record in the list. The print
    // hook goes in at the end, so nothing printed during set-up can end up in printed.
    void SetUp() override {
        g.add("kida", Asm().yield());
        g.add("kidb", Asm().yield());
        g.add("main", Asm().yield());
        ASSERT_EQ(g.run(1), 0);
        k().load_mode = 0;
        for (const char* name : {"kida", "kidb"}) ASSERT_NE(ent_create(k(), res_get(k(), name), k().main_ctx), 0u);
        k().debug->on_print = [this](int c, int r, std::string_view s) { printed.push_back({c, r, std::string(s)}); };
    }
    Kernel& k() { return g.k(); }
    Memory& m() { return g.m(); }
    TestHost& host() { return g.t.host; }
    Addr main_record() { return ent_handle_record(k(), k().main_handle); }
    // ENT_TAIL closes the entity list and is not an entity itself, so its prev link leads to the
    // newest one, kidb after SetUp.
    Addr last_record() { return m().get(mem_record(k(), Handle::ENT_TAIL), Handle::prev); }

    Game g;
    std::vector<Printed> printed;
};

// No opcode runs here. The test places the running entity and the program counter by hand and
// calls the report directly, so each expected row can be worked out from values it has set itself.
TEST_F(ReportTest, LinesForTheRunningEntity) {
    struct Case {
        E error;
        std::int32_t item;
        bool main;
        // The item row depends on the error code as well as on the number: TooManyRooms is
        // reported with item 5 and still expects no sixth row and no ITEM in the log.
        std::vector<std::string> extra;  // rows after BASE
    } cases[] = {
        {E::ItemTooBig, 7, true, {" ITEM=7"}},
        {E::EntItemTooBig, 300, false, {" ITEM=300"}},
        {E::MusicTooBig, 2, true, {" ITEM=2"}},
        {E::TooManyRooms, 5, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error));
        printed.clear();
        const Addr rec = c.main ? main_record() : last_record();
        // The record is the list node; mem_object turns it into the address of the entity's
        // context, which holds the program address and is the number shown after BASE=.
        const Addr ctx = mem_object(k(), rec);
        k().cur_entity = rec;
        // The report shows the position relative to the start of the program. An offset of 0x55 is
        // 85 in decimal, hence POS:85 whatever address the program was loaded at.
        k().pc = m().get(ctx, Entity::program) + 0x55;
        // No key is queued, so the test host supplies Enter and the call returns instead of
        // throwing.
        con_report_error(k(), c.error, c.item);
        const std::string line =
            "Error " + std::to_string(static_cast<int>(c.error)) + ":" + std::string(con_error_message(int(c.error)));
        std::vector<Printed> want = {
            {0, 0, line},
            {0, 1, std::string("  TYP:") + (c.main ? "main" : "kidb")},
            {0, 2, "  ENT:" + std::to_string(ent_script_handle(k(), rec))},
            {0, 3, "  POS:85"},
            {0, 4, " BASE=" + std::to_string(ctx) + (c.main ? " (main) " : "")},
        };
        for (const std::string& s : c.extra) want.push_back({0, 5, s});
        EXPECT_EQ(printed, want);
        // One log line per report: line 0, with the item number it shows.
        EXPECT_EQ(host().log_.back(), line + (c.extra.empty() ? "" : c.extra[0]));
        EXPECT_EQ(host().errors_.back(), c.error);
    }
}

// With cur_entity zero the rows for type, position and base fall away. Row 2 stays with question
// marks in place of the handle, and row 0 gets the same marks behind its text, while the log line
// is written without them.
TEST_F(ReportTest, LinesWithoutAnEntityAndTheNames) {
    struct Case {
        E error;
        const char* file;  // the last name given to file_open
        const char* name;  // the name in A when the error was raised
        // Which name follows the message depends on the error: Open and BadLoadName take
        // file_name, LiveWithoutLoad and ProcNotLoaded take the string in A, and Close takes
        // neither. The separator differs between messages, so each line is spelled out in full.
        std::string line;
    } cases[] = {
        {E::Open, "levels.dat", "unused", "Error 1:open : levels.dat"},
        {E::BadLoadName, "ghost.io", "unused", "Error 50:incorrect entity/load name:ghost.io"},
        {E::LiveWithoutLoad, "levels.dat", "ghost", "Error 21:Live without load : ghost"},
        {E::ProcNotLoaded, "levels.dat", "shadow", "Error 51:entity for proc not loaded:shadow"},
        {E::Close, "levels.dat", "ghost", "Error 14:close"},
        {E::ItemTooBig, "levels.dat", "ghost", "Error 15:No d'item trop grand"},  // no entity: no ITEM row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        printed.clear();
        k().cur_entity = 0;
        k().file_name = c.file;
        expr_set_string(k(), k().str_a, c.name);
        const std::size_t logged = host().log_.size();
        // With -1 no item number appears in the log. ItemTooBig passes 4, which reaches the log
        // although the screen has no row for it.
        con_report_error(k(), c.error, c.error == E::ItemTooBig ? 4 : -1);
        EXPECT_EQ(printed, (std::vector<Printed>{{0, 0, c.line + "?????"}, {0, 2, "  ENT:?????"}}));
        ASSERT_EQ(host().log_.size(), logged + 1);
        EXPECT_EQ(host().log_.back(), c.line + (c.error == E::ItemTooBig ? " ITEM=4" : ""));
        // The accumulators stay exchanged: the name is in B now.
        EXPECT_EQ(expr_string(k(), k().str_b), c.name);
    }
}

// Unlike the cases that set pc by hand, this error is raised by an opcode while the interpreter
// runs it, so POS shows where pc really stands at that moment.
TEST(Report, ThePositionIsThatOfTheFailingOpcodeInItsTurn) {
    Game game;
    Asm main;
    main.op("key_op_pointer_shape").e(ex::num(3));
    // Taken after the operand is emitted and before the yield, so it is the offset just past the
    // failing instruction. Added to the start of the main code within the program, it gives the
    // expected POS.
    const std::size_t after = main.size();
    main.yield();
    game.add("main", main);
    std::vector<Printed> rows;
    game.k().debug->on_print = [&](int c, int r, std::string_view s) { rows.push_back({c, r, std::string(s)}); };
    game.run(1);
    const Addr prog = game.m().get(game.k().main_ctx, Entity::program);
    const Addr code = Program::resolve(game.m(), prog, Program::main_code);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].text, "Error 15:No d'item trop grand");
    EXPECT_EQ(rows[1].text, "  TYP:main");
    EXPECT_EQ(rows[3].text, "  POS:" + std::to_string(code - prog + after));
    EXPECT_EQ(rows[5].text, " ITEM=3");
}

// Each typed key is two events, a press and a release. With x, space, Enter, y there are eight:
// the report skips x and space, takes Enter with its release, and leaves the two events of y. With
// x, Esc, Enter the two left over belong to Enter. Events taken too early or too late would change
// these counts.
TEST_F(ReportTest, OnlyEnterAndEscAnswer) {
    struct Case {
        std::vector<std::uint8_t> keys;
        bool leaves;
        std::size_t left;  // scripted events not taken
    } cases[] = {
        {{KEY_ENTER}, false, 0},
        {{'x', ' ', KEY_ENTER, 'y'}, false, 2},
        {{'x', KEY_ESC, KEY_ENTER}, true, 2},
        {{}, false, 0},  // the test host's Enter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.size());
        host().keys_.clear();
        for (std::uint8_t key : c.keys) host().type(key);
        k().cur_entity = main_record();
        // Esc leaves the report through an exception, which unwinds the caller; Enter lets it
        // return normally.
        if (c.leaves) EXPECT_THROW(con_report_error(k(), E::Read), VmAbort);
        else EXPECT_NO_THROW(con_report_error(k(), E::Read));
        EXPECT_EQ(host().keys_.size(), c.left);
    }
    // The answers of earlier tests still work.
    host().keys_.clear();
    host().answer(ErrorAnswer::Esc);
    EXPECT_THROW(con_report_error(k(), E::Read), VmAbort);
    host().answer(ErrorAnswer::Enter);
    EXPECT_NO_THROW(con_report_error(k(), E::Read));
}

// The report's key wait also serves the inspector. The e that is still down opens it, the queued
// release of e lets it wait for a new key, and z closes it. After that the queue is empty, so the
// host's Enter ends the report itself.
TEST_F(ReportTest, DebugKeyEInTheReportShowsTheEntityAndGoesOn) {
    k().cur_entity = main_record();
    host().debug_held_ = true;
    host().held_['e'] = true;
    k().debug_key = 'e';
    host().debug_down();  // still held at the wait's first poll
    host().key_up('e');
    host().key_down('z');
    con_report_error(k(), E::Write);
    // Five report rows, since Write has no item row, followed by the six rows of one inspected
    // entity.
    ASSERT_EQ(printed.size(), 5u + 6u);
    EXPECT_EQ(printed[4].text.substr(0, 6), " BASE=");
    EXPECT_EQ(printed[5].text.substr(0, 4), "main");  // the inspector's first row
    EXPECT_EQ(printed.back().text, "free:" + std::to_string(vm_system_query(k(), 0)) + "        ");
    EXPECT_EQ(k().debug_key, 'z');
    EXPECT_TRUE(host().keys_.empty());
}

// Each field gets a value that would come out differently if it were read with the wrong width,
// sign or scale. The inspector reads these from the entity's context, including its stored pc, and
// not from the kernel's running state.
TEST_F(ReportTest, EntityDisplayRows) {
    const Addr rec = main_record();
    const Addr ctx = mem_object(k(), rec);
    Memory& mm = m();
    const Addr prog = mm.get(ctx, Entity::program);
    mm.set(ctx, Entity::state, static_cast<std::uint8_t>(Entity::FREEZE | Entity::HALT));
    mm.set(ctx, Entity::flags, static_cast<std::uint8_t>(Entity::F_MESSAGE | Entity::F_BEFORE));
    const Addr pc = Program::resolve(mm, prog, Program::main_code);
    mm.set(ctx, Entity::pc, pc);
    // Positions and the two parameters carry 6 fraction bits and are shown rounded down, not
    // towards zero: 5 * 64 + 3 gives 5, -1 gives -1, and -7 * 64 - 1 = -449 gives -8. Angles and
    // speeds are shown unscaled.
    mm.set(ctx, Obj::x, 5 * 64 + 3);
    mm.set(ctx, Obj::y, -2 * 64);
    mm.set(ctx, Obj::z, -1);
    mm.set(ctx, Obj::ax, std::int16_t{100});
    mm.set(ctx, Obj::ay, std::int16_t{-200});
    mm.set(ctx, Obj::az, std::int16_t{300});
    mm.put16(ctx + Entity::kSpeed, 1);
    mm.put16(ctx + Entity::kSpeed + 2, static_cast<std::uint16_t>(-2));
    mm.put16(ctx + Entity::kSpeed + 4, 3);
    mm.set(ctx, Entity::action, std::uint16_t{4});
    mm.set(ctx, Entity::klass, std::uint16_t{5});
    mm.set(ctx, Entity::par1, 6 * 64);
    mm.set(ctx, Entity::par2, -7 * 64 - 1);
    // The q arrives before the modifier goes down, so it must not end the wait. The n typed with
    // the modifier held does, and is left in debug_key.
    host().type('q');  // nothing held: any debug key typed later ends it
    k().debug_key = 0;
    host().debug_down();
    host().key_down('n');
    con_show_entity(k(), rec);
    // The name is padded to ten characters. token is the byte found at pc, and at is the distance
    // of pc from the program's start.
    const std::string row0 = "main      " + std::to_string(ent_script_handle(k(), rec)) +
                             " FREEZE HALT flags=ImfBa token:" + std::to_string(mm.u8(pc)) +
                             " at:" + std::to_string(pc - prog);
    const std::vector<std::string> rows = {
        row0,
        "cx=5  cy=-2  cz=-1",
        "acx=100  acy=-200  acz=300",
        "dx=1  dy=-2  dz=3",
        "action=4  class=5  par1=6  par2=-8",
        "free:" + std::to_string(vm_system_query(k(), 0)),
    };
    ASSERT_EQ(printed.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(printed[i], (Printed{0, static_cast<int>(i), rows[i] + "        "}));
        // The log gets the same six rows without the eight blanks that the screen rows carry, so
        // the last six log entries are compared in order.
        EXPECT_EQ(host().log_[host().log_.size() - rows.size() + i], rows[i]);
    }
    EXPECT_EQ(k().debug_key, 'n');
}

// The key e steps forward and r steps back. Going forward from kidb leads to main and going back
// from main leads to kidb, so both directions pass over the ends of the list.
TEST_F(ReportTest, InspectorStepsForwardAndBackAndWraps) {
    host().debug_held_ = true;
    host().held_['e'] = true;
    k().debug_key = 'e';
    // main, kida, kidb, main again, back to kidb, then any other key ends:
    // each shown entity waits for its key to be let go and the next typed.
    const std::pair<char, char> steps[] = {{'e', 'e'}, {'e', 'e'}, {'e', 'e'}, {'e', 'r'}, {'r', 'x'}};
    // In each pair the first key is the one that brought up the entity now shown and the second is
    // the next one pressed. The fourth pair therefore releases e and presses r, and the last
    // releases r and presses x to finish.
    for (const auto& [up, down] : steps) {
        host().key_up(static_cast<std::uint8_t>(up));
        host().key_down(static_cast<std::uint8_t>(down));
    }
    con_inspect_entities(k());
    std::vector<std::string> names;
    // Every shown entity prints six rows; row 0 starts with the name, so picking out those rows
    // gives the order of visits.
    for (const Printed& p : printed)
        if (p.row == 0) names.push_back(p.text.substr(0, p.text.find(' ')));
    EXPECT_EQ(names, (std::vector<std::string>{"main", "kida", "kidb", "main", "kidb"}));
    EXPECT_EQ(k().debug_key, 'x');
    EXPECT_TRUE(host().keys_.empty());
}

// The numbers show the units: 0x843 is printed in decimal as 2115, and the cd rate, free memory
// and texture memory are divided by 1000 with the rest dropped, so 614400 gives 614 and 2500999
// gives 2500.
TEST_F(ReportTest, ConfigurationOverlay) {
    k().theconfig = 0x843;
    k().speed_index = 77;
    k().cd_rate = 614400;
    host().sound_ = 'B';
    host().free_texture_ = 2'500'999;
    test::VariantCopy accelerated(*k().variant);  // whose query knows the texture memory
    k().variant = &accelerated.with_kernel_routines().variant;
    k().debug_key = 'd';  // released at the first poll: the modifier is up
    con_show_config(k());
    const std::string free = std::to_string(mem_free_space(k()) / 1000);
    EXPECT_EQ(printed, (std::vector<Printed>{{0, 0, "config=2115 mip=77 cdspeed=614 sound=B        "},
                                             {0, 1, "free mem=" + free + "  free tex=2500        "}}));
    EXPECT_EQ(k().debug_key, 0);
}

// The steps build on one another: sampling starts with the reset, i switches the overlay, a timer
// tick supplies the first sample, and o clears the counts again. Moving a call changes the later
// frame counts.
TEST(Profiler, ResetAndTheDebugKeysAtTheFrameEnd) {
    TestKernel t;
    Kernel& k = t.k;
    std::vector<Printed> printed;
    k.debug->on_print = [&](int c, int r, std::string_view s) { printed.push_back({c, r, std::string(s)}); };
    EXPECT_EQ(vm_profiler_label(ProfSection::Kernel), "Kernel        :");
    EXPECT_EQ(vm_profiler_label(ProfSection::ObjToObj3D), " 3D objtoobj:");
    EXPECT_EQ(vm_profiler_label(ProfSection::Light3D), " 3D light   :");

    // Nothing is sampled before the first reset (kernel start does one).
    vm_timer_tick(k);
    EXPECT_EQ(k.debug->prof_total.load(), 0u);
    vm_profiler_reset(k);
    k.debug->frame_rate = 31;
    con_debug_keys(k);
    EXPECT_TRUE(printed.empty());  // the overlay is off

    k.debug_key = 'i';
    con_debug_keys(k);
    EXPECT_EQ(k.debug_key, 0);  // one toggle per press
    EXPECT_EQ(k.debug->prof_overlay, 1);
    con_debug_keys(k);
    EXPECT_TRUE(printed.empty());  // nothing sampled yet
    vm_timer_tick(k);
    con_debug_keys(k);
    EXPECT_EQ(printed, (std::vector<Printed>{{0, 0, "31"}}));
    // The four calls of con_debug_keys since the reset. The first is counted as well, although the
    // overlay was still off then.
    EXPECT_EQ(k.debug->prof_frames, 4u);

    k.debug_key = 'p';
    con_debug_keys(k);
    EXPECT_EQ(k.debug_key, 'p');
    EXPECT_EQ(k.debug->prof_overlay, 1);

    {
        // The tick falls inside this scope, yet it must be counted for Kernel: the reset caused by
        // o replaces the section that the scope had selected. A reset that kept the section would
        // raise the Collide counter.
        ProfileScope s(*k.debug, ProfSection::Collide);
        k.debug_key = 'o';
        con_debug_keys(k);  // the reset selects the kernel section
        vm_timer_tick(k);
    }
    EXPECT_EQ(k.debug->prof_frames, 0u);
    EXPECT_EQ(k.debug->prof_total.load(), 1u);
    EXPECT_EQ(k.debug->prof_counters[static_cast<int>(ProfSection::Kernel)].load(), 1u);
    EXPECT_EQ(k.debug->prof_counters[static_cast<int>(ProfSection::Collide)].load(), 0u);
}

// --- the screenshot ---

struct Screenshot : testing::Test {
    // Screenshots are written to the game directory, so it is pointed at this test's own folder.
    // dir is declared before t and so outlives the host that uses it.
    void SetUp() override { t.host.files.set_game_dir(dir.path()); }
    // Fills the logical screen (8-bit pixels, pitch = width) and returns it.
    Bytes paint(std::uint16_t w, std::uint16_t h) {
        Bytes px(std::size_t{w} * h);
        // Stretches of 70 equal bytes, with every seventh pixel made to depend on its index, give
        // the packer both short runs and lone bytes over the whole picture. The cast keeps the low
        // byte.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i / 70) * 37 + (i % 7 == 3 ? i : 0));
        // Row 0: a run of 70 (63 + 7), a lone byte with both top bits set,
        // a lone plain byte, a pair.
        for (int x = 0; x < 70; ++x) px[x] = 0x11;
        px[70] = 0xC5;
        px[71] = 0x3F;
        px[72] = 0xC0;
        px[73] = 0xC0;
        // Differs from 0xC0 and so ends the pair at two.
        px[74] = 0x00;
        t.k.mem.write(t.screen, px);
        return px;
    }
    GameDir dir;
    TestKernel t;
};

TEST_F(Screenshot, TakesTheNextFreeNameAndWritesThePcx) {
    dir.write("PAGE_00.PCX", "taken");
    dir.write("PAGE_01.PCX", "taken");
    t.start(1, 640);
    const Bytes px = paint(640, 480);
    t.k.file_current = 3;  // the script's own file
    t.k.debug_key = 's';
    con_screenshot(t.k);
    EXPECT_TRUE(t.host.errors_.empty());
    const Bytes file = dir.read("PAGE_02.PCX");
    EXPECT_EQ(file, make_pcx(640, 480, px, Bytes(768, 0)));
    // Row 0 by hand: runs of 63 and 7, a lone byte with both top bits set
    // behind 0xC1, a plain lone byte, a pair.
    ASSERT_GT(file.size(), 128u + 9);
    // A count byte is 0xC0 plus the run length, at most 63, so a run of 70 becomes 0xFF for 63 and
    // 0xC7 for 7. The lone 0xC5 needs the count 0xC1 in front, or a reader would take it for a
    // count itself; 0x3F can stand alone.
    EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 137),
              (Bytes{0xFF, 0x11, 0xC7, 0x11, 0xC1, 0xC5, 0x3F, 0xC2, 0xC0}));
    EXPECT_EQ(t.k.file_current, 3);
    EXPECT_EQ(t.k.debug->frame_meter_warmup, 8);  // closing the file
    EXPECT_EQ(t.k.debug_key, 0);                 // waited for its release
    EXPECT_EQ(t.host.files.open_files(), 0u);
    // The picture loader reads it back as the screen it was.
    mem_reset_arena(t.k, 8);
    res_op_load_picture(t.k, "PAGE_02.PCX");
    const ResFound shot = res_find(t.k, "PAGE_02");
    ASSERT_NE(shot.block, 0u);
    Bytes back(px.size());
    t.k.mem.read(shot.block + 20 + 0x40, back);
    EXPECT_EQ(back, px);

    // The second shot moves on to the next number and gives the same bytes, so neither the first
    // shot nor the load has altered the screen.
    t.k.debug_key = 's';
    con_screenshot(t.k);
    EXPECT_EQ(dir.read("PAGE_03.PCX"), file);
    // Only the debug key 's' takes one.
    t.k.debug_key = 'e';
    con_screenshot(t.k);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "PAGE_04.PCX"));
}

TEST_F(Screenshot, TheSmallModeWritesItsOwnSize) {
    t.start(0, 320);
    const Bytes px = paint(320, 200);
    t.k.debug_key = 's';
    con_screenshot(t.k);
    const Bytes file = dir.read("PAGE_00.PCX");
    EXPECT_EQ(file, make_pcx(320, 200, px, Bytes(768, 0)));
}

TEST_F(Screenshot, ItsPaletteIsThePaletteOnScreen) {
    t.start(0, 320);
    const Bytes px = paint(320, 200);
    Bytes rgb(768);
    pal_edit_shown(t.k, [&](PaletteBytes& p) {
        // Shown palette entries run from 0 to 63 and are written to the file times four, so 63
        // becomes 252 and not 255. Using i % 64 covers each level in all three colour components.
        for (int i = 0; i < 768; ++i) {
            p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 64);
            rgb[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 64 * 4);
        }
    });
    t.k.debug_key = 's';
    con_screenshot(t.k);
    EXPECT_EQ(dir.read("PAGE_00.PCX"), make_pcx(320, 200, px, rgb));
}

TEST(ScreenshotName, CountsTwoDigits) {
    EXPECT_EQ(con_screenshot_name(0), "PAGE_00.PCX");
    EXPECT_EQ(con_screenshot_name(9), "PAGE_09.PCX");
    EXPECT_EQ(con_screenshot_name(10), "PAGE_10.PCX");
    EXPECT_EQ(con_screenshot_name(99), "PAGE_99.PCX");
}

}  // namespace
}  // namespace orvane

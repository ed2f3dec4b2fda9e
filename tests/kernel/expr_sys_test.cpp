// The expression codes for input, system queries, files and strings:
// byte strings evaluated at a program counter in a started kernel, with
// "main" as the running entity, against the scripted test host.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/debug.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/input.h"
#include "kernel/input_state.h"
#include "kernel/resource.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"
#include "tests/kernel/expr_fixture.h"

namespace orvane {
namespace {

using namespace test;

// --- hand assembly -----------------------------------------------------------

// f(a): the argument in the accumulator.
Expr fn1(std::int32_t a, ex::Code code) { return ex::compound({ex::num32(a), code}); }
// f(s): string A.
Expr fs(const std::string& s, ex::Code code) { return ex::compound({ex::str(s), code}); }
// f(s, n): the string pushed, the count in the accumulator.
Expr fsn(const std::string& s, std::int32_t n, ex::Code code) {
    return ex::compound({ex::str(s), ex::PUSH_STRING, ex::num32(n), code});
}
// Two arguments travel on the value stack, first the string and then the start, while the count
// stays in the accumulator; MID has to find them in that order.
Expr mid(const std::string& s, std::int32_t start, std::int32_t n) {
    return ex::compound({ex::str(s), ex::PUSH_STRING, ex::num32(start), ex::PUSH, ex::num32(n), ex::MID});
}
// Each string has to be pushed before the next one is loaded, because ex::str() puts its text in
// string A and would overwrite the one before.
Expr text_line(const std::string& text, const std::string& section, std::int32_t n) {
    return ex::compound(
        {ex::str(text), ex::PUSH_STRING, ex::str(section), ex::PUSH_STRING, ex::num32(n), ex::TEXT_LINE});
}
// The raw value v in the accumulator, through main's long variable.
constexpr std::uint16_t LONG = 0x40;

// A whole number as the accumulator holds it, with 6 fraction bits: V(1) is 64. The shift is done
// unsigned so that negative and oversized values wrap instead of being undefined: V(-1) is
// 0xFFFFFFC0, which is -64, and V(0x04000005) loses its top bit and equals V(5).
constexpr std::int32_t V(std::int32_t i) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(i) << 6); }

using ex::ALIVE, ex::ASC, ex::CHR, ex::CONFIG, ex::CONST_100, ex::CPU_SPEED, ex::DRIVE, ex::EMPTY_STRING,
    ex::FILE_EXISTS, ex::FILE_SIZE, ex::FRAME_RATE, ex::JOYSTICK, ex::KEY_DOWN, ex::KEY_LAYOUT, ex::KEY_LAYOUT_CHAR,
    ex::KEY_MODIFIERS, ex::KEY_QUEUE_GET, ex::LAST_KEY, ex::LEFT, ex::LEN, ex::RIGHT, ex::STR, ex::SYSTEM_QUERY,
    ex::TICKS, ex::VAL, ex::WAIT_KEY, ex::ZERO;

// Passing true makes raw() and str() check the value stack after every expression, so a string
// function that forgets to take off its pushed arguments fails in the case that used it.
class ExprSysTest : public ExprFixture {
protected:
    ExprSysTest() : ExprFixture(0x100, true) {}

    // For codes whose argument is not a scaled whole number. The value is stored unshifted in
    // main's variables, which works because main is the running entity and local_long reads from
    // its context; ex::num32 would deliver V(v) instead.
    std::int32_t with_raw(std::int32_t v, ex::Code code) {
        m().put32(k().main_ctx + LONG, static_cast<std::uint32_t>(v));
        return raw(ex::compound({ex::local_long(LONG), code}));
    }
    // Writes the text as a file and loads it in mode 1, then puts mode 0 back so that later loads
    // are again for programs. The returned block address lets a test alter the loaded bytes.
    Addr load_text(const std::string& name, const std::string& body) {
        dir.write(name + ".to", body);
        k().load_mode = 1;
        const Addr b = res_get(k(), name);
        k().load_mode = 0;
        EXPECT_NE(b, 0u);
        return b;
    }

};

// raw is compared with the whole accumulator, fraction bits included, so a numeric answer n is
// written V(n) here and a bare number means exactly those bits.
struct Case {
    const char* what;
    Expr code;
    std::int32_t raw;
};

struct StrCase {
    const char* what;
    Expr code;
    std::string text;
};

// --- input -------------------------------------------------------------------

TEST_F(ExprSysTest, KeysComeFromTheScriptedKeyboard) {
    auto& h = t.host;
    // The last key: each query polls one scripted event.
    h.key_down('q');
    EXPECT_EQ(raw(ex::code(LAST_KEY)), V('q'));
    h.key_up('q');
    EXPECT_EQ(raw(ex::code(LAST_KEY)), 0);
    // A code above 127 shows that the key is not sign-extended: read as a signed byte, 200 would
    // come out as V(-56).
    h.key_down(200);
    EXPECT_EQ(raw(ex::code(LAST_KEY)), V(200)) << "unsigned";
    h.key_up(200);
    raw(ex::code(LAST_KEY));

    // The queue, oldest first, a release negated; the poll fills it first.
    key_queue_reset(k());  // the keys above were queued too
    // One typed key is a press and a release, so it leaves two entries, 65 and then -65; the third
    // query finds the queue empty and answers 0.
    h.type(0x41);
    EXPECT_EQ(raw(ex::code(KEY_QUEUE_GET)), V(65));
    EXPECT_EQ(raw(ex::code(KEY_QUEUE_GET)), V(-65));
    EXPECT_EQ(raw(ex::code(KEY_QUEUE_GET)), 0) << "empty";
    // Mouse buttons reach it through the mouse read.
    h.mouse_buttons_ = 1;
    // Button changes are found by comparing reads, so the press and the release each need a read
    // of their own before the queue holds both.
    key_mouse_read(k());
    h.mouse_buttons_ = 0;
    key_mouse_read(k());
    EXPECT_EQ(raw(ex::code(KEY_QUEUE_GET)), V(KEY_MOUSE_LEFT));
    EXPECT_EQ(raw(ex::code(KEY_QUEUE_GET)), V(-KEY_MOUSE_LEFT));

    // Held keys, by the argument's integer part.
    h.key_down('x');
    EXPECT_EQ(raw(fn1('x', KEY_DOWN)), V(1));
    EXPECT_EQ(raw(fn1('y', KEY_DOWN)), 0);
    // 'x' + 0x100 is 0x178; its low byte 0x78 is 'x' again, which is still held.
    EXPECT_EQ(raw(fn1('x' + 0x100, KEY_DOWN)), V(1)) << "the KeyCode is the low byte";

    // Modifiers: the low byte of the ShiftMask only.
    h.key_down(224);  // left shift
    h.key_down(221);  // right Windows key, 0x100
    // Two presses are waiting and a query polls one event, so this answer is dropped and the next
    // query sees both keys. The Windows key's bit 0x100 lies above the low byte and must not show
    // up in the answer.
    raw(ex::code(KEY_MODIFIERS));
    EXPECT_EQ(raw(ex::code(KEY_MODIFIERS)), V(SHIFT_LEFT));
    h.key_down(226);  // left control
    EXPECT_EQ(raw(ex::code(KEY_MODIFIERS)), V(SHIFT_LEFT | SHIFT_LCTRL));
    EXPECT_TRUE(errors().empty());
}

TEST_F(ExprSysTest, WaitKeyAnswersTheKeyAndRestartsTheFrameMeter) {
    // Cleared first, so that the 8 found below can only come from the wait.
    k().debug->frame_meter_warmup = 0;
    t.host.type('k');
    EXPECT_EQ(raw(ex::code(WAIT_KEY)), V('k'));
    EXPECT_EQ(k().debug->frame_meter_warmup, 8);
    // Nothing scripted: the test host answers Enter.
    EXPECT_EQ(raw(ex::code(WAIT_KEY)), V(KEY_ENTER));
}

TEST_F(ExprSysTest, LayoutCharTranslatesForTheConfiguredKeyboard) {
    struct LCase {
        std::uint8_t layout;
        std::int32_t in, out;
    } cases[] = {
        {0, 'a', 'a'}, {1, 'a', 'q'}, {1, 'Q', 'A'},   {1, 'z', 'w'},         {1, 'm', ';'},
        {1, ';', 'm'}, {1, 'M', ';'}, {1, 'b', 'b'},   {2, 'y', 'z'},         {2, 'Z', 'Y'},
        {2, 'a', 'a'}, {1, 0, 0},     {1, 0xE9, 0xE9}, {1, 0x100 + 'a', 'q'}, {7, 'a', 'a'},
    };
    // The argument is cut to its low byte, so 0x100 + 'a' translates like 'a'. Translation is not
    // reversible in every case: under layout 1 both 'm' and 'M' give ';', but ';' gives 'm'.
    // Characters without an entry, such as 'b' or 0xE9, and the unlisted layout 7 pass through
    // unchanged.
    for (const LCase& c : cases) {
        k().input->layout = c.layout;
        EXPECT_EQ(raw(fn1(c.in, KEY_LAYOUT_CHAR)), V(c.out)) << int(c.layout) << " " << c.in;
        EXPECT_EQ(raw(ex::code(KEY_LAYOUT)), V(c.layout));
    }
}

TEST_F(ExprSysTest, JoystickOneIsStickOneAndAnyOtherArgumentStickZero) {
    auto& h = t.host;
    // Absent sticks answer 0 without a read.
    EXPECT_EQ(raw(fn1(0, JOYSTICK)), 0);
    EXPECT_EQ(raw(fn1(1, JOYSTICK)), 0);
    // The read counters tell a stick that was skipped from one that was read and happened to
    // answer 0.
    EXPECT_EQ(h.joy_reads_[0] + h.joy_reads_[1], 0u);

    h.plug_joystick(0);
    h.plug_joystick(1);
    h.joy_[0] = JOY_B1 | JOY_UP;
    h.joy_[1] = JOY_LEFT;
    k().tick_clock = 100;  // the last poll is long past
    const struct {
        std::int32_t arg;
        std::uint8_t bits;
    } cases[] = {
        {1, JOY_LEFT}, {0, JOY_B1 | JOY_UP}, {2, JOY_B1 | JOY_UP}, {-1, JOY_B1 | JOY_UP}, {257, JOY_B1 | JOY_UP}};
    // The argument is compared as a whole number and not by its low byte: 257 is 0x101, whose low
    // byte is 1, yet it answers stick 0.
    for (const auto& c : cases) EXPECT_EQ(raw(fn1(c.arg, JOYSTICK)), V(c.bits)) << c.arg;
    // The poll posted the changes too.
    EXPECT_EQ(key_queue_get(k()), KEY_JOY0 + 7);
}

// --- system queries ------------------------------------------------------------

TEST_F(ExprSysTest, SystemQueriesAnswerIntegers) {
    // Each value is chosen to expose a width. 0xFFFF must come out as 65535 and not -1, 0x12345
    // must lose everything above 16 bits and leave 0x2345, and 0x04000005 shifted left by 6 drops
    // its top bit, leaving 0x140, which is V(5).
    k().speed_index = 0xFFFF;
    k().theconfig = 0x12345;
    k().tick_clock = 0x04000005;
    const Case cases[] = {
        {"query 'b'", fn1('b', SYSTEM_QUERY), V('b')},
        {"query 'D'", fn1('D', SYSTEM_QUERY), V('D')},
        {"query 7", fn1(7, SYSTEM_QUERY), V(65535)},
        {"query 0 is free memory", fn1(0, SYSTEM_QUERY), V(static_cast<std::int32_t>(mem_free_space(k()) / 1000))},
        {"query 4 without a 3-D device", fn1(4, SYSTEM_QUERY), 0},
        {"100", ex::code(CONST_100), V(100)},
        {"zero over a value", fn1(5, ZERO), 0},
        {"speed index unsigned", ex::code(CPU_SPEED), V(65535)},
        {"configuration, 16 bits", ex::code(CONFIG), V(0x2345)},
        {"ticks keep 26 bits", ex::code(TICKS), V(5)},
    };
    // The free memory expected for query 0 was worked out when the table was built, so the queries
    // evaluated before it must not change that figure.
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
    // 0x03FFFFFF shifted left by 6 is 0xFFFFFFC0, or -64 as a signed number.
    k().tick_clock = 0x03FFFFFF;
    EXPECT_EQ(raw(ex::code(TICKS)), V(-1)) << "the 26th bit lands in the sign";
}

TEST_F(ExprSysTest, FrameRateIsTheEstimatePlusOneAtMost100) {
    const struct {
        std::uint32_t estimate;
        std::int32_t answer;
    } cases[] = {{0, 1}, {9, 10}, {61, 62}, {99, 100}, {100, 100}, {480, 100}};
    // The limit applies after the one is added: 61 gives 62, 99 gives exactly 100, and 100 or 480
    // is held at 100.
    for (const auto& c : cases) {
        k().debug->frame_rate = c.estimate;
        EXPECT_EQ(raw(ex::code(FRAME_RATE)), V(c.answer)) << c.estimate;
    }
}

TEST_F(ExprSysTest, AliveAnswersOnlyTheHandleOfALivingEntity) {
    const Addr other = spawn();
    const std::int32_t h = handle_of(other);
    const Addr gone_ctx = spawn();
    // handle_of() finds the handle by searching the entity list for the context, so it has to run
    // before the kill.
    const std::int32_t gone = handle_of(gone_ctx);
    ent_kill(k(), static_cast<std::uint32_t>(gone), 0);
    // Handles are byte offsets into the record table, in steps of Handle::kSize, so count times
    // that size is the first offset beyond the last record.
    const std::int32_t past = static_cast<std::int32_t>(k().arena.count * Handle::kSize);
    const struct {
        const char* what;
        std::int32_t in, out;
    } cases[] = {
        {"main", k().main_handle, k().main_handle},
        {"another entity", h, h},
        {"high bits are not the handle", 0x10000 | h, h},
        {"a killed entity", gone, 0},
        {"not a multiple of 32", h + 1, 0},
        {"0", 0, 0},
        {"a sentinel record", 64, 0},
        {"past the table", past, 0},
        {"far past the table", 0xFFE0, 0},
    };
    // Handles go in and come back raw, not scaled by V(). Only the low 16 bits count, so 0x10000 |
    // h still finds h; an offset that is misaligned, outside the table, or on a record that is no
    // living entity answers 0.
    for (const auto& c : cases) EXPECT_EQ(with_raw(c.in, ALIVE), c.out) << c.what;
    EXPECT_TRUE(errors().empty());
}

TEST_F(ExprSysTest, DriveAnswersCapitalLettersAndZeroBelowA) {
    const struct {
        std::int32_t in, out;
    } cases[] = {{'c', 'C'}, {'C', 'C'},   {'?', 0}, {'1', 0},          {'A', 'A'},
                 {'z', 'Z'}, {0x60, 0x60}, {0, 0},   {0x100 + 'c', 'C'}};
    // The low byte is taken first, so 0x100 + 'c' gives 'C'. Codes below 'A' (0x41), such as '1'
    // (0x31) and '?' (0x3F), give 0. 0x60 is neither below 'A' nor a small letter and comes back
    // as it is.
    for (const auto& c : cases) EXPECT_EQ(raw(fn1(c.in, DRIVE)), V(c.out)) << c.in;
}

TEST_F(ExprSysTest, FileExistsAndFileSizeTakeTheNameFromA) {
    dir.write("data.bin", Bytes(1234, 7));
    dir.write("empty.bin", Bytes{});
    const Case cases[] = {
        {"exists", fs("data.bin", FILE_EXISTS), kTrue},
        {"missing", fs("nothing.bin", FILE_EXISTS), 0},
        {"a name that leaves the game directory", fs("../data.bin", FILE_EXISTS), 0},
        {"no name", fs("", FILE_EXISTS), 0},
        {"size", fs("data.bin", FILE_SIZE), V(1234)},
        {"empty file", fs("empty.bin", FILE_SIZE), 0},
    };
    // The existence test answers kTrue as a raw value, while sizes are whole numbers scaled by
    // V(). A size of 0 means an empty file, which is why a missing one needs a different answer.
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
    // This check has to stay ahead of the size query for the missing file, which does record an
    // error.
    EXPECT_TRUE(errors().empty()) << "the existence test reports nothing";

    // The size closes the file again: the close restarts the frame meter.
    k().debug->frame_meter_warmup = 0;
    raw(fs("data.bin", FILE_SIZE));
    EXPECT_EQ(k().debug->frame_meter_warmup, 8);

    // A missing file reports the open error and answers -1, which no file has.
    EXPECT_EQ(raw(fs("nothing.bin", FILE_SIZE)), V(-1));
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::Open});
}

// --- string functions -----------------------------------------------------------

TEST_F(ExprSysTest, LeftRightAndMidCutThePushedString) {
    // The counts are narrowed differently. LEFT uses the low byte: 257 becomes 1, -1 becomes 255
    // and -254 becomes 2. RIGHT uses a signed 16-bit value: 0x10001 becomes 1, and 0x8001 becomes
    // -32767, which cuts nothing. MID raises a count below 1 to 1 and a negative start to 0, so a
    // start of -3 with count 2 gives "ab". A start at or past the end gives the empty string.
    const StrCase cases[] = {
        {"left 2", fsn("abc", 2, LEFT), "ab"},
        {"left 0", fsn("abc", 0, LEFT), ""},
        {"left past the end", fsn("abc", 5, LEFT), "abc"},
        {"left 256 is left 0", fsn("abc", 256, LEFT), ""},
        {"left 257 is left 1", fsn("abc", 257, LEFT), "a"},
        {"left -1 is left 255", fsn("abc", -1, LEFT), "abc"},
        {"left -254 is left 2", fsn("abc", -254, LEFT), "ab"},
        {"left -256 is left 0", fsn("abc", -256, LEFT), ""},
        {"right 2", fsn("abc", 2, RIGHT), "bc"},
        {"right 0", fsn("abc", 0, RIGHT), ""},
        {"right past the end", fsn("abc", 5, RIGHT), "abc"},
        {"right of a negative count", fsn("abc", -2, RIGHT), ""},
        {"right reads 16 bits", fsn("abc", 0x10001, RIGHT), "c"},
        {"right 0x8001 is negative", fsn("abc", 0x8001, RIGHT), ""},
        {"mid 2, 3", mid("abcdef", 2, 3), "cde"},
        {"mid count 0 gives one", mid("abcdef", 2, 0), "c"},
        {"mid negative count gives one", mid("abcdef", 2, -4), "c"},
        {"mid ends with s", mid("abcdef", 4, 10), "ef"},
        {"mid from the last", mid("abcdef", 5, 1), "f"},
        {"mid from the end", mid("abcdef", 6, 1), ""},
        {"mid far past the end", mid("abcdef", 1000, 0), ""},
        {"mid from a negative start", mid("abcdef", -3, 2), "ab"},
        {"mid of the empty string", mid("", 0, 1), ""},
        {"nothing pushed", ex::compound({ex::num32(3), LEFT}), ""},
    };
    // str() also wants the value stack empty after each cut, including the case where LEFT runs
    // with nothing pushed and must not take the stack below its start.
    for (const StrCase& c : cases) EXPECT_EQ(str(c.code), c.text) << c.what;

    // A full-length string stays whole and terminated.
    const std::string longest(255, 'x');
    EXPECT_EQ(str(fsn(longest, 255, LEFT)), longest);
    EXPECT_EQ(str(fsn(longest, 255, RIGHT)), longest);
    // Only 5 characters remain from position 250 of 255, so the count of 100 is cut to that.
    EXPECT_EQ(str(mid(longest, 250, 100)), "xxxxx");
    EXPECT_TRUE(errors().empty());
}

TEST_F(ExprSysTest, LenAscValAndTheirNumbers) {
    // VAL keeps a signed 16-bit result: 40000 becomes 40000 - 65536 = -25536, $FFFF becomes -1 and
    // $10000 becomes 0. Reading stops at the first character that is no digit of the number's
    // base, so "12ab" gives 12 but "$7fff" reads all four digits. With no digit to read the answer
    // is 0. In the ASC case the 't' also ends the \xE9 escape, since it is no hex digit.
    const Case cases[] = {
        {"len", fs("abc", LEN), V(3)},
        {"len of empty", fs("", LEN), 0},
        {"len of the longest", fs(std::string(255, 'y'), LEN), V(255)},
        {"asc", fs("A", ASC), V(65)},
        {"asc unsigned", fs("\xE9t\xE9", ASC), V(0xE9)},
        {"asc of empty", fs("", ASC), 0},
        {"val 12x", fs("12x", VAL), V(12)},
        {"val -$ff", fs("-$ff", VAL), V(-255)},
        {"val -$1F", fs("-$1F", VAL), V(-31)},
        {"val $7fff", fs("$7fff", VAL), V(32767)},
        {"val $FFFF wraps", fs("$FFFF", VAL), V(-1)},
        {"val $10000 wraps to 0", fs("$10000", VAL), 0},
        {"val 40000 wraps", fs("40000", VAL), V(-25536)},
        {"val 65536 wraps", fs("65536", VAL), 0},
        {"val -32768", fs("-32768", VAL), V(-32768)},
        {"val x1", fs("x1", VAL), 0},
        {"val empty", fs("", VAL), 0},
        {"val -", fs("-", VAL), 0},
        {"val $", fs("$", VAL), 0},
        {"val $g", fs("$g", VAL), 0},
        {"val stops at a space", fs("12 3", VAL), V(12)},
        {"val no leading spaces", fs(" 12", VAL), 0},
        {"val hex digits end decimals", fs("12ab", VAL), V(12)},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
}

TEST_F(ExprSysTest, StrChrAndTheEmptyString) {
    // STR drops the fraction by rounding down: 3.5 is 224 raw and gives 3, -3.5 is -224 raw and
    // gives -4, where cutting toward zero would give -3. CHR keeps the low byte, so 0x141 gives
    // 0x41, "A", and code 0 is the terminator itself and leaves an empty string.
    const StrCase cases[] = {
        {"str -5", fn1(-5, STR), "-5"},
        {"str 0", fn1(0, STR), "0"},
        {"str 100000", fn1(100000, STR), "100000"},
        {"str of 3.5", ex::compound({ex::num32(7), ex::DIV, ex::num32(2), STR}), "3"},
        {"str of -3.5 rounds down", ex::compound({ex::num32(-7), ex::DIV, ex::num32(2), STR}), "-4"},
        {"chr 65", fn1(65, CHR), "A"},
        {"chr low byte", fn1(0x141, CHR), "A"},
        {"chr 0 is empty", fn1(0, CHR), ""},
        {"chr 233", fn1(233, CHR), "\xE9"},
        {"empty", ex::compound({ex::str("full"), EMPTY_STRING}), ""},
    };
    for (const StrCase& c : cases) EXPECT_EQ(str(c.code), c.text) << c.what;
    // The empty string clears A's first word.
    EXPECT_EQ(m().u32(k().str_a), 0u);
}

// INT32_MIN is the hard value, since its positive counterpart does not fit in 32 bits. Its text is
// also the longest: 11 characters and the terminator, which leaves the marker byte checked at
// offset 12 inside the 16-byte buffer.
TEST(ConIntToText, SignedDecimalWithoutLeadingZeros) {
    TestKernel t;
    const Addr buf = t.k.mem.map(16, "text");
    const struct {
        std::int32_t n;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {-5, "-5"},
                 {10, "10"},
                 {1000000000, "1000000000"},
                 {INT32_MAX, "2147483647"},
                 {INT32_MIN, "-2147483648"},
                 {-100000, "-100000"}};
    for (const auto& c : cases) {
        // The 0xAA filling makes a missing terminator and a write beyond it both visible; a zeroed
        // buffer would hide them.
        t.k.mem.fill(buf, 0xAA, 16);
        con_int_to_text(t.k, c.n, buf);
        const std::string want = c.text;
        EXPECT_EQ(expr_string(t.k, buf), want) << c.n;
        EXPECT_EQ(t.k.mem.u8(buf + static_cast<Addr>(want.size())), 0) << "terminated";
        EXPECT_EQ(t.k.mem.u8(buf + static_cast<Addr>(want.size()) + 1), 0xAA) << "nothing written past it";
    }
}

// --- text lines -------------------------------------------------------------------

TEST_F(ExprSysTest, TextLineReadsLinesAndWholeSections) {
    // Two lines of section A, then a text with look-alike sections and
    // a last line without a line end.
    load_text("one", "[A]\r\none\r\ntwo\r\n");
    load_text("two", "x[AB]\r\nwrong\r\n[a]\r\nlower\r\n[A] header rest\r\nright\r\n\r\n[B]\r\nlast");
    load_text("bare", "[A]");
    const StrCase cases[] = {
        {"line 1", text_line("one", "A", 1), "one"},
        {"line 2", text_line("one", "A", 2), "two"},
        {"line 3 is past the section", text_line("one", "A", 3), ""},
        {"line 0 is the whole section", text_line("one", "A", 0), "one\r\ntwo\r\n"},
        {"a negative line as 0", text_line("one", "A", -5), "one\r\ntwo\r\n"},
        {"a longer name is another section", text_line("two", "A", 1), "right"},
        {"case counts", text_line("two", "a", 1), "lower"},
        {"an empty line", text_line("two", "A", 2), ""},
        {"the next section ends the lines", text_line("two", "A", 3), ""},
        {"a whole section stops at the next", text_line("two", "A", 0), "right\r\n\r\n"},
        {"a last line without CR", text_line("two", "B", 1), "last"},
        {"a last section without CR", text_line("two", "B", 0), "last"},
        {"past a last line", text_line("two", "B", 2), ""},
        {"no such section", text_line("two", "C", 1), ""},
        {"a section with no lines", text_line("bare", "A", 1), ""},
        {"a whole section with no lines", text_line("bare", "A", 0), ""},
        {"no such text", text_line("three", "A", 1), ""},
        {"a program is not a text", text_line("main", "A", 1), ""},
    };
    // A missing section, an unloaded text and a program named in place of a text all give the
    // empty string, and the check after the loop shows that none of them reports an error.
    for (const StrCase& c : cases) EXPECT_EQ(str(c.code), c.text) << c.what;
    EXPECT_TRUE(errors().empty());
}

TEST_F(ExprSysTest, TextLineStaysInsideItsBlockAndTheAccumulator) {
    // A line longer than a string is cut at 255 characters.
    const std::string wide(400, 'w');
    load_text("wide", "[L]\r\n" + wide + "\r\n");
    EXPECT_EQ(str(text_line("wide", "L", 1)), wide.substr(0, 255));
    EXPECT_EQ(str(text_line("wide", "L", 0)), wide.substr(0, 255));

    // A size word that promises more than the block holds is held to it:
    // the line runs on into the block's padding and stops at its end.
    const Addr b = load_text("tail", "[T]\r\nend");
    const auto rec = res_find(k(), "tail").record;
    // The text starts 16 bytes into the block, and "[T]\r\nend" is 3 + 2 + 3 = 8 bytes, so what is
    // left of the record's size is padding. Filling it with 'p' makes visible how far the reader
    // goes.
    const std::uint32_t pad = m().get(rec, Handle::size) - 16 - 8;
    ASSERT_GT(pad, 0u);
    m().fill(b + 16 + 8, 'p', pad);
    // The block's first word is its stated size. With the largest possible value there, the
    // record's real size is what has to stop the line, after "end" and every padding byte.
    m().put32(b, 0xFFFFFFFF);
    EXPECT_EQ(str(text_line("tail", "T", 1)), "end" + std::string(pad, 'p'));
    // 3 is less than the 16 bytes before the text, so a reader that subtracted them without
    // checking would wrap to a huge length.
    m().put32(b, 3);
    EXPECT_EQ(str(text_line("tail", "T", 1)), "") << "a block too small for its header";
    // A '[' at the very end opens no section.
    load_text("open", "[T]\r\nx\r\n[");
    EXPECT_EQ(str(text_line("open", "T", 5)), "");
    // An empty section name must not match the lone '[' either, although there is no character
    // after it that differs from the name.
    EXPECT_EQ(str(text_line("open", "", 1)), "");
}

}  // namespace
}  // namespace orvane

// The opcode map against its routines: every main opcode and escape that
// this build has runs one statement assembled from its signature, and must
// leave the program counter right after it. A routine that reads more or
// fewer operands than the map gives its code shows here. Also the checked
// statements of the assembler, which read the same signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/obj.h"
#include "kernel/opcode_map.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/vm.h"
#include "tests/support/assembler.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t VAR = 0x100;  // a plain local variable of main

// A simple operand of each kind. Handles are 0 (no entity), names are those
// of loaded programs, relative offsets land right after the statement.
Operand sample(const std::string& kind) {
    if (kind == "E") return ex::num(0);
    if (kind == "E(int)") return ex::num(1);
    if (kind == "E(str)") return ex::str("other");
    if (kind == "V") return dst::local_long(VAR);
    if (kind == "O") return obj::self();
    if (kind == "A") return arg::array(VAR);
    if (kind == "W") return arg::w(VAR);
    if (kind == "B") return arg::b(0);
    if (kind == "UB") return arg::ub(0);
    if (kind == "D") return arg::d(0);
    if (kind == "Z") return arg::z("x");
    if (kind == "S8") return arg::name8("main");
    if (kind == "R8") return arg::rel8("after");
    if (kind == "R16") return arg::rel16("after");
    if (kind == "R24") return arg::rel24("after");
    throw std::invalid_argument("no sample operand of kind " + kind);
}

// The kinds that signatures use; anything else in a map is a slip.
const std::set<std::string> kKinds = {"E", "E(int)", "E(str)", "V", "O", "A", "W", "B",
                                      "UB", "D", "Z", "S8", "R8", "R16", "R24"};

class OpcodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.host.files.set_game_dir(dir.path());
        dir.write_program(ProgramImage("main").with_vars(0x400).with_handles(32).with_code(Bytes(0x400, 0x42)));
        dir.write_program(ProgramImage("other").with_vars(0x100));
        t.start();
        res_load_main(t.k);
        main_rec = ent_handle_record(t.k, t.k.main_handle);
        ASSERT_NE(main_rec, 0u);
        k().load_mode = 0;
        ASSERT_NE(res_get(k(), "other"), 0u);
    }

    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }

    Addr program_of(Addr rec) { return m().get(mem_object(k(), rec), Entity::program); }

    // Runs one statement as the fetch loop would, with rec as the running
    // entity, from the start of main's code; returns where the program
    // counter stopped, as an offset from the statement's start.
    std::int64_t run(const Bytes& code, Addr rec, bool push_return) {
        k().cur_entity = rec;
        k().in_main_code = 1;
        k().yield = false;
        k().turn_ended = false;
        const Addr ctx = vm_ctx(k());
        m().set(ctx, Entity::stack_pos, m().get(ctx, Entity::stack_base));
        m().set(ctx, Entity::checkpoint_sp, std::int16_t{0});
        // Every statement runs from main's code: a dying entity's too.
        const Addr main_prog = program_of(main_rec);
        const Addr start = Program::resolve(m(), main_prog, Program::main_code);
        m().write(start, code);
        k().code_base = main_prog;
        k().code_size = m().get(main_prog, Program::image_size);
        if (push_return) vm_push(k(), ctx, start + static_cast<Addr>(code.size()));
        k().pc = start;
        const std::uint8_t op = m().u8(k().pc++);
        try {
            kMainOps[op].fn(k());
        } catch (const VmBreak&) {
            ADD_FAILURE() << "the statement broke off";
        }
        // The program may have moved meanwhile, and the counter with it.
        const Addr moved = program_of(main_rec) - main_prog;
        return static_cast<std::int64_t>(k().pc) - static_cast<std::int64_t>(start + moved);
    }

    GameDir dir;
    TestKernel t;
    Addr main_rec = 0;
};

// Opcodes whose program counter goes elsewhere by design, and why. The
// others that move it are given operands that bring it right after the
// statement: jumps, calls and loops to a label there, a return to an address
// pushed for it, a death in an entity that is not main.
struct Leaves {
    const char* name;
    const char* why;
};
constexpr Leaves kLeaves[] = {
    {"vm_op_escape", "its escape byte selects another routine: every escape is run on its own"},
};

TEST_F(OpcodeTest, EveryBuiltOpcodeReadsExactlyItsOperands) {
    struct Op {
        std::string name;
        std::string_view sig;
    };
    std::vector<Op> ops;
    for (std::size_t i = 0; i < kMainOps.size(); ++i) ops.push_back({kMainOps[i].name, kMainSigs[i]});
    for (std::size_t i = 0; i < kEscapeOps.size(); ++i) ops.push_back({kEscapeOps[i].name, kEscapeSigs[i]});
    std::set<std::string> seen;
    for (const Op& o : ops) {
        if (std::any_of(std::begin(kLeaves), std::end(kLeaves), [&](const Leaves& l) { return o.name == l.name; }))
            continue;
        const Asm::OpInfo info = Asm::info(o.name);
        const OpRoutine fn = info.code.size() == 1 ? kMainOps[info.code[0]].fn : kEscapeOps[info.code[1]].fn;
        if (fn == vm_op_nop || fn == vm_op_not_built || !seen.insert(o.name).second) continue;
        SCOPED_TRACE(o.name + " \"" + std::string(o.sig) + "\"");
        // Two rounds of any repeat, so that count fields are not all zero.
        std::vector<Operand> operands;
        for (const std::string& kind : Asm::operand_kinds(o.sig, 2)) operands.push_back(sample(kind));
        Asm a;
        a.op(o.name, operands).label("after");
        const Bytes code = a.bytes();
        // A return pops the address after itself; a death is another entity's.
        const bool returns = o.name == "vm_op_return" || o.name == "ent_op_return_and_yield";
        Addr rec = main_rec;
        if (o.name == "ent_op_die") {
            const Addr ctx = ent_create(k(), res_get(k(), "other"), k().main_ctx);
            ASSERT_NE(ctx, 0u);
            rec = ent_handle_record(k(), m().get(ctx + Entity::kOwnObj, Obj::owner));
        }
        EXPECT_EQ(run(code, rec, returns), static_cast<std::int64_t>(code.size()));
    }
    // Bound routines were found at all: the assignments are always built.
    EXPECT_TRUE(seen.count("vm_op_let") && seen.count("vm_op_bind_proc"));
}

TEST_F(OpcodeTest, EverySignatureOfTheMapsParses) {
    const auto check = [](std::string_view table, std::size_t code, std::string_view sig) {
        SCOPED_TRACE(std::string(table) + " " + std::to_string(code) + " \"" + std::string(sig) + "\"");
        for (const std::string& kind : Asm::operand_kinds(sig, 1)) EXPECT_TRUE(kKinds.count(kind)) << kind;
    };
    for (std::size_t i = 0; i < kMainSigs.size(); ++i) check("main", i, kMainSigs[i]);
    for (std::size_t i = 0; i < kEscapeSigs.size(); ++i) check("escape", i, kEscapeSigs[i]);
    for (std::size_t i = 0; i < kExprSigs.size(); ++i) check("expression", 2 * i, kExprSigs[i]);
    for (std::size_t i = 0; i < kDestSigs.size(); ++i) check("destination", 6 + 2 * i, kDestSigs[i]);
}

// --- the checked statements --------------------------------------------------

TEST(CheckedStatement, WritesOperandsCountsAndPadding) {
    struct Case {
        const char* what;
        Asm code;
        Bytes bytes;
    };
    const Case cases[] = {
        {"let", Asm().op("vm_op_let", {ex::num(5), dst::local_int(0x20)}), {0x1E, 0x00, 5, 0x08, 0x20, 0}},
        {"an escape", Asm().op("vm_op_message_pass_mode", {ex::num(1)}), {0x01, 0x37, 0x00, 1}},
        {"the count byte holds n - 1", Asm().op("ent_op_send_messages", {ex::num(0), ex::num(1), ex::num(2)}),
         {0x61, 1, 0x00, 0, 0x00, 1, 0x00, 2}},
        {"the count word holds n + 1", Asm().op("var_op_copy_bytes", {arg::w(0x30), arg::ub(7), arg::ub(8)}),
         {0x6F, 0x30, 0, 3, 0, 7, 8}},
        {"a count of n beside n + 1 values", Asm().op("net_op_send", {ex::num(1), ex::num(2), ex::num(3)}),
         {0x01, 0x2E, 1, 0x00, 1, 0x00, 2, 0x00, 3}},
        {"the inline form of open", Asm().op("file_op_open", {arg::z("f"), arg::w(2)}), {0x70, 'f', 0, 2, 0}},
        {"the expression form of open", Asm().op("file_op_open", {ex::str("f"), ex::num(2)}),
         {0x70, 0xFF, 0x04, 'f', 0, 0x00, 2}},
        {"no padding before a table at an even address",
         Asm().op("vm_op_switch_table", {ex::num(0), arg::d(0), arg::rel16("t")}).label("t"),
         {0x2F, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a padding byte before one at an odd address",
         Asm().raw({0}).op("vm_op_switch_table", {ex::num(0), arg::d(0), arg::rel16("t")}).label("t"),
         {0, 0x2F, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an array operand of the globals", Asm().op("var_op_array_free", {arg::global_array(0x40)}),
         {0xEA, 0, 0, 0x40, 0}},
        {"a bound name", Asm().op("vm_op_bind_proc", {arg::w(2), arg::d(3), arg::name8("ab")}),
         {0x01, 0x44, 2, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0}},
        {"a loop lands after its variable", Asm().label("top").op("vm_op_loop_rel8", {arg::rel8("top"), dst::push()}),
         {0x2B, 0xFE, 0x36}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code.bytes(), c.bytes) << c.what;
}

TEST(CheckedStatement, RefusesAWrongCountOrKind) {
    struct Case {
        const char* what;
        void (*build)();
    };
    const Case cases[] = {
        {"too few", [] { Asm().op("vm_op_let", {ex::num(1)}); }},
        {"too many", [] { Asm().op("ent_op_yield", {ex::num(1)}); }},
        {"swapped", [] { Asm().op("vm_op_let", {dst::local_int(2), ex::num(1)}); }},
        {"a number for a string", [] { Asm().op("res_op_load", {ex::num(1)}); }},
        {"a string for a number", [] { Asm().op("ent_op_set_period", {ex::str("1")}); }},
        {"a word for an expression", [] { Asm().op("ent_op_set_period", {arg::w(1)}); }},
        {"no value to send", [] { Asm().op("ent_op_send_messages", {ex::num(0)}); }},
        {"half a switch entry", [] { Asm().op("vm_op_switch_keys", {ex::num(0), arg::d(1)}); }},
        {"more values than the count byte holds", [] {
             std::vector<Operand> values(258, ex::num(1));
             Asm().op("ent_op_send_messages", values);
         }},
        {"a byte where open wants its mode word", [] { Asm().op("file_op_open", {arg::z("f"), arg::ub(2)}); }},
    };
    for (const Case& c : cases) EXPECT_THROW(c.build(), std::invalid_argument) << c.what;
    EXPECT_THROW(Asm().op("no_such_op", {}), std::runtime_error);
    // The unchecked form stays as it was.
    EXPECT_EQ(Asm().op("vm_op_let").e(ex::num(1)).bytes(), (Bytes{0x1E, 0x00, 1}));
}

}  // namespace
}  // namespace orvane

// Writes the searches sample into a directory. "main" starts three scouts
// (class 3) and two guards (class 4, Scene 2), each placed 10 units further
// along x, a sleeper (sensitive, Scene 5) 1,000 units away and a drifter
// (sensitive) 500 units away. It then finds them by name, class, Scene and
// distance and counts each answer; freezes the sleeper by distance and wakes
// it by walking up to it; halts the drifter and unloads its program by
// distance (the drifter freezes too), and reloads, resumes and wakes it by
// walking back to it, where the sleeper is far again. Every kid
// counts its own turns in a global, so a frozen or halted one stops
// counting. main ends in its eighth frame.
#include "tests/support/assembler.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

// Globals, main's variables (ints unless said).
constexpr std::uint16_t NEXT = 0x100;         // the next kid's place along x, in tens of units
constexpr std::uint16_t FIRST_GUARD = 0x104;  // long: the handle 94 "guard" found
constexpr std::uint16_t SCOUTS = 0x108;       // 67, 94 "scout": how many
constexpr std::uint16_t GUARDS = 0x10A;       // 67, ca 4
constexpr std::uint16_t SCENE2 = 0x10C;       // 67, 93 2
constexpr std::uint16_t NEAR15 = 0x10E;       // 67, 5b 15 units, class 3
constexpr std::uint16_t NEAR25 = 0x110;       // 67, 5b 25 units, class 3
constexpr std::uint16_t SLEEPER_RUNS = 0x112, DRIFTER_RUNS = 0x114;
constexpr std::uint16_t SLEEPER_MAIL = 0x116;  // long: the last word the sleeper was sent (its waker)
constexpr std::uint16_t TMP = 0x120, COUNT = 0x124;  // long, int

// A kid's own Obj: x at 12; the class word at 0x78.
constexpr std::uint16_t OWN_X = 12, CLASS = 0x78;

Asm placed(std::uint16_t klass) {
    Asm a;
    a.let(dst::local_int(CLASS), ex::num(klass));
    a.let(dst::local_long(OWN_X), ex::bin(ex::global_int(NEXT), ex::MUL, ex::num(10)));
    a.op("vm_op_add").e(ex::num(1)).v(dst::global_int(NEXT));
    return a;
}

Bytes idle(Asm a) {
    a.label("t").yield().op("vm_op_jump_rel8").rel8("t");
    return a.bytes();
}

Bytes counting(Asm a, std::uint16_t runs) {
    a.label("t").op("vm_op_add").e(ex::num(1)).v(dst::global_int(runs)).yield();
    a.op("vm_op_jump_rel8").rel8("t");
    return a.bytes();
}

Bytes scout() { return idle(placed(3)); }
Bytes guard() {
    Asm a = placed(4);
    a.op("obj_op_select_scene").w(2);
    return idle(a);
}
Bytes sleeper() {
    Asm a;
    a.op("obj_op_select_scene").w(5).op("ent_op_sensitive_on").op("ent_op_accept_messages");
    a.op("ent_op_message_handler_on");
    a.let(dst::local_long(OWN_X), ex::num(1000));
    return counting(a, SLEEPER_RUNS);
}
Bytes sleeper_message() {
    Asm a;
    a.op("vm_op_let").e(ex::code(0x72)).v(dst::global_long(SLEEPER_MAIL));
    a.yield();
    return a.bytes();
}
Bytes drifter() {
    Asm a;
    a.op("ent_op_sensitive_on");
    a.let(dst::local_long(OWN_X), ex::num(500));
    return counting(a, DRIFTER_RUNS);
}

// Counts the result list from its start into `into`.
void count_results(Asm& a, std::uint16_t into, const std::string& tag) {
    a.let(dst::global_int(into), ex::num(0));
    a.op("col_op_first_result").v(dst::global_long(TMP));
    a.label(tag);
    a.op("vm_op_test").e(ex::global_long(TMP));
    a.op("vm_op_jump_if_false_rel8").rel8(tag + "_end");
    a.op("vm_op_add").e(ex::num(1)).v(dst::global_int(into));
    a.op("col_op_next_result").v(dst::global_long(TMP));
    a.op("vm_op_jump_rel8").rel8(tag);
    a.label(tag + "_end");
}

Bytes main_code() {
    Asm a;
    for (const char* p : {"scout", "guard", "sleeper", "drifter"}) a.op("res_op_load").e(ex::str(p));
    for (const char* p : {"scout", "scout", "scout", "guard", "guard", "sleeper", "drifter"})
        a.op("ent_op_live").e(ex::str(p)).v(dst::global_long(TMP));
    a.yield();
    // Frame 2: the searches.
    a.op("col_op_find_name").e(ex::str("guard")).v(dst::global_long(FIRST_GUARD));
    a.op("col_op_collect_all").op("col_op_find_name").e(ex::str("scout")).v(dst::global_long(TMP));
    count_results(a, SCOUTS, "c1");
    a.op("col_op_collect_all").op("col_op_find_kind").e(ex::num(4)).v(dst::global_long(TMP));
    count_results(a, GUARDS, "c2");
    a.op("col_op_collect_all").op("col_op_find_in_scene").w(2).v(dst::global_long(TMP));
    count_results(a, SCENE2, "c3");
    a.op("col_op_collect_all").op("col_op_near_kind").e(ex::num(15 * 64)).e(ex::num(3)).v(dst::global_long(TMP));
    count_results(a, NEAR15, "c4");
    a.op("col_op_collect_all").op("col_op_near_kind").e(ex::num(25 * 64)).e(ex::num(3)).v(dst::global_long(TMP));
    count_results(a, NEAR25, "c5");
    // Far from both: the sleeper freezes, the drifter halts and its program goes.
    a.op("ent_op_activate_by_distance").e(ex::num(100));
    a.op("res_op_stream_by_distance").e(ex::num(6400)).e(ex::num(12800));
    a.yield().yield();
    // Frame 4: up to the sleeper, which wakes.
    a.let(dst::local_long(OWN_X), ex::num(990));
    a.op("ent_op_activate_by_distance").e(ex::num(100));
    a.yield().yield();
    // Frame 6: back to the drifter, which is reloaded, resumes and wakes;
    // the sleeper, far again, freezes.
    a.let(dst::local_long(OWN_X), ex::num(480));
    a.op("res_op_stream_by_distance").e(ex::num(6400)).e(ex::num(12800));
    a.op("ent_op_activate_by_distance").e(ex::num(100));
    a.yield().yield();
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_searches", [](const std::filesystem::path& dir) {
        const auto kid = [&](const char* name, Bytes code, Bytes message = {}) {
            ProgramImage p = ProgramImage(name).with_code(std::move(code)).with_vars(0x100).with_stack(64, 64);
            if (!message.empty()) p = p.with_message(std::move(message));
            return write_file(dir / (std::string(name) + ".io"), p.build());
        };
        return kid("scout", scout()) && kid("guard", guard()) && kid("sleeper", sleeper(), sleeper_message()) &&
               kid("drifter", drifter()) &&
               write_file(dir / "main.io",
                          ProgramImage("main").with_code(main_code()).with_vars(0x200).with_handles(24).build());
    });
}

// Writes the sample game into a directory: "main" starts three counters;
// each counts to ten over ten frames, sends its count to main in a message
// and dies; main's message handler adds the counts to a global total, and
// main dies when all three have reported.
#include "tests/support/assembler.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

constexpr std::uint16_t TOTAL = 0x100;     // global long: the sum of all counts
constexpr std::uint16_t FINISHED = 0x104;  // global int: counters done
constexpr std::uint16_t HANDLES = 0x108;   // global longs: the counters' handles
constexpr std::uint16_t COUNT = 0x80;      // a counter's own count
constexpr std::uint16_t LEFT = 0x84;       // and its loop variable
constexpr std::uint16_t CREATOR = 0x6C;    // the creating entity's handle, raw in the low word

Bytes counter() {
    Asm a;
    a.let(dst::local_int(LEFT), ex::num(10));
    a.label("tick").op("vm_op_add").e(ex::num(1)).v(dst::local_long(COUNT)).yield();
    a.op("vm_op_loop_rel8").rel8("tick").v(dst::local_int(LEFT));
    // One message of one value: the count, to the creator.
    a.op("ent_op_send_messages").b(0).e(ex::local_long(CREATOR)).e(ex::local_long(COUNT));
    a.op("ent_op_die");
    return a.bytes();
}

Bytes main_message_handler() {
    Asm a;
    a.op("vm_op_add").e(ex::code(0x72)).v(dst::global_long(TOTAL));
    a.op("vm_op_add").e(ex::num(1)).v(dst::global_int(FINISHED));
    a.yield();
    return a.bytes();
}

Bytes main_code() {
    Asm a;
    a.op("ent_op_message_handler_on");
    a.op("res_op_load").e(ex::str("counter"));
    for (int i = 0; i < 3; ++i)
        a.op("ent_op_live").e(ex::str("counter")).v(dst::global_long(static_cast<std::uint16_t>(HANDLES + 4 * i)));
    a.label("wait").yield();
    a.op("vm_op_test").e(ex::bin(ex::global_int(FINISHED), ex::EQ, ex::num(3)));
    a.op("vm_op_jump_if_false_rel8").rel8("wait");
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_sample", [](const std::filesystem::path& dir) {
        return write_file(dir / "counter.io", ProgramImage("counter").with_code(counter()).with_vars(0x100).build()) &&
               write_file(dir / "main.io", ProgramImage("main")
                                               .with_code(main_code())
                                               .with_message(main_message_handler())
                                               .with_vars(0x200)
                                               .with_handles(16)
                                               .build());
    });
}

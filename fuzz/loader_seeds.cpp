// The loader target's starting corpus: programs from the builder, with
// handlers and items, and the header's edge sizes.
#include <filesystem>

#include "fuzz/harness.h"
#include "tests/support/assembler.h"

using namespace orvane::test;

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    const auto put = [&](const Bytes& b) { seeds.put(b); };
    put(ProgramImage("prog").build());
    put(ProgramImage("prog").with_before({0x42}).with_after({0x42}).with_message({0x42}).build());
    put(ProgramImage("prog").with_items({Bytes{1, 0, 0, 0, 0, 0, 0, 0}, Bytes(40, 8)}).with_stack(256, 64).build());
    put(ProgramImage("prog").with_vars(0).with_stack(0, 0).build());
    Asm a;
    a.label("top").let(dst::local_int(0x80), ex::num(5)).yield().op("vm_op_jump_rel8").rel8("top");
    put(ProgramImage("prog").with_code(a.bytes()).with_vars(0xFFFF).build());
    return 0;
}

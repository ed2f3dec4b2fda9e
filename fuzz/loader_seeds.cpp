// The loader target's starting corpus: programs from the builder, with
// handlers and items, and the header's edge sizes.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/assembler.h"

using namespace orvane::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int n = 0;
    const auto put = [&](const Bytes& b) {
        std::ofstream f(dir / ("seed" + std::to_string(n++)), std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    put(ProgramImage("prog").build());
    put(ProgramImage("prog").with_before({0x42}).with_after({0x42}).with_message({0x42}).build());
    put(ProgramImage("prog").with_items({Bytes{1, 0, 0, 0, 0, 0, 0, 0}, Bytes(40, 8)}).with_stack(256, 64).build());
    put(ProgramImage("prog").with_vars(0).with_stack(0, 0).build());
    Asm a;
    a.label("top").let(dst::local_int(0x80), ex::num(5)).yield().op("vm_op_jump_rel8").rel8("top");
    put(ProgramImage("prog").with_code(a.bytes()).with_vars(0xFFFF).build());
    return 0;
}

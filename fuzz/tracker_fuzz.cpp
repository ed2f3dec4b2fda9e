// The music player on any module: the input is the module (its song
// length, orders and patterns), played with two sample instruments (one
// looping) and, when its first byte is odd, on the FM synthesiser with
// three FM instruments. Whatever its bytes, the ticks and the mixer read
// only inside the arena and the music ends or plays on.
#include <vector>

#include "fuzz/harness.h"
#include "kernel/vm.h"
#include "sound/mixer.h"
#include "sound/module.h"
#include "sound/music.h"
#include "tests/support/assembler.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace {

using namespace orvane;
using test::Bytes;

Bytes instrument(std::uint8_t kind, std::size_t n, std::uint32_t loop_start, std::uint32_t loop_end) {
    Bytes b(InstrumentItem::kData + n, 0);
    b[0] = kind;
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(InstrumentItem::size.off, static_cast<std::uint32_t>(n));
    put32(InstrumentItem::loop_start.off, loop_start);
    put32(InstrumentItem::loop_end.off, loop_end);
    for (std::size_t i = 0; i < n; ++i) b[InstrumentItem::kData + i] = static_cast<std::uint8_t>(i * 37);
    return b;
}

struct Tracker {
    test::GameDir dir;

    void run(const std::uint8_t* data, std::size_t size) {
        Bytes module(6, 0);
        module.insert(module.end(), data, data + size);
        std::vector<Bytes> items{module, instrument(1, 3000, 0, 0), instrument(2, 500, 100, 400)};
        const bool fm = size > 0 && (data[0] & 1) != 0;
        if (fm)
            for (int i = 0; i < 3; ++i) items.push_back(instrument(InstrumentItem::FM, 30, 0, 0));
        test::Asm a;
        using test::ex::num;
        for (int i = 1; i < static_cast<int>(items.size()); ++i)
            a.op("mus_op_set_instrument", {num(i - 1), num(i), num(0)});
        a.op("mus_op_play", {num(0), num(200), num(0), num(3), num(400), num(5)});
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        dir.write_program(test::ProgramImage("main").with_code(a.bytes()).with_vars(0x200).with_handles(48).with_items(items));

        test::TestKernel t(test::TestKernel::kDefaultBlock, 1);
        t.host.files.set_game_dir(dir.path());
        inisound_n(t.k, 8192, 22050, 1, 0);
        fuzz::check(t.run(1) == 0);
        std::vector<std::uint8_t> out(snd_output_bytes(t.k));
        for (int i = 0; i < 300; ++i) snd_mix(t.k, out);
        mus_stop(t.k);
    }
};

}  // namespace

ORVANE_FUZZ_HARNESS(Tracker)

// Writes the Smacker sample into a directory: "main" plays "intro.smk"
// whole on a black display (320 x 240, 30 frames of 66 ms, packed 16-bit
// stereo sound at 22,050 Hz; Esc, the stick or a mouse button ends it),
// keeps its answer in a global and ends.
#include "tests/support/assembler.h"
#include "tests/support/smacker_writer.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

constexpr std::uint16_t RESULT = 0x100;

Expr n(std::int32_t v) { return ex::num(v); }

Bytes main_code() {
    Asm a;
    a.yield();
    constexpr std::int32_t kBlack = 0x08, kEsc = 0x40;
    a.op("fli_op_play", {n(kBlack | kEsc), ex::str("intro.smk"), ex::str(".SMK"), n(1), n(0), n(0),
                         n(kSmkSampleX), n(kSmkSampleY), dst::global_int(RESULT)});
    a.yield();
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_smacker", [](const std::filesystem::path& dir) {
        return write_file(dir / "intro.smk", write_smacker(smk_sample_game_movie())) &&
               write_file(dir / "main.io",
                          ProgramImage("main").with_code(main_code()).with_vars(0x400).with_handles(16).build());
    });
}

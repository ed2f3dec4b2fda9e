// Writes the saving sample into a directory: "main" starts a keeper and
// sets its score, saves the game, writes a damaged copy of a save, changes
// its world (score, the keeper killed), loads the save back, then tries the
// damaged copy, which is refused, and plays on to its end.
#include "tests/support/assembler.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

constexpr std::uint16_t SCORE = 0x100;     // global long: 42 when saved
constexpr std::uint16_t RESTORED = 0x104;  // global long: message 7s the keeper handled
constexpr std::uint16_t AFTER = 0x108;     // global long: 1 once the damaged load is behind
constexpr std::uint16_t KEEPER = 0x10C;    // global long: the keeper's handle
constexpr std::uint16_t TICKS = 0x80;      // the keeper's own count

Bytes keeper() {
    Asm a;
    a.label("t").op("vm_op_add").e(ex::num(1)).v(dst::local_long(TICKS)).yield().op("vm_op_jump_rel8").rel8("t");
    return a.bytes();
}

Bytes keeper_message_handler() {
    Asm a;
    a.op("vm_op_add").e(ex::num(1)).v(dst::global_long(RESTORED)).op("vm_op_return");
    return a.bytes();
}

void load(Asm& a, const char* file) {
    a.op("file_op_open").z(file).w(0).op("save_op_load", {ex::num(0x7F)}).op("file_op_close");
}

Bytes main_code() {
    Asm a;
    a.op("res_op_load").e(ex::str("keeper")).op("ent_op_live").e(ex::str("keeper")).v(dst::global_long(KEEPER));
    a.let(dst::global_long(SCORE), ex::num(42)).yield();
    a.op("file_op_open").z("game.sav").w(0x300).op("save_op_save", {ex::num(0x7F)}).op("file_op_close");
    // A save cut short after its magic.
    a.op("file_op_open").z("damaged.sav").w(0x300).op("file_op_write_text").z("VEXA").op("file_op_close");
    a.let(dst::global_long(SCORE), ex::num(7)).op("ent_op_kill").e(ex::global_long(KEEPER)).yield();
    load(a, "game.sav");
    a.yield();
    load(a, "damaged.sav");
    a.let(dst::global_long(AFTER), ex::num(1)).yield().yield();
    a.op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_saving", [](const std::filesystem::path& dir) {
        return write_file(dir / "keeper.io", ProgramImage("keeper")
                                                 .with_code(keeper())
                                                 .with_message(keeper_message_handler())
                                                 .with_vars(0x100)
                                                 .build()) &&
               write_file(dir / "main.io",
                          ProgramImage("main").with_code(main_code()).with_vars(0x200).with_handles(16).build());
    });
}

// Writes the duel sample into a directory: main lists the providers,
// connects to the session "duel" (making it when nobody has), waits for a
// second player, then plays 60 frames in the frame-synchronised mode,
// adding up the agreed frame rate and a random number each frame, and
// leaves. Two runs of it on one machine end with the same totals, whatever
// each one's own frame rate.
#include "tests/support/assembler.h"
#include "tools/sample_main.h"

using namespace orvane::test;

namespace {

constexpr std::uint16_t ME = 0x100;         // global long: the local player while connected
constexpr std::uint16_t PLAYERS = 0x104;    // global long: players in the session
constexpr std::uint16_t RATES = 0x108;      // global long: the agreed rates added up
constexpr std::uint16_t RANDOMS = 0x10C;    // global long: the random numbers added up
constexpr std::uint16_t LEFT = 0x110;       // global int: frames left
constexpr std::uint16_t PROVIDERS = 0x120;  // global string array: 4 names of 32 bytes
constexpr std::uint16_t IDS = 0x1C0;        // global long array: 16 player ids
constexpr std::int32_t kFrames = 60, kLinger = 30;

// A: a first word of 0, then the global variable's.
Asm& global_array(Asm& a, std::uint16_t w) { return a.w(0).w(w); }

Bytes main_code() {
    Asm a;
    a.op("var_op_array_header").w(PROVIDERS).raw({0, 0}).w(32).d(128);
    a.op("var_op_array_header").w(IDS).raw({0, 0}).w(4).d(64);
    global_array(a.op("net_op_providers"), PROVIDERS).v(dst::global_long(PLAYERS));
    a.op("net_op_connect").e(ex::num(0)).e(ex::str("duel")).e(ex::str("player")).v(dst::global_long(ME));
    a.op("vm_op_test").e(ex::bin(ex::global_long(ME), ex::EQ, ex::num(0)));
    a.op("vm_op_jump_if_true_rel8").rel8("leave");
    // Nothing is received before the exchange starts: the other's first
    // synchronisation waits for this one's first frame in mode 1.
    a.label("wait").yield();
    global_array(a.op("net_op_players"), IDS).v(dst::global_long(PLAYERS));
    a.op("vm_op_test").e(ex::bin(ex::global_long(PLAYERS), ex::LT, ex::num(2)));
    a.op("vm_op_jump_if_true_rel8").rel8("wait");
    a.op("net_op_set_mode").e(ex::num(1));
    a.let(dst::global_int(LEFT), ex::num(kFrames));
    a.label("frame").yield();
    a.op("vm_op_add").e(ex::code(0xAC)).v(dst::global_long(RATES));
    a.op("vm_op_add").e(ex::compound({ex::num16(1000), ex::RANDOM})).v(dst::global_long(RANDOMS));
    a.op("vm_op_loop_rel8").rel8("frame").v(dst::global_int(LEFT));
    a.op("net_op_set_mode").e(ex::num(0));
    // The other may still be waiting for this one's last synchronisation:
    // a few frames more keep the connection serviced, so that a lost packet
    // is sent again before the leave cuts the connection.
    a.let(dst::global_int(LEFT), ex::num(kLinger));
    a.label("linger").yield();
    a.op("vm_op_loop_rel8").rel8("linger").v(dst::global_int(LEFT));
    a.op("net_op_disconnect").e(ex::num(-1));
    // The totals are all that differs from nothing: the player's own id goes.
    a.let(dst::global_long(ME), ex::num(0));
    a.label("leave").op("ent_op_die");
    return a.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    return sample_main(argc, argv, "make_duel", [](const std::filesystem::path& dir) {
        return write_file(dir / "main.io",
                          ProgramImage("main").with_code(main_code()).with_vars(0x400).with_handles(16).build());
    });
}

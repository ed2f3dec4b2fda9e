// The saved-game targets' game: main starts "kid", which counts its frames
// and keeps the messages it gets, then main runs one save or load opcode on
// "in.sav" and plays on.
#pragma once

#include <cstdint>

#include "tests/support/assembler.h"
#include "tests/support/program_builder.h"

namespace orvane::fuzz {

inline void save_game(const test::GameDir& dir, bool load, std::int32_t flags) {
    using namespace test;
    Asm kid;
    kid.label("t").op("vm_op_add").e(ex::num(1)).v(dst::local_long(0x100)).yield().op("vm_op_jump_rel8").rel8("t");
    Asm msg;
    msg.let(dst::local_long(0x104), ex::code(0x72)).op("vm_op_return");
    dir.write_program(ProgramImage("kid").with_code(kid.bytes()).with_message(msg.bytes()).with_vars(0x200));
    Asm a;
    a.op("res_op_load").e(ex::str("kid")).op("ent_op_live").e(ex::str("kid")).v(dst::global_long(0x100));
    a.op("vm_op_add").e(ex::num(3)).v(dst::global_long(0x104)).yield();
    a.op("file_op_open").z("in.sav").w(load ? 0 : 0x300);
    a.op(load ? "save_op_load" : "save_op_save", {ex::num(flags)});
    a.op("file_op_close");
    a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    dir.write_program(ProgramImage("main").with_code(a.bytes()).with_vars(0x200).with_handles(32));
}

}  // namespace orvane::fuzz

// Text files and the text-line reader: a game directory with the input's
// text as "t.to", and a main that loads it and reads lines of sections from
// it, printing each on the console. The input starts with the questions:
// a count (0 to 7), then for each a section name (a length of 0 to 5 and
// its bytes) and a signed line number; the rest is the text file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/game.h"
#include "tests/support/assembler.h"

namespace {

using namespace orvane;
using namespace orvane::test;

struct Question {
    std::string section;
    std::int8_t line = 0;
};

// The input's next byte, 0 once it is used up.
struct Cursor {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

void play(const std::uint8_t* data, std::size_t size) {
    Cursor in{data, size};
    std::vector<Question> questions(in.next() % 8);
    for (Question& q : questions) {
        for (int n = in.next() % 6; n > 0; --n) {
            // A zero would end the name's constant.
            const std::uint8_t c = in.next();
            q.section += static_cast<char>(c != 0 ? c : '[');
        }
        q.line = static_cast<std::int8_t>(in.next());
    }
    Asm a;
    a.op("res_op_load_text", {ex::str("t")});
    for (const Question& q : questions) {
        a.let(dst::local_string(0x10), ex::compound({ex::str("t"), ex::PUSH_STRING, ex::str(q.section),
                                                    ex::PUSH_STRING, ex::num32(q.line), ex::TEXT_LINE}));
        a.op("con_op_print_string", {ex::local_string(0x10)});
    }
    a.yield().op("ent_op_die");
    GameDir dir;
    dir.write_program(ProgramImage("main").with_code(a.bytes()).with_vars(0x200).with_handles(8));
    dir.write("t.to", Bytes(data + in.at, data + size));
    fuzz::play(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    play(data, size);
    return 0;
}

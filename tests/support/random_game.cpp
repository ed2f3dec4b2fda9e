/*
 * Turns a stream of choices into programs whose byte code is mostly well formed. random_game draws
 * the names, headers and pieces of code; a Writer draws statements and operands for one piece, and
 * its Emitter collects the bytes and notes where statements start. Relative operands are left
 * blank while writing and filled in at the end, when the later statements exist. Each decision
 * consumes the one shared Choices stream, so adding, dropping or reordering a draw changes what
 * comes after it for the same seed or input.
 */
#include "tests/support/random_game.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kernel/vm.h"

namespace orvane::test {

// In byte mode a used-up stream answers 0 and at_ stays at the end, so spent() remains true. Zeros
// make below() give 0 and one_in() give true, whatever n is.
std::uint8_t Choices::byte() {
    if (!seeded_) return at_ < bytes_.size() ? bytes_[at_++] : 0;
    // splitmix64: the same stream on every host.
    state_ += 0x9E3779B97F4A7C15ull;
    // The mixing works on a copy; state_ moves on only by the constant, and just the low eight
    // bits of the result are handed out.
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint8_t>(z ^ (z >> 31));
}

// Draws as few bytes as n needs: none for 0 or 1, one up to 0x100, two up to 0x10000, otherwise
// four. The remainder brings the value into range: below(24) with a byte of 50 gives 2. Changing a
// limit passed here can therefore change how much input a choice uses.
std::uint32_t Choices::below(std::uint32_t n) {
    if (n <= 1) return 0;
    std::uint32_t v = byte();
    if (n > 0x100) v |= static_cast<std::uint32_t>(byte()) << 8;
    if (n > 0x10000) v |= static_cast<std::uint32_t>(word()) << 16;
    return v % n;
}

namespace {

// An opcode is its index in the table, so the generator follows the table if entries move. A name
// that is not found throws, which stops the run before wrong code is written.
std::uint8_t main_op(std::string_view name) {
    for (std::size_t i = 0; i < kMainOps.size(); ++i)
        if (name == kMainOps[i].name) return static_cast<std::uint8_t>(i);
    throw std::logic_error("random game: no opcode " + std::string(name));
}

std::uint8_t escape_op(std::string_view name) {
    for (std::size_t i = 0; i < kEscapeOps.size(); ++i)
        if (name == kEscapeOps[i].name) return static_cast<std::uint8_t>(i);
    throw std::logic_error("random game: no escape opcode " + std::string(name));
}

// The opcodes that the generator writes whole, by routine name.
struct Opcodes {
    std::uint8_t let = main_op("vm_op_let"), test = main_op("vm_op_test"), add = main_op("vm_op_add"),
                 subtract = main_op("vm_op_subtract");
    // In each of these triples the index is the operand width less one; rel_op() depends on that
    // order.
    std::array<std::uint8_t, 3> jump = {main_op("vm_op_jump_rel8"), main_op("vm_op_jump_rel16"),
                                        main_op("vm_op_jump_rel24")};
    std::array<std::uint8_t, 3> call = {main_op("vm_op_call_rel8"), main_op("vm_op_call_rel16"),
                                        main_op("vm_op_call_rel24")};
    std::array<std::uint8_t, 3> checkpoint_call = {main_op("vm_op_checkpoint_call_rel8"),
                                                   main_op("vm_op_checkpoint_call_rel16"),
                                                   main_op("vm_op_checkpoint_call_rel24")};
    std::array<std::uint8_t, 3> loop = {main_op("vm_op_loop_rel8"), main_op("vm_op_loop_rel16"),
                                        main_op("vm_op_loop_rel24")};
    // Conditional jumps: false, true, equal, different, each rel8 to rel24.
    std::uint8_t first_conditional = main_op("vm_op_jump_if_false_rel8");
    std::uint8_t ret = main_op("vm_op_return"), set_checkpoint = main_op("vm_op_set_checkpoint"),
                 yield = main_op("ent_op_yield"), return_and_yield = main_op("ent_op_return_and_yield"),
                 die = main_op("ent_op_die"), escape = main_op("vm_op_escape"),
                 switch_keys = main_op("vm_op_switch_keys"), switch_table = main_op("vm_op_switch_table"),
                 bind_proc = escape_op("vm_op_bind_proc"), call_far = main_op("vm_op_call_far"),
                 jump_far = main_op("vm_op_jump_far"), load = main_op("res_op_load"), live = main_op("ent_op_live"),
                 send = main_op("ent_op_send_messages");
};

// The names are looked up once, on the first call. If a lookup throws, the object is not built and
// the next call tries again.
const Opcodes& ops() {
    static const Opcodes o;
    return o;
}

// Byte code with relative operands that name statement starts; each is
// resolved when the code is finished, and an offset too wide for its field
// keeps its low bytes (a jump to anywhere is a case too).
class Emitter {
public:
    // Keeps the low eight bits only, which lets w() and d() pass whole values and shift the next
    // part down, low byte first.
    void b(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void w(std::uint32_t v) {
        b(v);
        b(v >> 8);
    }
    void d(std::uint32_t v) {
        w(v);
        w(v >> 16);
    }
    // Must be called before the statement's opcode is written, since it records the current end of
    // the code as a place to jump to.
    void statement() { starts_.push_back(out_.size()); }
    // A relative operand of 1, 2 or 3 bytes to the start of a statement.
    void rel(std::size_t width, Choices& c) {
        // The target is kept as a number, not an address, because statements not yet written may
        // be chosen too. A Writer here notes at most 53 places: 48 from 24 statements with a yield
        // after each, 4 from start_others() and the end. A pick of 0 to 63 can thus reach them
        // all.
        fixes_.push_back({out_.size(), width, c.below(64)});
        out_.resize(out_.size() + width, 0);
    }
    Bytes finish() {
        // The end of the code counts as a target as well, so the list is never empty and the
        // remainder below is defined. With three statements there are four places, and pick 10
        // gives 10 % 4 = 2, the third statement. Call finish() once: a second call would add the
        // end again and shift the picks.
        starts_.push_back(out_.size());
        for (const Fix& f : fixes_) {
            const std::size_t target = starts_[f.pick % starts_.size()];
            // Offsets count from the byte after the operand. A one-byte operand at 11 with its
            // target at 5 gives 5 - 12 = -7, stored as 0xF9.
            const auto offset = static_cast<std::uint32_t>(static_cast<std::int64_t>(target) -
                                                           static_cast<std::int64_t>(f.at + f.width));
            for (std::size_t i = 0; i < f.width; ++i) out_[f.at + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
        return out_;
    }
    std::size_t size() const { return out_.size(); }

private:
    struct Fix {
        std::size_t at, width;
        std::uint32_t pick;
    };
    Bytes out_;
    std::vector<std::size_t> starts_;
    std::vector<Fix> fixes_;
};

template <std::size_t N>
std::uint8_t pick(Choices& c, const std::array<std::uint8_t, N>& from) {
    return from[c.below(N)];
}

// Scalar and string variables of the three places, and their elements.
constexpr std::array<std::uint8_t, 4> kLocal = {0x06, 0x08, 0x0A, 0x12};
constexpr std::array<std::uint8_t, 4> kGlobal = {0x1E, 0x20, 0x22, 0x16};
// These codes are followed by two offsets, where the local and global ones take one.
constexpr std::array<std::uint8_t, 4> kRemote = {0x1A, 0x2A, 0x2C, 0x2E};
constexpr std::array<std::uint8_t, 12> kElement = {0x0C, 0x0E, 0x10, 0x14, 0x18, 0x1C,
                                                   0x24, 0x26, 0x28, 0x30, 0x32, 0x34};
// The binary operators, numbers and strings.
constexpr std::array<std::uint8_t, 20> kBinary = {0x42, 0x44, 0x46, 0x48, 0x4A, 0x4C, 0x4E, 0x50, 0x52, 0x54,
                                                  0x56, 0x58, 0x5A, 0x5C, 0x5E, 0x8A, 0x8C, 0x8E, 0x90, 0xC6};

// Writes one piece of code. The choices and the names are held by reference, so both must outlive
// the Writer, and the Emitter inside is good for a single call of code().
class Writer {
public:
    Writer(Choices& c, std::uint32_t var_size, const std::vector<std::string>& names)
        : c_(c), vars_(var_size), names_(names) {}

    // An offset into the variables: mostly inside them, now and then anywhere.
    std::uint16_t offset() {
        // Without variables below(0) would give offset 0 each time, so a full word is drawn
        // instead.
        if (vars_ == 0 || c_.one_in(8)) return c_.word();
        const std::uint32_t at = c_.below(vars_);
        // Mostly aligned to the widest variable.
        return static_cast<std::uint16_t>(c_.one_in(4) ? at : at & ~3u);
    }

    // A string operand: its code, the text and a closing zero. Two times in three the text is the
    // name of a program in the game, so that loads and starts can find one.
    void string() {
        e_.b(0x04);
        if (!names_.empty() && !c_.one_in(3)) {
            for (const char ch : names_[c_.below(static_cast<std::uint32_t>(names_.size()))]) e_.b(ch);
        } else {
            // Setting the low bit keeps each byte from being zero, which would end the text early.
            // The length is 0 to 11.
            for (std::uint32_t n = c_.below(12); n > 0; --n) e_.b(c_.byte() | 1);
        }
        e_.b(0);
    }

    // The cases that call expr() again are all above 5, so limiting the draw to the first six past
    // depth 3 ends the recursion: no call goes deeper than depth 4.
    void expr(int depth = 0) {
        switch (c_.below(depth > 3 ? 6 : 11)) {
            case 0: e_.b(0x00); e_.b(c_.byte()); break;
            case 1: e_.b(0x02); e_.w(c_.word()); break;
            case 2: e_.b(0x3C); e_.d(c_.dword()); break;
            case 3: string(); break;
            case 4: e_.b(pick(c_, kLocal)); e_.w(offset()); break;
            case 5: e_.b(pick(c_, kGlobal)); e_.w(offset()); break;
            case 6:
                e_.b(0x38);
                expr(depth + 1);
                // One operand, then up to two pairs of operator and operand.
                for (std::uint32_t n = c_.below(3); n > 0; --n) {
                    e_.b(pick(c_, kBinary));
                    expr(depth + 1);
                }
                e_.b(0x3A);
                break;
            case 7:
                e_.b(pick(c_, kRemote));
                e_.w(offset());
                e_.w(offset());
                break;
            case 8:
                // An element: the index in the accumulator, then the array.
                e_.b(0x38);
                expr(depth + 1);
                e_.b(pick(c_, kElement));
                e_.w(offset());
                e_.b(0x3A);
                break;
            case 9:
                // A function or query code, maybe with an argument.
                e_.b(0x60 + 2 * c_.below(52));
                if (c_.one_in(2)) expr(depth + 1);
                break;
            default:
                // A random code with up to three random bytes, reached only at depth 3 or less.
                e_.b(c_.byte());
                for (std::uint32_t n = c_.below(4); n > 0; --n) e_.b(c_.byte());
                break;
        }
    }

    // The place a statement stores to, written after its value. Case 3 names an element with no
    // index of its own, while case 5 puts an index expression in front.
    void dest() {
        switch (c_.below(7)) {
            case 0: e_.b(pick(c_, kLocal)); e_.w(offset()); break;
            case 1: e_.b(pick(c_, kGlobal)); e_.w(offset()); break;
            case 2:
                e_.b(pick(c_, kRemote));
                e_.w(offset());
                e_.w(offset());
                break;
            case 3: e_.b(pick(c_, kElement)); e_.w(offset()); break;
            case 4: e_.b(0x36); break;
            case 5:
                e_.b(0x38);
                // Starting at depth 2 leaves the index at most two further levels of nesting.
                expr(2);
                e_.b(pick(c_, kElement));
                e_.w(offset());
                e_.b(0x3A);
                break;
            default:
                e_.b(c_.byte());
                e_.w(c_.word());
                break;
        }
    }

    // The width is drawn without regard to the distance, so a one-byte form may get a target that
    // is out of its reach; finish() then cuts the offset.
    void rel_op(const std::array<std::uint8_t, 3>& forms) {
        const std::uint32_t f = c_.below(3);
        e_.b(forms[f]);
        e_.rel(f + 1, c_);
    }

    // Writes one statement, chosen from twenty kinds. Only the start is recorded, so bytes inside
    // a statement are not aimed at on purpose, though a cut offset may land there.
    void statement() {
        const Opcodes& o = ops();
        e_.statement();
        switch (c_.below(20)) {
            case 0: e_.b(o.let); expr(); dest(); break;
            case 1: e_.b(o.add); expr(); dest(); break;
            case 2: e_.b(o.subtract); expr(); dest(); break;
            case 3: e_.b(o.test); expr(); break;
            case 4: rel_op(o.jump); break;
            case 5: {
                // Twelve opcodes in a row, three widths for each of four conditions. f = 7 is the
                // third condition, equal, with a width of 7 % 3 + 1 = 2 bytes.
                const std::uint32_t f = c_.below(12);
                e_.b(o.first_conditional + f);
                e_.rel(f % 3 + 1, c_);
                break;
            }
            case 6: rel_op(c_.one_in(2) ? o.call : o.checkpoint_call); break;
            case 7:
                // The variable follows the offset. As the offset counts from the end of its own
                // field, the length of what dest() writes does not disturb it.
                rel_op(o.loop);
                dest();
                break;
            case 8: {
                static constexpr std::array<const std::uint8_t Opcodes::*, 4> kPlain = {
                    &Opcodes::ret, &Opcodes::set_checkpoint, &Opcodes::return_and_yield, &Opcodes::yield};
                e_.b(o.*kPlain[c_.below(4)]);
                break;
            }
            case 9: {
                // Keys ascend; the table starts at an even address.
                e_.b(o.switch_keys);
                expr();
                // The byte written is the last index, not the count: n entries plus one follow, so
                // even 0 has an entry.
                const std::uint32_t n = c_.below(4);
                e_.b(n);
                // The extra zero is a coin toss, so tables come out at both odd and even
                // positions.
                if (c_.one_in(2)) e_.b(0);
                // The first key is -128 to 127 and each step adds 1 to 4033, so keys rise strictly
                // and cannot overflow. From -5, a draw of 2 gives -5 + 1 + 128 = 124.
                std::int32_t key = static_cast<std::int8_t>(c_.byte());
                for (std::uint32_t i = 0; i <= n; ++i) {
                    e_.d(static_cast<std::uint32_t>(key));
                    e_.rel(2, c_);
                    key += 1 + static_cast<std::int32_t>(c_.below(64)) * 64;
                }
                break;
            }
            case 10: {
                e_.b(o.switch_table);
                expr();
                // As with the keys, this is the highest index and max + 1 offsets follow it.
                const std::uint32_t max = c_.below(4);
                e_.b(max);
                if (c_.one_in(2)) e_.b(0);
                e_.d(c_.one_in(2) ? 0 : c_.dword());
                for (std::uint32_t i = 0; i <= max; ++i) e_.rel(2, c_);
                break;
            }
            case 11:
                e_.b(o.escape);
                // Any number from 0 to 79 with zero to two expressions, whether or not that escape
                // takes them.
                e_.b(c_.below(80));
                for (std::uint32_t n = c_.below(3); n > 0; --n) expr();
                break;
            case 12: {
                e_.b(o.escape);
                e_.b(o.bind_proc);
                e_.w(offset());
                e_.d(c_.below(64));
                const std::string name =
                    names_.empty() ? std::string("x") : names_[c_.below(static_cast<std::uint32_t>(names_.size()))];
                // The name field is eight bytes wide, filled up with zeros: "main" takes four and
                // leaves four. A name of eight letters or more would fill it with no zero at the
                // end.
                for (std::size_t i = 0; i < 8; ++i) e_.b(i < name.size() ? name[i] : 0);
                break;
            }
            case 13:
                e_.b(c_.one_in(2) ? o.call_far : o.jump_far);
                e_.w(offset());
                break;
            case 14:
                e_.b(o.load);
                string();
                break;
            case 15:
                e_.b(o.live);
                string();
                dest();
                break;
            case 16: {
                e_.b(o.send);
                const std::uint32_t n = c_.below(3);
                e_.b(n);
                expr();
                // One expression comes before these n + 1, so a count byte of 2 is followed by
                // four in all.
                for (std::uint32_t i = 0; i <= n; ++i) expr();
                break;
            }
            case 17:
                if (c_.one_in(4)) e_.b(o.die);
                else e_.b(o.yield);
                break;
            case 18:
                // Any opcode with operands that may or may not be its own.
                e_.b(c_.byte());
                for (std::uint32_t n = c_.below(4); n > 0; --n) expr();
                if (c_.one_in(2)) dest();
                break;
            default:
                // Nothing keeps these bytes from reading the next statement as their operands. Its
                // start is recorded all the same, so a jump can still enter it properly.
                for (std::uint32_t n = 1 + c_.below(8); n > 0; --n) e_.b(c_.byte());
                break;
        }
        // The yield has a start of its own, so jumps can land on it. If the input ran out within
        // the statement, one_in() is true and the piece ends with a yield.
        if (c_.one_in(6)) {
            e_.statement();
            e_.b(o.yield);
        }
    }

    // Loads the other programs and starts one entity of each.
    void start_others() {
        const Opcodes& o = ops();
        // Begins at 1 because names_[0] is the program doing the loading. Nothing here is drawn
        // from the choices.
        for (std::size_t i = 1; i < names_.size(); ++i) {
            e_.statement();
            e_.b(o.load);
            e_.b(0x04);
            for (const char ch : names_[i]) e_.b(ch);
            e_.b(0);
            e_.statement();
            e_.b(o.live);
            e_.b(0x04);
            for (const char ch : names_[i]) e_.b(ch);
            e_.b(0);
            e_.b(0x16);  // the handle in a global long
            // One long for each program: prog1 at 0x14, prog2 at 0x18.
            e_.w(0x10 + 4 * static_cast<std::uint32_t>(i));
        }
    }

    Bytes code(std::uint32_t statements) {
        // The count is an upper limit. Given bytes stop it as soon as they are used up, but a
        // statement already begun is completed with first options; a seed always gets the full
        // count.
        for (std::uint32_t i = 0; i < statements && !c_.spent(); ++i) statement();
        // With the input used up before the first statement there would be no code at all, so the
        // piece becomes a single yield.
        if (e_.size() == 0) e_.b(ops().yield);
        return e_.finish();
    }

private:
    Choices& c_;
    std::uint32_t vars_;
    const std::vector<std::string>& names_;
    Emitter e_;
};

struct Frame {
    std::uint16_t stack, queue;
};
constexpr std::array<Frame, 5> kFrames = {{{64, 16}, {256, 64}, {0, 0}, {4, 4}, {1024, 256}}};
// The 0 makes a program without variables, for which Writer::offset() draws any 16-bit value.
constexpr std::array<std::uint32_t, 6> kVars = {0x100, 0x200, 0x80, 0x400, 0, 0x2000};

}  // namespace

Bytes random_code(Choices& c, std::uint32_t var_size, const std::vector<std::string>& names) {
    return Writer(c, var_size, names).code(1 + c.below(24));
}

// An empty input still gives a game: "main" alone with 0x100 bytes of variables, a stack and queue
// of 0, one zero byte as main code, a lone yield in each of the three other pieces, and one item
// holding the byte 1.
RandomGame random_game(Choices& c) {
    RandomGame g;
    std::vector<std::string> names = {"main"};
    // The size before the push is the new program's index, so the names run prog1, prog2.
    for (std::uint32_t n = c.below(3); n > 0; --n) names.push_back("prog" + std::to_string(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        ProgramImage p(names[i]);
        p.var_size = kVars[c.below(kVars.size())];
        const Frame f = kFrames[c.below(kFrames.size())];
        p.stack = f.stack;
        p.queue = f.queue;
        // Now and then a header that the loader may refuse.
        if (c.one_in(16)) {
            p.stack = c.word();
            p.queue = c.word();
        }
        if (c.one_in(4)) p.flags = c.byte();
        if (i == 0) {
            static constexpr std::array<std::uint16_t, 4> kHandles = {8, 16, 64, 2};
            p.extra_handles = kHandles[c.below(kHandles.size())];
        }
        // The index is tested first, so the other programs draw nothing for this choice. When it
        // is taken, "main" does not start the others, though they are still part of the game.
        if (i == 0 && c.one_in(8)) {
            // Bytes that were never code.
            p.main_code.clear();
            for (std::uint32_t n = 1 + c.below(64); n > 0; --n) p.main_code.push_back(c.byte());
        } else {
            Writer w(c, p.var_size, names);
            // Has to come before code(), so that the loads and starts stand ahead of the random
            // statements.
            if (i == 0) w.start_others();
            p.main_code = w.code(1 + c.below(24));
        }
        // Each piece has its own Writer, so its jump targets are picked among its own statements.
        if (c.one_in(3)) p.before = random_code(c, p.var_size, names);
        if (c.one_in(3)) p.after = random_code(c, p.var_size, names);
        if (c.one_in(3)) p.message = random_code(c, p.var_size, names);
        for (std::uint32_t n = c.one_in(3) ? 1 + c.below(3) : 0; n > 0; --n) {
            // At least one byte long, which the write to item[0] relies on.
            Bytes item(1 + c.below(48));
            item[0] = static_cast<std::uint8_t>(1 + c.below(8));
            for (std::size_t j = 1; j < item.size(); ++j) item[j] = c.byte();
            p.items.push_back(std::move(item));
        }
        g.programs.push_back(std::move(p));
    }
    return g;
}

}  // namespace orvane::test

// Random games for the interpreter: programs built by the program builder
// around random byte code, drawn from a stream of choices that either a seed
// or a fuzzer's input supplies. The same choices give the same game on every
// host, so that one seed can be played by two interpreters and compared.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/program_builder.h"

namespace orvane::test {

// The stream of choices. From bytes, each choice takes the next one to four
// of them and, once they are used up, its first option; from a seed, the
// bytes come from a fixed generator and never run out.
class Choices {
public:
    explicit Choices(std::uint64_t seed) : state_(seed), seeded_(true) {}
    explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte();
    // 0 to n - 1 (0 for n 0 or 1).
    std::uint32_t below(std::uint32_t n);
    // True one time in n.
    bool one_in(std::uint32_t n) { return below(n) == 0; }
    // Little-endian, the low byte drawn first.
    std::uint16_t word() {
        const std::uint32_t lo = byte();
        return static_cast<std::uint16_t>(lo | static_cast<std::uint32_t>(byte()) << 8);
    }
    std::uint32_t dword() {
        const std::uint32_t lo = word();
        return lo | static_cast<std::uint32_t>(word()) << 16;
    }
    // True once bytes given were all used.
    bool spent() const { return !seeded_ && at_ >= bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::uint64_t state_ = 0;
    bool seeded_ = false;
};

struct RandomGame {
    std::vector<ProgramImage> programs;  // "main" first

    void write(const GameDir& dir) const {
        for (const ProgramImage& p : programs) dir.write_program(p);
    }
};

// A game of one to three programs: "main", which starts the others, then
// "prog1" and "prog2". Most statements are whole (an opcode with operands of
// the right kinds, jumps to statement starts); some are random bytes.
RandomGame random_game(Choices& c);

// One piece of random byte code for a program of `var_size` bytes of
// variables, in a game whose programs have these names.
Bytes random_code(Choices& c, std::uint32_t var_size, const std::vector<std::string>& names);

}  // namespace orvane::test

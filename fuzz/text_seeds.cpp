// The text target's starting corpus: sectioned texts with the questions
// that find their lines, a line cut at a string's length, and texts that
// end inside a header or a line.
#include <string>
#include <utility>
#include <vector>

#include "fuzz/harness.h"
#include "tests/support/program_builder.h"

using orvane::test::Bytes;

namespace {

// Questions (section, line) then the text.
Bytes input(const std::vector<std::pair<std::string, int>>& questions, const std::string& text) {
    Bytes b = {static_cast<std::uint8_t>(questions.size())};
    for (const auto& [section, line] : questions) {
        b.push_back(static_cast<std::uint8_t>(section.size()));
        b.insert(b.end(), section.begin(), section.end());
        b.push_back(static_cast<std::uint8_t>(line));
    }
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    seeds.put(input({{"A", 1}, {"A", 2}, {"A", 0}, {"B", 1}}, "[A]\r\none\r\ntwo\r\n[B]\r\nlast"));
    seeds.put(input({{"AB", 1}, {"a", 1}, {"A", -5}}, "x[AB]\r\nwrong\r\n[a]\r\nlower\r\n[A] rest\r\nright\r\n\r\n"));
    seeds.put(input({{"L", 1}, {"L", 0}}, "[L]\r\n" + std::string(400, 'w') + "\r\n"));
    seeds.put(input({{"A", 1}}, "[A"));
    seeds.put(input({{"A", 3}}, "[A]\r"));
    seeds.put(input({}, ""));
    return 0;
}

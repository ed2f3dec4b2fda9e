// The setup-files target's starting corpus: records as the setup program
// writes them, short and damaged ones, and CD paths with and without their
// zero byte.
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

std::vector<std::uint8_t> input(std::uint8_t flags, const std::string& stp, const std::string& cdp) {
    std::vector<std::uint8_t> b = {flags, static_cast<std::uint8_t>(stp.size())};
    b.insert(b.end(), stp.begin(), stp.end());
    b.insert(b.end(), cdp.begin(), cdp.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    seeds.put(input(8, "RCVVSSP4J2M1KQT8C3", std::string("d:\\game\0", 8)));
    seeds.put(input(4, "RCVVSNP4J0M1KAT1C1", "cd"));
    seeds.put(input(0, "RCVVSSP4J2M1KZT3C4", std::string(300, 'x')));
    seeds.put(input(8, "RCVVSNP4J0M1KAT8C", ""));
    seeds.put(input(8, "RCVVSXP4J2M1KQT9C9", std::string("\0", 1)));
    seeds.put(input(3, "", ""));
    return 0;
}

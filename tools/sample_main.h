// What the sample builders share: "TOOL DIR" writes a game's files into
// DIR, which is made first.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/program_builder.h"

namespace orvane::test {

inline bool write_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

// `write_game(dir)` writes the files and says whether all were written; the
// exit status: 0 written, 1 not, 2 a wrong command line.
template <class WriteGame>
int sample_main(int argc, char** argv, const char* tool, WriteGame&& write_game) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", tool);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    return write_game(dir) ? 0 : 1;
}

}  // namespace orvane::test

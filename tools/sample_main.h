// What the sample builders share: "TOOL DIR" writes a game's files into
// DIR, which is made first.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "host/setup_file.h"
#include "tests/support/bytes.h"
#include "tests/support/program_builder.h"

namespace orvane::test {

inline bool write_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

// A palette item of 256 colours: a grey ramp.
inline Bytes grey_palette() {
    Bytes b(12, 0);
    b[0] = 3;
    put16(b, 8, 256);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

// What the setup program leaves in a game directory: the configuration
// (sound on, joysticks on, QWERTY, the accelerated build, an 8x CD) and the
// CD path file, whose d:\ names no directory here: no CD.
inline bool write_setup_files(const std::filesystem::path& dir) {
    static constexpr std::string_view record = "RCVVSSP4J2M1KQT8C3";
    static_assert(SetupRecord::tags_match(record, SetupRecord::kPairs));
    const std::string_view cd_path("d:\\\0", 4);
    return write_file(dir / SetupRecord::kFile, Bytes(record.begin(), record.end())) &&
           write_file(dir / "_start.cdp", Bytes(cd_path.begin(), cd_path.end()));
}

// `write_game(dir)` writes the files and says whether all were written,
// beside the setup program's two; the exit status: 0 written, 1 not, 2 a
// wrong command line.
template <class WriteGame>
int sample_main(int argc, char** argv, const char* tool, WriteGame&& write_game) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", tool);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    return write_game(dir) && write_setup_files(dir) ? 0 : 1;
}

}  // namespace orvane::test

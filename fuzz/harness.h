// What the fuzz targets share: a kernel on the test host with a game
// directory of its own, one input file written into it per run, and the
// seed writers' corpus folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/entry.h"
#include "kernel/arena.h"
#include "tests/support/arena_check.h"
#include "tests/support/test_host.h"

namespace orvane::fuzz {

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Harness {
    explicit Harness(const char* name) {
        dir = std::filesystem::temp_directory_path() / (std::string("orvane_") + name + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        t.host.files.set_game_dir(dir);
        t.start();
    }
    ~Harness() { std::filesystem::remove_all(dir); }

    void write(const char* file, const std::uint8_t* data, std::size_t size) const {
        std::ofstream(dir / file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    // After a load and its unload: the arena is whole and no file is left
    // open. A header name that differs after the file name's end is loaded
    // all the same but not found by that name again, so a run that left a
    // block behind starts the next one afresh.
    void settle(std::uint32_t space) {
        check(test::check_arena(t.k).empty());
        if (mem_free_space(t.k) != space) mem_reset_arena(t.k, 16);
        check(t.host.files.open_files() == 0);
    }

    std::filesystem::path dir;
    test::TestKernel t{test::TestKernel::kDefaultBlock, 1};
};

// A seed writer's output: seed_0, seed_1, ... in the folder named on its
// command line; false (after the usage line) without one.
class Seeds {
public:
    Seeds(int argc, char** argv) {
        if (argc != 2) {
            std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
            return;
        }
        dir_ = argv[1];
        std::filesystem::create_directories(dir_);
    }
    explicit operator bool() const { return !dir_.empty(); }
    void put(const std::vector<std::uint8_t>& file) {
        std::ofstream(dir_ / ("seed_" + std::to_string(n_++)), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    int n_ = 0;
};

}  // namespace orvane::fuzz

// The installer's copy against the C++ library's: a Maxi list of 64 MiB
// (one big file and 2,000 small ones) copied by `install_game`, and the
// same files by std::filesystem::copy_file, in the same run and on the same
// disk (a folder beside the benchmark's working directory).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "setup/install.h"
#include "setup/setup_program.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane::setup;

constexpr std::size_t kSmall = 2000, kSmallSize = 16 << 10;
// The big file takes what the small ones leave of 64 MiB: 67,108,864 - 32,768,000 = 34,340,864
// bytes. The byte counts both benchmarks report, 64 << 20 a pass, are exact only while this sum
// holds.
constexpr std::size_t kBig = (64u << 20) - kSmall * kSmallSize;

// Owns the folder tree both benchmarks work in: the files to copy lie in cd, while the keys and
// the copies go beside it under root, so removing root clears them all. The process id in the name
// keeps simultaneous runs apart.
struct Source {
    Source() {
        root = fs::current_path() / ("install_bench_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cd");
        std::string block(1 << 20, 'b');
        {
            std::ofstream big(root / "cd" / "big.dat", std::ios::binary);
            // Whole 1 MiB blocks, then a shorter last one: 32 blocks and 786,432 bytes here.
            for (std::size_t n = 0; n < kBig; n += block.size())
                big.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kBig - n)));
        }
        const std::string small(kSmallSize, 's');
        for (std::size_t i = 0; i < kSmall; ++i) {
            std::string name(1, 'f');
            name += std::to_string(i);
            name += ".dat";
            std::ofstream(root / "cd" / name, std::ios::binary) << small;
        }
    }
    ~Source() { fs::remove_all(root); }
    fs::path root;
};

// Built at the first call and shared from then on, so the files are written once, outside the
// timed loops, and removed at exit.
Source& source() {
    static Source s;
    return s;
}

void BM_InstallMaxi(benchmark::State& state) {
    Source& src = source();
    SetupProgram s;
    s.own_dir = s.current = src.root / "cd";
    s.keys = orvane::platform::KeyStore(src.root / "keys");
    s.desc = {"Bench", "1.0", "big.dat", ""};
    // Fixed answers for boxes and drives, so that neither depends on a person or on the real disk.
    s.services.box = [](const Box&) { return int{IDYES}; };
    s.services.drive = [](const fs::path&) { return DriveInfo{DriveKind::Fixed, 1ull << 40, 1}; };
    s.fill_services();
    Installer in;
    in.lists[MAXI] = {"*.*"};
    in.required[MAXI] = required_size(s.current, in.lists[MAXI]);
    install_dialog_open(s, in);
    in.type = MAXI;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = src.root / ("game" + std::to_string(n++));
        in.table.find(ID_DIRECTORY)->text = target.string();
        // Each pass starts from the same current folder, whatever the last one left there.
        s.current = src.root / "cd";
        state.ResumeTiming();
        if (!install_game(s, in)) state.SkipWithError("not installed");
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}

void BM_CopyFileMaxi(benchmark::State& state) {
    Source& src = source();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = src.root / ("copy" + std::to_string(n++));
        state.ResumeTiming();
        // Timed on purpose: the installer's target does not exist beforehand either.
        fs::create_directories(target);
        for (const auto& e : fs::directory_iterator(src.root / "cd"))
            fs::copy_file(e.path(), target / e.path().filename(), fs::copy_options::overwrite_existing);
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}

// Each repetition times three passes, so a reading averages 192 MiB of copying.
BENCHMARK(BM_InstallMaxi)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(3);
BENCHMARK(BM_CopyFileMaxi)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(3);

}  // namespace

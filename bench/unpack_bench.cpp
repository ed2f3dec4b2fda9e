// Packed data files: the kernel's decoder on a "PB60" file, from open to
// close, beside zlib inflating the same data from memory, in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "kernel/file.h"
#include "tests/support/packer.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Unpacked size, 4 MiB, shared by the generator, both decoders and the throughput figures.
constexpr std::uint32_t kSize = 4 << 20;

// Level-like data: records with small fields, repeated with changes, text,
// and a share of noise, so that both coders find matches of every kind.
Bytes game_data() {
    std::mt19937 rng(2024);
    Bytes d;
    d.reserve(kSize);
    const char* words[] = {"entity ", "screen ", "object ", "sprite ", "light ", "model ", "room ", "sound "};
    while (d.size() < kSize) {
        switch (rng() % 4) {
        case 0:  // a record of 32 bytes: small integers, a few of them random
            // About seven fields in eight are below 256, so they leave three zero bytes each in
            // little-endian order.
            for (int i = 0; i < 8; ++i) {
                const std::uint32_t v = rng() % 8 == 0 ? static_cast<std::uint32_t>(rng()) : rng() % 256;
                for (int b = 0; b < 4; ++b) d.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
            }
            break;
        case 1:  // an earlier piece again
            if (d.size() > 4096) {
                // The start lies 1 to 30,000 bytes back, and the second remainder keeps it inside
                // the data. The copy may overlap its own output: from one byte back, it repeats
                // the last byte 8 to 127 times.
                const std::size_t from = d.size() - 1 - rng() % 30000 % d.size();
                for (std::uint32_t i = 0, n = 8 + rng() % 120; i < n; ++i) d.push_back(d[from + i]);
            }
            break;
        case 2:
            for (int i = 0; i < 6; ++i) {
                const char* w = words[rng() % 8];
                while (*w) d.push_back(static_cast<std::uint8_t>(*w++));
            }
            break;
        default:
            for (int i = 0; i < 16; ++i) d.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    // The last piece can run past the target, so the surplus is cut off.
    d.resize(kSize);
    return d;
}

// Prepares one data set in both packed forms, so the two decoders work on the same bytes. The
// process id in the directory name keeps simultaneous runs apart.
struct Fixture {
    Fixture() : data(game_data()), t(6'600'000, 1) {
        dir = fs::temp_directory_path() / ("orvane_unpack_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        const Bytes packed = test::pack(data);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a benchmark opens the file.
        std::ofstream(dir / "level.pak", std::ios::binary)
            .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
        packed_size = packed.size();

        // compressBound gives the worst-case size; compress2 then replaces zsize with the real
        // one, to which the buffer is cut.
        uLongf zsize = compressBound(kSize);
        zipped.resize(zsize);
        compress2(zipped.data(), &zsize, data.data(), kSize, Z_DEFAULT_COMPRESSION);
        zipped.resize(zsize);

        t.host.files.set_game_dir(dir);
        t.start();
        dst = t.k.mem.map(kSize, "destination");
    }
    ~Fixture() { fs::remove_all(dir); }

    Bytes data, zipped;
    std::size_t packed_size = 0;
    fs::path dir;
    test::TestKernel t;
    Addr dst = 0;
};

// Built on the first call, which both benchmarks make before their timed loops, so generating and
// packing are not measured.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Unpack_PB60(benchmark::State& state) {
    Fixture& f = fixture();
    Kernel& k = f.t.k;
    for (auto _ : state) {
        file_open(k, "level.pak", FO_PACKED_CHECK);
        // No handle is passed: the unpacker reads the kernel's current file, which file_open has
        // just set. The file is closed before the result is looked at, so a failed pass does not
        // leave it open.
        const bool ok = res_unpack(k, f.dst, kSize);
        file_close_current(k);
        if (!ok) state.SkipWithError("unpack failed");
    }
    // The comparison is made once, after the timing, and covers what the last pass left in kernel
    // memory.
    Bytes out(kSize);
    k.mem.read(f.dst, out);
    if (out != f.data) state.SkipWithError("unpacked data differ");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
    // Packed size over unpacked size, so a smaller figure means tighter packing.
    state.counters["ratio"] = static_cast<double>(f.packed_size) / kSize;
}
BENCHMARK(BM_Unpack_PB60)->Unit(benchmark::kMillisecond);

void BM_Unpack_Zlib(benchmark::State& state) {
    Fixture& f = fixture();
    Bytes out(kSize);
    for (auto _ : state) {
        // On entry n is the room in the buffer and on return the bytes written, so it must be set
        // again for each pass.
        uLongf n = kSize;
        if (uncompress(out.data(), &n, f.zipped.data(), f.zipped.size()) != Z_OK || n != kSize)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != f.data) state.SkipWithError("inflated data differ");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
    state.counters["ratio"] = static_cast<double>(f.zipped.size()) / kSize;
}
BENCHMARK(BM_Unpack_Zlib)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

// The unpacker on any file: the input is opened as a packed data file and
// unpacked to the size its header names (capped), and the result must be
// what the reference decoder makes of it, with nothing written outside.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/harness.h"
#include "kernel/file.h"
#include "tests/support/packer.h"
#include "tests/support/test_host.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::uint32_t kMaxOut = 600000;  // past the interleave table's own-storage limit
constexpr std::uint32_t kPad = 64;
constexpr std::uint8_t kGuard = 0xEE;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Harness {
    Harness() : t(test::TestKernel::kDefaultBlock, 1) {
        dir = fs::temp_directory_path() / ("orvane_unpack_fuzz_" + std::to_string(getpid()));
        fs::create_directories(dir);
        t.host.files.set_game_dir(dir);
        t.start();
        dst = t.k.mem.map(kMaxOut + 2 * kPad, "destination");
    }
    ~Harness() { fs::remove_all(dir); }

    void run(const std::uint8_t* data, std::size_t size) {
        Kernel& k = t.k;
        std::ofstream(dir / "f.pak", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        t.host.errors_.clear();
        t.host.log_.clear();
        if (file_open(k, "f.pak", FO_PACKED_CHECK) < 0) __builtin_trap();
        if (k.file_packed) {
            // No stream makes more than about 19 bytes of output per byte
            // (a long match's 3-bit groups): a larger count only costs time.
            const std::uint32_t count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(k.file_unpacked_size % (kMaxOut + 1), 24 * std::uint64_t{size}));
            k.mem.fill(dst, kGuard, count + 2 * kPad);
            const bool ok = res_unpack(k, dst + kPad, count);

            const test::RefUnpack ref = test::reference_unpack({data, size}, count);
            std::vector<std::uint8_t> want = ref.out;
            want.resize(count, kGuard);
            check(ok == ref.ok);
            check(t.host.errors_.size() == (ok ? 0u : 1u));
            std::vector<std::uint8_t> got(count + 2 * kPad);
            k.mem.read(dst, got);
            check(std::equal(want.begin(), want.end(), got.begin() + kPad));

            if (k.file_interleave) {
                res_unpack_interleave(k, dst + kPad, count);
                want = test::reference_interleave(want);
                k.mem.read(dst, got);
                check(std::equal(want.begin(), want.end(), got.begin() + kPad));
            }
            for (std::uint32_t i = 0; i < kPad; ++i) check(got[i] == kGuard && got[kPad + count + i] == kGuard);
        }
        file_close_current(k);
        check(t.host.files.open_files() == 0);
    }

    fs::path dir;
    test::TestKernel t;
    Addr dst = 0;
};

}  // namespace

ORVANE_FUZZ_HARNESS(Harness)

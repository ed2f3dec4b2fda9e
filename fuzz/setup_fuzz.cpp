// The readers of "_start.stp" and "_start.cdp": the game's start-up step
// that reads both (with a wave device of the input's choosing) and what the
// builds make of the record, and the setup program's own reading of it.
// The input's first byte says which files exist and the device; its second
// the record's length; the record follows, and the rest is the CD path file.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "host/setup_read.h"
#include "host/winmain.h"
#include "setup/setup_record.h"
#include "softbuild/soft.h"

namespace {

using namespace orvane;
using namespace orvane::host;
using fuzz::check;
namespace fs = std::filesystem;

struct Setup {
    Setup() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("ORVANE_ALERT", "ok", 1);
        dir = fs::temp_directory_path() / ("orvane_setup_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    ~Setup() { fs::remove_all(dir); }

    void put(const char* name, bool present, const std::string& bytes) const {
        fs::remove(dir / name);
        if (present) std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    void run(const std::uint8_t* data, std::size_t size) {
        const std::uint8_t flags = size > 0 ? data[0] : 0;
        const std::size_t stp_size = size > 1 ? std::min<std::size_t>(data[1], size - 2) : 0;
        const std::string stp(reinterpret_cast<const char*>(data) + std::min<std::size_t>(size, 2), stp_size);
        const std::string cdp = size > 2 + stp_size ? std::string(reinterpret_cast<const char*>(data) + 2 + stp_size,
                                                                  size - 2 - stp_size)
                                                    : std::string();
        put("_start.stp", !(flags & 1), stp);
        put("_start.cdp", !(flags & 2), cdp);

        static constexpr WaveProbe kProbes[] = {WaveProbe::None, WaveProbe::Mono8, WaveProbe::Stereo16,
                                                WaveProbe::Stereo16};
        GameHost h(soft_program());
        h.game_dir = dir;
        h.files.set_game_dir(dir);
        h.wave_probe = [flags] { return kProbes[flags >> 2 & 3]; };
        // Started with I: a missing path file asks nothing.
        h.cmd_install = 1;
        check(WSetup(h));
        check(h.cd_path.size() <= kCdPathMax && h.cd_path.find('\0') == std::string::npos);
        check(h.cd_class >= -1 && h.cd_class <= 3);
        check(setup_key_layout(h.setup) <= 2);
        const char sound = h.setup.sound();
        if (h.setup.valid) check(sound == 'S' || sound == 'B' || sound == 'N');
        const LaunchEffect launch = setup_launch(h.setup);
        if (!launch.program.empty()) {
            check(h.setup.valid);
            bool known = false;
            for (const std::string_view p : kAcceleratedBuilds) known |= p == launch.program;
            check(known);
        }

        // The setup program's reading: what it counts as a record it writes
        // back as the same choices.
        if (const auto choices = setup::read_record(stp)) {
            const auto written = setup::write_record(*choices);
            check(written.has_value());
            check(setup::read_record(std::string_view(written->data(), written->size())) == choices);
        }
    }

    fs::path dir;
};

}  // namespace

ORVANE_FUZZ_HARNESS(Setup)

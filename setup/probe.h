// The probe of the 3dfx build: started with "C", it holds the running
// game's lock while it runs and leaves "_3d.chk" when its 3-D hardware
// works.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace orvane::setup {

struct SetupProgram;

inline constexpr std::string_view kProbeMark = "_3d.chk", kProbeProgram = "_hwb.exe";
inline constexpr std::string_view kGameLock = "OrvaneStart";

struct ProbeSeams {
    // Whether the 3dfx library is installed. This system has none, so by
    // default the build is never started and the answer is 2.
    std::function<bool()> glide_present = [] { return false; };
    // Starts the probed build; by default "_hwb.exe C" in setup's current
    // directory.
    std::function<pid_t()> start;
    // Each wait ends by itself after this long.
    std::chrono::milliseconds timeout{15000};
};

// 1 when the 3dfx build works, else 2.
int probe_3dfx(const SetupProgram& s, const ProbeSeams& seams);

}  // namespace orvane::setup

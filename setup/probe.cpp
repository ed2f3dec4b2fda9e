#include "setup/probe.h"

#include <sys/wait.h>

#include <thread>

#include "platform/named_lock.h"
#include "setup/launch.h"
#include "setup/setup_program.h"

namespace orvane::setup {

namespace {

// Waits until the game's lock is `held` (or not); false when the probed
// program ended first, or the time ran out.
bool wait_lock(pid_t child, bool held, std::chrono::steady_clock::time_point until, bool* ended) {
    for (;;) {
        if (platform::named_lock_held(kGameLock) == held) return true;
        if (!*ended) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) *ended = true;
        }
        // A program that has ended holds nothing any more.
        if (*ended) return platform::named_lock_held(kGameLock) == held;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int probe_3dfx(const SetupProgram& s, const ProbeSeams& seams) {
    if (!seams.glide_present || !seams.glide_present()) return 2;
    std::error_code ec;
    std::filesystem::remove(s.current / kProbeMark, ec);
    const pid_t child = seams.start ? seams.start() : launch_program(s, kProbeProgram, "C");
    if (child <= 0) return 2;
    bool ended = false;
    const auto until = [&] { return std::chrono::steady_clock::now() + seams.timeout; };
    // A program that ends before its lock was seen, or one that never lets
    // go of it, tells nothing.
    const bool ran = wait_lock(child, true, until(), &ended) && wait_lock(child, false, until(), &ended);
    if (!ended) {
        int status = 0;
        // Reaped when it has ended; one still running is left to itself.
        ::waitpid(child, &status, WNOHANG);
    }
    if (ran && std::filesystem::is_regular_file(s.current / kProbeMark, ec)) {
        std::filesystem::remove(s.current / kProbeMark, ec);
        return 1;
    }
    return 2;
}

}  // namespace orvane::setup

#include "setup/cd_speed.h"

#include <chrono>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "host/dos.h"
#include "host/setup_read.h"
#include "platform/system.h"

namespace orvane::setup {

bool TimerTicks::start() {
    count_.store(0, std::memory_order_release);
    return timer_.start(std::chrono::milliseconds(17), [this] { cd_speed_timer_tick(); });
}

namespace {

constexpr std::string_view kTimedFile = "_start.exe";

// The first tick, or a second without one.
bool first_tick(const TickSource& t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (t.ticks() == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

int timed_read(const std::filesystem::path& own_dir, const TickSource& t) {
    host::FileService files;
    files.set_game_dir(own_dir);
    // Found as a program's name is, else by the file's own name.
    const std::filesystem::path dirs[] = {own_dir};
    const std::filesystem::path built = platform::find_program(dirs, kTimedFile);
    std::int32_t f = built.empty() ? -1 : files.open(built.filename().string(), 0);
    if (f < 0) f = files.open(kTimedFile, 0);
    if (f < 0) return 2;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(kCdBuffer);
    } catch (const std::bad_alloc&) {
        files.close(f);
        return 2;
    }
    // A file read before would come from memory at any drive's speed.
    files.drop_cache(f);
    int cls = 2;
    // Both reads go to the buffer's start: 110,000 and 300,000 bytes do not
    // fit one after the other.
    if (files.read(f, std::span(buffer.data(), kCdWarmUp)) == static_cast<std::int32_t>(kCdWarmUp)) {
        const std::uint32_t t0 = t.ticks();
        if (files.read(f, std::span(buffer.data(), kCdTimed)) == static_cast<std::int32_t>(kCdTimed))
            cls = host::speed_class(t.ticks() - t0) + 1;
    }
    files.close(f);
    return cls;
}

}  // namespace

int measure_cd_speed(const std::filesystem::path& own_dir, TickSource& ticks) {
    if (!ticks.start()) return 2;
    const int cls = first_tick(ticks) ? timed_read(own_dir, ticks) : 2;
    ticks.stop();
    return cls;
}

int measure_cd_speed(const std::filesystem::path& own_dir) {
    TimerTicks t;
    return measure_cd_speed(own_dir, t);
}

}  // namespace orvane::setup

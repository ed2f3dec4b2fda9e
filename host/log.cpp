#include "host/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <string>

namespace orvane::host {

std::string whole_number(double value) {
    if (std::isnan(value)) return "0";
    // Past the 64-bit range the number saturates instead of being undefined.
    if (value >= 9.2e18) return std::to_string(INT64_MAX);
    if (value <= -9.2e18) return std::to_string(INT64_MIN);
    return std::to_string(static_cast<std::int64_t>(value));
}

namespace {

// A log that cannot be written is skipped, as on the original system, but
// the player hears of it once: a log left from an earlier run would look
// like this one's.
void unwritable(const std::filesystem::path& p) {
    static std::atomic_flag told = ATOMIC_FLAG_INIT;
    if (told.test_and_set()) return;
    const int err = errno;
    std::fprintf(stderr, "orvane: %s cannot be written (%s): this run keeps no log\n", p.c_str(), std::strerror(err));
}

}  // namespace

std::int32_t werror(const std::filesystem::path& game_dir, std::string_view text) {
    std::string line(text.substr(0, kLogLine - 2));
    line += "\n\r";
    const std::filesystem::path p = game_dir / kLogFile;
    int fd;
    do fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        unwritable(p);
        return -1;
    }
    std::size_t put = 0;
    while (put < line.size()) {
        const ssize_t r = ::write(fd, line.data() + put, line.size() - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        put += static_cast<std::size_t>(r);
    }
    const int closed = ::close(fd);
    if (put != line.size()) {
        unwritable(p);
        return -1;
    }
    return closed;
}

std::int32_t werrorv(const std::filesystem::path& game_dir, std::string_view text, double value) {
    const std::string number = whole_number(value);
    std::string line(text.substr(0, kLogValueLine - number.size()));
    line += number;
    return werror(game_dir, line);
}

void werror_clear(const std::filesystem::path& game_dir) { ::unlink((game_dir / kLogFile).c_str()); }

}  // namespace orvane::host

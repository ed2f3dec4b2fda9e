#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

// The user's own directory under the temporary one: made private, and
// refused when it is not a directory of this user's (another user could
// otherwise hold the lock, or point it elsewhere). Empty when refused.
fs::path own_directory() {
    std::error_code ec;
    const fs::path own = fs::temp_directory_path(ec) / ("orvane-" + std::to_string(::getuid()));
    if (ec) return {};
    ::mkdir(own.c_str(), 0700);
    struct stat st {};
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(own.c_str(), 0700) != 0) return {};
    return own;
}

}  // namespace

fs::path named_lock_path(std::string_view name) {
    std::string file(name);
    file += ".lock";
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != 0) return fs::path(run) / file;
    const fs::path own = own_directory();
    return own.empty() ? fs::path{} : own / file;
}

namespace {

int open_lock(std::string_view name) {
    const fs::path p = named_lock_path(name);
    if (p.empty()) return -1;
    int fd;
    // A link in the lock's place is not followed.
    do fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int named_lock_take(std::string_view name) {
    const int fd = open_lock(name);
    if (fd < 0) return -1;
    int r;
    do r = ::flock(fd, LOCK_SH);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int named_lock_take_sole(std::string_view name) {
    const int fd = open_lock(name);
    if (fd < 0) return -1;
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool named_lock_held(std::string_view name) {
    const int fd = open_lock(name);
    if (fd < 0) return false;
    // An exclusive hold is refused while any other descriptor holds it.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace orvane::platform

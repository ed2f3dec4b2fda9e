/*
 * Maps DOS-style file calls onto POSIX descriptors. A name is split, matched without regard to
 * case beneath one directory by resolve, and opened by open_in if it is a regular file; add_handle
 * then files the descriptor in open_, where fd_of finds it for later reads, writes and seeks. Wdos
 * unpacks arguments from kernel memory and forwards to the same methods host code calls directly.
 * in_cd_ records which directory counts as current, and create, open and read_file reset it before
 * they look anything up.
 */
#include "host/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace orvane::host {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters only, so other bytes must match exactly and the locale has no influence.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The components of a script's name, or nothing when the name could reach
// outside the directory it is looked up in.
std::optional<std::vector<std::string>> split_name(std::string_view name) {
    // The limit counts the terminator, so 259 characters pass and 260 are refused.
    if (name.empty() || name.size() >= FileService::kMaxName) return std::nullopt;
    // "C:..." and the stream syntax "name:stream" both need a colon; no
    // file name of the game has one.
    if (name.find(':') != std::string_view::npos) return std::nullopt;
    if (name.front() == '\\' || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < name.size() && name[end] != '\\' && name[end] != '/') ++end;
        const std::string_view part = name.substr(start, end - start);
        // "DATA\.\A.TXT" yields DATA and A.TXT. A doubled separator produces an empty part and is
        // refused.
        if (part.empty() || part == "..") return std::nullopt;
        if (part != ".") parts.emplace_back(part);
        // Tested after the part is handled, so a trailing separator causes one more round with an
        // empty part: "A\" is refused.
        if (end == name.size()) break;
        start = end + 1;
    }
    // A name such as "." leaves no parts, and resolve would otherwise return the directory itself.
    if (parts.empty()) return std::nullopt;
    return parts;
}

// The entry of `dir` that `part` names: itself when it exists, else the
// first (in byte order) whose name differs only in case.
std::optional<std::string> find_entry(const fs::path& dir, const std::string& part) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as an existing entry.
    if (fs::exists(fs::symlink_status(dir / part, ec))) return part;
    std::optional<std::string> best;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        // Directory order is unspecified; taking the smallest name makes the choice repeatable.
        // For "data.bin", "DATA.BIN" wins over "Data.bin".
        if (same_name(n, part) && (!best || n < *best)) best = std::move(n);
    }
    return best;
}

std::optional<std::string> read_name(const Memory& mem, Addr a) {
    std::string s;
    for (std::uint32_t i = 0; i < FileService::kMaxName; ++i) {
        const Addr at = a + i;
        // The first test catches an address that wraps past the top. Checking byte by byte lets a
        // name end on the last mapped byte.
        if (at < a || !mem.mapped(at, 1)) return std::nullopt;
        const char c = static_cast<char>(mem.u8(at));
        if (c == 0) return s;
        s.push_back(c);
    }
    return std::nullopt;  // unterminated within the longest name
}

// read() until n bytes or the end of the file; -1 on an error.
std::int64_t read_full(int fd, std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            // A signal arrived before any data was transferred, so the same read is tried again.
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

// One write() may take fewer bytes than asked, so the loop goes on from what was accepted. After a
// failure, earlier bytes stay in the file.
bool write_full(int fd, const std::uint8_t* p, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t r = ::write(fd, p + put, n - put);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        put += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

FileService::~FileService() {
    for (const auto& [h, fd] : open_) ::close(fd);
}

void FileService::set_game_dir(fs::path p) { game_dir_ = std::move(p); }
void FileService::set_cd_dir(fs::path p) { cd_dir_ = std::move(p); }

// Walks down from dir one component at a time, using the spelling found on disk: "data\a.txt"
// becomes DATA/A.TXT if that is what exists. An empty dir yields nothing, since the path would
// otherwise be relative to the process's current directory.
std::optional<fs::path> FileService::resolve(const fs::path& dir, std::string_view name, bool must_exist) {
    if (dir.empty()) return std::nullopt;
    const std::optional<std::vector<std::string>> parts = split_name(name);
    if (!parts) return std::nullopt;
    fs::path p = dir;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const bool last = i + 1 == parts->size();
        const std::string& part = (*parts)[i];
        if (const std::optional<std::string> found = find_entry(p, part)) {
            p /= *found;
        } else if (last && !must_exist) {
            // Only the last component may be missing; absent parent directories are an error and
            // are not created.
            p /= part;
        } else {
            return std::nullopt;
        }
        std::error_code ec;
        if (!last && !fs::is_directory(p, ec)) return std::nullopt;
    }
    return p;
}

// Takes ownership of fd: it is either stored in open_ or closed here when no handle is free.
std::int32_t FileService::add_handle(int fd) {
    // One try per possible handle, 32763 in all, so a full table ends the search.
    for (std::int32_t tries = kLastHandle - kFirstHandle + 1; tries > 0; --tries) {
        const std::int32_t h = next_handle_;
        next_handle_ = h == kLastHandle ? kFirstHandle : h + 1;
        // emplace fails on a handle still in use, which skips it once the counter has wrapped.
        if (open_.emplace(h, fd).second) return h;
    }
    ::close(fd);
    return -1;
}

int FileService::fd_of(std::int32_t handle) const {
    const auto it = open_.find(handle);
    return it == open_.end() ? -1 : it->second;
}

int FileService::open_in(const fs::path& dir, std::string_view name, int flags, bool* was_refused) const {
    if (was_refused != nullptr) *was_refused = false;
    const bool create = (flags & O_CREAT) != 0;
    // With O_CREAT the last component need not exist yet.
    const std::optional<fs::path> p = resolve(dir, name, !create);
    if (!p) return -1;
    const auto refuse = [&] {
        if (was_refused != nullptr) *was_refused = true;
        if (refused) refused(*p);
        return -1;
    };
    // A directory opens on Linux, but is no file to the game; a FIFO or a
    // device would block the open or feed a read without end. None is
    // opened, and the open itself never waits, should the name change
    // between the test and the open.
    struct stat st;
    // A failed stat is let through, because the file may be about to be created; open reports any
    // real error.
    if (::stat(p->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse();
    int fd;
    do fd = ::open(p->c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENXIO ? refuse() : -1;  // a FIFO without a reader
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool FileService::cdpath() {
    if (cd_dir_.empty()) return false;
    // Runs before any CD file is opened, and again on each call even if the CD is already current.
    if (before_cd) before_cd();
    in_cd_ = true;
    return true;
}

std::int32_t FileService::open_here(std::string_view name) {
    const int fd = open_in(in_cd_ ? cd_dir_ : game_dir_, name, O_RDONLY);
    return fd < 0 ? -1 : add_handle(fd);
}

bool FileService::drop_cache(std::int32_t handle) {
    const int fd = fd_of(handle);
    // A length of 0 means up to the end of the file. The function returns an error number
    // directly, with 0 for success.
    return fd >= 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

std::int32_t FileService::create(std::string_view name) {
    hdpath();
    const int fd = open_in(game_dir_, name, O_RDWR | O_CREAT | O_TRUNC);
    return fd < 0 ? -1 : add_handle(fd);
}

std::int32_t FileService::open(std::string_view name, std::uint8_t mode) {
    static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
    hdpath();
    // A malformed name stops here, so it cannot reach cdpath() and trigger before_cd.
    if (mode > 2 || !split_name(name)) return -1;
    bool refused_here = false;
    int fd = open_in(game_dir_, name, kAccess[mode], &refused_here);
    // Only read-only opens fall back to the CD. If the file is found there, in_cd_ stays set; if
    // not, it is reset.
    if (fd < 0 && mode == 0 && !refused_here && cdpath()) {
        fd = open_in(cd_dir_, name, O_RDONLY);
        if (fd < 0) hdpath();
    }
    return fd < 0 ? -1 : add_handle(fd);
}

bool FileService::close(std::int32_t handle) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return false;
    const int fd = it->second;
    // Erased before the close, so the handle is gone even when close reports an error.
    open_.erase(it);
    return ::close(fd) == 0;
}

std::int32_t FileService::read(std::int32_t handle, std::span<std::uint8_t> out) {
    const int fd = fd_of(handle);
    if (fd < 0 || out.size() > static_cast<std::size_t>(INT32_MAX)) return -1;
    // 25,000 bytes make two full pieces, each followed by sound_now, and a rest of 5,000.
    const std::size_t pieces = out.size() / kReadPiece, rest = out.size() % kReadPiece;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::int64_t r = read_full(fd, out.data() + i * kReadPiece, kReadPiece);
        if (r < 0) return -1;
        total += r;
        if (sound_now) sound_now();
    }
    const std::int64_t r = read_full(fd, out.data() + pieces * kReadPiece, rest);
    if (r < 0) return -1;
    return static_cast<std::int32_t>(total + r);
}

std::int32_t FileService::write(std::int32_t handle, std::span<const std::uint8_t> in) {
    const int fd = fd_of(handle);
    if (fd < 0 || in.size() > static_cast<std::size_t>(INT32_MAX)) return -1;
    if (!write_full(fd, in.data(), in.size())) return -1;
    return static_cast<std::int32_t>(in.size());
}

bool FileService::remove(std::string_view name) {
    // Always in the game directory: the CD is never written to.
    const std::optional<fs::path> p = resolve(game_dir_, name, true);
    if (!p) return false;
    struct stat st;
    // lstat looks at the link itself, so a symbolic link is removed rather than its target.
    if (::lstat(p->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(p->c_str()) == 0;
}

std::uint32_t FileService::seek(std::int32_t handle, std::uint8_t method, std::int32_t offset) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const int fd = fd_of(handle);
    if (fd < 0 || method > 2) return 0xFFFFFFFF;
    const off_t pos = ::lseek(fd, offset, kWhence[method]);
    // 0xFFFFFFFF signals failure, so the highest position that can be reported is 0xFFFFFFFE.
    if (pos < 0 || pos > 0xFFFFFFFE) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(pos);
}

std::int32_t FileService::Wdos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle,
                                std::uint32_t count, std::uint32_t ptr) {
    // Close and delete fail with 0, the others with -1 (0xFFFFFFFF for seek).
    const std::int32_t failed = (code == DOS_CLOSE || code == DOS_DELETE) ? 0 : -1;
    try {
        switch (code) {
        case DOS_CREATE: {
            const std::optional<std::string> name = read_name(mem, ptr);
            return name ? create(*name) : -1;
        }
        case DOS_OPEN: {
            const std::optional<std::string> name = read_name(mem, ptr);
            return name ? open(*name, mode) : -1;
        }
        case DOS_CLOSE:
            return close(handle) ? 1 : 0;
        case DOS_READ:
            if (fd_of(handle) < 0) return -1;
            // Returns before ptr is looked at, so an empty transfer succeeds with any address.
            if (count == 0) return 0;
            return read(handle, mem.bytes(ptr, count));
        case DOS_WRITE:
            if (fd_of(handle) < 0) return -1;
            if (count == 0) return 0;
            return write(handle, std::as_const(mem).bytes(ptr, count));
        case DOS_DELETE: {
            const std::optional<std::string> name = read_name(mem, ptr);
            return name && remove(*name) ? 1 : 0;
        }
        case DOS_SEEK: {
            // count 1 and ptr 0x2345 give 0x12345; 0xFFFF and 0xFFFE give -2.
            const auto offset = static_cast<std::int32_t>((count << 16) | (ptr & 0xFFFF));
            return static_cast<std::int32_t>(seek(handle, mode, offset));
        }
        default:
            return 0;
        }
    } catch (const MemFault&) {
        // A buffer outside mapped memory: the call fails before any I/O.
        return failed;
    }
}

std::optional<std::string> FileService::read_file(std::string_view name) {
    hdpath();
    std::int32_t h = -1;
    bool refused_here = false;
    if (const int fd = open_in(game_dir_, name, O_RDONLY, &refused_here); fd >= 0) {
        h = add_handle(fd);
    } else if (!refused_here && split_name(name) && cdpath()) {
        if (const int cfd = open_in(cd_dir_, name, O_RDONLY); cfd >= 0) h = add_handle(cfd);
    }
    if (h < 0) {
        hdpath();
        return std::nullopt;
    }
    // Reads through the descriptor directly, so sound_now is not called during this load.
    const int fd = fd_of(h);
    std::string s;
    std::uint8_t buf[65536];
    std::int64_t r;
    while ((r = read_full(fd, buf, sizeof buf)) > 0) s.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(r));
    close(h);
    // Checked after the close, so the handle is released on errors too. An empty file gives an
    // empty string, not nothing.
    if (r < 0) return std::nullopt;
    return s;
}

bool FileService::replace_file(std::string_view name, std::span<const std::uint8_t> data) {
    const std::optional<fs::path> target = resolve(game_dir_, name, false);
    if (!target) return false;
    // The temporary file sits beside the target because rename can replace a file atomically only
    // within one file system.
    std::string hidden = ".";
    hidden += target->filename().string();
    hidden += ".XXXXXX";
    std::string tmp = (target->parent_path() / hidden).string();
    // Fills in the X's inside tmp, which from here on holds the real name for rename and unlink.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Keep the old file's permissions; a new one gets the usual 0644.
    struct stat st;
    const mode_t perm = ::stat(target->c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // mkostemp creates the file with mode 0600, hence the fchmod. The fsync comes before the
    // rename so that the new name does not reach the disk ahead of its data.
    const bool ok = ::fchmod(fd, perm) == 0 && write_full(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed; the rename is reached
    // only if everything before it succeeded.
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), target->c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace orvane::host

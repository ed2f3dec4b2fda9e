// The host's DOS-style file service: the kernel's file bridges reach the
// file system only through `Wdos`. Files live in a game directory and, for
// reading, in the CD directory; both are given explicitly (no current
// directory is changed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"

namespace orvane::host {

enum DosFunction : std::uint8_t {
    DOS_CREATE = 0x3C,
    DOS_OPEN = 0x3D,
    DOS_CLOSE = 0x3E,
    DOS_READ = 0x3F,
    DOS_WRITE = 0x40,
    DOS_DELETE = 0x41,
    DOS_SEEK = 0x42,
};

class FileService {
public:
    // Names are at most this long with their terminator, as on the original
    // system; a longer one is refused.
    static constexpr std::uint32_t kMaxName = 260;
    // Reads go in pieces of this size, with `sound_now` after each full one.
    static constexpr std::uint32_t kReadPiece = 10000;
    // Handles are small integers that fit the kernel's signed 16-bit word.
    static constexpr std::int32_t kFirstHandle = 5, kLastHandle = 0x7FFF;

    FileService() = default;
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;
    ~FileService();

    void set_game_dir(std::filesystem::path p);
    void set_cd_dir(std::filesystem::path p);  // empty: no CD
    const std::filesystem::path& game_dir() const { return game_dir_; }
    const std::filesystem::path& cd_dir() const { return cd_dir_; }

    // Called after every full 10,000-byte piece of a read, so that the sound
    // stream is refilled during long reads.
    std::function<void()> sound_now;
    // Called whenever the CD becomes the current directory (CD audio stops
    // first, so that the drive can read).
    std::function<void()> before_cd;
    // Told of every name refused because it stands for something other than
    // a regular file (a directory, a FIFO, a device): such a name is never
    // opened, and a read-only open does not look for it on the CD either.
    std::function<void(const std::filesystem::path&)> refused;

    // The current directory of the original system, kept here instead of
    // the process's: the game directory, or the CD's after a read-only open
    // that found its file only there, until the next call that sets it.
    // Creates, deletes and the log always go to the game directory.
    void hdpath() { in_cd_ = false; }
    bool cdpath();  // false: no CD directory
    bool in_cd() const { return in_cd_; }
    // A read-only open in the current directory alone.
    std::int32_t open_here(std::string_view name);
    // Drops what the system caches of the open file, so that the next read
    // reaches the drive (timing a read means nothing otherwise).
    bool drop_cache(std::int32_t handle);

    // code, mode or method, handle, count (or the high half of a seek
    // offset), buffer or name address (or the low half of a seek offset).
    // A name or buffer outside the kernel's mapped memory fails the call.
    std::int32_t Wdos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count,
                       std::uint32_t ptr);

    // The same operations for host code that names files by host strings.
    std::int32_t create(std::string_view name);
    std::int32_t open(std::string_view name, std::uint8_t mode);
    bool close(std::int32_t handle);
    std::int32_t read(std::int32_t handle, std::span<std::uint8_t> out);
    std::int32_t write(std::int32_t handle, std::span<const std::uint8_t> in);
    bool remove(std::string_view name);
    std::uint32_t seek(std::int32_t handle, std::uint8_t method, std::int32_t offset);

    // Whole-file helpers. read_file looks in the game directory, then on the
    // CD; replace_file writes a temporary file in the game directory and
    // renames it over the old one: whole or not at all.
    std::optional<std::string> read_file(std::string_view name);
    bool replace_file(std::string_view name, std::span<const std::uint8_t> data);

    // A name from a script or a file, made safe: '\' becomes '/', and an
    // absolute path, a drive letter, an empty or ".." component is refused.
    // Matching is case-insensitive against what exists under `dir`; a name
    // that need not exist keeps the given case of its last component.
    static std::optional<std::filesystem::path> resolve(const std::filesystem::path& dir, std::string_view name,
                                                        bool must_exist);

    std::size_t open_files() const { return open_.size(); }

private:
    std::int32_t add_handle(int fd);
    int fd_of(std::int32_t handle) const;
    // The descriptor, or -1; `was_refused` tells a name that exists but is
    // not a regular file from one that is not there.
    int open_in(const std::filesystem::path& dir, std::string_view name, int flags,
                bool* was_refused = nullptr) const;

    std::filesystem::path game_dir_, cd_dir_;
    std::map<std::int32_t, int> open_;  // handle -> host descriptor
    std::int32_t next_handle_ = kFirstHandle;  // not reused at once
    bool in_cd_ = false;
};

// A host whose kernel file interface stands on a file service, for the host
// code that opens files by host strings.
class HasFileService {
public:
    virtual ~HasFileService() = default;
    virtual FileService& file_service() = 0;
};

}  // namespace orvane::host

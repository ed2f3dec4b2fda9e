// The machine's and the user's facts that the game reads at start, and the
// start of another program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// The machine's physical memory in bytes (0 when it cannot be read).
std::uint64_t physical_memory();

// The user's language as the original system's language identifier (0x407
// German, 0x409 US English, 0x809 British English, 0x40C French, ...), from
// LC_ALL, LC_MESSAGES or LANG in that order; 0 when none names a language
// the table knows ("C", "POSIX", unset).
std::uint16_t user_language_id();
std::uint16_t language_id_of(std::string_view locale);

struct SpawnOptions {
    std::filesystem::path directory;  // empty: the caller's
    bool new_group = false;           // a process group of its own
    std::string argv0;                // empty: the program's path
};

// Starts `program` with `args`, in the caller's environment, inheriting no
// descriptor but the standard three. The child's pid, or -1 with errno
// when it cannot start (a directory it cannot enter included).
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const SpawnOptions& options = {});

// The program a name on a command line stands for: "name.exe" (or "name")
// is the built program "name" in the first of `dirs` that holds it
// executable, never one found through PATH; empty when none does, or the
// name holds a '/'.
std::filesystem::path find_program(std::span<const std::filesystem::path> dirs, std::string_view name);

// A command line's arguments, split at blanks.
std::vector<std::string> split_arguments(std::string_view arguments);

}  // namespace orvane::platform

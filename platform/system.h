// The machine's and the user's facts that the game reads at start, and the
// start of another program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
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

// Starts `program` with `args` (argv[0] is the program's path), in the
// caller's directory and environment, inheriting no descriptor but the
// standard three. The child's pid, or -1 with errno when it cannot start.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace orvane::platform

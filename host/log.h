// The diagnostic log "_error.txt" of the game directory: one line at a time,
// the file opened and closed for each, so that the log survives a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kernel/host.h"

namespace orvane::host {

inline constexpr std::string_view kLogFile = "_error.txt";
// The longest line with its LF and CR, as the original's line buffer held it
// with its terminator; a longer text is cut.
inline constexpr std::size_t kLogLine = 1023;
// werrorv's text and number together.
inline constexpr std::size_t kLogValueLine = 255;

// Appends the text and LF CR; the close result (0), or -1 when the file
// cannot be opened or written.
std::int32_t werror(const std::filesystem::path& game_dir, std::string_view text);
// The text followed by the value truncated toward zero, in decimal.
std::int32_t werrorv(const std::filesystem::path& game_dir, std::string_view text, double value);
// The delete at every start.
void werror_clear(const std::filesystem::path& game_dir);

// The value as werrorv and alertv write it.
std::string whole_number(double value);

// The kernel's log lines go to the log of the game directory, whichever
// directory the file service last read from.
class GameLog final : public HostLog {
public:
    explicit GameLog(const std::filesystem::path& game_dir) : game_dir_(game_dir) {}
    void log(std::string_view line) override { werror(game_dir_, line); }

private:
    const std::filesystem::path& game_dir_;
};

}  // namespace orvane::host

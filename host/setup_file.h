// "_start.stp", the one configuration file that passes from the setup program
// to the game: nine tag and value characters, no terminator. The setup
// program writes it and reads it back; both game builds read it at start,
// each by a validity rule of its own (host/setup_read.h holds the game's,
// setup/setup_record.h the setup program's). This is the layout they share.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvane {

namespace SetupRecord {
inline constexpr std::string_view kFile = "_start.stp";
inline constexpr std::size_t kSize = 18;
inline constexpr std::string_view kTemplate = "RCVVSSP4J0M1KQT0C2";
inline constexpr std::size_t kPairs = kSize / 2;

// Tag of pair i at offset 2i, its value at 2i + 1.
inline constexpr std::array<char, kPairs> kTags = {'R', 'V', 'S', 'P', 'J', 'M', 'K', 'T', 'C'};

// Value offsets. R, V, P and M carry fixed values that nobody reads.
inline constexpr std::size_t kSound = 5;     // SOUND_*
inline constexpr std::size_t kGamepad = 9;   // GAMEPAD_*
inline constexpr std::size_t kKeyboard = 13; // KEYS_*
inline constexpr std::size_t kRenderer = 15; // '0' .. '8', the launch table's character
inline constexpr std::size_t kCdClass = 17;  // CD_2X .. CD_16X

inline constexpr char SOUND_ON = 'S';     // DirectSound output
inline constexpr char SOUND_OFF = 'N';
inline constexpr char SOUND_MONO8 = 'B';  // the game's own adjustment, kept in memory, never written
inline constexpr char GAMEPAD_ON = '2', GAMEPAD_OFF = '0';
inline constexpr char KEYS_QWERTY = 'Q', KEYS_AZERTY = 'A', KEYS_QWERTZ = 'Z';
inline constexpr char RENDERER_FIRST = '0', RENDERER_LAST = '8';
inline constexpr char CD_2X = '1', CD_4X = '2', CD_8X = '3', CD_16X = '4';

using Bytes = std::array<char, kSize>;

constexpr std::size_t tag_offset(std::size_t value_offset) { return value_offset - 1; }

// True when the first `pairs` tags of the record stand where they belong;
// fewer than 18 bytes is never a record.
constexpr bool tags_match(std::string_view file, std::size_t pairs) {
    if (file.size() < kSize || pairs > kPairs) return false;
    for (std::size_t i = 0; i < pairs; ++i)
        if (file[2 * i] != kTags[i]) return false;
    return true;
}

static_assert(kTemplate.size() == kSize);
static_assert(tags_match(kTemplate, kPairs));
static_assert(kTemplate[kSound - 1] == 'S' && kTemplate[kGamepad - 1] == 'J' && kTemplate[kKeyboard - 1] == 'K' &&
              kTemplate[kRenderer - 1] == 'T' && kTemplate[kCdClass - 1] == 'C');
}  // namespace SetupRecord

}  // namespace orvane

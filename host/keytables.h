// The keyboard's two tables: where a key lies as a PC keyboard scan
// code (the key's position, whatever its legend), and the game's KeyCode of
// each scan code with its inverse.
#pragma once

#include <array>
#include <cstdint>

#include "platform/keys.h"

namespace orvane::host {

// Scan codes with a meaning of their own.
inline constexpr std::uint8_t SCAN_NONE = 0, SCAN_DEBUG = 41, SCAN_X = 45, SCAN_ABSENT = 255;

// The scan code of a key; SCAN_NONE for keys that a PC keyboard lacks.
std::uint8_t scan_of_key(platform::Key k);

// The KeyCode of a scan code, 0 for none.
std::uint8_t keycode_of_scan(std::uint8_t scan);

// The lowest scan code that gives a KeyCode; SCAN_ABSENT when none does
// (always for 0, 254 and 255).
std::uint8_t scan_of_keycode(std::uint8_t code);

}  // namespace orvane::host

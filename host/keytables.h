// The keyboard's two tables: where an SDL key lies as a PC keyboard scan
// code (the key's position, whatever its legend), and the game's KeyCode of
// each scan code with its inverse.
#pragma once

#include <SDL_scancode.h>

#include <array>
#include <cstdint>

namespace orvane::host {

// Scan codes with a meaning of their own.
inline constexpr std::uint8_t SCAN_NONE = 0, SCAN_DEBUG = 41, SCAN_X = 45, SCAN_ABSENT = 255;

// The scan code of an SDL key; SCAN_NONE for keys that a PC keyboard lacks.
std::uint8_t scan_of_sdl(SDL_Scancode s);

// The KeyCode of a scan code, 0 for none.
std::uint8_t keycode_of_scan(std::uint8_t scan);

// The lowest scan code that gives a KeyCode; SCAN_ABSENT when none does
// (always for 0, 254 and 255).
std::uint8_t scan_of_keycode(std::uint8_t code);

}  // namespace orvane::host

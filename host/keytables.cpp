#include "host/keytables.h"

#include <utility>

namespace orvane::host {

namespace {

using Pair = std::pair<int, int>;

// SDL key -> scan code, by position on a PC keyboard (the E0-prefixed keys
// as 128 + their code).
constexpr Pair kSdlScans[] = {
    {SDL_SCANCODE_ESCAPE, 1}, {SDL_SCANCODE_1, 2}, {SDL_SCANCODE_2, 3}, {SDL_SCANCODE_3, 4},
    {SDL_SCANCODE_4, 5}, {SDL_SCANCODE_5, 6}, {SDL_SCANCODE_6, 7}, {SDL_SCANCODE_7, 8},
    {SDL_SCANCODE_8, 9}, {SDL_SCANCODE_9, 10}, {SDL_SCANCODE_0, 11}, {SDL_SCANCODE_MINUS, 12},
    {SDL_SCANCODE_EQUALS, 13}, {SDL_SCANCODE_BACKSPACE, 14}, {SDL_SCANCODE_TAB, 15},
    {SDL_SCANCODE_Q, 16}, {SDL_SCANCODE_W, 17}, {SDL_SCANCODE_E, 18}, {SDL_SCANCODE_R, 19},
    {SDL_SCANCODE_T, 20}, {SDL_SCANCODE_Y, 21}, {SDL_SCANCODE_U, 22}, {SDL_SCANCODE_I, 23},
    {SDL_SCANCODE_O, 24}, {SDL_SCANCODE_P, 25}, {SDL_SCANCODE_LEFTBRACKET, 26},
    {SDL_SCANCODE_RIGHTBRACKET, 27}, {SDL_SCANCODE_RETURN, 28}, {SDL_SCANCODE_LCTRL, 29},
    {SDL_SCANCODE_A, 30}, {SDL_SCANCODE_S, 31}, {SDL_SCANCODE_D, 32}, {SDL_SCANCODE_F, 33},
    {SDL_SCANCODE_G, 34}, {SDL_SCANCODE_H, 35}, {SDL_SCANCODE_J, 36}, {SDL_SCANCODE_K, 37},
    {SDL_SCANCODE_L, 38}, {SDL_SCANCODE_SEMICOLON, 39}, {SDL_SCANCODE_APOSTROPHE, 40},
    {SDL_SCANCODE_GRAVE, 41}, {SDL_SCANCODE_LSHIFT, 42},
    // ANSI keyboards report the key above Enter, ISO ones the key left of it.
    {SDL_SCANCODE_BACKSLASH, 43}, {SDL_SCANCODE_NONUSHASH, 43},
    {SDL_SCANCODE_Z, 44}, {SDL_SCANCODE_X, 45}, {SDL_SCANCODE_C, 46}, {SDL_SCANCODE_V, 47},
    {SDL_SCANCODE_B, 48}, {SDL_SCANCODE_N, 49}, {SDL_SCANCODE_M, 50}, {SDL_SCANCODE_COMMA, 51},
    {SDL_SCANCODE_PERIOD, 52}, {SDL_SCANCODE_SLASH, 53}, {SDL_SCANCODE_RSHIFT, 54},
    {SDL_SCANCODE_KP_MULTIPLY, 55}, {SDL_SCANCODE_LALT, 56}, {SDL_SCANCODE_SPACE, 57},
    {SDL_SCANCODE_CAPSLOCK, 58}, {SDL_SCANCODE_F1, 59}, {SDL_SCANCODE_F2, 60}, {SDL_SCANCODE_F3, 61},
    {SDL_SCANCODE_F4, 62}, {SDL_SCANCODE_F5, 63}, {SDL_SCANCODE_F6, 64}, {SDL_SCANCODE_F7, 65},
    {SDL_SCANCODE_F8, 66}, {SDL_SCANCODE_F9, 67}, {SDL_SCANCODE_F10, 68},
    {SDL_SCANCODE_NUMLOCKCLEAR, 69}, {SDL_SCANCODE_SCROLLLOCK, 70}, {SDL_SCANCODE_KP_7, 71},
    {SDL_SCANCODE_KP_8, 72}, {SDL_SCANCODE_KP_9, 73}, {SDL_SCANCODE_KP_MINUS, 74},
    {SDL_SCANCODE_KP_4, 75}, {SDL_SCANCODE_KP_5, 76}, {SDL_SCANCODE_KP_6, 77},
    {SDL_SCANCODE_KP_PLUS, 78}, {SDL_SCANCODE_KP_1, 79}, {SDL_SCANCODE_KP_2, 80},
    {SDL_SCANCODE_KP_3, 81}, {SDL_SCANCODE_KP_0, 82}, {SDL_SCANCODE_KP_PERIOD, 83},
    {SDL_SCANCODE_NONUSBACKSLASH, 86}, {SDL_SCANCODE_F11, 87}, {SDL_SCANCODE_F12, 88},
    {SDL_SCANCODE_F13, 100}, {SDL_SCANCODE_F14, 101}, {SDL_SCANCODE_F15, 102},
    {SDL_SCANCODE_INTERNATIONAL2, 112}, {SDL_SCANCODE_INTERNATIONAL1, 115},
    {SDL_SCANCODE_INTERNATIONAL4, 121}, {SDL_SCANCODE_INTERNATIONAL5, 123},
    {SDL_SCANCODE_INTERNATIONAL3, 125}, {SDL_SCANCODE_KP_EQUALS, 141},
    {SDL_SCANCODE_KP_ENTER, 156}, {SDL_SCANCODE_RCTRL, 157}, {SDL_SCANCODE_KP_COMMA, 179},
    {SDL_SCANCODE_KP_DIVIDE, 181}, {SDL_SCANCODE_PRINTSCREEN, 183}, {SDL_SCANCODE_RALT, 184},
    {SDL_SCANCODE_PAUSE, 197}, {SDL_SCANCODE_HOME, 199}, {SDL_SCANCODE_UP, 200},
    {SDL_SCANCODE_PAGEUP, 201}, {SDL_SCANCODE_LEFT, 203}, {SDL_SCANCODE_RIGHT, 205},
    {SDL_SCANCODE_END, 207}, {SDL_SCANCODE_DOWN, 208}, {SDL_SCANCODE_PAGEDOWN, 209},
    {SDL_SCANCODE_INSERT, 210}, {SDL_SCANCODE_DELETE, 211}, {SDL_SCANCODE_LGUI, 219},
    {SDL_SCANCODE_RGUI, 220}, {SDL_SCANCODE_APPLICATION, 221},
};

// Scan code -> KeyCode. The number row gives what a French keyboard has
// there unshifted; the letters stand where a QWERTY keyboard has them, and
// the kernel remaps them by the configured layout.
constexpr Pair kKeyCodes[] = {
    {1, 27}, {14, 8}, {15, 9}, {28, 13}, {57, 32},
    {2, 38}, {3, 130}, {4, 34}, {5, 39}, {6, 40}, {7, 96}, {8, 138}, {9, 33}, {10, 135}, {11, 133},
    {12, 41}, {13, 61},
    {16, 'q'}, {17, 'w'}, {18, 'e'}, {19, 'r'}, {20, 't'}, {21, 'y'}, {22, 'u'}, {23, 'i'}, {24, 'o'},
    {25, 'p'}, {26, 94}, {27, 36},
    {30, 'a'}, {31, 's'}, {32, 'd'}, {33, 'f'}, {34, 'g'}, {35, 'h'}, {36, 'j'}, {37, 'k'}, {38, 'l'},
    {39, 59}, {40, 151}, {43, 60},
    {44, 'z'}, {45, 'x'}, {46, 'c'}, {47, 'v'}, {48, 'b'}, {49, 'n'}, {50, 'm'},
    {51, 44}, {52, 47}, {53, 63}, {86, 124},
    {59, 187}, {60, 188}, {61, 189}, {62, 190}, {63, 191}, {64, 192}, {65, 193}, {66, 194}, {67, 195},
    {68, 196}, {87, 197}, {88, 198},
    {42, 224}, {54, 225}, {29, 226}, {157, 229}, {56, 227}, {184, 230}, {58, 228},
    {219, 220}, {220, 221}, {69, 140}, {70, 231}, {183, 232},
    {82, '0'}, {79, '1'}, {80, '2'}, {81, '3'}, {75, '4'}, {76, '5'}, {77, '6'}, {71, '7'}, {72, '8'},
    {73, '9'}, {74, '-'}, {78, '+'}, {83, '.'}, {181, '/'}, {55, '*'}, {156, 13},
    {199, 200}, {200, 201}, {201, 202}, {203, 204}, {205, 206}, {207, 208}, {208, 209}, {209, 210},
    {210, 211}, {211, 212},
};

struct Tables {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> scan_of_sdl{};
    std::array<std::uint8_t, 256> keycode{};
    std::array<std::uint8_t, 256> inverse{};
};

constexpr Tables make_tables() {
    Tables t;
    for (const auto& [sdl, scan] : kSdlScans) t.scan_of_sdl[sdl] = static_cast<std::uint8_t>(scan);
    for (const auto& [scan, code] : kKeyCodes) t.keycode[scan] = static_cast<std::uint8_t>(code);
    t.inverse.fill(SCAN_ABSENT);
    for (int scan = 255; scan >= 1; --scan)
        if (const std::uint8_t c = t.keycode[scan]; c >= 1 && c <= 253) t.inverse[c] = static_cast<std::uint8_t>(scan);
    return t;
}

constexpr Tables kTables = make_tables();

static_assert(kTables.inverse[13] == 28 && kTables.inverse['/'] == 52);

}  // namespace

std::uint8_t scan_of_sdl(SDL_Scancode s) {
    const auto i = static_cast<std::size_t>(s);
    return i < kTables.scan_of_sdl.size() ? kTables.scan_of_sdl[i] : SCAN_NONE;
}

std::uint8_t keycode_of_scan(std::uint8_t scan) { return kTables.keycode[scan]; }

std::uint8_t scan_of_keycode(std::uint8_t code) { return kTables.inverse[code]; }

}  // namespace orvane::host

/*
 * Translates keys by fixed tables in two steps, from a platform key to a PC scan code and from
 * there to a KeyCode, with a third table leading back from KeyCode to scan code. make_tables
 * spreads the two sparse lists into arrays at compile time. The three lookups at the end are
 * therefore plain array reads that need no start-up call and share no changing state.
 */
#include "host/keytables.h"

#include <utility>

namespace orvane::host {

namespace {

using Pair = std::pair<int, int>;
using platform::Key;

struct KeyScan {
    Key key;
    int scan;
};

// Key -> scan code, by position on a PC keyboard (the E0-prefixed keys as
// 128 + their code).
constexpr KeyScan kKeyScans[] = {
    {Key::ESCAPE, 1}, {Key::K1, 2}, {Key::K2, 3}, {Key::K3, 4},
    {Key::K4, 5}, {Key::K5, 6}, {Key::K6, 7}, {Key::K7, 8},
    {Key::K8, 9}, {Key::K9, 10}, {Key::K0, 11}, {Key::MINUS, 12},
    {Key::EQUALS, 13}, {Key::BACKSPACE, 14}, {Key::TAB, 15},
    {Key::Q, 16}, {Key::W, 17}, {Key::E, 18}, {Key::R, 19},
    {Key::T, 20}, {Key::Y, 21}, {Key::U, 22}, {Key::I, 23},
    {Key::O, 24}, {Key::P, 25}, {Key::LEFTBRACKET, 26},
    {Key::RIGHTBRACKET, 27}, {Key::RETURN, 28}, {Key::LCTRL, 29},
    {Key::A, 30}, {Key::S, 31}, {Key::D, 32}, {Key::F, 33},
    {Key::G, 34}, {Key::H, 35}, {Key::J, 36}, {Key::K, 37},
    {Key::L, 38}, {Key::SEMICOLON, 39}, {Key::APOSTROPHE, 40},
    {Key::GRAVE, 41}, {Key::LSHIFT, 42},
    // ANSI keyboards report the key above Enter, ISO ones the key left of it.
    {Key::BACKSLASH, 43}, {Key::NONUSHASH, 43},
    {Key::Z, 44}, {Key::X, 45}, {Key::C, 46}, {Key::V, 47},
    {Key::B, 48}, {Key::N, 49}, {Key::M, 50}, {Key::COMMA, 51},
    {Key::PERIOD, 52}, {Key::SLASH, 53}, {Key::RSHIFT, 54},
    {Key::KP_MULTIPLY, 55}, {Key::LALT, 56}, {Key::SPACE, 57},
    {Key::CAPSLOCK, 58}, {Key::F1, 59}, {Key::F2, 60}, {Key::F3, 61},
    {Key::F4, 62}, {Key::F5, 63}, {Key::F6, 64}, {Key::F7, 65},
    {Key::F8, 66}, {Key::F9, 67}, {Key::F10, 68},
    {Key::NUMLOCKCLEAR, 69}, {Key::SCROLLLOCK, 70}, {Key::KP_7, 71},
    {Key::KP_8, 72}, {Key::KP_9, 73}, {Key::KP_MINUS, 74},
    {Key::KP_4, 75}, {Key::KP_5, 76}, {Key::KP_6, 77},
    {Key::KP_PLUS, 78}, {Key::KP_1, 79}, {Key::KP_2, 80},
    {Key::KP_3, 81}, {Key::KP_0, 82}, {Key::KP_PERIOD, 83},
    {Key::NONUSBACKSLASH, 86}, {Key::F11, 87}, {Key::F12, 88},
    {Key::F13, 100}, {Key::F14, 101}, {Key::F15, 102},
    {Key::INTERNATIONAL2, 112}, {Key::INTERNATIONAL1, 115},
    {Key::INTERNATIONAL4, 121}, {Key::INTERNATIONAL5, 123},
    {Key::INTERNATIONAL3, 125}, {Key::KP_EQUALS, 141},
    {Key::KP_ENTER, 156}, {Key::RCTRL, 157}, {Key::KP_COMMA, 179},
    {Key::KP_DIVIDE, 181}, {Key::PRINTSCREEN, 183}, {Key::RALT, 184},
    {Key::PAUSE, 197}, {Key::HOME, 199}, {Key::UP, 200},
    {Key::PAGEUP, 201}, {Key::LEFT, 203}, {Key::RIGHT, 205},
    {Key::END, 207}, {Key::DOWN, 208}, {Key::PAGEDOWN, 209},
    {Key::INSERT, 210}, {Key::DELETE, 211}, {Key::LGUI, 219},
    {Key::RGUI, 220}, {Key::APPLICATION, 221},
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

// All three start at zero. In keycode a 0 means that the scan code has no KeyCode, as with 100 for
// F13; inverse gets its own marker for that.
struct Tables {
    std::array<std::uint8_t, platform::kKeyCount> scan_of_key_table{};
    std::array<std::uint8_t, 256> keycode{};
    std::array<std::uint8_t, 256> inverse{};
};

constexpr Tables make_tables() {
    Tables t;
    // Both list loops run at compile time, where an index past an array's end is an error that
    // stops the build.
    for (const auto& [key, scan] : kKeyScans) t.scan_of_key_table[static_cast<std::size_t>(key)] = static_cast<std::uint8_t>(scan);
    for (const auto& [scan, code] : kKeyCodes) t.keycode[scan] = static_cast<std::uint8_t>(code);
    t.inverse.fill(SCAN_ABSENT);
    // Runs downwards so that the lowest scan code is written last and wins where two share a
    // KeyCode: 13 is set from 156 and then from 28, so inverse[13] ends as 28, the main Enter.
    // Codes 0, 254 and 255 are left out and stay SCAN_ABSENT; 0 only marks scan codes without a
    // KeyCode.
    for (int scan = 255; scan >= 1; --scan)
        if (const std::uint8_t c = t.keycode[scan]; c >= 1 && c <= 253) t.inverse[c] = static_cast<std::uint8_t>(scan);
    return t;
}

constexpr Tables kTables = make_tables();

// Guards that order: '/' also comes from 181 on the keypad, and a loop running upwards would leave
// 181 there and fail the build.
static_assert(kTables.inverse[13] == 28 && kTables.inverse['/'] == 52);

}  // namespace

// A number past the table gives SCAN_NONE; a key inside it without a row gives the table's initial
// 0.
std::uint8_t scan_of_key(platform::Key s) {
    const auto i = static_cast<std::size_t>(s);
    return i < kTables.scan_of_key_table.size() ? kTables.scan_of_key_table[i] : SCAN_NONE;
}

// A byte cannot index past the 256 entries, so no range check is needed.
std::uint8_t keycode_of_scan(std::uint8_t scan) { return kTables.keycode[scan]; }

// Expects letters in lower case, as kKeyCodes lists them: 'A' gives SCAN_ABSENT, which the caller
// has to test before using the result as an index.
std::uint8_t scan_of_keycode(std::uint8_t code) { return kTables.inverse[code]; }

}  // namespace orvane::host

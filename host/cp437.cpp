/*
 * Turns kernel text into UTF-8 one byte at a time: the upper half goes through a table and an
 * encoder, control bytes become visible escapes, and other ASCII passes unchanged. No state is
 * kept between bytes or calls.
 */
#include "host/cp437.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace orvane::host {

namespace {

// Code page 437, 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kUpper = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
};

// Writes two or three bytes, enough for any char16_t from 0x80 up that is not a surrogate: é
// (U+00E9) becomes C3 A9 and █ (U+2588) becomes E2 96 88. There is no one-byte form, so ASCII must
// not come here.
void put_utf8(std::string& out, char16_t c) {
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, upper bytes are negative and would fail the 0x80 test without this
        // cast.
        const auto b = static_cast<std::uint8_t>(ch);
        if (b >= 0x80) {
            put_utf8(out, kUpper[b - 0x80]);
        } else if (b < 0x20 || b == 0x7F) {
            // Four characters and the terminator; a newline becomes \x0A.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned>(b));
            out += esc;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace orvane::host

/*
 * Checks the conversion of code page 437 bytes to UTF-8 for display. Known characters and real
 * console messages fix the mapping, a sweep of the upper half checks its form, and control bytes
 * must come out as visible escapes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/cp437.h"
#include "kernel/console.h"

namespace orvane::host {
namespace {

TEST(Cp437, TheReportsAccentedMessagesReadInUtf8) {
    EXPECT_EQ(cp437_to_utf8(con_error_message(0x16)), "débordement de FENLIST");
    EXPECT_EQ(cp437_to_utf8(con_error_message(0x17)), "index tableau négatif");
    EXPECT_EQ(cp437_to_utf8(con_error_message(0x03)), "Erreur  fatale,microprocesseur fondu");
}

TEST(Cp437, EveryUpperByteIsOneDistinctCharacter) {
    struct Case {
        std::uint8_t byte;
        const char* utf8;
    } cases[] = {{0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xC4, "─"}, {0xE1, "ß"}, {0xE6, "µ"}, {0xFA, "·"},
                 {0xFF, "\u00A0"}};
    for (const Case& c : cases) EXPECT_EQ(cp437_to_utf8(std::string(1, static_cast<char>(c.byte))), c.utf8) << +c.byte;
    std::set<std::string> seen;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string u = cp437_to_utf8(std::string(1, static_cast<char>(b)));
        // Characters past ASCII need at least two bytes in UTF-8, and three are enough for this
        // set.
        ASSERT_GE(u.size(), 2u) << b;
        ASSERT_LE(u.size(), 3u) << b;
        // A lead byte and continuation bytes only.
        EXPECT_EQ(static_cast<unsigned char>(u[0]) & 0xC0, 0xC0) << b;
        for (std::size_t i = 1; i < u.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(u[i]) & 0xC0, 0x80) << b;
        seen.insert(u);
    }
    // The set drops duplicates, so 128 entries mean that no two upper bytes share a character.
    EXPECT_EQ(seen.size(), 128u);
}

TEST(Cp437, ControlBytesAreShownNotSent) {
    EXPECT_EQ(cp437_to_utf8(std::string("a\nb\x1B[2J\x7F", 8)), "a\\x0Ab\\x1B[2J\\x7F");
    // The length is given because a leading zero byte would otherwise end the string at once.
    EXPECT_EQ(cp437_to_utf8(std::string("\0x", 2)), "\\x00x");
    EXPECT_EQ(cp437_to_utf8("plain ASCII ~!"), "plain ASCII ~!");
}

}  // namespace
}  // namespace orvane::host

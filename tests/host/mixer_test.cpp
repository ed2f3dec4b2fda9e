#include "host/mixer.h"

#include <gtest/gtest.h>

#include "sound/lines.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

// The game's mixer module: the start keeps the levels, the start-up's
// setting and a script's reach the lines, the end gives the levels back.
TEST(MixerModuleTest, GameMixerSetsAndRestoresTheLines) {
    test::TestKernel t;
    host::MixerLines lines;
    snd_set_line(t.k, Line::CD, 40000);
    ASSERT_TRUE(host::WIniMixer(t.k, lines));
    host::WMixer(t.k, lines, 127, 127, 127, 127);
    EXPECT_EQ(snd_line(t.k, Line::WAVE), 65023u);
    EXPECT_EQ(snd_line(t.k, Line::CD), 32255u);
    EXPECT_EQ(snd_line(t.k, Line::SYNTH), 65023u);
    host::WEndMixer(t.k, lines);
    EXPECT_EQ(snd_line(t.k, Line::CD), 40000u);
    // An end without a start changes nothing.
    snd_set_line(t.k, Line::CD, 7);
    host::WEndMixer(t.k, lines);
    EXPECT_EQ(snd_line(t.k, Line::CD), 7u);
}

}  // namespace
}  // namespace orvane

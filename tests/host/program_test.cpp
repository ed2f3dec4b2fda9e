// Each game program's record names a module for every service, the kernel
// calls the host's modules directly, and the modules that have no effect in
// this version say so once per kernel and still pace and serve the game.
#include "host/program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/display.h"
#include "host/dnet.h"
#include "host/dsound.h"
#include "host/hwg.h"
#include "host/input.h"
#include "host/timer.h"
#include "host/window.h"
#include "host/winmain.h"
#include "softbuild/display_8bit.h"
#include "softbuild/soft.h"
#include "tests/support/test_dir.h"

namespace orvane::host {
namespace {

namespace fs = std::filesystem;

// Both builds fill every slot; only the accelerated one has a 3-D device,
// and each hands the kernel its own renderer character and twins.
TEST(Program, EveryProgramFillsEverySlot) {
    struct Case {
        const Program& p;
        std::string name;
        const Variant& game;
        char accel;
        bool device3d;
    };
    for (const Case& c : {Case{hwg_program(), "_hwg", hwg_variant(), '8', true},
                          Case{soft_program(), "_start", soft_variant(), '1', false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> empty;
        program_for_each_slot(c.p, [&](const char* slot, bool filled) {
            if (!filled) empty.emplace_back(slot);
        });
        EXPECT_TRUE(empty.empty()) << "first empty slot: " << empty.front();
        EXPECT_EQ(c.p.name, c.name);
        EXPECT_EQ(c.p.game, &c.game);
        EXPECT_EQ(c.p.accel, c.accel);
        EXPECT_EQ(c.p.device3d != nullptr, c.device3d);
    }
    EXPECT_NE(hwg_program().start, soft_program().start);
    EXPECT_NE(hwg_program().shutdown, soft_program().shutdown);
}

TEST(Program, AHostRefusesAnIncompleteRecord) {
    Program p = hwg_program();
    p.screen = nullptr;
    EXPECT_THROW(GameHost{p}, std::invalid_argument);
    p = hwg_program();
    p.device3d = nullptr;  // a program without a 3-D device
    GameHost h(p);
    EXPECT_EQ(h.device3d, nullptr);
}

// The kernel's interfaces are the host's modules themselves: nothing
// forwards between.
TEST(Program, TheKernelCallsTheModulesDirectly) {
    for (const Program* p : {&hwg_program(), &soft_program()}) {
        SCOPED_TRACE(p->name);
        GameHost h(*p);
        EXPECT_EQ(h.k.host.log, &h.log);
        EXPECT_EQ(h.k.host.files, &h.files);
        EXPECT_EQ(h.k.host.input, h.input.get());
        EXPECT_EQ(h.k.host.timer, h.timer.get());
        EXPECT_EQ(h.k.host.display, h.screen.get());
        EXPECT_EQ(h.k.host.audio, h.sound.get());
        EXPECT_EQ(h.k.variant, p->game);
    }
    // The accelerated build's window, timer and display are the real ones.
    GameHost hw(hwg_program());
    EXPECT_NE(dynamic_cast<Window*>(hw.window.get()), nullptr);
    EXPECT_NE(dynamic_cast<Timer*>(hw.timer.get()), nullptr);
    EXPECT_NE(dynamic_cast<Display*>(hw.screen.get()), nullptr);
    EXPECT_NE(dynamic_cast<InputDevices*>(hw.input.get()), nullptr);
    EXPECT_NE(dynamic_cast<SoundOutput*>(hw.sound.get()), nullptr);
    // The software build's are the same but for its 8-bit display, and its
    // window's message step that applies the palette first.
    GameHost sw(soft_program());
    EXPECT_EQ(dynamic_cast<Window*>(sw.window.get()), nullptr);
    EXPECT_NE(dynamic_cast<Timer*>(sw.timer.get()), nullptr);
    EXPECT_NE(dynamic_cast<Display8bit*>(sw.screen.get()), nullptr);
    EXPECT_EQ(display_8bit_of(sw.k), sw.screen.get());
    EXPECT_EQ(display_8bit_of(hw.k), nullptr);
    EXPECT_NE(dynamic_cast<InputDevices*>(sw.input.get()), nullptr);
}

// The kernel's audio interface is the sound output: the configuration's
// setting, and no movie stream before the output starts.
TEST(Program, TheSoundModuleAnswersForTheOutput) {
    GameHost h(hwg_program());
    HostAudio& audio = *h.k.host.audio;
    h.setup.bytes[SetupRecord::kSound] = 'B';
    EXPECT_EQ(audio.sound_setting(), 'B');
    EXPECT_EQ(audio.inistream(4 * 735, 1, 0), 0);
    EXPECT_EQ(audio.feedstream(0, 4 * 735), 0);
}

// Both programs play the duel: the kernel's network is their duel module.
TEST(Program, BothProgramsPlayTheDuel) {
    GameHost hw(hwg_program()), sw(soft_program());
    for (GameHost* h : {&hw, &sw}) {
        EXPECT_NE(dynamic_cast<Duel*>(h->duel.get()), nullptr);
        EXPECT_EQ(h->k.host.net, h->duel.get());
    }
}

}  // namespace
}  // namespace orvane::host

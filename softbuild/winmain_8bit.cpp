// The software build's program: the shared start-up and shutdown, on its
// input and sound and on a window, timer and display that have no effect in
// this version (the frames are drawn into memory only). It has no 3-D
// device; its renderer character is the software emulation's, and it
// starts no other build.
#include "host/cd.h"
#include "host/dsound.h"
#include "host/mixer.h"
#include "host/input.h"
#include "host/placeholders.h"
#include "host/winmain.h"
#include "softbuild/soft.h"

namespace orvane {

int WinMain_8bit(host::GameHost& h, int argc, const char* const* argv) { return host::WinMain(h, argc, argv); }

bool Wendsys_8bit(host::GameHost& h) { return host::Wendsys(h); }

const host::Program& soft_program() {
    static const host::Program p{.name = "_start", .accel = '1', .start = WinMain_8bit, .shutdown = Wendsys_8bit,
                                 .window = host::window_placeholder, .input = host::game_input,
                                 .cd = host::game_cd, .mixer = host::game_mixer,
                                 .sound = host::game_sound, .timer = host::timer_placeholder,
                                 .duel = host::duel_placeholder, .screen = host::screen_placeholder,
                                 .device3d = nullptr, .game = &soft_variant()};
    return p;
}

}  // namespace orvane

// The accelerated build's program: the shared start-up and shutdown on the
// game's own window, timer, display, sound, duel and 3-D device.
#include "host/display.h"
#include "host/cd.h"
#include "host/dsound.h"
#include "host/mixer.h"
#include "host/hwg.h"
#include "host/input.h"
#include "host/dnet.h"
#include "host/td3d.h"
#include "host/timer.h"
#include "host/window.h"
#include "host/winmain.h"

namespace orvane {

const host::Program& hwg_program() {
    static const host::Program p{.name = "_hwg", .accel = '8', .start = host::WinMain, .shutdown = host::Wendsys,
                                 .window = host::game_window, .input = host::game_input,
                                 .cd = host::game_cd, .mixer = host::game_mixer,
                                 .sound = host::game_sound, .timer = host::game_timer,
                                 .duel = host::duel_module, .screen = host::game_display,
                                 .device3d = host::game_device3d, .game = &hwg_variant()};
    return p;
}

}  // namespace orvane

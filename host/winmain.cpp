// The accelerated build's start-up and shutdown. There is no window, display,
// sound output or duel to start in this version: both only say so.
#include "host/winmain.h"

#include "kernel/kernel.h"

namespace orvane {

int WinMain(Kernel& k) {
    k.host.log->log("the game window and the 3-D device do not start in this version");
    return 1;
}

void Wendsys(Kernel&) {}

}  // namespace orvane

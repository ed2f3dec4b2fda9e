// The software build's start-up, launcher and shutdown. There is no window,
// 8-bit display or sound output to start in this version: both only say so.
#include "kernel/kernel.h"
#include "softbuild/soft.h"

namespace orvane {

int WinMain_8bit(Kernel& k) {
    k.host.log->log("the game window and the 8-bit display do not start in this version");
    return 1;
}

void Wendsys_8bit(Kernel&) {}

}  // namespace orvane

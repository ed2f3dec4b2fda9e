// The accelerated build's program: start-up of every host service in its
// order, the hand-over to the kernel, and the shutdown in a fixed order.
#pragma once

namespace orvane {

struct Kernel;

int WinMain(Kernel& k);
void Wendsys(Kernel& k);

}  // namespace orvane

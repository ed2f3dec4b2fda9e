// The software build's start-up and shutdown: the shared ones, on the
// software build's services. It never starts another build in this version.
#include "host/winmain.h"
#include "softbuild/soft.h"

namespace orvane {

int WinMain_8bit(host::GameHost& h, int argc, const char* const* argv) { return host::WinMain(h, argc, argv); }

bool Wendsys_8bit(host::GameHost& h) { return host::Wendsys(h); }

}  // namespace orvane

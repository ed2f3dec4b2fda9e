// _start, the software build: started in its game directory by the setup
// program (with S) or by hand.
#include <cstdio>
#include <cstring>

#include "host/winmain.h"
#include "platform/stop_signals.h"
#include "softbuild/soft.h"

namespace {

constexpr const char* kHelp =
    "usage: _start [I|C|S]\n"
    "  Plays the game of the current directory, as _hwg does, on an 8-bit palettised\n"
    "  screen drawn by the software renderer. It reads the same _start.stp and\n"
    "  _start.cdp (_hwg --help tells them).\n"
    "  Started with S (as the setup program starts it) and a valid _start.stp whose\n"
    "  renderer (after T) is 2 to 8, it starts that accelerated build instead (8: _hwg,\n"
    "  found beside _start or in the game directory) without argument and ends; when\n"
    "  that build cannot be started an alert asks whether to go on here. Renderer 0\n"
    "  plays here without page flipping, 1 or anything else with it. Started without\n"
    "  S, or with I, it always plays here.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // Ctrl-C and kill end the game through its shutdown.
    orvane::platform::stop_signals_install();
    // The kernel's record is large and lives as long as the process.
    static orvane::host::GameHost host(orvane::soft_program());
    return orvane::soft_program().start(host, argc, argv);
}

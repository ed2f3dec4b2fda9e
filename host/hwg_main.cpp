// _hwg, the accelerated build: started in its game directory, by the
// software build or by hand.
#include <cstdio>
#include <cstring>

#include "host/hwg.h"
#include "host/winmain.h"
#include "platform/stop_signals.h"

namespace {

constexpr const char* kHelp =
    "usage: _hwg [I|C|S]\n"
    "  Plays the game of the current directory: its programs (\"main.io\" first), texts\n"
    "  and pictures, and from the CD directory those it lacks. It logs its start-up to\n"
    "  \"_error.txt\" there. The directory holds what the setup program leaves in it:\n"
    "    _start.stp  the configuration, nine tag and value pairs (RCVVSSP4J2M1KQT8C3):\n"
    "                after S the sound (S on, N off), after J the joysticks (2 on,\n"
    "                0 off), after K the keyboard (Q QWERTY, A AZERTY, Z QWERTZ), after\n"
    "                T the renderer (0 to 8), after C the CD's speed (1 2x to 4 16x)\n"
    "    _start.cdp  the CD directory's path, ended by a zero byte; a path that names\n"
    "                no directory here means no CD (without the file an alert asks\n"
    "                whether to go on)\n"
    "  The argument's first letter: I (installing) asks nothing when _start.cdp is\n"
    "  missing; C and S (started by the setup program) change nothing here.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // Ctrl-C and kill end the game through its shutdown.
    orvane::platform::stop_signals_install();
    // The kernel's record is large and lives as long as the process.
    static orvane::host::GameHost host(orvane::hwg_program());
    return orvane::hwg_program().start(host, argc, argv);
}

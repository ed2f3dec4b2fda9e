// _hwg, the accelerated build: started in its game directory, by the
// software build or by hand.
#include "host/hwg.h"
#include "host/winmain.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
    // Ctrl-C and kill end the game through its shutdown.
    orvane::platform::stop_signals_install();
    // The kernel's record is large and lives as long as the process.
    static orvane::host::GameHost host(orvane::hwg_program());
    return orvane::hwg_program().start(host, argc, argv);
}

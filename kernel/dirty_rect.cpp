// A released 2-D object's last rectangle would be redrawn at the next frame
// on every visible screen that shows its scene; nothing is drawn in this
// version, so nothing is left behind to erase.
#include "kernel/kernel.h"
#include "kernel/screen.h"

namespace orvane {

void scr_dirty_erase_object(Kernel& k, Addr) {
    constexpr std::string_view line = "erasing a deleted object's image has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane

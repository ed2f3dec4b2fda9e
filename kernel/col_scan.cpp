// The collision tests' box scan: no box is ever hit in this version, so a
// pick at a screen point finds nothing.
#include "kernel/kernel.h"
#include "kernel/screen.h"

namespace orvane {

std::uint32_t col_box_pick(Kernel& k, Addr, Addr) {
    constexpr std::string_view line = "picking boxes at a screen point has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
    return 0;
}

}  // namespace orvane

// The 3-D view's backdrop picture: no sky is drawn in this version.
#include "host/hwg.h"
#include "kernel/kernel.h"

namespace orvane {

void skyload(Kernel& k, std::uint32_t, std::uint32_t) {
    constexpr std::string_view line = "the backdrop picture is not drawn in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane

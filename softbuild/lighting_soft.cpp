// The software build's lighting tables from a screen's fog: models are not
// lit in this version.
#include "kernel/kernel.h"
#include "softbuild/soft.h"

namespace orvane {

void g3_set_lighting_params_soft(Kernel& k, std::uint32_t) {
    constexpr std::string_view line = "fog and lighting of the 3-D view have no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane

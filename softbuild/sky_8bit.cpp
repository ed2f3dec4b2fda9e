// The software build's backdrop picture: no sky is drawn in this version.
#include "kernel/kernel.h"
#include "softbuild/soft.h"

namespace orvane {

void skyload_8bit(Kernel& k, std::uint32_t, std::uint32_t) {
    constexpr std::string_view line = "the backdrop picture is not drawn in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane

// No CD track plays in this version: the commands answer 0.
#include "sound/cd.h"

#include "kernel/kernel.h"

namespace orvane {

std::int32_t cd_command(Kernel& k, std::int32_t, std::int32_t, std::int32_t) {
    constexpr std::string_view line = "CD audio commands have no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
    return 0;
}

}  // namespace orvane

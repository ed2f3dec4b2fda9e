// The transform short-cuts: every object takes the full transform in this
// version, so the bits that would let it skip steps stay as they are.
#include "engine/matrix.h"
#include "kernel/kernel.h"

namespace orvane {

void mtx_set_chain_flags(Kernel& k, Addr) {
    constexpr std::string_view line = "the object transform short-cuts have no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane

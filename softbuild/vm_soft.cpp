// The software build's system query: it has no texture memory.
#include "kernel/vm.h"
#include "softbuild/soft.h"

namespace orvane {

std::uint32_t vm_system_query_soft(Kernel& k, std::uint32_t code) {
    if ((code & 0xFFFF) == 4) return 0;
    return vm_system_query(k, code);
}

}  // namespace orvane

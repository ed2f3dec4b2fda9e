// The software build's system query: it answers what the accelerated
// build's does.
#include "kernel/vm.h"
#include "softbuild/soft.h"

namespace orvane {

std::uint32_t vm_system_query_soft(Kernel& k, std::uint32_t code) { return vm_system_query(k, code); }

}  // namespace orvane

// Display objects. An entity's objects go with it; their sounds, transforms
// and images are released by the object operations.
#include "kernel/entity_ops.h"
#include "kernel/kernel.h"

namespace orvane {

void obj_release_all(Kernel& k, Addr, std::uint8_t erase) {
    // What stays here is the erase flag the object operations read.
    k.obj_erase_flag = erase;
}

}  // namespace orvane
